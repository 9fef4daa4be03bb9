// Online games against the real game server: a second client on its own
// display, chat typed through the HUD, and the landmarks that show another
// player or a chat line.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/play_fixture.h"
#include "test_server.h"

const Rgb kChatField = {31, 33, 51};   // the open chat box's input field
const int kChatTextPixels = 20;        // "still", the shortest line sent, has about 40
const int kNameTagPixels = 12;         // "ben" over his head has about 30

// The real game server on a free port with a scratch database; the games
// are sent to that port alone.
struct Server {
    Proc proc;
    int port = 0;
};

inline bool startServer(Server& server, const std::string& dir) {
    server.port = startTestServer(server.proc, dir + "/server.db");
    return server.port > 0;
}

inline bool chatBoxOpen(const Shot& s) { return countNear(s, kChatField, 4, 10, 568, 390, 592) > 5000; }

// The n-th chat line of the HUD (from 0) holds text: its message is near
// white, which neither the sky nor anything on the farm is. (The sender's
// light blue name is too close to the sky to tell apart.)
inline bool chatLine(const Shot& s, int n) {
    int y = 205 + 20 * n, light = 0;
    for (int yy = y; yy < y + 16; yy++)
        for (int x = 10; x < 200; x++) {
            Rgb c = s.at(x, yy);
            light += std::min({c.r, c.g, c.b}) > 150 && std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) < 40;
        }
    return light > kChatTextPixels;
}

// The deep red of a player figure's torso in a part of the view; the barn's
// red carries more green.
inline int torsoPixels(const Shot& s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            Rgb c = s.at(x, y);
            n += c.r > 90 && c.g < 42 && c.b < 42 && c.r > 3 * c.g;
        }
    return n;
}

// Where one who walked ahead and to the right from the spawn shows for a
// player still standing there: right of her own figure, which the view
// keeps in its middle.
const int kAheadRight[4] = {520, 200, 780, 450};
const int kFigureTorsoPixels = 30;

inline int torsoAheadRight(const Shot& s) {
    return torsoPixels(s, kAheadRight[0], kAheadRight[1], kAheadRight[2], kAheadRight[3]);
}
inline bool figureAheadRight(const Shot& s) { return inPlay(s) && torsoAheadRight(s) > kFigureTorsoPixels; }

// A walk there goes on until the figure is this far in, so that where it
// stops it stays in that part of the view for the looks that follow.
const int kArrivalInset = 80;
inline bool figureArrivedAheadRight(const Shot& s) {
    return inPlay(s) && torsoPixels(s, kAheadRight[0] + kArrivalInset, kAheadRight[1], kAheadRight[2],
                                    kAheadRight[3]) > kFigureTorsoPixels;
}

// A name over the figure whose torso shows in a part of the view: near
// white letters (nothing on the farm or in the sky is) in a band above the
// torso, where the head and then the name are.
inline bool nameOverFigure(const Shot& s, int x0, int y0, int x1, int y1) {
    int top = y1, left = x1, right = x0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (torsoPixels(s, x, y, x + 1, y + 1)) {
                top = std::min(top, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    if (top == y1) return false;
    int white = 0;
    for (int y = std::max(0, top - 80); y < top; y++)
        for (int x = std::max(0, left - 40); x < std::min(s.w, right + 40); x++) {
            Rgb c = s.at(x, y);
            white += std::min({c.r, c.g, c.b}) > 220;
        }
    return white > kNameTagPixels;
}

inline bool nameAheadRight(const Shot& s) {
    return nameOverFigure(s, kAheadRight[0], kAheadRight[1], kAheadRight[2], kAheadRight[3]);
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
        // The server's log joins the screenshots of a failed run.
        if (FILE* f = fopen((dir + "/server-log.txt").c_str(), "w")) {
            fputs(procOutput(server.proc).c_str(), f);
            fclose(f);
        }
        if (!HasFailure() && !other.dir.empty()) system(("rm -rf '" + other.dir + "'").c_str());
        PlayTest::TearDown();
    }

    void startServerForGames() {
        ASSERT_TRUE(startServer(server, dir)) << procOutput(server.proc);
        env.push_back(serverAt(server.port));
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
    template <class Pred>
    bool otherPressUntil(const char* key, Pred seen, const char* name) {
        if (!otherInput(std::string("keydown ") + key)) return false;
        bool ok = otherWaitFor(seen, name);
        return otherInput(std::string("keyup ") + key) && ok;
    }

    // The second player registers in his game and walks into play.
    void otherRegistersAndPlays(const char* name, const char* pass) {
        ASSERT_NO_FATAL_FAILURE(startOther());
        ASSERT_TRUE(otherWaitFor(onlineSignIn, "signin")) << "the server is reached";
        ASSERT_TRUE(otherClick(485, 194));   // "Регистрация"
        ASSERT_TRUE(otherClick(400, 266));
        ASSERT_TRUE(otherInput(std::string("type --delay 25 ") + name));
        ASSERT_TRUE(otherClick(400, 324));
        ASSERT_TRUE(otherInput(std::string("type --delay 25 ") + pass));
        ASSERT_TRUE(otherPressUntil("Return", onMenu, "menu"));
        ASSERT_TRUE(otherClick(450, 209));   // "ИГРАТЬ"
        ASSERT_TRUE(otherWaitFor(inPlay, "play"));
    }

    // One game walks, the other one watching, until its figure shows where
    // seen looks.
    template <class Pred>
    bool otherWalksUntilSeen(const std::string& keys, Pred seen, const char* name) {
        Shot shot;
        bool ok =
            walkUntilSeen(other.display, other.game.window, keys, display, game.window, shot, kWalkSeconds, seen);
        shot.save(dir + "/" + name + ".ppm");
        return ok;
    }
    template <class Pred>
    bool walkUntilOtherSees(const std::string& keys, Pred seen, const char* name) {
        Shot shot;
        bool ok =
            walkUntilSeen(display, game.window, keys, other.display, other.game.window, shot, kWalkSeconds, seen);
        shot.save(other.dir + "/" + name + ".ppm");
        return ok;
    }

    void startOther() {
        ASSERT_TRUE(startDisplay(other.display));
        other.dir = makeScratchDir();
        FILE* dev = fopen((other.dir + "/dev.txt").c_str(), "w");
        ASSERT_NE(dev, nullptr);
        fclose(dev);
        ASSERT_TRUE(launchGame(other.game, other.display, other.dir,
                               {"XDG_CONFIG_HOME=" + other.dir + "/config", serverAt(server.port)}));
        other.game.window = waitForWindow(other.display, "Brakvel", 20);
        ASSERT_NE(other.game.window, 0ul);
    }

    // Opens the chat, types the line once the box is there (before that the
    // letters would be game keys: "e" takes a crate), and sends it.
    void chat(bool self, const std::string& line, int lineIndex) {
        auto boxOpen = [](const Shot& s) { return chatBoxOpen(s); };
        auto sent = [lineIndex](const Shot& s) { return !chatBoxOpen(s) && chatLine(s, lineIndex); };
        if (self) {
            ASSERT_TRUE(input("key t"));
            ASSERT_TRUE(waitForPred(boxOpen, "chat-box")) << "T opens the chat box";
            ASSERT_TRUE(input("type --delay 30 " + line));
            ASSERT_TRUE(pressUntil("Return", sent, "chat-sent")) << "the sender sees her line: " << line;
        } else {
            ASSERT_TRUE(otherInput("key t"));
            ASSERT_TRUE(otherWaitFor(boxOpen, "chat-box")) << "T opens the chat box";
            ASSERT_TRUE(otherInput("type --delay 30 " + line));
            ASSERT_TRUE(otherPressUntil("Return", sent, "chat-sent")) << "the sender sees his line: " << line;
        }
    }
};
