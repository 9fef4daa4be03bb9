// The server as it faces the internet: strangers that hold connections,
// guess passwords in parallel, dribble, flood the chat, or come back on a
// new connection; the operator's stop; TLS. Real processes and sockets on
// loopback, attackers bound to 127.0.0.2-9 so that they are other hosts.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "net/protocol.h"
#include "server/config.h"
#include "server/limits.h"
#include "server/read_budget.h"
#include "server/throttle.h"
#include "server_harness.h"
#include "tls_peer.h"

namespace {

// Sanitizer builds run the server several times slower; the bounds players
// would notice are checked in the normal build, and merely kept finite there.
#ifdef BRAKVEL_SANITIZED
const int kSlowBuildFactor = 10;
#else
const int kSlowBuildFactor = 1;
#endif
const int kAnswerMs = 1000 * kSlowBuildFactor;     // a sign-in answered while idle connections are held
const int kShutdownMs = 2000 * kSlowBuildFactor;   // SIGTERM to exit
const char kShippedIterations[] = "600000";
const int kAttackerHosts = 8;
const int kPeekMs = 20;                            // a connection already closed shows at once
// The deadlines a test sets, and how late past one a connection may still be
// open: the server looks at its deadlines a few times a second, and a loaded
// machine adds its own delays. Even in the sanitizer builds the bound stays
// below the default line deadline, so a deadline flag the server ignored shows.
const int kDeadlineSec = 1;
const int kDeadlineSlackMs = 800;
const int kDeadlineBoundMs = kDeadlineSec * 1000 + kDeadlineSlackMs * kSlowBuildFactor;

std::string attackerHost(int i) { return "127.0.0." + std::to_string(2 + i % kAttackerHosts); }

// A connection from the given loopback address; fd < 0 when refused.
Client connectFrom(int port, const std::string& from) {
    Client c;
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return c;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(c.fd);
        c.fd = -1;
    }
    return c;
}

nlohmann::json nextJson(Client& c, int ms = kWaitMs) {
    std::string line;
    if (!nextLine(c, line, ms)) return nlohmann::json();
    return nlohmann::json::parse(line, nullptr, false);
}

std::string typeOf(const nlohmann::json& j) { return j.is_object() ? j.value("type", "") : ""; }

// The answer to a sign-in or registration: ok and the message.
struct Answer {
    bool got = false, ok = false;
    std::string message;
};

Answer answerOf(Client& c, int ms = kWaitMs) {
    Answer a;
    for (;;) {
        nlohmann::json j = nextJson(c, ms);
        if (!j.is_object()) return a;
        std::string t = typeOf(j);
        if (t != "login_result" && t != "register_result") continue;
        a.got = true;
        a.ok = j["data"].value("ok", false);
        a.message = j["data"].value("message", "");
        // A sign-in that went through is followed by the account's progress.
        if (a.ok && typeOf(nextJson(c, ms)) != "progress") {
            a.ok = false;
            a.message = "no progress line after the sign-in";
        }
        return a;
    }
}

// The next chat line, skipping presence.
bool nextChat(Client& c, std::string& from, std::string& msg, int ms = kWaitMs) {
    for (;;) {
        nlohmann::json j = nextJson(c, ms);
        if (!j.is_object()) return false;
        if (typeOf(j) != "chat_msg") continue;
        from = j["data"].value("username", "");
        msg = j["data"].value("msg", "");
        return true;
    }
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Descriptors for the test's own crowd of clients.
long raiseOwnFileLimit() {
    rlimit r = {};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
    return static_cast<long>(r.rlim_cur);
}

class ServerExposed : public ServerFixture {
protected:
    // The server under a file limit, as `prlimit` runs it for an operator.
    void startLimited(int fileLimit, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--nofile=" + std::to_string(fileLimit) + ":" + std::to_string(fileLimit),
                                         BRAKVEL_SERVER_BIN, "--config", kNoConfig,
                                         "--host", "127.0.0.1", "--port", "0", "--room-port", kAnyRoomPort,
                                         "--db", dbPath,
                                         "--iterations", "1000", "--accept-rate", kLiftedLimit,
                                         "--accept-burst", kLiftedLimit};
        args.insert(args.end(), extra.begin(), extra.end());
        Launch l;
        l.argv = {"/usr/bin/prlimit"};
        l.argv.insert(l.argv.end(), args.begin(), args.end());
        l.collect = true;
        ASSERT_TRUE(procStart(proc, l));
        ASSERT_TRUE(procWaitOutput(proc, kServerListening, kServerStartMs)) << procOutput(proc);
        std::string out = procOutput(proc);
        port = atoi(out.c_str() + out.find(kServerListening) + sizeof kServerListening - 1);
        ASSERT_GT(port, 0);
    }

    // Registers and joins from 127.0.0.1.
    Client player(const std::string& user, const std::string& pw) {
        Client c = connectClient(port);
        EXPECT_GE(c.fd, 0);
        sendLine(c, msgRegister(user.c_str(), pw.c_str()));
        Answer a = answerOf(c);
        EXPECT_TRUE(a.ok) << user << ": " << a.message;
        sendLine(c, msgJoinGame(user.c_str()));
        nlohmann::json list = nextJson(c);
        EXPECT_EQ("players_list", typeOf(list));
        return c;
    }
};

}  // namespace

// ---- Connections ---------------------------------------------------------------

TEST_F(ServerExposed, IdleConnectionsFromOtherHostsLeaveRoomForAPlayer) {
    const int kFileLimit = 1024;
    const int kPerHostTries = 150;   // 1,200 in all: more than the file limit
    long own = raiseOwnFileLimit();
    ASSERT_GT(own, kAttackerHosts * kPerHostTries + 64) << "the test itself needs the descriptors";
    startLimited(kFileLimit, {"--per-address", "8"});
    EXPECT_NE(std::string::npos,
              procOutput(proc).find("Limits: " + std::to_string(connectionCap(kFileLimit, 0)) + " connections in all"))
        << procOutput(proc);

    std::vector<Client> idle;
    for (int i = 0; i < kAttackerHosts * kPerHostTries; i++) idle.push_back(connectFrom(port, attackerHost(i)));
    // Each host keeps at most its eight; the rest are closed at once.
    const size_t kOver = size_t(kAttackerHosts * (kPerHostTries - 8));
    ASSERT_TRUE(waitFor([&] { return countOf(procOutput(proc), "Limit: refused") >= kOver; }));
    int held = 0;
    for (Client& c : idle)
        if (c.fd >= 0 && !closedByServer(c, kPeekMs)) held++;

    auto asked = std::chrono::steady_clock::now();
    Client me = connectClient(port);
    ASSERT_GE(me.fd, 0);
    ASSERT_TRUE(sendLine(me, msgRegister("player", "Player-pw-1")));
    Answer a = answerOf(me);
    long long took = msSince(asked);
    EXPECT_TRUE(a.ok) << a.message;
    EXPECT_LE(took, kAnswerMs);

    std::string out = procOutput(proc);
    EXPECT_EQ(std::string::npos, out.find("Accept failed")) << "the server ran out of descriptors";
    EXPECT_EQ(kAttackerHosts * 8, held);
    for (Client& c : idle) closeClient(c);
    closeClient(me);
}

TEST_F(ServerExposed, TheConnectionCapKeepsTheServerWithinItsFileLimit) {
    const int kFileLimit = 256;
    const int kTries = 400;
    raiseOwnFileLimit();
    // No per-address cap to speak of: only the global one stands.
    startLimited(kFileLimit, {"--per-address", "100000"});
    long cap = connectionCap(kFileLimit, 0);
    std::vector<Client> flood;
    for (int i = 0; i < kTries; i++) flood.push_back(connectFrom(port, attackerHost(i)));
    ASSERT_TRUE(waitFor([&] { return countOf(procOutput(proc), "Limit: refused") >= size_t(kTries - cap); }));
    std::string out = procOutput(proc);
    EXPECT_EQ(std::string::npos, out.find("Accept failed")) << "the server ran out of descriptors";
    int held = 0;
    for (Client& c : flood)
        if (c.fd >= 0 && !closedByServer(c, kPeekMs)) held++;
    EXPECT_EQ(cap, held);
    // Once the flood goes, players get in again.
    for (Client& c : flood) closeClient(c);
    ASSERT_TRUE(waitFor([&] { return connectionsLogged(procOutput(proc), "Disconnected") >= size_t(cap); }));
    Client me = connectClient(port);
    ASSERT_TRUE(sendLine(me, msgRegister("player", "Player-pw-1")));
    EXPECT_TRUE(answerOf(me).ok);
    closeClient(me);
}

TEST_F(ServerExposed, SilentAndDribblingConnectionsAreClosedAtTheirDeadlines) {
    const ServerConfig defaults;
    ASSERT_LT(kDeadlineBoundMs, std::min(defaults.signInDeadlineSec, defaults.lineDeadlineSec) * 1000)
        << "the defaults would pass for the deadlines set";
    const std::string deadline = std::to_string(kDeadlineSec);
    startServer({"--signin-deadline", deadline, "--line-deadline", deadline});
    auto began = std::chrono::steady_clock::now();
    Client silent = connectFrom(port, attackerHost(0));
    Client dribbler = player("dribbler", "Dribbler-pw-1");
    Client idler = player("idler", "Idler-pw-1");
    auto dribbleStart = std::chrono::steady_clock::now();
    // One byte of a line every 300 ms: traffic, but never a whole line.
    std::atomic<bool> dribbling{true};
    std::thread drip([&] {
        const std::string line = msgChat("this line never ends");
        for (size_t i = 0; dribbling && i < line.size(); i++) {
            if (!sendRaw(dribbler, line.substr(i, 1))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    // Watched at once, each only until its bound, so one left open does not
    // delay noticing the other. How long after its start each was closed;
    // -1 while open.
    auto watch = [](Client& c, std::chrono::steady_clock::time_point from, long long& closedAfter) {
        long long left = msLeft(from + std::chrono::milliseconds(kDeadlineBoundMs));
        if (closedByServer(c, static_cast<int>(std::max(1LL, left)))) closedAfter = msSince(from);
    };
    long long silentFor = -1, dribbledFor = -1;
    std::thread silentWatch(watch, std::ref(silent), began, std::ref(silentFor));
    watch(dribbler, dribbleStart, dribbledFor);
    silentWatch.join();
    dribbling = false;
    drip.join();
    // Not before its deadline, nor long after it.
    EXPECT_NE(-1, silentFor) << "the silent connection was open " << kDeadlineBoundMs << " ms after it came";
    EXPECT_NE(-1, dribbledFor) << "the dribbler was open " << kDeadlineBoundMs << " ms into its line";
    if (silentFor >= 0) {
        EXPECT_GE(silentFor, kDeadlineSec * 1000);
    }
    if (dribbledFor >= 0) {
        EXPECT_GE(dribbledFor, kDeadlineSec * 1000);
    }
    // A signed-in player with nothing half-said stays, however quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(sendLine(idler, msgChat("still here")));
    Client watcher = player("watcher", "Watcher-pw-1");
    ASSERT_TRUE(sendLine(idler, msgChat("and talking")));
    std::string from, msg;
    ASSERT_TRUE(nextChat(watcher, from, msg));
    EXPECT_EQ("idler", from);
    EXPECT_EQ("and talking", msg);
    std::string out = procOutput(proc);
    EXPECT_NE(std::string::npos, out.find("did not sign in in time")) << out;
    EXPECT_NE(std::string::npos, out.find("line left unfinished")) << out;
    closeClient(silent);
    closeClient(dribbler);
    closeClient(idler);
    closeClient(watcher);
}

// ---- Sign-ins ------------------------------------------------------------------

namespace {

// How long the owner waits for a sign-in from 127.0.0.1.
long long timedSignIn(int port) {
    Client c = connectClient(port);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(sendLine(c, msgLogin("owner", "Owner-pw-1")));
    Answer a = answerOf(c);
    long long took = msSince(asked);
    EXPECT_TRUE(a.ok) << a.message;
    closeClient(c);
    return took;
}

}  // namespace

TEST_F(ServerExposed, ParallelWrongSignInsDoNotHoldUpAnotherHost) {
    const int kGuesses = 60;
    // Checks at once are not capped here: the failure budget, which counts
    // the guesses being checked, is what keeps the hashing to a few, and
    // those few wait in the queue before the player asks.
    const int budget = SignInThrottle().maxFailures;
    // Taking turns, the player waits at most for the guess being hashed when
    // it asked, then for its own check: two lone sign-ins. One more, and a
    // margin, for a loaded machine's unevenness. Served in the order asked,
    // it would wait for every guess in the queue first: six in all.
    const int kFairShare = 3;
    const int kFairMarginMs = 250 * kSlowBuildFactor;
    startServer({"--iterations", kShippedIterations, "--per-address", "100", "--signins-at-once",
                 std::to_string(kGuesses)});
    Client owner = connectClient(port);
    ASSERT_TRUE(sendLine(owner, msgRegister("owner", "Owner-pw-1")));
    ASSERT_TRUE(answerOf(owner).ok);
    closeClient(owner);
    // Lone sign-ins, two before the flood and one after it; the middle one
    // stands for the machine as it was during the test.
    std::vector<long long> lone = {timedSignIn(port), timedSignIn(port)};

    std::vector<Client> guessers;
    for (int i = 0; i < kGuesses; i++) {
        guessers.push_back(connectFrom(port, attackerHost(0)));
        ASSERT_GE(guessers.back().fd, 0);
    }
    for (int i = 0; i < kGuesses; i++)
        ASSERT_TRUE(sendLine(guessers[i], msgLogin("owner", ("guess-" + std::to_string(i)).c_str())));
    // The guesses are on the server before the player asks.
    ASSERT_TRUE(waitFor([&] { return countOf(procOutput(proc), "Sign-in refused") >= size_t(kGuesses - budget); }));

    auto asked = std::chrono::steady_clock::now();
    Client me = connectClient(port);
    ASSERT_TRUE(sendLine(me, msgLogin("owner", "Owner-pw-1")));
    Answer a = answerOf(me);
    long long took = msSince(asked);
    EXPECT_TRUE(a.ok) << a.message;

    int checked = 0, refused = 0;
    for (Client& g : guessers) {
        Answer ga = answerOf(g);
        ASSERT_TRUE(ga.got);
        EXPECT_FALSE(ga.ok);
        if (ga.message == "Wrong username or password") checked++;
        else refused++;
    }
    lone.push_back(timedSignIn(port));
    std::sort(lone.begin(), lone.end());
    long long typical = lone[1];
    EXPECT_LE(took, kFairShare * typical + kFairMarginMs) << "a lone sign-in took " << typical << " ms";
    // At most the budget was hashed; everything else was turned away
    // without any work.
    EXPECT_GE(checked, 1);
    EXPECT_LE(checked, budget);
    EXPECT_EQ(kGuesses, checked + refused);
    for (Client& g : guessers) closeClient(g);
    closeClient(me);
}

namespace {

// "127.0.0.5:40000": where the server sees the connection come from.
std::string localPeer(const Client& c) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(c.fd, reinterpret_cast<sockaddr*>(&a), &len);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The rule of waits at one name as --help states it, for flags given as
// in the test below: the wait after `failures` failures...
int waitAfterSec(const ServerConfig& c, int failures) {
    if (failures < c.accountFreeFailures) return 0;
    long long wait = c.accountDelaySec;
    for (int i = c.accountFreeFailures; i < failures && wait < c.accountDelayMaxSec; i++) wait *= 2;
    return static_cast<int>(std::min<long long>(wait, c.accountDelayMaxSec));
}

// ...and how many wrong guesses it lets be checked within `secs` of the
// first: the k-th waits for the waits after each one before it.
int checksWithin(const ServerConfig& c, double secs) {
    int checks = 0;
    double at = 0;
    while (at <= secs) {
        checks++;
        at += waitAfterSec(c, checks);
    }
    return checks;
}

}  // namespace

// A hundred wrong guesses at one account from twenty hosts at once: after
// the free failures each waits its turn, so only what the rule allows in
// the time the test watches is checked, and the rest wait rather than being
// refused. The owner, from a host of his own, asks among them and gets in
// within the wait in force.
TEST_F(ServerExposed, GuessesAtOneAccountFromManyHostsWaitTheirTurn) {
    const int kHosts = 20, kGuesses = 100;
    const int kHandful = 7;   // what the shipped rule lets through in a minute
    const int kTurnSlackMs = 1000 * kSlowBuildFactor;   // the server looks a few times a second, and a check takes a moment
    const ServerConfig shipped;
    ASSERT_LE(checksWithin(shipped, 60), kHandful);
    startServer({"--account-free", std::to_string(shipped.accountFreeFailures), "--account-delay",
                 std::to_string(shipped.accountDelaySec), "--account-delay-max",
                 std::to_string(shipped.accountDelayMaxSec)});
    Client owner = connectClient(port);
    ASSERT_TRUE(sendLine(owner, msgRegister("owner", "Owner-pw-1")));
    ASSERT_TRUE(answerOf(owner).ok);
    closeClient(owner);

    std::vector<Client> guessers;
    for (int i = 0; i < kGuesses; i++) {
        guessers.push_back(connectFrom(port, "127.0.0." + std::to_string(2 + i % kHosts)));
        ASSERT_GE(guessers.back().fd, 0);
    }
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kGuesses; i++)
        ASSERT_TRUE(sendLine(guessers[i], msgLogin("owner", ("guess-" + std::to_string(i)).c_str())));
    auto checked = [&] { return static_cast<int>(countOf(procOutput(proc), "Wrong username or password")); };
    auto secsSince = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    // Every guess is on the server: its connection is named by a line that
    // it was checked ("from PEER: Wrong ...") or that it waits ("from PEER waits").
    std::vector<std::string> peers;
    for (Client& g : guessers) peers.push_back("from " + localPeer(g));
    auto onServer = [&] {
        std::string out = procOutput(proc);
        int n = 0;
        for (const std::string& p : peers)
            if (out.find(p + ":") != std::string::npos || out.find(p + " waits") != std::string::npos) n++;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return onServer() == kGuesses; })) << procOutput(proc);
    EXPECT_LE(checked(), checksWithin(shipped, secsSince(began))) << procOutput(proc);
    // The free failures, then the first turn after a wait.
    const int before = shipped.accountFreeFailures + 1;
    ASSERT_TRUE(waitFor([&] { return checked() >= before; }));
    int failures = checked();
    EXPECT_LE(failures, checksWithin(shipped, secsSince(began))) << procOutput(proc);

    Client me = connectClient(port);
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendLine(me, msgLogin("owner", "Owner-pw-1")));
    Answer a = answerOf(me);
    long long took = msSince(asked);
    EXPECT_TRUE(a.ok) << a.message << "\n" << procOutput(proc);
    // At most the wait in force once he asked; a guess checked meanwhile
    // (its turn came as he asked) makes that the next wait.
    // The answer can reach him before the server's log line reaches us: the
    // registration's line and then his own.
    ASSERT_TRUE(waitFor([&] { return countOf(procOutput(proc), "Signed in: owner") >= 2; }));
    std::string out = procOutput(proc);
    int failuresThen = static_cast<int>(countOf(out.substr(0, out.rfind("Signed in: owner")), "Wrong username or password"));
    EXPECT_LE(took, waitAfterSec(shipped, failuresThen) * 1000LL + kTurnSlackMs)
        << failures << " failures when he asked, " << failuresThen << " when he got in";
    EXPECT_LE(checked(), checksWithin(shipped, secsSince(began))) << procOutput(proc);
    // Nobody was refused: whoever was checked was told the password was wrong.
    EXPECT_EQ(countOf(procOutput(proc), "Sign-in refused"), size_t(checked()));
    closeClient(me);
    for (Client& g : guessers) closeClient(g);
}

TEST_F(ServerExposed, RegistrationsFromOneHostAreLimitedPerHour) {
    startServer({"--registrations", "5"});
    Client c = connectFrom(port, attackerHost(1));
    for (int i = 0; i < 6; i++) {
        Client r = connectFrom(port, attackerHost(1));
        std::string user = "new" + std::to_string(i);
        ASSERT_TRUE(sendLine(r, msgRegister(user.c_str(), "Some-pw-1")));
        Answer a = answerOf(r);
        if (i < 5) {
            EXPECT_TRUE(a.ok) << i << ": " << a.message;
        } else {
            EXPECT_FALSE(a.ok);
            EXPECT_EQ("Too many new accounts from this address, try again later", a.message);
        }
        closeClient(r);
    }
    // Another host, and signing in, are not affected.
    Client other = connectFrom(port, attackerHost(2));
    ASSERT_TRUE(sendLine(other, msgRegister("elsewhere", "Some-pw-1")));
    EXPECT_TRUE(answerOf(other).ok);
    ASSERT_TRUE(sendLine(c, msgLogin("new0", "Some-pw-1")));
    EXPECT_TRUE(answerOf(c).ok);
    closeClient(c);
    closeClient(other);
}

TEST_F(ServerExposed, ANewSignInReplacesTheOlderSession) {
    startServer();
    Client old = player("ann", "Ann-pw-1");
    Client bob = player("bob", "Bob-pw-1");
    nlohmann::json j = nextJson(old);
    ASSERT_EQ("player_joined", typeOf(j));
    // A wrong password leaves ann's session alone.
    Client thief = connectFrom(port, attackerHost(3));
    ASSERT_TRUE(sendLine(thief, msgLogin("ann", "not-it")));
    EXPECT_FALSE(answerOf(thief).ok);
    ASSERT_TRUE(sendLine(bob, msgChat("hello ann")));
    std::string from, msg;
    ASSERT_TRUE(nextChat(old, from, msg));
    EXPECT_EQ("hello ann", msg);

    // ann again, from a new connection (the old one died half-open, say).
    Client again = connectClient(port);
    ASSERT_TRUE(sendLine(again, msgLogin("ann", "Ann-pw-1")));
    Answer a = answerOf(again);
    EXPECT_TRUE(a.ok) << a.message;
    // The old one is told, then closed; bob sees ann leave.
    ASSERT_TRUE(nextChat(old, from, msg));
    EXPECT_EQ("server", from);
    EXPECT_EQ("Signed in from another place; this connection is closed", msg);
    nlohmann::json out = nextJson(old);
    EXPECT_EQ("signed_out", typeOf(out));
    EXPECT_EQ("replaced", out["data"].value("reason", ""));
    EXPECT_TRUE(closedByServer(old));
    nlohmann::json left = nextJson(bob);
    EXPECT_EQ("player_left", typeOf(left));
    EXPECT_EQ("ann", left["data"].value("username", ""));
    // The new ann plays on.
    ASSERT_TRUE(sendLine(again, msgJoinGame("ann")));
    ASSERT_EQ("players_list", typeOf(nextJson(again)));
    ASSERT_TRUE(sendLine(again, msgChat("back")));
    for (;;) {
        nlohmann::json m = nextJson(bob);
        ASSERT_TRUE(m.is_object());
        if (typeOf(m) != "chat_msg") continue;
        EXPECT_EQ("ann", m["data"].value("username", ""));
        EXPECT_EQ("back", m["data"].value("msg", ""));
        break;
    }
    closeClient(again);
    closeClient(bob);
    closeClient(thief);
}

// ---- Rates ---------------------------------------------------------------------

TEST_F(ServerExposed, ChatAndMoveFloodsAreLimited) {
    const int kBurst = 5;
    const int kChatRate = 3;   // a second
    startServer({"--chat-rate", std::to_string(kChatRate), "--chat-burst", std::to_string(kBurst),
                 "--move-rate", "30"});
    Client flooder = player("flooder", "Flooder-pw-1");
    Client watcher = player("watcher", "Watcher-pw-1");
    ASSERT_EQ("player_joined", typeOf(nextJson(flooder)));

    std::string all;
    for (int i = 0; i < 50; i++) all += msgChat(("spam " + std::to_string(i)).c_str()) + "\n";
    auto floodSent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendRaw(flooder, all));
    // The flooder is told, and the watcher gets the burst. However long the
    // flood took to read, notices come at most once a second, and tokens grow
    // back only at the rate: a slow server lets a few more lines through, and
    // later ones, but never more than that.
    const char kNotice[] = "Too many messages: not delivered, slow down";
    const int kNoticeGapMs = 1000;
    std::string from, msg;
    ASSERT_TRUE(nextChat(flooder, from, msg));
    EXPECT_EQ("server", from);
    EXPECT_EQ(kNotice, msg);
    int notices = 1;
    ASSERT_TRUE(sendLine(watcher, msgChat("mark")));   // after the flood has been handled
    for (;;) {
        ASSERT_TRUE(nextChat(flooder, from, msg));
        if (from == "watcher" && msg == "mark") break;
        EXPECT_EQ("server", from);
        EXPECT_EQ(kNotice, msg);
        notices++;
    }
    long long floodMs = msSince(floodSent);
    EXPECT_LE(notices, 1 + floodMs / kNoticeGapMs) << "the flood took " << floodMs << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(sendLine(flooder, msgChat("after a pause")));
    std::vector<int> through;   // the numbers of the spam lines the watcher got
    for (;;) {
        ASSERT_TRUE(nextChat(watcher, from, msg));
        if (msg == "after a pause") break;
        ASSERT_EQ(0u, msg.rfind("spam ", 0)) << msg;
        through.push_back(atoi(msg.c_str() + strlen("spam ")));
    }
    ASSERT_GE(through.size(), size_t(kBurst));
    for (int i = 0; i < kBurst; i++) EXPECT_EQ(i, through[i]) << "the burst is the flood's first lines";
    EXPECT_TRUE(std::adjacent_find(through.begin(), through.end(), std::greater_equal<int>()) == through.end())
        << "out of order";
    EXPECT_LE(through.size(), size_t(kBurst + kChatRate * floodMs / 1000)) << "the flood took " << floodMs << " ms";

    // A chat longer than the game keeps is cut between characters.
    std::string ya;
    for (int i = 0; i < 200; i++) ya += "\xD1\x8F";   // я, 400 bytes
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(sendLine(flooder, msgChat(ya.c_str())));
    ASSERT_TRUE(nextChat(watcher, from, msg));
    EXPECT_EQ(ya.substr(0, 254), msg);

    // Moves past the rate are dropped: a burst of a hundred steps does not
    // carry the player a hundred steps.
    std::string moves;
    for (int i = 1; i <= 100; i++) moves += msgMove(float(i), 0, 0, 0) + "\n";
    ASSERT_TRUE(sendRaw(flooder, moves));
    ASSERT_TRUE(sendLine(flooder, msgChat("moved")));
    double lastX = 0;
    for (;;) {
        nlohmann::json m = nextJson(watcher);
        ASSERT_TRUE(m.is_object());
        if (typeOf(m) == "player_moved") lastX = m["data"].value("x", 0.0);
        if (typeOf(m) == "chat_msg") break;
    }
    EXPECT_GE(lastX, 30);
    EXPECT_LT(lastX, 40);
    EXPECT_TRUE(procWaitOutput(proc, "moves dropped", kWaitMs));
    closeClient(flooder);
    closeClient(watcher);
}

namespace {

// A line that is cheap to send and dear to parse: arrays nested two
// thousand deep, under the line limit.
const size_t kNestDepth = 2000;

// Sends nested lines on c as fast as it takes them until stop, the time
// bound or the count bound, counting the bytes in sent; false if the
// server hung up.
bool flood(Client& c, const std::atomic<bool>& stop, int ms, long long maxLines, std::atomic<long long>& sent) {
    const std::string line = std::string(kNestDepth, '[') + std::string(kNestDepth, ']') + "\n";
    fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    auto end = deadline(ms);
    size_t at = 0;
    while (!stop && msLeft(end) > 0 && sent / static_cast<long long>(line.size()) < maxLines) {
        pollfd p = {c.fd, POLLOUT, 0};
        const int kPollMs = 10;   // to see stop soon
        if (poll(&p, 1, kPollMs) != 1) continue;
        if (p.revents & (POLLERR | POLLHUP)) return false;
        ssize_t n = send(c.fd, line.data() + at, line.size() - at, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += n;
        at = (at + static_cast<size_t>(n)) % line.size();
    }
    return true;
}

// How long a chat line from one player takes to reach another, in µs.
long long relayUs(Client& from, Client& to, const std::string& text) {
    auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(sendLine(from, msgChat(text.c_str())));
    std::string who, msg;
    EXPECT_TRUE(nextChat(to, who, msg));
    EXPECT_EQ(text, msg);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent).count();
}

long long p99(std::vector<long long> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() * 99 + 99) / 100 - 1];
}

long long median(std::vector<long long> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Connections that have not signed in send deeply nested lines as fast as
// they can while two players chat: the relay between the players keeps its
// p99 within twice its figure without the flood plus 2 ms, since the server
// reads a stranger only as fast as its input budget allows.
TEST_F(ServerExposed, AFloodBeforeSignInDoesNotSlowTheRelay) {
    const ServerConfig defaults;
    startServer(shippedInputBudgets());
    const int kFlooders = 6;          // within the default cap per address
    const int kSamples = 400;         // a p99 that is not the single worst
    // A chat line this often from the one player, well within the player's
    // line budget, so only the flood can hold the relay up.
    const int kProbeGapMs = 15;
    // Bounds for a server that fails: the samples of a phase taken within
    // this time are what it is judged on, and the flood ends by itself.
    const int kPhaseBoundMs = 20000;
    const int kFloodBoundMs = 2 * kPhaseBoundMs;
    const long long kFloodLines = 100000;
    const long long kFactor = 2;
    const long long kMarginUs = 2000 * kSlowBuildFactor;
    const long long kOverBudget = 10;   // what a flooder offers, in times what its budget lets in
    ASSERT_LE(kFlooders, defaults.perAddress);
    ASSERT_LT(1000 / kProbeGapMs, defaults.playerLines);
    // The flood ends before the sign-in deadline could close any of it.
    ASSERT_LT(kFloodBoundMs, defaults.signInDeadlineSec * 1000);

    Client ann = player("ann", "Ann-pw-1");
    Client bob = player("bob", "Bob-pw-1");
    ASSERT_EQ("player_joined", typeOf(nextJson(ann)));
    auto sample = [&](const char* phase) {
        std::vector<long long> us;
        auto end = deadline(kPhaseBoundMs);
        for (int i = 0; i < kSamples && msLeft(end) > 0; i++) {
            us.push_back(relayUs(ann, bob, std::string(phase) + " " + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(kProbeGapMs));
        }
        return us;
    };
    std::vector<long long> quiet = sample("quiet");

    std::vector<Client> flooders;
    for (int i = 0; i < kFlooders; i++) {
        flooders.push_back(connectFrom(port, attackerHost(0)));
        ASSERT_GE(flooders.back().fd, 0);
    }
    // From here on the threads are joined on every path.
    std::atomic<bool> stop{false};
    std::vector<std::atomic<long long>> sent(kFlooders);
    std::vector<char> hungUp(kFlooders, 0);
    std::vector<std::thread> threads;
    auto floodStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlooders; i++) {
        sent[i] = 0;
        threads.emplace_back(
            [&, i] { hungUp[i] = !flood(flooders[i], stop, kFloodBoundMs, kFloodLines, sent[i]); });
    }
    // Every flooder is on the server and has sent it several times the
    // first burst of its budget, so the flood is under way before the samples.
    // Connections from one address are logged a line every few seconds, with a count.
    const double kUnderway = 4 * defaults.guestBytes * kReadBurstSec;
    bool underway = waitFor([&] {
                        return connectionsLogged(procOutput(proc), "Connected", attackerHost(0)) >= size_t(kFlooders);
                    }) &&
                    waitFor([&] {
                        for (const std::atomic<long long>& n : sent)
                            if (n < kUnderway) return false;
                        return true;
                    });
    std::vector<long long> flooded;
    if (underway) flooded = sample("flooded");
    stop = true;
    for (std::thread& t : threads) t.join();
    long long floodMs = msSince(floodStart);
    ASSERT_TRUE(underway) << "the flood did not get going";

    long long quietP99 = p99(quiet), floodedP99 = p99(flooded);
    EXPECT_LE(floodedP99, kFactor * quietP99 + kMarginUs)
        << "relay without the flood: median " << median(quiet) << " us, p99 " << quietP99 << " us, max "
        << *std::max_element(quiet.begin(), quiet.end()) << " us; with it: median " << median(flooded)
        << " us, p99 " << floodedP99 << " us, max " << *std::max_element(flooded.begin(), flooded.end()) << " us";
    printf("relay p99: %lld us without the flood, %lld us with it (medians %lld and %lld us)\n", quietP99,
           floodedP99, median(quiet), median(flooded));
    // The flood went on throughout, far past what the budget let in: the
    // server held it back rather than closing it.
    long long admitted = static_cast<long long>(defaults.guestBytes * (kReadBurstSec + floodMs / 1000.0));
    std::vector<long long> totals(sent.begin(), sent.end());
    for (int i = 0; i < kFlooders; i++) {
        EXPECT_GT(totals[i], kOverBudget * admitted) << "flooder " << i << " did not flood";
        EXPECT_FALSE(hungUp[i]) << "flooder " << i;
        EXPECT_FALSE(closedByServer(flooders[i], kPeekMs)) << "flooder " << i;
    }
    printf("flooders sent %lld to %lld bytes each in %lld ms; the budget admits %lld\n",
           *std::min_element(totals.begin(), totals.end()), *std::max_element(totals.begin(), totals.end()),
           floodMs, admitted);
    EXPECT_TRUE(procWaitOutput(proc, "reads held back by the input budget", kWaitMs));
    for (Client& f : flooders) closeClient(f);
    closeClient(ann);
    closeClient(bob);
}

// ---- The operator --------------------------------------------------------------

TEST_F(ServerExposed, SigtermInTheMiddleOfAGameSaysGoodbyeAndExitsCleanly) {
    startServer();
    Client ann = player("ann", "Ann-pw-1");
    Client bob = player("bob", "Bob-pw-1");
    ASSERT_EQ("player_joined", typeOf(nextJson(ann)));
    ASSERT_TRUE(sendLine(ann, msgMove(3, 0, 4, 0)));
    ASSERT_TRUE(sendLine(ann, msgChat("mid-game")));
    std::string from, msg;
    ASSERT_TRUE(nextChat(bob, from, msg));
    Client loiterer = connectFrom(port, attackerHost(4));

    auto asked = std::chrono::steady_clock::now();
    kill(proc.pid, SIGTERM);
    for (Client* c : {&ann, &bob}) {
        ASSERT_TRUE(nextChat(*c, from, msg, kShutdownMs));
        EXPECT_EQ("server", from);
        EXPECT_EQ("Server shutting down", msg);
        EXPECT_TRUE(closedByServer(*c, kShutdownMs));
    }
    EXPECT_TRUE(closedByServer(loiterer, kShutdownMs));
    EXPECT_EQ(0, procWait(proc, kStopMs));
    EXPECT_LE(msSince(asked), kShutdownMs);
    std::string out = procOutput(proc);
    EXPECT_NE(std::string::npos, out.find("Stopping: telling 2 players")) << out;
    EXPECT_NE(std::string::npos, out.find("[Server] Stopped")) << out;
    // Nothing registered before the stop is lost.
    startServer();
    Client back = connectClient(port);
    ASSERT_TRUE(sendLine(back, msgLogin("bob", "Bob-pw-1")));
    EXPECT_TRUE(answerOf(back).ok);
    closeClient(back);
    closeClient(ann);
    closeClient(bob);
    closeClient(loiterer);
}

TEST_F(ServerExposed, LogsSayWhoAndWhyButNeverAPassword) {
    startServer({"--per-address", "1"});
    Client a = connectClient(port);
    Client b = connectClient(port);   // over the cap of one
    EXPECT_TRUE(closedByServer(b));
    ASSERT_TRUE(sendLine(a, msgRegister("ann", "Secret-pw-77")));
    ASSERT_TRUE(answerOf(a).ok);
    closeClient(a);
    Client c = connectClient(port);
    ASSERT_TRUE(sendLine(c, msgLogin("ann", "Wrong-pw-88")));
    EXPECT_FALSE(answerOf(c).ok);
    closeClient(c);
    ASSERT_TRUE(procWaitOutput(proc, "Sign-in refused", kWaitMs));
    EXPECT_EQ(0, procStop(proc, kStopMs));
    std::string out = procOutput(proc);
    for (const char* line : {"Connected: 127.0.0.1:", "Limit: refused 127.0.0.1:", "Signed in: ann from 127.0.0.1:",
                             "Sign-in refused for name #", "Disconnected: 127.0.0.1:"})
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("Secret-pw-77"));
    EXPECT_EQ(std::string::npos, out.find("Wrong-pw-88"));
}

// ---- TLS -----------------------------------------------------------------------

namespace {

// A self-signed certificate for 127.0.0.1 and localhost, made by openssl.
bool makeCertificate(const std::string& dir) {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost"
                      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -days 2"
                      " -keyout '" + dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Whether p has ended, leaving it to be reaped with its exit code.
bool hasEnded(Proc& p) {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == p.pid;
}

// What openssl s_client printed, and its exit code, after sending input to
// the TLS port. Its input stays open until a line holding `until` is back or
// the client ends by itself (a refused certificate ends it): it quits on the
// end of its input, so closing that early would cut the answer off.
std::string sClient(int port, const std::vector<std::string>& extra, const std::string& input,
                    const std::string& until, const std::string& dir) {
    std::string fifo = dir + "/s_client.in";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return "no fifo for the input";
    // Opened for reading and writing, it never waits for the other end, and
    // a client that ends early cannot make the write raise SIGPIPE.
    int in = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (in < 0) return "cannot open the fifo";
    Proc p;
    Launch l;
    l.argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$0\" s_client \"$@\" < \"$f\"", kOpensslBin, fifo,
              "-connect", "127.0.0.1:" + std::to_string(port), "-quiet", "-no_ign_eof"};
    l.argv.insert(l.argv.end(), extra.begin(), extra.end());
    l.collect = true;
    bool started = procStart(p, l) && write(in, input.data(), input.size()) == ssize_t(input.size());
    auto lineBack = [&] {
        std::string out = procOutput(p);
        size_t at = out.find(until);
        return at != std::string::npos && out.find('\n', at) != std::string::npos;
    };
    if (started) waitFor([&] { return lineBack() || hasEnded(p); });
    close(in);
    int rc = procWait(p, kWaitMs);
    return procOutput(p) + "\nexit " + std::to_string(rc);
}

int tlsPortOf(Proc& p) {
    const char kTlsListening[] = "[Server] Listening for TLS on 127.0.0.1:";
    if (!procWaitOutput(p, kTlsListening, kServerStartMs)) return 0;
    std::string out = procOutput(p);
    return atoi(out.c_str() + out.find(kTlsListening) + sizeof kTlsListening - 1);
}

}  // namespace

TEST_F(ServerExposed, TlsServesTheSameLinesToAClientThatTrustsTheCertificate) {
    ASSERT_TRUE(makeCertificate(dir));
    startServer({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem", "--tls-port", "0"});
    int tlsPort = tlsPortOf(proc);
    ASSERT_GT(tlsPort, 0);
    std::string reg = msgRegister("ann", "Ann-pw-1") + "\n";
    std::string out =
        sClient(tlsPort, {"-CAfile", dir + "/cert.pem", "-verify_return_error"}, reg, "register_result", dir);
    EXPECT_NE(std::string::npos, out.find("{\"type\":\"register_result\",\"data\":{\"ok\":true,\"message\":\"Account created\"}}"))
        << out;
    // Without the certificate the client refuses the server, and nothing is sent.
    out = sClient(tlsPort, {"-verify_return_error"}, msgLogin("ann", "Ann-pw-1") + "\n", "login_result", dir);
    EXPECT_EQ(std::string::npos, out.find("login_result")) << out;
    EXPECT_NE(std::string::npos, out.find("self-signed certificate")) << out;
    // The plain port beside it answers as ever, and the account is one.
    Client plain = connectClient(port);
    ASSERT_TRUE(sendLine(plain, msgLogin("ann", "Ann-pw-1")));
    EXPECT_TRUE(answerOf(plain).ok);
    // Plain bytes on the TLS port: that connection goes, the server stays.
    Client confused = connectClient(tlsPort);
    ASSERT_TRUE(sendLine(confused, msgLogin("ann", "Ann-pw-1")));
    EXPECT_TRUE(closedByServer(confused));
    EXPECT_TRUE(procWaitOutput(proc, "TLS handshake with 127.0.0.1:", kWaitMs));
    closeClient(plain);
}

// A handshake left unfinished holds a connection only for its own deadline,
// not for the minute a player has to sign in.
TEST_F(ServerExposed, TlsAnUnfinishedHandshakeIsClosedAtItsDeadline) {
    ASSERT_TRUE(makeCertificate(dir));
    ServerConfig defaults;
    ASSERT_LT(kDeadlineBoundMs, defaults.signInDeadlineSec * 1000) << "the sign-in deadline would pass for it";
    startServer({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem", "--tls-port", "0",
                 "--handshake-deadline", std::to_string(kDeadlineSec)});
    int tlsPort = tlsPortOf(proc);
    ASSERT_GT(tlsPort, 0);
    Client silent = connectClient(tlsPort);
    Client partial = connectClient(tlsPort);
    ASSERT_GE(silent.fd, 0);
    ASSERT_GE(partial.fd, 0);
    // A handshake record's header promising more than ever comes.
    ASSERT_TRUE(sendRaw(partial, std::string("\x16\x03\x01\x02\x00\x01", 6)));
    auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(closedByServer(silent, kDeadlineBoundMs));
    EXPECT_TRUE(closedByServer(partial, static_cast<int>(std::max(0LL, msLeft(from + std::chrono::milliseconds(kDeadlineBoundMs))))));
    EXPECT_TRUE(procWaitOutput(proc, "TLS handshake not finished in time", kWaitMs)) << procOutput(proc);
    closeClient(silent);
    closeClient(partial);
}

// Canned ClientHellos cost the loop about a millisecond each: one address
// gets its burst of handshakes, then the rest are closed unread.
TEST_F(ServerExposed, TlsHandshakesFromOneAddressAreRateLimited) {
    ASSERT_TRUE(makeCertificate(dir));
    const int kRate = 1, kBurst = 3, kTries = 40;
    startServer({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem", "--tls-port", "0",
                 "--handshake-rate", std::to_string(kRate), "--handshake-burst", std::to_string(kBurst)});
    int tlsPort = tlsPortOf(proc);
    ASSERT_GT(tlsPort, 0);
    auto began = std::chrono::steady_clock::now();
    std::vector<Client> tries;
    for (int i = 0; i < kTries; i++) {
        tries.push_back(connectClient(tlsPort));
        ASSERT_GE(tries.back().fd, 0);
    }
    ASSERT_TRUE(procWaitOutput(proc, "too many TLS handshakes", kWaitMs)) << procOutput(proc);
    // Every refused one is closed; the plain port, with its own budget, still serves.
    int closed = 0;
    for (Client& c : tries)
        if (closedByServer(c, 200)) closed++;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(closed, kTries - kBurst - static_cast<int>(kRate * (secs + 1)));
    Client plain = connectClient(port);
    ASSERT_TRUE(sendLine(plain, msgRegister("ann", "Ann-pw-1")));
    EXPECT_TRUE(answerOf(plain).ok);
    for (Client& c : tries) closeClient(c);
    closeClient(plain);
    // Stopped, the server tells what its log held back: the connections let
    // in, all but the plain one on the TLS port.
    ASSERT_EQ(0, procStop(proc, kStopMs));
    std::string out = procOutput(proc);
    size_t handshakes = connectionsLogged(out, "Connected", "127.0.0.1") - 1;
    EXPECT_GE(handshakes, static_cast<size_t>(kBurst)) << out;
    EXPECT_LE(handshakes, static_cast<size_t>(kBurst + kRate * (secs + 1))) << out;
}

TEST_F(ServerExposed, TlsOnlyAndBadCertificatesAreTheOperatorsChoiceAndError) {
    ASSERT_TRUE(makeCertificate(dir));
    Proc tlsOnly;
    ASSERT_TRUE(launchServer(tlsOnly, {"--host", "127.0.0.1", "--db", dbPath, "--iterations", "1000", "--no-plain",
                                       "--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem",
                                       "--tls-port", "0"}));
    int tlsPort = tlsPortOf(tlsOnly);
    ASSERT_GT(tlsPort, 0);
    std::string out = sClient(tlsPort, {"-CAfile", dir + "/cert.pem", "-verify_return_error"},
                              msgRegister("bob", "Bob-pw-1") + "\n", "register_result", dir);
    EXPECT_NE(std::string::npos, out.find("\"ok\":true")) << out;
    EXPECT_EQ(0, procStop(tlsOnly, kStopMs));
    EXPECT_EQ(std::string::npos, procOutput(tlsOnly).find(kServerListening)) << "a plain port was opened";

    std::ofstream(dir + "/junk.pem") << "not a certificate\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--tls-cert", dir + "/cert.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--no-plain"}, 2, "--no-plain needs --tls-cert and --tls-key"},
        {{"--tls-cert", dir + "/missing.pem", "--tls-key", dir + "/key.pem"}, 1, "Cannot serve TLS: certificate"},
        {{"--tls-cert", dir + "/junk.pem", "--tls-key", dir + "/key.pem"}, 1, "Cannot serve TLS: certificate"},
        {{"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/junk.pem"}, 1, "Cannot serve TLS: private key"},
    };
    for (const Case& c : cases) {
        Proc p;
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0", "--tls-port", "0", "--db", dbPath};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(launchServer(p, args));
        EXPECT_EQ(c.code, procWait(p, kWaitMs)) << c.says;
        EXPECT_NE(std::string::npos, procOutput(p).find(c.says)) << procOutput(p);
    }
}
