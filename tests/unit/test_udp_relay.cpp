// The UDP relay the room tests and benchmarks put between games and server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "udp_relay.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Poll timeout in milliseconds for receive: a datagram that never comes costs up to five seconds
// and then reads as not arrived, so the assertions that follow fail instead of the test hanging.
const int kReceiveMs = 5000;   // bound on a datagram that should come
// Datagrams in each burst of the UdpRelayLeg cases; inOrder(kBurst) and the twelve entries of
// kPairsSwapped must match it.
const int kBurst = 12;
const int kDelayedTrips = 4;   // one at a time, each waited for

// A UDP socket bound on loopback. It is closed on destruction, and fd stays -1 until openEndpoint
// succeeds, so a failed open leaves nothing to close.
struct Endpoint {
    int fd = -1;
    int port = 0;
    ~Endpoint() {
        if (fd >= 0) close(fd);
    }
};

// Builds an IPv4 loopback address with the port in network byte order; port 0 lets bind pick a
// free ephemeral port.
sockaddr_in loopbackAt(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

// Binds to port 0 and then reads the chosen port back with getsockname, so tests never collide on
// fixed ports. It returns void because gtest's ASSERT macros can only be used in functions that
// return void.
void openEndpoint(Endpoint& e) {
    e.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(e.fd, 0);
    sockaddr_in a = loopbackAt(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(e.fd, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(getsockname(e.fd, (sockaddr*)&a, &len), 0);
    e.port = ntohs(a.sin_port);
}

// A UDP send is all or nothing, so the whole datagram going out in one sendto call is asserted.
void sendTo(const Endpoint& e, int port, const std::string& bytes) {
    sockaddr_in to = loopbackAt(port);
    ASSERT_EQ(sendto(e.fd, bytes.data(), bytes.size(), 0, (sockaddr*)&to, sizeof to), (ssize_t)bytes.size());
}

// arrived is false when poll timed out or recvfrom failed. at is stamped right after recvfrom, and
// the delay test measures trips against it.
struct Datagram {
    bool arrived = false;
    std::string bytes;
    int fromPort = 0;
    Clock::time_point at;
};

// Waits up to ms for the socket to become readable, then reads one datagram into a buffer of
// kUdpRelayMaxDatagram bytes and records the sender's port. With ms 0 it only takes what is
// already queued.
Datagram receive(const Endpoint& e, int ms = kReceiveMs) {
    Datagram d;
    pollfd p = {e.fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return d;
    char buf[kUdpRelayMaxDatagram];
    sockaddr_in from = {};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(e.fd, buf, sizeof buf, 0, (sockaddr*)&from, &len);
    d.at = Clock::now();
    if (n < 0) return d;
    d.arrived = true;
    d.bytes.assign(buf, (size_t)n);
    d.fromPort = ntohs(from.sin_port);
    return d;
}

// Every datagram already at the socket, without waiting for more.
std::vector<std::string> drain(const Endpoint& e) {
    std::vector<std::string> got;
    // Each receive with a zero timeout takes one queued datagram; the loop stops at the first poll
    // that finds nothing.
    for (Datagram d = receive(e, 0); d.arrived; d = receive(e, 0)) got.push_back(d.bytes);
    return got;
}

// Two clients talk to the server through one relay port. The server must see them as different
// source ports, and replies sent to those ports must reach the right client, appearing to come
// from the relay's port.
TEST(UdpRelay, ForwardsBothWaysWithAnUpstreamPeerPerClient) {
    Endpoint server, a, b;
    openEndpoint(server);
    openEndpoint(a);
    openEndpoint(b);
    UdpRelay relay;
    ASSERT_TRUE(udpRelayStart(relay, server.port));

    // A's datagram is read at the server before B sends, so atServerA is certainly A's and the two
    // source ports can be told apart.
    sendTo(a, relay.port, "from a");
    Datagram atServerA = receive(server);
    sendTo(b, relay.port, "from b");
    Datagram atServerB = receive(server);
    ASSERT_TRUE(atServerA.arrived);
    ASSERT_TRUE(atServerB.arrived);
    EXPECT_EQ(atServerA.bytes, "from a");
    EXPECT_EQ(atServerB.bytes, "from b");
    EXPECT_NE(atServerA.fromPort, atServerB.fromPort) << "each client is its own peer at the server";

    // Replies go out in the opposite order to the requests; each still reaching its own client
    // shows the relay routes by the peer port the server answers to, not by order.
    sendTo(server, atServerB.fromPort, "to b");
    sendTo(server, atServerA.fromPort, "to a");
    Datagram atA = receive(a), atB = receive(b);
    EXPECT_EQ(atA.bytes, "to a");
    EXPECT_EQ(atB.bytes, "to b");
    EXPECT_EQ(atA.fromPort, relay.port);
    EXPECT_EQ(atB.fromPort, relay.port);
}

// up is the leg used for client-to-server trips and down for server-to-client trips, as the delay
// test measures them.
struct DelayCase {
    const char* name;
    UdpLeg up, down;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class UdpRelayDelay : public ::testing::TestWithParam<DelayCase> {};

// Truncates to whole milliseconds.
long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Each datagram's trip is timed from just before its send to its arrival:
// never shorter than the delay less the jitter, for each of a few trips.
TEST_P(UdpRelayDelay, NoDatagramArrivesSoonerThanAsked) {
    const DelayCase& c = GetParam();
    Endpoint server, client;
    openEndpoint(server);
    openEndpoint(client);
    UdpRelay relay;
    relay.up = c.up;
    relay.down = c.down;
    ASSERT_TRUE(udpRelayStart(relay, server.port));

    int peerPort = 0;
    for (int i = 0; i < kDelayedTrips; i++) {
        SCOPED_TRACE(i);
        // The clock is read before sendTo, so the measured span covers the send as well. The bound
        // is delayMs minus jitterMs: the Jittered case, 70 and 20, needs at least 50 ms.
        auto sent = Clock::now();
        sendTo(client, relay.port, "up " + std::to_string(i));
        Datagram d = receive(server);
        ASSERT_TRUE(d.arrived);
        EXPECT_GE(msBetween(sent, d.at), c.up.delayMs - c.up.jitterMs);
        // Every up trip comes from the same client, so the relay's peer port is the same each
        // time; the last one is where the server sends the down trips.
        peerPort = d.fromPort;
    }
    for (int i = 0; i < kDelayedTrips; i++) {
        SCOPED_TRACE(i);
        auto sent = Clock::now();
        sendTo(server, peerPort, "down " + std::to_string(i));
        Datagram d = receive(client);
        ASSERT_TRUE(d.arrived);
        EXPECT_GE(msBetween(sent, d.at), c.down.delayMs - c.down.jitterMs);
    }
}

// Legs are given as delay ms, jitter ms, then the loss and reorder fractions that kLoseAll and
// kReorderAll set. The name lambda makes the case names the test names, such as
// Legs/UdpRelayDelay.NoDatagramArrivesSoonerThanAsked/Up.
INSTANTIATE_TEST_SUITE_P(Legs, UdpRelayDelay,
    ::testing::Values(DelayCase{"Up", {60, 0, 0, 0}, {}},
                      DelayCase{"Down", {}, {60, 0, 0, 0}},
                      DelayCase{"BothDifferent", {30, 0, 0, 0}, {80, 0, 0, 0}},
                      DelayCase{"Jittered", {70, 20, 0, 0}, {70, 20, 0, 0}}),
    [](const ::testing::TestParamInfo<DelayCase>& i) { return std::string(i.param.name); });

// A client that has spoken once (so the server knows its peer), over a
// relay with the given legs; kBurst numbered datagrams are then sent the
// way the row names, and the numbers that arrived are returned in order.
struct Burst {
    std::vector<std::string> arrived;
    // Copied from the flow's lostDatagrams once the burst is settled.
    uint64_t lost = 0;
};

// seed is handed to the relay so that its loss and reorder choices repeat from run to run. Only
// the leg for the given direction gets leg; the other keeps its default.
Burst sendBurst(UdpDirection direction, const UdpLeg& leg, uint64_t seed, int count) {
    Burst out;
    Endpoint server, client;
    openEndpoint(server);
    openEndpoint(client);
    UdpRelay relay;
    relay.seed = seed;
    (direction == kUdpUp ? relay.up : relay.down) = leg;
    // EXPECT rather than ASSERT, because this helper returns a value and gtest's ASSERT macros
    // need a void function.
    EXPECT_TRUE(udpRelayStart(relay, server.port));
    // Downward the server needs a peer to answer: an opening datagram goes up
    // first, over the clean leg, and is not one of the burst.
    int peerPort = 0;
    if (direction == kUdpDown) {
        sendTo(client, relay.port, "hello");
        Datagram hello = receive(server);
        EXPECT_TRUE(hello.arrived);
        peerPort = hello.fromPort;
    }
    // Upward, the client sends to the relay's port. Downward, the server sends to the peer port it
    // saw on the hello.
    const Endpoint& from = direction == kUdpUp ? client : server;
    const Endpoint& to = direction == kUdpUp ? server : client;
    int toPort = direction == kUdpUp ? relay.port : peerPort;
    for (int i = 0; i < count; i++) sendTo(from, toPort, std::to_string(i));
    const UdpFlow& flow = direction == kUdpUp ? relay.upFlow : relay.downFlow;
    // Done when every datagram of the burst is out or lost, and nothing is queued.
    EXPECT_TRUE(waitUntil([&] {
        return flow.receivedDatagrams == (uint64_t)count &&
               flow.forwardedDatagrams + flow.lostDatagrams == flow.receivedDatagrams;
    }));
    // Forwarded means sent on loopback: what was sent is readable now.
    for (uint64_t n = 0; n < flow.forwardedDatagrams; n++) {
        Datagram d = receive(to);
        if (!d.arrived) break;
        out.arrived.push_back(d.bytes);
    }
    for (const std::string& extra : drain(to)) out.arrived.push_back(extra);
    out.lost = flow.lostDatagrams;
    return out;
}

// Decimal strings in the given order, matching the payloads sendBurst sends.
std::vector<std::string> numbered(std::initializer_list<int> order) {
    std::vector<std::string> v;
    for (int i : order) v.push_back(std::to_string(i));
    return v;
}

std::vector<std::string> inOrder(int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; i++) v.push_back(std::to_string(i));
    return v;
}

struct LegCase {
    const char* name;
    UdpDirection direction;
    UdpLeg leg;
    std::vector<std::string> expected;
};

void PrintTo(const LegCase& c, std::ostream* os) { *os << c.name; }

class UdpRelayLeg : public ::testing::TestWithParam<LegCase> {};

TEST_P(UdpRelayLeg, DeliversWhatTheLegLetsThroughInItsOrder) {
    const LegCase& c = GetParam();
    // Every row uses seed 1. Lost must be the rest of the burst: 12 for LosesAll, 0 for the clean
    // and reordered rows.
    Burst b = sendBurst(c.direction, c.leg, 1, kBurst);
    EXPECT_EQ(b.arrived, c.expected);
    EXPECT_EQ(b.lost, (uint64_t)(kBurst - (int)c.expected.size()));
}

const UdpLeg kClean = {0, 0, 0, 0};
const UdpLeg kLoseAll = {0, 0, 1.0, 0};
const UdpLeg kReorderAll = {0, 0, 0, 1.0};
// With every datagram eligible, each odd one overtakes the even one before it.
const std::vector<std::string> kPairsSwapped = numbered({1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10});

INSTANTIATE_TEST_SUITE_P(Legs, UdpRelayLeg,
    ::testing::Values(LegCase{"UpClean", kUdpUp, kClean, inOrder(kBurst)},
                      LegCase{"DownClean", kUdpDown, kClean, inOrder(kBurst)},
                      LegCase{"UpLosesAll", kUdpUp, kLoseAll, {}},
                      LegCase{"DownLosesAll", kUdpDown, kLoseAll, {}},
                      LegCase{"UpReordered", kUdpUp, kReorderAll, kPairsSwapped},
                      LegCase{"DownReordered", kUdpDown, kReorderAll, kPairsSwapped}),
    [](const ::testing::TestParamInfo<LegCase>& i) { return std::string(i.param.name); });

// Half lost: the same seed loses the same datagrams, another seed others.
TEST(UdpRelay, ASeedRepeatsItsRun) {
    // With 48 datagrams at half loss, seed 7 must lose some but not all. Seed 8 must give a
    // different list, and a repeat of seed 7 the very same one.
    const UdpLeg half = {0, 0, 0.5, 0.5};
    const int count = 48;
    const uint64_t seed = 7, otherSeed = 8;
    Burst first = sendBurst(kUdpUp, half, seed, count);
    Burst again = sendBurst(kUdpUp, half, seed, count);
    Burst other = sendBurst(kUdpUp, half, otherSeed, count);
    EXPECT_GT(first.arrived.size(), 0u);
    EXPECT_LT(first.arrived.size(), (size_t)count);
    EXPECT_EQ(first.arrived, again.arrived);
    EXPECT_NE(first.arrived, other.arrived);
}

// Totals: up is 10+20+30+5 = 65 bytes in 4 datagrams and down is 100+100+7 = 207 bytes in 3. Per
// client, a has 3 up (60 bytes) and 2 down (200), and b has 1 up (5) and 1 down (7). The clients
// are listed in the order they first spoke.
TEST(UdpRelay, CountsDatagramsAndBytesEachWayAndForEachClient) {
    Endpoint server, a, b;
    openEndpoint(server);
    openEndpoint(a);
    openEndpoint(b);
    UdpRelay relay;
    ASSERT_TRUE(udpRelayStart(relay, server.port));

    sendTo(a, relay.port, std::string(10, 'a'));
    // A's first datagram is awaited before A and B send more, which fixes A's peer port and puts A
    // ahead of B in the client list.
    Datagram firstOfA = receive(server);
    ASSERT_TRUE(firstOfA.arrived);
    sendTo(a, relay.port, std::string(20, 'a'));
    sendTo(a, relay.port, std::string(30, 'a'));
    ASSERT_EQ(receive(server).bytes.size(), 20u);
    ASSERT_EQ(receive(server).bytes.size(), 30u);
    sendTo(b, relay.port, std::string(5, 'b'));
    Datagram firstOfB = receive(server);
    ASSERT_EQ(firstOfB.bytes.size(), 5u);

    sendTo(server, firstOfA.fromPort, std::string(100, 'x'));
    sendTo(server, firstOfA.fromPort, std::string(100, 'x'));
    sendTo(server, firstOfB.fromPort, std::string(7, 'y'));
    ASSERT_TRUE(receive(a).arrived);
    ASSERT_TRUE(receive(a).arrived);
    ASSERT_TRUE(receive(b).arrived);
    // A client's counts are the last the relay adds to after a send.
    ASSERT_TRUE(waitUntil([&] {
        uint64_t down = 0;
        // Sums the down datagrams over all clients; the wait ends once the three replies are
        // counted.
        for (const UdpClientCounts& c : udpRelayClients(relay)) down += c.down.datagrams;
        return down == 3;
    }));

    EXPECT_EQ(relay.upFlow.receivedDatagrams, 4u);
    EXPECT_EQ(relay.upFlow.receivedBytes, 65u);
    EXPECT_EQ(relay.upFlow.forwardedDatagrams, 4u);
    EXPECT_EQ(relay.upFlow.forwardedBytes, 65u);
    EXPECT_EQ(relay.downFlow.receivedDatagrams, 3u);
    EXPECT_EQ(relay.downFlow.receivedBytes, 207u);
    EXPECT_EQ(relay.downFlow.forwardedDatagrams, 3u);
    EXPECT_EQ(relay.downFlow.forwardedBytes, 207u);
    EXPECT_EQ(relay.upFlow.lostDatagrams + relay.downFlow.lostDatagrams, 0u);

    std::vector<UdpClientCounts> clients = udpRelayClients(relay);
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].clientPort, a.port);
    EXPECT_EQ(clients[0].up.datagrams, 3u);
    EXPECT_EQ(clients[0].up.bytes, 60u);
    EXPECT_EQ(clients[0].down.datagrams, 2u);
    EXPECT_EQ(clients[0].down.bytes, 200u);
    EXPECT_EQ(clients[1].clientPort, b.port);
    EXPECT_EQ(clients[1].up.datagrams, 1u);
    EXPECT_EQ(clients[1].up.bytes, 5u);
    EXPECT_EQ(clients[1].down.datagrams, 1u);
    EXPECT_EQ(clients[1].down.bytes, 7u);
}

}  // namespace
