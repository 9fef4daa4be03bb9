// Rooms: the lobby over the line link, and the fight over UDP, driven by
// scripted players that speak the real room wire to the real server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/protocol.h"
#include "room_client.h"
#include "core/goods.h"
#include "server/rooms.h"
#include "server/store.h"
#include "server_harness.h"
#include "wait_until.h"
#include "sim/arena.h"
#include "sim/world.h"

namespace {

typedef nlohmann::json Json;

const float kPosTolerance = 0.02f;        // the wire's rounding of a player's place, with room
const float kWalkPace = 4.5f;             // a scripted walk, under kWalkSpeed
const int kInputEveryMs = 1000 / 60;      // the game's input rate
const uint32_t kSnapshotGapMs = kSnapshotEveryTicks * 1000 / kRoomTickHz;
const uint32_t kAckLagInputs = 12;        // 200 ms of the game's inputs: a snapshot never lags more
const uint32_t kHeldSeenMs = 1500;        // a lost player's body is seen kept this long before coming back
const Vec3 kUp = {0, 1, 0};               // shots into the sky hit nothing and stay in the air

std::string passwordOf(const std::string& user) { return "Secr3t-" + user + "-pw"; }

std::string roomJoinLine(const std::string& code) {
    Json j = {{"type", "room_join"}, {"data", {{"code", code}}}};
    return j.dump();
}

const char kRoomLeaveLine[] = "{\"type\":\"room_leave\",\"data\":{}}";
const char kRoomListLine[] = "{\"type\":\"room_list\",\"data\":{}}";

Vec3 ownPlace(const RoomSnapshot& s) {
    const WireFighter& f = s.players[s.you];
    return {f.x, f.y, f.z};
}

bool near(Vec3 a, Vec3 b, float tolerance = kPosTolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance;
}

std::string text(Vec3 v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

class RoomsTest : public ServerFixture {
protected:
    void TearDown() override {
        for (auto& c : players) roomClientClose(*c);
        for (Client& c : lines) closeClient(c);
        ServerFixture::TearDown();
    }

    void startRooms(const std::vector<std::string>& extra = {}) { startServer(extra); }

    // The account owns these goods in the server's store (SQLite lets the
    // test in beside the server) before it signs in.
    void owns(const std::string& user, bool ak, bool armor) {
        Store s;
        std::string error;
        ASSERT_TRUE(storeOpen(s, dbPath, error)) << error;
        StoreCredit c;
        c.id = "test:" + user;
        c.account = user;
        c.hips = kPriceAK + kPriceArmor;
        ASSERT_EQ(kStoreOk, storeCredit(s, c));
        Progress after = {};
        if (ak) {
            EXPECT_EQ(kBuyDone, storeBuy(s, user, kGoodAK, after));
        }
        if (armor) {
            EXPECT_EQ(kBuyDone, storeBuy(s, user, kGoodArmor, after));
        }
        storeClose(s);
    }

    // A line connection, signed in as a new account.
    Client& signedIn(const std::string& user) {
        lines.push_back(connectClient(port));
        Client& c = lines.back();
        EXPECT_GE(c.fd, 0);
        sendLine(c, msgRegister(user.c_str(), passwordOf(user).c_str()));
        Json r = nextOf(c, {"register_result"});
        EXPECT_TRUE(r["data"].value("ok", false)) << r.dump();
        return c;
    }

    // The next line of one of these types; others are passed over.
    Json nextOf(Client& c, const std::vector<std::string>& types) {
        std::string line;
        while (nextLine(c, line)) {
            Json j = Json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            for (const std::string& t : types)
                if (j.value("type", "") == t) return j;
        }
        ADD_FAILURE() << "no line of the awaited type";
        return Json::object();
    }

    Json join(Client& c, const std::string& code) {
        sendLine(c, roomJoinLine(code));
        return nextOf(c, {"room_ticket", "room_refused"});
    }

    Json list(Client& c) {
        sendLine(c, kRoomListLine);
        return nextOf(c, {"room_list"});
    }

    // Into the room the ticket names: connected, hello said, welcomed.
    RoomClient& enter(const Json& ticket) {
        players.push_back(std::unique_ptr<RoomClient>(new RoomClient()));
        RoomClient& c = *players.back();
        EXPECT_EQ("room_ticket", ticket.value("type", "")) << ticket.dump();
        EXPECT_TRUE(roomClientConnect(c, ticket["data"].value("port", 0)));
        roomClientHello(c, ticket["data"].value("token", ""));
        EXPECT_TRUE(roomClientUntil(c, [&c] { return c.welcomed && c.hasSnapshot; }));
        return c;
    }

    RoomClient& connectOnly() {
        players.push_back(std::unique_ptr<RoomClient>(new RoomClient()));
        RoomClient& c = *players.back();
        EXPECT_TRUE(roomClientConnect(c, roomPort()));
        return c;
    }

    int roomPort() {
        const std::string head = "[Server] Rooms on UDP 127.0.0.1:";
        std::string out = procOutput(proc);
        size_t at = out.find(head);
        return at == std::string::npos ? 0 : atoi(out.c_str() + at + head.size());
    }

    bool logSays(const std::string& what, int ms = kWaitMs) { return procWaitOutput(proc, what, ms); }

    std::deque<Client> lines;
    std::vector<std::unique_ptr<RoomClient>> players;
};

// The local port ENet sends from, as the server's log names the peer.
std::string peerName(RoomClient& c) {
    ENetAddress a = {};
    enet_socket_get_address(c.host->socket, &a);
    return "127.0.0.1:" + std::to_string(a.port);
}

// ---- The lobby ---------------------------------------------------------------

TEST_F(RoomsTest, TogetherFillsTheFullestRoomCodesFindTheirsAndLeavingFreesAPlace) {
    startRooms({"--room-size", "3"});
    // Before signing in, the lobby does not answer: the sign-in's answer is the next line.
    {
        lines.push_back(connectClient(port));
        Client& guest = lines.back();
        sendLine(guest, roomJoinLine(""));
        sendLine(guest, kRoomListLine);
        sendLine(guest, msgRegister("guest", passwordOf("guest").c_str()));
        std::string line;
        ASSERT_TRUE(nextLine(guest, line));
        EXPECT_EQ("register_result", Json::parse(line).value("type", "")) << line;
    }
    Client& a = signedIn("ann");
    Client& b = signedIn("bob");
    Client& c = signedIn("cid");
    Client& d = signedIn("dan");
    Client& e = signedIn("eve");
    Client& f = signedIn("fay");
    Client& g = signedIn("gus");
    Client& h = signedIn("hal");

    Json ta = join(a, "");
    std::string x = ta["data"].value("code", "");
    ASSERT_EQ(static_cast<size_t>(kRoomCodeLength), x.size()) << ta.dump();
    EXPECT_EQ(std::string::npos, x.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789")) << x;
    EXPECT_EQ(32u, ta["data"].value("token", "").size());
    EXPECT_EQ(std::string::npos, ta["data"].value("token", "").find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(roomPort(), ta["data"].value("port", 0));
    EXPECT_EQ(3, ta["data"].value("size", 0));

    struct Step {
        Client* who;
        std::string code;     // "x": ann's room, in lower case
        std::string type;
        std::string room;     // the room the ticket names ("x", "y": the second room opened), or the refusal
        int slot;
    };
    std::string lowerX = x;
    for (char& ch : lowerX) ch = static_cast<char>(tolower(ch));
    std::vector<Step> steps = {
        {&b, "", "room_ticket", "x", 1},
        {&c, lowerX, "room_ticket", "x", 2},
        {&d, "", "room_ticket", "y", 0},          // ann's room is full: a new one
        {&e, "", "room_ticket", "y", 1},
        {&f, x, "room_refused", "full", -1},
        {&f, "ZZZZ", "room_refused", "unknown", -1},
    };
    std::string y;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code + " -> " + s.room);
        Json r = join(*s.who, s.code);
        ASSERT_EQ(s.type, r.value("type", "")) << r.dump();
        if (s.type == "room_refused") {
            EXPECT_EQ(s.room, r["data"].value("reason", ""));
            EXPECT_EQ(s.room == "full" ? "Комната заполнена" : "Нет комнаты с таким кодом",
                      r["data"].value("message", ""));
            continue;
        }
        std::string code = r["data"].value("code", "");
        if (s.room == "y" && y.empty()) y = code;
        EXPECT_EQ(s.room == "x" ? x : y, code);
        EXPECT_NE(x, y);
        EXPECT_EQ(s.slot, r["data"].value("slot", -1));
    }
    Json l = list(a);
    ASSERT_EQ(2u, l["data"]["rooms"].size()) << l.dump();
    for (const Json& room : l["data"]["rooms"]) {
        EXPECT_EQ(room.value("code", "") == x ? 3 : 2, room.value("players", 0)) << l.dump();
        EXPECT_EQ(3, room.value("size", 0));
        EXPECT_EQ(kFirstWave, room.value("wave", 0));
    }
    // Two leave ann's room: the other is now the fullest with a place.
    sendLine(a, kRoomLeaveLine);
    sendLine(b, kRoomLeaveLine);
    Json afterLeave = list(c);
    for (const Json& room : afterLeave["data"]["rooms"])
        EXPECT_EQ(room.value("code", "") == x ? 1 : 2, room.value("players", 0)) << afterLeave.dump();
    Json tg = join(g, "");
    EXPECT_EQ(y, tg["data"].value("code", "")) << tg.dump();
    EXPECT_EQ(2, tg["data"].value("slot", -1));
    Json th = join(h, "");
    EXPECT_EQ(x, th["data"].value("code", "")) << th.dump();
    EXPECT_EQ(0, th["data"].value("slot", -1)) << "the lowest free place";
    // A room nobody holds a place in any more is closed.
    sendLine(c, kRoomLeaveLine);
    sendLine(h, kRoomLeaveLine);
    EXPECT_TRUE(waitFor([&] {
        Json now = list(c);
        for (const Json& room : now["data"]["rooms"])
            if (room.value("code", "") == x) return false;
        return now["data"]["rooms"].size() == 1;
    })) << list(c).dump();
}

// ---- Who may speak on the room port ------------------------------------------

// Past --rooms-max open rooms, a join that needs a new one is refused as
// busy; a room that closes makes way.
TEST_F(RoomsTest, PastTheMostRoomsANewRoomIsRefusedAsBusy) {
    startRooms({"--room-size", "1", "--rooms-max", "2"});
    Client& a = signedIn("ann");
    Client& b = signedIn("bob");
    Client& c = signedIn("cid");
    EXPECT_EQ("room_ticket", join(a, "").value("type", ""));
    EXPECT_EQ("room_ticket", join(b, "").value("type", ""));
    Json busy = join(c, "");
    ASSERT_EQ("room_refused", busy.value("type", "")) << busy.dump();
    EXPECT_EQ("busy", busy["data"].value("reason", ""));
    EXPECT_EQ("Сервер занят, попробуйте позже", busy["data"].value("message", ""));
    sendLine(a, kRoomLeaveLine);
    Json after;
    ASSERT_TRUE(waitUntil(
        [&] {
            after = join(c, "");
            return after.value("type", "") == "room_ticket";
        },
        kWaitMs))
        << after.dump();
}

TEST_F(RoomsTest, ATokenServesOnceAndStrangersGetNothing) {
    startRooms();
    Client& a = signedIn("ann");
    // A second join replaces the ticket of the first, unused.
    std::string replaced = join(a, "")["data"].value("token", "");
    Json ticket = join(a, "");
    ASSERT_NE(replaced, ticket["data"].value("token", ""));
    RoomClient& ann = enter(ticket);
    EXPECT_EQ(0, ann.welcome.slot);
    std::string used = ticket["data"].value("token", "");

    struct Row {
        const char* what;
        std::function<void(RoomClient&)> send;
        const char* why;   // the server's reason in its log
    };
    RoomInput in = {};
    in.seq = 1;
    RoomHello wrongVersion = roomClientHelloOf(used);
    wrongVersion.version = kRoomWireVersion + 1;
    const std::vector<Row> rows = {
        {"the used token again", [&](RoomClient& c) { roomClientHello(c, used); }, "no such ticket"},
        {"a token a later join replaced", [&](RoomClient& c) { roomClientHello(c, replaced); }, "no such ticket"},
        {"a token never given", [&](RoomClient& c) { roomClientHello(c, std::string(32, '7')); }, "no such ticket"},
        {"another version", [&](RoomClient& c) { roomClientSend(c, encodeHello(wrongVersion), kChanEvents, true); },
         "no hello first"},
        {"a hello sent unreliably", [&](RoomClient& c) { roomClientSend(c, encodeHello(roomClientHelloOf(std::string(32, '5'))), kChanEvents, false); },
         "no hello first"},
        {"an input first", [&](RoomClient& c) { roomClientSend(c, encodeInput(in), kChanState, false); },
         "no hello first"},
        {"bytes of no message", [&](RoomClient& c) { roomClientSend(c, "\x7f garbage", kChanEvents, true); },
         "no hello first"},
        {"nothing at all", [&](RoomClient&) {}, "no hello in time"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RoomClient& c = connectOnly();
        r.send(c);
        std::string line = "room peer " + peerName(c) + " reset: " + r.why;
        EXPECT_TRUE(roomClientUntil(c, [&] {
            roomClientPump(ann);
            return procOutput(proc).find(line) != std::string::npos;
        })) << procOutput(proc);
        roomClientPump(c);
        EXPECT_EQ(0u, c.received) << "the server answered a peer it refuses";
        EXPECT_FALSE(c.welcomed);
    }
    // Ann's own link was not touched by any of them.
    size_t before = ann.snapshots.rbegin()->first;
    EXPECT_TRUE(roomClientUntil(ann, [&] { return ann.latest.seq > before + 2; }));
    EXPECT_FALSE(ann.disconnected);
}

TEST_F(RoomsTest, DatagramsThatAreNoPeerGetNoBytesBack) {
    startRooms();
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(roomPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Short, long, zeros, and bytes shaped like an ENet header with a token in them.
    std::vector<std::string> datagrams = {"x", std::string(1200, 'A'), std::string(48, '\0'),
                                          std::string("\x80\x00\x12\x34\x82\xff", 6) + std::string(40, '\x01')};
    Client& a = signedIn("ann");
    Json ticket = join(a, "");
    std::string token = ticket["data"].value("token", "");
    datagrams.push_back(std::string(reinterpret_cast<const char*>(encodeHello(roomClientHelloOf(token)).data()),
                                    encodeHello(roomClientHelloOf(token)).size()));
    size_t sent = 0;
    for (int round = 0; round < 20; round++)
        for (const std::string& d : datagrams)
            if (sendto(udp, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) sent += d.size();
    ASSERT_GT(sent, 0u);
    // A real player after them: once it is welcomed, the server has read them all.
    RoomClient& ann = enter(ticket);
    EXPECT_TRUE(ann.welcomed) << "the stray hello used the ticket up";
    char buf[2048];
    ssize_t got = recv(udp, buf, sizeof buf, 0);
    EXPECT_LT(got, 0) << got << " bytes came back for " << sent << " sent";
    close(udp);
}

// ---- The fight as the players see it -----------------------------------------

TEST_F(RoomsTest, WelcomeRosterAndSnapshotsTwentyTimesAGameSecond) {
    startRooms();
    Client& a = signedIn("ann");
    Json ticket = join(a, "");
    RoomClient& ann = enter(ticket);
    EXPECT_EQ(ticket["data"].value("code", ""), std::string(ann.welcome.code));
    EXPECT_EQ(kRoomSizeDefault, ann.welcome.roomSize);
    EXPECT_EQ(kRoomTickHz, ann.welcome.tickHz);
    ASSERT_TRUE(roomClientUntil(ann, [&] { return roomClientEvents(ann, kEventRoster) > 0; }));
    EXPECT_EQ("ann", std::string(ann.events.front().name));
    EXPECT_TRUE(ann.events.front().flag);
    // Acknowledged snapshots come back as deltas; every one decodes.
    const size_t kSnapshots = 40;
    ASSERT_TRUE(roomClientUntil(ann, [&] {
        roomClientInput(ann, 0, 0, 0);
        return ann.snapshots.size() >= kSnapshots;
    }));
    EXPECT_TRUE(ann.bad.empty()) << ann.bad.front();
    EXPECT_GT(ann.deltas, kSnapshots / 2);
    // One snapshot per kSnapshotEveryTicks of the room's clock.
    const RoomSnapshot* prev = nullptr;
    for (const auto& kv : ann.snapshots) {
        if (prev && kv.first == prev->seq + 1) {
            EXPECT_EQ(prev->serverTimeMs + kSnapshotGapMs, kv.second.serverTimeMs);
        }
        prev = &kv.second;
    }
    EXPECT_EQ(0, ann.latest.you);
    EXPECT_TRUE(ann.latest.players[0].present);
    EXPECT_TRUE(ann.latest.players[0].connected);
    EXPECT_FALSE(ann.latest.players[1].present);
}

TEST_F(RoomsTest, TwoPlayersOfARoomSeeTheSameZombies) {
    startRooms();
    Client& a = signedIn("ann");
    Client& b = signedIn("bob");
    RoomClient& ann = enter(join(a, ""));
    RoomClient& bob = enter(join(b, ""));
    EXPECT_EQ(std::string(ann.welcome.code), std::string(bob.welcome.code));
    EXPECT_EQ(1, bob.welcome.slot);
    // A moment both were shown, with zombies in it.
    uint32_t common = 0;
    auto findCommon = [&] {
        for (const auto& kv : ann.snapshots) {
            if (kv.second.zombies.empty()) continue;
            for (const auto& kb : bob.snapshots)
                if (kb.second.serverTimeMs == kv.second.serverTimeMs) common = kv.second.serverTimeMs;
        }
        return common != 0;
    };
    ASSERT_TRUE(roomClientUntil(ann, [&] {
        roomClientPump(bob);
        roomClientInput(ann, 0, 0, 0);
        roomClientInput(bob, 0, 0, 0);
        return findCommon();
    }));
    const RoomSnapshot* sa = nullptr;
    const RoomSnapshot* sb = nullptr;
    for (const auto& kv : ann.snapshots)
        if (kv.second.serverTimeMs == common) sa = &kv.second;
    for (const auto& kv : bob.snapshots)
        if (kv.second.serverTimeMs == common) sb = &kv.second;
    ASSERT_TRUE(sa && sb);
    ASSERT_EQ(sa->zombies.size(), sb->zombies.size());
    for (size_t i = 0; i < sa->zombies.size(); i++) {
        EXPECT_EQ(sa->zombies[i].id, sb->zombies[i].id);
        EXPECT_EQ(sa->zombies[i].x, sb->zombies[i].x);
        EXPECT_EQ(sa->zombies[i].z, sb->zombies[i].z);
    }
    EXPECT_TRUE(sa->players[1].present) << "ann sees bob";
    EXPECT_EQ(1, sb->you);
    EXPECT_TRUE(ann.bad.empty() && bob.bad.empty());
}

// ---- Moves by the rules ------------------------------------------------------

// A scripted player's own walk, and the times the server put it elsewhere
// than it said it went.
struct Walker {
    RoomClient* c;
    Vec3 at = {0, 0, 0};
    uint32_t checked = 0;
    std::set<uint32_t> refusedOnPurpose;   // inputs the server is to put right
    std::vector<std::string> corrections;
};

void noteCorrections(Walker& w) {
    for (const auto& kv : w.c->snapshots) {
        if (kv.first <= w.checked) continue;
        w.checked = kv.first;
        auto in = w.c->sentInputs.find(kv.second.ackInput);
        if (in == w.c->sentInputs.end() || w.refusedOnPurpose.count(in->first)) continue;
        Vec3 said = {in->second.x, in->second.y, in->second.z};
        if (!near(ownPlace(kv.second), said))
            w.corrections.push_back("input " + std::to_string(in->first) + " to " + text(said) + " kept at " +
                                    text(ownPlace(kv.second)));
    }
}

bool acknowledged(Walker& w, uint32_t seq) {
    bool ok = roomClientUntil(*w.c, [&] { return w.c->latest.ackInput >= seq; });
    noteCorrections(w);
    return ok;
}

// In a straight line at walking pace, an input each frame of the game.
void walkTo(Walker& w, Vec3 to) {
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        float dx = to.x - w.at.x, dy = to.y - w.at.y, dz = to.z - w.at.z;
        float left = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (left < 1e-4f) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kInputEveryMs));
        auto now = std::chrono::steady_clock::now();
        float dt = std::chrono::duration<float>(now - last).count();
        last = now;
        float step = std::fmin(kWalkPace * dt, left);
        w.at = {w.at.x + dx / left * step, w.at.y + dy / left * step, w.at.z + dz / left * step};
        roomClientInput(*w.c, w.at.x, w.at.y, w.at.z);
        roomClientPump(*w.c);
        noteCorrections(w);
    }
    acknowledged(w, w.c->inputSeq);
}

TEST_F(RoomsTest, ImpossibleMovesAreRefusedAndALegalWalkNeverCorrected) {
    startRooms();
    Client& a = signedIn("ann");
    RoomClient& ann = enter(join(a, ""));
    Walker w;
    w.c = &ann;
    ASSERT_TRUE(near(ownPlace(ann.latest), w.at)) << text(ownPlace(ann.latest));

    struct Row {
        const char* what;
        Vec3 to;
        bool allowed;
    };
    auto tryRows = [&](const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            uint32_t seq = roomClientInput(ann, r.to.x, r.to.y, r.to.z);
            // The game snaps back to the server's place after a refusal.
            if (!r.allowed) w.refusedOnPurpose.insert(seq);
            ASSERT_TRUE(acknowledged(w, seq));
            if (r.allowed) {
                EXPECT_TRUE(near(ownPlace(ann.latest), r.to)) << text(ownPlace(ann.latest));
                w.at = r.to;
            } else {
                EXPECT_TRUE(near(ownPlace(ann.latest), w.at)) << "moved to " << text(ownPlace(ann.latest));
            }
        }
    };
    // To a fence post (a 0.3 m box at x = -22, z = 0).
    walkTo(w, {-21.4f, 0, 0});
    tryRows({
        {"through the post", {-22.6f, 0, 0}, false},
        {"into the post", {-21.9f, 0, 0}, false},
        {"flying: higher than a jump from the ground", {-21.4f, 2.0f, 0}, false},
        {"a jump's height", {-21.4f, 1.4f, 0}, true},
        {"back down", {-21.4f, 0, 0}, true},
    });
    // Between the posts, then to the arena's edge.
    walkTo(w, {-21.4f, 0, 2.5f});
    walkTo(w, {-48.5f, 0, 2.5f});
    tryRows({
        {"out of the arena", {-49.4f, 0, 2.5f}, false},
        {"too fast: 6 m at once", {-48.5f, 0, 8.5f}, false},
        {"a step along the edge", {-48.5f, 0, 3.5f}, true},
    });
    EXPECT_TRUE(w.corrections.empty()) << w.corrections.size() << " corrections, the first: " << w.corrections[0];
    // Running: faster than walking for two seconds gets no further than walking would.
    Vec3 from = w.at;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kInputEveryMs));
        w.at.z += 3.0f * kWalkSpeed / 60.0f;
        roomClientInput(ann, w.at.x, w.at.y, w.at.z);
        roomClientPump(ann);
    }
    ASSERT_TRUE(acknowledged(w, ann.inputSeq));
    float ran = ownPlace(ann.latest).z - from.z;
    EXPECT_LT(ran, kWalkSpeed * 2.5f + 1.0f) << "ran " << ran << " m in 2 s";
    EXPECT_GT(ran, 1.0f) << "moved at all";
    EXPECT_TRUE(logSays("moves refused"));
}

// ---- Actions by the rules ----------------------------------------------------

size_t bulletsOf(const RoomSnapshot& s) {
    size_t n = 0;
    for (const WireBullet& b : s.bullets) n += b.owner == s.you;
    return n;
}

TEST_F(RoomsTest, ShotsAndThrowsTheRulesRefuse) {
    startRooms({"--room-size", "4"});
    struct Row {
        const char* who;
        const char* what;
        std::function<void(RoomClient&)> act;
    };
    auto waitServerMs = [](RoomClient& c, uint32_t ms) {
        uint32_t until = c.latest.serverTimeMs + ms;
        return roomClientUntil(c, [&] { return c.latest.serverTimeMs >= until; });
    };
    const std::vector<Row> rows = {
        {"ann", "a shot of the AK not owned",
         [](RoomClient& c) { roomClientAction(c, kActionShoot, kUp, kWeaponAK, c.latest.serverTimeMs); }},
        {"bob", "the AK taken up, not owned",
         [](RoomClient& c) { roomClientAction(c, kActionWeapon, kUp, kWeaponAK, c.latest.serverTimeMs); }},
        {"cid", "a second shot within the pistol's cooldown",
         [](RoomClient& c) {
             roomClientAction(c, kActionShoot, kUp, kWeaponPistol, c.latest.serverTimeMs);
             roomClientAction(c, kActionShoot, kUp, kWeaponPistol, c.latest.serverTimeMs);
         }},
        {"dan", "a grenade when none are left",
         [&](RoomClient& c) {
             for (int g = kStartGrenades; g > 0; g--) {
                 roomClientAction(c, kActionThrow, kUp, kWeaponPistol, c.latest.serverTimeMs);
                 ASSERT_TRUE(roomClientUntil(c, [&] { return c.latest.players[c.latest.you].grenades == g - 1; }));
                 ASSERT_TRUE(waitServerMs(c, 1000));   // the throw's cooldown
             }
             roomClientAction(c, kActionThrow, kUp, kWeaponPistol, c.latest.serverTimeMs);
         }},
    };
    std::string code;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Client& line = signedIn(r.who);
        RoomClient& c = enter(join(line, code));
        code = c.welcome.code;
        r.act(c);
        std::string refused = "slot " + std::to_string(c.welcome.slot) + " " + r.who +
                              ": 0 moves refused, 1 actions refused";
        EXPECT_TRUE(roomClientUntil(c, [&] { return procOutput(proc).find(refused) != std::string::npos; }))
            << procOutput(proc);
        uint32_t after = c.latest.seq + 1;
        ASSERT_TRUE(roomClientUntil(c, [&] { return c.latest.seq > after; }));
        size_t most = 0;
        for (const auto& kv : c.snapshots) most = std::max(most, bulletsOf(kv.second));
        const WireFighter& me = c.latest.players[c.latest.you];
        EXPECT_EQ(kWeaponPistol, me.weapon);
        EXPECT_FALSE(me.hasAK);
        EXPECT_GE(me.grenades, 0);
        EXPECT_LE(most, 1u) << "both shots fired";
    }
}

// What the account owns in the store comes with the body: the AK and the
// armour bought are theirs in the room; what the game says it owns is not
// looked at, whether true, false or no JSON true at all.
TEST_F(RoomsTest, TheGoodsAPlayerOwnsComeIntoTheRoom) {
    startRooms({"--room-size", "4"});
    struct Row {
        const char* who;
        const char* owned;   // the join's extra fields
        bool ak, armor;      // what the store holds, and so the body
    };
    const Row rows[] = {
        {"eve", ",\"ak\":true,\"armor\":true", true, true},
        {"fay", ",\"ak\":true", false, false},
        {"gus", "", true, false},
        {"hal", ",\"ak\":\"yes\",\"armor\":1", false, true},
    };
    std::string code;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.who);
        owns(r.who, r.ak, r.armor);
        Client& line = signedIn(r.who);
        sendLine(line, "{\"type\":\"room_join\",\"data\":{\"code\":\"" + code + "\"" + r.owned + "}}");
        RoomClient& c = enter(nextOf(line, {"room_ticket", "room_refused"}));
        code = c.welcome.code;
        const WireFighter& me = c.latest.players[c.latest.you];
        EXPECT_EQ(r.ak, me.hasAK);
        EXPECT_EQ(r.armor, me.hasArmor);
        if (!r.ak) continue;
        roomClientAction(c, kActionWeapon, kUp, kWeaponAK, c.latest.serverTimeMs);
        EXPECT_TRUE(roomClientUntil(c, [&] { return c.latest.players[c.latest.you].weapon == kWeaponAK; }))
            << "the AK owned is taken up";
    }
}

// A shot held back by a lost datagram comes in right behind the next one:
// fired a cooldown apart on the player's own clock, both count; fired at
// once, the second is refused.
TEST_F(RoomsTest, ShotsFiredApartCountWhenTheyArriveTogether) {
    startRooms({"--room-size", "4"});
    struct Row {
        const char* who;
        uint32_t apartMs;   // between the two shots' view times
        size_t bullets;
    };
    const Row rows[] = {{"ivy", 100, 2}, {"jon", 0, 1}};
    std::string code;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.who);
        owns(r.who, true, false);
        Client& line = signedIn(r.who);
        sendLine(line, "{\"type\":\"room_join\",\"data\":{\"code\":\"" + code + "\"}}");
        RoomClient& c = enter(nextOf(line, {"room_ticket", "room_refused"}));
        code = c.welcome.code;
        roomClientAction(c, kActionWeapon, kUp, kWeaponAK, c.latest.serverTimeMs);
        ASSERT_TRUE(roomClientUntil(c, [&] { return c.latest.players[c.latest.you].weapon == kWeaponAK; }));
        uint32_t seen = c.latest.serverTimeMs;
        roomClientAction(c, kActionShoot, kUp, kWeaponAK, seen - r.apartMs);
        roomClientAction(c, kActionShoot, kUp, kWeaponAK, seen);
        uint32_t after = c.latest.seq + 2;
        ASSERT_TRUE(roomClientUntil(c, [&] { return c.latest.seq > after; }));
        size_t most = 0;
        for (const auto& kv : c.snapshots) most = std::max(most, bulletsOf(kv.second));
        EXPECT_EQ(r.bullets, most);
    }
}

// ---- Lag compensation --------------------------------------------------------

const float kZombiePace = 1.8f;        // an ordinary zombie's walk, m/s
const float kBulletPace = 28.0f;       // m/s
const float kBulletLead = 0.5f;        // a bullet starts this far ahead of the muzzle
const float kMuzzleRise = 1.55f;
const float kChestRise = 0.9f;
const float kReachTierOne = 0.5f;      // a bullet's reach of a tier-1 zombie's chest
const float kLureLead = 2.2f;          // the lure keeps the zombie this far behind
const float kShooterAside = 3.0f;      // the shooter stands this far off the zombie's path

const WireZombie* zombieIn(const RoomSnapshot& s, uint32_t id) {
    for (const WireZombie& z : s.zombies)
        if (z.id == id) return &z;
    return nullptr;
}

// Where the zombie was at the room's time t, between the snapshots around it.
bool zombieAt(const RoomClient& c, uint32_t id, double t, Vec3& out) {
    const RoomSnapshot* before = nullptr;
    for (const auto& kv : c.snapshots) {
        const WireZombie* z = zombieIn(kv.second, id);
        if (!z) continue;
        if (kv.second.serverTimeMs <= t) {
            before = &kv.second;
            continue;
        }
        if (!before) return false;
        const WireZombie* a = zombieIn(*before, id);
        double f = (t - before->serverTimeMs) / (kv.second.serverTimeMs - before->serverTimeMs);
        out = {static_cast<float>(a->x + f * (z->x - a->x)), a->y, static_cast<float>(a->z + f * (z->z - a->z))};
        return true;
    }
    return false;
}

float distanceToLine(Vec3 p, Vec3 from, Vec3 dir) {
    Vec3 d = {p.x - from.x, p.y - from.y, p.z - from.z};
    float along = d.x * dir.x + d.y * dir.y + d.z * dir.z;
    Vec3 off = {d.x - along * dir.x, d.y - along * dir.y, d.z - along * dir.z};
    return std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z);
}

// Ann lures a zombie past bob, who shoots at where he saw it a moment ago:
// where it was when his view of the room was taken, no longer where it is.
TEST_F(RoomsTest, AShotAtWhereAZombieWasSeenHitsIt) {
    startRooms();
    Client& a = signedIn("ann");
    Client& b = signedIn("bob");
    RoomClient& ann = enter(join(a, ""));
    RoomClient& bob = enter(join(b, ""));
    // A zombie coming for ann (bob stands on her spot: the tie goes to her),
    // near enough that nothing stands between; the arena is open for 5 m
    // around the middle.
    uint32_t id = 0;
    Vec3 seen = {};
    ASSERT_TRUE(roomClientUntil(ann, [&] {
        roomClientPump(bob);
        for (const WireZombie& z : ann.latest.zombies)
            if (std::hypot(z.x, z.z) < 5.0f) {
                id = z.id;
                seen = {z.x, z.y, z.z};
            }
        return id != 0;
    }, 30000));
    float len = std::hypot(seen.x, seen.z);
    Vec3 u = {-seen.x / len, 0, -seen.z / len};   // its way, towards ann
    Vec3 v = {-u.z, 0, u.x};
    Walker wb;
    wb.c = &bob;
    walkTo(wb, {kShooterAside * v.x, 0, kShooterAside * v.z});
    ASSERT_TRUE(wb.corrections.empty()) << wb.corrections[0];
    // Once it is close, ann walks on along its way at its own pace: it
    // follows her past bob without slowing.
    auto along = [&](const RoomClient& c) {
        const WireZombie* z = zombieIn(c.latest, id);
        return z ? z->x * u.x + z->z * u.z : NAN;
    };
    ASSERT_TRUE(roomClientUntil(ann, [&] {
        roomClientPump(bob);
        return along(ann) >= -kLureLead;
    }));
    Vec3 lure = {0, 0, 0};
    auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(roomClientUntil(bob, [&] {
        auto now = std::chrono::steady_clock::now();
        float dt = std::chrono::duration<float>(now - last).count();
        if (dt * 1000 >= kInputEveryMs) {
            last = now;
            lure = {lure.x + u.x * kZombiePace * dt, 0, lure.z + u.z * kZombiePace * dt};
            roomClientInput(ann, lure.x, lure.y, lure.z);
        }
        roomClientPump(ann);
        return along(bob) >= 0.3f;
    }));
    // Bob's view is the snapshot he has; the server rewinds at most 300 ms,
    // so his shot is carried from then, and meets the zombie where it was a
    // bullet's flight later.
    const RoomSnapshot& shown = bob.latest;
    const WireFighter& me = shown.players[shown.you];
    Vec3 muzzle = {me.x, me.y + kMuzzleRise, me.z};
    double now = shown.serverTimeMs + 1000.0 / kRoomTickHz / 2;   // when the server takes the shot, about
    Vec3 chest = {}, dir = {};
    float flight = 0;
    for (int pass = 0; pass < 3; pass++) {
        Vec3 z;
        ASSERT_TRUE(zombieAt(bob, id, now - kRewindMsMax + flight * 1000, z));
        chest = {z.x, z.y + kChestRise, z.z};
        Vec3 d = {chest.x - muzzle.x, chest.y - muzzle.y, chest.z - muzzle.z};
        float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        dir = {d.x / l, d.y / l, d.z / l};
        flight = (l - kBulletLead) / kBulletPace;
    }
    // Not vacuous: a shot along this line at the zombie as it is would miss.
    const WireZombie* z = zombieIn(shown, id);
    ASSERT_TRUE(z);
    float ahead = kZombiePace * (static_cast<float>(now - shown.serverTimeMs) / 1000 + flight);
    Vec3 then = {z->x + u.x * ahead, z->y + kChestRise, z->z + u.z * ahead};
    EXPECT_GT(distanceToLine(then, muzzle, dir), kReachTierOne) << "the shot would hit without rewinding";
    float hpBefore = z->hp;
    roomClientAction(bob, kActionShoot, dir, kWeaponPistol, shown.serverTimeMs - 2 * kRewindMsMax);
    uint32_t until = shown.serverTimeMs + 1500;
    bool hit = false;
    roomClientUntil(bob, [&] {
        roomClientPump(ann);
        const WireZombie* now = zombieIn(bob.latest, id);
        hit = now && now->hp < hpBefore;
        return hit || bob.latest.serverTimeMs > until;
    });
    EXPECT_TRUE(hit) << "the zombie kept its health";
}

// ---- What must arrive ---------------------------------------------------------

// A player who stands still is bitten down; alone, that ends the run, and
// the end tells every slot's results.
TEST_F(RoomsTest, APlayerDownAloneEndsTheRunWithItsResults) {
    startRooms();
    Client& a = signedIn("ann");
    RoomClient& ann = enter(join(a, ""));
    ASSERT_TRUE(roomClientUntil(ann, [&] {
        roomClientInput(ann, 0, 0, 0);
        return roomClientEvents(ann, kEventEnd) > 0;
    }, 60000)) << "the run did not end";
    const RoomEvent* down = nullptr;
    const RoomEvent* end = nullptr;
    for (const RoomEvent& e : ann.events) {
        if (e.kind == kEventDown && !down) down = &e;
        if (e.kind == kEventEnd) end = &e;
    }
    ASSERT_TRUE(down) << "no word of going down";
    EXPECT_EQ(0, down->slot);
    EXPECT_LT(down, end) << "down comes before the end";
    EXPECT_FALSE(end->flag) << "lost, not won";
    ASSERT_EQ(1u, end->results.size());
    EXPECT_EQ(0, end->results[0].slot);
    EXPECT_EQ("ann", std::string(end->results[0].name));
    EXPECT_EQ(ann.latest.players[0].kills, end->results[0].kills);
    EXPECT_EQ(ann.latest.players[0].hips, end->results[0].hips);
    EXPECT_TRUE(roomClientUntil(ann, [&] { return ann.latest.gameOver; }));
}

// ---- Coming back -------------------------------------------------------------

TEST_F(RoomsTest, APlayerBackWithinTheHoldGetsTheSameSlotAndBody) {
    startRooms();
    Client& b = signedIn("bob");
    RoomClient& bob = enter(join(b, ""));
    struct Row {
        const char* how;
        bool lineClosed;   // else the game's ENet goodbye
    };
    const std::vector<Row> rows = {{"ENet's goodbye", false}, {"the line link closed", true}};
    Client* a = &signedIn("ann");
    Walker w;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.how);
        RoomClient& ann = enter(join(*a, ""));
        ASSERT_EQ(1, ann.welcome.slot);
        w = Walker();
        w.c = &ann;
        w.at = ownPlace(ann.latest);
        walkTo(w, {w.at.x + 1.5f, 0, w.at.z + 1.0f});
        Vec3 left = ownPlace(ann.latest);
        ASSERT_TRUE(near(left, w.at));
        if (r.lineClosed) {
            closeClient(*a);
            // The server ends the room link with the session.
            EXPECT_TRUE(roomClientUntil(ann, [&] { return ann.disconnected; }));
            lines.push_back(connectClient(port));
            a = &lines.back();
            sendLine(*a, msgLogin("ann", passwordOf("ann").c_str()));
            EXPECT_TRUE(nextOf(*a, {"login_result"})["data"].value("ok", false));
        } else {
            roomClientClose(ann);
        }
        // Bob sees ann's body kept, her link gone, for a while of the room's
        // time: long past any sweep, well within the hold.
        uint32_t keptSince = 0;
        ASSERT_TRUE(roomClientUntil(bob, [&] {
            roomClientInput(bob, 0, 0, 0);
            const WireFighter& f = bob.latest.players[1];
            if (!f.present || f.connected) {
                EXPECT_EQ(0u, keptSince) << "ann's body went";
                keptSince = 0;
                return false;
            }
            if (keptSince == 0) keptSince = bob.latest.serverTimeMs;
            return bob.latest.serverTimeMs >= keptSince + kHeldSeenMs;
        }));
        Json again = join(*a, "");
        EXPECT_EQ(std::string(bob.welcome.code), again["data"].value("code", ""));
        EXPECT_EQ(1, again["data"].value("slot", -1));
        RoomClient& back = enter(again);
        EXPECT_EQ(1, back.welcome.slot);
        EXPECT_TRUE(near(ownPlace(back.latest), left)) << text(ownPlace(back.latest)) << " not " << text(left);
        ASSERT_TRUE(roomClientUntil(bob, [&] { return bob.latest.players[1].connected; }));
        roomClientClose(back);
    }
}

// ---- One player cannot spoil the room for the others --------------------------

TEST_F(RoomsTest, AFloodingOrGarbledPlayerLeavesARoomMateUntouched) {
    startRooms();
    Client& a = signedIn("ann");
    Client& b = signedIn("bob");
    Client& c = signedIn("cid");
    RoomClient& ann = enter(join(a, ""));
    RoomClient& bob = enter(join(b, ""));
    RoomClient& cid = enter(join(c, ""));
    uint32_t firstSeq = ann.latest.seq;
    // Bob at ten times the game's rate, cid with bytes of no message, while
    // ann plays at the game's own rate.
    auto start = std::chrono::steady_clock::now();
    bool garbled = false;
    std::vector<std::string> lagging;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        for (int i = 0; i < 10; i++) roomClientInput(bob, 0, 0, 0);
        roomClientInput(ann, 0, 0, 0);
        if (!garbled && std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
            roomClientSend(cid, "\x06\xff\xff\xff", kChanEvents, true);
            garbled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kInputEveryMs));
        uint32_t shown = ann.latest.seq;
        roomClientPump(ann);
        roomClientPump(bob);
        roomClientPump(cid);
        // Ann's inputs are applied as they come, the flood beside them or not.
        if (ann.latest.seq != shown && ann.latest.ackInput + kAckLagInputs < ann.inputSeq)
            lagging.push_back(std::to_string(ann.inputSeq - ann.latest.ackInput));
    }
    EXPECT_TRUE(lagging.empty()) << lagging.size() << " snapshots behind ann's inputs, by " << lagging[0];
    uint32_t lastSent = ann.inputSeq;
    ASSERT_TRUE(roomClientUntil(ann, [&] { return ann.latest.ackInput >= lastSent; }))
        << "ann's inputs were dropped";
    // Bob's inputs were dropped, and none of ann's: a sweep logs every
    // player's drops at once, ann's slot before bob's.
    EXPECT_TRUE(logSays("bob: 0 moves refused, 0 actions refused"));
    EXPECT_EQ(std::string::npos, procOutput(proc).find(" slot 0 ann: ")) << procOutput(proc);
    EXPECT_TRUE(logSays("reset: not a message of the room wire"));
    EXPECT_TRUE(roomClientUntil(ann, [&] { return !ann.latest.players[2].connected; }));
    // Every snapshot of those two seconds reached ann, one per snapshot interval.
    size_t missing = 0;
    const RoomSnapshot* prev = nullptr;
    for (const auto& kv : ann.snapshots) {
        if (kv.first <= firstSeq) continue;
        if (prev) {
            missing += kv.first - prev->seq - 1;
            EXPECT_EQ(kSnapshotGapMs * (kv.first - prev->seq), kv.second.serverTimeMs - prev->serverTimeMs);
        }
        prev = &kv.second;
    }
    EXPECT_EQ(0u, missing);
    EXPECT_GE(ann.latest.seq - firstSeq, 2u * 1000 / kSnapshotGapMs - 2);
    EXPECT_TRUE(ann.bad.empty());
}

}  // namespace
