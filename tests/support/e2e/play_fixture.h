// A signed-in game in a scratch directory, ready to play: the shared start of
// the end-to-end tests that need the farm.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"

// Landmarks in window pixels of the 800 x 600 window.
const Rgb kTabOn = {26, 82, 184};          // the current mode's tab on the sign-in form
const Rgb kMenuTopBar = {16, 18, 30};
const Rgb kMenuAccent = {45, 77, 140};
const Rgb kGameCardStripe = {200, 60, 35};
const Rgb kSky = {128, 179, 255};

inline bool onSignIn(const Shot& s) { return near(s.at(240, 184), kTabOn, 3); }
inline bool onMenu(const Shot& s) {
    return near(s.at(300, 20), kMenuTopBar, 2) && near(s.at(300, 51), kMenuAccent, 2) &&
           near(s.at(350, 68), kGameCardStripe, 3);
}
inline bool inPlay(const Shot& s) { return near(s.at(400, 8), kSky, 3) && near(s.at(300, 8), kSky, 3); }

// Pixels within tolerance of a colour inside a rectangle.
inline int countNear(const Shot& s, Rgb c, int tol, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) n += near(s.at(x, y), c, tol);
    return n;
}

// Pixels that differ between two shots of the same window inside a rectangle.
inline int countChanged(const Shot& a, const Shot& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) n += !near(a.at(x, y), b.at(x, y), 0);
    return n;
}

// The sign-in form's red message: a readable line of it, not a stray pixel of
// some other reddish thing. "Wrong username or password" covers about 200.
const Rgb kErrorRed = {255, 89, 89};
const int kMessagePixels = 80;
inline bool redMessage(const Shot& s) { return countNear(s, kErrorRed, 25, 234, 390, 566, 440) >= kMessagePixels; }

// The grey "OFFLINE" line under the sign-in form, shown until the game has
// reached its server.
const Rgb kOfflineGrey = {115, 115, 115};
inline bool offlineLine(const Shot& s) { return countNear(s, kOfflineGrey, 10, 234, 395, 566, 460) > 0; }
inline bool onlineSignIn(const Shot& s) { return onSignIn(s) && !offlineLine(s); }

// The mixer's stream as the disk audio driver writes it: 22050 Hz, frames of
// left and right, 16 bits each.
const size_t kAudioBytesPerSecond = 22050 * 2 * 2;

inline size_t fileSize(const std::string& path) { return readFile(path).size(); }

// Largest absolute 16-bit sample the disk audio driver has written from
// byte offset `from` on.
inline int loudestSample(const std::string& path, size_t from) {
    std::string raw = readFile(path);
    int loudest = 0;
    for (size_t i = from & ~size_t(1); i + 1 < raw.size(); i += 2) {
        int16_t v = (int16_t)((uint8_t)raw[i] | ((uint8_t)raw[i + 1] << 8));
        loudest = std::max(loudest, std::abs((int)v));
    }
    return loudest;
}

class PlayTest : public ::testing::Test {
protected:
    static XvfbDisplay display;
    std::string dir;
    Game game;
    std::vector<std::string> env;   // extra environment for the game

    static void SetUpTestSuite() { ASSERT_TRUE(startDisplay(display)); }
    static void TearDownTestSuite() { stopDisplay(display); }
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        killGame(game);
        // BRAKVEL_KEEP_E2E=1 keeps the screenshots of passing runs too.
        if (!HasFailure() && !getenv("BRAKVEL_KEEP_E2E")) system(("rm -rf '" + dir + "'").c_str());
        else printf("kept %s for inspection\n", dir.c_str());
    }

    void launch() {
        std::vector<std::string> all = env;
        all.push_back("XDG_CONFIG_HOME=" + dir + "/config");
        ASSERT_TRUE(launchGame(game, display, dir, all));
        game.window = waitForWindow(display, "Brakvel", 20);
        ASSERT_NE(game.window, 0ul) << readFile(game.errPath);
    }

    bool waitFor(bool (*pred)(const Shot&), const char* name, double seconds = 20) {
        Shot shot;
        bool ok = waitForShot(display, game.window, shot, seconds, pred);
        shot.save(dir + "/" + name + ".ppm");
        return ok;
    }

    template <class Pred>
    bool waitForPred(Pred pred, const char* name, double seconds = 20) {
        Shot shot;
        bool ok = waitForShot(display, game.window, shot, seconds, pred);
        shot.save(dir + "/" + name + ".ppm");
        return ok;
    }

    bool input(const std::string& args) { return xdo(display, game.window, args); }
    bool click(int x, int y) { return input("mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }

    // The UI samples held keys once a frame, so a key it must see is held
    // until the game shows that it has seen it.
    template <class Pred>
    bool pressUntil(const char* key, Pred seen, const char* name, double seconds = 20) {
        if (!input(std::string("keydown ") + key)) return false;
        bool ok = waitForPred(seen, name, seconds);
        return input(std::string("keyup ") + key) && ok;
    }

    void fillForm(const char* user, const char* pass) {
        ASSERT_TRUE(click(400, 266));
        ASSERT_TRUE(input(std::string("type --delay 25 ") + user));
        ASSERT_TRUE(click(400, 324));
        ASSERT_TRUE(input(std::string("type --delay 25 ") + pass));
    }

    // Registers a fresh account and lands on the menu: offline, or with the
    // server that env names once the form shows it is reached.
    void registerToMenu(const char* user, const char* pass, bool online = false) {
        launch();
        ASSERT_TRUE(waitFor(online ? onlineSignIn : onSignIn, "signin")) << (online ? "the server is reached" : "");
        ASSERT_TRUE(click(485, 194));   // "Регистрация"
        fillForm(user, pass);
        ASSERT_TRUE(pressUntil("Return", onMenu, "menu")) << "registration leads to the menu";
    }

    void menuToPlay() {
        ASSERT_TRUE(click(450, 209));   // "ИГРАТЬ"
        ASSERT_TRUE(waitFor(inPlay, "play")) << "the sky of the farm";
    }

    void enableDevKeys() {
        FILE* f = fopen((dir + "/dev.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
};
