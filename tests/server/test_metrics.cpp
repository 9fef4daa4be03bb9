// The Prometheus endpoint (--metrics): its text as promtool reads it, its
// HTTP answers and bounds, and its numbers moving as scripted traffic says
// they should, read from a real server before and after each step.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/protocol.h"
#include "server/config.h"
#include "server/metrics.h"
#include "server/metrics_http.h"
#include "server/server.h"
#include "server_harness.h"

namespace {

const char kMetricsLine[] = "Metrics on http://127.0.0.1:";
// Looked for as a substring of the head, so the check still passes if more header text follows the
// version parameter on that line.
const char kContentType[] = "Content-Type: text/plain; version=0.0.4";

// Each key is a sample's name plus its label set, exactly as the scrape prints it. The same labels
// in another order would therefore be a different key.
typedef std::map<std::string, double> Series;   // "name{labels}" -> value

struct HttpAnswer {
    // Set only when recv returns zero before the deadline. A timeout, a poll failure or a recv
    // error leaves it false, even when some bytes did arrive.
    bool whole = false;   // the server sent it and closed
    std::string status;   // "HTTP/1.1 200 OK"
    std::string head, body;
};

// One request as given, the answer read until the server closes.
HttpAnswer httpAsk(int port, const std::string& request) {
    // Bytes are read in a poll loop under one deadline. The head and body are then split at the
    // first blank line. When no blank line arrived, head, body and status all stay empty, and that
    // is what a test sees for no answer or a partial one.
    HttpAnswer a;
    Client c = connectClient(port);
    if (c.fd < 0 || !sendRaw(c, request)) {
        closeClient(c);
        return a;
    }
    std::string all;
    // The deadline is taken once, so every later poll waits only for the time left, and the whole
    // read costs at most kWaitMs.
    auto end = deadline(kWaitMs);
    for (;;) {
        long long left = msLeft(end);
        if (left <= 0) break;
        pollfd p = {c.fd, POLLIN, 0};
        // A timeout (0) or an error (-1) from poll ends the read with whatever has arrived so far.
        if (poll(&p, 1, static_cast<int>(left)) != 1) break;
        char buf[65536];
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n < 0) break;
        // Zero bytes means the server closed its end, so the answer counts as whole.
        if (n == 0) {
            a.whole = true;
            break;
        }
        all.append(buf, static_cast<size_t>(n));
    }
    closeClient(c);
    size_t headEnd = all.find("\r\n\r\n");
    if (headEnd == std::string::npos) return a;
    a.head = all.substr(0, headEnd);
    a.body = all.substr(headEnd + 4);
    // The status is the head's first line. If the head has no CRLF, find gives npos and the whole
    // head becomes the status.
    a.status = a.head.substr(0, a.head.find("\r\n"));
    return a;
}

// The request ends with the blank line and has no body, so it is complete as sent. Host is
// included because HTTP/1.1 requires it.
std::string getRequest(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: brakvel-test\r\n\r\n";
}

// Every sample of a scrape's text.
Series parseSeries(const std::string& body) {
    // Lines are split on LF, and blank lines and '#' lines (HELP and TYPE) are skipped. The value
    // is the text after the last space, so label values that contain spaces stay inside the key. A
    // repeated key keeps its last value. A value stod cannot read throws, which fails the test.
    Series s;
    size_t at = 0;
    while (at < body.size()) {
        size_t lf = body.find('\n', at);
        // A final line with no trailing LF is still read, because npos takes the rest of the body.
        std::string line = body.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
        at = lf == std::string::npos ? body.size() : lf + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        // For example, "brakvel_players 1" stores key "brakvel_players" with value 1. The key for
        // "x_bucket{le=\"+Inf\"} 4" keeps its braces.
        s[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return s;
}

// Everything the peer sends until it closes; false when it never does.
bool readUntilClosed(Client& c, std::string& got) {
    // Returns true when the peer closes in an orderly way or resets the connection. Returns false
    // on timeout or any other error. Bytes that arrive before the close are appended to got, so a
    // caller can tell a silent close from an answered one.
    auto end = deadline(kWaitMs);
    for (;;) {
        long long left = msLeft(end);
        if (left <= 0) return false;
        pollfd p = {c.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) != 1) return false;
        char buf[4096];
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        // A close with unread input on the server's side can reach the client as a reset, so
        // ECONNRESET also counts as closed.
        if (n < 0) return errno == ECONNRESET;
        got.append(buf, static_cast<size_t>(n));
    }
}

// Where promtool is, or "" when no directory of PATH has it.
std::string findPromtool() {
    // Walks PATH the way a shell does, entry by entry, and treats an empty entry as the current
    // directory. The loop runs while at <= size, so a trailing colon yields one last empty entry.
    // For example, "/usr/bin:" tries "/usr/bin/promtool" and then "./promtool". An unset PATH
    // tries only "./promtool".
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        std::string candidate = (dir.empty() ? "." : dir) + "/promtool";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return "";
}

// Public: the steps below drive it.
class ServerMetrics : public ServerFixture {
public:
    void TearDown() override {
        for (Client& c : clients) closeClient(c);
        ServerFixture::TearDown();
    }

    // The --metrics pair goes in front of the caller's flags. The ASSERTs here return only from
    // this helper, not from the calling test.
    void startWithMetrics(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--metrics", "127.0.0.1:0"});
        startServer(extra);
        std::string out = procOutput(proc);
        size_t at = out.find(kMetricsLine);
        ASSERT_NE(at, std::string::npos) << out;
        // sizeof counts the terminating NUL, so subtracting one points just past the prefix. atoi
        // then stops at the first non-digit. For example, "...127.0.0.1:9108/metrics" gives 9108.
        metricsPort = atoi(out.c_str() + at + sizeof kMetricsLine - 1);
        ASSERT_GT(metricsPort, 0) << out;
    }

    // A non-200 answer is recorded as a non-fatal failure, and its body still goes to parseSeries.
    // An empty result then makes movedAsExpected report each named series as missing.
    Series scrape() {
        HttpAnswer a = httpAsk(metricsPort, getRequest("/metrics"));
        EXPECT_EQ(a.status, "HTTP/1.1 200 OK") << a.head;
        return parseSeries(a.body);
    }

    // Clients live in a deque, so references returned earlier stay valid when more are pushed.
    // Steps refer to clients by position: [0], [1], [2] and so on, in the order connectNew was
    // called.
    Client& connectNew() {
        clients.push_back(connectClient(port));
        EXPECT_GE(clients.back().fd, 0);
        return clients.back();
    }

    // Sends a line and reads the answers of these types, in order.
    void say(Client& c, const std::string& line, const std::vector<std::string>& answers) {
        ASSERT_TRUE(sendLine(c, line));
        for (const std::string& type : answers) {
            std::string got;
            ASSERT_TRUE(nextLine(c, got)) << "no " << type << " after " << line;
            ASSERT_NE(got.find("\"type\":\"" + type + "\""), std::string::npos) << got;
            // Adds each line's length plus one for its newline. After a caller resets answered,
            // the sum equals the bytes the server wrote for these answers.
            answered += got.size() + 1;
        }
    }

    // Stays zero until startWithMetrics has found the port in the server's output.
    int metricsPort = 0;
    std::deque<Client> clients;
    size_t answered = 0;   // bytes of the answers read by say()
};

// A step of scripted traffic and how each series it names must move: by
// exactly this much, once the server has done it.
struct Step {
    const char* what;
    std::function<void(ServerMetrics&, Series&)> act;   // may add deltas known only as it runs
    // The expected change for each named series. A zero entry asserts that the series did not
    // move. Series the step does not name are not checked.
    Series moves;
};

const char kAnn[] = "ann";
const char kAnnPassword[] = "correct horse";
const char kWrongPassword[] = "wrong horse";
const int kChatLines = 3;
// One hundred bytes past the server's per-line cap, so the server refuses the line and closes the
// connection.
const size_t kLongLine = kMaxClientLine + 100;

// These helpers build keys in the same name{labels} form that parseSeries stores, with the labels
// in the order the scrape prints them.
std::string loginsOf(const char* result) {
    return std::string("brakvel_sign_ins_total{kind=\"login\",result=\"") + result + "\"}";
}
std::string connectionsIn(const char* state) { return std::string("brakvel_connections{state=\"") + state + "\"}"; }
std::string refusalsOf(const char* limit) { return std::string("brakvel_refusals_total{limit=\"") + limit + "\"}"; }
std::string dbCallsOf(const char* op) {
    return std::string("brakvel_database_duration_seconds_count{operation=\"") + op + "\"}";
}
// A histogram's _count gains one per observation, so its change counts how many passwords were
// queued for hashing.
const char kHashChecks[] = "brakvel_hash_queue_wait_seconds_count";
const char kPlayers[] = "brakvel_players";
const char kLinesIn[] = "brakvel_messages_received_total";
const char kLinesOut[] = "brakvel_messages_sent_total";
const char kBytesIn[] = "brakvel_received_bytes_total";
const char kBytesOut[] = "brakvel_sent_bytes_total";

// The caps the steps meet: two connections from the one address of every
// test client.
const char kPerAddress[] = "2";

// The steps run in order, and each depends on the connections left by the ones before. Step 1
// opens clients[0] and step 3 closes it. Step 4 opens clients[1], which later joins the game. Step
// 7 opens clients[2] and clients[3]. With the cap at 2 and clients[1] still open, clients[3] is
// the third connection from the address and is refused.
std::vector<Step> steps() {
    return {
        {"a connection opens",
         [](ServerMetrics& t, Series&) { t.connectNew(); },
         {{connectionsIn("signed_out"), 1}, {kPlayers, 0}}},
        {"a registration goes through",
         [](ServerMetrics& t, Series&) {
             // Registration sends two answers and makes three database calls: a name check, an
             // insert and a progress load. It also queues one password hash.
             t.say(t.clients[0], msgRegister(kAnn, kAnnPassword), {"register_result", "progress"});
         },
         {{"brakvel_sign_ins_total{kind=\"register\",result=\"ok\"}", 1},
          {connectionsIn("signed_out"), -1},
          {connectionsIn("signed_in"), 1},
          {kPlayers, 1},
          {kLinesIn, 1},
          {kLinesOut, 2},
          {kHashChecks, 1},
          {dbCallsOf("name_taken"), 1},
          {dbCallsOf("add_user"), 1},
          {dbCallsOf("load_progress"), 1}}},
        {"the player hangs up",
         [](ServerMetrics& t, Series&) { closeClient(t.clients[0]); },
         {{connectionsIn("signed_in"), -1}, {kPlayers, -1}}},
        {"a wrong password",
         [](ServerMetrics& t, Series&) {
             // This new connection becomes clients[1]. A wrong password leaves it signed out, so
             // signed_out shows only the +1 from opening it.
             Client& c = t.connectNew();
             t.say(c, msgLogin(kAnn, kWrongPassword), {"login_result"});
         },
         {{loginsOf("wrong"), 1},
          {loginsOf("ok"), 0},
          {connectionsIn("signed_out"), 1},
          {kPlayers, 0},
          {kLinesIn, 1},
          {kLinesOut, 1},
          {kHashChecks, 1},
          {dbCallsOf("read_verifier"), 1}}},
        {"the right password",
         [](ServerMetrics& t, Series&) { t.say(t.clients[1], msgLogin(kAnn, kAnnPassword), {"login_result", "progress"}); },
         {{loginsOf("ok"), 1},
          {loginsOf("wrong"), 0},
          {connectionsIn("signed_out"), -1},
          {connectionsIn("signed_in"), 1},
          {kPlayers, 1},
          {kLinesIn, 1},
          {kHashChecks, 1},
          {dbCallsOf("read_verifier"), 1},
          {dbCallsOf("load_progress"), 1}}},
        {"joins the game, chats to nobody, asks for the rooms",
         [](ServerMetrics& t, Series& more) {
             // The joins and chats are sent without reading their answers. No other player is in
             // the game, so the two lines out are players_list and room_list, which are read after
             // the room list request.
             Client& c = t.clients[1];
             std::vector<std::string> lines = {msgJoinGame(kAnn)};
             for (int i = 0; i < kChatLines; i++) lines.push_back(msgChat("hello"));
             size_t sent = 0;
             for (const std::string& l : lines) {
                 ASSERT_TRUE(sendLine(c, l));
                 sent += l.size() + 1;
             }
             // Resetting here makes answered count only this step's two answers, not the ones read
             // in earlier steps.
             t.answered = 0;
             t.say(c, msgRoomList(), {"players_list", "room_list"});
             sent += msgRoomList().size() + 1;
             // more is the runner's copy of this step's moves, so these byte totals become part of
             // the check for this step only.
             more[kBytesIn] = static_cast<double>(sent);
             more[kBytesOut] = static_cast<double>(t.answered);
         },
         {{connectionsIn("signed_in"), -1},
          {connectionsIn("in_game"), 1},
          {kLinesIn, 1 + kChatLines + 1},
          {kLinesOut, 2},
          {kPlayers, 0}}},
        {"a connection over the per-address cap",
         [](ServerMetrics& t, Series&) {
             // clients[2] is the second connection from the address, with clients[1] still open.
             // The next one is over the cap, and the server closes it.
             t.connectNew();
             Client& over = t.connectNew();
             EXPECT_TRUE(closedByServer(over));
         },
         {{refusalsOf("per_address"), 1}, {refusalsOf("total"), 0}, {connectionsIn("signed_out"), 1}}},
        {"a line over the size limit",
         [](ServerMetrics& t, Series&) {
             // clients[2] is still signed out, so when the server closes it for the long line,
             // signed_out falls by one.
             Client& c = t.clients[2];
             ASSERT_TRUE(sendRaw(c, std::string(kLongLine, 'x') + "\n"));
             EXPECT_TRUE(closedByServer(c));
         },
         {{refusalsOf("line_size"), 1}, {connectionsIn("signed_out"), -1}, {refusalsOf("per_address"), 0}}},
    };
}

// How far each series a step names moved, as text for a failure.
std::string movesText(const Series& before, const Series& after, const Series& expected) {
    // Each expected series is printed with its actual and expected change, and mismatches are
    // flagged. For example, before 3, after 5, expected 1 prints "moved 2.000000, expected
    // 1.000000  <- wrong".
    std::string out;
    for (const auto& kv : expected) {
        auto b = before.find(kv.first), a = after.find(kv.first);
        out += "  " + kv.first + ": ";
        if (b == before.end() || a == after.end()) {
            out += "missing from the scrape\n";
            continue;
        }
        double moved = a->second - b->second;
        out += "moved " + std::to_string(moved) + ", expected " + std::to_string(kv.second) +
               (moved == kv.second ? "\n" : "  <- wrong\n");
    }
    return out;
}

// Compares doubles exactly. Every expected change here is a whole count of events or bytes.
bool movedAsExpected(const Series& before, const Series& after, const Series& expected) {
    for (const auto& kv : expected) {
        auto b = before.find(kv.first), a = after.find(kv.first);
        if (b == before.end() || a == after.end() || a->second - b->second != kv.second) return false;
    }
    return true;
}

}  // namespace

TEST_F(ServerMetrics, EachStepMovesItsSeriesByExactlyItsAmount) {
    startWithMetrics({"--per-address", kPerAddress});
    for (const Step& step : steps()) {
        SCOPED_TRACE(step.what);
        Series before = scrape();
        Series expected = step.moves;
        // act can add entries to expected, such as byte totals, that are only known while it runs.
        step.act(*this, expected);
        // Later steps rely on the connections and accounts earlier steps set up, so a fatal
        // failure inside act ends the test.
        if (HasFatalFailure()) return;
        // A hang-up reaches the server a moment after the client's close.
        Series after;
        bool moved = waitFor([&] {
            after = scrape();
            return movedAsExpected(before, after, expected);
        });
        EXPECT_TRUE(moved) << movesText(before, after, expected);
        // And nothing more comes of it a moment later.
        if (moved) {
            // A second scrape after a match catches a series that overshoots later, for example a
            // counter that moves twice for one event.
            Series later = scrape();
            EXPECT_TRUE(movedAsExpected(before, later, expected)) << movesText(before, later, expected);
        }
    }
}

TEST_F(ServerMetrics, PromtoolPassesARealScrapeAfterTraffic) {
    std::string promtool = findPromtool();
    // Without promtool this test fails instead of being skipped.
    ASSERT_FALSE(promtool.empty()) << "promtool is not on PATH: install Debian's prometheus package "
                                      "(scripts/install-deps.sh does); the metrics cannot be checked without it";
    startWithMetrics();
    Client& c = connectNew();
    say(c, msgRegister(kAnn, kAnnPassword), {"register_result", "progress"});
    say(c, msgJoinGame(kAnn), {"players_list"});
    Client& d = connectNew();
    say(d, msgLogin(kAnn, kWrongPassword), {"login_result"});
    // The rooms tick from the start: the tick histograms have counts by now.
    Series s;
    // Map operator[] inserts zero for a missing key, so an absent histogram reads as zero, and the
    // wait continues until the timeout.
    ASSERT_TRUE(waitFor([&] {
        s = scrape();
        return s["brakvel_room_tick_duration_seconds_count"] > 0 && s["brakvel_room_tick_lateness_seconds_count"] > 0;
    }));
    // Fetched again here because scrape() keeps only the parsed body, and this check also needs
    // the head.
    HttpAnswer a = httpAsk(metricsPort, getRequest("/metrics"));
    ASSERT_EQ(a.status, "HTTP/1.1 200 OK");
    EXPECT_NE(a.head.find(kContentType), std::string::npos) << a.head;
    std::string file = dir + "/scrape.txt";
    // The temporary stream is flushed and closed at the end of this statement, before promtool
    // reads the file.
    std::ofstream(file) << a.body;
    // promtool reads the file on stdin. Its stderr is merged into stdout so that popen captures
    // every message.
    std::string command = promtool + " check metrics < " + file + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) said.append(buf, n);
    // pclose gives the child's wait status, which is zero only for a normal exit with status 0.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "promtool check metrics says:\n" << said << "\nof:\n" << a.body;
    // Empty output is required in addition to a zero exit status.
    EXPECT_EQ(said, "") << a.body;
    // Every family has its help and type, and every name is the server's.
    for (const char* family : {"brakvel_connections", "brakvel_players", "brakvel_rooms", "brakvel_sign_ins_total",
                               "brakvel_refusals_total", "brakvel_messages_received_total",
                               "brakvel_messages_sent_total", "brakvel_received_bytes_total",
                               "brakvel_sent_bytes_total", "brakvel_send_queue_drops_total",
                               "brakvel_hash_queue_depth", "brakvel_hash_queue_wait_seconds",
                               "brakvel_room_tick_duration_seconds", "brakvel_room_tick_lateness_seconds",
                               "brakvel_database_duration_seconds"}) {
        SCOPED_TRACE(family);
        // The trailing space makes each family name match only as a whole word, not as the start
        // of a longer name such as a histogram's _bucket lines.
        EXPECT_NE(a.body.find(std::string("# HELP ") + family + " "), std::string::npos);
        EXPECT_NE(a.body.find(std::string("# TYPE ") + family + " "), std::string::npos);
    }
}

TEST_F(ServerMetrics, OnlyGetMetricsIsAnswered) {
    startWithMetrics();
    struct Ask {
        const char* what;
        std::string request;
        const char* status;
    };
    // Only the path /metrics with GET gets 200, and a query string does not change that. Other
    // paths, other methods and text that is not HTTP all get 404. Each answer must end with the
    // server closing, as the whole check shows.
    const Ask asks[] = {
        {"the metrics", getRequest("/metrics"), "HTTP/1.1 200 OK"},
        {"with parameters", getRequest("/metrics?name=x"), "HTTP/1.1 200 OK"},
        {"the root", getRequest("/"), "HTTP/1.1 404 Not Found"},
        {"another path", getRequest("/metrics/x"), "HTTP/1.1 404 Not Found"},
        {"a POST", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"not HTTP", "hello\r\n\r\n", "HTTP/1.1 404 Not Found"},
    };
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.what);
        HttpAnswer got = httpAsk(metricsPort, a.request);
        EXPECT_TRUE(got.whole);
        EXPECT_EQ(got.status, a.status);
    }
}

TEST_F(ServerMetrics, AnOversizedOrUnfinishedRequestIsClosedAndTheGameGoesOn) {
    startWithMetrics();
    // Silent: closed when its time is up.
    Client silent = connectClient(metricsPort);
    ASSERT_GE(silent.fd, 0);
    // No blank line follows, so the head never ends, and the server must close the connection on
    // its own timeout.
    ASSERT_TRUE(sendRaw(silent, "GET /metrics HTTP/1.1\r\n"));
    // Endless: closed once past the bound, unanswered.
    Client endless = connectClient(metricsPort);
    ASSERT_GE(endless.fd, 0);
    std::string header = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    std::string request = "GET /metrics HTTP/1.1\r\n";
    while (request.size() <= 2 * kMetricsMaxRequest) request += header;
    sendRaw(endless, request);
    std::string got;
    EXPECT_TRUE(readUntilClosed(endless, got));
    EXPECT_EQ(got, "") << "answered";
    // The game is served all the while.
    Client& player = connectNew();
    // The game is served while both metrics connections are still held open.
    say(player, msgRegister(kAnn, kAnnPassword), {"register_result", "progress"});
    got.clear();
    // The silent connection must also be closed by the server with nothing written.
    EXPECT_TRUE(readUntilClosed(silent, got));
    EXPECT_EQ(got, "") << "answered";
    closeClient(silent);
    closeClient(endless);
    // And the endpoint still answers.
    EXPECT_EQ(scrape()["brakvel_players"], 1);
}

TEST(ServerMetricsText, HistogramBucketsAreCumulativeWithSumAndCount) {
    // No server is started. Every histogram gets the same two bounds, not only the one that is
    // observed.
    static Metrics m;
    static const double bounds[] = {0.1, 1};
    m.tickDuration.bounds = bounds;
    m.tickDuration.boundCount = 2;
    m.hashWait.bounds = bounds;
    m.hashWait.boundCount = 2;
    m.tickLateness.bounds = bounds;
    m.tickLateness.boundCount = 2;
    for (Histogram& h : m.db) {
        h.bounds = bounds;
        h.boundCount = 2;
    }
    // Worked through: 0.05 is at or below 0.1, so bucket le=0.1 is 1. Each 0.5 is at or below 1,
    // so cumulative bucket le=1 is 3. 7 falls only in +Inf, which is 4. The sum is 0.05+0.5+0.5+7
    // = 8.05.
    histogramObserve(m.tickDuration, 0.05);
    histogramObserve(m.tickDuration, 0.5);
    histogramObserve(m.tickDuration, 0.5);
    histogramObserve(m.tickDuration, 7);
    Series s = parseSeries(metricsText(m, MetricsGauges()));
    EXPECT_EQ(s["brakvel_room_tick_duration_seconds_bucket{le=\"0.1\"}"], 1);
    EXPECT_EQ(s["brakvel_room_tick_duration_seconds_bucket{le=\"1\"}"], 3);
    EXPECT_EQ(s["brakvel_room_tick_duration_seconds_bucket{le=\"+Inf\"}"], 4);
    EXPECT_EQ(s["brakvel_room_tick_duration_seconds_count"], 4);
    // DOUBLE_EQ allows the rounding left by adding fractional values.
    EXPECT_DOUBLE_EQ(s["brakvel_room_tick_duration_seconds_sum"], 8.05);
}

// parseArgs returns 0 for accepted flags and 2 for refused ones. The metrics address must be a
// numeric host, with IPv6 in brackets, and must include a port in range. The log format is matched
// case-sensitively. "--config /dev/null" gives an empty file to read.
TEST(ServerMetricsConfig, AddressAndLogFormatAreCheckedAtStart) {
    struct Case {
        std::vector<std::string> args;
        int expected;
    };
    const Case cases[] = {
        {{"--metrics", "127.0.0.1:9108"}, 0},
        {{"--metrics", "[::1]:9108"}, 0},
        {{"--metrics", "0.0.0.0:0"}, 0},
        {{"--metrics", "localhost:9108"}, 2},
        {{"--metrics", "::1:9108"}, 2},
        {{"--metrics", "127.0.0.1"}, 2},
        {{"--metrics", "127.0.0.1:70000"}, 2},
        {{"--metrics", "127.0.0.1:-1"}, 2},
        {{"--metrics", "127.0.0.1:"}, 2},
        {{"--log-format", "json"}, 0},
        {{"--log-format", "text"}, 0},
        {{"--log-format", "JSON"}, 2},
        {{"--log-format", "xml"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"brakvel-server", "--config", "/dev/null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // &a[0] gives the writable char* that argv needs. The strings in args outlive argv.
        for (std::string& a : args) argv.push_back(&a[0]);
        ServerConfig cfg;
        testing::internal::CaptureStderr();
        int r = parseArgs(static_cast<int>(argv.size()), argv.data(), cfg);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.expected) << err;
        if (r != 0) {
            // A refused flag's error must name the flag.
            EXPECT_NE(err.find(c.args[0]), std::string::npos) << err;
        }
    }
    ServerConfig fromFile;
    // In the file, the keys are the flag names without dashes, each followed by " = value".
    ASSERT_EQ(parseConfigText("metrics = 127.0.0.1:9108\nlog-format = json\n", "test.conf", fromFile), 0);
    EXPECT_EQ(fromFile.metrics, "127.0.0.1:9108");
    EXPECT_EQ(fromFile.logFormat, "json");
    // A default-constructed config has no metrics address and uses the text log format.
    ServerConfig shipped;
    EXPECT_EQ(shipped.metrics, "");
    EXPECT_EQ(shipped.logFormat, "text");
}
