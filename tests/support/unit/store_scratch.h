// Scratch directories and files for the store and seal tests. Every test
// works in its own temporary directory with XDG_CONFIG_HOME pointed inside
// it, so the real ~/.config and the game's own files are never touched.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <io.h>

// The POSIX calls these tests are written with, in the C runtime's terms.
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline char* mkdtemp(char* tmpl) {
    size_t n = strlen(tmpl) + 1;
    if (_mktemp_s(tmpl, n) != 0 || _mkdir(tmpl) != 0) return nullptr;
    return tmpl;
}
#endif

inline std::string makeScratchDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/brakvel-test-XXXXXX";
    if (!mkdtemp(&tmpl[0])) return std::string();
    return tmpl;
}

inline void removeScratchDir(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Restores one environment variable when the test ends.
struct SavedEnv {
    std::string name;
    bool had = false;
    std::string value;
};

inline SavedEnv saveEnv(const char* name) {
    SavedEnv s;
    s.name = name;
    const char* v = getenv(name);
    if (v) {
        s.had = true;
        s.value = v;
    }
    return s;
}

inline void restoreEnv(const SavedEnv& s) {
    if (s.had) setenv(s.name.c_str(), s.value.c_str(), 1);
    else unsetenv(s.name.c_str());
}
