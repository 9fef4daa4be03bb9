#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "play_fixture.h"

namespace {

const Rgb kChatName = {100, 200, 255};

// The game's own fixed port, which the game under test reaches by default.
const int kServerPort = 5002;

struct Server {
    Proc proc;
    std::string outPath, errPath;
};

// The real game server on the game's fixed port, with a scratch database.
bool startServer(Server& server, const std::string& dir) {
    server.outPath = dir + "/server-out.txt";
    server.errPath = dir + "/server-err.txt";
    Launch l;
    l.argv = {BRAKVEL_SERVER_BIN, "--host", "127.0.0.1", "--port", std::to_string(kServerPort), "--db", "server.db",
              "--iterations", "1000"};
    l.dir = dir;
    l.outPath = server.outPath;
    l.errPath = server.errPath;
    if (!procStart(server.proc, l)) return false;
    // Ready once it accepts a connection.
    double end = nowSeconds() + 15;
    while (nowSeconds() < end) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(kServerPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
        close(fd);
        if (ok) return true;
        sleepSeconds(0.1);
    }
    return false;
}

// The deep red of a player figure's torso in a part of the view; the barn's
// red carries more green.
int torsoPixels(const Shot& s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            Rgb c = s.at(x, y);
            n += c.r > 90 && c.g < 42 && c.b < 42 && c.r > 3 * c.g;
        }
    return n;
}

// A second client on a display of its own.
struct Client {
    XvfbDisplay display;
    std::string dir;
    Game game;
};

class OnlineTest : public PlayTest {
protected:
    Server server;
    Client other;

    void TearDown() override {
        killGame(other.game);
        stopDisplay(other.display);
        procKill(server.proc);
        if (!HasFailure() && !other.dir.empty()) system(("rm -rf '" + other.dir + "'").c_str());
        PlayTest::TearDown();
    }

    bool otherInput(const std::string& args) { return xdo(other.display, other.game.window, args); }
    bool otherClick(int x, int y) {
        return otherInput("mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    template <class Pred>
    bool otherWaitFor(Pred pred, const char* name, double seconds = 20) {
        Shot shot;
        bool ok = waitForShot(other.display, other.game.window, shot, seconds, pred);
        shot.save(other.dir + "/" + name + ".ppm");
        return ok;
    }

    void startOther() {
        ASSERT_TRUE(startDisplay(other.display));
        other.dir = makeScratchDir();
        FILE* dev = fopen((other.dir + "/dev.txt").c_str(), "w");
        ASSERT_NE(dev, nullptr);
        fclose(dev);
        ASSERT_TRUE(launchGame(other.game, other.display, other.dir, {"XDG_CONFIG_HOME=" + other.dir + "/config"}));
        other.game.window = waitForWindow(other.display, "Brakvel", 20);
        ASSERT_NE(other.game.window, 0ul);
    }
};

TEST_F(OnlineTest, TwoPlayersSeeEachOtherAndChat) {
    ASSERT_TRUE(startServer(server, dir)) << readFile(dir + "/server-err.txt");
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());

    // Both register against the server.
    ASSERT_NO_FATAL_FAILURE(registerToMenu("ann", "annpass"));
    ASSERT_NO_FATAL_FAILURE(startOther());
    ASSERT_TRUE(otherWaitFor(onSignIn, "signin"));
    ASSERT_TRUE(otherClick(485, 194));
    ASSERT_TRUE(otherClick(400, 266));
    ASSERT_TRUE(otherInput("type --delay 25 ben"));
    ASSERT_TRUE(otherClick(400, 324));
    ASSERT_TRUE(otherInput("type --delay 25 benpass"));
    ASSERT_TRUE(otherInput("keydown Return sleep 0.4 keyup Return"));
    ASSERT_TRUE(otherWaitFor(onMenu, "menu"));
    std::string log = readFile(server.outPath);
    EXPECT_NE(log.find("ann"), std::string::npos) << log;
    EXPECT_NE(log.find("ben"), std::string::npos) << log;
    EXPECT_EQ(log.find("annpass"), std::string::npos) << "no password in the server's log";

    // Ben plays first and walks ahead and to the right of the spawn.
    ASSERT_TRUE(otherClick(450, 209));
    ASSERT_TRUE(otherWaitFor(inPlay, "play"));
    ASSERT_TRUE(otherInput("keydown w keydown d sleep 1.2 keyup d keyup w"));

    // Ann, starting at the spawn, finds his figure right of her own.
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    bool seen = waitForPred([](const Shot& s) { return inPlay(s) && torsoPixels(s, 520, 200, 780, 450) > 30; },
                            "ann-sees-ben", 10);
    EXPECT_TRUE(seen) << "Ben's figure shows on Ann's screen";

    // Ann chats: Ben gets the line in his HUD, Ann sees her own at once.
    ASSERT_TRUE(input("key F3"));
    ASSERT_TRUE(input("key t"));
    sleepSeconds(0.3);
    ASSERT_TRUE(input("type --delay 30 hello"));
    ASSERT_TRUE(holdKey("Return"));
    auto chatShown = [](const Shot& s) { return countNear(s, kChatName, 40, 10, 205, 200, 221) > 10; };
    EXPECT_TRUE(waitForPred(chatShown, "ann-chat", 10)) << "the sender sees her line";
    EXPECT_TRUE(otherWaitFor(chatShown, "ben-chat", 10)) << "the other player gets it";

    // The server goes away: both games carry on, sends are silent.
    procKill(server.proc);
    ASSERT_TRUE(input("key t"));
    sleepSeconds(0.3);
    ASSERT_TRUE(input("type --delay 30 anyone"));
    ASSERT_TRUE(holdKey("Return"));
    ASSERT_TRUE(otherInput("keydown s sleep 0.5 keyup s"));
    ASSERT_TRUE(input("key F3"));
    ASSERT_TRUE(otherInput("key F3"));
    sleepSeconds(1.5);
    // Still running (the first wave may have won by now), and both leave
    // through the menu as usual. procRunning reaps one that has ended, so a
    // crashed game cannot pass as a live one.
    EXPECT_TRUE(procRunning(game.proc));
    EXPECT_TRUE(procRunning(other.game.proc));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-after-server"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    ASSERT_TRUE(otherInput("key Escape"));
    ASSERT_TRUE(otherWaitFor(onMenu, "other-menu-after-server"));
    ASSERT_TRUE(otherInput("key Escape"));
    EXPECT_EQ(waitExit(other.game, 15), 0);
}

TEST_F(OnlineTest, WrongPasswordShowsTheServersMessage) {
    ASSERT_TRUE(startServer(server, dir));
    ASSERT_NO_FATAL_FAILURE(registerToMenu("cara", "right"));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);
    ASSERT_EQ(remove((dir + "/autoLogin.dat").c_str()), 0);

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onSignIn, "signin-again"));
    ASSERT_NO_FATAL_FAILURE(fillForm("cara", "wrong"));
    ASSERT_TRUE(holdKey("Return"));
    bool red = waitForPred([](const Shot& s) { return countNear(s, {255, 89, 89}, 25, 234, 390, 566, 440) > 0; },
                           "wrong-password", 20);
    EXPECT_TRUE(red) << "the server's refusal in red under the form";
    Shot s;
    ASSERT_TRUE(grabWindow(display, game.window, s));
    EXPECT_TRUE(onSignIn(s));
    EXPECT_EQ(countNear(s, {115, 115, 115}, 10, 234, 400, 400, 460), 0) << "online: no OFFLINE line";
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    EXPECT_NE(readFile(server.outPath).find("cara"), std::string::npos);
}

}  // namespace
