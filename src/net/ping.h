// How far away each listed game server is: the time a TCP connect to it
// takes, measured on a thread of its own so that no frame waits on a
// lookup or a connect. Each connect is bounded; the servers are measured
// one after another.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "net/address.h"

// A connect that has not finished by then counts as unreachable.
const int kPingConnectTimeoutMs = 1000;

// What a server's round trip may be besides a count of milliseconds.
const int kPingPending = -1;       // not measured yet
const int kPingUnreachable = -2;   // refused, unknown, or over kPingConnectTimeoutMs

// One round of measuring: the addresses' round trips in their order.
struct PingRound {
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mtx;                // guards rttMs
    std::vector<int> rttMs;        // ms, kPingPending or kPingUnreachable
};

// The time a TCP connect to a takes, in whole ms (at least 0), or
// kPingUnreachable; gives up early once stopping is set. Blocks.
int pingOnce(const ServerAddress& a, int timeoutMs, const std::atomic<bool>& stopping);

// Ends any round under way, then measures each of servers in turn.
void pingStart(PingRound& round, const std::vector<ServerAddress>& servers);

// Ends the round and waits for its thread; harmless when none runs.
void pingStop(PingRound& round);

// The round trips so far, one for each address given to pingStart.
std::vector<int> pingResults(PingRound& round);
