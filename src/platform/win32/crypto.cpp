/*
 * Wraps Windows CNG for the platform crypto calls: random bytes from the system generator, PBKDF2
 * with HMAC-SHA256, a byte comparison whose time depends only on the length, and memory wiping.
 * Each call that takes a size returns false rather than pass a length that does not fit a ULONG.
 */
#include "platform/crypto.h"

#include <climits>

#include <windows.h>
#include <bcrypt.h>

bool randomBytes(unsigned char* out, size_t len) {
    // BCryptGenRandom counts in ULONG, so a larger size_t would be cut short; it is refused
    // instead.
    if (len > ULONG_MAX) return false;
    return BCRYPT_SUCCESS(
        BCryptGenRandom(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool pbkdf2Sha256(const char* password, size_t passwordLen, const unsigned char* salt, size_t saltLen,
                  int iterations, unsigned char* key, size_t keyLen) {
    if (passwordLen > ULONG_MAX || saltLen > ULONG_MAX || keyLen > ULONG_MAX || iterations < 1) return false;
    BCRYPT_ALG_HANDLE alg = nullptr;
    // PBKDF2 needs the provider opened in HMAC mode, since every round is an HMAC over SHA-256.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    // CNG takes the password and salt as writable buffers but only reads them.
    NTSTATUS st = BCryptDeriveKeyPBKDF2(
        alg, reinterpret_cast<PUCHAR>(const_cast<char*>(password)), static_cast<ULONG>(passwordLen),
        const_cast<PUCHAR>(salt), static_cast<ULONG>(saltLen), static_cast<ULONGLONG>(iterations), key,
        static_cast<ULONG>(keyLen), 0);
    // The provider is closed whether the derivation worked or not.
    BCryptCloseAlgorithmProvider(alg, 0);
    return BCRYPT_SUCCESS(st);
}

bool sameBytes(const void* a, const void* b, size_t len) {
    const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
    unsigned char diff = 0;
    // No early exit: every byte is read, so the time does not reveal where the first difference
    // is.
    for (size_t i = 0; i < len; i++) diff = static_cast<unsigned char>(diff | (x[i] ^ y[i]));
    return diff == 0;
}

void wipeBytes(void* p, size_t len) { SecureZeroMemory(p, len); }
