// A loopback TCP relay between the game and the real server that the test
// can freeze: frozen, it accepts connections but reads nothing from them,
// as a stalled server does. Its listening socket takes the kernel's
// smallest receive buffer, so a client's data backs up within seconds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <vector>

struct TcpProxy {
    int listenFd = -1;
    int port = 0;
    int upstreamPort = 0;
    std::atomic<bool> frozen{false};
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::atomic<unsigned> turns{0};   // turns of the relay's loop begun, each after reading frozen
    std::thread thread;
    ~TcpProxy();
};

namespace proxy_detail {

const int kPollMs = 20;

struct Pair {
    int client, upstream;
};

inline int dialUpstream(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Moves what is there from one side to the other; false once either ends.
inline bool pump(int from, int to) {
    char buf[4096];
    ssize_t n = recv(from, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    for (ssize_t at = 0; at < n;) {
        ssize_t w = send(to, buf + at, (size_t)(n - at), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += w;
    }
    return true;
}

inline void run(TcpProxy* p) {
    std::vector<Pair> pairs;
    while (!p->stopping) {
        std::vector<pollfd> fds;
        fds.push_back({p->listenFd, POLLIN, 0});
        bool frozen = p->frozen;
        p->turns++;
        for (const Pair& q : pairs) {
            fds.push_back({q.client, (short)(frozen ? 0 : POLLIN), 0});
            fds.push_back({q.upstream, (short)(frozen ? 0 : POLLIN), 0});
        }
        if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
        size_t polled = pairs.size();
        if (fds[0].revents & POLLIN) {
            int c = accept4(p->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                p->accepted++;
                int u = dialUpstream(p->upstreamPort);
                if (u >= 0) pairs.push_back({c, u});
                else close(c);
            }
        }
        std::vector<Pair> kept;
        for (size_t i = 0; i < pairs.size(); i++) {
            bool alive = true;
            if (i < polled && !frozen) {
                if (fds[1 + 2 * i].revents) alive = pump(pairs[i].client, pairs[i].upstream);
                if (alive && fds[2 + 2 * i].revents) alive = pump(pairs[i].upstream, pairs[i].client);
            }
            if (alive) {
                kept.push_back(pairs[i]);
            } else {
                close(pairs[i].client);
                close(pairs[i].upstream);
            }
        }
        pairs.swap(kept);
    }
    for (const Pair& q : pairs) {
        close(q.client);
        close(q.upstream);
    }
}

}  // namespace proxy_detail

// Listens on a free loopback port and relays to upstreamPort; false when
// it cannot listen.
inline bool proxyStart(TcpProxy& p, int upstreamPort) {
    p.upstreamPort = upstreamPort;
    p.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p.listenFd < 0) return false;
    int smallest = 1;
    setsockopt(p.listenFd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(p.listenFd, (sockaddr*)&a, sizeof a) != 0 || listen(p.listenFd, 8) != 0 ||
        getsockname(p.listenFd, (sockaddr*)&a, &len) != 0)
        return false;
    p.port = ntohs(a.sin_port);
    p.thread = std::thread(proxy_detail::run, &p);
    return true;
}

// Frozen, and sure of it when this returns true: the turn that may have
// read the flag before it was set is over, so nothing moves either way
// until it is thawed (frozen = false).
inline bool proxyFreeze(TcpProxy& p, int ms) {
    p.frozen = true;
    unsigned before = p.turns;
    for (int waited = 0; p.turns < before + 2; waited += proxy_detail::kPollMs / 4) {
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(proxy_detail::kPollMs / 4));
    }
    return true;
}

inline void proxyStop(TcpProxy& p) {
    p.stopping = true;
    if (p.thread.joinable()) p.thread.join();
    if (p.listenFd >= 0) close(p.listenFd);
    p.listenFd = -1;
}

inline TcpProxy::~TcpProxy() { proxyStop(*this); }
