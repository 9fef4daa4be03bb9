// An account kept by the server, on the game's side of the wire: the buy
// and server-list requests as they go out, the progress, buy_result and
// server_list lines as they come in and are filed, and the round trip to a
// listed server.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/goods.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/protocol.h"
#include "wait_until.h"

namespace {

// The fields go in as raw text inside the data object, so a row can hand over malformed values
// such as "oops" unchanged.
std::string progressLine(const std::string& data) { return "{\"type\":\"progress\",\"data\":{" + data + "}}"; }

// servers is a comma-joined run of elements; an empty string gives an empty array.
std::string serverLine(const std::string& servers) {
    return "{\"type\":\"server_list\",\"data\":{\"servers\":[" + servers + "]}}";
}

// tls, players, rooms and size are inserted as bare JSON, unquoted, so "true" or "-1" arrive as a
// literal and a number. name and address go between quotes without escaping, so a caller must pass
// an already escaped name such as a}b\\\"c.
std::string serverElement(const std::string& name, const std::string& address, const std::string& tls,
                          const std::string& players, const std::string& rooms, const std::string& size) {
    return "{\"name\":\"" + name + "\",\"address\":\"" + address + "\",\"tls\":" + tls + ",\"players\":" + players +
           ",\"rooms\":" + rooms + ",\"room_size\":" + size + "}";
}

}  // namespace

// Each good goes out under its wire name (grenade, ak, armor). A good outside the range,
// kGoodCount or -1, gives an empty string rather than a line. The list request carries an empty
// data object.
TEST(AccountWireBuild, RequestsAsTheServerReadsThem) {
    struct Row {
        std::string got, want;
    };
    const std::vector<Row> rows = {
        {msgBuy(kGoodGrenade), "{\"type\":\"buy\",\"data\":{\"item\":\"grenade\"}}"},
        {msgBuy(kGoodAK), "{\"type\":\"buy\",\"data\":{\"item\":\"ak\"}}"},
        {msgBuy(kGoodArmor), "{\"type\":\"buy\",\"data\":{\"item\":\"armor\"}}"},
        // No good, no line: nothing goes out for it.
        {msgBuy(kGoodCount), ""},
        {msgBuy(-1), ""},
        {msgServerList(), "{\"type\":\"server_list\",\"data\":{}}"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.want, r.got);
}

// All seven fields must be present. hips must be a whole number from 0 up that fits an int, and ak
// and armor must be booleans; blanks after the colons are allowed. The Progress initialisers
// follow the order hips, AK, armor, kills, best wave, runs, won, as the checks below read them.
TEST(AccountWireProgress, LinesGiveTheirProgressOrAreRefused) {
    struct Row {
        const char* what;
        std::string line;
        bool ok;
        Progress want;
    };
    const std::string full = "\"hips\":120,\"ak\":true,\"armor\":false,\"kills\":345,\"best_wave\":7,\"runs\":12,\"won\":1";
    const std::vector<Row> rows = {
        {"as the server sends it", progressLine(full), true, {120, true, false, 345, 7, 12, 1}},
        {"all zero", progressLine("\"hips\":0,\"ak\":false,\"armor\":true,\"kills\":0,\"best_wave\":0,\"runs\":0,\"won\":0"),
         true, {0, false, true, 0, 0, 0, 0}},
        {"blanks after the colons", progressLine("\"hips\": 5,\"ak\": true,\"armor\": true,\"kills\": 6,"
                                                 "\"best_wave\": 2,\"runs\": 3,\"won\": 0"),
         true, {5, true, true, 6, 2, 3, 0}},
        {"no hips", progressLine("\"ak\":true,\"armor\":false,\"kills\":1,\"best_wave\":1,\"runs\":1,\"won\":1"), false, {}},
        {"negative hips", progressLine("\"hips\":-5,\"ak\":true,\"armor\":false,\"kills\":1,\"best_wave\":1,\"runs\":1,\"won\":1"),
         false, {}},
        {"hips not whole", progressLine("\"hips\":1.5,\"ak\":true,\"armor\":false,\"kills\":1,\"best_wave\":1,\"runs\":1,\"won\":1"),
         false, {}},
        {"hips past an int", progressLine("\"hips\":99999999999,\"ak\":true,\"armor\":false,\"kills\":1,\"best_wave\":1,"
                                          "\"runs\":1,\"won\":1"),
         false, {}},
        {"no won", progressLine("\"hips\":1,\"ak\":true,\"armor\":false,\"kills\":1,\"best_wave\":1,\"runs\":1"), false, {}},
        {"ak a string", progressLine("\"hips\":1,\"ak\":\"yes\",\"armor\":false,\"kills\":1,\"best_wave\":1,\"runs\":1,\"won\":1"),
         false, {}},
        {"no armor", progressLine("\"hips\":1,\"ak\":true,\"kills\":1,\"best_wave\":1,\"runs\":1,\"won\":1"), false, {}},
        {"empty", progressLine(""), false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The -1 and false starting values differ from every accepted row's result, so a refused
        // line that wrote even one field before giving up would show.
        Progress got = {-1, false, false, -1, -1, -1, -1};
        const Progress before = got;
        std::string why;
        ASSERT_EQ(r.ok, progressFrom(r.line, got, why)) << why;
        const Progress& want = r.ok ? r.want : before;   // a refused line leaves out alone
        EXPECT_EQ(want.hips, got.hips);
        EXPECT_EQ(want.hasAK, got.hasAK);
        EXPECT_EQ(want.hasArmor, got.hasArmor);
        EXPECT_EQ(want.kills, got.kills);
        EXPECT_EQ(want.bestWave, got.bestWave);
        EXPECT_EQ(want.runsPlayed, got.runsPlayed);
        EXPECT_EQ(want.runsWon, got.runsWon);
        // why is empty exactly when the line is accepted, so every refusal has a reason to print.
        EXPECT_EQ(r.ok, why.empty()) << "a refusal says why";
    }
}

// Only a missing or non-boolean ok makes the answer unparsed. An unknown item name is filed as
// kGoodCount, and an unknown or missing reason as kBuyReasonUnknown, with the answer still taken.
TEST(AccountWireBuy, AnswersGiveTheirOutcome) {
    struct Row {
        std::string data;
        bool parsed, ok;
        int item, reason;
    };
    const std::vector<Row> rows = {
        {"\"ok\":true,\"item\":\"ak\",\"reason\":\"done\"", true, true, kGoodAK, kBuyReasonDone},
        {"\"ok\":true,\"item\":\"grenade\",\"reason\":\"done\"", true, true, kGoodGrenade, kBuyReasonDone},
        {"\"ok\":false,\"item\":\"armor\",\"reason\":\"not_enough\"", true, false, kGoodArmor, kBuyReasonNotEnough},
        {"\"ok\":false,\"item\":\"ak\",\"reason\":\"owned\"", true, false, kGoodAK, kBuyReasonOwned},
        {"\"ok\":false,\"item\":\"grenade\",\"reason\":\"unavailable\"", true, false, kGoodGrenade, kBuyReasonUnavailable},
        {"\"ok\":false,\"item\":\"ak\",\"reason\":\"busy\"", true, false, kGoodAK, kBuyReasonBusy},
        {"\"ok\":false,\"item\":\"rocket\",\"reason\":\"bad_item\"", true, false, kGoodCount, kBuyReasonBadItem},
        {"\"ok\":false,\"item\":\"ak\",\"reason\":\"sold_out\"", true, false, kGoodAK, kBuyReasonUnknown},
        {"\"ok\":false,\"item\":\"ak\"", true, false, kGoodAK, kBuyReasonUnknown},
        {"\"ok\":maybe,\"item\":\"ak\",\"reason\":\"done\"", false, false, 0, 0},
        {"\"item\":\"ak\",\"reason\":\"done\"", false, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.data);
        BuyResult got = {};
        std::string why;
        ASSERT_EQ(r.parsed, buyResultFrom("{\"type\":\"buy_result\",\"data\":{" + r.data + "}}", got, why)) << why;
        // An unparsed answer promises nothing about got, so its fields are not checked.
        if (!r.parsed) continue;
        EXPECT_EQ(r.ok, got.ok);
        EXPECT_EQ(r.item, got.item);
        EXPECT_EQ(r.reason, got.reason);
    }
}

TEST(AccountWireServers, ListsGiveTheirWellFormedEntries) {
    struct Row {
        const char* what;
        std::string line;
        std::vector<ServerEntry> want;
    };
    const std::string alpha = serverElement("Alpha", "host:5002", "false", "3", "1", "4");
    const std::string beta = serverElement("Beta", "tls://beta.example:5003", "true", "0", "0", "8");
    const std::vector<Row> rows = {
        {"as the server sends it", serverLine(alpha), {{"Alpha", "host:5002", false, 3, 1, 4}}},
        {"two, in order", serverLine(alpha + "," + beta),
         {{"Alpha", "host:5002", false, 3, 1, 4}, {"Beta", "tls://beta.example:5003", true, 0, 0, 8}}},
        {"empty", serverLine(""), {}},
        {"no array", "{\"type\":\"server_list\",\"data\":{}}", {}},
        {"an address without a port is left out", serverLine(serverElement("Gamma", "host", "false", "1", "0", "4") + "," + alpha),
         {{"Alpha", "host:5002", false, 3, 1, 4}}},
        {"a blank in the host is left out", serverLine(serverElement("Gamma", "ho st:1", "false", "1", "0", "4")), {}},
        {"a port past 65535 is left out", serverLine(serverElement("Gamma", "h:70000", "false", "1", "0", "4")), {}},
        {"negative players are left out", serverLine(serverElement("Gamma", "h:1", "false", "-1", "0", "4")), {}},
        {"no room size is left out",
         serverLine("{\"name\":\"G\",\"address\":\"h:1\",\"tls\":false,\"players\":1,\"rooms\":0}"), {}},
        {"a name holding a brace and a quote", serverLine(serverElement("a}b\\\"c", "h:1", "false", "1", "0", "4")),
         {{"a}b\"c", "h:1", false, 1, 0, 4}}},
        {"a control byte in the name is dropped", serverLine(serverElement("a\\nb", "h:1", "false", "1", "0", "4")),
         {{"ab", "h:1", false, 1, 0, 4}}},
        {"without the flag the address tells", serverLine("{\"name\":\"T\",\"address\":\"tls://t:9\",\"players\":1,"
                                                          "\"rooms\":0,\"room_size\":4}"),
         {{"T", "tls://t:9", true, 1, 0, 4}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<ServerEntry> got = jsonServers(r.line);
        // The sizes are asserted first so the loop below never indexes past either vector.
        ASSERT_EQ(r.want.size(), got.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(r.want[i].name, got[i].name);
            EXPECT_EQ(r.want[i].address, got[i].address);
            EXPECT_EQ(r.want[i].tls, got[i].tls);
            EXPECT_EQ(r.want[i].players, got[i].players);
            EXPECT_EQ(r.want[i].rooms, got[i].rooms);
            EXPECT_EQ(r.want[i].roomSize, got[i].roomSize);
        }
    }
}

// The list is capped at kServerListMost entries, keeping the first ones (S0 stays first); the
// optional second argument lowers the cap, here to 3. Each entry gets its own valid port h:1, h:2,
// and so on.
TEST(AccountWireServers, TheCountAndTheNamesAreBounded) {
    std::string many;
    for (size_t i = 0; i < kServerListMost + 10; i++)
        many += (i ? "," : "") + serverElement("S" + std::to_string(i), "h:" + std::to_string(i + 1), "false", "1", "0", "4");
    std::vector<ServerEntry> got = jsonServers(serverLine(many));
    ASSERT_EQ(kServerListMost, got.size());
    EXPECT_EQ("S0", got.front().name);
    EXPECT_EQ(3u, jsonServers(serverLine(many), 3).size());

    // Two-byte letters: the cut never halves one.
    std::string longName;
    // Each "ж" is two bytes in UTF-8, so longName is twice the limit. The first case expects
    // exactly kServerNameBytes bytes. The leading "x" shifts every letter by one byte, so the cut
    // would fall inside a letter and that half letter is dropped. Say the limit were 8: "x" plus
    // three letters is 7 bytes.
    for (size_t i = 0; i < kServerNameBytes; i++) longName += "ж";
    got = jsonServers(serverLine(serverElement(longName, "h:1", "false", "1", "0", "4")));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(kServerNameBytes, got[0].name.size());
    EXPECT_EQ(longName.substr(0, kServerNameBytes), got[0].name);
    std::string odd = "x" + longName;
    got = jsonServers(serverLine(serverElement(odd, "h:1", "false", "1", "0", "4")));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(kServerNameBytes - 1, got[0].name.size());
}

// What the network thread files for the game to take, newest kept; a
// malformed line is filed as nothing.
TEST(AccountWireNetwork, LinesAreFiledForTheGame) {
    // handleMsg is called directly, as the network thread would call it, on a Network with no
    // connection.
    Network n;
    n.handleMsg(progressLine("\"hips\":7,\"ak\":false,\"armor\":true,\"kills\":2,\"best_wave\":3,\"runs\":4,\"won\":0"));
    {
        // The filed fields are read under the object's mutex, as the game side takes them.
        // progressIn is then cleared so the next check shows whether the malformed line sets it
        // again.
        std::lock_guard<std::mutex> lock(n.mtx);
        ASSERT_TRUE(n.progressIn);
        EXPECT_EQ(7, n.progress.hips);
        EXPECT_TRUE(n.progress.hasArmor);
        n.progressIn = false;
    }
    n.handleMsg(progressLine("\"hips\":oops"));
    EXPECT_FALSE(n.progressIn) << "a malformed progress line is not taken";

    n.handleMsg("{\"type\":\"buy_result\",\"data\":{\"ok\":false,\"item\":\"ak\",\"reason\":\"owned\"}}");
    ASSERT_TRUE(n.buyResultIn);
    EXPECT_EQ(kGoodAK, n.buyResult.item);
    EXPECT_EQ(kBuyReasonOwned, n.buyResult.reason);

    n.handleMsg(serverLine(serverElement("Alpha", "host:5002", "false", "3", "1", "4")));
    ASSERT_TRUE(n.serverListIn);
    ASSERT_EQ(1u, n.serverListing.size());
    EXPECT_EQ("Alpha", n.serverListing[0].name);

    // roomListsIn is a counter, not a flag: each room list adds one, even an empty one.
    uint32_t before = n.roomListsIn;
    n.handleMsg("{\"type\":\"room_list\",\"data\":{\"rooms\":[]}}");
    EXPECT_EQ(before + 1, n.roomListsIn) << "each room list counts, for the sign-in's probe";
}

// A listener on loopback answers a connect; a port nobody listens on does
// not, and either way the answer comes within the bound.
TEST(AccountWirePing, AConnectIsTimedOrUnreachable) {
    // Port 0 lets the system choose a free loopback port; getsockname reads back which one.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ASSERT_EQ(0, bind(listener, (sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(listener, (sockaddr*)&a, &len));
    int open = ntohs(a.sin_port);

    // A port just freed: nobody listens there.
    int spare = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in b = a;
    b.sin_port = 0;
    ASSERT_EQ(0, bind(spare, (sockaddr*)&b, sizeof b));
    len = sizeof b;
    ASSERT_EQ(0, getsockname(spare, (sockaddr*)&b, &len));
    int closed = ntohs(b.sin_port);
    close(spare);

    std::atomic<bool> stopping(false);
    // A listening port gives the connect time in ms, from 0 up and below the timeout. A port with
    // no listener, or an empty host with port 0, gives kPingUnreachable.
    int rtt = pingOnce(ServerAddress{"127.0.0.1", open}, kPingConnectTimeoutMs, stopping);
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, kPingConnectTimeoutMs);
    EXPECT_EQ(kPingUnreachable, pingOnce(ServerAddress{"127.0.0.1", closed}, kPingConnectTimeoutMs, stopping));
    EXPECT_EQ(kPingUnreachable, pingOnce(ServerAddress{"", 0}, kPingConnectTimeoutMs, stopping));

    // A round measures each in order, on its own thread; until then each is pending.
    PingRound round;
    // The result list has one slot per address at once, each kPingPending until measured. Because
    // the addresses are measured in order, waiting for the last slot waits for both. The results
    // are copied before pingStop ends the round.
    pingStart(round, {ServerAddress{"127.0.0.1", open}, ServerAddress{"127.0.0.1", closed}});
    EXPECT_EQ(2u, pingResults(round).size());
    ASSERT_TRUE(waitUntil([&] { return pingResults(round)[1] != kPingPending; }));
    std::vector<int> got = pingResults(round);
    pingStop(round);
    EXPECT_GE(got[0], 0);
    EXPECT_EQ(kPingUnreachable, got[1]);
    // The listener stays open until here so the open port answers the round's ping as well.
    close(listener);
}
