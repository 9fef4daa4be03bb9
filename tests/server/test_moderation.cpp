// The operator's control socket and moderation, through the real
// `brakvel-server ctl` against a real server on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/protocol.h"
#include "pg_cluster.h"
#include "server/moderation.h"
#include "server_harness.h"
#include "wait_until.h"

namespace {

typedef nlohmann::json Json;

// The account and group that setpriv switches to, to call the control socket as another user.
const char kNobody[] = "nobody";
const char kNoGroup[] = "nogroup";
const char kCtlDir[] = "/ctl";   // under the scratch directory: the server makes it
// How long one ctl run may take before procWait gives up.
const int kCtlMs = 20000;

struct CtlResult {
    // Stays -1 when the ctl process could not be started.
    int code = -1;
    std::string output;
};

// A client from a loopback address of our choosing, so that bans by address
// and by prefix can tell players apart.
Client connectFrom(int port, const std::string& from) {
    // The local end is bound to the chosen loopback address before connecting, with port 0 so the
    // kernel picks the source port. On Linux every 127.x.y.z address reaches the loopback
    // interface. If bind or connect fails, fd is -1.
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

// The next line of this type (others skipped); its data, or an empty object.
Json nextOf(Client& c, const std::string& type, int ms = kWaitMs) {
    // Lines that are not JSON objects, that have a different type or that have no data object are
    // skipped. An empty object means nothing matching arrived before ms ran out, and callers test
    // for that with empty().
    auto end = deadline(ms);
    std::string line;
    // Each nextLine gets only the time that is left, so the whole search stays within ms.
    while (msLeft(end) > 0 && nextLine(c, line, static_cast<int>(msLeft(end)))) {
        Json j = Json::parse(line, nullptr, false);
        if (j.is_object() && j.value("type", "") == type && j["data"].is_object()) return j["data"];
    }
    return Json::object();
}

// The next notice from "server" (other lines skipped).
Json nextNotice(Client& c) {
    // The loop ends when a server notice arrives or when nextOf returns empty on timeout, so it
    // cannot loop forever.
    for (;;) {
        Json d = nextOf(c, "chat_msg");
        if (d.empty() || d.value("username", "") == "server") return d;
    }
}

// Each user's password is derived from their name, so any test can sign them in again after
// registering.
std::string passwordOf(const std::string& user) { return "Pw-" + user + "-0123"; }

class ModerationTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The ctl directory is not made here. The server creates it when it starts.
        sock = dir + kCtlDir + "/control.sock";
    }
    void TearDown() override {
        for (Client& c : clients) closeClient(c);
        ServerFixture::TearDown();
    }

    void startModerated(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--control-socket", sock};
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args);
    }

    // Runs the binary as a separate process. With asNobody, it runs through setpriv under the
    // nobody user and group with supplementary groups cleared. ctlBin can be replaced by a test
    // that needs a copy of the binary. A process that fails to start returns code -1 with empty
    // output.
    CtlResult ctl(const std::vector<std::string>& args, bool asNobody = false) {
        Launch l;
        if (asNobody)
            l.argv = {"/usr/bin/setpriv", std::string("--reuid=") + kNobody, std::string("--regid=") + kNoGroup,
                      "--clear-groups", "--"};
        l.argv.insert(l.argv.end(), {ctlBin, "ctl", "--socket", sock});
        l.argv.insert(l.argv.end(), args.begin(), args.end());
        l.collect = true;
        Proc p;
        CtlResult r;
        if (!procStart(p, l)) return r;
        r.code = procWait(p, kCtlMs);
        r.output = procOutput(p);
        return r;
    }

    // Signs in (registering first when asked) from an address; the result's data.
    Json signIn(Client& c, const std::string& user, bool isRegister) {
        // The send result is not checked. A lost line shows up as an empty object from nextOf.
        std::string pw = passwordOf(user);
        sendLine(c, isRegister ? msgRegister(user.c_str(), pw.c_str()) : msgLogin(user.c_str(), pw.c_str()));
        return nextOf(c, isRegister ? "register_result" : "login_result");
    }

    Client& connectNew(const std::string& from = "127.0.0.1") {
        // A deque keeps returned references valid as more clients are added.
        clients.push_back(connectFrom(port, from));
        EXPECT_GE(clients.back().fd, 0) << from;
        return clients.back();
    }

    // Registered, signed in and in the game.
    Client& player(const std::string& user, const std::string& from = "127.0.0.1") {
        // Registers, joins the game and waits for players_list, so the player is in the game when
        // this returns.
        Client& c = connectNew(from);
        Json r = signIn(c, user, true);
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        sendLine(c, msgJoinGame(user.c_str()));
        EXPECT_FALSE(nextOf(c, "players_list").empty());
        return c;
    }

    void restartServer(const std::vector<std::string>& extra = {}) {
        // The stop must succeed. The restart reuses the same database and socket path, so bans and
        // roles persist.
        ASSERT_EQ(0, procStop(proc, kStopMs));
        startModerated(extra);
    }

    std::string sock;
    std::string ctlBin = BRAKVEL_SERVER_BIN;
    std::deque<Client> clients;
};

// ---- Words ----

struct DurationRow {
    const char* text;
    bool ok;
    long long seconds;
};

TEST(ModerationWords, DurationsTakeAUnitAndStayInBounds) {
    // Worked through: "30m" is 30*60 = 1800 and "7d" is 7*86400 = 604800. Refused inputs are a
    // zero amount, a missing amount, a missing or unknown unit, a sign, a fraction and amounts
    // over the parser's upper bound.
    const DurationRow rows[] = {
        {"45s", true, 45},    {"30m", true, 1800}, {"2h", true, 7200}, {"7d", true, 604800},
        {"0s", false, 0},     {"30", false, 0},    {"m", false, 0},    {"3x", false, 0},
        {"-5m", false, 0},    {"1.5h", false, 0},  {"3651d", false, 0}, {"99999999999d", false, 0},
    };
    for (const DurationRow& r : rows) {
        SCOPED_TRACE(r.text);
        long long s = 0;
        // The seconds value is checked only when the parse succeeds.
        EXPECT_EQ(r.ok, parseDuration(r.text, s));
        if (r.ok) {
            EXPECT_EQ(r.seconds, s);
        }
    }
}

struct AddressRow {
    const char* target;       // as typed
    const char* stored;       // "" when refused
    const char* inside;       // an address the ban holds, or ""
    const char* outside;      // one it does not, or ""
};

TEST(ModerationWords, AddressesAndPrefixesOfBothFamilies) {
    const AddressRow rows[] = {
        {"192.0.2.7", "192.0.2.7/32", "192.0.2.7", "192.0.2.8"},
        {"192.0.2.7/24", "192.0.2.0/24", "192.0.2.200", "192.0.3.1"},
        {"10.0.0.0/8", "10.0.0.0/8", "10.255.1.2", "11.0.0.1"},
        {"0.0.0.0/0", "0.0.0.0/0", "203.0.113.9", "2001:db8::1"},
        {"2001:db8::1", "2001:db8::1/128", "2001:db8::1", "2001:db8::2"},
        {"2001:db8:0:1::/64", "2001:db8:0:1::/64", "2001:db8:0:1:ffff::5", "2001:db8:0:2::1"},
        {"2001:db8::/32", "2001:db8::/32", "2001:db8:ffff::1", "2001:db9::1"},
        // A player on an IPv4-mapped socket is his IPv4 address.
        {"192.0.2.0/24", "192.0.2.0/24", "::ffff:192.0.2.9", "::ffff:198.51.100.1"},
        {"::ffff:192.0.2.9", "192.0.2.9/32", "192.0.2.9", "192.0.2.10"},
        {"192.0.2.7/33", "", "", ""},
        {"2001:db8::/129", "", "", ""},
        {"192.0.2.7/", "", "", ""},
        {"192.0.2.7/x", "", "", ""},
        {"300.1.1.1", "", "", ""},
        {"fe80::1%eth0", "", "", ""},
    };
    for (const AddressRow& r : rows) {
        SCOPED_TRACE(r.target);
        // Every row has an address shape, even the refused ones, so each goes to address parsing
        // and not to a name lookup.
        EXPECT_TRUE(looksLikeAddress(r.target));
        std::string stored, error;
        bool ok = parseAddressTarget(r.target, stored, error);
        // A non-empty expected stored value means the target should be accepted. A refusal must
        // come with an error message.
        EXPECT_EQ(*r.stored != 0, ok) << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(r.stored, stored);
        EXPECT_TRUE(addressInTarget(asio::ip::make_address(r.inside), stored));
        EXPECT_FALSE(addressInTarget(asio::ip::make_address(r.outside), stored));
    }
    for (const char* name : {"ann", "Bob", "x1", "a.b"}) EXPECT_FALSE(looksLikeAddress(name)) << name;
}

// ---- The control socket ----

TEST_F(ModerationTest, ControlSocketIsOwnerOnlyAndRefusesAnotherUsersProcess) {
    // Only root can switch to another user with setpriv.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run ctl as nobody";
    startModerated();
    // A copy of the binary nobody may run wherever the build lies.
    ctlBin = dir + "/brakvel-server";
    // A copy in the scratch directory is one that nobody can reach and run.
    std::filesystem::copy_file(BRAKVEL_SERVER_BIN, ctlBin);
    ASSERT_EQ(0, chmod(ctlBin.c_str(), 0755));
    struct stat st;
    ASSERT_EQ(0, stat((dir + kCtlDir).c_str(), &st));
    // The server creates the directory with mode 0700 and the socket with mode 0600.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(sock.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // nobody may pass the scratch directory; what stops it is ours.
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));

    // --help does not touch the socket. It proves nobody can run the binary, so later failures
    // come from the permission checks.
    CtlResult r = ctl({"--help"}, true);
    ASSERT_EQ(0, r.code) << "nobody cannot run ctl: " << r.output;
    r = ctl({"status"}, true);
    EXPECT_NE(0, r.code) << r.output;
    // The checks are then loosened one layer at a time: directory mode, socket mode and finally
    // the server's own check of the caller's uid.
    EXPECT_NE(std::string::npos, r.output.find("Permission denied")) << r.output;
    // The directory opened: the socket's own mode still stops it.
    ASSERT_EQ(0, chmod((dir + kCtlDir).c_str(), 0755));
    r = ctl({"status"}, true);
    EXPECT_NE(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Permission denied")) << r.output;
    // Both opened: the server asks the kernel who is calling and refuses.
    ASSERT_EQ(0, chmod(sock.c_str(), 0666));
    r = ctl({"status"}, true);
    EXPECT_NE(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("refused: uid ")) << r.output;
    // A refused caller must not receive any status data.
    EXPECT_EQ(std::string::npos, r.output.find("uptime")) << r.output;
    // The server also logs the refusal.
    EXPECT_TRUE(waitUntil([&] { return procOutput(proc).find("Control: refused a command from uid") != std::string::npos; }));
    // root is let in.
    r = ctl({"status"});
    EXPECT_EQ(0, r.code) << r.output;
}

TEST_F(ModerationTest, ControlDirectoryOpenToOthersStopsTheStart) {
    // The directory is created ahead of the server with 0755, which is group- and world-readable.
    ASSERT_EQ(0, mkdir((dir + kCtlDir).c_str(), 0755));
    ASSERT_EQ(0, chmod((dir + kCtlDir).c_str(), 0755));
    // launchServer is used instead of startServer because this start is expected to fail, with
    // exit code 1.
    ASSERT_TRUE(launchServer(proc, {"--host", "127.0.0.1", "--port", "0", "--db", dbPath, "--control-socket", sock}));
    EXPECT_EQ(1, procWait(proc, kWaitMs));
    EXPECT_NE(std::string::npos, procOutput(proc).find("with mode 0700")) << procOutput(proc);
}

TEST_F(ModerationTest, StatusPlayersAndBadCommandsAnswerPlainly) {
    startModerated();
    player("ann");
    CtlResult r = ctl({"status"});
    EXPECT_EQ(0, r.code) << r.output;
    // Each status field is matched as a substring of the ctl output.
    for (const char* want : {"brakvel-server ", "uptime ", "players 1", "rooms 0", "database SQLite", "answering"})
        EXPECT_NE(std::string::npos, r.output.find(want)) << want << " in " << r.output;
    r = ctl({"players"});
    EXPECT_EQ(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("1 players")) << r.output;
    // The player listing shows the name, two spaces, then the address and port.
    EXPECT_NE(std::string::npos, r.output.find("ann  127.0.0.1:")) << r.output;
    r = ctl({"rooms"});
    EXPECT_EQ(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("0 rooms")) << r.output;

    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    // Each bad command must exit nonzero and print the given text.
    const Bad bad[] = {
        {{"frobnicate"}, "unknown command"},
        {{"kick"}, "usage: kick NAME"},
        {{"kick", "nobody-here"}, "no player nobody-here"},
        {{"ban", "ghost"}, "no such player: ghost"},
        {{"ban", "ann", "5y"}, "bad duration"},
        {{"ban", "10.0.0.0/40"}, "bad prefix"},
        {{"ban", "10.0.0.300"}, "not an IPv4 or IPv6 address"},
        {{"mute", "ann", "soon"}, "bad duration"},
        {{"unban", "ann"}, "no ban on ann"},
        {{"role", "ann", "king"}, "a role is"},
        // Words are data: a quote in a name is just a name nobody has.
        {{"ban", "x' OR '1'='1"}, "no such player"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args[0] + (b.args.size() > 1 ? " " + b.args[1] : ""));
        // Each run reuses r, so the failure messages show that command's output.
        r = ctl(b.args);
        EXPECT_NE(0, r.code) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(b.says)) << r.output;
    }
    // Nothing was banned by any of those.
    r = ctl({"bans"});
    EXPECT_EQ(0, r.code) << r.output;
    // The bans listing prints "none" when empty.
    EXPECT_NE(std::string::npos, r.output.find("none")) << r.output;
}

TEST_F(ModerationTest, KickEndsTheSessionWithItsReason) {
    startModerated();
    Client& ann = player("ann");
    Client& bob = player("bob");
    // The upper-case name still finds the player. The reason words after the name are joined with
    // single spaces.
    CtlResult r = ctl({"kick", "ANN", "spamming", "the", "chat"});
    EXPECT_EQ(0, r.code) << r.output;
    // The kicked player then receives, in order, a notice, a signed_out line and a close from the
    // server.
    Json n = nextNotice(ann);
    EXPECT_EQ("kicked", n.value("code", "")) << n.dump();
    EXPECT_EQ("spamming the chat", n.value("reason", "")) << n.dump();
    EXPECT_EQ("Kicked: spamming the chat", n.value("msg", "")) << n.dump();
    EXPECT_EQ("kicked", nextOf(ann, "signed_out").value("reason", ""));
    EXPECT_TRUE(closedByServer(ann));
    // Other players see a player_left line for the kicked name.
    EXPECT_EQ("ann", nextOf(bob, "player_left").value("username", ""));
    // Not banned: she may come back.
    Client& again = connectNew();
    // A kick records no ban, so signing in again works.
    EXPECT_TRUE(signIn(again, "ann", false).value("ok", false));
}

// ---- Bans ----

struct BanRow {
    const char* what;
    const char* target;
    const char* bannedFrom;   // ann signing in from here is refused...
    const char* otherFrom;    // ...and so is bob from here, when bobBanned
    bool bobBanned;
    const char* freeFrom;     // ann from here is let in
};

// Each BanRow runs the same test against a real server.
class BanTest : public ModerationTest, public ::testing::WithParamInterface<BanRow> {};

// A few seconds: longer than a restart takes, short enough to wait out.
const char kBanFor[] = "4s";
// Must match kBanFor, so the wait below is long enough.
const long long kBanSeconds = 4;

TEST_P(BanTest, RefusesAtSignInSurvivesARestartAndEnds) {
    const BanRow& row = GetParam();
    startModerated();
    Client& ann = player("ann", row.bannedFrom);
    player("bob", row.otherFrom);
    CtlResult r = ctl({"ban", row.target, kBanFor, "cheating"});
    // The ban ends by this second at the latest.
    long long endsBy = nowUnix() + kBanSeconds;
    ASSERT_EQ(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Banned ")) << r.output;
    // Signed in when banned: kicked with the ban's words.
    Json n = nextNotice(ann);
    EXPECT_EQ("kicked", n.value("code", "")) << n.dump();
    EXPECT_EQ("cheating", n.value("reason", "")) << n.dump();
    EXPECT_TRUE(closedByServer(ann));

    auto refused = [&](const std::string& user, const std::string& from) {
        Client& c = connectNew(from);
        Json res = signIn(c, user, false);
        EXPECT_FALSE(res.value("ok", true)) << user << " from " << from << ": " << res.dump();
        EXPECT_EQ("banned", res.value("code", "")) << res.dump();
        EXPECT_EQ("cheating", res.value("reason", "")) << res.dump();
        // The until value is checked only for its length, 16 characters.
        EXPECT_EQ(16u, res.value("until", "").size()) << res.dump();
        EXPECT_NE(std::string::npos, res.value("message", "").find("Banned until ")) << res.dump();
    };
    auto letIn = [&](const std::string& user, const std::string& from) {
        Client& c = connectNew(from);
        return signIn(c, user, false).value("ok", false);
    };
    refused("ann", row.bannedFrom);
    if (row.bobBanned) {
        refused("bob", row.otherFrom);
    } else {
        EXPECT_TRUE(letIn("bob", row.otherFrom));
    }
    // An empty freeFrom means the row has no address where ann should be let in.
    if (*row.freeFrom) {
        EXPECT_TRUE(letIn("ann", row.freeFrom));
    }
    r = ctl({"bans"});
    EXPECT_NE(std::string::npos, r.output.find("cheating")) << r.output;

    // After a restart from the same database, the ban still refuses ann.
    restartServer();
    refused("ann", row.bannedFrom);
    // It ends by itself.
    EXPECT_TRUE(waitUntil([&] { return nowUnix() > endsBy; }, (kBanSeconds + 2) * 1000));
    EXPECT_TRUE(letIn("ann", row.bannedFrom));
    r = ctl({"bans"});
    EXPECT_EQ(std::string::npos, r.output.find("cheating")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BanTest,
    ::testing::Values(BanRow{"name", "Ann", "127.0.0.2", "127.0.0.2", false, ""},
                      BanRow{"address", "127.0.0.2", "127.0.0.2", "127.0.0.2", true, "127.0.0.3"},
                      BanRow{"prefix", "127.0.0.0/30", "127.0.0.2", "127.0.0.3", true, "127.0.0.5"}),
    [](const ::testing::TestParamInfo<BanRow>& i) { return std::string(i.param.what); });

TEST_F(ModerationTest, BanForGoodUntilLiftedAndAtRegistration) {
    startModerated();
    player("ann", "127.0.0.2");
    // A ban with no duration lasts until it is lifted.
    ASSERT_EQ(0, ctl({"ban", "127.0.0.2"}).code);
    CtlResult r = ctl({"bans"});
    EXPECT_NE(std::string::npos, r.output.find("address 127.0.0.2/32  for good  by operator")) << r.output;
    // A new account from a banned address gets no further either.
    Client& c = connectNew("127.0.0.2");
    Json res = signIn(c, "newcomer", true);
    EXPECT_EQ("banned", res.value("code", "")) << res.dump();
    // For good: the line names no end.
    EXPECT_FALSE(res.contains("until")) << res.dump();
    EXPECT_EQ("Banned", res.value("message", "")) << res.dump();
    // Unban takes the stored form, with its /32. After that, the bare address finds no ban left
    // and fails.
    ASSERT_EQ(0, ctl({"unban", "127.0.0.2/32"}).code);
    Client& d = connectNew("127.0.0.2");
    EXPECT_TRUE(signIn(d, "ann", false).value("ok", false));
    EXPECT_NE(0, ctl({"unban", "127.0.0.2"}).code);
}

TEST(ModerationPostgres, BanSurvivesARestart) {
    // Runs its own PostgreSQL cluster and scratch directory and removes both at the end.
    PgCluster pg;
    ASSERT_TRUE(pgClusterStart(pg)) << pg.error;
    ASSERT_TRUE(pgCreateDatabase(pg, "mod"));
    std::string dir = makeScratchDir();
    std::string sock = dir + "/ctl/control.sock";
    std::string url = pgUrl(pg, "mod");
    // The same as ModerationTest::ctl, but without the fixture. Output is collected even when the
    // start fails.
    auto ctlRun = [&](const std::vector<std::string>& args) {
        Launch l;
        l.argv = {BRAKVEL_SERVER_BIN, "ctl", "--socket", sock};
        l.argv.insert(l.argv.end(), args.begin(), args.end());
        l.collect = true;
        Proc p;
        CtlResult r;
        if (procStart(p, l)) r.code = procWait(p, kCtlMs);
        r.output = procOutput(p);
        return r;
    };
    auto signInResult = [&](int port, bool isRegister) {
        // Opens its own client and closes it after reading the one result.
        Client c = connectClient(port);
        std::string pw = passwordOf("ann");
        sendLine(c, isRegister ? msgRegister("ann", pw.c_str()) : msgLogin("ann", pw.c_str()));
        Json r = nextOf(c, isRegister ? "register_result" : "login_result");
        closeClient(c);
        return r;
    };
    {
        Proc server;
        int port = startTestServer(server, url, {"--control-socket", sock});
        ASSERT_GT(port, 0) << procOutput(server);
        EXPECT_TRUE(signInResult(port, true).value("ok", false));
        CtlResult r = ctlRun({"ban", "ann", "7d", "griefing"});
        EXPECT_EQ(0, r.code) << r.output;
        // The server is stopped inside this block, so the second start uses a fresh process with
        // the same database.
        EXPECT_EQ(0, procStop(server, kStopMs));
    }
    Proc server;
    int port = startTestServer(server, url, {"--control-socket", sock});
    ASSERT_GT(port, 0) << procOutput(server);
    Json r = signInResult(port, false);
    EXPECT_EQ("banned", r.value("code", "")) << r.dump();
    EXPECT_EQ("griefing", r.value("reason", "")) << r.dump();
    // The status output names the database kind in use.
    EXPECT_NE(std::string::npos, ctlRun({"status"}).output.find("database PostgreSQL")) ;
    EXPECT_EQ(0, procStop(server, kStopMs));
    pgClusterRemove(pg);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// ---- Mutes ----

TEST_F(ModerationTest, MutedChatIsNotDeliveredUntilUnmuted) {
    startModerated();
    Client& ann = player("ann");
    Client& bob = player("bob");
    // A mute sends the player a notice with a 16-character until value.
    CtlResult r = ctl({"mute", "ann", "30m"});
    ASSERT_EQ(0, r.code) << r.output;
    Json n = nextNotice(ann);
    EXPECT_EQ("muted", n.value("code", "")) << n.dump();
    EXPECT_EQ(16u, n.value("until", "").size()) << n.dump();
    // Her chat goes nowhere; her move, sent after it, still does.
    sendLine(ann, msgChat("can anyone hear me"));
    sendLine(ann, msgMove(1, 0, 1, 0));
    n = nextNotice(ann);
    EXPECT_EQ("muted", n.value("code", "")) << n.dump();
    std::string line;
    ASSERT_TRUE(nextLine(bob, line));
    EXPECT_EQ(std::string::npos, line.find("can anyone hear me")) << line;
    EXPECT_NE(std::string::npos, line.find("player_moved")) << line;
    r = ctl({"players"});
    // The players listing marks a muted player.
    EXPECT_NE(std::string::npos, r.output.find("muted until")) << r.output;

    ASSERT_EQ(0, ctl({"unmute", "ann"}).code);
    sendLine(ann, msgChat("back again"));
    Json heard = nextOf(bob, "chat_msg");
    EXPECT_EQ("back again", heard.value("msg", "")) << heard.dump();
    // A second unmute fails because no mute is left.
    EXPECT_NE(0, ctl({"unmute", "ann"}).code);
}

// ---- Moderators and reports ----

TEST_F(ModerationTest, ModeratorsKickAndMutePlayersMayNot) {
    startModerated();
    Client& mod = player("mia");
    Client& bob = player("bob");
    Client& carl = player("carl");
    // A player's /kick and /mute are refused, and never said to the others.
    sendLine(carl, msgChat("/kick bob"));
    // Each refused command gets a not_allowed notice back and is not broadcast.
    EXPECT_EQ("not_allowed", nextNotice(carl).value("code", ""));
    sendLine(carl, msgChat("/mute bob 1h"));
    EXPECT_EQ("not_allowed", nextNotice(carl).value("code", ""));
    sendLine(mod, msgChat("/kick bob"));
    EXPECT_EQ("not_allowed", nextNotice(mod).value("code", ""));

    // The role takes effect for the signed-in player at once, with no reconnect.
    CtlResult r = ctl({"role", "mia", "moderator"});
    ASSERT_EQ(0, r.code) << r.output;
    sendLine(mod, msgChat("/frobnicate bob"));
    // An unknown command and a bad duration each return bad_command. An unknown target returns
    // no_such_player with the name.
    EXPECT_EQ("bad_command", nextNotice(mod).value("code", ""));
    sendLine(mod, msgChat("/mute carl soon"));
    EXPECT_EQ("bad_command", nextNotice(mod).value("code", ""));
    sendLine(mod, msgChat("/kick nobody-here"));
    Json n = nextNotice(mod);
    EXPECT_EQ("no_such_player", n.value("code", "")) << n.dump();
    EXPECT_EQ("nobody-here", n.value("name", "")) << n.dump();

    sendLine(mod, msgChat("/mute carl 1h"));
    n = nextNotice(carl);
    EXPECT_EQ("muted", n.value("code", "")) << n.dump();
    sendLine(mod, msgChat("/kick bob rude words"));
    n = nextNotice(bob);
    EXPECT_EQ("kicked", n.value("code", "")) << n.dump();
    EXPECT_EQ("rude words", n.value("reason", "")) << n.dump();
    EXPECT_TRUE(closedByServer(bob));
    // carl heard none of the commands as chat: the next line he gets is bob leaving.
    std::string line;
    // carl's muted notice was already read, so his next line shows whether any command reached him
    // as chat.
    ASSERT_TRUE(nextLine(carl, line));
    EXPECT_NE(std::string::npos, line.find("player_left")) << line;
    // The kick is written to the server log with the moderator's name and the reason. The bans
    // listing also names the moderator.
    EXPECT_TRUE(waitUntil([&] { return procOutput(proc).find("Kicked: bob from") != std::string::npos; }));
    EXPECT_NE(std::string::npos, procOutput(proc).find("by mia: rude words"));
    r = ctl({"bans"});
    EXPECT_NE(std::string::npos, r.output.find("by mia")) << r.output;

    // A player again, she may not.
    ASSERT_EQ(0, ctl({"role", "mia", "player"}).code);
    sendLine(mod, msgChat("/kick carl"));
    EXPECT_EQ("not_allowed", nextNotice(mod).value("code", ""));
}

TEST_F(ModerationTest, ModeratorRoleIsKeptInTheDatabase) {
    startModerated();
    player("mia");
    player("bob");
    ASSERT_EQ(0, ctl({"role", "mia", "moderator"}).code);
    restartServer();
    Client& mod = connectNew();
    // The role is read back from the database after the restart. She sends a join without waiting
    // for an answer before kicking.
    ASSERT_TRUE(signIn(mod, "mia", false).value("ok", false));
    sendLine(mod, msgJoinGame("mia"));
    Client& bob = connectNew();
    ASSERT_TRUE(signIn(bob, "bob", false).value("ok", false));
    sendLine(mod, msgChat("/kick bob"));
    EXPECT_EQ("kicked", nextNotice(bob).value("code", ""));
}

TEST_F(ModerationTest, ReportsAreStoredAnsweredAndRateLimited) {
    // The chat rate is 1 and the burst is 3.
    startModerated({"--chat-rate", "1", "--chat-burst", "3"});
    Client& ann = player("ann");
    player("bob");
    sendLine(ann, msgChat("/report bob griefing at the gate"));
    Json n = nextNotice(ann);
    EXPECT_EQ("report_taken", n.value("code", "")) << n.dump();
    sendLine(ann, msgChat("/report bob"));
    // A report with no reason is bad_command.
    EXPECT_EQ("bad_command", nextNotice(ann).value("code", ""));
    // One write: the bucket holds about one more.
    std::string burst = msgChat("/report ghost cheating") + "\n";
    // Five reports go in one write: one for an unknown name and four for bob.
    for (int i = 0; i < 4; i++) burst += msgChat("/report bob again") + "\n";
    sendRaw(ann, burst);
    std::multiset<std::string> codes;
    // Notices are gathered until both codes have appeared, or until the first empty notice on
    // timeout. A multiset keeps the count of each code.
    while (!codes.count("report_limit") || !codes.count("no_such_player")) {
        Json n2 = nextNotice(ann);
        if (n2.empty()) break;
        codes.insert(n2.value("code", ""));
    }
    EXPECT_EQ(1u, codes.count("report_limit"));
    EXPECT_EQ(1u, codes.count("no_such_player"));
    CtlResult r = ctl({"reports"});
    EXPECT_EQ(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("ann reported bob: griefing at the gate")) << r.output;
    // The report about an unknown name is not stored.
    EXPECT_EQ(std::string::npos, r.output.find("ghost")) << r.output;
}

// ---- Reload and say ----

TEST_F(ModerationTest, ReloadAppliesRatesAndMotdAndNamesWhatWaitsForARestart) {
    std::string conf = dir + "/server.conf";
    // Starts with a burst of 1, so a second chat in one write is refused.
    std::ofstream(conf) << "chat-rate = 1\nchat-burst = 1\n";
    ASSERT_TRUE(launchServer(proc, {"--config", conf, "--host", "127.0.0.1", "--port", "0", "--db", dbPath,
                                    "--iterations", "1000", "--control-socket", sock}));
    ASSERT_TRUE(procWaitOutput(proc, kServerListening, kServerStartMs)) << procOutput(proc);
    std::string out = procOutput(proc);
    // The port follows the listening text, read the same way as the metrics port.
    port = atoi(out.c_str() + out.find(kServerListening) + sizeof kServerListening - 1);
    Client& ann = player("ann");
    Client& bob = player("bob");
    sendRaw(ann, msgChat("one") + "\n" + msgChat("two") + "\n");
    Json n = nextNotice(ann);
    EXPECT_NE(std::string::npos, n.value("msg", "").find("Too many messages")) << n.dump();
    // bob receives only the first line.
    EXPECT_EQ("one", nextOf(bob, "chat_msg").value("msg", ""));

    // The file is rewritten before reload. Rates and motd are applied at once, and room-size is
    // reported as needing a restart.
    std::ofstream(conf) << "chat-rate = 1000\nchat-burst = 1000\nmotd = Welcome to the gate\nroom-size = 3\n";
    CtlResult r = ctl({"reload"});
    EXPECT_EQ(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Applied: chat-rate chat-burst motd")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Need a restart, not applied: room-size")) << r.output;
    std::string chat;
    for (int i = 0; i < 5; i++) chat += msgChat(("line " + std::to_string(i)).c_str()) + "\n";
    sendRaw(ann, chat);
    // After reload, all five lines arrive in order.
    for (int i = 0; i < 5; i++) EXPECT_EQ("line " + std::to_string(i), nextOf(bob, "chat_msg").value("msg", ""));
    Client& carl = connectNew();
    ASSERT_TRUE(signIn(carl, "carl", true).value("ok", false));
    // The new motd comes as an operator notice to a player signing in after the reload.
    n = nextNotice(carl);
    EXPECT_EQ("operator", n.value("code", "")) << n.dump();
    EXPECT_EQ("Welcome to the gate", n.value("msg", "")) << n.dump();

    // A bad line changes nothing.
    std::ofstream(conf) << "chat-rate = many\n";
    // An unreadable value makes the whole reload fail, and nothing is applied.
    r = ctl({"reload"});
    EXPECT_NE(0, r.code) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("nothing changed")) << r.output;

    // The words after say are joined with spaces into one operator notice to every player.
    r = ctl({"say", "Restart", "in", "5", "minutes"});
    EXPECT_EQ(0, r.code) << r.output;
    n = nextNotice(bob);
    EXPECT_EQ("operator", n.value("code", "")) << n.dump();
    EXPECT_EQ("Restart in 5 minutes", n.value("msg", "")) << n.dump();
}

}  // namespace
