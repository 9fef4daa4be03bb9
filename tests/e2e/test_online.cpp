#include "e2e/online_fixture.h"

namespace {

TEST_F(OnlineTest, TwoPlayersSeeEachOtherAndChat) {
    ASSERT_NO_FATAL_FAILURE(startServerForGames());
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());

    // Both register against the server.
    ASSERT_NO_FATAL_FAILURE(registerToMenu("ann", "annpass", true));
    ASSERT_NO_FATAL_FAILURE(otherRegistersAndPlays("ben", "benpass"));
    std::string log = procOutput(server.proc);
    EXPECT_NE(log.find("ann"), std::string::npos) << log;
    EXPECT_NE(log.find("ben"), std::string::npos) << log;
    EXPECT_EQ(log.find("annpass"), std::string::npos) << "no password in the server's log";

    // Ann, at the spawn, watches Ben walk ahead and to the right of it: his
    // figure comes into view right of her own.
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    EXPECT_TRUE(otherWalksUntilSeen("w d", figureArrivedAheadRight, "ann-sees-ben"))
        << "Ben's figure shows on Ann's screen";
    EXPECT_TRUE(waitForPred(nameAheadRight, "bens-name", 10)) << "his name shows over his head";

    // Ann chats: she sees her own line at once, Ben gets it in his HUD.
    ASSERT_TRUE(input("key F3"));
    ASSERT_NO_FATAL_FAILURE(chat(true, "hello", 0));
    EXPECT_TRUE(otherWaitFor([](const Shot& s) { return chatLine(s, 0); }, "ben-chat", 10))
        << "the other player gets it";

    // The server goes away: both games carry on, and a line sent into the
    // void still shows for its sender.
    procKill(server.proc);
    ASSERT_TRUE(otherInput("key F3"));
    ASSERT_NO_FATAL_FAILURE(chat(true, "anyone", 1));
    ASSERT_NO_FATAL_FAILURE(chat(false, "still", 1));
    // procRunning reaps one that has ended, so a crashed game cannot pass as
    // a live one; both then leave through the menu as usual.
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
    ASSERT_NO_FATAL_FAILURE(startServerForGames());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("cara", "right", true));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);
    ASSERT_EQ(remove((dir + "/autoLogin.dat").c_str()), 0);

    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor([](const Shot& s) { return onlineSignIn(s) && !redMessage(s); }, "signin-again"))
        << "the server is reached";
    ASSERT_NO_FATAL_FAILURE(fillForm("cara", "wrong"));
    EXPECT_TRUE(pressUntil("Return", redMessage, "wrong-password")) << "the server's refusal in red under the form";
    Shot s;
    ASSERT_TRUE(grabWindow(display, game.window, s));
    EXPECT_TRUE(onSignIn(s));
    EXPECT_FALSE(offlineLine(s)) << "online: no OFFLINE line";
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    EXPECT_NE(procOutput(server.proc).find("cara"), std::string::npos);
}

}  // namespace
