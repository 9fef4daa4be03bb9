/*
 * Measures how long a TCP connect to each listed server takes, on a thread of its own. pingStart
 * ends any earlier round first, so only one thread ever writes a round. It then fills rttMs with
 * kPingPending, one entry per server, and starts measure with its own copy of the list. measure
 * calls pingOnce for each server in order and stores each result under mtx, so pingResults can
 * copy the vector from another thread at any moment. pingStop sets stopping and joins the thread.
 */
#include "net/ping.h"

#include <chrono>
#include <cstdio>

#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wait is cut into slices this long, so that stopping is seen soon.
const int kPingSliceMs = 50;

int msSince(Clock::time_point t) {
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void measure(PingRound* round, std::vector<ServerAddress> servers) {
    // stopping is checked between servers, so after a stop the servers not yet measured keep
    // kPingPending.
    for (size_t i = 0; i < servers.size() && !round->stopping; i++) {
        int rtt = pingOnce(servers[i], kPingConnectTimeoutMs, round->stopping);
        std::lock_guard<std::mutex> lock(round->mtx);
        round->rttMs[i] = rtt;
    }
}

}  // namespace

int pingOnce(const ServerAddress& a, int timeoutMs, const std::atomic<bool>& stopping) {
    socketStartup();
    SocketHandle s = socketOpenTcp();
    if (s == kNoSocket) return kPingUnreachable;
    // The lookup is part of reaching the server, as it is for the game.
    Clock::time_point began = Clock::now();
    SocketConnectState st = socketConnectStart(s, a.host.c_str(), a.port);
    // Each wait lasts at most one 50 ms slice, so a stop is seen within a slice. With 30 ms of the
    // budget left, the wait is 30 ms. A connect still pending when the loop ends, by timeout or by
    // stop, returns kPingUnreachable.
    while (st == kConnectPending && !stopping) {
        int left = timeoutMs - msSince(began);
        if (left <= 0) break;
        int bits = socketWait(s, false, true, kNoSocket, left < kPingSliceMs ? left : kPingSliceMs);
        if (bits & (kReadyWrite | kReadyFailed)) st = socketConnectResult(s) ? kConnectDone : kConnectFailed;
    }
    int ms = msSince(began);
    socketClose(s);
    return st == kConnectDone ? ms : kPingUnreachable;
}

void pingStart(PingRound& round, const std::vector<ServerAddress>& servers) {
    pingStop(round);
    {
        std::lock_guard<std::mutex> lock(round.mtx);
        round.rttMs.assign(servers.size(), kPingPending);
    }
    round.stopping = false;
    try {
        round.thread = std::thread(measure, &round, servers);
    } catch (...) {
        fprintf(stderr, "[NET] No thread to measure the servers' round trips\n");
    }
}

void pingStop(PingRound& round) {
    round.stopping = true;
    if (round.thread.joinable()) round.thread.join();
}

std::vector<int> pingResults(PingRound& round) {
    std::lock_guard<std::mutex> lock(round.mtx);
    return round.rttMs;
}
