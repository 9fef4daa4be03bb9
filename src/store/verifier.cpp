/*
 * Makes and checks password verifiers of the form "pbkdf2-sha256$<iterations>$<salt>$<key>", with
 * the salt and key in base64. dbMakeVerifier draws a random 16-byte salt, derives a 32-byte key
 * and formats the string. dbCheckVerifier splits a stored string with parseHashed, re-derives a
 * key of the stored length from the stored salt and count, and compares the two with sameBytes. A
 * string without the scheme prefix is compared byte for byte as plain text. dbVerifierIterations
 * uses the same parser, so a caller can read an entry's cost before paying it.
 */
#include "store/verifier.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/crypto.h"
#include "store/base64.h"

namespace {

const char kScheme[] = "pbkdf2-sha256$";
const int kSaltBytes = 16;
const int kKeyBytes = 32;

bool derive(const char* password, const std::string& salt, int iterations,
            unsigned char* key, int keyLen) {
    // strlen hashes the password only up to its first NUL; passwordHoldsNul lets a caller refuse
    // such a password before it gets here.
    return pbkdf2Sha256(password, strlen(password), reinterpret_cast<const unsigned char*>(salt.data()),
                        salt.size(), iterations, key, static_cast<size_t>(keyLen));
}

// Strict decimal, 1..INT_MAX, nothing else.
bool parseCount(const std::string& s, int& out) {
    // Ten digits already reach past INT_MAX, and the length cap keeps v far below long long's
    // limit. For example, "2147483648" passes the loop and is then refused by the range test.
    if (s.empty() || s.size() > 10) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 0x7fffffff) return false;
    out = static_cast<int>(v);
    return true;
}

// Splits a hashed entry into its parts; false for anything damaged.
bool parseHashed(const char* stored, int& iterations, std::string& salt, std::string& want) {
    // Precondition: isHashed has matched, so stored starts with the scheme. sizeof counts
    // kScheme's terminating NUL, hence the minus one.
    std::string rest(stored + sizeof kScheme - 1);
    size_t a = rest.find('$');
    size_t b = a == std::string::npos ? a : rest.find('$', a + 1);
    // Exactly two '$' may remain after the prefix, giving three fields: count, salt and key. A
    // missing separator or an extra field makes the entry damaged.
    if (b == std::string::npos || rest.find('$', b + 1) != std::string::npos) return false;
    if (!parseCount(rest.substr(0, a), iterations) ||
        !base64Decode(rest.substr(a + 1, b - a - 1), salt) ||
        !base64Decode(rest.substr(b + 1), want))
        return false;
    // The key must be 16 to 64 bytes long; 64 is also the size of dbCheckVerifier's got buffer,
    // into which a key of this length is derived.
    return !salt.empty() && want.size() >= 16 && want.size() <= 64;
}

bool isHashed(const char* stored) {
    // Only the prefix is tested, so a damaged entry that keeps the prefix still counts as hashed
    // and is refused, not read as plain text.
    return strncmp(stored, kScheme, sizeof kScheme - 1) == 0;
}

}  // namespace

bool passwordHoldsNul(const std::string& password) {
    return password.find('\0') != std::string::npos;
}

bool dbMakeVerifier(const char* password, int iterations, char* out, int cap) {
    if (!password || !out || cap <= 0 || iterations < 1) return false;
    // out is emptied first, so every later false return leaves an empty string.
    out[0] = 0;
    unsigned char salt[kSaltBytes];
    unsigned char key[kKeyBytes];
    if (!randomBytes(salt, kSaltBytes)) return false;
    std::string saltText, keyText;
    std::string saltBin(reinterpret_cast<char*>(salt), kSaltBytes);
    bool ok = derive(password, saltBin, iterations, key, kKeyBytes) &&
              base64Encode(saltBin, saltText) &&
              base64Encode(std::string(reinterpret_cast<char*>(key), kKeyBytes), keyText);
    // The derived key is wiped whether or not derivation and encoding succeeded.
    wipeBytes(key, kKeyBytes);
    if (!ok) return false;
    int n = snprintf(out, cap, "%s%d$%s$%s", kScheme, iterations, saltText.c_str(),
                     keyText.c_str());
    // snprintf returns the length it wanted to write. If n >= cap the verifier was cut short and
    // could never match, so it is cleared and refused.
    if (n < 0 || n >= cap) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool dbCheckVerifier(const char* stored, const char* password) {
    if (!stored || !password) return false;
    if (!isHashed(stored)) {
        size_t n = strlen(stored);
        // Plain-text entry: the lengths must be equal before sameBytes compares the n bytes.
        return n == strlen(password) && sameBytes(stored, password, n);
    }
    // A damaged hashed entry signs nobody in; treating it as plain text would
    // let its own visible text stand in for the password.
    int iterations = 0;
    std::string salt, want;
    if (!parseHashed(stored, iterations, salt, want)) return false;
    unsigned char got[64];
    // The key is derived at the stored key's length, so entries with any key length from 16 to 64
    // bytes can still be checked.
    int keyLen = static_cast<int>(want.size());
    bool ok = derive(password, salt, iterations, got, keyLen) &&
              sameBytes(got, want.data(), static_cast<size_t>(keyLen));
    // The whole 64-byte buffer is wiped, not only the keyLen bytes that were used.
    wipeBytes(got, sizeof got);
    return ok;
}

int dbVerifierIterations(const char* stored) {
    // Null, plain-text and damaged entries all give 0.
    if (!stored || !isHashed(stored)) return 0;
    int iterations = 0;
    std::string salt, want;
    return parseHashed(stored, iterations, salt, want) ? iterations : 0;
}
