// The Debian packages as a player and an operator meet them: unpacked into
// a scratch root, the game run from an unrelated directory with an empty
// home, the server run with a scratch state directory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/play_fixture.h"
#include "net/protocol.h"

namespace fs = std::filesystem;

namespace {

// Seconds allowed for the game's window to appear and for each awaited screenshot.
const double kWindowSeconds = 20;
const double kExitSeconds = 15;
// Also used as the time a stopping server is given to exit.
const int kServerStartMs = 20000;
const int kReplyMs = 20000;
// The permission bits of st_mode; the saves directory must come out as exactly kPrivate,
// owner-only.
const unsigned kModeBits = 0777;
const unsigned kPrivate = 0700;
const char kListening[] = "[Server] Listening on 127.0.0.1:";

// Runs cmd through the shell and returns everything it wrote to stdout. The exit status is
// ignored, and the result is empty when popen fails.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string scratch(const char* what) {
    // mkdtemp fills in the XXXXXX of tmpl in place, so on success tmpl is the created directory's
    // path. On failure the result is empty, which SetUp asserts against.
    std::string tmpl = "/tmp/brakvel-pkg-" + std::string(what) + "-XXXXXX";
    return mkdtemp(&tmpl[0]) ? tmpl : "";
}

// Every path, size, mode and time under root: what a run must not change.
std::string treeListing(const std::string& root) {
    // For each entry, find prints its path, size, octal mode and modification time. sort makes the
    // listing independent of directory order, so two listings of an unchanged tree compare equal
    // as strings. Even a rewrite with the same bytes changes the time.
    return run("cd '" + root + "' && find . -printf '%p %s %m %T@\\n' | sort");
}

// The one .deb of that package in the build's package directory.
std::string debFile(const char* package) {
    // BRAKVEL_PACKAGE_DIR comes from the build. The underscore after the package name keeps
    // "brakvel" from matching "brakvel-server_….deb". The first match in directory order wins, and
    // the result is empty when there is none.
    for (const fs::directory_entry& e : fs::directory_iterator(BRAKVEL_PACKAGE_DIR)) {
        std::string name = e.path().filename().string();
        if (name.rfind(std::string(package) + "_", 0) == 0 && e.path().extension() == ".deb") return e.path().string();
    }
    return "";
}

bool unpack(const char* package, const std::string& root) {
    std::string deb = debFile(package);
    // dpkg-deb -x only extracts the file tree into root. No maintainer script runs and dpkg's
    // database is left alone.
    return !deb.empty() && system(("dpkg-deb -x '" + deb + "' '" + root + "'").c_str()) == 0;
}

int connectTo(int port) {
    // SOCK_CLOEXEC keeps the descriptor out of processes started later. If connect fails, the
    // socket is closed and -1 is returned, the same as when socket fails.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one line, returns the first line of the reply ("" on time-out).
std::string askServer(int fd, const std::string& line) {
    std::string out = line + "\n";
    // MSG_NOSIGNAL turns a peer that has hung up into an error return instead of SIGPIPE. A short
    // send counts as failure and gives "".
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return "";
    std::string got;
    // The deadline bounds the loop as a whole. Each poll may still wait a full kReplyMs on its
    // own.
    double end = nowSeconds() + kReplyMs / 1000.0;
    while (got.find('\n') == std::string::npos && nowSeconds() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kReplyMs) != 1) break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero means the server closed the connection. Whatever arrived before that is still
        // returned.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    // This returns the text before the first newline, or everything received if no newline ever
    // came.
    return got.substr(0, got.find('\n'));
}

// Each test gets four fresh directories. The game and server packages are unpacked together into
// root, and logs, screenshots and output go to logs so that work stays empty.
class InstalledTest : public ::testing::Test {
protected:
    // One Xvfb display, started once for the whole suite and shared by every test.
    static XvfbDisplay display;
    std::string root, work, home, logs;
    Game game;

    static void SetUpTestSuite() { ASSERT_TRUE(startDisplay(display)); }
    static void TearDownTestSuite() { stopDisplay(display); }
    void SetUp() override {
        root = scratch("root");
        work = scratch("work");
        home = scratch("home");
        logs = scratch("logs");
        // A single empty path means mkdtemp failed; the test stops before anything is unpacked.
        ASSERT_FALSE(root.empty() || work.empty() || home.empty() || logs.empty());
        ASSERT_TRUE(unpack("brakvel", root)) << "no brakvel_*.deb in " << BRAKVEL_PACKAGE_DIR;
        ASSERT_TRUE(unpack("brakvel-server", root)) << "no brakvel-server_*.deb in " << BRAKVEL_PACKAGE_DIR;
    }
    // The game is killed first. On failure all four directories are kept, and printed, instead of
    // removed.
    void TearDown() override {
        killGame(game);
        if (HasFailure()) {
            printf("kept %s %s %s %s to look at\n", root.c_str(), work.c_str(), home.c_str(), logs.c_str());
            return;
        }
        for (const std::string& d : {root, work, home, logs}) fs::remove_all(d);
    }

    // The installed game, from a working directory that is not its own.
    void launchInstalled() {
        // The output files go in logs so that work, the game's working directory, stays empty, as
        // the test later checks.
        game.outPath = logs + "/stdout.txt";
        game.errPath = logs + "/stderr.txt";
        Launch l;
        l.argv = {root + "/usr/bin/brakvel"};
        l.dir = work;
        // The game sees only these variables. Data and configuration land in home/data and
        // home/config, so its saves are expected under home/data/brakvel.
        l.env = {"DISPLAY=" + display.name, "SDL_AUDIODRIVER=dummy", serverAt(unreachablePort()), "HOME=" + home,
                 "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config"};
        l.outPath = game.outPath;
        l.errPath = game.errPath;
        ASSERT_TRUE(procStart(game.proc, l));
        // A zero window id means no "Brakvel" window appeared within kWindowSeconds.
        game.window = waitForWindow(display, "Brakvel", kWindowSeconds);
        ASSERT_NE(game.window, 0ul) << readFile(game.outPath) << readFile(game.errPath);
    }

    // The last shot is saved under logs with the given name, whether or not pred held, so a
    // failure leaves a picture of the screen.
    bool waitFor(bool (*pred)(const Shot&), const char* name) {
        Shot shot;
        bool ok = waitForShot(display, game.window, shot, kWindowSeconds, pred);
        shot.save(logs + "/" + name + ".ppm");
        return ok;
    }
    // Moves the pointer to window-relative coordinates and presses the left button once.
    bool click(int x, int y) {
        return xdo(display, game.window, "mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) +
                                             " click 1");
    }
};

XvfbDisplay InstalledTest::display;

TEST_F(InstalledTest, GameRegistersOfflineAndKeepsItsFilesInTheUsersDataDirectory) {
    // Taken before the first launch, so the comparison at the end covers both runs' writes into
    // root.
    std::string before = treeListing(root);
    ASSERT_NO_FATAL_FAILURE(launchInstalled());
    ASSERT_TRUE(waitFor(onSignIn, "signin")) << readFile(game.errPath);
    // Coordinates assume the 800 x 600 form. 266 and 324 fall inside the name field (rows 257 to
    // 276) and the password field (rows 315 to 334).
    ASSERT_TRUE(click(485, 194));   // "Регистрация"
    ASSERT_TRUE(click(400, 266));
    ASSERT_TRUE(xdo(display, game.window, "type --delay 25 alice"));
    ASSERT_TRUE(click(400, 324));
    ASSERT_TRUE(xdo(display, game.window, "type --delay 25 secret1"));
    // Return stays held while the menu is awaited and is released in any case before the result is
    // checked, so no key is left down.
    ASSERT_TRUE(xdo(display, game.window, "keydown Return"));
    bool menu = waitFor(onMenu, "menu");
    ASSERT_TRUE(xdo(display, game.window, "keyup Return"));
    ASSERT_TRUE(menu) << "registration leads to the menu";
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    ASSERT_EQ(waitExit(game, kExitSeconds), 0) << readFile(game.errPath);

    std::string out = readFile(game.outPath);
    // The "(installed)" line shows the game found its files under root/usr/share rather than near
    // the working directory.
    EXPECT_NE(out.find("[FS] Game files from " + root + "/usr/share/brakvel/ (installed)"), std::string::npos)
        << out;
    std::string saves = home + "/data/brakvel";
    EXPECT_NE(out.find("saves in " + saves), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(saves + "/brakvel.db"));
    EXPECT_EQ(readFile(saves + "/autoLogin.dat").rfind("alice\n", 0), 0u) << "the sign-in is remembered";
    struct stat st;
    ASSERT_EQ(stat(saves.c_str(), &st), 0);
    // Only the permission bits are compared; the saves directory must be 0700.
    EXPECT_EQ(st.st_mode & kModeBits, kPrivate);

    EXPECT_TRUE(fs::is_empty(work)) << "nothing is written in the working directory";
    // The tree is compared by path, size, mode and time, so any write in the unpacked root fails
    // this.
    EXPECT_EQ(treeListing(root), before) << "nothing is written where the game is installed";

    // The next start signs in by itself, from the same place.
    ASSERT_NO_FATAL_FAILURE(launchInstalled());
    // The second start finds autoLogin.dat in the same home and should reach the menu without the
    // form.
    EXPECT_TRUE(waitFor(onMenu, "auto-menu")) << readFile(game.errPath);
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    EXPECT_EQ(waitExit(game, kExitSeconds), 0);
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(InstalledTest, ServerKeepsItsAccountsInTheStateDirectory) {
    std::string state = home + "/state";
    ASSERT_TRUE(fs::create_directory(state));
    std::string conf = home + "/brakvel-server.conf";
    FILE* f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // "port = 0" lets the server choose its port, which is then read from its log. A low iteration
    // count keeps each password hash short.
    fputs("# as an operator would write it\nhost = 127.0.0.1\nport = 0\niterations = 1000\n", f);
    fclose(f);

    Proc server;
    Launch l;
    l.argv = {root + "/usr/bin/brakvel-server", "--config", conf};
    l.dir = work;
    // The server gets STATE_DIRECTORY, the variable systemd sets for StateDirectory=, and no other
    // environment. Its database is expected there.
    l.env = {"STATE_DIRECTORY=" + state};
    l.collect = true;
    ASSERT_TRUE(procStart(server, l));
    ASSERT_TRUE(procWaitOutput(server, kListening, kServerStartMs)) << procOutput(server);
    std::string out = procOutput(server);
    // This is the same parse as the TLS fixture's: sizeof minus 1 steps past the prefix to the
    // digits. procWaitOutput has already shown the prefix is there.
    int port = atoi(out.c_str() + out.find(kListening) + sizeof kListening - 1);
    ASSERT_GT(port, 0);

    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // msgRegister and msgLogin build the protocol's request lines. Each request goes over its own
    // connection, and the first reply line is checked.
    std::string reply = askServer(fd, msgRegister("bob", "hunter22"));
    EXPECT_NE(reply.find("register_result"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    close(fd);
    fd = connectTo(port);
    ASSERT_GE(fd, 0);
    reply = askServer(fd, msgLogin("bob", "hunter22"));
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    close(fd);

    // A clean stop is exit code 0 within the time limit. Only after that is the database file
    // looked for in the state directory.
    EXPECT_EQ(procStop(server, kServerStartMs), 0) << procOutput(server);
    EXPECT_TRUE(fs::exists(state + "/brakvel-server.db")) << procOutput(server);
    EXPECT_TRUE(fs::is_empty(work)) << "the server writes only in its state directory";
}

}  // namespace

// dpkg's removal steps run on a scratch root (DPKG_ROOT, where the scripts
// leave systemd alone): remove keeps the accounts, purge takes them.
TEST_F(InstalledTest, ServerStateSurvivesRemoveAndGoesOnPurge) {
    struct Row {
        const char* name;
        // Each step is one maintainer script and its argument, run in order. Purge repeats the
        // remove steps first, as dpkg does before postrm purge.
        std::vector<std::pair<std::string, std::string>> steps;   // script, argument
        bool stateKept;
    };
    const Row rows[] = {
        {"remove", {{"prerm", "remove"}, {"postrm", "remove"}}, true},
        {"purge", {{"prerm", "remove"}, {"postrm", "remove"}, {"postrm", "purge"}}, false},
    };
    std::string control = root + "/DEBIAN";
    // dpkg-deb -e extracts the package's control files, maintainer scripts included, into
    // root/DEBIAN.
    ASSERT_EQ(system(("dpkg-deb -e '" + debFile("brakvel-server") + "' '" + control + "'").c_str()), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The layout DynamicUser= leaves: the state behind a link.
        std::string priv = root + "/var/lib/private/brakvel-server";
        std::string link = root + "/var/lib/brakvel-server";
        fs::create_directories(priv);
        FILE* db = fopen((priv + "/brakvel-server.db").c_str(), "w");
        ASSERT_NE(db, nullptr);
        fputs("accounts", db);
        fclose(db);
        // The target is relative, so the link resolves within root. It is made only when missing,
        // since the remove row keeps it.
        if (!fs::is_symlink(link)) fs::create_directory_symlink("private/brakvel-server", link);
        for (const auto& [script, arg] : row.steps)
            ASSERT_EQ(system(("DPKG_ROOT='" + root + "' sh '" + control + "/" + script + "' " + arg).c_str()), 0)
                << script << " " << arg;
        EXPECT_EQ(fs::exists(priv + "/brakvel-server.db"), row.stateKept);
        EXPECT_EQ(fs::is_symlink(link), row.stateKept);
        // The rest of the package is dpkg's to remove, not the scripts'.
        EXPECT_TRUE(fs::exists(root + "/usr/bin/brakvel-server"));
    }
}
