// Runs the real brakvel-server on a free loopback port with a scratch
// database, and speaks to it through plain sockets, line by line.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "server/config.h"
#include "test_server.h"

const int kWaitMs = 20000;   // generous bound for anything that should be quick
const int kStopMs = 60000;   // for a clean stop, even in a sanitizer build under load
const int kGamePort = 5002;  // the game's own default; a test server never takes it

inline long long msLeft(std::chrono::steady_clock::time_point end) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                 std::chrono::steady_clock::now())
        .count();
}

inline std::chrono::steady_clock::time_point deadline(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// ---- Clients -----------------------------------------------------------------

struct Client {
    int fd = -1;
    std::string buf;
};

inline Client connectClient(int port, int rcvbuf = 0) {
    Client c;
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return c;
    if (rcvbuf > 0) setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(c.fd);
        c.fd = -1;
        return c;
    }
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return c;
}

inline void closeClient(Client& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

inline bool sendRaw(Client& c, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(c.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

inline bool sendLine(Client& c, const std::string& line) {
    return sendRaw(c, line + "\n");
}

// The next whole line (without its line feed); false on time-out or EOF.
inline bool nextLine(Client& c, std::string& line, int ms = kWaitMs) {
    auto end = deadline(ms);
    for (;;) {
        size_t lf = c.buf.find('\n');
        if (lf != std::string::npos) {
            line = c.buf.substr(0, lf);
            c.buf.erase(0, lf + 1);
            return true;
        }
        long long left = msLeft(end);
        if (left <= 0) return false;
        pollfd p = {c.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) != 1) return false;
        char tmp[8192];
        ssize_t n = recv(c.fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        c.buf.append(tmp, static_cast<size_t>(n));
    }
}

// Whether anything at all is waiting to be read right now.
inline bool anythingWaiting(Client& c) {
    if (!c.buf.empty()) return true;
    pollfd p = {c.fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// True once the server has closed the connection (what it sent first is
// read and thrown away).
inline bool closedByServer(Client& c, int ms = kWaitMs) {
    auto end = deadline(ms);
    char tmp[65536];
    for (;;) {
        long long left = msLeft(end);
        if (left <= 0) return false;
        pollfd p = {c.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) != 1) return false;
        ssize_t n = recv(c.fd, tmp, sizeof tmp, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

// Polls until done() holds; false when ms ran out first.
template <typename F>
inline bool waitFor(F done, int ms = kWaitMs) {
    auto end = deadline(ms);
    while (!done()) {
        if (msLeft(end) <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// How many connections the log tells of, for event "Connected" or
// "Disconnected", from one address (empty: any): a line each for those
// logged alone ("Connected: 127.0.0.1:40000"), and the count of each line
// that sums up the rest ("Connected: 37 more from 127.0.0.1, ...").
inline size_t connectionsLogged(const std::string& out, const std::string& event, const std::string& address = "") {
    const std::string head = "[Server] " + event + ": ", more = " more from ";
    size_t n = 0;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at)) {
        at += head.size();
        std::string rest = out.substr(at, out.find('\n', at) - at);
        size_t digits = rest.find_first_not_of("0123456789");
        bool summed = digits > 0 && digits != std::string::npos && rest.compare(digits, more.size(), more) == 0;
        std::string from = summed ? rest.substr(digits + more.size()) : rest;
        if (!address.empty() && (from.compare(0, address.size(), address) != 0 || from.size() <= address.size() ||
                                 std::string(summed ? ", " : ":").find(from[address.size()]) == std::string::npos))
            continue;
        n += summed ? std::stoul(rest.substr(0, digits)) : 1;
    }
    return n;
}

// The input budgets as shipped, for the tests about them: the test server
// lifts them otherwise.
inline std::vector<std::string> shippedInputBudgets() {
    const ServerConfig d;
    return {"--guest-bytes", std::to_string(d.guestBytes), "--guest-lines", std::to_string(d.guestLines),
            "--player-bytes", std::to_string(d.playerBytes), "--player-lines", std::to_string(d.playerLines)};
}

inline std::string makeScratchDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/brakvel-server-XXXXXX";
    if (!mkdtemp(&tmpl[0])) return std::string();
    return tmpl;
}

// ---- Fixture -----------------------------------------------------------------

// Each test gets a scratch directory and database, and starts the server on
// them when it needs one.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        dbPath = dir + "/server.db";
    }

    // A server still up at the end must stop cleanly on SIGTERM.
    void TearDown() override {
        if (proc.pid >= 0) {
            EXPECT_EQ(0, procStop(proc, kStopMs));
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void startServer(const std::vector<std::string>& extra = {}) {
        port = startTestServer(proc, dbPath, extra);
        ASSERT_GT(port, 0) << procOutput(proc);
        ASSERT_NE(kGamePort, port);
    }

    std::string dir, dbPath;
    Proc proc;
    int port = 0;
};
