#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/play_fixture.h"

namespace {

// The sign-in screen's clear colour (0.04, 0.05, 0.09) in 8-bit channels.
const Rgb kSignInDark = {10, 13, 23};

// The sign-in form at 800 x 600: each part a rectangle its colour fills but
// for the letters on it, so a window without the form, or with it elsewhere,
// shows none of them.
struct FormPart {
    const char* what;
    int x0, y0, x1, y1;
    Rgb colour;
};
const Rgb kFormPanel = {17, 19, 33};   // the form's background over the clear colour
const Rgb kFormField = {31, 33, 51};
const Rgb kTabOff = {33, 41, 66};
const FormPart kSignInForm[] = {
    {"the panel's left margin", 222, 135, 232, 510, kFormPanel},
    {"the panel's right margin", 568, 135, 578, 510, kFormPanel},
    {"the current tab", 236, 182, 394, 206, kTabOn},
    {"the other tab", 406, 182, 564, 206, kTabOff},
    {"the name field", 236, 257, 563, 276, kFormField},
    {"the password field", 236, 315, 563, 334, kFormField},
    {"the button", 236, 356, 563, 386, kTabOn},
};
const int kFormColourTolerance = 2;
const int kFormPartFilledPercent = 85;

// What the shot lacks of the sign-in screen; empty when it shows it all.
std::string signInScreenLacks(const Shot& s) {
    std::string lacks;
    // Around the form, which stands in the middle.
    const int dark[4][2] = {{100, 300}, {5, 5}, {794, 594}, {400, 60}};
    for (const auto& p : dark) {
        Rgb c = s.at(p[0], p[1]);
        if (!near(c, kSignInDark, kFormColourTolerance))
            lacks += "the dark at " + std::to_string(p[0]) + "," + std::to_string(p[1]) + " (" + std::to_string(c.r) +
                     "," + std::to_string(c.g) + "," + std::to_string(c.b) + "); ";
    }
    for (const FormPart& part : kSignInForm) {
        int area = (part.x1 - part.x0) * (part.y1 - part.y0);
        int filled = countNear(s, part.colour, kFormColourTolerance, part.x0, part.y0, part.x1, part.y1);
        if (filled * 100 < area * kFormPartFilledPercent)
            lacks += std::string(part.what) + " (" + std::to_string(filled) + " of " + std::to_string(area) + "); ";
    }
    return lacks;
}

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

    // Starts the game and waits for its window and the sign-in form on the dark.
    void startToSignIn() {
        std::string dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(launchGame(game, display, dir));
        game.window = waitForWindow(display, "Brakvel", 20);
        ASSERT_NE(game.window, 0ul) << readFile(game.errPath);
        Shot shot;
        bool shown = waitForShot(display, game.window, shot, 20,
                                 [](const Shot& s) { return signInScreenLacks(s).empty(); });
        shot.save(game.dir + "/signin.ppm");
        ASSERT_TRUE(shown) << "the sign-in screen lacks " << signInScreenLacks(shot);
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
// game unseen, so that one is refused unless named. SDL's dummy driver
// starts but has no OpenGL window to give.
struct NoVideoCase {
    std::vector<std::string> env;
    const char* message;   // the start of the line on stderr
};

const NoVideoCase kNoVideoCases[] = {
    {{"SDL_VIDEODRIVER=x11"}, "[SDL] "},
    {{"SDL_VIDEODRIVER"}, "[SDL] "},   // putenv without '=' removes it
    {{"SDL_VIDEODRIVER=dummy"}, "[SDL] Cannot create the window"},
};

TEST(StartFailure, NoVideoEndsWithATaggedMessage) {
    for (const NoVideoCase& c : kNoVideoCases) {
        SCOPED_TRACE(c.env[0]);
        XvfbDisplay none;
        Game game;
        std::string dir = makeScratchDir();
        std::vector<std::string> all = c.env;
        all.push_back(kNoDisplay);
        ASSERT_TRUE(launchGame(game, none, dir, all));
        int rc = waitExit(game, 15);
        EXPECT_NE(rc, 0);
        EXPECT_LT(rc, 128) << "an orderly exit, not a crash";
        std::string err = readFile(game.errPath);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(readFile(game.outPath).find("[DB]"), std::string::npos) << "it went on starting";
        system(("rm -rf '" + dir + "'").c_str());
    }
}

}  // namespace
