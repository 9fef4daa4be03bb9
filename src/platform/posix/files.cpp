#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* openFile(const char* path, const char* mode) { return fopen(path, mode); }

bool pathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool enterDir(const char* dir) { return chdir(dir) == 0; }

bool writeAllBytes(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool replaceFileWhole(const char* path, const std::string& content, unsigned mode) {
    std::string tmp = std::string(path) + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return false;
    bool ok = writeAllBytes(fd, content.data(), content.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

namespace {

const mode_t kPrivateDir = 0700;
const mode_t kGroupOrOther = 077;

// The user's configuration base; a relative XDG_CONFIG_HOME is ignored as
// the XDG rules ask, so nothing of ours lands in the game's working directory.
bool configBase(std::string& out) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        out = xdg;
        return true;
    }
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
        struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return false;
    out = std::string(home) + "/.config";
    return true;
}

// The configuration base is shared with other programs and is made, never
// changed.
bool makeDir(const char* path) { return mkdir(path, kPrivateDir) == 0 || errno == EEXIST; }

// The game's own directory holds the sealing key: it must be ours, and one
// made earlier with looser permissions (by hand, or under a lax umask) is
// closed up before anything is kept in it.
bool makePrivateDir(const char* path) {
    if (mkdir(path, kPrivateDir) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & kGroupOrOther) == 0) return true;
    return chmod(path, kPrivateDir) == 0;
}


// The user's data base, by the same rules as the configuration base.
bool dataBase(std::string& out) {
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        out = xdg;
        return true;
    }
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
        struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return false;
    out = std::string(home) + "/.local/share";
    return true;
}

// mkdir -p for the shared bases above ours (~/.local/share may not exist
// yet on a first start), each made private when new, none changed.
bool makeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        if (!makeDir(path.substr(0, i).c_str())) return false;
    }
    return true;
}

bool holdsAny(const std::string& dir, const char* const* probes, int count) {
    for (int i = 0; i < count; i++)
        if (access((dir + probes[i]).c_str(), R_OK) == 0) return true;
    return false;
}

}  // namespace

bool gameUserDataDir(const char* name, std::string& dir, bool create) {
    std::string base;
    if (!dataBase(base)) return false;
    std::string mine = base + "/" + name;
    if (create && (!makeDirs(base) || !makePrivateDir(mine.c_str()))) return false;
    dir = mine;
    return true;
}

DataDirSource gameDataDir(const char* exeDir, const char* name, const char* const* probes, int probeCount,
                          std::string& dir) {
    dir.clear();
    if (holdsAny("", probes, probeCount)) return kDataInWorkingDir;
    if (!exeDir || !*exeDir) return kDataNotFound;
    std::string beside = exeDir;
    if (beside.back() != '/') beside += '/';
    if (holdsAny(beside, probes, probeCount)) {
        dir = beside;
        return kDataBesideExe;
    }
    std::string share = beside + "../share/" + name;
    if (holdsAny(share + "/", probes, probeCount)) {
        // Said plainly in the [FS] line: /usr/share/brakvel, not /usr/bin/../share.
        char* plain = realpath(share.c_str(), nullptr);
        dir = std::string(plain ? plain : share.c_str()) + "/";
        free(plain);
        return kDataInShare;
    }
    return kDataNotFound;
}

bool gameConfigDir(std::string& dir, bool create) {
    std::string base;
    if (!configBase(base)) return false;
    std::string mine = base + "/brakvel";
    if (create && (!makeDir(base.c_str()) || !makePrivateDir(mine.c_str()))) return false;
    dir = mine;
    return true;
}
