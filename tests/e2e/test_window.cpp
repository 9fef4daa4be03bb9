#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace {

// The sign-in screen's clear colour (0.04, 0.05, 0.09) in 8-bit channels.
const Rgb kSignInDark = {10, 13, 23};

class WindowTest : public ::testing::Test {
protected:
    static XvfbDisplay display;
    Game game;

    static void SetUpTestSuite() { ASSERT_TRUE(startDisplay(display)) << "Xvfb did not start"; }
    static void TearDownTestSuite() { stopDisplay(display); }
    void TearDown() override {
        killGame(game);
        if (!HasFailure() && !game.dir.empty()) system(("rm -rf '" + game.dir + "'").c_str());
        else if (!game.dir.empty()) printf("kept %s for inspection\n", game.dir.c_str());
    }

    // Starts the game and waits for its window and its first dark frame.
    void startToSignIn() {
        std::string dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(launchGame(game, display, dir));
        game.window = waitForWindow(display, "Brakvel", 20);
        ASSERT_NE(game.window, 0ul) << readFile(game.errPath);
        Shot shot;
        bool dark = waitForShot(display, game.window, shot, 20, [](const Shot& s) {
            // Around the sign-in form, which stands in the middle.
            return near(s.at(100, 300), kSignInDark, 2) && near(s.at(5, 5), kSignInDark, 2) &&
                   near(s.at(794, 594), kSignInDark, 2) && near(s.at(400, 60), kSignInDark, 2);
        });
        shot.save(game.dir + "/signin.ppm");
        ASSERT_TRUE(dark) << "pixel " << shot.at(100, 300).r << "," << shot.at(100, 300).g << ","
                          << shot.at(100, 300).b;
    }
};

XvfbDisplay WindowTest::display;

TEST_F(WindowTest, OpensTheSignInScreenAndLeavesOnEscape) {
    startToSignIn();
    int w = 0, h = 0;
    ASSERT_TRUE(windowSize(display, game.window, w, h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    std::string out = readFile(game.outPath);
    EXPECT_NE(out.find("[Scene] Загружено 41 объектов из scenes/farm.json\n"), std::string::npos) << out;
}

TEST_F(WindowTest, CloseRequestEndsTheGame) {
    startToSignIn();
    ASSERT_TRUE(requestClose(display, game.window));
    EXPECT_EQ(waitExit(game, 15), 0);
}

// No X server at all, rather than a display number that is hoped to be free.
const char kNoDisplay[] = "DISPLAY";   // a bare name removes it

// Also when SDL is left to pick a driver: its offscreen one would run the
// game unseen, so that one is refused unless named.
TEST(StartFailure, NoVideoEndsWithATaggedMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {"SDL_VIDEODRIVER=x11"},
        {"SDL_VIDEODRIVER"},   // putenv without '=' removes it
    };
    for (const std::vector<std::string>& env : cases) {
        XvfbDisplay none;
        Game game;
        std::string dir = makeScratchDir();
        std::vector<std::string> all = env;
        all.push_back(kNoDisplay);
        ASSERT_TRUE(launchGame(game, none, dir, all));
        int rc = waitExit(game, 15);
        EXPECT_NE(rc, 0) << env[0];
        EXPECT_LT(rc, 128) << "an orderly exit, not a crash";
        std::string err = readFile(game.errPath);
        EXPECT_NE(err.find("[SDL] "), std::string::npos) << env[0] << ": " << err;
        EXPECT_EQ(readFile(game.outPath).find("[DB]"), std::string::npos) << env[0] << ": it went on starting";
        system(("rm -rf '" + dir + "'").c_str());
    }
}

TEST(StartFailure, NoOpenGLWindowEndsWithATaggedMessage) {
    XvfbDisplay none;
    Game game;
    std::string dir = makeScratchDir();
    ASSERT_TRUE(launchGame(game, none, dir, {"SDL_VIDEODRIVER=dummy", kNoDisplay}));
    int rc = waitExit(game, 15);
    EXPECT_NE(rc, 0);
    EXPECT_LT(rc, 128);
    EXPECT_NE(readFile(game.errPath).find("[SDL] Cannot create the window"), std::string::npos);
    system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
