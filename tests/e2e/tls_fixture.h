// The real server with a TLS port and a self-signed certificate the test
// makes, and a game sent to that port: the fixture of the TLS tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "online_fixture.h"
#include "tls_peer.h"

// The server's line announcing its TLS port starts with this; the port's digits follow it
// directly, and SetUp reads them from there.
const char kTlsListening[] = "[Server] Listening for TLS on 127.0.0.1:";

class TlsTest : public OnlineTest {
protected:
    std::string address;

    void SetUp() override {
        OnlineTest::SetUp();
        ASSERT_TRUE(makeSelfSignedCert(dir, "server", "localhost", "IP:127.0.0.1,DNS:localhost"));
        // "--tls-port 0" lets the server choose a free TLS port, which is known only from its log.
        // That is why the log is searched below.
        server.port = startTestServer(server.proc, dir + "/server.db",
                                      {"--tls-cert", dir + "/server.pem", "--tls-key", dir + "/server.key",
                                       "--tls-port", "0"});
        ASSERT_GT(server.port, 0) << serverLog();
        std::string log = serverLog();
        size_t at = log.find(kTlsListening);
        ASSERT_NE(std::string::npos, at) << log;
        int tlsPort = atoi(log.c_str() + at + sizeof kTlsListening - 1);
        ASSERT_GT(tlsPort, 0) << log;
        address = "tls://127.0.0.1:" + std::to_string(tlsPort);
        env.push_back("BRAKVEL_SERVER=" + address);
    }
    // Copies the server's own certificate into the player's trusted folder. copy_file throws when
    // the file is already there, so call it once per test.
    void trustServer() {
        std::string folder = dir + "/config/brakvel/trusted";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(dir + "/server.pem", folder + "/server.pem");
    }
    std::string gameOut() { return readFile(game.outPath); }
    std::string serverLog() { return procOutput(server.proc); }
};
