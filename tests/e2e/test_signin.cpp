#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.h"

namespace {

// Screen landmarks, in window pixels of the 800 x 600 window.
const Rgb kTabOn = {26, 82, 184};          // the current mode's tab on the sign-in form
const Rgb kMenuTopBar = {16, 18, 30};
const Rgb kMenuAccent = {45, 77, 140};
const Rgb kGameCardStripe = {200, 60, 35};
const Rgb kSky = {128, 179, 255};
const Rgb kErrorRed = {255, 89, 89};

bool onSignIn(const Shot& s) { return near(s.at(240, 184), kTabOn, 3); }
bool onMenu(const Shot& s) {
    return near(s.at(300, 20), kMenuTopBar, 2) && near(s.at(300, 51), kMenuAccent, 2) &&
           near(s.at(350, 68), kGameCardStripe, 3);
}
bool inPlay(const Shot& s) { return near(s.at(400, 8), kSky, 3) && near(s.at(20, 8), kSky, 3); }

bool hasRedText(const Shot& s, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (near(s.at(x, y), kErrorRed, 25)) return true;
    return false;
}

class SignInTest : public ::testing::Test {
protected:
    static XvfbDisplay display;
    std::string dir;
    Game game;

    static void SetUpTestSuite() { ASSERT_TRUE(startDisplay(display)); }
    static void TearDownTestSuite() { stopDisplay(display); }
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        killGame(game);
        if (!HasFailure()) system(("rm -rf '" + dir + "'").c_str());
        else printf("kept %s for inspection\n", dir.c_str());
    }

    // The sealing key lives in a config directory of the test's own.
    void launch() {
        ASSERT_TRUE(launchGame(game, display, dir, {"XDG_CONFIG_HOME=" + dir + "/config"}));
        game.window = waitForWindow(display, "Brakvel", 20);
        ASSERT_NE(game.window, 0ul) << readFile(game.errPath);
    }

    bool waitFor(bool (*pred)(const Shot&), const char* name, double seconds = 20) {
        Shot shot;
        bool ok = waitForShot(display, game.window, shot, seconds, pred);
        shot.save(dir + "/" + name + ".ppm");
        return ok;
    }

    void fillForm(const char* user, const char* pass) {
        ASSERT_TRUE(xdo(display, game.window, "mousemove --window %1 400 266 click 1"));
        ASSERT_TRUE(xdo(display, game.window, std::string("type --delay 25 ") + user));
        ASSERT_TRUE(xdo(display, game.window, "mousemove --window %1 400 324 click 1"));
        ASSERT_TRUE(xdo(display, game.window, std::string("type --delay 25 ") + pass));
    }
};

XvfbDisplay SignInTest::display;

TEST_F(SignInTest, RegisterPlayReturnAndComeBackSignedIn) {
    launch();
    ASSERT_TRUE(waitFor(onSignIn, "signin"));
    ASSERT_TRUE(xdo(display, game.window, "mousemove --window %1 485 194 click 1"));   // "Регистрация"
    fillForm("alice", "secret1");
    ASSERT_TRUE(xdo(display, game.window, "key Return"));
    ASSERT_TRUE(waitFor(onMenu, "menu")) << "registration leads to the menu";

    ASSERT_TRUE(xdo(display, game.window, "mousemove --window %1 450 209 click 1"));   // "ИГРАТЬ"
    ASSERT_TRUE(waitFor(inPlay, "play")) << "the sky of the farm";
    Shot shot;
    ASSERT_TRUE(grabWindow(display, game.window, shot));
    EXPECT_FALSE(near(shot.at(400, 580), kSky, 10)) << "the ground fills the bottom of the view";

    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-again")) << "Esc in play returns to the menu";
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);

    std::string out = readFile(game.outPath);
    EXPECT_NE(out.find("[DB] Зарегистрирован: alice"), std::string::npos) << out;
    std::string remembered = readFile(dir + "/autoLogin.dat");
    EXPECT_EQ(remembered.rfind("alice\n", 0), 0u);
    EXPECT_EQ(remembered.find("secret1"), std::string::npos) << "the password is sealed";
    EXPECT_EQ(out.find("secret1"), std::string::npos);
    EXPECT_EQ(readFile(game.errPath).find("secret1"), std::string::npos);

    // The next start signs in by itself.
    launch();
    ASSERT_TRUE(waitFor(onMenu, "auto-menu")) << readFile(game.errPath);
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);

    // Without the remembered file, a wrong password keeps the form with a red line.
    ASSERT_EQ(remove((dir + "/autoLogin.dat").c_str()), 0);
    launch();
    ASSERT_TRUE(waitFor(onSignIn, "signin-again"));
    fillForm("alice", "wrong");
    ASSERT_TRUE(xdo(display, game.window, "mousemove --window %1 400 371 click 1"));   // "Войти"
    bool red = waitFor([](const Shot& s) { return hasRedText(s, 234, 390, 566, 440); }, "wrong-password", 20);
    EXPECT_TRUE(red) << "a red message under the form";
    ASSERT_TRUE(grabWindow(display, game.window, shot));
    EXPECT_TRUE(onSignIn(shot)) << "still on the sign-in form";
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

TEST_F(SignInTest, NoSettingsFileIsLeftBehind) {
    launch();
    ASSERT_TRUE(waitFor(onSignIn, "signin"));
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);
    EXPECT_EQ(readFile(dir + "/imgui.ini"), "");
    FILE* f = fopen((dir + "/imgui.ini").c_str(), "r");
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
}

}  // namespace
