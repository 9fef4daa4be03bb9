// Online play that holds up: the remembered sign-in on a busy machine, a
// server that restarts, a server that stops reading, chat with quotes, and a
// server typed into the sign-in form.
#include <string>

#include "e2e/online_fixture.h"
#include "tcp_proxy.h"

namespace {

const int kStarts = 10;

// The HUD's line while the server is out of reach: orange on dark red,
// across the top middle, where nothing else of the HUD is drawn.
const Rgb kLostOrange = {255, 170, 60};
bool lostLine(const Shot& s) { return countNear(s, kLostOrange, 40, 200, 4, 600, 40) > 60; }

// Where the "Сервер" field sits under the sign-in form.
const int kServerFieldX = 450, kServerFieldY = 484;

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

class ReconnectTest : public OnlineTest {
protected:
    std::string gameOut() { return readFile(game.outPath); }
    std::string otherOut() { return readFile(other.game.outPath); }
    std::string serverLog() { return procOutput(server.proc); }

    bool quit() {
        if (!input("key Escape")) return false;
        return waitExit(game, 15) == 0;
    }
};

// An account that lives on the server alone, remembered: every start waits
// for the connection and joins, even with the other core kept busy.
TEST_F(ReconnectTest, TheRememberedOnlineSignInJoinsOnEveryStart) {
    ASSERT_NO_FATAL_FAILURE(startServerForGames());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("rosa", "rosapass", true));
    ASSERT_TRUE(quit());

    Proc busy;
    Launch spin;
    spin.argv = {"/bin/sh", "-c", "while :; do :; done"};
    ASSERT_TRUE(procStart(busy, spin));
    for (int start = 1; start <= kStarts; start++) {
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_TRUE(waitFor(onMenu, "auto-menu")) << "start " << start << " signs in by itself";
        ASSERT_TRUE(waitUntil(20, [&] { return countOf(serverLog(), "Joined the game: rosa") == (size_t)start + 1; }))
            << "start " << start << " joins on the server\n" << gameOut();
        EXPECT_EQ(std::string::npos, gameOut().find("Wrong username")) << "start " << start;
        ASSERT_TRUE(quit()) << "start " << start;
    }
    procKill(busy);
}

// The server dies and comes back on the same port and database: both games
// say they are reconnecting, come back on their own, and see each other.
TEST_F(ReconnectTest, BothGamesComeBackAfterTheServerRestarts) {
    ASSERT_NO_FATAL_FAILURE(startServerForGames());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("ann", "annpass", true));
    ASSERT_NO_FATAL_FAILURE(otherRegistersAndPlays("ben", "benpass"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    ASSERT_TRUE(otherWalksUntilSeen("w d", figureArrivedAheadRight, "ann-sees-ben"))
        << "Ben's figure shows on Ann's screen";

    procKill(server.proc);
    EXPECT_TRUE(waitForPred(lostLine, "ann-reconnecting", 15)) << "Ann's HUD says she is offline";
    EXPECT_TRUE(otherWaitFor(lostLine, "ben-reconnecting", 15)) << "so does Ben's";
    Shot alone;
    ASSERT_TRUE(grabWindow(display, game.window, alone));
    EXPECT_LE(torsoAheadRight(alone), kFigureTorsoPixels) << "other players' figures are gone";
    EXPECT_NE(std::string::npos, gameOut().find("[NET] Offline, reconnecting"));

    int port = server.port;
    server.port = startTestServer(server.proc, dir + "/server.db", {"--port", std::to_string(port)});
    ASSERT_EQ(port, server.port) << serverLog();
    ASSERT_TRUE(waitUntil(40, [&] {
        return gameOut().find("[NET] Back online as ann") != std::string::npos &&
               otherOut().find("[NET] Back online as ben") != std::string::npos;
    })) << gameOut() << otherOut();
    ASSERT_TRUE(waitUntil(10, [&] {
        std::string log = serverLog();
        return log.find("Joined the game: ann") != std::string::npos &&
               log.find("Joined the game: ben") != std::string::npos;
    })) << serverLog();
    EXPECT_TRUE(waitForPred([](const Shot& s) { return !lostLine(s) && figureAheadRight(s); }, "ann-sees-ben-again",
                            15))
        << "the line is gone and Ben is back in view";
    EXPECT_TRUE(otherWaitFor([](const Shot& s) { return inPlay(s) && !lostLine(s); }, "ben-back", 15));
}

// Behind a relay that stops reading, the game keeps drawing, gives the
// connection up, and comes back once the server reads again.
TEST_F(ReconnectTest, AServerThatStopsReadingNeitherStallsTheGameNorKeepsIt) {
    ASSERT_TRUE(startServer(server, dir)) << serverLog();
    TcpProxy relay;
    ASSERT_TRUE(proxyStart(relay, server.port));
    env.push_back(serverAt(relay.port));
    ASSERT_NO_FATAL_FAILURE(registerToMenu("sam", "sampass", true));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    ASSERT_TRUE(waitUntil(10, [&] { return serverLog().find("Joined the game: sam") != std::string::npos; }));

    relay.frozen = true;
    // Frames keep coming the whole time: the swaying grass changes the view
    // from one look to the next.
    bool lost = false;
    Shot before, after;
    double end = nowSeconds() + 60;
    int looks = 0;
    while (!lost && nowSeconds() < end) {
        ASSERT_TRUE(grabWindow(display, game.window, before));
        sleepSeconds(0.5);
        ASSERT_TRUE(grabWindow(display, game.window, after));
        // A frozen frame is the same to the last pixel.
        ASSERT_GT(countChanged(before, after, 0, 60, 800, 560), 0) << "the picture froze after " << looks << " looks";
        looks++;
        lost = gameOut().find("[NET] Connection to 127.0.0.1:" + std::to_string(relay.port) + " lost") !=
               std::string::npos;
    }
    ASSERT_TRUE(lost) << gameOut();
    EXPECT_TRUE(waitForPred(lostLine, "stalled-reconnecting", 10));

    relay.frozen = false;
    EXPECT_TRUE(waitUntil(60, [&] { return gameOut().find("[NET] Back online as sam") != std::string::npos; }))
        << gameOut();
    EXPECT_GE(relay.accepted.load(), 2) << "the connection was made again";
    EXPECT_TRUE(waitForPred([](const Shot& s) { return inPlay(s) && !lostLine(s); }, "unstalled", 10));
}

// Quotes and backslashes typed in one game arrive unchanged in the other.
TEST_F(ReconnectTest, ChatWithQuotesAndBackslashesArrivesIntact) {
    ASSERT_NO_FATAL_FAILURE(startServerForGames());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("ann", "annpass", true));
    ASSERT_NO_FATAL_FAILURE(otherRegistersAndPlays("ben", "benpass"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    const std::string said = "say \"hi\" C:\\dir\\";
    ASSERT_NO_FATAL_FAILURE(chat(true, "'" + said + "'", 0));
    EXPECT_TRUE(waitUntil(10, [&] { return otherOut().find("[CHAT] ann: " + said + "\n") != std::string::npos; }))
        << otherOut();
}

// A server typed into the form is dialled, remembered in the configuration
// directory, and dialled again at the next start; a malformed one is refused.
TEST_F(ReconnectTest, ATypedServerIsUsedAndRememberedAtTheNextStart) {
    ASSERT_TRUE(startServer(server, dir)) << serverLog();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(offlineLine, "offline-at-first")) << "the harness's dead port is not a server";

    ASSERT_TRUE(click(485, 194));   // "Регистрация"
    ASSERT_NO_FATAL_FAILURE(fillForm("tess", "tesspass"));
    ASSERT_TRUE(click(kServerFieldX, kServerFieldY));
    ASSERT_TRUE(input("key ctrl+a type --delay 25 'not a server:x'"));
    EXPECT_TRUE(pressUntil("Return", redMessage, "malformed")) << "a clear message under the form";
    EXPECT_TRUE(procRunning(game.proc));

    std::string typed = "127.0.0.1:" + std::to_string(server.port);
    ASSERT_TRUE(click(kServerFieldX, kServerFieldY));
    ASSERT_TRUE(input("key ctrl+a type --delay 25 " + typed));
    ASSERT_TRUE(pressUntil("Return", onMenu, "menu")) << gameOut();
    ASSERT_TRUE(waitUntil(10, [&] { return serverLog().find("Joined the game: tess") != std::string::npos; }))
        << serverLog();
    EXPECT_EQ(typed + "\n", readFile(dir + "/config/brakvel/server.txt"));
    ASSERT_TRUE(quit());

    // Next start: no server named from outside, the remembered one is used.
    env.push_back("BRAKVEL_SERVER=");
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onMenu, "menu-again"));
    ASSERT_TRUE(waitUntil(20, [&] { return countOf(serverLog(), "Joined the game: tess") == 2; })) << gameOut();
    EXPECT_NE(std::string::npos, gameOut().find("[NET] Connected to 127.0.0.1:" + std::to_string(server.port)));
}

}  // namespace
