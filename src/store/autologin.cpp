#include "store/autologin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "core/text.h"
#include "platform/seal.h"
#include "store/base64.h"

namespace {

const char kAutoLoginFile[] = "autoLogin.dat";
const int kFieldMax = 32;      // the form's limit for a name or a password
const int kLineCap = 1024;     // a sealed 32-byte password needs 84
const mode_t kPrivateFile = 0600;

// Reads one line whole, keeping at most cap - 1 bytes of it.
// False when the file ends before the line begins.
bool readLine(FILE* f, char* buf, int cap) {
    int c = fgetc(f);
    if (c == EOF) return false;
    int n = 0;
    while (c != EOF) {
        if (n < cap - 1) buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
        c = fgetc(f);
    }
    buf[n] = 0;
    buf[strcspn(buf, "\r\n")] = 0;
    return true;
}

bool writeAll(int fd, const char* p, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The file is written beside its place and renamed over it once it is on
// the disk, so a crash leaves the old file or the new one, never half of
// one. Owner-only from the start (the file names the account it signs
// into); the rename replaces an older file's looser mode and never follows
// a link planted in its place.
bool writeWhole(const char* path, const std::string& content) {
    std::string tmp = std::string(path) + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
    if (fd < 0) return false;
    bool ok = writeAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

void saveAutoLogin(const char* user, const char* password) {
    if (!user || !password) return;
    // A line break inside the name would come back as a different name.
    if (strpbrk(user, "\r\n")) return;
    std::string sealed, text;
    std::string plain(password);
    bool ok = sealData(plain, sealed) && base64Encode(sealed, text);
    OPENSSL_cleanse(&plain[0], plain.size());
    if (!ok) return;
    std::string content = std::string(user) + "\n" + text + "\n";
    writeWhole(kAutoLoginFile, content);
}

bool loadAutoLogin(char* user, char* pass) {
    FILE* f = fopen(kAutoLoginFile, "r");
    if (!f) return false;
    char line1[kLineCap], line2[kLineCap];
    bool both = readLine(f, line1, sizeof line1) && readLine(f, line2, sizeof line2);
    fclose(f);
    if (!both) {
        OPENSSL_cleanse(line2, sizeof line2);
        return false;
    }
    copyText(user, kFieldMax + 1, line1);

    std::string sealed, plain;
    if (strlen(line2) > static_cast<size_t>(kFieldMax) && base64Decode(line2, sealed) &&
        unsealData(sealed, plain)) {
        copyText(pass, kFieldMax + 1, plain.c_str());
        OPENSSL_cleanse(&plain[0], plain.size());
    } else {
        copyText(pass, kFieldMax + 1, line2);
    }
    OPENSSL_cleanse(line2, sizeof line2);
    return user[0] && pass[0];
}
