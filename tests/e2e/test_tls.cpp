// The game named to the real server's TLS port (tls://127.0.0.1:PORT), with
// a self-signed certificate the test makes: trusted through the player's
// configuration folder, the player signs in and joins; not trusted, a red
// message, and the server never sees a sign-in. One body for each game that
// speaks TLS (tls_fixture.h); the wine tests build this file too.
#include <string>

#include "tls_fixture.h"

namespace {

TEST_P(TlsTest, WithTheCertificateTrustedThePlayerSignsInOnline) {
    trustServer();
    ASSERT_NO_FATAL_FAILURE(registerToMenu("tina", "tinapass", true));
    EXPECT_TRUE(waitUntil(10, [&] { return serverLog().find("Joined the game: tina") != std::string::npos; }))
        << serverLog();
    EXPECT_NE(std::string::npos, serverLog().find("(TLS)")) << "over the TLS port\n" << serverLog();
    EXPECT_NE(std::string::npos, gameOut().find("[NET] Connected to " + address)) << gameOut();
}

TEST_P(TlsTest, WithoutTheCertificateTrustedARedMessageAndNoSignInAttempt) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onSignIn, "signin"));
    const std::string refusal = std::string("not trusted: ") + GetParam().untrustedWhy;
    ASSERT_TRUE(waitUntil(20, [&] { return gameOut().find(refusal) != std::string::npos; })) << gameOut();

    ASSERT_TRUE(click(485, 194));   // "Регистрация"
    ASSERT_NO_FATAL_FAILURE(fillForm("tina", "tinapass"));
    EXPECT_TRUE(pressUntil("Return", redMessage, "untrusted")) << "a red message under the form";
    Shot shot;
    ASSERT_TRUE(grabWindow(display, game.window, shot));
    EXPECT_FALSE(onMenu(shot)) << "no offline sign-in instead";
    EXPECT_TRUE(near(shot.at(485, 184), kTabOn, 3)) << "the form stays, on its registration tab";
    EXPECT_EQ(std::string::npos, gameOut().find("Зарегистрирован")) << "no local account was made";

    std::string log = serverLog();
    EXPECT_NE(std::string::npos, log.find("TLS handshake with 127.0.0.1:")) << "the game hung up in the handshake\n"
                                                                               << log;
    EXPECT_EQ(std::string::npos, log.find("tina")) << log;
    EXPECT_EQ(std::string::npos, log.find("Sign")) << "no sign-in, refused or not\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Games, TlsTest, ::testing::ValuesIn(tlsGamesOfThisBuild()),
                         [](const ::testing::TestParamInfo<TlsGame>& info) { return info.param.name; });

}  // namespace
