// The store: accounts and their progress, one suite run against an SQLite
// file and a throwaway PostgreSQL cluster alike; what a database going away
// does; and the server's progress, buys, solo rooms and credits over the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/goods.h"
#include "net/protocol.h"
#include "pg_cluster.h"
#include "room_client.h"
#include "server/accounts.h"
#include "server/config.h"
#include "server/messages.h"
#include "server/rooms.h"
#include "server/store.h"
#include "server/store_jobs.h"
#include "server_harness.h"
#include "sim/world.h"
#include "wait_until.h"

namespace {

typedef nlohmann::json Json;
typedef std::chrono::steady_clock Clock;

const int kTestIterations = 1000;
const int kRaceRounds = 20;            // buys raced per good: a lost update shows within a few
const int kUnavailableWithinMs = 2000; // what a player may wait for "later" when the database is gone
const char kPgPassword[] = "Pg-Secr3t-Word";

std::string passwordOf(const std::string& user) { return "Secr3t-" + user + "-pw"; }

// ---- One cluster for the whole binary, made when first asked for -----------------

PgCluster& cluster() {
    static PgCluster c;
    return c;
}

bool clusterReady(std::string& error) {
    static bool tried = false, ok = false;
    if (!tried) {
        tried = true;
        ok = pgClusterStart(cluster());
    }
    if (!ok) error = cluster().error;
    return ok;
}

class ClusterCleanup : public ::testing::Environment {
public:
    void TearDown() override { pgClusterRemove(cluster()); }
};
::testing::Environment* const kClusterCleanup = ::testing::AddGlobalTestEnvironment(new ClusterCleanup);

// A fresh database of the cluster for each test.
std::string freshDatabase(std::string& error) {
    static int made = 0;
    if (!clusterReady(error)) return "";
    std::string name = "t" + std::to_string(++made);
    if (!pgCreateDatabase(cluster(), name)) {
        error = cluster().error;
        return "";
    }
    return pgUrl(cluster(), name, kPgPassword);
}

// ---- Accounts on a store, waited for -----------------------------------------------

// Closed however the test ends: running workers may not outlive it.
struct OpenAccounts {
    Accounts a;
    ~OpenAccounts() { accountsClose(a); }
};

AuthResult authOn(Accounts& a, bool isRegister, const std::string& user, const std::string& pw) {
    std::mutex mtx;
    std::condition_variable cv;
    bool done = false;
    AuthResult out = {};
    AuthJob job;
    job.isRegister = isRegister;
    job.user = user;
    job.password = pw;
    job.address = "test";
    job.done = [&](const AuthResult& r) {
        std::lock_guard<std::mutex> lock(mtx);
        out = r;
        done = true;
        cv.notify_all();
    };
    if (!accountsSubmit(a, std::move(job))) {
        ADD_FAILURE() << "not queued";
        return out;
    }
    std::unique_lock<std::mutex> lock(mtx);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return done; })) << "no answer";
    return out;
}

bool sameProgress(const Progress& a, const Progress& b) {
    return a.hips == b.hips && a.hasAK == b.hasAK && a.hasArmor == b.hasArmor && a.kills == b.kills &&
           a.bestWave == b.bestWave && a.runsPlayed == b.runsPlayed && a.runsWon == b.runsWon;
}

std::string text(const Progress& p) {
    return "hips " + std::to_string(p.hips) + " ak " + std::to_string(p.hasAK) + " armor " +
           std::to_string(p.hasArmor) + " kills " + std::to_string(p.kills) + " best " + std::to_string(p.bestWave) +
           " runs " + std::to_string(p.runsPlayed) + " won " + std::to_string(p.runsWon);
}

Progress progressOf(int hips, bool ak, bool armor, int kills, int best, int runs, int won) {
    Progress p = {};
    p.hips = hips;
    p.hasAK = ak;
    p.hasArmor = armor;
    p.kills = kills;
    p.bestWave = best;
    p.runsPlayed = runs;
    p.runsWon = won;
    return p;
}

StoreCredit creditOf(const std::string& id, const std::string& account, int hips, int kills = 0, int best = 0,
                     int runs = 0, int won = 0) {
    StoreCredit c;
    c.id = id;
    c.account = account;
    c.hips = hips;
    c.kills = kills;
    c.bestWave = best;
    c.runsPlayed = runs;
    c.runsWon = won;
    return c;
}

// ---- The suite both kinds pass -------------------------------------------------------

struct Backend {
    const char* name;
    int kind;   // StoreKind
};

const Backend kBackends[] = {{"Sqlite", kStoreSqlite}, {"Postgres", kStorePostgres}};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class StoreSuite : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        if (GetParam().kind == kStoreSqlite) {
            target = dir + "/store.db";
        } else {
            std::string error;
            target = freshDatabase(error);
            ASSERT_FALSE(target.empty()) << "PostgreSQL for the tests: " << error;
        }
        ASSERT_TRUE(openStore(store));
    }

    void TearDown() override {
        for (auto& extra : others) storeClose(*extra);
        storeClose(store);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    ::testing::AssertionResult openStore(Store& s) {
        std::string error;
        if (!storeOpen(s, target, error)) return ::testing::AssertionFailure() << "cannot open: " << error;
        if (s.kind != GetParam().kind) return ::testing::AssertionFailure() << "opened as the other kind";
        return ::testing::AssertionSuccess();
    }

    // Another handle on the same database: what a second server holds.
    Store& another() {
        others.push_back(std::unique_ptr<Store>(new Store()));
        EXPECT_TRUE(openStore(*others.back()));
        return *others.back();
    }

    Progress load(Store& s, const std::string& account) {
        Progress p = {};
        EXPECT_EQ(kStoreOk, storeLoadProgress(s, account, p));
        return p;
    }

    std::string dir, target;
    Store store;
    std::vector<std::unique_ptr<Store>> others;
};

TEST_P(StoreSuite, RegisterSignInAndANewAccountsProgressIsZero) {
    OpenAccounts held;
    Accounts& a = held.a;
    std::string error;
    ASSERT_TRUE(accountsOpen(a, store, kTestIterations, error)) << error;
    struct Row {
        bool isRegister;
        std::string user, pw;
        bool ok, wrongPassword;
        std::string message;
    };
    const Row rows[] = {
        {true, "ann", passwordOf("ann"), true, false, "Account created"},
        {true, "Ann", passwordOf("ann"), false, false, "Username already taken"},
        {false, "ann", passwordOf("ann"), true, false, "Welcome"},
        {false, "ann", "Wrong-pw-1", false, true, "Wrong username or password"},
        {false, "nobody", "Wrong-pw-2", false, true, "Wrong username or password"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.user + (r.isRegister ? " registers" : " signs in"));
        AuthResult got = authOn(a, r.isRegister, r.user, r.pw);
        EXPECT_EQ(r.ok, got.ok);
        EXPECT_EQ(r.wrongPassword, got.wrongPassword);
        EXPECT_FALSE(got.unavailable);
        EXPECT_EQ(r.message, got.message);
        if (r.ok) {
            EXPECT_TRUE(sameProgress(Progress{}, got.progress)) << text(got.progress);
        }
    }
    accountsClose(a);
    EXPECT_TRUE(sameProgress(Progress{}, load(store, "nobody")));
}

TEST_P(StoreSuite, CreditsAddUpKeepTheBestWaveAndAreReadAtSignIn) {
    OpenAccounts held;
    Accounts& a = held.a;
    std::string error;
    ASSERT_TRUE(accountsOpen(a, store, kTestIterations, error)) << error;
    ASSERT_TRUE(authOn(a, true, "ann", passwordOf("ann")).ok);
    ASSERT_EQ(kStoreOk, storeCredit(store, creditOf("s:1", "ann", 30, 4)));
    ASSERT_EQ(kStoreOk, storeCredit(store, creditOf("s:2", "ann", 0, 0, 5, 1, 0)));
    ASSERT_EQ(kStoreOk, storeCredit(store, creditOf("s:3", "ann", 7, 2, 3, 1, 1)));
    ASSERT_EQ(kStoreOk, storeCredit(store, creditOf("s:4", "bob", 1)));
    const Progress want = progressOf(37, false, false, 6, 5, 2, 1);
    EXPECT_TRUE(sameProgress(want, load(store, "ann"))) << text(load(store, "ann"));
    AuthResult r = authOn(a, false, "ann", passwordOf("ann"));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(sameProgress(want, r.progress)) << text(r.progress);
    accountsClose(a);
    // Kept: a server started again reads the same.
    storeClose(store);
    ASSERT_TRUE(openStore(store));
    EXPECT_TRUE(sameProgress(want, load(store, "ann"))) << text(load(store, "ann"));
}

TEST_P(StoreSuite, TheSameCreditIdCountsOnceFromAnyServer) {
    Store& second = another();
    const StoreCredit c = creditOf("abc:1", "ann", 25, 3, 2, 1, 0);
    EXPECT_EQ(kStoreOk, storeCredit(store, c));
    EXPECT_EQ(kStoreOk, storeCredit(store, c));
    EXPECT_EQ(kStoreOk, storeCredit(second, c));
    EXPECT_EQ(kStoreOk, storeCredit(store, creditOf("abc:2", "ann", 5)));
    EXPECT_TRUE(sameProgress(progressOf(30, false, false, 3, 2, 1, 0), load(second, "ann")))
        << text(load(second, "ann"));
}

TEST_P(StoreSuite, BuysPayTheirPriceOnceAndRefuseWhatIsOwnedOrUnaffordable) {
    // Enough for everything twice: a kept good is refused as owned even
    // when the HIP would cover it again.
    const int rich = 2 * (kPriceAK + kPriceArmor);
    const int poor = kPriceArmor - 1;
    struct Row {
        const char* account;
        int credit;    // HIP given before the buy
        int good;
        int outcome;   // BuyOutcome
        int hipsAfter;
        bool ak, armor;
    };
    const Row rows[] = {
        {"ann", rich, kGoodAK, kBuyDone, rich - kPriceAK, true, false},
        {"ann", 0, kGoodAK, kBuyOwned, rich - kPriceAK, true, false},
        {"ann", 0, kGoodArmor, kBuyDone, rich - kPriceAK - kPriceArmor, true, true},
        {"ann", 0, kGoodArmor, kBuyOwned, rich - kPriceAK - kPriceArmor, true, true},
        {"bob", poor, kGoodArmor, kBuyNotEnough, poor, false, false},
        {"bob", 0, kGoodAK, kBuyNotEnough, poor, false, false},
        {"bob", 0, kGoodGrenade, kBuyDone, poor - kPriceGrenade, false, false},
        {"bob", 0, kGoodCount, kBuyBadItem, poor - kPriceGrenade, false, false},
        {"bob", 0, -1, kBuyBadItem, poor - kPriceGrenade, false, false},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.account) + " buys good " + std::to_string(r.good));
        if (r.credit > 0) {
            ASSERT_EQ(kStoreOk, storeCredit(store, creditOf("s:" + std::to_string(++n), r.account, r.credit)));
        }
        Progress after = {};
        EXPECT_EQ(r.outcome, storeBuy(store, r.account, r.good, after));
        Progress now = load(store, r.account);
        EXPECT_EQ(r.hipsAfter, now.hips);
        EXPECT_EQ(r.ak, now.hasAK);
        EXPECT_EQ(r.armor, now.hasArmor);
        if (r.outcome == kBuyDone) {
            EXPECT_TRUE(sameProgress(now, after)) << text(after);
        }
    }
    // Grenades are not kept: each costs again.
    ASSERT_EQ(kStoreOk, storeCredit(store, creditOf("s:grenades", "cid", 2 * kPriceGrenade)));
    Progress after = {};
    EXPECT_EQ(kBuyDone, storeBuy(store, "cid", kGoodGrenade, after));
    EXPECT_EQ(kBuyDone, storeBuy(store, "cid", kGoodGrenade, after));
    EXPECT_EQ(0, after.hips);
    EXPECT_EQ(kBuyNotEnough, storeBuy(store, "cid", kGoodGrenade, after));
    // An account that never earned anything can buy nothing.
    EXPECT_EQ(kBuyNotEnough, storeBuy(store, "dan", kGoodGrenade, after));
}

// Two servers take the same HIP at the same moment: one buy goes through.
TEST_P(StoreSuite, TwoServersBuyingAtOnceAreChargedOnce) {
    Store& second = another();
    Store* servers[2] = {&store, &second};
    for (int good : {kGoodAK, kGoodGrenade}) {
        for (int round = 0; round < kRaceRounds; round++) {
            SCOPED_TRACE(std::string(kGoodWireName[good]) + " round " + std::to_string(round));
            std::string account = std::string("racer-") + kGoodWireName[good] + std::to_string(round);
            // Enough for one, and a little over.
            ASSERT_EQ(kStoreOk, storeCredit(store, creditOf(account + ":1", account, kGoodPrice[good] + 1)));
            std::atomic<int> ready(0);
            int outcomes[2] = {-1, -1};
            std::vector<std::thread> buyers;
            for (int i = 0; i < 2; i++)
                buyers.emplace_back([&, i] {
                    ready++;
                    while (ready.load() < 2) {
                    }
                    Progress after = {};
                    outcomes[i] = storeBuy(*servers[i], account, good, after);
                });
            for (std::thread& t : buyers) t.join();
            int done = (outcomes[0] == kBuyDone) + (outcomes[1] == kBuyDone);
            EXPECT_EQ(1, done) << outcomes[0] << " " << outcomes[1];
            int refused = good == kGoodAK ? kBuyOwned : kBuyNotEnough;
            EXPECT_TRUE(outcomes[0] == refused || outcomes[1] == refused) << outcomes[0] << " " << outcomes[1];
            EXPECT_EQ(1, load(store, account).hips);
        }
    }
}

// A file from before progress was kept: its accounts stay and gain progress.
TEST(StoreSqlite, AnOlderFileGainsTheProgressTables) {
    std::string dir = makeScratchDir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/old.db";
    {
        OpenAccounts held;
    Accounts& a = held.a;
        std::string error;
        ASSERT_TRUE(accountsOpen(a, path, kTestIterations, error)) << error;
        ASSERT_TRUE(authOn(a, true, "ann", passwordOf("ann")).ok);
        accountsClose(a);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE progress; DROP TABLE credits;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    Store s;
    std::string error;
    ASSERT_TRUE(storeOpen(s, path, error)) << error;
    EXPECT_EQ(kStoreOk, storeCredit(s, creditOf("x:1", "ann", 12)));
    Progress p = {};
    EXPECT_EQ(kStoreOk, storeLoadProgress(s, "ann", p));
    EXPECT_EQ(12, p.hips);
    storeClose(s);
    OpenAccounts held;
    Accounts& a = held.a;
    ASSERT_TRUE(accountsOpen(a, path, kTestIterations, error)) << error;
    AuthResult r = authOn(a, false, "ann", passwordOf("ann"));
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(12, r.progress.hips);
    accountsClose(a);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreSuite, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

// ---- The password never reaches a log -------------------------------------------------

TEST(StoreTarget, TheLogNamesTheDatabaseWithoutItsPassword) {
    struct Row {
        const char* target;
        const char* shown;
    };
    const Row rows[] = {
        {"/var/lib/brakvel/server.db", "/var/lib/brakvel/server.db"},
        {"postgresql://game:Pw-1@db.example:5432/brakvel", "postgresql://game@db.example:5432/brakvel"},
        {"postgres://game:Pw-1@db.example/brakvel", "postgres://game@db.example/brakvel"},
        {"postgresql://game@db.example/brakvel?password=Pw-1&sslmode=require",
         "postgresql://game@db.example/brakvel?sslmode=require"},
        {"postgresql://db.example/brakvel", "postgresql://db.example/brakvel"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target);
        EXPECT_EQ(r.shown, storeTargetTextOf(r.target));
    }
}

// ---- Naming the store ---------------------------------------------------------------------

// A URL comes through the flag and the config file's db key whole, and
// --help tells how to name one.
TEST(StoreConfig, APostgresUrlIsTakenByTheFlagAndTheFileAlike) {
    const std::string url = "postgresql://game:Pw-1@db.example:5432/brakvel?sslmode=require&application_name=a";
    ServerConfig fromFile;
    ASSERT_EQ(0, parseConfigText("db = " + url + "\n", "test.conf", fromFile));
    EXPECT_EQ(url, fromFile.dbPath);
    std::vector<std::string> args = {"brakvel-server", "--config", kNoConfig, "--db", url};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    ServerConfig fromFlag;
    ASSERT_EQ(0, parseArgs(static_cast<int>(argv.size()), argv.data(), fromFlag));
    EXPECT_EQ(url, fromFlag.dbPath);
    std::vector<std::string> help = {"brakvel-server", "--help"};
    std::vector<char*> helpArgv = {&help[0][0], &help[1][0]};
    ServerConfig unused;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, parseArgs(2, helpArgv.data(), unused));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("postgresql://user:password@host:port/dbname")) << out;
}

// ---- A PostgreSQL database that goes away ---------------------------------------------

class StoreDown : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        url = freshDatabase(error);
        ASSERT_FALSE(url.empty()) << "PostgreSQL for the tests: " << error;
        ASSERT_TRUE(storeOpen(store, url, error)) << error;
    }

    void TearDown() override {
        // The next test finds the cluster up.
        EXPECT_TRUE(pgClusterUp(cluster()) || cluster().running) << cluster().error;
        storeClose(store);
    }

    std::string url;
    Store store;
};

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_F(StoreDown, EveryCallSaysUnavailableQuicklyAndSignInSaysSo) {
    OpenAccounts held;
    Accounts& a = held.a;
    std::string error;
    ASSERT_TRUE(accountsOpen(a, store, kTestIterations, error)) << error;
    ASSERT_TRUE(authOn(a, true, "ann", passwordOf("ann")).ok);
    ASSERT_TRUE(pgClusterDown(cluster())) << cluster().error;

    Progress p = {};
    Clock::time_point t = Clock::now();
    EXPECT_EQ(kStoreUnavailable, storeLoadProgress(store, "ann", p));
    EXPECT_LT(msSince(t), kUnavailableWithinMs);
    t = Clock::now();
    EXPECT_EQ(kStoreUnavailable, storeCredit(store, creditOf("d:1", "ann", 1)));
    EXPECT_LT(msSince(t), kUnavailableWithinMs);
    t = Clock::now();
    EXPECT_EQ(kBuyUnavailable, storeBuy(store, "ann", kGoodGrenade, p));
    EXPECT_LT(msSince(t), kUnavailableWithinMs);
    for (bool isRegister : {false, true}) {
        SCOPED_TRACE(isRegister ? "register" : "sign in");
        t = Clock::now();
        AuthResult r = authOn(a, isRegister, isRegister ? "bob" : "ann", passwordOf("ann"));
        EXPECT_LT(msSince(t), kUnavailableWithinMs);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.unavailable);
        EXPECT_FALSE(r.wrongPassword) << "not the player's fault";
        EXPECT_EQ(kStoreUnavailableMessage, r.message);
    }

    // Back: the same store reconnects on its next call.
    ASSERT_TRUE(pgClusterUp(cluster())) << cluster().error;
    AuthResult r = authOn(a, false, "ann", passwordOf("ann"));
    EXPECT_TRUE(r.ok) << r.message;
    accountsClose(a);
}

TEST_F(StoreDown, CreditsEarnedWhileDownAreWrittenOnceWhenItIsBack) {
    StoreJobs jobs;
    // Stopped however the test ends: running threads may not outlive it.
    struct Stopper {
        StoreJobs& j;
        ~Stopper() { storeJobsStop(j); }
    } stopper{jobs};
    std::string error;
    ASSERT_TRUE(storeJobsStart(jobs, store, error)) << error;
    ASSERT_TRUE(pgClusterDown(cluster())) << cluster().error;
    const int kCredits = 5;
    for (int i = 1; i <= kCredits; i++) storeJobsCredit(jobs, creditOf("", "ann", i, 1, i, 1, 0));
    // Tried and kept: the writer has found the database gone.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(jobs.mtx);
        return jobs.down;
    }));
    EXPECT_EQ(static_cast<size_t>(kCredits), storeJobsPending(jobs));
    ASSERT_TRUE(pgClusterUp(cluster())) << cluster().error;
    ASSERT_TRUE(waitUntil([&] { return storeJobsPending(jobs) == 0; })) << storeJobsPending(jobs) << " left";
    storeJobsStop(jobs);
    Progress p = {};
    ASSERT_EQ(kStoreOk, storeLoadProgress(store, "ann", p));
    EXPECT_TRUE(sameProgress(progressOf(1 + 2 + 3 + 4 + 5, false, false, kCredits, kCredits, kCredits, 0), p))
        << text(p);
}

// Stopping while the database is still gone: the credits are tried for a
// moment, then counted as left, never written halfway.
TEST_F(StoreDown, StoppingWhileDownLeavesThePendingCreditsCounted) {
    StoreJobs jobs;
    struct Stopper {
        StoreJobs& j;
        ~Stopper() { storeJobsStop(j); }
    } stopper{jobs};
    std::string error;
    ASSERT_TRUE(storeJobsStart(jobs, store, error)) << error;
    ASSERT_TRUE(pgClusterDown(cluster())) << cluster().error;
    const int kCredits = 3;
    for (int i = 0; i < kCredits; i++) storeJobsCredit(jobs, creditOf("", "ann", 1));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(jobs.mtx);
        return jobs.down;
    }));
    storeJobsStop(jobs);
    EXPECT_EQ(static_cast<size_t>(kCredits), storeJobsPending(jobs));
    ASSERT_TRUE(pgClusterUp(cluster())) << cluster().error;
    Progress p = {};
    ASSERT_EQ(kStoreOk, storeLoadProgress(store, "ann", p));
    EXPECT_EQ(0, p.hips);
}

// Stopping just as the database is back: the pending credits are written.
TEST_F(StoreDown, StoppingOnceItIsBackWritesThePendingCredits) {
    StoreJobs jobs;
    struct Stopper {
        StoreJobs& j;
        ~Stopper() { storeJobsStop(j); }
    } stopper{jobs};
    std::string error;
    ASSERT_TRUE(storeJobsStart(jobs, store, error)) << error;
    ASSERT_TRUE(pgClusterDown(cluster())) << cluster().error;
    const int kCredits = 3;
    for (int i = 0; i < kCredits; i++) storeJobsCredit(jobs, creditOf("", "ann", 1));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(jobs.mtx);
        return jobs.down;
    }));
    ASSERT_TRUE(pgClusterUp(cluster())) << cluster().error;
    storeJobsStop(jobs);
    EXPECT_EQ(0u, storeJobsPending(jobs));
    Progress p = {};
    ASSERT_EQ(kStoreOk, storeLoadProgress(store, "ann", p));
    EXPECT_EQ(kCredits, p.hips);
}

// ---- What the rooms hand the server to credit ---------------------------------------------

// A player with a body in a solo room, in this process.
Room* soloRoom(Rooms& rs, const std::string& account, int& slot) {
    RoomClock::time_point now = RoomClock::now();
    RoomTicket t;
    if (roomJoin(rs, account, "", true, now, t) != kRefuseNone) return nullptr;
    RoomHello h = {};
    h.version = kRoomWireVersion;
    memcpy(h.token, t.token, sizeof h.token);
    uint64_t oldLink = 0;
    return roomHello(rs, h, 1, now, slot, oldLink);
}

// The run's end is one credit: a run played, won or not, and its wave.
TEST(RoomCredits, TheEndOfARunIsCreditedOnceWithItsWave) {
    struct Row {
        bool won;
        int wave;
    };
    const Row rows[] = {{true, 7}, {false, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.won ? "won" : "lost");
        Rooms rs;
        int slot = -1;
        Room* r = soloRoom(rs, "ann", slot);
        ASSERT_TRUE(r);
        EXPECT_EQ(1, r->size);
        r->world.waveNum = row.wave;
        r->toldWave = row.wave;
        (row.won ? r->world.gameWon : r->world.gameOverZ) = true;
        roomTick(*r, RoomClock::now());
        roomTick(*r, RoomClock::now());
        int runs = 0;
        for (const RoomCredit& c : roomTakeCredits(rs)) {
            EXPECT_EQ("ann", c.account);
            if (c.runsPlayed == 0) continue;
            runs++;
            EXPECT_EQ(1, c.runsPlayed);
            EXPECT_EQ(row.won ? 1 : 0, c.runsWon);
            EXPECT_EQ(row.wave, c.bestWave);
        }
        EXPECT_EQ(1, runs);
        EXPECT_TRUE(roomTakeCredits(rs).empty()) << "taken twice";
    }
}

// Bought after the ticket was given but before the body was made: the
// body still has it.
TEST(RoomGoods, AGoodBoughtBeforeTheHelloComesWithTheBody) {
    Rooms rs;
    RoomClock::time_point now = RoomClock::now();
    RoomTicket t;
    ASSERT_EQ(kRefuseNone, roomJoin(rs, "ann", "", true, now, t));
    EXPECT_FALSE(roomGiveGood(rs, "ann", kGoodAK)) << "no body yet";
    RoomHello h = {};
    h.version = kRoomWireVersion;
    memcpy(h.token, t.token, sizeof h.token);
    int slot = -1;
    uint64_t oldLink = 0;
    Room* r = roomHello(rs, h, 1, now, slot, oldLink);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->world.players[slot].hasAK);
    EXPECT_FALSE(r->world.players[slot].hasArmor);
}

// ---- The server over the wire ------------------------------------------------------------

class StoreServerTest : public ServerFixture {
protected:
    void TearDown() override {
        for (auto& c : players) roomClientClose(*c);
        for (Client& c : lines) closeClient(c);
        if (seeded) storeClose(seed);
        ServerFixture::TearDown();
    }

    // The store the server will use (or uses: SQLite lets two in), opened
    // here too to set up and read what the server keeps.
    Store& local() {
        if (!seeded) {
            std::string error;
            EXPECT_TRUE(storeOpen(seed, dbPath, error)) << error;
            seeded = true;
        }
        return seed;
    }

    void credit(const std::string& account, int hips) {
        static int n = 0;
        ASSERT_EQ(kStoreOk, storeCredit(local(), creditOf("test:" + std::to_string(++n), account, hips)));
    }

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

    // The very next line, which must be of this type.
    Json next(Client& c, const std::string& type) {
        std::string line;
        EXPECT_TRUE(nextLine(c, line)) << "nothing after waiting for " << type;
        Json j = Json::parse(line, nullptr, false);
        EXPECT_EQ(type, j.is_object() ? j.value("type", "") : "") << line;
        return j.is_object() ? j : Json::object();
    }

    Client& connected(const std::string& user, bool isRegister) {
        lines.push_back(connectClient(port));
        Client& c = lines.back();
        EXPECT_GE(c.fd, 0);
        sendLine(c, isRegister ? msgRegister(user.c_str(), passwordOf(user).c_str())
                               : msgLogin(user.c_str(), passwordOf(user).c_str()));
        Json r = next(c, isRegister ? "register_result" : "login_result");
        EXPECT_TRUE(r["data"].value("ok", false)) << r.dump();
        return c;
    }

    RoomClient& enter(const Json& ticket) {
        players.push_back(std::unique_ptr<RoomClient>(new RoomClient()));
        RoomClient& c = *players.back();
        EXPECT_EQ("room_ticket", ticket.value("type", "")) << ticket.dump();
        EXPECT_TRUE(roomClientConnect(c, ticket["data"].value("port", 0)));
        roomClientHello(c, ticket["data"].value("token", ""));
        EXPECT_TRUE(roomClientUntil(c, [&c] { return c.welcomed && c.hasSnapshot; }));
        return c;
    }

    Json buy(Client& c, const std::string& item) {
        sendLine(c, Json({{"type", "buy"}, {"data", {{"item", item}}}}).dump());
        return next(c, "buy_result");
    }

    Json joinLine(Client& c, const Json& data) {
        sendLine(c, Json({{"type", "room_join"}, {"data", data}}).dump());
        return nextOf(c, {"room_ticket", "room_refused"});
    }

    Store seed;
    bool seeded = false;
    std::deque<Client> lines;
    std::vector<std::unique_ptr<RoomClient>> players;
};

Json progressJson(const Progress& p) {
    return Json({{"hips", p.hips}, {"ak", p.hasAK}, {"armor", p.hasArmor}, {"kills", p.kills},
                 {"best_wave", p.bestWave}, {"runs", p.runsPlayed}, {"won", p.runsWon}});
}

TEST_F(StoreServerTest, ProgressFollowsSignInAndEveryBuy) {
    credit("ann", kPriceAK + 20);
    startServer();
    Client& c = connected("ann", true);
    EXPECT_EQ(progressJson(progressOf(kPriceAK + 20, false, false, 0, 0, 0, 0)), next(c, "progress")["data"]);
    struct Row {
        const char* item;
        bool ok;
        const char* reason;
        const char* echoed;
        int hipsAfter;   // with a progress line after; -1: none follows
    };
    const Row rows[] = {
        {"ak", true, "done", "ak", 20},
        {"ak", false, "owned", "ak", -1},
        {"armor", false, "not_enough", "armor", -1},
        {"grenade", true, "done", "grenade", 20 - kPriceGrenade},
        {"sword", false, "bad_item", "", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        Json got = buy(c, r.item);
        EXPECT_EQ(Json({{"ok", r.ok}, {"item", r.echoed}, {"reason", r.reason}}), got["data"]);
        if (r.hipsAfter >= 0) {
            EXPECT_EQ(progressJson(progressOf(r.hipsAfter, true, false, 0, 0, 0, 0)), next(c, "progress")["data"]);
        }
    }
    // Another connection signs in to what the store now holds.
    Client& again = connected("ann", false);
    EXPECT_EQ(progressJson(progressOf(20 - kPriceGrenade, true, false, 0, 0, 0, 0)),
              next(again, "progress")["data"]);
}

TEST_F(StoreServerTest, ASoloJoinIsARoomOfOneNoOneElseFinds) {
    startServer({"--room-size", "4"});
    Client& ann = connected("ann", true);
    Client& bob = connected("bob", true);
    Json solo = joinLine(ann, {{"code", ""}, {"solo", true}});
    ASSERT_EQ("room_ticket", solo.value("type", "")) << solo.dump();
    EXPECT_EQ(1, solo["data"].value("size", 0));
    std::string code = solo["data"].value("code", "");
    RoomClient& a = enter(solo);
    EXPECT_EQ(1, a.welcome.roomSize);
    Json together = joinLine(bob, {{"code", ""}});
    ASSERT_EQ("room_ticket", together.value("type", "")) << together.dump();
    EXPECT_NE(code, together["data"].value("code", "")) << "matchmaking offered the solo room";
    EXPECT_EQ(4, together["data"].value("size", 0));
    Json byCode = joinLine(bob, {{"code", code}});
    EXPECT_EQ("room_refused", byCode.value("type", "")) << byCode.dump();
    EXPECT_EQ("unknown", byCode["data"].value("reason", "")) << "a solo room is no one else's to find";
    sendLine(bob, "{\"type\":\"room_list\",\"data\":{}}");
    Json list = nextOf(bob, {"room_list"});
    for (const Json& r : list["data"]["rooms"]) EXPECT_NE(code, r.value("code", "")) << list.dump();
    // A second solo join from the room's own player is the same room.
    Json again = joinLine(ann, {{"solo", true}});
    EXPECT_EQ(code, again["data"].value("code", "")) << again.dump();
}

// The room's goods come from the store; what the game says it owns is not
// looked at. A grenade bought out of a room waits for the next body.
TEST_F(StoreServerTest, TheBodysGoodsAreTheStoresAndAHeldGrenadeComesAlong) {
    credit("ann", kPriceAK + 2 * kPriceGrenade);
    startServer({"--room-size", "4"});
    Client& ann = connected("ann", true);
    next(ann, "progress");
    Json b = buy(ann, "ak");
    ASSERT_TRUE(b["data"].value("ok", false)) << b.dump();
    next(ann, "progress");
    b = buy(ann, "grenade");
    ASSERT_TRUE(b["data"].value("ok", false)) << b.dump();
    RoomClient& a = enter(joinLine(ann, {{"code", ""}, {"ak", false}, {"armor", true}}));
    const WireFighter& me = a.latest.players[a.latest.you];
    EXPECT_TRUE(me.hasAK);
    EXPECT_FALSE(me.hasArmor) << "the game's word was taken";
    EXPECT_EQ(kStartGrenades + 1, me.grenades);
    // Bought in the room: straight into the body.
    b = buy(ann, "grenade");
    ASSERT_TRUE(b["data"].value("ok", false)) << b.dump();
    EXPECT_TRUE(roomClientUntil(a, [&a] { return a.latest.players[a.latest.you].grenades == kStartGrenades + 2; }))
        << a.latest.players[a.latest.you].grenades;
}

// What a room tells its player as earned reaches the account in the store.
TEST_F(StoreServerTest, ARoomsRewardsAreCreditedToTheAccount) {
    startServer({"--dev"});
    Client& line = connected("ann", true);
    RoomClient& c = enter(joinLine(line, {{"solo", true}}));
    ASSERT_TRUE(roomClientUntil(c, [&] { return !c.latest.zombies.empty(); }, 30000)) << "no zombies came";
    roomClientAction(c, kActionDevKillAll, Vec3{0, 1, 0}, kWeaponPistol, c.latest.serverTimeMs);
    auto told = [&c](bool kills) {
        int sum = 0;
        for (const RoomEvent& e : c.events)
            if (e.kind == kEventReward) sum += kills ? e.value2 : e.value;
        return sum;
    };
    ASSERT_TRUE(roomClientUntil(c, [&] { return told(true) > 0; })) << "no reward told";
    Progress p = {};
    EXPECT_TRUE(waitUntil([&] {
        roomClientPump(c);
        return storeLoadProgress(local(), "ann", p) == kStoreOk && p.hips == told(false) && p.kills == told(true);
    })) << text(p) << " against " << told(false) << " HIP, " << told(true) << " kills told";
    EXPECT_GT(p.hips, 0);
}

// The server on PostgreSQL: the log names it without the password, and a
// sign-in while it is gone is told to come back later.
TEST_F(StoreServerTest, OnPostgresTheLogHidesThePasswordAndADeadDatabaseSaysLater) {
    std::string error;
    std::string url = freshDatabase(error);
    ASSERT_FALSE(url.empty()) << "PostgreSQL for the tests: " << error;
    startServer({"--db", url});
    std::string shown = storeTargetTextOf(url);
    EXPECT_TRUE(procWaitOutput(proc, "[Server] Database ready: PostgreSQL " + shown, kWaitMs)) << procOutput(proc);
    Client& ann = connected("ann", true);
    next(ann, "progress");
    ASSERT_TRUE(pgClusterDown(cluster())) << cluster().error;
    lines.push_back(connectClient(port));
    Client& late = lines.back();
    Clock::time_point t = Clock::now();
    sendLine(late, msgLogin("ann", passwordOf("ann").c_str()));
    Json r = next(late, "login_result");
    EXPECT_LT(msSince(t), kUnavailableWithinMs);
    EXPECT_EQ(Json({{"ok", false}, {"code", kCodeUnavailable}, {"message", kStoreUnavailableMessage}}), r["data"]);
    Json b = buy(ann, "grenade");
    EXPECT_EQ(Json({{"ok", false}, {"item", "grenade"}, {"reason", "unavailable"}}), b["data"]);
    ASSERT_TRUE(pgClusterUp(cluster())) << cluster().error;
    EXPECT_EQ(std::string::npos, procOutput(proc).find(kPgPassword)) << "the password was logged";
}

}  // namespace
