/*
 * Keeps the chosen server address as one line in the configuration directory. Loading never
 * creates that directory, but saving does, and saving refuses text that would not read back as the
 * same line.
 */
#include "store/server_choice.h"

#include <cstdio>

#include "platform/files.h"

namespace {

const char kServerChoiceFile[] = "server.txt";
const unsigned kPrivateFile = 0600;

bool choicePath(std::string& path, bool create) {
    std::string dir;
    if (!gameConfigDir(dir, create)) return false;
    path = dir + "/" + kServerChoiceFile;
    return true;
}

}  // namespace

bool loadServerChoice(std::string& text) {
    std::string path;
    if (!choicePath(path, false)) return false;
    FILE* f = openFile(path.c_str(), "r");
    if (!f) return false;
    // Room for 255 bytes, a line break and the terminator. A longer line fills the buffer without
    // its break, comes out 256 long, and is refused.
    char buf[kServerChoiceMax + 2];
    bool ok = fgets(buf, sizeof buf, f) != nullptr;
    fclose(f);
    if (!ok) return false;
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line.size() > kServerChoiceMax) return false;
    text = line;
    return true;
}

bool saveServerChoice(const std::string& text) {
    if (text.empty() || text.size() > kServerChoiceMax || text.find_first_of("\r\n") != std::string::npos)
        return false;
    std::string path;
    return choicePath(path, true) && replaceFileWhole(path.c_str(), text + "\n", kPrivateFile);
}
