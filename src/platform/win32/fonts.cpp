/*
 * Gives the paths of Arial regular and bold in the Windows font folder. Each path is built once
 * and kept in a static string, so the returned pointer stays valid.
 */
#include "platform/fonts.h"

#include <string>

#include "platform/win32/wide.h"

namespace {

// The system's font folder, wherever Windows is installed.
std::string fontPath(const wchar_t* file) {
    wchar_t dir[MAX_PATH];
    UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
    // A result of 0 is a failure; one of MAX_PATH or more is the size the folder name would need.
    std::string base = n > 0 && n < MAX_PATH ? narrow(dir) : std::string("C:\\Windows");
    return base + "\\Fonts\\" + narrow(file);
}

}  // namespace

const char* platformFontBody() {
    static const std::string path = fontPath(L"arial.ttf");
    return path.c_str();
}

const char* platformFontTitle() {
    static const std::string path = fontPath(L"arialbd.ttf");
    return path.c_str();
}
