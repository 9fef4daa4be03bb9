// The cross-built Windows game under Wine on Xvfb: the same game as the
// Linux build, driven the same way; and the two builds sharing a database
// and a game server. Its TLS (Schannel) is a row of tests/e2e/test_tls.cpp,
// which this binary builds too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/coop_fixture.h"
#include "e2e/online_fixture.h"
#include "process.h"
#include "store/db.h"

namespace {

// A Unix path as the Windows program sees it through Wine's Z: drive.
std::string windowsPath(const std::string& unixPath) { return "Z:" + unixPath; }

class WindowsGameTest : public OnlineTest {
protected:
    void SetUp() override {
        OnlineTest::SetUp();
        game.windows = true;
    }
};

TEST_F(WindowsGameTest, OpensRegistersOfflineAndPlays) {
    ASSERT_NO_FATAL_FAILURE(registerToMenu("anya", "annpass"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    std::string out = readFile(game.outPath);
    EXPECT_NE(out.find("[GL] OpenGL 2.0 функции загружены"), std::string::npos)
        << "the GL 2.0 entry points are found through SDL, and the line reads as UTF-8\n" << out;
    // The account is in the game's own database, beside it, as on Linux.
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-again"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(0, waitExit(game, 20));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dbInit((dir + "/brakvel.db").c_str()));
    EXPECT_TRUE(dbLogin("anya", "annpass"));
    EXPECT_FALSE(dbLogin("anya", "annpasx"));
    dbClose();
    testing::internal::GetCapturedStdout();
}

// The Windows game signs in to the Linux server; a Linux game sees it.
TEST_F(WindowsGameTest, SignsInToTheLinuxServerAndALinuxGameSeesIt) {
    ASSERT_NO_FATAL_FAILURE(startServerForGames());
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("winnie", "winpass", true));
    std::string log = procOutput(server.proc);
    EXPECT_NE(log.find("winnie"), std::string::npos) << log;
    EXPECT_EQ(log.find("winpass"), std::string::npos) << "no password in the server's log";

    // A Linux game joins; its player, at the spawn, watches the Windows
    // player walk ahead and to the right of it, and finds the figure with
    // its name.
    ASSERT_NO_FATAL_FAILURE(otherRegistersAndPlays("linus", "linpass"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    EXPECT_TRUE(walkUntilOtherSees("w d", figureArrivedAheadRight, "linus-sees-winnie"))
        << "the Windows player's figure shows on the Linux screen";
    EXPECT_TRUE(otherWaitFor(nameAheadRight, "winnies-name", 10)) << "with its name over it";
}

// The Windows game opens a room on the Linux server, through a relay that
// delays and loses datagrams; a Linux game joins it by its code, and both
// see the same zombies die.
class WindowsCoopTest : public CoopTest {
protected:
    void SetUp() override {
        CoopTest::SetUp();
        game.windows = true;
    }
};

TEST_F(WindowsCoopTest, TheWindowsGameOpensARoomALinuxGameJoins) {
    ASSERT_NO_FATAL_FAILURE(startRoomServer());
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("winnie", "winpass", true));
    ASSERT_TRUE(click(kTogetherX, kTogetherY));
    // A Windows build made where Debian's enet source could not be fetched
    // has no rooms: it must say so and stay on the menu, nothing else.
    ASSERT_TRUE(waitUntil(kRoomWaitSeconds, [&] {
        return out().find(kJoinedLine) != std::string::npos || out().find(kNoRoomsLine) != std::string::npos;
    })) << out();
    if (out().find(kNoRoomsLine) != std::string::npos) {
        EXPECT_TRUE(waitFor(onMenu, "no-rooms-menu")) << "the menu stays, with the message on the card";
        EXPECT_EQ(out().find(kJoinedLine), std::string::npos);
        printf("This Windows build has no ENet: the room part of the test cannot run\n");
        return;
    }
    ASSERT_TRUE(waitFor(inPlay, "room-play")) << "Вместе leads into play";
    std::string code = joinedCode(out());
    ASSERT_EQ(code.size(), 4u) << out();

    ASSERT_NO_FATAL_FAILURE(otherRegistersToMenu("linus", "linpass"));
    ASSERT_NO_FATAL_FAILURE(otherJoinsByCode(code));
    ASSERT_TRUE(waitOutput(other.game, std::string(kJoinedLine) + code + " as slot 1")) << otherOut();
    EXPECT_TRUE(waitOutput(other.game, "[ROOM] slot 0 is winnie")) << otherOut();
    EXPECT_TRUE(waitOutput(game, "[ROOM] slot 1 is linus")) << out();

    // The Windows player's F3 clears what stands on the server; the Linux
    // game sees the same zombies die by the Windows player's hand.
    bool killed = waitUntil(120, [&] {
        input("key F3");
        return !linesStarting(out(), kKillLine).empty();
    });
    ASSERT_TRUE(killed) << out();
    std::string first = linesStarting(out(), kKillLine)[0];
    EXPECT_NE(first.find("killed by slot 0"), std::string::npos) << first;
    EXPECT_TRUE(waitOutput(other.game, first)) << otherOut();
}

// What `make windows` hands out: one folder with the game, its files and a
// README, and an .exe that needs no DLL but Windows' own.
TEST(WindowsZip, HoldsTheGameItsFilesAndNoForeignDll) {
    Proc list;
    Launch l;
    l.argv = {"/usr/bin/unzip", "-Z1", BRAKVEL_WINDOWS_ZIP};
    l.collect = true;
    ASSERT_TRUE(procStart(list, l));
    ASSERT_EQ(0, procWait(list, 30000)) << procOutput(list);
    std::string entries = procOutput(list);
    for (const char* want : {"brakvel/brakvel.exe", "brakvel/README.txt", "brakvel/scenes/farm.json",
                             "brakvel/shaders/phong.vert", "brakvel/shaders/phong.frag", "brakvel/scripts/init.lua",
                             "brakvel/scripts/anim.lua", "brakvel/models/cube.obj"})
        EXPECT_NE(entries.find(want), std::string::npos) << want << " in\n" << entries;
    EXPECT_EQ(entries.find(".dll"), std::string::npos) << entries;

    Proc dump;
    Launch d;
    d.argv = {"/usr/bin/x86_64-w64-mingw32-objdump", "-p", BRAKVEL_WINDOWS_EXE};
    d.collect = true;
    ASSERT_TRUE(procStart(dump, d));
    ASSERT_EQ(0, procWait(dump, 30000));
    const std::string system[] = {"ADVAPI32.dll", "bcrypt.dll", "CRYPT32.dll", "GDI32.dll", "IMM32.dll",
                                  "KERNEL32.dll", "msvcrt.dll", "ole32.dll", "OLEAUT32.dll", "OPENGL32.dll",
                                  "Secur32.dll", "SETUPAPI.dll", "SHELL32.dll", "USER32.dll", "VERSION.dll", "WINMM.dll",
                                  "WS2_32.dll"};
    std::string out = procOutput(dump);
    int imports = 0;
    for (size_t at = out.find("DLL Name: "); at != std::string::npos; at = out.find("DLL Name: ", at + 1)) {
        std::string name = out.substr(at + 10, out.find('\n', at) - at - 10);
        imports++;
        EXPECT_NE(std::end(system), std::find(std::begin(system), std::end(system), name))
            << name << " is not part of Windows";
    }
    EXPECT_GT(imports, 0) << out;
}

// Verifiers are the same bytes on both builds: a database made by one
// signs the same players in on the other, Cyrillic passwords included.
class CrossBuildStore : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!HasFailure()) system(("rm -rf '" + dir + "'").c_str());
    }
    int probe(const char* verb, const std::string& dbPath, const std::string& accounts, std::string& out) {
        Proc p;
        Launch l;
        l.argv = {"/bin/bash", BRAKVEL_WINE_RUN, BRAKVEL_STORE_PROBE, verb, windowsPath(dbPath), windowsPath(accounts)};
        l.dir = dir;
        l.outPath = dir + "/probe-" + verb + ".txt";
        l.errPath = dir + "/probe-" + verb + "-err.txt";
        if (!procStart(p, l)) return -1;
        int status = procWait(p, 120000);
        out = readFile(l.outPath) + readFile(l.errPath);
        return status;
    }
};

const char* const kAccounts[][2] = {
    {"anya", "s3cret"},
    {"\xd0\x91\xd0\xbe\xd1\x80\xd0\xb8\xd1\x81", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"},   // Борис, пароль
};

std::string accountsFile(const std::string& dir) {
    std::string path = dir + "/accounts.txt";
    FILE* f = fopen(path.c_str(), "wb");
    for (const auto& a : kAccounts) fprintf(f, "%s\t%s\n", a[0], a[1]);
    fclose(f);
    return path;
}

TEST_F(CrossBuildStore, LinuxDatabaseSignsInOnWindows) {
    std::string dbPath = dir + "/linux.db", out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dbInit(dbPath.c_str()));
    dbSetIterations(1000);
    for (const auto& a : kAccounts) ASSERT_TRUE(dbRegister(a[0], a[1]));
    dbClose();
    dbSetIterations(kDbIterations);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, probe("check", dbPath, accountsFile(dir), out)) << out;
    EXPECT_NE(out.find("anya: right password signs in, wrong one refused"), std::string::npos) << out;
}

TEST_F(CrossBuildStore, WindowsDatabaseSignsInOnLinux) {
    std::string dbPath = dir + "/windows.db", out;
    ASSERT_EQ(0, probe("make", dbPath, accountsFile(dir), out)) << out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dbInit(dbPath.c_str()));
    for (const auto& a : kAccounts) {
        EXPECT_TRUE(dbLogin(a[0], a[1])) << a[0];
        EXPECT_FALSE(dbLogin(a[0], "wrong")) << a[0];
    }
    dbClose();
    testing::internal::GetCapturedStdout();
}

}  // namespace
