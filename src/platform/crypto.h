// The few cryptographic primitives the game's accounts need, from the
// platform's own library (OpenSSL on Linux, CNG on Windows), so that both
// builds make and check the same password verifiers.
#pragma once

#include <cstddef>

// Bytes from the system's secure random generator.
bool randomBytes(unsigned char* out, size_t len);

// PBKDF2 with HMAC-SHA-256 (RFC 8018): keyLen bytes of key.
bool pbkdf2Sha256(const char* password, size_t passwordLen, const unsigned char* salt, size_t saltLen,
                  int iterations, unsigned char* key, size_t keyLen);

// Equal bytes, in a time that depends only on len.
bool sameBytes(const void* a, const void* b, size_t len);

// Clears a secret in a way the compiler may not leave out.
void wipeBytes(void* p, size_t len);
