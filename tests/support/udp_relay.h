// A loopback UDP relay between game clients and one upstream server, for
// tests and benchmarks of the rooms: each way it can delay, jitter, lose and
// reorder datagrams, every choice drawn from a seed so that a run repeats.
// Every client address gets an upstream socket of its own, so the server
// sees as many peers as there are clients. It runs on a thread of its own.
//
//   UdpRelay r;
//   r.up.delayMs = 40; r.down.loss = 0.05;       // before the start
//   udpRelayStart(r, serverPort);                // clients send to r.port
//   ... r.upFlow.forwardedBytes, udpRelayClients(r)[i].down.bytes ...
//   udpRelayStop(r);                             // the destructor stops too
//
// IPv4 loopback only; its client count, queue and hold times are bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

// What one direction does to the datagrams it carries.
struct UdpLeg {
    int delayMs = 0;
    int jitterMs = 0;        // uniform in [-jitterMs, +jitterMs], never before now
    double loss = 0;         // probability a datagram is dropped
    double reorder = 0;      // probability a datagram is held back until after the next
};

// One direction's totals. Received counts what reached the relay, forwarded
// what it sent on; the difference is lost, overflowed or still queued.
struct UdpFlow {
    std::atomic<uint64_t> receivedDatagrams{0}, receivedBytes{0};
    std::atomic<uint64_t> forwardedDatagrams{0}, forwardedBytes{0};
    std::atomic<uint64_t> lostDatagrams{0};
    std::atomic<uint64_t> overflowDatagrams{0};   // past kUdpRelayMaxQueued or kUdpRelayMaxClients
};

struct UdpCount {
    uint64_t datagrams = 0, bytes = 0;
};

// What was forwarded for one client, up to the server and down to it.
struct UdpClientCounts {
    int clientPort = 0;
    UdpCount up, down;
};

const int kUdpRelayMaxClients = 64;
const size_t kUdpRelayMaxQueued = 8192;
const size_t kUdpRelayMaxDatagram = 65536;
const int kUdpRelayPollMs = 10;
// A held-back datagram with no successor goes out after this, not never.
const int kUdpRelayHoldMs = 100;

enum UdpDirection { kUdpUp = 0, kUdpDown = 1, kUdpDirections = 2 };

namespace udp_relay_detail {

using Clock = std::chrono::steady_clock;

struct Key {
    Clock::time_point due;
    uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
};

struct Pending {
    int client;
    UdpDirection direction;
    std::vector<char> bytes;
};

struct Way {
    std::mt19937_64 rng;
    bool holding = false;
    Key held = {};
};

struct Client {
    sockaddr_in address = {};
    int upstreamFd = -1;
    Way ways[kUdpDirections];
};

}  // namespace udp_relay_detail

struct UdpRelay {
    UdpLeg up, down;
    uint64_t seed = 1;
    int port = 0;            // where clients send, on 127.0.0.1
    int upstreamPort = 0;
    UdpFlow upFlow, downFlow;
    int listenFd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex countsMutex;
    std::vector<UdpClientCounts> counts;   // by client, under countsMutex
    ~UdpRelay();
};

namespace udp_relay_detail {

// splitmix64: independent streams for each client and direction, so a
// datagram's fate does not hang on how the two directions interleave.
inline uint64_t mixSeed(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

inline sockaddr_in loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

inline int dialUpstream(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in self = loopback(0), to = loopback(port);
    if (bind(fd, (sockaddr*)&self, sizeof self) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int findOrAddClient(UdpRelay* r, std::vector<Client>& clients, const sockaddr_in& from) {
    for (size_t i = 0; i < clients.size(); i++)
        if (clients[i].address.sin_port == from.sin_port &&
            clients[i].address.sin_addr.s_addr == from.sin_addr.s_addr)
            return (int)i;
    if ((int)clients.size() >= kUdpRelayMaxClients) return -1;
    Client c;
    c.address = from;
    c.upstreamFd = dialUpstream(r->upstreamPort);
    if (c.upstreamFd < 0) return -1;
    for (int d = 0; d < kUdpDirections; d++)
        c.ways[d].rng.seed(mixSeed(r->seed ^ mixSeed(clients.size() * kUdpDirections + d)));
    clients.push_back(c);
    std::lock_guard<std::mutex> lock(r->countsMutex);
    UdpClientCounts n;
    n.clientPort = ntohs(from.sin_port);
    r->counts.push_back(n);
    return (int)clients.size() - 1;
}

// Decides one datagram's fate and queues it: every draw is made whatever
// the settings, so each setting leaves the others' choices as they were.
inline void admit(UdpRelay* r, std::vector<Client>& clients, std::map<Key, Pending>& queue, uint64_t& seq,
                  int client, UdpDirection d, const char* data, size_t n) {
    const UdpLeg& leg = d == kUdpUp ? r->up : r->down;
    UdpFlow& flow = d == kUdpUp ? r->upFlow : r->downFlow;
    flow.receivedDatagrams++;
    flow.receivedBytes += n;
    Way& way = clients[client].ways[d];
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> jitter(-leg.jitterMs, leg.jitterMs);
    bool lost = unit(way.rng) < leg.loss;
    bool hold = unit(way.rng) < leg.reorder;
    int delayMs = std::max(0, leg.delayMs + jitter(way.rng));
    if (lost) {
        flow.lostDatagrams++;
        return;
    }
    if (queue.size() >= kUdpRelayMaxQueued) {
        flow.overflowDatagrams++;
        return;
    }
    Key k = {Clock::now() + std::chrono::milliseconds(delayMs), seq++};
    Pending p = {client, d, std::vector<char>(data, data + n)};
    if (way.holding) {
        // The held one follows this one out, unless its own bound came first.
        way.holding = false;
        auto held = queue.find(way.held);
        queue.emplace(k, std::move(p));
        if (held != queue.end()) {
            Pending h = std::move(held->second);
            queue.erase(held);
            queue.emplace(Key{k.due, seq++}, std::move(h));
        }
        return;
    }
    if (hold) {
        k.due += std::chrono::milliseconds(kUdpRelayHoldMs);
        way.holding = true;
        way.held = k;
    }
    queue.emplace(k, std::move(p));
}

inline void release(UdpRelay* r, std::vector<Client>& clients, const Pending& p) {
    const Client& c = clients[p.client];
    ssize_t sent = p.direction == kUdpUp
                       ? send(c.upstreamFd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL)
                       : sendto(r->listenFd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL,
                                (const sockaddr*)&c.address, sizeof c.address);
    if (sent < 0) return;
    UdpFlow& flow = p.direction == kUdpUp ? r->upFlow : r->downFlow;
    flow.forwardedDatagrams++;
    flow.forwardedBytes += (uint64_t)sent;
    std::lock_guard<std::mutex> lock(r->countsMutex);
    UdpCount& count = p.direction == kUdpUp ? r->counts[p.client].up : r->counts[p.client].down;
    count.datagrams++;
    count.bytes += (uint64_t)sent;
}

inline void run(UdpRelay* r) {
    std::vector<Client> clients;
    std::map<Key, Pending> queue;
    uint64_t seq = 0;
    std::vector<char> buf(kUdpRelayMaxDatagram);
    while (!r->stopping) {
        auto now = Clock::now();
        while (!queue.empty() && queue.begin()->first.due <= now) {
            release(r, clients, queue.begin()->second);
            queue.erase(queue.begin());
        }
        int timeoutMs = kUdpRelayPollMs;
        if (!queue.empty()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(queue.begin()->first.due - now);
            timeoutMs = std::min(timeoutMs, (int)std::max<int64_t>(0, wait.count()));
        }
        std::vector<pollfd> fds;
        fds.push_back({r->listenFd, POLLIN, 0});
        for (const Client& c : clients) fds.push_back({c.upstreamFd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), timeoutMs) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            for (;;) {
                sockaddr_in from = {};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(r->listenFd, buf.data(), buf.size(), MSG_DONTWAIT, (sockaddr*)&from, &len);
                if (n < 0) break;
                int c = findOrAddClient(r, clients, from);
                if (c < 0) {
                    r->upFlow.overflowDatagrams++;
                    continue;
                }
                admit(r, clients, queue, seq, c, kUdpUp, buf.data(), (size_t)n);
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            // An error (the server's port closed) is read off too, or poll
            // would keep waking for it.
            if (!fds[i].revents) continue;
            for (;;) {
                ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n < 0) break;
                admit(r, clients, queue, seq, (int)i - 1, kUdpDown, buf.data(), (size_t)n);
            }
        }
    }
    for (const Client& c : clients) close(c.upstreamFd);
}

}  // namespace udp_relay_detail

// Listens on a free port of 127.0.0.1 and relays to 127.0.0.1:upstreamPort
// with the legs and seed set before; false when it cannot listen.
inline bool udpRelayStart(UdpRelay& r, int upstreamPort) {
    r.upstreamPort = upstreamPort;
    r.listenFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (r.listenFd < 0) return false;
    sockaddr_in a = udp_relay_detail::loopback(0);
    socklen_t len = sizeof a;
    if (bind(r.listenFd, (sockaddr*)&a, sizeof a) != 0 || getsockname(r.listenFd, (sockaddr*)&a, &len) != 0) {
        close(r.listenFd);
        r.listenFd = -1;
        return false;
    }
    r.port = ntohs(a.sin_port);
    r.thread = std::thread(udp_relay_detail::run, &r);
    return true;
}

// Stops the thread; what was still queued is dropped unsent.
inline void udpRelayStop(UdpRelay& r) {
    r.stopping = true;
    if (r.thread.joinable()) r.thread.join();
    if (r.listenFd >= 0) close(r.listenFd);
    r.listenFd = -1;
}

// Each client's forwarded counts, in the order they first sent.
inline std::vector<UdpClientCounts> udpRelayClients(UdpRelay& r) {
    std::lock_guard<std::mutex> lock(r.countsMutex);
    return r.counts;
}

inline UdpRelay::~UdpRelay() { udpRelayStop(*this); }
