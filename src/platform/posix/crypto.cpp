/*
 * Wraps OpenSSL's random, PBKDF2, constant-time compare and cleanse calls, refusing sizes beyond
 * INT_MAX because those calls take int lengths.
 */
#include "platform/crypto.h"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

bool randomBytes(unsigned char* out, size_t len) {
    return len <= INT_MAX && RAND_bytes(out, static_cast<int>(len)) == 1;
}

bool pbkdf2Sha256(const char* password, size_t passwordLen, const unsigned char* salt, size_t saltLen,
                  int iterations, unsigned char* key, size_t keyLen) {
    // An iteration count below one is refused before OpenSSL sees it, and every length must fit
    // the int parameters.
    if (passwordLen > INT_MAX || saltLen > INT_MAX || keyLen > INT_MAX || iterations < 1) return false;
    return PKCS5_PBKDF2_HMAC(password, static_cast<int>(passwordLen), salt, static_cast<int>(saltLen), iterations,
                             EVP_sha256(), static_cast<int>(keyLen), key) == 1;
}

bool sameBytes(const void* a, const void* b, size_t len) { return CRYPTO_memcmp(a, b, len) == 0; }

void wipeBytes(void* p, size_t len) { OPENSSL_cleanse(p, len); }
