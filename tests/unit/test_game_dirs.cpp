// Where the game reads its files from and where it writes when installed:
// each layout a player can have, built in a scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "unit/store_scratch.h"

namespace fs = std::filesystem;

namespace {

// The game name appears in the share path and in the user data path, as "usr/share/brakvel" and
// "xdg/brakvel".
const char kName[] = "brakvel";
const char kProbe[] = "scenes/farm.json";
// Either probe file is enough on its own to claim a directory, and kProbeCount must equal this
// array's length.
const char* const kProbes[] = {"shaders/phong.vert", kProbe};
const int kProbeCount = 2;
// Only the permission bits are compared against 0700; the file type bits are masked off.
const unsigned kModeBits = 0777;
const unsigned kPrivate = 0700;

// Writes only the scene probe, so these layouts are found through the second probe.
void putProbe(const std::string& dir) {
    fs::create_directories(dir + "/scenes");
    writeBytes(dir + "/scenes/farm.json", "{}");
}

struct LayoutCase {
    const char* what;
    bool inWorkingDir, besideExe, inShare;
    DataDirSource expected;
    const char* expectedDir;  // relative to the scratch root; "" for the working directory
};

// The order of priority is the working directory, then the executable's directory, then
// ../share/brakvel beside it, so the first case, with all three present, picks the working
// directory. Found directories end in "/" so that relative file names can be appended to them
// directly.
const LayoutCase kLayouts[] = {
    {"staged run: files in the working directory", true, true, true, kDataInWorkingDir, ""},
    {"a test's scratch directory: only the working directory", true, false, false, kDataInWorkingDir, ""},
    {"built tree run from elsewhere: beside the executable", false, true, true, kDataBesideExe, "usr/bin/"},
    {"installed: ../share/brakvel", false, false, true, kDataInShare, "usr/share/brakvel/"},
    {"nowhere", false, false, false, kDataNotFound, ""},
};

}  // namespace

TEST(GameDataDir, EachLayoutPicksTheFirstThatHoldsTheFiles) {
    // chdir changes the whole process, so the working directory is saved here and restored after
    // each case.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.what);
        std::string root = makeScratchDir();
        ASSERT_FALSE(root.empty());
        // With the executable directory at root/usr/bin, its ../share/brakvel is
        // root/usr/share/brakvel.
        fs::create_directories(root + "/work");
        fs::create_directories(root + "/usr/bin");
        if (c.inWorkingDir) putProbe(root + "/work");
        if (c.besideExe) putProbe(root + "/usr/bin");
        if (c.inShare) putProbe(root + "/usr/share/brakvel");
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        // "unset" shows whether gameDataDir writes dir at all; when nothing is found it must leave
        // dir empty.
        std::string dir = "unset";
        DataDirSource got = gameDataDir((root + "/usr/bin/").c_str(), kName, kProbes, kProbeCount, dir);
        EXPECT_EQ(got, c.expected);
        std::string want = c.expectedDir[0] ? root + "/" + c.expectedDir : "";
        EXPECT_EQ(dir, want);
        if (!want.empty()) {
            EXPECT_TRUE(fs::exists(dir + kProbe));
        }
        ASSERT_EQ(chdir(before), 0);
        removeScratchDir(root);
    }
}

// A null or empty executable directory rules out both the executable directory and the share
// directory.
TEST(GameDataDir, WithoutAnExecutableDirectoryOnlyTheWorkingDirectoryCounts) {
    const char* const missing[] = {"no/such/file/anywhere"};
    std::string dir;
    EXPECT_EQ(gameDataDir(nullptr, kName, missing, 1, dir), kDataNotFound);
    EXPECT_EQ(gameDataDir("", kName, missing, 1, dir), kDataNotFound);
}

TEST(GameDataDir, OneFileOfTheGameIsEnoughToClaimTheWorkingDirectory) {
    // A player (or a test) may take the scene away and play on the built-in
    // layout: the shaders left still make this the game's directory.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    std::string root = makeScratchDir();
    ASSERT_FALSE(root.empty());
    // Only the shader is in the working directory, while the full probe set sits in share, and the
    // working directory still wins.
    fs::create_directories(root + "/shaders");
    writeBytes(root + "/shaders/phong.vert", "void main() {}");
    putProbe(root + "/usr/share/brakvel");
    fs::create_directories(root + "/usr/bin");
    ASSERT_EQ(chdir(root.c_str()), 0);
    std::string dir = "unset";
    EXPECT_EQ(gameDataDir((root + "/usr/bin/").c_str(), kName, kProbes, kProbeCount, dir), kDataInWorkingDir);
    EXPECT_EQ(dir, "");
    ASSERT_EQ(chdir(before), 0);
    removeScratchDir(root);
}

struct UserDataCase {
    const char* what;
    bool setXdg;
    bool relativeXdg;
    const char* expectedUnderRoot;
};

const UserDataCase kUserData[] = {
    {"XDG_DATA_HOME set", true, false, "xdg/brakvel"},
    {"XDG_DATA_HOME unset: ~/.local/share", false, false, "home/.local/share/brakvel"},
    {"relative XDG_DATA_HOME is ignored", true, true, "home/.local/share/brakvel"},
};

TEST(GameUserDataDir, MadePrivateInTheUsersDataBaseOnAnEmptyHome) {
    // setenv changes the whole process's environment, so both variables are restored after the
    // loop.
    SavedEnv home = saveEnv("HOME"), xdg = saveEnv("XDG_DATA_HOME");
    for (const UserDataCase& c : kUserData) {
        SCOPED_TRACE(c.what);
        std::string root = makeScratchDir();
        ASSERT_FALSE(root.empty());
        fs::create_directories(root + "/home");
        setenv("HOME", (root + "/home").c_str(), 1);
        if (!c.setXdg) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", c.relativeXdg ? "relative/data" : (root + "/xdg").c_str(), 1);

        std::string dir;
        // With creation off, the path is computed but the directory is not made.
        ASSERT_TRUE(gameUserDataDir(kName, dir, false));
        EXPECT_EQ(dir, root + "/" + c.expectedUnderRoot);
        EXPECT_FALSE(fs::exists(dir)) << "asked not to create, it is made anyway";

        // With creation on, the directory is made and its permission bits must be exactly 0700.
        ASSERT_TRUE(gameUserDataDir(kName, dir, true));
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & kModeBits, kPrivate);
        removeScratchDir(root);
    }
    restoreEnv(home);
    restoreEnv(xdg);
}

TEST(GameUserDataDir, AnOpenDirectoryIsClosedUp) {
    SavedEnv xdg = saveEnv("XDG_DATA_HOME");
    std::string root = makeScratchDir();
    ASSERT_FALSE(root.empty());
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    // An existing directory made with 0755 must come back with its mode tightened to 0700.
    ASSERT_EQ(mkdir((root + "/brakvel").c_str(), 0755), 0);
    std::string dir;
    ASSERT_TRUE(gameUserDataDir(kName, dir, true));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & kModeBits, kPrivate);
    removeScratchDir(root);
    restoreEnv(xdg);
}
