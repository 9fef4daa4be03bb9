// loadAutoLogin on an arbitrary autoLogin.dat, the unsealing included.
//
// The first byte picks how the rest becomes the file: 0 writes it as it is;
// 1 reads it as "name\npassword", seals the password under this run's key
// and writes the file as saveAutoLogin would, so that inputs reach past
// the GCM tag check into a real unseal. Random bytes never would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/seal.h"
#include "store/base64.h"
#include "store/autologin.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory when the system offers it: every run writes the file.
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/brakvel-fuzz-autologin-XXXXXX";
    if (!mkdtemp(&dir[0])) abort();
    // The key goes to a scratch configuration directory, never the user's.
    std::string config = std::string(dir) + "/config";
    std::string work = std::string(dir) + "/work";
    if (setenv("XDG_CONFIG_HOME", config.c_str(), 1) != 0) abort();
    if (mkdir(config.c_str(), 0700) != 0 || mkdir(work.c_str(), 0700) != 0) abort();
    if (chdir(work.c_str()) != 0) abort();
    // Makes the key once; every later seal and unseal uses it.
    std::string sealed;
    if (!sealData("warm-up", sealed)) abort();
    return 0;
}

namespace {

bool writeFile(const std::string& bytes) {
    FILE* f = fopen("autoLogin.dat", "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string file;
    if (data[0] == 1) {
        size_t lf = rest.find('\n');
        if (lf == std::string::npos) return 0;
        std::string sealed, text;
        if (!sealData(rest.substr(lf + 1), sealed) || !base64Encode(sealed, text)) abort();
        file = rest.substr(0, lf + 1) + text + "\n";
    } else if (data[0] == 0) {
        file = rest;
    } else {
        return 0;
    }
    if (!writeFile(file)) abort();
    // Guards on both sides show a write past the promised 33 bytes.
    char user[33 + 16], pass[33 + 16];
    memset(user, 'U', sizeof user);
    memset(pass, 'P', sizeof pass);
    bool ok = loadAutoLogin(user, pass);
    for (size_t i = 33; i < sizeof user; i++)
        if (user[i] != 'U' || pass[i] != 'P') abort();
    if (ok && (!user[0] || !pass[0] || strnlen(user, 33) > 32 || strnlen(pass, 33) > 32)) abort();
    return 0;
}
