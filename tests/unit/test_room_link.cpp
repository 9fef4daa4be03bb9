// The room link against a small ENet host of the test's own on loopback:
// the hello and its token, snapshots as a chain of deltas, events, inputs
// acknowledging the newest snapshot, and a snapshot that cannot be decoded.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/room_link.h"
#include "wait_until.h"

namespace {

// The peer timeout is set to four times kWaitUntilMs.
const enet_uint32 kPeerPatienceMs = 4 * kWaitUntilMs;
// A fixed token that the hello test compares byte for byte.
const uint8_t kToken[kRoomTokenBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The server's side: one host, polled by the test's own waits.
struct MiniRoomHost {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::vector<std::string> received;   // every message, in order
    // channels[i] is the channel of received[i]; poll grows the two together.
    std::vector<int> channels;
    bool disconnected = false;

    // Port 0 lets the system choose a free port, read back from host->address; open reports
    // failure if none was assigned. ENet decompresses incoming packets only on a host that has a
    // compressor set, so this host sets the range coder.
    bool open() {
        if (enet_initialize() != 0) return false;
        ENetAddress addr = {};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = 0;
        host = enet_host_create(&addr, 4, kRoomChannels, 0, 0);
        if (!host) return false;
        enet_host_compress_with_range_coder(host);
        return host->address.port != 0;
    }
    ~MiniRoomHost() {
        if (host) enet_host_destroy(host);
    }
    void poll() {
        ENetEvent ev;
        // A zero timeout drains the queued events without blocking; the test's waits call poll
        // again and again.
        while (enet_host_service(host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                peer = ev.peer;
                // Only a goodbye ends the peer within a test's wait, never ENet's timeout.
                enet_peer_timeout(peer, 0, kPeerPatienceMs, kPeerPatienceMs);
            }
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                // The bytes are copied into a string before the packet is destroyed.
                received.emplace_back((const char*)ev.packet->data, ev.packet->dataLength);
                channels.push_back(ev.channelID);
                enet_packet_destroy(ev.packet);
            }
        }
    }
    // peer is set only by a connect event, so send must come after one has been polled. Flushing
    // puts the packet on the wire now instead of at the next service call.
    void send(const std::string& bytes, int channel, bool reliable) {
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        enet_peer_send(peer, (enet_uint8)channel, p);
        enet_host_flush(host);
    }
};

// Every field depends on seq, so consecutive snapshots differ and a delta has something to carry.
// For example, seq 3 gives serverTimeMs 1150, ackInput 6 and player 1 at x 3.3. Passing the result
// through snapshotQuantised lets decoded values be compared with EXPECT_FLOAT_EQ.
RoomSnapshot snapshotNumbered(uint32_t seq, int zombies) {
    RoomSnapshot s = {};
    s.seq = seq;
    s.serverTimeMs = 1000 + 50 * seq;
    s.ackInput = seq * 2;
    s.you = 1;
    s.waveNum = 2;
    s.playerCount = 2;
    for (int p = 0; p < 2; p++) {
        WireFighter& f = s.players[p];
        f.present = f.connected = true;
        f.x = 3.0f * (float)p + 0.1f * (float)seq;
        f.z = -2.0f;
        f.hp = f.maxHp = 100;
        f.gunLevel = 1;
        f.gunDmg = 4;
        f.grenades = 3;
    }
    for (int i = 0; i < zombies; i++) {
        WireZombie z = {};
        z.id = (uint32_t)(10 + i);
        z.x = (float)i + 0.25f * (float)seq;
        z.z = 5;
        z.hp = z.maxHp = 20;
        z.tier = 1;
        s.zombies.push_back(z);
    }
    return snapshotQuantised(s);
}

class RoomLinkLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.open());
        link = roomLinkNone();
        // The link aims at the port the mini host was given, and stays connecting until welcomed.
        ASSERT_TRUE(roomLinkOpen(link, "127.0.0.1", server.host->address.port, kToken));
        EXPECT_EQ(kLinkConnecting, link.state);
    }
    void TearDown() override { roomLinkClose(link); }

    // Both sides polled until done() holds.
    bool pump(const std::function<bool()>& done) {
        return waitUntil([&] {
            server.poll();
            // tick rises on each round, so the link sees time move forward.
            roomLinkPoll(link, tick++);
            return done();
        });
    }

    // Connected, hello taken, welcomed.
    void welcome() {
        // The hello must have arrived before the welcome is sent.
        ASSERT_TRUE(pump([&] { return !server.received.empty(); }));
        RoomWelcome w = {};
        w.slot = 1;
        // Copying 5 bytes includes the terminating NUL.
        memcpy(w.code, "K7QX", 5);
        w.roomSize = 4;
        w.tickHz = kRoomTickHz;
        server.send(encodeWelcome(w), kChanEvents, true);
        ASSERT_TRUE(pump([&] { return link.state == kLinkInRoom; }));
    }

    MiniRoomHost server;
    RoomLink link;
    uint32_t tick = 1;
};

}  // namespace

TEST_F(RoomLinkLoopback, TheHelloCarriesTheTokenOnTheEventsChannel) {
    ASSERT_TRUE(pump([&] { return !server.received.empty(); }));
    const std::string& first = server.received[0];
    EXPECT_EQ(kChanEvents, server.channels[0]);
    ASSERT_EQ(kMsgHello, roomMsgKind((const uint8_t*)first.data(), first.size()));
    RoomHello h = {};
    ASSERT_TRUE(decodeHello((const uint8_t*)first.data(), first.size(), h));
    EXPECT_EQ(kRoomWireVersion, h.version);
    EXPECT_EQ(0, memcmp(kToken, h.token, sizeof kToken));
    EXPECT_EQ(kLinkConnecting, link.state) << "in the room only once welcomed";
}

TEST_F(RoomLinkLoopback, ASnapshotChainOfDeltasDecodesAndInputsAcknowledgeTheNewest) {
    welcome();
    EXPECT_STREQ("K7QX", link.welcome.code);
    EXPECT_EQ(1, link.welcome.slot);
    // One whole, then each a delta against the one before.
    std::vector<RoomSnapshot> chain = {snapshotNumbered(1, 3), snapshotNumbered(2, 4), snapshotNumbered(3, 2),
                                       snapshotNumbered(4, 2)};
    for (size_t i = 0; i < chain.size(); i++) {
        // The first snapshot has no baseline, and each later one is a delta against the one
        // before. Each waits until it is the newest, so the link holds the baseline before the
        // next delta arrives.
        server.send(encodeSnapshot(chain[i], i == 0 ? nullptr : &chain[i - 1]), kChanState, false);
        ASSERT_TRUE(pump([&] { return roomLinkNewest(link) && roomLinkNewest(link)->seq == chain[i].seq; }))
            << "snapshot " << chain[i].seq;
    }
    std::vector<RoomSnapshot> got;
    roomLinkTakeSnapshots(link, got);
    ASSERT_EQ(chain.size(), got.size());
    for (size_t i = 0; i < chain.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain[i].serverTimeMs, got[i].serverTimeMs);
        EXPECT_EQ(chain[i].ackInput, got[i].ackInput);
        ASSERT_EQ(chain[i].zombies.size(), got[i].zombies.size());
        for (size_t z = 0; z < chain[i].zombies.size(); z++) {
            EXPECT_EQ(chain[i].zombies[z].id, got[i].zombies[z].id);
            EXPECT_FLOAT_EQ(chain[i].zombies[z].x, got[i].zombies[z].x);
        }
        EXPECT_FLOAT_EQ(chain[i].players[1].x, got[i].players[1].x);
    }
    EXPECT_EQ(0, link.snapshotsDropped);
    EXPECT_GT(link.bytesIn, 0u);

    RoomInput in = {};
    in.seq = 9;
    in.x = 1.5f;
    ASSERT_TRUE(roomLinkSendInput(link, in));
    size_t before = server.received.size();
    ASSERT_TRUE(pump([&] { return server.received.size() > before; }));
    const std::string& m = server.received.back();
    RoomInput out = {};
    ASSERT_TRUE(decodeInput((const uint8_t*)m.data(), m.size(), out));
    EXPECT_EQ(kChanState, server.channels.back());
    EXPECT_EQ(9u, out.seq);
    // The last snapshot sent was seq 4.
    EXPECT_EQ(4u, out.ackSnapshot) << "the newest snapshot held is the baseline offered";
}

TEST_F(RoomLinkLoopback, EventsArriveInOrder) {
    welcome();
    std::vector<RoomEvent> sent(3);
    sent[0].kind = kEventRoster;
    sent[0].slot = 2;
    sent[0].flag = true;
    memcpy(sent[0].name, "ann", 4);
    sent[1].kind = kEventWave;
    sent[1].value = 3;
    sent[2].kind = kEventReward;
    sent[2].value = 12;
    sent[2].value2 = 4;
    // All three go reliably on one channel, which ENet delivers in order.
    for (const RoomEvent& e : sent) server.send(encodeEvent(e), kChanEvents, true);
    std::vector<RoomEvent> got;
    ASSERT_TRUE(pump([&] {
        roomLinkTakeEvents(link, got);
        return got.size() >= sent.size();
    }));
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(kEventRoster, got[0].kind);
    EXPECT_STREQ("ann", got[0].name);
    EXPECT_EQ(2, got[0].slot);
    EXPECT_EQ(kEventWave, got[1].kind);
    EXPECT_EQ(3, got[1].value);
    EXPECT_EQ(kEventReward, got[2].kind);
    EXPECT_EQ(12, got[2].value);
    EXPECT_EQ(4, got[2].value2);
}

// A delta against a baseline the game never had, and a cut-off snapshot,
// are dropped (counted); the newest stays, and the next good one lands.
TEST_F(RoomLinkLoopback, ASnapshotThatDoesNotDecodeIsDropped) {
    welcome();
    RoomSnapshot s1 = snapshotNumbered(1, 2), s2 = snapshotNumbered(2, 2), s3 = snapshotNumbered(3, 2);
    server.send(encodeSnapshot(s1, nullptr), kChanState, false);
    ASSERT_TRUE(pump([&] { return roomLinkNewest(link) != nullptr; }));
    RoomSnapshot never = snapshotNumbered(7, 5);
    // A delta against seq 7, which the link never received.
    server.send(encodeSnapshot(s2, &never), kChanState, false);
    ASSERT_TRUE(pump([&] { return link.snapshotsDropped == 1; }));
    std::string cut = encodeSnapshot(s2, &s1);
    // Halving the bytes cuts the snapshot off partway.
    cut.resize(cut.size() / 2);
    server.send(cut, kChanState, false);
    ASSERT_TRUE(pump([&] { return link.snapshotsDropped == 2; }));
    // Neither bad snapshot replaced the newest, seq 1.
    EXPECT_EQ(1u, roomLinkNewest(link)->seq);
    // s1 is still held, so a delta against it decodes.
    server.send(encodeSnapshot(s3, &s1), kChanState, false);
    ASSERT_TRUE(pump([&] { return roomLinkNewest(link)->seq == 3; }));
}

TEST_F(RoomLinkLoopback, ClosingSaysGoodbye) {
    welcome();
    roomLinkClose(link);
    EXPECT_EQ(kLinkClosed, link.state);
    EXPECT_FALSE(roomLinkSendInput(link, RoomInput{}));
    // Only the server is polled here, since the link is already closed.
    ASSERT_TRUE(waitUntil([&] {
        server.poll();
        return server.disconnected;
    }));
}
