#include "store/autologin.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/text.h"
#include "platform/files.h"
#include "platform/crypto.h"
#include "platform/seal.h"
#include "store/base64.h"

namespace {

const char kAutoLoginFile[] = "autoLogin.dat";
const int kFieldMax = 32;      // the form's limit for a name or a password
const int kLineCap = 1024;     // a sealed 32-byte password needs 84
const unsigned kPrivateFile = 0600;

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

}  // namespace

void saveAutoLogin(const char* user, const char* password) {
    if (!user || !password) return;
    // A line break inside the name would come back as a different name.
    if (strpbrk(user, "\r\n")) return;
    std::string sealed, text;
    std::string plain(password);
    bool ok = sealData(plain, sealed) && base64Encode(sealed, text);
    wipeBytes(&plain[0], plain.size());
    if (!ok) return;
    std::string content = std::string(user) + "\n" + text + "\n";
    // Owner-only from the start: the file names the account it signs into.
    replaceFileWhole(kAutoLoginFile, content, kPrivateFile);
}

bool loadAutoLogin(char* user, char* pass) {
    FILE* f = fopen(kAutoLoginFile, "r");
    if (!f) return false;
    char line1[kLineCap], line2[kLineCap];
    bool both = readLine(f, line1, sizeof line1) && readLine(f, line2, sizeof line2);
    fclose(f);
    if (!both) {
        wipeBytes(line2, sizeof line2);
        return false;
    }
    copyText(user, kFieldMax + 1, line1);

    std::string sealed, plain;
    if (strlen(line2) > static_cast<size_t>(kFieldMax) && base64Decode(line2, sealed) &&
        unsealData(sealed, plain)) {
        copyText(pass, kFieldMax + 1, plain.c_str());
        wipeBytes(&plain[0], plain.size());
    } else {
        copyText(pass, kFieldMax + 1, line2);
    }
    wipeBytes(line2, sizeof line2);
    return user[0] && pass[0];
}
