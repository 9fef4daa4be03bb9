// The game named to a tls:// server: with the server's certificate in the
// player's trusted folder the sign-in goes to it; without, a red message
// and not a byte of the form on the wire. The server here is openssl
// s_server with a certificate made by the test, playing the game server's
// part line by line.
#include <filesystem>
#include <string>

#include "play_fixture.h"
#include "tls_peer.h"

namespace {

const char kRegistered[] = "{\"type\":\"register_result\",\"data\":{\"ok\":true,\"message\":\"Welcome\"}}";

class TlsTest : public PlayTest {
protected:
    TlsPeer peer;
    std::string address;

    void SetUp() override {
        PlayTest::SetUp();
        ASSERT_TRUE(makeSelfSignedCert(dir, "server", "localhost", "IP:127.0.0.1,DNS:localhost"));
        ASSERT_TRUE(tlsPeerStart(peer, dir, "server")) << tlsPeerHeard(peer);
        address = "tls://127.0.0.1:" + std::to_string(peer.port);
        env.push_back("BRAKVEL_SERVER=" + address);
    }
    void TearDown() override {
        // What the server saw joins the screenshots of a failed run.
        if (FILE* f = fopen((dir + "/server-log.txt").c_str(), "w")) {
            fputs(tlsPeerHeard(peer).c_str(), f);
            fclose(f);
        }
        PlayTest::TearDown();
    }
    void trustServer() {
        std::string folder = dir + "/config/brakvel/trusted";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(dir + "/server.pem", folder + "/server.pem");
    }
    std::string gameOut() { return readFile(game.outPath); }
    bool serverHeard(const std::string& text) { return tlsPeerHeard(peer).find(text) != std::string::npos; }
};

TEST_F(TlsTest, WithTheCertificateTrustedThePlayerRegistersOnTheServer) {
    trustServer();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onlineSignIn, "signin")) << "the server is reached\n" << gameOut();
    EXPECT_NE(std::string::npos, gameOut().find("[NET] Connected to " + address)) << gameOut();

    ASSERT_TRUE(click(485, 194));   // "Регистрация"
    ASSERT_NO_FATAL_FAILURE(fillForm("tina", "tinapass"));
    ASSERT_TRUE(input("keydown Return"));
    bool heard = waitUntil(20, [&] { return serverHeard("\"username\":\"tina\",\"password\":\"tinapass\""); });
    ASSERT_TRUE(input("keyup Return"));
    ASSERT_TRUE(heard) << "the registration reached the server\n" << tlsPeerHeard(peer);
    ASSERT_TRUE(tlsPeerSay(peer, kRegistered));
    EXPECT_TRUE(waitFor(onMenu, "menu")) << "the server's yes opens the menu\n" << gameOut();
}

TEST_F(TlsTest, WithoutTheCertificateTrustedARedMessageAndNothingSent) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onSignIn, "signin"));
    ASSERT_TRUE(waitUntil(20, [&] { return gameOut().find("not trusted: self-signed certificate") != std::string::npos; }))
        << gameOut();

    ASSERT_TRUE(click(485, 194));   // "Регистрация"
    ASSERT_NO_FATAL_FAILURE(fillForm("tina", "tinapass"));
    EXPECT_TRUE(pressUntil("Return", redMessage, "untrusted")) << "a red message under the form";
    Shot shot;
    ASSERT_TRUE(grabWindow(display, game.window, shot));
    EXPECT_FALSE(onMenu(shot)) << "no offline sign-in instead";
    EXPECT_TRUE(near(shot.at(485, 184), kTabOn, 3)) << "the form stays, on its registration tab";
    EXPECT_EQ(std::string::npos, gameOut().find("Зарегистрирован")) << "no local account was made";
    EXPECT_FALSE(serverHeard("tinapass")) << tlsPeerHeard(peer);
    EXPECT_FALSE(serverHeard("\"type\"")) << tlsPeerHeard(peer);
    EXPECT_TRUE(serverHeard("ERROR")) << "the server saw the game refuse it\n" << tlsPeerHeard(peer);
}

}  // namespace
