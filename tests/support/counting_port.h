// A loopback port that hangs up at once on whatever connects to it, and
// counts the connections: an address a certificate names for fetching its
// issuer, so that a test sees whether anything went there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

struct CountingPort {
    int listenFd = -1;
    int port = 0;
    std::atomic<int> taken{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
    ~CountingPort() {
        stopping = true;
        if (thread.joinable()) thread.join();
        if (listenFd >= 0) close(listenFd);
    }
};

const int kCountingPortPollMs = 20;

// On a free port, or on this one (a server's, standing in while it is down).
inline bool countingPortStart(CountingPort& c, int port = 0) {
    c.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int one = 1;
    if (c.listenFd >= 0) setsockopt(c.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (c.listenFd < 0 || bind(c.listenFd, (sockaddr*)&a, sizeof a) != 0 || listen(c.listenFd, 8) != 0 ||
        getsockname(c.listenFd, (sockaddr*)&a, &len) != 0)
        return false;
    c.port = ntohs(a.sin_port);
    c.thread = std::thread([&c] {
        while (!c.stopping) {
            pollfd p = {c.listenFd, POLLIN, 0};
            if (poll(&p, 1, kCountingPortPollMs) <= 0) continue;
            int fd = accept4(c.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            c.taken++;
            close(fd);
        }
    });
    return true;
}

// The port let go, for its server to take back.
inline void countingPortStop(CountingPort& c) {
    c.stopping = true;
    if (c.thread.joinable()) c.thread.join();
    if (c.listenFd >= 0) close(c.listenFd);
    c.listenFd = -1;
}
