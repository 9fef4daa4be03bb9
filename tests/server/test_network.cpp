// The whole network on loopback: two real brakvel-server processes keeping
// their accounts in one throwaway PostgreSQL database and joined through one
// real redis-server. One account across both servers, and, when a part is
// stopped, what the players see and what the database holds after.
#include <gtest/gtest.h>

#include <hiredis/hiredis.h>
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/goods.h"
#include "counting_port.h"
#include "net/protocol.h"
#include "pg_cluster.h"
#include "redis_proc.h"
#include "room_client.h"
#include "server/accounts.h"
#include "server/bus.h"
#include "server/store.h"
#include "server_harness.h"
#include "tcp_proxy.h"

namespace {

typedef nlohmann::json Json;
typedef std::chrono::steady_clock Clock;

const char kDatabaseReadyLog[] = "[Server] Database ready: PostgreSQL";
const char kLinkedLog[] = "[Server] Bus: linked to Redis";
const char kLostLog[] = "[Server] Bus: no link to Redis";
const char kBackLog[] = "[Server] Bus: the link to Redis";
const char kCreditsKeptLog[] = "[Server] Database out of reach: credits are kept";
const char kDatabaseBackLog[] = "[Server] Database back:";
const char kBoughtLog[] = "[Server] Bought: ";
const char kServerListLine[] = "{\"type\":\"server_list\",\"data\":{}}";
const int kUnavailableWithinMs = 2000;   // what a player may wait for "later" when the database is gone
const int kListPollMs = 1100;            // server_list is answered once a second per connection
const int kTriesWhileDown = 8;           // tries at a stopped Redis that show the servers kept at it
const int kZombiesMs = 30000;            // the first wave's zombies come within this
const int kFreezeMs = 5000;              // a relay's loop turns every few tens of ms
const int kRaceRounds = 6;               // per good: a lost update shows within a few
const int kDbConnectSec = 2;

std::string passwordOf(const std::string& user) { return "Secr3t-" + user + "-pw"; }

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// As the progress line spells it.
Json progressJson(int hips, bool ak, bool armor, int kills, int best, int runs, int won) {
    return Json({{"hips", hips}, {"ak", ak}, {"armor", armor}, {"kills", kills}, {"best_wave", best},
                 {"runs", runs}, {"won", won}});
}

// ---- One cluster and one Redis for the whole suite ---------------------------------

struct Parts {
    PgCluster pg;
    RedisProc redis;
    bool pgUp = false, redisUp = false;
    int databases = 0;
};

Parts& parts() {
    static Parts p;
    return p;
}

// What the shared database holds for an account, read straight from its
// tables: the progress row as the progress line spells it (null when there
// is none) and how many credits were written to it.
struct DbHolds {
    Json progress;
    int credits = -1;
    std::string error;
};

DbHolds dbHolds(const std::string& url, const std::string& account) {
    DbHolds h;
    PGconn* c = PQconnectdb((url + "?connect_timeout=" + std::to_string(kDbConnectSec)).c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        h.error = PQerrorMessage(c);
        PQfinish(c);
        return h;
    }
    const char* args[] = {account.c_str()};
    PGresult* r = PQexecParams(c, "SELECT hips, ak, armor, kills, best_wave, runs, won FROM progress WHERE account = $1",
                               1, nullptr, args, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        h.error = PQerrorMessage(c);
    } else if (PQntuples(r) == 1) {
        auto n = [r](int col) { return atoi(PQgetvalue(r, 0, col)); };
        h.progress = progressJson(n(0), n(1) != 0, n(2) != 0, n(3), n(4), n(5), n(6));
    }
    PQclear(r);
    r = PQexecParams(c, "SELECT count(*) FROM credits WHERE account = $1", 1, nullptr, args, nullptr, nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) h.credits = atoi(PQgetvalue(r, 0, 0));
    else h.error += PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return h;
}

std::string text(const DbHolds& h) {
    return "progress " + h.progress.dump() + ", " + std::to_string(h.credits) + " credits" +
           (h.error.empty() ? "" : ", error: " + h.error);
}

// What a room told its player it earned, and the credits that makes.
struct Told {
    int hips = 0, kills = 0;
    int credits = 0;   // one per reward, and one for the run's end
};

Told toldOf(const RoomClient& c) {
    Told t;
    for (const RoomEvent& e : c.events) {
        if (e.kind == kEventReward) {
            t.hips += e.value;
            t.kills += e.value2;
            t.credits++;
        } else if (e.kind == kEventEnd) {
            t.credits++;
        }
    }
    return t;
}

bool dbHoldsTold(const DbHolds& h, const Told& t) {
    return h.error.empty() && h.progress.is_object() && h.progress.value("hips", -1) == t.hips &&
           h.progress.value("kills", -1) == t.kills && h.credits == t.credits;
}

struct Node {
    std::string name;
    Proc proc;
    int port = 0;
    std::unique_ptr<TcpProxy> toRedis;   // when its link to Redis can be frozen
};

class NetworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Parts& p = parts();
        p.pgUp = pgClusterStart(p.pg);
        p.redisUp = redisStart(p.redis);
    }

    static void TearDownTestSuite() {
        pgClusterRemove(parts().pg);
        redisRemove(parts().redis);
    }

    void SetUp() override {
        Parts& p = parts();
        ASSERT_TRUE(p.pgUp) << "PostgreSQL for the tests: " << p.pg.error;
        ASSERT_TRUE(p.redisUp) << "redis-server for the tests: " << procOutput(p.redis.proc);
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        std::string db = "net" + std::to_string(++p.databases);
        ASSERT_TRUE(pgCreateDatabase(p.pg, db)) << p.pg.error;
        url = pgUrl(p.pg, db);
        // What earlier tests' servers left (a killed one's entry, claims on
        // names) is no part of this one.
        redisContext* r = redisConnect("127.0.0.1", p.redis.port);
        ASSERT_TRUE(r && !r->err);
        redisReply* reply = static_cast<redisReply*>(redisCommand(r, "FLUSHALL"));
        EXPECT_TRUE(reply && reply->type == REDIS_REPLY_STATUS);
        if (reply) freeReplyObject(reply);
        redisFree(r);
        std::string error;
        ASSERT_TRUE(storeOpen(seed, url, error)) << error;
        seeded = true;
    }

    // The parts a test stopped are up again for the next.
    void TearDown() override {
        for (auto& c : rooms) roomClientClose(*c);
        for (Client& c : clients) closeClient(c);
        for (auto& n : nodes) {
            if (n->proc.pid > 0) {
                EXPECT_EQ(0, procStop(n->proc, kStopMs)) << n->name << "\n" << procOutput(n->proc);
            }
        }
        if (seeded) storeClose(seed);
        Parts& p = parts();
        if (!p.pg.running) {
            EXPECT_TRUE(pgClusterUp(p.pg)) << p.pg.error;
        }
        if (!redisPing(p.redis.port, kRedisPollMs * 10)) {
            redisStop(p.redis);
            EXPECT_TRUE(redisStart(p.redis)) << procOutput(p.redis.proc);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A server of the network on the shared database, ready and linked to
    // Redis (through a relay the test can freeze, when asked) before this returns.
    Node& startNode(const std::string& name, const std::vector<std::string>& extra = {}, bool relayed = false) {
        nodes.push_back(std::unique_ptr<Node>(new Node()));
        Node& n = *nodes.back();
        n.name = name;
        int redisPort = parts().redis.port;
        if (relayed) {
            n.toRedis.reset(new TcpProxy());
            EXPECT_TRUE(proxyStart(*n.toRedis, redisPort));
            redisPort = n.toRedis->port;
        }
        std::vector<std::string> args = {"--db", url, "--redis", "127.0.0.1:" + std::to_string(redisPort),
                                         "--server-name", name};
        args.insert(args.end(), extra.begin(), extra.end());
        n.port = startTestServer(n.proc, dir + "/" + name + ".db", args);
        EXPECT_GT(n.port, 0) << procOutput(n.proc);
        EXPECT_TRUE(procWaitOutput(n.proc, kDatabaseReadyLog, kWaitMs)) << procOutput(n.proc);
        EXPECT_TRUE(procWaitOutput(n.proc, kLinkedLog, kWaitMs)) << procOutput(n.proc);
        return n;
    }

    // Earnings written straight into the shared database, as a room's are.
    void credit(const std::string& account, int hips, int kills = 0, int best = 0, int runs = 0, int won = 0) {
        StoreCredit c;
        c.id = "test:" + std::to_string(++credits);
        c.account = account;
        c.hips = hips;
        c.kills = kills;
        c.bestWave = best;
        c.runsPlayed = runs;
        c.runsWon = won;
        ASSERT_EQ(kStoreOk, storeCredit(seed, c));
    }

    // The next line of one of these types; others are passed over. Empty
    // on time-out.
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

    Client& connected(Node& n) {
        clients.push_back(connectClient(n.port));
        EXPECT_GE(clients.back().fd, 0);
        return clients.back();
    }

    // Signed in (or registered) on that server; progress is the line that follows.
    Client& signedIn(Node& n, const std::string& user, bool isRegister, Json* progress = nullptr) {
        Client& c = connected(n);
        sendLine(c, isRegister ? msgRegister(user.c_str(), passwordOf(user).c_str())
                               : msgLogin(user.c_str(), passwordOf(user).c_str()));
        Json r = nextOf(c, {isRegister ? "register_result" : "login_result"});
        EXPECT_TRUE(r.contains("data") && r["data"].value("ok", false)) << user << " on " << n.name << ": " << r.dump();
        Json p = nextOf(c, {"progress"});
        EXPECT_TRUE(p.contains("data")) << "no progress line for " << user;
        if (progress) *progress = p.contains("data") ? p["data"] : Json();
        return c;
    }

    Client& inGame(Node& n, const std::string& user, bool isRegister = true) {
        Client& c = signedIn(n, user, isRegister);
        sendLine(c, msgJoinGame(user.c_str()));
        EXPECT_FALSE(nextOf(c, {"players_list"}).empty());
        return c;
    }

    // A sign-in that must be refused: the message, and how long it took.
    Json refused(Node& n, const std::string& user, bool isRegister, long long& tookMs) {
        Client& c = connected(n);
        Clock::time_point t = Clock::now();
        sendLine(c, isRegister ? msgRegister(user.c_str(), passwordOf(user).c_str())
                               : msgLogin(user.c_str(), passwordOf(user).c_str()));
        Json r = nextOf(c, {isRegister ? "register_result" : "login_result"});
        tookMs = msSince(t);
        return r.contains("data") ? r["data"] : Json();
    }

    Json buy(Client& c, const std::string& item) {
        sendLine(c, Json({{"type", "buy"}, {"data", {{"item", item}}}}).dump());
        Json r = nextOf(c, {"buy_result"});
        return r.contains("data") ? r["data"] : Json();
    }

    bool chatArrives(Client& from, Client& to, const std::string& said, int ms = kWaitMs) {
        sendLine(from, msgChat(said.c_str()));
        auto end = deadline(ms);
        while (msLeft(end) > 0) {
            Json j = nextOf(to, {"chat_msg"}, static_cast<int>(msLeft(end)));
            if (j.empty()) return false;
            if (j["data"].value("msg", "") == said) return true;
        }
        return false;
    }

    bool replaced(Client& c) {
        Json out = nextOf(c, {"signed_out"});
        return out.contains("data") && out["data"].value("reason", "") == "replaced";
    }

    // The list as this connection is told it, asked until it names every
    // one of these servers at its own address.
    bool listsAll(Client& c, const std::vector<Node*>& want, Json& list) {
        return waitFor([&] {
            sendLine(c, kServerListLine);
            list = nextOf(c, {"server_list"});
            bool all = list.contains("data");
            for (Node* n : want) {
                bool there = false;
                for (const Json& s : list.value("data", Json::object()).value("servers", Json::array()))
                    there = there || (s.value("name", "") == n->name &&
                                      s.value("address", "") == "127.0.0.1:" + std::to_string(n->port));
                all = all && there;
            }
            if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
            return all;
        });
    }

    // A solo room for the signed-in player of that line, entered.
    RoomClient& solo(Client& line) {
        sendLine(line, Json({{"type", "room_join"}, {"data", {{"solo", true}}}}).dump());
        Json ticket = nextOf(line, {"room_ticket", "room_refused"});
        rooms.push_back(std::unique_ptr<RoomClient>(new RoomClient()));
        RoomClient& c = *rooms.back();
        EXPECT_EQ("room_ticket", ticket.value("type", "")) << ticket.dump();
        if (!ticket.contains("data")) return c;
        EXPECT_TRUE(roomClientConnect(c, ticket["data"].value("port", 0)));
        roomClientHello(c, ticket["data"].value("token", ""));
        EXPECT_TRUE(roomClientUntil(c, [&c] { return c.welcomed && c.hasSnapshot; }));
        return c;
    }

    // The developer's kill-all (the servers run with --dev), and a reward told.
    bool earn(RoomClient& c) {
        if (!roomClientUntil(c, [&c] { return !c.latest.zombies.empty(); }, kZombiesMs)) return false;
        roomClientAction(c, kActionDevKillAll, Vec3{0, 1, 0}, kWeaponPistol, c.latest.serverTimeMs);
        return roomClientUntil(c, [&c] { return toldOf(c).kills > 0; });
    }

    // Until the database holds exactly what the room told, the room pumped meanwhile.
    bool dbCatchesUp(RoomClient& c, const std::string& account, DbHolds& h) {
        return waitFor([&] {
            roomClientPump(c);
            h = dbHolds(url, account);
            return dbHoldsTold(h, toldOf(c));
        });
    }

    std::string logs() {
        std::string all;
        for (auto& n : nodes) all += "---- " + n->name + "\n" + procOutput(n->proc);
        return all;
    }

    std::string dir, url;
    Store seed;
    bool seeded = false;
    int credits = 0;
    std::vector<std::unique_ptr<Node>> nodes;
    std::deque<Client> clients;
    std::vector<std::unique_ptr<RoomClient>> rooms;
};

// ---- One account, two servers ----------------------------------------------------------

TEST_F(NetworkTest, OneAccountIsTheSameOnBothServers) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    credit("ann", kPriceArmor + 25, 9, 4, 3, 1);
    const Json earned = progressJson(kPriceArmor + 25, false, false, 9, 4, 3, 1);
    Json progress;
    Client& onA = signedIn(a, "ann", true, &progress);
    EXPECT_EQ(earned, progress);
    // The same progress on the other server, and the session on the first ends.
    Client& onB = signedIn(b, "ann", false, &progress);
    EXPECT_EQ(earned, progress);
    EXPECT_TRUE(replaced(onA)) << logs();
    EXPECT_TRUE(closedByServer(onA));
    // Bought on Bravo: the database holds it, and a sign-in on Alpha shows it
    // (ending the session on Bravo in turn).
    EXPECT_EQ(Json({{"ok", true}, {"item", "armor"}, {"reason", "done"}}), buy(onB, "armor"));
    const Json bought = progressJson(25, false, true, 9, 4, 3, 1);
    EXPECT_EQ(bought, nextOf(onB, {"progress"}).value("data", Json()));
    EXPECT_EQ(bought, dbHolds(url, "ann").progress);
    Client& again = signedIn(a, "ann", false, &progress);
    EXPECT_EQ(bought, progress);
    EXPECT_TRUE(replaced(onB)) << logs();
    // Chat crosses both ways.
    sendLine(again, msgJoinGame("ann"));
    EXPECT_FALSE(nextOf(again, {"players_list"}).empty());
    Client& bob = inGame(b, "bob");
    EXPECT_TRUE(chatArrives(again, bob, "hello from Alpha"));
    EXPECT_TRUE(chatArrives(bob, again, "hello from Bravo"));
    // A guest of either server is told of both.
    for (Node* n : {&a, &b}) {
        SCOPED_TRACE("asked on " + n->name);
        Json list;
        EXPECT_TRUE(listsAll(connected(*n), {&a, &b}, list)) << list.dump();
    }
}

// The same good bought from one account on both servers at the same moment:
// the sign-in on Bravo has not yet ended the session on Alpha (Alpha's link
// to Redis is held back until both are answered), so both buys reach the
// database together. The HIP pay for one.
TEST_F(NetworkTest, TheSameBuyOnBothServersAtOnceIsChargedOnce) {
    Node& a = startNode("Alpha", {}, true);
    Node& b = startNode("Bravo");
    Client& watcher = inGame(b, "walt");
    for (int good : {kGoodAK, kGoodGrenade}) {
        const std::string item = kGoodWireName[good];
        for (int round = 0; round < kRaceRounds; round++) {
            SCOPED_TRACE(item + ", round " + std::to_string(round));
            const std::string account = "racer-" + item + "-" + std::to_string(round);
            credit(account, kGoodPrice[good] + 1);
            Client& onA = inGame(a, account);
            // Heard on Bravo: Alpha's claim on the account, written before
            // its chat, is in Redis.
            ASSERT_TRUE(chatArrives(onA, watcher, "ready " + account)) << logs();
            ASSERT_TRUE(proxyFreeze(*a.toRedis, kFreezeMs));
            Client& onB = signedIn(b, account, false);
            sendLine(onA, Json({{"type", "buy"}, {"data", {{"item", item}}}}).dump());
            sendLine(onB, Json({{"type", "buy"}, {"data", {{"item", item}}}}).dump());
            Json onAResult = nextOf(onA, {"buy_result"}), onBResult = nextOf(onB, {"buy_result"});
            a.toRedis->frozen = false;
            ASSERT_TRUE(onAResult.contains("data") && onBResult.contains("data")) << logs();
            int done = onAResult["data"].value("ok", false) + onBResult["data"].value("ok", false);
            EXPECT_EQ(1, done) << onAResult.dump() << " " << onBResult.dump();
            const char* refusal = good == kGoodAK ? "owned" : "not_enough";
            EXPECT_TRUE(onAResult["data"].value("reason", "") == refusal ||
                        onBResult["data"].value("reason", "") == refusal)
                << onAResult.dump() << " " << onBResult.dump();
            DbHolds h = dbHolds(url, account);
            EXPECT_EQ(progressJson(1, good == kGoodAK, false, 0, 0, 0, 0), h.progress) << text(h);
            EXPECT_EQ(1u, countOf(logs(), kBoughtLog + item + " by " + account + "\n")) << logs();
            // The held-back sign-in lands now.
            EXPECT_TRUE(replaced(onA)) << logs();
        }
    }
}

// ---- A part stopped ---------------------------------------------------------------------

TEST_F(NetworkTest, WithoutRedisEachServerServesItsOwnAndTheNetworkComesBack) {
    Node& a = startNode("Alpha");
    Node& b = startNode("Bravo");
    Client& ann = inGame(a, "ann");
    Client& amy = inGame(a, "amy");
    Client& bob = inGame(b, "bob");
    Client& ben = inGame(b, "ben");
    ASSERT_TRUE(chatArrives(ann, bob, "before"));
    RedisProc& redis = parts().redis;
    redisStop(redis);
    for (Node* n : {&a, &b}) EXPECT_TRUE(procWaitOutput(n->proc, kLostLog, kWaitMs)) << procOutput(n->proc);
    EXPECT_TRUE(chatArrives(ann, amy, "Alpha alone"));
    EXPECT_TRUE(chatArrives(ben, bob, "Bravo alone"));
    // Sign-ins go on, with the progress the database holds.
    credit("cid", 40, 2);
    Json progress;
    Client& cid = signedIn(a, "cid", true, &progress);
    EXPECT_EQ(progressJson(40, false, false, 2, 0, 0, 0), progress);
    {
        CountingPort stand;
        ASSERT_TRUE(countingPortStart(stand, redis.port));
        EXPECT_TRUE(waitFor([&] { return stand.taken >= kTriesWhileDown; }));
        countingPortStop(stand);
    }
    ASSERT_TRUE(redisStart(redis)) << procOutput(redis.proc);
    for (Node* n : {&a, &b}) EXPECT_TRUE(procWaitOutput(n->proc, kBackLog, kWaitMs)) << procOutput(n->proc);
    // Each way one line, however many tries it took.
    for (Node* n : {&a, &b}) {
        std::string out = procOutput(n->proc);
        EXPECT_EQ(1u, countOf(out, kLostLog)) << out;
        EXPECT_EQ(1u, countOf(out, kBackLog)) << out;
    }
    EXPECT_TRUE(chatArrives(ann, bob, "across again"));
    EXPECT_TRUE(chatArrives(ben, amy, "and back"));
    // Alpha's chat came after its claims: the sign-in made while Redis was
    // gone is one session network-wide again.
    signedIn(b, "cid", false);
    EXPECT_TRUE(replaced(cid)) << logs();
}

TEST_F(NetworkTest, WithoutPostgresSignInsAreToldLaterAndARewardIsWrittenOnceItReturns) {
    Node& a = startNode("Alpha", {"--dev"});
    Node& b = startNode("Bravo", {"--dev"});
    Client& ann = signedIn(a, "ann", true);
    sendLine(ann, msgJoinGame("ann"));
    EXPECT_FALSE(nextOf(ann, {"players_list"}).empty());
    Client& amy = inGame(a, "amy");
    Client& bob = inGame(b, "bob");
    signedIn(b, "late", true);
    RoomClient& room = solo(ann);
    ASSERT_TRUE(roomClientUntil(room, [&room] { return !room.latest.zombies.empty(); }, kZombiesMs));
    ASSERT_TRUE(pgClusterDown(parts().pg)) << parts().pg.error;

    struct Row {
        Node* server;
        const char* user;
        bool isRegister;
    };
    const Row rows[] = {{&a, "late", false}, {&b, "late", false}, {&a, "newcomer", true}, {&b, "newcomer", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.user) + (r.isRegister ? " registers on " : " signs in on ") + r.server->name);
        long long took = 0;
        Json got = refused(*r.server, r.user, r.isRegister, took);
        EXPECT_EQ(Json({{"ok", false}, {"code", kCodeUnavailable}, {"message", kStoreUnavailableMessage}}), got);
        EXPECT_LT(took, kUnavailableWithinMs);
    }
    // Those already in play on: chat here and across, and the room earns.
    EXPECT_TRUE(chatArrives(ann, amy, "still here"));
    EXPECT_TRUE(chatArrives(ann, bob, "and across"));
    ASSERT_TRUE(earn(room)) << "no reward told";
    // Tried, and kept for later.
    EXPECT_TRUE(procWaitOutput(a.proc, kCreditsKeptLog, kWaitMs)) << procOutput(a.proc);
    ASSERT_TRUE(pgClusterUp(parts().pg)) << parts().pg.error;
    EXPECT_TRUE(procWaitOutput(a.proc, kDatabaseBackLog, kWaitMs)) << procOutput(a.proc);
    DbHolds h;
    EXPECT_TRUE(dbCatchesUp(room, "ann", h)) << text(h) << " against " << toldOf(room).hips << " HIP, "
                                             << toldOf(room).kills << " kills, " << toldOf(room).credits
                                             << " credits told";
    EXPECT_GT(toldOf(room).hips, 0);
    // And the database serves sign-ins again.
    signedIn(b, "late", false);
}

TEST_F(NetworkTest, AKilledServersAccountSignsInOnTheOtherAtOnceWithWhatWasCredited) {
    Node& a = startNode("Alpha", {"--dev"});
    Node& b = startNode("Bravo", {"--dev"});
    Node& c = startNode("Charlie");
    Client& cid = inGame(c, "cid");
    Client& ann = signedIn(a, "ann", true);
    RoomClient& room = solo(ann);
    ASSERT_TRUE(earn(room)) << "no reward told";
    DbHolds before;
    ASSERT_TRUE(dbCatchesUp(room, "ann", before)) << text(before);
    // Mid-run, with no word to anyone.
    kill(a.proc.pid, SIGKILL);
    EXPECT_NE(0, procWait(a.proc, kStopMs));
    roomClientVanish(room);
    // Alpha's claim on the account still stands in Redis; it is no bar.
    Json progress;
    Client& again = signedIn(b, "ann", false, &progress);
    EXPECT_EQ(before.progress, progress);
    // And stays: heard on Charlie, a chat went out after Bravo's claim on
    // the account, so whatever that claim met has been acted on by now.
    sendLine(again, msgJoinGame("ann"));
    EXPECT_FALSE(nextOf(again, {"players_list"}).empty());
    EXPECT_TRUE(chatArrives(again, cid, "over here"));
    EXPECT_TRUE(chatArrives(again, cid, "and staying")) << logs();
    DbHolds after = dbHolds(url, "ann");
    EXPECT_EQ(before.progress, after.progress) << text(after);
    EXPECT_EQ(before.credits, after.credits) << text(after);
}

}  // namespace
