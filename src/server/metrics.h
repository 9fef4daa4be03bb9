// The server's numbers, for Prometheus to scrape (--metrics): counters and
// histograms kept as atomics, since the hashing and store workers add to
// them as well as the event loop, and the gauges the loop counts when
// asked. metricsText writes them in Prometheus' text format.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// Where a connection is in its life, as the connections gauge tells them.
enum ConnState {
    kConnHandshake,    // TLS handshake under way
    kConnSignedOut,    // connected, not signed in
    kConnSigningIn,    // its password is being checked, or waits its turn
    kConnSignedIn,     // signed in, not in the game
    kConnInGame,       // signed in and in the game
    kConnClosing,      // replaced, dropped or saying goodbye
    kConnStateCount
};
extern const char* const kConnStateName[kConnStateCount];

enum SignInKind { kSignInLogin, kSignInRegister, kSignInKindCount };
extern const char* const kSignInKindName[kSignInKindCount];

// How a sign-in or registration ended.
enum SignInResult {
    kSignInOk,
    kSignInWrong,         // wrong password or no such account
    kSignInTaken,         // a registration's name is someone's already
    kSignInInvalid,       // a name or password refused as it is, or already signed in
    kSignInUnavailable,   // the database is out of reach
    kSignInThrottled,     // too many at once or failures from the address
    kSignInBusy,          // the hashing queue is full
    kSignInFailed,        // anything else that went wrong on the server
    kSignInResultCount
};
extern const char* const kSignInResultName[kSignInResultCount];

// The limits a connection or a message can be refused or closed by.
enum LimitKind {
    kLimitPerAddress,         // connections from one address
    kLimitTotal,              // connections in all
    kLimitAcceptRate,         // new connections a second from one address
    kLimitHandshakeRate,      // TLS handshakes a second from one address
    kLimitChatRate,           // chat lines a second from a player
    kLimitMoveRate,           // moves a second from a player
    kLimitLineSize,           // a line too long
    kLimitHandshakeDeadline,  // TLS handshake not done in time
    kLimitSignInDeadline,     // not signed in in time
    kLimitLineDeadline,       // a line left unfinished
    kLimitCount
};
extern const char* const kLimitName[kLimitCount];

// The store's calls, timed one by one.
enum DbOp { kDbLoadProgress, kDbCredit, kDbBuy, kDbReadVerifier, kDbNameTaken, kDbAddUser, kDbOpCount };
extern const char* const kDbOpName[kDbOpCount];

const int kMaxBuckets = 16;

// Observations in seconds, by the upper bounds of its buckets; each count
// is of its own bucket, the last one past every bound.
struct Histogram {
    const double* bounds = nullptr;
    int boundCount = 0;
    std::atomic<uint64_t> counts[kMaxBuckets + 1] = {};
    std::atomic<uint64_t> sumNs{0};
};

typedef std::chrono::steady_clock MetricsClock;

struct Metrics {
    std::atomic<uint64_t> signIns[kSignInKindCount][kSignInResultCount] = {};
    std::atomic<uint64_t> refusals[kLimitCount] = {};
    std::atomic<uint64_t> messagesIn{0}, messagesOut{0};
    std::atomic<uint64_t> bytesIn{0}, bytesOut{0};
    std::atomic<uint64_t> sendQueueDrops{0};
    std::atomic<int64_t> hashQueue{0};   // sign-ins waiting for a hashing worker
    Histogram hashWait, tickDuration, tickLateness;
    Histogram db[kDbOpCount];
};

// The server's one set, its buckets laid down on first use.
Metrics& metrics();

// What the event loop counts at a scrape.
struct MetricsGauges {
    int64_t connections[kConnStateCount] = {};
    int64_t players = 0;   // signed in on this server
    int64_t rooms = 0;     // open
};

void histogramObserve(Histogram& h, double seconds);
// The time since start, in seconds.
void histogramSince(Histogram& h, MetricsClock::time_point start);

void countSignIn(SignInKind kind, SignInResult result);
void countRefusal(LimitKind limit);

// The whole exposition, one scrape's body.
std::string metricsText(const Metrics& m, const MetricsGauges& g);
