// ENet as each build links it (Debian's library on Linux, the one built from
// Debian's source on Windows): two hosts on loopback connect and carry a
// reliable packet, range coder on as the rooms use it.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

const char* const kLoopback = "127.0.0.1";
const size_t kPeers = 4;
const size_t kChannels = 2;
const enet_uint32 kServiceMs = 5;
const auto kDeadline = std::chrono::seconds(10);
const char kPayload[] = "brakvel room hello";

struct EnetHosts {
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ~EnetHosts() {
        if (client) enet_host_destroy(client);
        if (server) enet_host_destroy(server);
        enet_deinitialize();
    }
};

TEST(Enet, LoopbackHostsConnectAndCarryAReliablePacket) {
    ASSERT_EQ(enet_initialize(), 0);
    EnetHosts h;

    ENetAddress bindAt = {};
    ASSERT_EQ(enet_address_set_host_ip(&bindAt, kLoopback), 0);
    // ENET_PORT_ANY lets the system pick a free port, so runs side by side do not clash over a
    // fixed one; the port actually bound is read back from the host below.
    bindAt.port = ENET_PORT_ANY;
    h.server = enet_host_create(&bindAt, kPeers, kChannels, 0, 0);
    ASSERT_NE(h.server, nullptr);
    ASSERT_NE(h.server->address.port, 0) << "the bound port is known after creation";
    // A null address makes a host that only dials out and takes no incoming peers, so one peer
    // slot is all the client needs.
    h.client = enet_host_create(nullptr, 1, kChannels, 0, 0);
    ASSERT_NE(h.client, nullptr);
    // Both hosts turn the range coder on, so each can unpack what the other sends; the test only
    // passes if packets survive compression both ways.
    ASSERT_EQ(enet_host_compress_with_range_coder(h.server), 0);
    ASSERT_EQ(enet_host_compress_with_range_coder(h.client), 0);

    ENetAddress to = {};
    ASSERT_EQ(enet_address_set_host_ip(&to, kLoopback), 0);
    to.port = h.server->address.port;
    ENetPeer* toServer = enet_host_connect(h.client, &to, kChannels, 0);
    ASSERT_NE(toServer, nullptr);

    bool serverSawConnect = false, clientConnected = false, sent = false;
    std::string received;
    // Starts at kChannels, an ID no channel has, so a packet that never arrives cannot pass the
    // channel check by chance.
    size_t receivedChannel = kChannels;
    auto end = std::chrono::steady_clock::now() + kDeadline;
    // Runs until the payload arrives or ten seconds pass; each pass services both hosts because
    // the handshake needs the two sides to answer each other.
    while (received.empty() && std::chrono::steady_clock::now() < end) {
        ENetEvent e;
        // Drains every event the client has queued; each service call waits at most kServiceMs, so
        // a pass costs little when nothing is pending.
        while (enet_host_service(h.client, &e, kServiceMs) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) clientConnected = true;
            // Received packets belong to the receiver and must be destroyed, or they leak.
            if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
        }
        // Sends only after the client has seen its CONNECT, and only once; `sent` stops later
        // passes from sending again.
        if (clientConnected && !sent) {
            // sizeof includes the trailing NUL, so 18 characters plus NUL makes 19 bytes; the
            // check below builds its string the same way, NUL included.
            ENetPacket* p = enet_packet_create(kPayload, sizeof kPayload, ENET_PACKET_FLAG_RELIABLE);
            ASSERT_NE(p, nullptr);
            // Channel 1 rather than the default 0, so the received channel ID proves channels are
            // carried and not just defaulted.
            ASSERT_EQ(enet_peer_send(toServer, 1, p), 0);
            // Flushing puts the packet on the wire now instead of waiting for the client's next
            // service call.
            enet_host_flush(h.client);
            sent = true;
        }
        while (enet_host_service(h.server, &e, kServiceMs) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) serverSawConnect = true;
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                // The bytes are copied into the string before the packet is destroyed on the next
                // line.
                received.assign((const char*)e.packet->data, e.packet->dataLength);
                receivedChannel = e.channelID;
                enet_packet_destroy(e.packet);
            }
        }
    }
    EXPECT_TRUE(clientConnected);
    EXPECT_TRUE(serverSawConnect);
    EXPECT_EQ(received, std::string(kPayload, sizeof kPayload));
    EXPECT_EQ(receivedChannel, 1u);
    // Drops the client's peer at once without notifying the server, before the hosts are torn
    // down.
    enet_peer_reset(toServer);
}

}  // namespace
