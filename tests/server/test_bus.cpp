// Two real brakvel-server processes, each with its own database, joined
// through a real redis-server on loopback: one session per account across
// them, presence and chat across them, the server list, and how they
// weather Redis going away and one of them being killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "counting_port.h"
#include "net/protocol.h"
#include "server/config.h"
#include "redis_proc.h"
#include "room_client.h"
#include "server/bus.h"
#include "server_harness.h"

namespace {

typedef nlohmann::json Json;

const char kLinkedLog[] = "[Server] Bus: linked to Redis";
const char kLostLog[] = "[Server] Bus: no link to Redis";
const char kBackLog[] = "[Server] Bus: the link to Redis";
const char kServerListLine[] = "{\"type\":\"server_list\",\"data\":{}}";
// A killed server's entry and players go with their expiry, read a second
// later at most: well within this.
const int kExpiryWaitMs = (kBusExpirySec + 10) * 1000;
// server_list is answered once a second per connection: a poll of it waits this between asks.
const int kListPollMs = 1100;
// While Redis is down its port hangs up on every try; this many tries (a
// connection or two each) show the servers kept trying, logging nothing new.
const int kTriesWhileDown = 8;

std::string passwordOf(const std::string& user) { return "Secr3t-" + user + "-pw"; }

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct Node {
    std::string name;
    std::string db;
    Proc proc;
    int port = 0;
};

class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(redisStart(redis)) << procOutput(redis.proc);
    }

    void TearDown() override {
        for (Client& c : clients) closeClient(c);
        for (auto& n : nodes) {
            if (n->proc.pid > 0) {
                EXPECT_EQ(0, procStop(n->proc, kStopMs)) << n->name;
            }
        }
        redisRemove(redis);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A server on the network, linked to Redis before this returns.
    Node& startNode(const std::string& name) {
        nodes.push_back(std::unique_ptr<Node>(new Node()));
        Node& n = *nodes.back();
        n.name = name;
        n.db = dir + "/" + name + ".db";
        n.port = startTestServer(n.proc, n.db,
                                 {"--redis", "127.0.0.1:" + std::to_string(redis.port), "--server-name", name});
        EXPECT_GT(n.port, 0) << procOutput(n.proc);
        EXPECT_TRUE(procWaitOutput(n.proc, kLinkedLog, kWaitMs)) << procOutput(n.proc);
        return n;
    }

    // The next line of one of these types; others are passed over.
    Json nextOf(Client& c, const std::vector<std::string>& types, int ms = kWaitMs) {
        auto end = deadline(ms);
        std::string line;
        while (msLeft(end) > 0 && nextLine(c, line, static_cast<int>(msLeft(end)))) {
            Json j = Json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            for (const std::string& t : types)
                if (j.value("type", "") == t) return j;
        }
        return Json::object();
    }

    // A line of this type naming this player, others passed over.
    bool seen(Client& c, const std::string& type, const std::string& user, int ms = kWaitMs) {
        auto end = deadline(ms);
        while (msLeft(end) > 0) {
            Json j = nextOf(c, {type}, static_cast<int>(msLeft(end)));
            if (j.empty()) return false;
            if (j["data"].value("username", "") == user) return true;
        }
        return false;
    }

    // A new account on that server (each has its own database), signed in.
    Client& signedIn(Node& n, const std::string& user) {
        clients.push_back(connectClient(n.port));
        Client& c = clients.back();
        EXPECT_GE(c.fd, 0);
        sendLine(c, msgRegister(user.c_str(), passwordOf(user).c_str()));
        Json r = nextOf(c, {"register_result"});
        EXPECT_TRUE(r["data"].value("ok", false)) << r.dump();
        return c;
    }

    Client& inGame(Node& n, const std::string& user) {
        Client& c = signedIn(n, user);
        sendLine(c, msgJoinGame(user.c_str()));
        EXPECT_FALSE(nextOf(c, {"players_list"}).empty());
        return c;
    }

    // A chat line from one player is seen by another: the proof both ends
    // are linked and hear each other.
    bool chatArrives(Client& from, Client& to, const std::string& text, int ms = kWaitMs) {
        sendLine(from, msgChat(text.c_str()));
        auto end = deadline(ms);
        while (msLeft(end) > 0) {
            Json j = nextOf(to, {"chat_msg"}, static_cast<int>(msLeft(end)));
            if (j.empty()) return false;
            if (j["data"].value("msg", "") == text) return true;
        }
        return false;
    }

    // The server list as one connection is told it, asked until it
    // names (or no longer names) a server.
    Json listUntil(Client& c, const std::string& name, bool there, int ms = kWaitMs) {
        Json j;
        bool done = waitFor(
            [&] {
                sendLine(c, kServerListLine);
                j = nextOf(c, {"server_list"});
                if (listed(j, name) == there) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
                return false;
            },
            ms);
        EXPECT_TRUE(done) << name << (there ? " never listed: " : " still listed: ") << j.dump();
        return j;
    }

    static bool listed(const Json& list, const std::string& name) {
        if (!list.contains("data") || !list["data"].contains("servers")) return false;
        for (const Json& s : list["data"]["servers"])
            if (s.value("name", "") == name) return true;
        return false;
    }

    std::string dir;
    RedisProc redis;
    std::vector<std::unique_ptr<Node>> nodes;
    std::deque<Client> clients;
};

TEST_F(BusTest, ASignInOnOneServerEndsTheSessionOnTheOther) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    Client& watcher = inGame(b, "walt");
    Client& onA = inGame(a, "ann");
    ASSERT_TRUE(seen(watcher, "player_joined", "ann"));
    // In a room on Alpha as well: that place goes with the session.
    sendLine(onA, msgRoomJoin(""));
    Json ticket = nextOf(onA, {"room_ticket"});
    ASSERT_TRUE(ticket.contains("data")) << ticket.dump();
    RoomClient room;
    ASSERT_TRUE(roomClientConnect(room, ticket["data"].value("port", 0)));
    roomClientHello(room, ticket["data"].value("token", ""));
    ASSERT_TRUE(roomClientUntil(room, [&room] { return room.welcomed; }));
    Client& onB = signedIn(b, "ann");
    Json out = nextOf(onA, {"signed_out"});
    ASSERT_TRUE(out.contains("data")) << procOutput(a.proc) << procOutput(b.proc);
    EXPECT_EQ("replaced", out["data"].value("reason", "")) << out.dump();
    EXPECT_TRUE(closedByServer(onA));
    EXPECT_TRUE(roomClientUntil(room, [&room] { return room.disconnected; }));
    roomClientClose(room);
    EXPECT_TRUE(procWaitOutput(a.proc, "signed in on another server", kWaitMs)) << procOutput(a.proc);
    // The newer session stays, and the older one's player left the game.
    EXPECT_TRUE(seen(watcher, "player_left", "ann"));
    sendLine(onB, msgJoinGame("ann"));
    EXPECT_FALSE(nextOf(onB, {"players_list"}).empty());
    EXPECT_TRUE(chatArrives(onB, watcher, "still here"));
}

// Sign-ins at one account on both servers at once, in either order: one
// of the two sessions is ended, and the other stays.
struct RaceCase {
    const char* what;
    bool alphaFirst;
};

const RaceCase kRaces[] = {{"Alpha's line first", true}, {"Bravo's line first", false}};
const int kRaceRounds = 8;   // per order: a race is won by either side, and its windows are narrow

TEST_F(BusTest, OfTwoSignInsAtOnceOnTwoServersExactlyOneStays) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    Client& onA = inGame(a, "watcher-a");
    Client& onB = inGame(b, "watcher-b");
    // The account in both databases; the second registration ends the first session.
    signedIn(a, "dup");
    signedIn(b, "dup");
    int round = 0;
    for (const RaceCase& c : kRaces) {
        for (int r = 0; r < kRaceRounds; r++, round++) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(r));
            clients.push_back(connectClient(a.port));
            Client& ca = clients.back();
            clients.push_back(connectClient(b.port));
            Client& cb = clients.back();
            std::string login = msgLogin("dup", passwordOf("dup").c_str());
            sendLine(c.alphaFirst ? ca : cb, login);
            sendLine(c.alphaFirst ? cb : ca, login);
            for (Client* x : {&ca, &cb}) {
                Json j = nextOf(*x, {"login_result"});
                ASSERT_TRUE(j.contains("data") && j["data"].value("ok", false)) << j.dump();
                sendLine(*x, msgJoinGame("dup"));
            }
            // Whichever is ended first is the loser; the other must outlive
            // everything its server hears from the loser's side after.
            Client* loser = nullptr;
            ASSERT_TRUE(waitFor([&] {
                for (Client* x : {&ca, &cb})
                    if (!nextOf(*x, {"signed_out"}, 10).empty()) loser = x;
                return loser != nullptr;
            }));
            Client& winner = loser == &ca ? cb : ca;
            Client& loserSide = loser == &ca ? onA : onB;
            for (const char* text : {"first", "second"}) {
                std::string said = std::string(text) + " " + std::to_string(round);
                sendLine(loserSide, msgChat(said.c_str()));
                bool heard = false, ended = false;
                auto end = deadline(kWaitMs);
                while (!heard && !ended && msLeft(end) > 0) {
                    Json j = nextOf(winner, {"chat_msg", "signed_out"}, static_cast<int>(msLeft(end)));
                    if (j.empty()) break;
                    ended = j.value("type", "") == "signed_out";
                    heard = !ended && j["data"].value("msg", "") == said;
                }
                EXPECT_TRUE(heard) << "the later sign-in did not stay: " << said;
                EXPECT_FALSE(ended) << said;
            }
        }
    }
}

TEST_F(BusTest, ChatFromOneServerReachesThePlayersOfTheOther) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    Client& ann = inGame(a, "ann");
    Client& bob = inGame(b, "bob");
    EXPECT_TRUE(chatArrives(ann, bob, "hello from Alpha"));
    EXPECT_TRUE(chatArrives(bob, ann, "hello from Bravo"));
}

TEST_F(BusTest, APlayerOnOneServerIsSeenOnTheOtherMovingAndLeaving) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    Client& bob = inGame(b, "bob");
    Client& ann = inGame(a, "ann");
    EXPECT_TRUE(seen(bob, "player_joined", "ann"));
    sendLine(ann, msgMove(12.5f, 0.0f, -3.25f, 1.5f));
    Json moved;
    ASSERT_TRUE(waitFor([&] {
        moved = nextOf(bob, {"player_moved"});
        return !moved.empty() && moved["data"].value("username", "") == "ann";
    }));
    EXPECT_DOUBLE_EQ(12.5, moved["data"].value("x", 0.0));
    EXPECT_DOUBLE_EQ(-3.25, moved["data"].value("z", 0.0));
    // Joining on Bravo later, one meets Alpha's player where it stands.
    Client& cid = signedIn(b, "cid");
    sendLine(cid, msgJoinGame("cid"));
    Json list = nextOf(cid, {"players_list"});
    bool found = false;
    for (const Json& p : list["data"]["players"])
        if (p.value("username", "") == "ann") found = p.value("x", 0.0) == 12.5;
    EXPECT_TRUE(found) << list.dump();
    closeClient(ann);
    EXPECT_TRUE(seen(bob, "player_left", "ann"));
}

TEST_F(BusTest, BothServersAreOnTheServerList) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    clients.push_back(connectClient(a.port));
    Client& guest = clients.back();   // not signed in: the list comes before picking a server
    Json j = listUntil(guest, "Bravo", true);
    EXPECT_TRUE(listed(j, "Alpha")) << j.dump();
    bool bravoRight = false;
    for (const Json& s : j["data"]["servers"])
        if (s.value("name", "") == "Bravo")
            bravoRight = s.value("address", "") == "127.0.0.1:" + std::to_string(b.port) && !s.value("tls", true);
    EXPECT_TRUE(bravoRight) << j.dump();
}

TEST_F(BusTest, AServerAloneListsItselfOnceASecondPerConnection) {
    Proc alone;
    int port = startTestServer(alone, dir + "/alone.db", {"--server-name", "Solo", "--public-address", "solo.test"});
    ASSERT_GT(port, 0) << procOutput(alone);
    clients.push_back(connectClient(port));
    Client& guest = clients.back();
    // Lines are handled in order, and a refused sign-in is answered after a
    // check on the workers: any answer to the second ask would come first.
    sendLine(guest, kServerListLine);
    sendLine(guest, kServerListLine);
    sendLine(guest, msgLogin("nobody", "not-a-password"));
    int lists = 0;
    Json first;
    std::string line;
    while (nextLine(guest, line)) {
        Json j = Json::parse(line, nullptr, false);
        if (j.value("type", "") == "server_list" && lists++ == 0) first = j;
        if (j.value("type", "") == "login_result") break;
    }
    EXPECT_EQ(1, lists);
    ASSERT_TRUE(first.contains("data")) << first.dump();
    ASSERT_EQ(1u, first["data"]["servers"].size()) << first.dump();
    const Json& self = first["data"]["servers"][0];
    EXPECT_EQ("Solo", self.value("name", ""));
    EXPECT_EQ("solo.test:" + std::to_string(port), self.value("address", ""));
    EXPECT_FALSE(self.value("tls", true));
    EXPECT_EQ(0, procStop(alone, kStopMs));
}

TEST_F(BusTest, WithoutRedisEachServerServesItsOwnAndTheLinkComesBack) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    Client& ann = inGame(a, "ann");
    Client& amy = inGame(a, "amy");
    Client& bob = inGame(b, "bob");
    Client& ben = inGame(b, "ben");
    ASSERT_TRUE(chatArrives(ann, bob, "before"));
    redisStop(redis);
    for (Node* n : {&a, &b}) EXPECT_TRUE(procWaitOutput(n->proc, kLostLog, kWaitMs)) << procOutput(n->proc);
    EXPECT_TRUE(chatArrives(ann, amy, "Alpha alone"));
    EXPECT_TRUE(chatArrives(ben, bob, "Bravo alone"));
    {
        CountingPort stand;
        ASSERT_TRUE(countingPortStart(stand, redis.port));
        EXPECT_TRUE(waitFor([&] { return stand.taken >= kTriesWhileDown; }));
        countingPortStop(stand);
    }
    ASSERT_TRUE(redisStart(redis)) << procOutput(redis.proc);
    for (Node* n : {&a, &b}) EXPECT_TRUE(procWaitOutput(n->proc, kBackLog, kWaitMs)) << procOutput(n->proc);
    EXPECT_TRUE(chatArrives(ann, bob, "across again"));
    EXPECT_TRUE(chatArrives(ben, amy, "and back"));
    // Each way one line, however many tries it took.
    for (Node* n : {&a, &b}) {
        std::string out = procOutput(n->proc);
        EXPECT_EQ(1u, countOf(out, kLostLog)) << out;
        EXPECT_EQ(1u, countOf(out, kBackLog)) << out;
    }
    // Alpha announced itself and its players again: a server started now,
    // on a Redis that forgot everything, lists it, and a player joining
    // there meets Alpha's.
    Node& c = startNode("Charlie");
    clients.push_back(connectClient(c.port));
    listUntil(clients.back(), "Alpha", true);
    Client& cid = signedIn(c, "cid");
    sendLine(cid, msgJoinGame("cid"));
    Json list;
    ASSERT_TRUE(waitFor([&] {
        list = nextOf(cid, {"players_list", "player_joined"});
        return list.dump().find("\"ann\"") != std::string::npos;
    })) << list.dump();
}

TEST_F(BusTest, AKilledServerLeavesTheListAndItsPlayersSignInElsewhereAtOnce) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    Client& ann = inGame(a, "ann");
    inGame(a, "amy");
    Client& bob = inGame(b, "bob");
    // Amy reaches Bravo's players in its list when Bravo already knew of
    // her as Bob joined, else as she joins: which, the bus's timing says.
    Json heard;
    ASSERT_TRUE(waitFor([&] {
        heard = nextOf(bob, {"players_list", "player_joined"});
        return heard.dump().find("\"amy\"") != std::string::npos;
    })) << heard.dump();
    clients.push_back(connectClient(b.port));
    Client& guest = clients.back();
    listUntil(guest, "Alpha", true);
    kill(a.proc.pid, SIGKILL);
    EXPECT_NE(0, procWait(a.proc, kStopMs));
    closeClient(ann);
    // Its player may come to Bravo at once, with no wait for any expiry.
    Client& again = signedIn(b, "ann");
    sendLine(again, msgJoinGame("ann"));
    EXPECT_FALSE(nextOf(again, {"players_list"}).empty());
    // Its entry and its other player go with the expiry; the player who
    // came over stays in Bravo's game.
    // The leavings a vanished server causes go out together: a chat from
    // the player who came over, said after, comes after all of them.
    bool amyLeft = false, annLeft = false, annHeard = false;
    auto end = deadline(kExpiryWaitMs);
    while (!annHeard && msLeft(end) > 0) {
        Json j = nextOf(bob, {"player_left", "chat_msg"}, static_cast<int>(msLeft(end)));
        if (j.empty()) break;
        std::string who = j["data"].value("username", "");
        if (j.value("type", "") == "chat_msg") {
            annHeard = who == "ann";
            continue;
        }
        if (who == "amy" && !amyLeft) sendLine(again, msgChat("still here"));
        amyLeft = amyLeft || who == "amy";
        annLeft = annLeft || who == "ann";
    }
    EXPECT_TRUE(amyLeft);
    EXPECT_TRUE(annHeard);
    EXPECT_FALSE(annLeft);
    Json j = listUntil(guest, "Alpha", false, kExpiryWaitMs);
    EXPECT_TRUE(listed(j, "Bravo")) << j.dump();
}

// ---- The flags ---------------------------------------------------------------

struct NetworkFlagCase {
    const char* what;
    std::vector<std::string> args;
    int expected;   // parseArgs' answer
    const char* redis;
    const char* serverName;
    const char* publicAddress;
};

const NetworkFlagCase kNetworkFlags[] = {
    {"none: a server alone", {}, 0, "", "", ""},
    {"all three", {"--redis", "10.0.0.5:6379", "--server-name", "Alpha", "--public-address", "play.example"}, 0,
     "10.0.0.5:6379", "Alpha", "play.example"},
    {"an IPv6 Redis", {"--redis", "[::1]:6380"}, 0, "[::1]:6380", "", ""},
    {"no port", {"--redis", "localhost"}, 2, "", "", ""},
    {"a port of letters", {"--redis", "localhost:redis"}, 2, "", "", ""},
    {"a port out of range", {"--redis", "localhost:70000"}, 2, "", "", ""},
    {"no host", {"--redis", ":6379"}, 2, "", "", ""},
    {"a name with no value", {"--server-name"}, 2, "", "", ""},
};

int parseFlags(std::vector<std::string> args, ServerConfig& cfg) {
    args.insert(args.begin(), {"brakvel-server", "--config", kNoConfig});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    return parseArgs(static_cast<int>(argv.size()), argv.data(), cfg);
}

}  // namespace

TEST(BusFlags, EachReadOrRefusedWithAClearLine) {
    for (const NetworkFlagCase& c : kNetworkFlags) {
        SCOPED_TRACE(c.what);
        ServerConfig cfg;
        testing::internal::CaptureStderr();
        int r = parseFlags(c.args, cfg);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.expected, r) << err;
        if (r != 0) {
            EXPECT_EQ(0u, err.rfind("[Server] ", 0)) << err;
            continue;
        }
        EXPECT_EQ(c.redis, cfg.redis);
        EXPECT_EQ(c.serverName, cfg.serverName);
        EXPECT_EQ(c.publicAddress, cfg.publicAddress);
    }
}

TEST(BusFlags, TheConfigFileTakesThemAndHelpTellsThem) {
    ServerConfig cfg;
    ASSERT_EQ(0, parseConfigText("redis = 127.0.0.1:6379\nserver-name = Alpha\npublic-address = a.example\n",
                                 "test.conf", cfg));
    EXPECT_EQ("127.0.0.1:6379", cfg.redis);
    EXPECT_EQ("Alpha", cfg.serverName);
    EXPECT_EQ("a.example", cfg.publicAddress);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, parseFlags({"--help"}, cfg));
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* flag : {"--redis HOST:PORT", "--server-name NAME", "--public-address HOST"})
        EXPECT_NE(std::string::npos, out.find(flag)) << flag;
}
