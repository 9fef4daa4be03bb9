// The real server with a TLS port and a self-signed certificate the test
// makes, and a game sent to that port: the fixture of the TLS tests, whose
// rows are the games that speak TLS, the Linux one through OpenSSL and the
// Windows one under Wine through Schannel.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/online_fixture.h"
#include "tls_peer.h"

const char kTlsListening[] = "[Server] Listening for TLS on 127.0.0.1:";
const char kServerVariable[] = "BRAKVEL_SERVER=";

struct TlsGame {
    const char* name;
    bool windows;               // the cross-built .exe under Wine
    const char* untrustedWhy;   // the reason the game gives for a self-signed certificate
};

const TlsGame kTlsGames[] = {
    {"Linux", false, "self-signed certificate"},
    {"WindowsUnderWine", true, "self-signed or unknown authority"},
};

// A test binary runs the rows of the games it is built for: the e2e tests
// the Linux game, the wine tests, which alone know where the .exe is, the
// Windows one.
inline std::vector<TlsGame> tlsGamesOfThisBuild() {
#ifdef BRAKVEL_WINDOWS_EXE
    const bool windows = true;
#else
    const bool windows = false;
#endif
    std::vector<TlsGame> rows;
    for (const TlsGame& g : kTlsGames)
        if (g.windows == windows) rows.push_back(g);
    return rows;
}

inline void PrintTo(const TlsGame& g, std::ostream* os) { *os << g.name; }

class TlsTest : public OnlineTest, public ::testing::WithParamInterface<TlsGame> {
protected:
    std::string address;

    void SetUp() override {
        OnlineTest::SetUp();
        game.windows = GetParam().windows;
        ASSERT_TRUE(makeSelfSignedCert(dir, "server", "localhost", "IP:127.0.0.1,DNS:localhost"));
        ASSERT_NO_FATAL_FAILURE(serveTls("server"));
    }
    // The server, started again if it runs, with dir/name.pem and its key
    // on a TLS port of its own; the game is sent there.
    void serveTls(const std::string& name) {
        procKill(server.proc);
        server.port = startTestServer(server.proc, dir + "/server.db",
                                      {"--tls-cert", dir + "/" + name + ".pem", "--tls-key",
                                       dir + "/" + name + ".key", "--tls-port", "0"});
        ASSERT_GT(server.port, 0) << serverLog();
        std::string log = serverLog();
        size_t at = log.find(kTlsListening);
        ASSERT_NE(std::string::npos, at) << log;
        int tlsPort = atoi(log.c_str() + at + sizeof kTlsListening - 1);
        ASSERT_GT(tlsPort, 0) << log;
        address = "tls://127.0.0.1:" + std::to_string(tlsPort);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [](const std::string& e) { return e.rfind(kServerVariable, 0) == 0; }),
                  env.end());
        env.push_back(std::string(kServerVariable) + address);
    }
    // Into the game's configuration folder: $XDG_CONFIG_HOME/brakvel on
    // Linux, %APPDATA%\brakvel under Wine (the harness copies it there).
    // Only name.pem is trusted then.
    void trustOnly(const std::string& name) {
        std::string folder = dir + "/config/brakvel/trusted";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(dir + "/" + name + ".pem", folder + "/" + name + ".pem");
    }
    void trustServer() { trustOnly("server"); }
    std::string gameOut() { return readFile(game.outPath); }
    std::string serverLog() { return procOutput(server.proc); }
};
