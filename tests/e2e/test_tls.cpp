// The game named to the real server's TLS port (tls://127.0.0.1:PORT), with
// a self-signed certificate the test makes: trusted through the player's
// configuration folder, the player signs in and joins; not trusted, a red
// message, and the server never sees a sign-in. The folder pins servers'
// own certificates, never authorities. One body for each game that
// speaks TLS (tls_fixture.h); the wine tests build this file too.
#include <string>

#include "counting_port.h"
#include "e2e/tls_fixture.h"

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

// A certificate in the trusted folder vouches for the one server that shows
// it, never for a certificate it signed; its name, dates and purpose still
// count. Where a certificate says its signer may be fetched, nothing goes.
TEST_P(TlsTest, ATrustedCertificateIsAPinnedLeafNotAnAuthority) {
    CountingPort signerUrl;
    ASSERT_TRUE(countingPortStart(signerUrl));
    const std::string fetchSigner = "authorityInfoAccess=caIssuers;URI:http://127.0.0.1:" +
                                    std::to_string(signerUrl.port) + "/authority.cer";
    ASSERT_TRUE(makeSelfSignedCert(dir, "authority", "Brakvel test authority", "IP:127.0.0.1"));
    ASSERT_TRUE(makeCertSignedBy(dir, "signed", "authority", {fetchSigner}));
    ASSERT_TRUE(makeExpiredCert(dir, "expired"));
    ASSERT_TRUE(makeSelfSignedCert(dir, "other", "other.example", "DNS:other.example"));
    ASSERT_TRUE(makeSelfSignedCert(dir, "clients", "localhost", "IP:127.0.0.1", {"extendedKeyUsage=clientAuth"}));
    struct Row {
        const char* label;
        const char* served;
        const char* trusted;
        bool connects;
        const char* linuxWhy;
        const char* windowsWhy;
    };
    const Row rows[] = {
        {"pinned leaf", "server", "server", true, "", ""},
        {"pinned leaf an unknown authority signed", "signed", "signed", true, "", ""},
        {"leaf signed by a pinned certificate", "signed", "authority", false, "unable to get local issuer certificate",
         "self-signed or unknown authority"},
        {"expired pinned leaf", "expired", "expired", false, "certificate has expired",
         "certificate has expired or is not yet valid"},
        {"pinned leaf for another name", "other", "other", false, "IP address mismatch",
         "certificate does not name 127.0.0.1"},
        {"pinned leaf for clients only", "clients", "clients", false, "unsuitable certificate purpose",
         "certificate not meant for a server"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        trustOnly(r.trusted);
        ASSERT_NO_FATAL_FAILURE(serveTls(r.served));
        ASSERT_NO_FATAL_FAILURE(launch());
        const std::string connected = "[NET] Connected to " + address;
        const std::string refused = "[NET] Certificate of " + address + " not trusted: ";
        ASSERT_TRUE(waitUntil(20, [&] {
            std::string out = gameOut();
            return out.find(connected) != std::string::npos || out.find(refused) != std::string::npos;
        })) << gameOut();
        std::string out = gameOut();
        const char* why = GetParam().windows ? r.windowsWhy : r.linuxWhy;
        if (r.connects)
            EXPECT_NE(std::string::npos, out.find(connected)) << out;
        else
            EXPECT_NE(std::string::npos, out.find(refused + why + ";")) << out;
        killGame(game);
    }
    EXPECT_EQ(0, signerUrl.taken.load()) << "the game went to fetch a certificate's signer";
}

INSTANTIATE_TEST_SUITE_P(Games, TlsTest, ::testing::ValuesIn(tlsGamesOfThisBuild()),
                         [](const ::testing::TestParamInfo<TlsGame>& info) { return info.param.name; });

}  // namespace
