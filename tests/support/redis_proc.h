// A throwaway redis-server for the tests: on a free loopback port in a
// scratch directory, nothing saved, ready once it answers a real PING. A
// test may stop it and start it again on the same port to take the network
// of servers through a loss of its link.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "process.h"

const char kRedisServerBin[] = "/usr/bin/redis-server";
const int kRedisStartMs = 20000;   // generous: it answers within a fraction of a second
const int kRedisStopMs = 10000;
const int kRedisPollMs = 20;

struct RedisProc {
    Proc proc;
    std::string dir;
    int port = 0;
};

// A port nobody listens on now: bound, read back and let go.
inline int redisFreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// True when a PING on a fresh connection gets +PONG back within ms.
inline bool redisPing(int port, int ms) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    const char ping[] = "PING\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, ping, sizeof ping - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ping - 1)) {
        pollfd p = {fd, POLLIN, 0};
        char buf[16] = {};
        if (poll(&p, 1, ms) == 1 && recv(fd, buf, sizeof buf - 1, 0) > 0) ok = std::string(buf).rfind("+PONG", 0) == 0;
    }
    close(fd);
    return ok;
}

// Starts it (again, on the same port and directory when it ran before).
// False when it does not answer in time; its output then tells why.
inline bool redisStart(RedisProc& r) {
    if (r.dir.empty()) {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/brakvel-redis-XXXXXX";
        if (!mkdtemp(&tmpl[0])) return false;
        r.dir = tmpl;
    }
    if (r.port == 0) r.port = redisFreePort();
    if (r.port == 0) return false;
    Launch l;
    l.argv = {kRedisServerBin, "--port", std::to_string(r.port), "--bind", "127.0.0.1", "--save", "",
              "--appendonly", "no", "--dir", r.dir};
    l.dir = r.dir;
    l.collect = true;
    if (!procStart(r.proc, l)) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRedisStartMs);
    while (!redisPing(r.port, kRedisPollMs * 10)) {
        if (!procRunning(r.proc) || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRedisPollMs));
    }
    return true;
}

// Stopped, the port free for a restart.
inline void redisStop(RedisProc& r) {
    if (r.proc.pid > 0 && procStop(r.proc, kRedisStopMs) < 0) procKill(r.proc);
}

// Stopped and its directory gone.
inline void redisRemove(RedisProc& r) {
    redisStop(r);
    std::error_code ec;
    if (!r.dir.empty()) std::filesystem::remove_all(r.dir, ec);
    r.dir.clear();
}
