// The network thread against a real TLS server that is none of ours
// (openssl s_server): a certificate the player trusts carries lines both
// ways; any other is refused before a byte of the game goes out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/network.h"
#include "net/protocol.h"
#include "tls_peer.h"
#include "unit/store_scratch.h"
#include "wait_until.h"

namespace {

const int kWaitMs = kWaitUntilMs;

const char kSecret[] = "hunter2-never-on-the-wire";

class NetworkTls : public ::testing::Test {
protected:
    void SetUp() override {
        xdg = saveEnv("XDG_CONFIG_HOME");
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        trusted = dir + "/config/brakvel/" + kTrustedCertsDir;
        // The certificate an operator would make for a server on this machine.
        ASSERT_TRUE(makeSelfSignedCert(dir, "server", "localhost", "IP:127.0.0.1,DNS:localhost"));
    }
    void TearDown() override {
        n.stop();
        removeScratchDir(dir);
        restoreEnv(xdg);
    }
    void trust(const std::string& name, const std::string& asFile) {
        std::filesystem::create_directories(trusted);
        std::filesystem::copy_file(dir + "/" + name + ".pem", trusted + "/" + asFile,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void serve(const char* name = "server") { ASSERT_TRUE(tlsPeerStart(peer, dir, name)) << tlsPeerHeard(peer); }
    // One round of dialling over TLS; true once it is over.
    bool dialOnce(const char* host) {
        n.start({{host, peer.port, true}});
        return waitUntil([&] { return !n.dialling.load(); });
    }
    std::string refusal() {
        std::lock_guard<std::mutex> lock(n.mtx);
        return n.untrustedWhy;
    }

    SavedEnv xdg;
    std::string dir, trusted;
    TlsPeer peer;
    Network n;
};

// Whatever a refused connection did, the server heard no line of the game.
void expectNothingWritten(TlsPeer& peer) {
    std::string heard = tlsPeerHeard(peer);
    EXPECT_EQ(std::string::npos, heard.find(kSecret)) << heard;
    EXPECT_EQ(std::string::npos, heard.find("\"type\"")) << heard;
}

}  // namespace

TEST_F(NetworkTls, ATrustedCertificateConnectsAndLinesFlowBothWays) {
    trust("server", "my-server.pem");
    serve();
    testing::internal::CaptureStdout();
    n.start({{"127.0.0.1", peer.port, true}});
    bool up = waitUntil([&] { return n.connected.load(); });
    bool sent = up && n.login("ann", kSecret) &&
                waitUntil([&] { return tlsPeerHeard(peer).find(msgLogin("ann", kSecret)) != std::string::npos; });
    // The network thread wrote the line after its console line.
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << console << tlsPeerHeard(peer);
    EXPECT_TRUE(sent) << tlsPeerHeard(peer);
    EXPECT_NE(std::string::npos, console.find("[NET] Connected to tls://127.0.0.1:" + std::to_string(peer.port)))
        << console;

    ASSERT_TRUE(tlsPeerSay(peer, "{\"type\":\"login_result\",\"data\":{\"ok\":true,\"message\":\"Welcome\"}}"));
    ASSERT_TRUE(tlsPeerSay(peer, "{\"type\":\"chat_msg\",\"data\":{\"username\":\"ben\",\"msg\":\"over tls\"}}"));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(n.mtx);
        return !n.chatLines.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(n.mtx);
        EXPECT_TRUE(n.loginDone);
        EXPECT_TRUE(n.loginOk);
        EXPECT_STREQ("ben", n.chatLines[0].username);
        EXPECT_STREQ("over tls", n.chatLines[0].msg);
    }

    // The server goes away without a goodbye: a closed connection, not an error.
    testing::internal::CaptureStdout();
    procKill(peer.proc);
    bool lost = waitUntil([&] { return !n.connected.load(); });
    n.stop();   // its console line is out once the thread has ended
    console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(lost);
    EXPECT_NE(std::string::npos, console.find("lost: closed by the server")) << console;
}

TEST_F(NetworkTls, AnUntrustedCertificateIsRefusedAndNothingIsWritten) {
    serve();
    testing::internal::CaptureStdout();
    bool over = dialOnce("127.0.0.1");
    EXPECT_FALSE(n.login("ann", kSecret)) << "nothing to send it on";
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(over);
    EXPECT_FALSE(n.connected);
    EXPECT_EQ(0u, n.epoch.load()) << "no connection was ever counted as made";
    EXPECT_EQ("self-signed certificate", refusal());
    EXPECT_NE(std::string::npos, console.find("[NET] Certificate of tls://127.0.0.1:" + std::to_string(peer.port) +
                                              " not trusted: self-signed certificate"))
        << console;
    // s_server saw a client that refused it, and no data from it.
    EXPECT_TRUE(waitUntil([&] { return tlsPeerHeard(peer).find("ERROR") != std::string::npos; }))
        << tlsPeerHeard(peer);
    expectNothingWritten(peer);
}

// A trusted certificate made out to another server is no good for this one,
// named by address or by host name.
TEST_F(NetworkTls, ACertificateForAnotherHostIsRefused) {
    ASSERT_TRUE(makeSelfSignedCert(dir, "other", "other.example", "DNS:other.example"));
    trust("other", "other.pem");
    serve("other");

    ASSERT_TRUE(dialOnce("127.0.0.1"));
    EXPECT_EQ(0u, n.epoch.load());
    EXPECT_EQ("IP address mismatch", refusal());

    ASSERT_TRUE(dialOnce("localhost"));
    EXPECT_EQ(0u, n.epoch.load());
    EXPECT_EQ("hostname mismatch", refusal());
    expectNothingWritten(peer);
}

// A file in the trusted folder that holds no certificate is named on the
// console and passed over; the others still count.
TEST_F(NetworkTls, AFileThatIsNoCertificateIsSkippedWithAConsoleLine) {
    std::filesystem::create_directories(trusted);
    writeBytes(trusted + "/a-notes.txt", "not a certificate\n");
    trust("server", "b-server.pem");
    serve();
    testing::internal::CaptureStdout();
    n.start({{"localhost", peer.port, true}});
    bool up = waitUntil([&] { return n.connected.load(); });
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << console;
    EXPECT_NE(std::string::npos, console.find("[NET] Trusted certificate file skipped: " + trusted + "/a-notes.txt"))
        << console;
    EXPECT_EQ(std::string::npos, console.find("b-server.pem")) << console;
}

// A plain server where a TLS one was named never completes a handshake: the
// attempt fails as a connection failure, not as an untrusted certificate,
// and stopping meanwhile hangs up on it.
TEST_F(NetworkTls, AServerThatNeverAnswersTheHandshakeIsNoConnection) {
    int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listenFd, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(listenFd, 4));
    ASSERT_EQ(0, getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len));
    int port = ntohs(a.sin_port);

    // Takes the game's connection and its hello, and answers nothing.
    auto acceptHello = [&](int& fd) {
        pollfd p = {listenFd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, kWaitMs));
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        char buf[4096];
        pollfd m = {fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&m, 1, kWaitMs));
        EXPECT_GT(recv(fd, buf, sizeof buf, 0), 0) << "the game's hello";
    };
    int mute = -1;
    testing::internal::CaptureStdout();
    n.start({{"127.0.0.1", port, true}});
    acceptHello(mute);
    bool over = waitUntil([&] { return !n.dialling.load(); });
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(over);
    EXPECT_EQ(0u, n.epoch.load());
    EXPECT_EQ("", refusal());
    EXPECT_NE(std::string::npos, console.find("failed: no handshake in time")) << console;
    close(mute);

    // Again, and stop while the game waits for the server's hello.
    n.start({{"127.0.0.1", port, true}});
    ASSERT_NO_FATAL_FAILURE(acceptHello(mute));
    n.stop();
    EXPECT_FALSE(n.dialling);
    EXPECT_EQ(0u, n.epoch.load());
    char buf[4096];
    ssize_t got;
    while ((got = recv(mute, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(0, got) << "the game hung up";
    close(mute);
    close(listenFd);
}

// ---- The trusted folder pins servers' own certificates ------------------------

// A certificate in the trusted folder vouches for the one server that shows
// it, and for no certificate it signed; its name and dates still count.
TEST_F(NetworkTls, ATrustedCertificateIsAPinnedLeafNotAnAuthority) {
    ASSERT_TRUE(makeSelfSignedCert(dir, "authority", "Brakvel test authority", "IP:127.0.0.1"));
    ASSERT_TRUE(makeCertSignedBy(dir, "signed", "authority"));
    ASSERT_TRUE(makeExpiredCert(dir, "expired"));
    ASSERT_TRUE(makeSelfSignedCert(dir, "other", "other.example", "DNS:other.example"));
    struct Row {
        const char* label;
        const char* served;
        const char* trusted;
        bool connects;
        const char* why;
    };
    const Row rows[] = {
        {"pinned leaf", "server", "server", true, ""},
        {"pinned leaf an unknown authority signed", "signed", "signed", true, ""},
        {"leaf signed by a pinned certificate", "signed", "authority", false,
         "unable to get local issuer certificate"},
        {"expired pinned leaf", "expired", "expired", false, "certificate has expired"},
        {"pinned leaf for another name", "other", "other", false, "IP address mismatch"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        std::filesystem::remove_all(trusted);
        trust(r.trusted, std::string(r.trusted) + ".pem");
        TlsPeer server;
        ASSERT_TRUE(tlsPeerStart(server, dir, r.served)) << tlsPeerHeard(server);
        testing::internal::CaptureStdout();
        n.start({{"127.0.0.1", server.port, true}});
        bool over = waitUntil([&] { return n.connected.load() || !n.dialling.load(); });
        std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(over);
        EXPECT_EQ(r.connects, n.connected.load()) << console;
        EXPECT_EQ(r.why, refusal()) << console;
        n.stop();
    }
}
