#include "platform/seal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/files.h"

namespace {

const unsigned char kSealVersion = 0x01;
const int kKeyBytes = 32;
const int kNonceBytes = 12;
const int kTagBytes = 16;
const int kPathCap = 4096;

const mode_t kPrivateFile = 0600;
const mode_t kGroupOrOther = 077;

bool keyPaths(char* dir, char* file, int cap) {
    std::string base;
    if (!gameConfigDir(base, false)) return false;
    if (snprintf(dir, cap, "%s", base.c_str()) >= cap) return false;
    if (snprintf(file, cap, "%s/seal.key", dir) >= cap) return false;
    return true;
}

bool readKey(const char* file, unsigned char* key) {
    int fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // A key others could read may have been read already: closing it up
    // now would not make it secret again. It counts as no key, and the
    // next seal makes a new one in its place.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kKeyBytes && st.st_uid == geteuid() &&
              (st.st_mode & kGroupOrOther) == 0;
    int got = 0;
    while (ok && got < kKeyBytes) {
        ssize_t n = read(fd, key + got, kKeyBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else got += static_cast<int>(n);
    }
    close(fd);
    if (!ok) OPENSSL_cleanse(key, kKeyBytes);
    return ok;
}

// The key is written to a private temporary file and linked into place, so a
// second game starting at the same moment either wins or reads the winner's
// complete key, never half of one.
bool createKey(const char* file, unsigned char* key) {
    std::string made;
    if (!gameConfigDir(made, true)) return false;
    char tmp[kPathCap];
    if (snprintf(tmp, sizeof tmp, "%s.%ld.tmp", file, static_cast<long>(getpid())) >= kPathCap)
        return false;
    unsigned char fresh[kKeyBytes];
    if (RAND_bytes(fresh, kKeyBytes) != 1) return false;
    unlink(tmp);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (fd < 0) {
        OPENSSL_cleanse(fresh, kKeyBytes);
        return false;
    }
    bool ok = writeAllBytes(fd, fresh, kKeyBytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    OPENSSL_cleanse(fresh, kKeyBytes);
    if (!ok) {
        unlink(tmp);
        return false;
    }
    // link() never replaces: when another start made the key first, that key
    // is the one used. Otherwise (a key that cannot be read whole, one others
    // could read, or a file system without hard links) the new key is moved
    // into place; nothing sealed under an unusable key could be opened anyway.
    bool placed = link(tmp, file) == 0;
    if (!placed) {
        if (readKey(file, key)) {
            unlink(tmp);
            return true;
        }
        placed = rename(tmp, file) == 0;
    }
    unlink(tmp);
    return placed && readKey(file, key);
}

bool loadKey(bool create, unsigned char* key) {
    char dir[kPathCap], file[kPathCap];
    if (!keyPaths(dir, file, sizeof dir)) return false;
    std::string checked;
    if (access(dir, F_OK) == 0 && !gameConfigDir(checked, true)) return false;
    if (readKey(file, key)) return true;
    if (!create) return false;
    return createKey(file, key);
}

}  // namespace

bool sealData(const std::string& plain, std::string& sealed) {
    unsigned char key[kKeyBytes];
    if (!loadKey(true, key)) return false;
    bool ok = false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    try {
        std::string out(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
        unsigned char* p = reinterpret_cast<unsigned char*>(&out[0]);
        p[0] = kSealVersion;
        unsigned char* nonce = p + 1;
        unsigned char* body = nonce + kNonceBytes;
        int len = 0, fin = 0;
        ok = ctx && RAND_bytes(nonce, kNonceBytes) == 1 &&
             EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
             EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
             // The version byte is authenticated too, so it cannot be swapped.
             EVP_EncryptUpdate(ctx, nullptr, &len, p, 1) == 1 &&
             EVP_EncryptUpdate(ctx, body, &len,
                               reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1 &&
             EVP_EncryptFinal_ex(ctx, body + len, &fin) == 1 &&
             static_cast<size_t>(len + fin) == plain.size() &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plain.size()) == 1;
        if (ok) sealed.swap(out);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, kKeyBytes);
    return ok;
}

bool unsealData(const std::string& sealed, std::string& plain) {
    if (sealed.size() < static_cast<size_t>(1 + kNonceBytes + kTagBytes)) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sealed.data());
    if (p[0] != kSealVersion) return false;
    unsigned char key[kKeyBytes];
    if (!loadKey(false, key)) return false;
    const unsigned char* nonce = p + 1;
    const unsigned char* body = nonce + kNonceBytes;
    int bodyLen = static_cast<int>(sealed.size()) - 1 - kNonceBytes - kTagBytes;
    unsigned char tag[kTagBytes];
    memcpy(tag, body + bodyLen, kTagBytes);
    bool ok = false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    try {
        std::string out(bodyLen + 1, '\0');   // +1: never a zero-sized buffer
        unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
        int len = 0, fin = 0;
        ok = ctx &&
             EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
             EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
             EVP_DecryptUpdate(ctx, nullptr, &len, p, 1) == 1 &&
             EVP_DecryptUpdate(ctx, o, &len, body, bodyLen) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
             EVP_DecryptFinal_ex(ctx, o + len, &fin) == 1 &&
             len + fin == bodyLen;
        if (ok) {
            out.resize(bodyLen);
            plain.swap(out);
        }
        OPENSSL_cleanse(&out[0], out.size());
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, kKeyBytes);
    return ok;
}
