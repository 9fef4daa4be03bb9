#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/play_fixture.h"

namespace {

// The bottom corners of the view, either side of the hotbar and its line of
// keys: no HUD there, only the ground just before the player.
const int kBottomCorners[2][4] = {{5, 540, 125, 598}, {675, 540, 795, 598}};
const int kGrassMargin = 40;            // green over red and over blue
const int kGroundFilledPercent = 90;    // grass tufts, darker, are green too

// The grass-green pixels of a rectangle.
int grassPixels(const Shot& s, const int r[4]) {
    int n = 0;
    for (int y = r[1]; y < r[3]; y++)
        for (int x = r[0]; x < r[2]; x++) {
            Rgb c = s.at(x, y);
            n += c.g > c.r + kGrassMargin && c.g > c.b + kGrassMargin;
        }
    return n;
}

using SignInTest = PlayTest;

TEST_F(SignInTest, RegisterPlayReturnAndComeBackSignedIn) {
    ASSERT_NO_FATAL_FAILURE(registerToMenu("alice", "secret1"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    Shot shot;
    ASSERT_TRUE(grabWindow(display, game.window, shot));
    shot.save(dir + "/ground.ppm");
    for (const auto& corner : kBottomCorners) {
        int area = (corner[2] - corner[0]) * (corner[3] - corner[1]);
        EXPECT_GE(grassPixels(shot, corner) * 100, area * kGroundFilledPercent)
            << "the ground fills the bottom of the view at x " << corner[0] << ".." << corner[2];
    }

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
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onMenu, "auto-menu")) << readFile(game.errPath);
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);

    // Without the remembered file, a wrong password keeps the form with a red line.
    ASSERT_EQ(remove((dir + "/autoLogin.dat").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor([](const Shot& s) { return onSignIn(s) && !redMessage(s); }, "signin-again"));
    ASSERT_NO_FATAL_FAILURE(fillForm("alice", "wrong"));
    ASSERT_TRUE(xdo(display, game.window, "mousemove --window %1 400 371 click 1"));   // "Войти"
    EXPECT_TRUE(waitFor(redMessage, "wrong-password", 20)) << "a red message under the form";
    ASSERT_TRUE(grabWindow(display, game.window, shot));
    EXPECT_TRUE(onSignIn(shot)) << "still on the sign-in form";
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

TEST_F(SignInTest, NoSettingsFileIsLeftBehind) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onSignIn, "signin"));
    ASSERT_TRUE(xdo(display, game.window, "key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);
    EXPECT_EQ(readFile(dir + "/imgui.ini"), "");
    FILE* f = fopen((dir + "/imgui.ini").c_str(), "r");
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
}

}  // namespace
