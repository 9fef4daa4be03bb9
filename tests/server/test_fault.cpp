// Faults on loopback: the server killed outright, hostile or idle peers,
// and the game killed while it writes its database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/network.h"
#include "net/protocol.h"
#include "server_harness.h"
#include "store/db.h"

namespace {

// Sanitizer builds keep freed memory in quarantine and shadow, so the
// server's resident size settles higher there.
#ifdef BRAKVEL_SANITIZED
const long kRssSlackKb = 96 * 1024;
#else
const long kRssSlackKb = 16 * 1024;
#endif

long vmRssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = -1;
            in >> kb;
            return kb;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

int fdCount(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        n++;
    return ec ? -1 : n;
}

// The result line of a register or login, read with the game's own search.
bool resultOk(const std::string& line) {
    return jsonGet(line, "ok") == "true";
}

class FaultTest : public ServerFixture {
protected:
    void killServer() {
        ASSERT_GE(proc.pid, 0);
        procKill(proc);
    }

    // Signs in on a fresh connection; the result line, or empty.
    std::string signInFresh(bool isRegister, const std::string& user, const std::string& pw) {
        Client c = connectClient(port);
        std::string line;
        if (c.fd >= 0 &&
            sendLine(c, isRegister ? msgRegister(user.c_str(), pw.c_str()) : msgLogin(user.c_str(), pw.c_str())))
            nextLine(c, line);
        closeClient(c);
        return line;
    }
};

bool netSignedIn(Network& n) {
    std::lock_guard<std::mutex> lock(n.mtx);
    return n.loginDone && n.loginOk;
}

bool netSawMove(Network& n, const char* user, float x) {
    std::lock_guard<std::mutex> lock(n.mtx);
    for (const NetPlayer& p : n.movedPlayers)
        if (strcmp(p.username, user) == 0 && p.x == x) return true;
    return false;
}

}  // namespace

// ---- The server killed -----------------------------------------------------------

TEST_F(FaultTest, ServerKilledMidGameLeavesTheClientsOfflineAndQuiet) {
    startServer();
    Network ann, bob;
    ASSERT_TRUE(ann.connect("127.0.0.1", port));
    ASSERT_TRUE(bob.connect("127.0.0.1", port));
    strcpy(ann.username, "ann");
    strcpy(bob.username, "bob");
    ann.reg("ann", "Ann-pass-1");
    bob.reg("bob", "Bob-pass-1");
    ASSERT_TRUE(waitFor([&] { return netSignedIn(ann) && netSignedIn(bob); }));
    ann.joinGame();
    bob.joinGame();
    // Both in the game: a move from one reaches the other.
    ASSERT_TRUE(waitFor([&] {
        ann.sendMove(3, 0, 4, 0);
        return netSawMove(bob, "ann", 3);
    }));

    killServer();
    ASSERT_TRUE(waitFor([&] { return !ann.connected && !bob.connected; }));
    for (int i = 0; i < 100; i++) {
        ann.sendMove(float(i), 0, 0, 0);
        bob.sendChat("still there?");
    }
    ann.joinGame();
    EXPECT_FALSE(ann.connected);
    EXPECT_FALSE(bob.connected);
    // The inboxes stay readable after the loss, as the game's frame reads them.
    std::lock_guard<std::mutex> lock(bob.mtx);
    EXPECT_TRUE(bob.loginOk);
}

TEST_F(FaultTest, ServerKilledDuringARegistrationBurstKeepsEveryConfirmedAccount) {
    startServer();
    const int kWriters = 4, kKillAfter = 40, kMaxEach = 200;
    std::mutex mtx;
    std::vector<std::string> confirmed;
    std::atomic<int> okCount{0};
    std::vector<std::thread> writers;
    int burstPort = port;
    for (int w = 0; w < kWriters; w++)
        writers.emplace_back([&, w] {
            // One account per connection: a signed-in connection registers no more.
            for (int i = 0; i < kMaxEach; i++) {
                std::string user = "w" + std::to_string(w) + "n" + std::to_string(i);
                Client c = connectClient(burstPort);
                std::string line;
                bool answered = c.fd >= 0 &&
                                sendLine(c, msgRegister(user.c_str(), ("Pw-" + user).c_str())) &&
                                nextLine(c, line);
                closeClient(c);
                if (!answered) break;
                if (resultOk(line)) {
                    std::lock_guard<std::mutex> lock(mtx);
                    confirmed.push_back(user);
                    okCount++;
                }
            }
        });
    bool reached = waitFor([&] { return okCount >= kKillAfter; });
    killServer();
    for (std::thread& t : writers) t.join();
    ASSERT_TRUE(reached) << "the burst never got going";
    ASSERT_GE(confirmed.size(), size_t(kKillAfter));
    ASSERT_LT(confirmed.size(), size_t(kWriters * kMaxEach)) << "the kill came after the burst";

    startServer();
    for (const std::string& user : confirmed) {
        std::string line = signInFresh(false, user, "Pw-" + user);
        EXPECT_TRUE(resultOk(line)) << user << ": " << line;
    }
}

// ---- Hostile and idle peers ------------------------------------------------------------

TEST_F(FaultTest, HostilePeersLeaveNoMemoryOrDescriptorsBehind) {
    startServer();
    // Warm up every path once (accounts, hashing pool, relay) before the baseline.
    ASSERT_TRUE(resultOk(signInFresh(true, "warm", "Warm-pass-1")));
    ASSERT_TRUE(resultOk(signInFresh(false, "warm", "Warm-pass-1")));
    for (int i = 0; i < 50; i++) {
        Client c = connectClient(port);
        closeClient(c);
    }
    int fdBase = -1;
    ASSERT_TRUE(waitFor([&] {
        int a = fdCount(proc.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fdBase = fdCount(proc.pid);
        return a == fdBase && fdBase > 0;
    }));
    long rssBase = vmRssKb(proc.pid);
    ASSERT_GT(rssBase, 0);

    // One that connects and never speaks, there for all of what follows.
    Client silent = connectClient(port);
    ASSERT_GE(silent.fd, 0);

    // A 10 MiB line: the server gives that connection up.
    for (int round = 0; round < 3; round++) {
        Client big = connectClient(port);
        ASSERT_GE(big.fd, 0);
        sendRaw(big, std::string(10 << 20, 'a') + "\n");   // may fail once the server closes
        EXPECT_TRUE(closedByServer(big)) << "round " << round;
        closeClient(big);
    }

    // One byte a second, for a few seconds, then gone.
    {
        Client slow = connectClient(port);
        ASSERT_GE(slow.fd, 0);
        std::string part = msgLogin("warm", "Warm-pass-1").substr(0, 4);
        for (char ch : part) {
            EXPECT_TRUE(sendRaw(slow, std::string(1, ch)));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        closeClient(slow);
    }

    for (int i = 0; i < 1000; i++) {
        Client c = connectClient(port);
        ASSERT_GE(c.fd, 0) << "cycle " << i;
        closeClient(c);
    }
    closeClient(silent);

    int fdNow = -1;
    EXPECT_TRUE(waitFor([&] { return (fdNow = fdCount(proc.pid)) <= fdBase; }))
        << "descriptors " << fdNow << ", baseline " << fdBase;
    long rssNow = vmRssKb(proc.pid);
    EXPECT_LE(rssNow, rssBase + kRssSlackKb) << "baseline " << rssBase << " kB";

    // And it still serves a normal player.
    Client c = connectClient(port);
    ASSERT_GE(c.fd, 0);
    std::string line;
    ASSERT_TRUE(sendLine(c, msgLogin("warm", "Warm-pass-1")));
    ASSERT_TRUE(nextLine(c, line));
    EXPECT_TRUE(resultOk(line)) << line;
    ASSERT_TRUE(nextLine(c, line));
    EXPECT_EQ("progress", jsonGet(line, "type")) << line;
    ASSERT_TRUE(sendLine(c, msgJoinGame("warm")));
    ASSERT_TRUE(nextLine(c, line));
    EXPECT_EQ("players_list", jsonGet(line, "type")) << line;
    closeClient(c);
}

// ---- The game killed while it writes ---------------------------------------------------

// Child: the game's own store in a loop, one log line after each call that
// has returned successfully. Never returns.
[[noreturn]] void storeWriter(const std::string& path, int logFd) {
    dbSetIterations(1);
    if (!dbInit(path.c_str())) _exit(3);
    for (int i = 0; i < 100000; i++) {
        std::string user = "u" + std::to_string(i);
        if (!dbRegister(user.c_str(), "Pw-1")) _exit(4);
        std::string line = "user " + user + "\n";
        if (write(logFd, line.data(), line.size()) != ssize_t(line.size())) _exit(5);
        for (int k = 1; k <= 3; k++) {
            dbAddItem(user.c_str(), "wood", 1);
            // dbAddItem reports nothing, so read the count back before claiming it.
            sqlite3_stmt* st = nullptr;
            int amount = -1;
            if (sqlite3_prepare_v2(db, "SELECT amount FROM inventory WHERE username=? AND item='wood'", -1,
                                   &st, nullptr) == SQLITE_OK &&
                sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                amount = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
            if (amount != k) _exit(6);
            line = "wood " + user + " " + std::to_string(k) + "\n";
            if (write(logFd, line.data(), line.size()) != ssize_t(line.size())) _exit(5);
        }
    }
    _exit(0);
}

TEST(FaultStore, GameKilledWhileWritingKeepsEveryCommittedRow) {
    std::string dir = makeScratchDir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/brakvel.db";
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        storeWriter(path, fds[1]);
    }
    close(fds[1]);

    // Read the log until well into the loop, then kill without warning.
    std::string log;
    const size_t kUsersBeforeKill = 150;
    auto end = deadline(120000);
    size_t users = 0;
    while (users < kUsersBeforeKill && msLeft(end) > 0) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) continue;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        log.append(buf, size_t(n));
        users = 0;
        for (size_t at = log.find("user "); at != std::string::npos; at = log.find("user ", at + 1)) users++;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own, status " << status;
    // What it wrote before dying is in the pipe still.
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) log.append(buf, size_t(n));
    close(fds[0]);
    ASSERT_GE(users, kUsersBeforeKill);

    std::set<std::string> wantUsers;
    std::map<std::string, int> wantWood;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (lines.eof()) break;   // a line cut by the kill claims nothing
        std::istringstream f(line);
        std::string kind, user;
        int amount = 0;
        f >> kind >> user;
        if (kind == "user") wantUsers.insert(user);
        if (kind == "wood" && f >> amount) wantWood[user] = amount;
    }
    ASSERT_GE(wantUsers.size(), kUsersBeforeKill);

    sqlite3* check = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &check, SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(check, "PRAGMA integrity_check", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(check, "SELECT amount FROM inventory WHERE username=? AND item='wood'",
                                            -1, &st, nullptr));
    for (const auto& w : wantWood) {
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, w.first.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(st)) << w.first;
        EXPECT_GE(sqlite3_column_int(st, 0), w.second) << w.first;
    }
    sqlite3_finalize(st);
    sqlite3_close(check);

    // The game's own store opens it again and finds every account.
    ASSERT_TRUE(dbInit(path.c_str()));
    for (const std::string& user : wantUsers) EXPECT_TRUE(dbUserExists(user.c_str())) << user;
    EXPECT_TRUE(dbLogin("u0", "Pw-1"));
    dbClose();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
