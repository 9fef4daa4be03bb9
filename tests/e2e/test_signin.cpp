#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "play_fixture.h"

namespace {

using SignInTest = PlayTest;

TEST_F(SignInTest, RegisterPlayReturnAndComeBackSignedIn) {
    ASSERT_NO_FATAL_FAILURE(registerToMenu("alice", "secret1"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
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
