#include "platform/files.h"

#include <cstdio>
#include <cstdlib>

#include <io.h>

#include "platform/win32/wide.h"

namespace {

// Folders on Windows are private to their user by the profile's own access
// rules, so no mode is set here; the mode arguments are for other systems.

bool isDir(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeDir(const std::string& path) {
    std::wstring w = widen(path.c_str());
    return CreateDirectoryW(w.c_str(), nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && isDir(w));
}

// A base folder from the environment (APPDATA, LOCALAPPDATA); only an
// absolute one counts, so nothing lands in the working directory.
bool baseDir(const wchar_t* variable, std::string& out) {
    std::string v = environmentText(variable);
    bool absolute = v.size() >= 3 && v[1] == ':' && (v[2] == '\\' || v[2] == '/');
    bool unc = v.size() >= 2 && v[0] == '\\' && v[1] == '\\';
    if (!absolute && !unc) return false;
    out = v;
    return true;
}

bool holdsAny(const std::string& dir, const char* const* probes, int count) {
    for (int i = 0; i < count; i++)
        if (pathExists((dir + probes[i]).c_str())) return true;
    return false;
}

}  // namespace

FILE* openFile(const char* path, const char* mode) {
    std::wstring w = widen(path), m = widen(mode);
    if (w.empty() || m.empty()) return nullptr;
    return _wfopen(w.c_str(), m.c_str());
}

bool pathExists(const char* path) {
    std::wstring w = widen(path);
    return !w.empty() && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool enterDir(const char* dir) {
    std::wstring w = widen(dir);
    return !w.empty() && SetCurrentDirectoryW(w.c_str());
}

bool writeAllBytes(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        unsigned chunk = len > 0x40000000u ? 0x40000000u : static_cast<unsigned>(len);
        int n = _write(fd, p, chunk);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool replaceFileWhole(const char* path, const std::string& content, unsigned) {
    std::string tmp = std::string(path) + "." + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) +
                      ".tmp";
    std::wstring wtmp = widen(tmp.c_str()), wpath = widen(path);
    if (wtmp.empty() || wpath.empty()) return false;
    DeleteFileW(wtmp.c_str());
    HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    const char* p = content.data();
    size_t left = content.size();
    while (ok && left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left), wrote = 0;
        ok = WriteFile(h, p, chunk, &wrote, nullptr) && wrote > 0;
        p += wrote;
        left -= wrote;
    }
    ok = ok && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    // Replaces in one step; a crash leaves the old file or the new one.
    if (!ok || !MoveFileExW(wtmp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(wtmp.c_str());
        return false;
    }
    return true;
}

bool gameConfigDir(std::string& dir, bool create) {
    std::string base;
    if (!baseDir(L"APPDATA", base)) return false;
    std::string mine = base + "\\brakvel";
    if (create && (!makeDir(base) || !makeDir(mine))) return false;
    dir = mine;
    return true;
}

bool gameUserDataDir(const char* name, std::string& dir, bool create) {
    std::string base;
    if (!baseDir(L"LOCALAPPDATA", base)) return false;
    std::string mine = base + "\\" + name;
    if (create && (!makeDir(base) || !makeDir(mine))) return false;
    dir = mine;
    return true;
}

// A Windows game is unpacked as one folder: its files are in the working
// directory or beside the executable; there is no shared tree to look in.
DataDirSource gameDataDir(const char* exeDir, const char*, const char* const* probes, int probeCount,
                          std::string& dir) {
    dir.clear();
    if (holdsAny("", probes, probeCount)) return kDataInWorkingDir;
    if (!exeDir || !*exeDir) return kDataNotFound;
    std::string beside = exeDir;
    if (beside.back() != '\\' && beside.back() != '/') beside += '\\';
    if (holdsAny(beside, probes, probeCount)) {
        dir = beside;
        return kDataBesideExe;
    }
    return kDataNotFound;
}
