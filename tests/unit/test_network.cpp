/*
 * Tests the game's network client, Network, from three sides. Protocol lines are fed straight to
 * handleMsg to see what lands in its inboxes. Raw byte chunks are fed to takeBytes to check how
 * lines are cut and capped. Real loopback TCP connections exercise sending, losing and re-dialling
 * connections, back-off, stalled servers and floods. Helpers at the top make a loopback listener
 * on a port the kernel picks, accept and read with poll time-outs, and build JSON lines. Inbox
 * reads from the test thread take n.mtx, as the game's frame does.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/network.h"
#include "core/text.h"
#include "net/protocol.h"
#include "platform/socket.h"
#include "wait_until.h"

namespace {

// The shared upper bound for any single wait in these tests, in milliseconds.
const int kWaitMs = kWaitUntilMs;

// A listening socket on 127.0.0.1 at a port the kernel picks.
struct Listener {
    int fd = -1;
    int port = 0;
};

// Binding port 0 lets the kernel choose a free port, which getsockname then reads back. On any
// failure the socket is closed and fd -1 with port 0 is returned, so callers check fd. backlog
// sets the accept queue length; one test passes 0 to fill the queue on purpose.
Listener listenLoopback(int backlog = 8) {
    Listener l;
    l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l.fd < 0 || bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(l.fd, backlog) != 0 || getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (l.fd >= 0) close(l.fd);
        l.fd = -1;
        return l;
    }
    l.port = ntohs(a.sin_port);
    return l;
}

// Returns -1 if no connection is queued within ms. TCP_NODELAY on the accepted side turns off
// Nagle's algorithm, so the test's small writes go out at once instead of being held back to
// merge.
int acceptWithin(int fd, int ms = kWaitMs) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return c;
}

// Sends the whole string through the same socketSendAll the client uses.
bool writeAll(int fd, const std::string& s) {
    return socketSendAll(fd, s.data(), s.size());
}

// Reads until a line feed (kept out) or EOF; false on time-out or EOF first.
bool readLine(int fd, std::string& line, int ms = kWaitMs) {
    // Reads one byte per recv so nothing past the line feed is taken, leaving the next line in the
    // socket for the next call. Each byte gets its own full wait of ms, so a slow trickle can take
    // longer than ms overall.
    line.clear();
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char c;
        if (recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
}

// True once the peer has closed: a read returns 0 within the wait.
bool seesEof(int fd, int ms = kWaitMs) {
    // A single deadline covers the whole call. Data that arrives before the close is read and
    // thrown away, and a receive error counts as not seen.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[256];
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) != 1) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// Counts entries in /proc/self/fd, which include "." and ".." and the descriptor opendir itself
// holds. Those extras are the same on every call, so only differences between counts mean
// anything.
int openFdCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// A port on 127.0.0.1 where nobody listens (just released by us).
int closedPort() {
    // The listener is closed straight away, so the port is free again but nobody listens on it.
    Listener l = listenLoopback();
    int port = l.port;
    close(l.fd);
    return port;
}

// user and msg go into the JSON unescaped, so callers pass only text without quotes or
// backslashes.
std::string chatLine(const std::string& user, const std::string& msg) {
    return "{\"type\":\"chat_msg\",\"data\":{\"username\":\"" + user + "\",\"msg\":\"" + msg + "\"}}";
}

// Only x varies; y, z and ry are fixed at 1, 2 and 45, and x is written with two decimals. Names
// are kept short enough that snprintf does not cut the 256-byte buffer.
std::string playerLine(const char* type, const std::string& user, float x) {
    char buf[256];
    snprintf(buf, sizeof buf,
             "{\"type\":\"%s\",\"data\":{\"username\":\"%s\",\"x\":%.2f,\"y\":1,\"z\":2,\"ry\":45}}",
             type, user.c_str(), x);
    return buf;
}

// Copies the messages under n.mtx so a receive thread appending at the same moment cannot change
// chatLines mid-read.
std::vector<std::string> chatTexts(Network& n) {
    std::lock_guard<std::mutex> lock(n.mtx);
    std::vector<std::string> out;
    for (const ChatMsg& m : n.chatLines) out.push_back(m.msg);
    return out;
}

size_t chatCount(Network& n) {
    std::lock_guard<std::mutex> lock(n.mtx);
    return n.chatLines.size();
}

// Whether a connection attempt to 127.0.0.1:port sits in SYN-SENT.
bool synSentTo(int port) {
    // The first line of /proc/net/tcp is a header and is skipped. Each row then gives slot, local
    // address, remote address and state, and a state of 02 means SYN-SENT.
    std::ifstream f("/proc/net/tcp");
    std::string line;
    char want[16];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (remote == want && state == "02") return true;
    }
    return false;
}

}  // namespace

// ---- Messages -------------------------------------------------------------

TEST(NetworkMsg, SignInResults) {
    // loginOk starts as the opposite of the expected result, so each check proves handleMsg wrote
    // it. Both login_result and register_result set loginDone. ok counts as true for true or
    // "true", but not for 1, True or a missing key. A line cut short after "true\r" still yields
    // its message.
    struct Case {
        std::string line;
        bool ok;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"{\"type\":\"login_result\",\"data\":{\"ok\":true,\"message\":\"welcome\"}}", true, "welcome"},
        {"{\"type\":\"register_result\",\"data\":{\"ok\": true,\"message\":\"\"}}", true, ""},
        {"{\"type\":\"login_result\",\"data\":{\"ok\":\"true\",\"message\":\"m\"}}", true, "m"},
        {"{\"type\":\"login_result\",\"data\":{\"message\":\"crlf\",\"ok\":true\r", true, "crlf"},
        {"{\"type\":\"login_result\",\"data\":{\"ok\":false,\"message\":\"Wrong username or password\"}}",
         false, "Wrong username or password"},
        {"{\"type\":\"register_result\",\"data\":{\"ok\":1,\"message\":\"Username already taken\"}}",
         false, "Username already taken"},
        {"{\"type\":\"login_result\",\"data\":{\"message\":\"no ok\"}}", false, "no ok"},
        {"{\"type\":\"login_result\",\"data\":{\"ok\":True}}", false, ""},
    };
    for (const Case& c : cases) {
        Network n;
        n.loginOk = !c.ok;
        n.handleMsg(c.line);
        EXPECT_TRUE(n.loginDone) << c.line;
        EXPECT_EQ(c.ok, n.loginOk) << c.line;
        EXPECT_EQ(c.message, n.loginMessage) << c.line;
    }
}

TEST(NetworkMsg, PlayersListThenJoinedKeepsTheListFirst) {
    // players_list entries are appended in list order and the later player_joined goes after them.
    // A players message leaves movedPlayers and the sign-in flags alone.
    Network n;
    n.handleMsg("{\"type\":\"players_list\",\"data\":{\"players\":[{\"username\":\"ann\",\"x\":1.5,"
                "\"y\":0,\"z\":-3,\"ry\":90},{\"username\":\"bob\",\"x\":0,\"y\":0,\"z\":0,\"ry\":0}]}}");
    n.handleMsg(playerLine("player_joined", "cy", 7.25f));
    ASSERT_EQ(3u, n.joinedPlayers.size());
    EXPECT_STREQ("ann", n.joinedPlayers[0].username);
    EXPECT_FLOAT_EQ(1.5f, n.joinedPlayers[0].x);
    EXPECT_FLOAT_EQ(-3.0f, n.joinedPlayers[0].z);
    EXPECT_FLOAT_EQ(90.0f, n.joinedPlayers[0].ry);
    EXPECT_STREQ("bob", n.joinedPlayers[1].username);
    EXPECT_STREQ("cy", n.joinedPlayers[2].username);
    EXPECT_FLOAT_EQ(7.25f, n.joinedPlayers[2].x);
    EXPECT_FLOAT_EQ(1.0f, n.joinedPlayers[2].y);
    EXPECT_FLOAT_EQ(2.0f, n.joinedPlayers[2].z);
    EXPECT_FLOAT_EQ(45.0f, n.joinedPlayers[2].ry);
    EXPECT_TRUE(n.movedPlayers.empty());
    EXPECT_FALSE(n.loginDone);
}

TEST(NetworkMsg, MovesLeavesAndChat) {
    // A chat message is cut to 255 characters and a username to 63. A left name of 100 characters
    // is kept whole, and moves and leaves never touch joinedPlayers.
    Network n;
    n.handleMsg(playerLine("player_moved", "ann", -4.5f));
    std::string longName(100, 'q');
    n.handleMsg("{\"type\":\"player_left\",\"data\":{\"username\":\"" + longName + "\"}}");
    n.handleMsg(chatLine("ann", std::string(300, 'm')));
    n.handleMsg(chatLine(std::string(80, 'u'), "hi"));

    ASSERT_EQ(1u, n.movedPlayers.size());
    EXPECT_STREQ("ann", n.movedPlayers[0].username);
    EXPECT_FLOAT_EQ(-4.5f, n.movedPlayers[0].x);
    // A name that was never announced still lands, whole.
    ASSERT_EQ(1u, n.leftNames.size());
    EXPECT_EQ(longName, n.leftNames[0]);
    ASSERT_EQ(2u, n.chatLines.size());
    EXPECT_STREQ("ann", n.chatLines[0].username);
    EXPECT_EQ(std::string(255, 'm'), n.chatLines[0].msg);
    EXPECT_EQ(std::string(63, 'u'), n.chatLines[1].username);
    EXPECT_STREQ("hi", n.chatLines[1].msg);
    EXPECT_TRUE(n.joinedPlayers.empty());
}

TEST(NetworkMsg, UnknownAndMalformedLinesChangeNothing) {
    // Each line fails in its own way: an unknown type, a missing type, text that is not JSON, an
    // empty line, spaces around the colon after "type", a wrongly cased type, and stray bytes. In
    // the last one the embedded zero ends the C string, so only the first two bytes reach
    // handleMsg.
    const char* lines[] = {
        "{\"type\":\"hello\",\"data\":{\"username\":\"ann\",\"msg\":\"x\"}}",
        "{\"data\":{\"username\":\"ann\",\"ok\":true}}",
        "not json at all",
        "",
        "{\"type\" : \"chat_msg\",\"data\":{\"username\":\"ann\",\"msg\":\"x\"}}",
        "{\"type\":\"Chat_msg\",\"data\":{\"msg\":\"x\"}}",
        "\xff\xfe\x00\x01",
    };
    Network n;
    for (const char* l : lines) n.handleMsg(l);
    EXPECT_TRUE(n.joinedPlayers.empty());
    EXPECT_TRUE(n.leftNames.empty());
    EXPECT_TRUE(n.movedPlayers.empty());
    EXPECT_TRUE(n.chatLines.empty());
    EXPECT_FALSE(n.loginDone);
    EXPECT_FALSE(n.loginOk);
}

// ---- Inbox bounds ----------------------------------------------------------

TEST(NetworkInbox, MovesKeepTheNewestPerName) {
    // Moves for a name already waiting replace that entry in its first slot. After 600 moves the
    // entries are ann 597, bob 598 and cy 599, since 599 % 3 = 2 and 597 % 3 = 0.
    Network n;
    const char* names[] = {"ann", "bob", "cy"};
    for (int i = 0; i < 600; i++) n.handleMsg(playerLine("player_moved", names[i % 3], float(i)));
    ASSERT_EQ(3u, n.movedPlayers.size());
    EXPECT_STREQ("ann", n.movedPlayers[0].username);
    EXPECT_FLOAT_EQ(597.0f, n.movedPlayers[0].x);
    EXPECT_STREQ("bob", n.movedPlayers[1].username);
    EXPECT_FLOAT_EQ(598.0f, n.movedPlayers[1].x);
    EXPECT_STREQ("cy", n.movedPlayers[2].username);
    EXPECT_FLOAT_EQ(599.0f, n.movedPlayers[2].x);
}

TEST(NetworkInbox, EveryInboxStopsAtItsCapDroppingTheOldest) {
    // Each inbox is fed 1000 distinct names, which is more than its cap. Once full, the oldest
    // entry goes first.
    const int total = 1000;
    struct Case {
        const char* kind;
        std::function<std::string(int)> line;
        std::function<size_t(Network&)> size;
        std::function<std::string(Network&, size_t)> nameAt;
    };
    auto name = [](int i) { return "p" + std::to_string(i); };
    const std::vector<Case> cases = {
        {"joined", [&](int i) { return playerLine("player_joined", name(i), 0); },
         [](Network& n) { return n.joinedPlayers.size(); },
         [](Network& n, size_t i) { return std::string(n.joinedPlayers[i].username); }},
        {"list", [&](int i) {
             return "{\"type\":\"players_list\",\"data\":{\"players\":[{\"username\":\"" + name(i) + "\"}]}}";
         },
         [](Network& n) { return n.joinedPlayers.size(); },
         [](Network& n, size_t i) { return std::string(n.joinedPlayers[i].username); }},
        {"moved", [&](int i) { return playerLine("player_moved", name(i), 0); },
         [](Network& n) { return n.movedPlayers.size(); },
         [](Network& n, size_t i) { return std::string(n.movedPlayers[i].username); }},
        {"left", [&](int i) { return "{\"type\":\"player_left\",\"data\":{\"username\":\"" + name(i) + "\"}}"; },
         [](Network& n) { return n.leftNames.size(); },
         [](Network& n, size_t i) { return n.leftNames[i]; }},
        {"chat", [&](int i) { return chatLine("ann", name(i)); },
         [](Network& n) { return n.chatLines.size(); },
         [](Network& n, size_t i) { return std::string(n.chatLines[i].msg); }},
    };
    for (const Case& c : cases) {
        Network n;
        for (int i = 0; i < total; i++) n.handleMsg(c.line(i));
        ASSERT_EQ(kNetMaxInbox, c.size(n)) << c.kind;
        // What survives is the newest kNetMaxInbox names, so the first kept is p(1000 −
        // kNetMaxInbox) and the last is p999.
        EXPECT_EQ(name(total - int(kNetMaxInbox)), c.nameAt(n, 0)) << c.kind;
        EXPECT_EQ(name(total - 1), c.nameAt(n, kNetMaxInbox - 1)) << c.kind;
    }
}

TEST(NetworkInbox, ChurnOfOnePlayerDoesNotPushOthersOut) {
    // Joining and leaving the same name 2000 times leaves one entry for it in each inbox: its
    // latest join, with x = 1999, and one leave. keeper and gone stay in first place rather than
    // being pushed out.
    Network n;
    n.handleMsg(playerLine("player_joined", "keeper", 3));
    n.handleMsg("{\"type\":\"player_left\",\"data\":{\"username\":\"gone\"}}");
    for (int i = 0; i < 2000; i++) {
        n.handleMsg(playerLine("player_joined", "churn", float(i)));
        n.handleMsg("{\"type\":\"player_left\",\"data\":{\"username\":\"churn\"}}");
    }
    ASSERT_EQ(2u, n.joinedPlayers.size());
    EXPECT_STREQ("keeper", n.joinedPlayers[0].username);
    EXPECT_STREQ("churn", n.joinedPlayers[1].username);
    EXPECT_FLOAT_EQ(1999.0f, n.joinedPlayers[1].x);
    ASSERT_EQ(2u, n.leftNames.size());
    EXPECT_EQ("gone", n.leftNames[0]);
    EXPECT_EQ("churn", n.leftNames[1]);
}

// ---- Cutting lines ----------------------------------------------------------

TEST(NetworkLines, TwoInOneReceiveAndOneOverThree) {
    // Two lines in one chunk are both parsed. A line split over three chunks is parsed only once
    // its line feed arrives, after which nothing is left buffered.
    Network n;
    std::string two = chatLine("a", "one") + "\n" + chatLine("a", "two") + "\n";
    n.takeBytes(two.data(), two.size());
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), chatTexts(n));

    std::string three = chatLine("a", "three") + "\n";
    size_t cut1 = 10, cut2 = three.size() - 1;   // the last piece is the line feed alone
    n.takeBytes(three.data(), cut1);
    EXPECT_EQ(2u, chatCount(n));
    n.takeBytes(three.data() + cut1, cut2 - cut1);
    EXPECT_EQ(2u, chatCount(n));
    n.takeBytes(three.data() + cut2, 1);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), chatTexts(n));
    EXPECT_TRUE(n.recvBuf.empty());
}

TEST(NetworkLines, CarriageReturnStaysInTheLine) {
    // The carriage return stays part of the line and the sign-in result is still read.
    Network n;
    std::string s = "{\"type\":\"login_result\",\"data\":{\"message\":\"hi\",\"ok\":true\r\n";
    n.takeBytes(s.data(), s.size());
    EXPECT_TRUE(n.loginDone);
    EXPECT_TRUE(n.loginOk);
}

TEST(NetworkLines, AnOverlongLineIsDroppedAndTheNextOneArrives) {
    // Bytes past kNetMaxLine are discarded until the next line feed, with recvSkipping set while
    // this goes on. The lines before and after the long one both arrive. The three cases reach the
    // cap by many receives, in a single receive larger than the cap, and one byte at a time.
    struct Case {
        const char* what;
        size_t junk;        // bytes of the overlong line before its line feed
        size_t chunk;       // bytes per receive
    };
    const Case cases[] = {
        {"megabytes in receive-sized pieces", 3 * 1024 * 1024, 4095},
        {"just over the cap in one piece", kNetMaxLine + 1, kNetMaxLine + 200},
        {"one byte at a time past the cap", kNetMaxLine + 50, 1},
    };
    for (const Case& c : cases) {
        Network n;
        std::string stream = chatLine("a", "before") + "\n{\"type\":\"chat_msg\",\"data\":{\"msg\":\"" +
                             std::string(c.junk, 'j') + "\"}}\n" + chatLine("a", "after") + "\n";
        size_t most = 0;
        for (size_t at = 0; at < stream.size(); at += c.chunk) {
            n.takeBytes(stream.data() + at, std::min(c.chunk, stream.size() - at));
            most = std::max(most, n.recvBuf.size());
        }
        EXPECT_EQ((std::vector<std::string>{"before", "after"}), chatTexts(n)) << c.what;
        // The bound allows one receive beyond the cap, so a whole chunk may be buffered before the
        // overlong line is noticed.
        EXPECT_LE(most, kNetMaxLine + c.chunk) << c.what;
        EXPECT_TRUE(n.recvBuf.empty()) << c.what;
        EXPECT_FALSE(n.recvSkipping) << c.what;
    }
}

TEST(NetworkLines, ALineOfExactlyTheCapIsKept) {
    // A line of exactly kNetMaxLine bytes, not counting its line feed, is kept. Its message is
    // still cut to 255 characters.
    Network n;
    std::string head = "{\"type\":\"chat_msg\",\"data\":{\"username\":\"a\",\"msg\":\"";
    std::string tail = "\"}}";
    std::string line = head + std::string(kNetMaxLine - head.size() - tail.size(), 'k') + tail;
    ASSERT_EQ(kNetMaxLine, line.size());
    line += "\n";
    for (size_t at = 0; at < line.size(); at += 4095)
        n.takeBytes(line.data() + at, std::min<size_t>(4095, line.size() - at));
    ASSERT_EQ(1u, chatCount(n));
    EXPECT_EQ(std::string(255, 'k'), chatTexts(n)[0]);
}

// ---- Over a real connection -------------------------------------------------

class NetworkSocket : public ::testing::Test {
protected:
    // Each test gets its own listener. peer is the server side of the client's connection, and
    // tests that close it themselves set it to -1 so TearDown does not close it twice.
    void SetUp() override {
        listener = listenLoopback();
        ASSERT_GE(listener.fd, 0);
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
        if (listener.fd >= 0) close(listener.fd);
    }
    // Connects n to the listener and takes the server side of it.
    void connectPeer(Network& n) {
        // connect returns once the connection is up, and the accept then takes it off the
        // listener's queue.
        ASSERT_TRUE(n.connect("127.0.0.1", listener.port));
        EXPECT_TRUE(n.connected);
        peer = acceptWithin(listener.fd);
        ASSERT_GE(peer, 0);
    }
    Listener listener;
    int peer = -1;
};

TEST_F(NetworkSocket, LinesAcrossReceivesArriveOnceAndInOrder) {
    Network n;
    connectPeer(n);
    ASSERT_TRUE(writeAll(peer, chatLine("ann", "one") + "\n" + chatLine("ann", "two") + "\n"));
    std::string three = chatLine("ann", "three") + "\n";
    // Waiting for the first two lines before writing the third means its three pieces of 7, 20 and
    // the remaining bytes come in later receives.
    ASSERT_TRUE(waitUntil([&] { return chatCount(n) == 2; }));
    ASSERT_TRUE(writeAll(peer, three.substr(0, 7)));
    ASSERT_TRUE(writeAll(peer, three.substr(7, 20)));
    ASSERT_TRUE(writeAll(peer, three.substr(27)));
    ASSERT_TRUE(waitUntil([&] { return chatCount(n) >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), chatTexts(n));
    EXPECT_TRUE(n.connected);
}

TEST_F(NetworkSocket, MegabytesWithoutALineFeedThenAGoodLine) {
    // Four mebibytes without a line feed are dropped as one overlong line. The connection survives
    // it and still carries the next line both ways.
    Network n;
    connectPeer(n);
    std::string junk(1024 * 1024, 'x');
    for (int i = 0; i < 4; i++) ASSERT_TRUE(writeAll(peer, junk));
    ASSERT_TRUE(writeAll(peer, "\n" + chatLine("ann", "still here") + "\n"));
    ASSERT_TRUE(waitUntil([&] { return chatCount(n) == 1; }));
    EXPECT_EQ((std::vector<std::string>{"still here"}), chatTexts(n));
    EXPECT_TRUE(n.connected);
    // The connection still carries what the client sends.
    n.sendChat("ok");
    std::string got;
    ASSERT_TRUE(readLine(peer, got));
    EXPECT_EQ("{\"type\":\"chat\",\"data\":{\"msg\":\"ok\"}}", got);
}

// Every message goes out as one line. Sign-in lines keep their order; chat
// and the newest move go with whichever write comes next.
TEST_F(NetworkSocket, SendsEachMessageAsOneLine) {
    // join_game takes its name from n.username, set just before. The quote in the password is
    // escaped as \". Move values are written with two decimals. Exactly five lines are read, and
    // chat and move may come anywhere among them.
    Network n;
    connectPeer(n);
    copyText(n.username, sizeof n.username, "ann");
    n.login("ann", "pw\"1");
    n.reg("bob", "pw");
    n.joinGame();
    n.sendMove(1.5f, 0, -3.25f, 90);
    n.sendChat("say \"hi\"");
    const std::vector<std::string> inOrder = {
        "{\"type\":\"login\",\"data\":{\"username\":\"ann\",\"password\":\"pw\\\"1\"}}",
        "{\"type\":\"register\",\"data\":{\"username\":\"bob\",\"password\":\"pw\"}}",
        "{\"type\":\"join_game\",\"data\":{\"username\":\"ann\"}}",
    };
    const std::string chat = "{\"type\":\"chat\",\"data\":{\"msg\":\"say \\\"hi\\\"\"}}";
    const std::string move = "{\"type\":\"move\",\"data\":{\"x\":1.50,\"y\":0.00,\"z\":-3.25,\"ry\":90.00}}";
    std::vector<std::string> control;
    int chats = 0, moves = 0;
    for (int i = 0; i < 5; i++) {
        std::string got;
        ASSERT_TRUE(readLine(peer, got));
        if (got == chat) chats++;
        else if (got == move) moves++;
        else control.push_back(got);
    }
    EXPECT_EQ(inOrder, control);
    EXPECT_EQ(1, chats);
    EXPECT_EQ(1, moves);
}

TEST_F(NetworkSocket, AClosedServerLeavesTheClientOfflineAndSendsSilent) {
    Network n;
    connectPeer(n);
    // The second line has no line feed, so only "bye" is parsed before the close.
    ASSERT_TRUE(writeAll(peer, chatLine("ann", "bye") + "\n" + chatLine("ann", "unfinished")));
    close(peer);
    peer = -1;
    ASSERT_TRUE(waitUntil([&] { return !n.connected; }));
    EXPECT_EQ((std::vector<std::string>{"bye"}), chatTexts(n));
    // Nothing goes out and nothing breaks, however often the game tries.
    for (int i = 0; i < 50; i++) n.sendMove(1, 2, 3, 4);
    n.sendChat("anyone?");
    EXPECT_FALSE(n.connected);
}

TEST_F(NetworkSocket, DestroyingAConnectedClientEndsItsReceiveThread) {
    // The peer sees end of file only if destroying the client closed its socket and ended the
    // receive thread.
    Network* n = new Network;
    connectPeer(*n);
    delete n;   // the receive thread is blocked in a receive here
    EXPECT_TRUE(seesEof(peer));
}

TEST_F(NetworkSocket, ConnectingAgainEndsTheEarlierConnection) {
    Network n;
    connectPeer(n);
    int first = peer;
    peer = -1;
    connectPeer(n);
    EXPECT_TRUE(seesEof(first)) << "one connection at a time";
    close(first);
    // epoch counts connections made, so two connects give 2.
    EXPECT_EQ(2u, n.epoch.load());
}

TEST(NetworkConnect, FailuresReturnFalseAndLeakNothing) {
    // Both loopback addresses refuse the closed port straight away. Each Network in the loop is
    // destroyed and must release everything it opened.
    int port = closedPort();
    const char* hosts[] = {"127.0.0.1", "127.0.0.2"};
    int before = openFdCount();
    for (int i = 0; i < 20; i++)
        for (const char* h : hosts) {
            Network n;
            EXPECT_FALSE(n.connect(h, port)) << h;
            EXPECT_FALSE(n.connected);
            EXPECT_FALSE(n.dialling);
            EXPECT_EQ(0u, n.epoch.load()) << "a first round that reached nobody is not retried";
        }
    Network n;
    EXPECT_FALSE(n.connect("127.0.0.1", 0));
    EXPECT_FALSE(n.connect("127.0.0.1", 70000));
    EXPECT_FALSE(n.connect("no such host.invalid", port));
    EXPECT_FALSE(n.send("{}"));
    n.stop();
    // Port 0, port 70000, an unresolvable host and a send with no connection all fail. Only the
    // outer n is still alive at the count, so exactly its two wake-up descriptors remain.
    EXPECT_EQ(before + 2, openFdCount()) << "only n's wake-up pair stays open";
}

TEST(NetworkConnect, SendingToAVanishedPeerFailsWithoutASignal) {
    // A connected pair whose far end is closed, so any send meets a vanished peer.
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    close(sv[1]);
    std::string line(100000, 'z');
    EXPECT_FALSE(socketSendAll(sv[0], line.data(), line.size()));
    // Reaching the second send proves the first failure did not end the process with SIGPIPE.
    EXPECT_FALSE(socketSendAll(sv[0], line.data(), line.size()));   // still alive to try again
    close(sv[0]);
}

TEST(NetworkConnect, BackOffDoublesFromOneSecondUpToThirty) {
    // The delay doubles from 1000 ms: attempt 4 gives 16000, and attempt 5 would give 32000 but is
    // capped at 30000.
    const int want[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    for (int attempt = 0; attempt < 8; attempt++) EXPECT_EQ(want[attempt], reconnectDelayMs(attempt)) << attempt;
    // A huge attempt count stays at the cap rather than overflowing, and a negative one gives the
    // first delay.
    EXPECT_EQ(kReconnectMaxMs, reconnectDelayMs(1000)) << "no overflow on a long outage";
    EXPECT_EQ(kReconnectFirstMs, reconnectDelayMs(-1));
}

// ---- Dialling ---------------------------------------------------------------

bool roundOver(Network& n) {
    // True once a dialling round has ended, whether it connected or not.
    return waitUntil([&] { return !n.dialling.load(); });
}

TEST(NetworkDial, FallsBackToTheLocalServer) {
    // The second address shares the listener's port, so only the loopback entry can answer. The
    // kernel finishes the handshake from the accept queue, so connected can turn true before the
    // test accepts.
    Listener l = listenLoopback();
    ASSERT_GE(l.fd, 0);
    Network n;
    // Nothing listens on 127.0.0.2 at that port, so the first try is refused.
    n.start({{"127.0.0.2", l.port}, {"127.0.0.1", l.port}});
    ASSERT_TRUE(waitUntil([&] { return n.connected.load(); }));
    int peer = acceptWithin(l.fd);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(n.sendChat("here"));
    std::string got;
    ASSERT_TRUE(readLine(peer, got));
    EXPECT_EQ("{\"type\":\"chat\",\"data\":{\"msg\":\"here\"}}", got);
    close(peer);
    close(l.fd);
}

TEST(NetworkDial, TheGameDialsTheChosenServerAloneElseTheDefaultThenTheLoopback) {
    // A chosen server is dialled alone; without one the list starts at the built-in default, ends
    // at the fallback, and uses kServerPort throughout.
    ServerAddress chosen = {"10.0.0.7", 6000};
    std::vector<ServerAddress> one = serversToDial(&chosen);
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ("10.0.0.7", one[0].host);
    EXPECT_EQ(6000, one[0].port);
    std::vector<ServerAddress> usual = serversToDial(nullptr);
    ASSERT_FALSE(usual.empty());
    EXPECT_EQ(BRAKVEL_DEFAULT_SERVER_HOST, usual[0].host);
    EXPECT_EQ(kFallbackServerHost, usual.back().host);
    for (const ServerAddress& a : usual) EXPECT_EQ(kServerPort, a.port);
}

// A server named by the player is the only one tried: a game pointed at a
// dead address stays offline even with a server on the loopback.
TEST(NetworkDial, AChosenServerIsTheOnlyOneTried) {
    Listener l = listenLoopback();
    ASSERT_GE(l.fd, 0);
    Network n;
    n.start({{"127.0.0.2", l.port}});
    ASSERT_TRUE(roundOver(n));
    EXPECT_FALSE(n.connected);
    EXPECT_LT(acceptWithin(l.fd, 200), 0) << "nothing dialled the loopback";
    close(l.fd);
}

TEST(NetworkTask, ServerAddressForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool tls;
    } cases[] = {
        {"play.example.org", true, "play.example.org", 5002, false},
        {"10.0.0.7:6000", true, "10.0.0.7", 6000, false},
        {"localhost:1", true, "localhost", 1, false},
        {"host:65535", true, "host", 65535, false},
        {"tls://play.example.org", true, "play.example.org", 5003, true},
        {"tls://10.0.0.7:6000", true, "10.0.0.7", 6000, true},
        {"tls://localhost:5002", true, "localhost", 5002, true},
        {"host:65536", false, "", 0, false},
        {"host:0", false, "", 0, false},
        {"host:", false, "", 0, false},
        {":5002", false, "", 0, false},
        {"", false, "", 0, false},
        {"host:50x2", false, "", 0, false},
        {"host:-1", false, "", 0, false},
        {"a b:5002", false, "", 0, false},
        {"host:5002:1", false, "", 0, false},
        {"host\n:5002", false, "", 0, false},
        {"http://host:5002", false, "", 0, false},
        {"host:+5002", false, "", 0, false},
        {"tls://", false, "", 0, false},
        {"tls://:5003", false, "", 0, false},
        {"tls://host:", false, "", 0, false},
        {"tls://host:0", false, "", 0, false},
        {"tls://host:70000", false, "", 0, false},
        {"tls://tls://host", false, "", 0, false},
        {"TLS://host", false, "", 0, false},
        {"tls:/host", false, "", 0, false},
        {"tls:host", false, "", 0, false},
        {" tls://host", false, "", 0, false},
        {"tls://host/path", false, "", 0, false},
        {"tls://a b", false, "", 0, false},
        {"https://host", false, "", 0, false},
    };
    for (const Case& c : cases) {
        // Seeded with values no case expects, so a refused text can be shown to leave every field
        // unchanged.
        ServerAddress a = {"untouched", 7, true};
        EXPECT_EQ(parseServerAddress(c.text, kServerPort, kServerTlsPort, a), c.ok) << c.text;
        EXPECT_EQ(a.host, c.ok ? c.host : "untouched") << c.text;
        EXPECT_EQ(a.port, c.ok ? c.port : 7) << c.text;
        EXPECT_EQ(a.tls, c.ok ? c.tls : true) << c.text;
    }
    ServerAddress a = {"untouched", 7};
    EXPECT_FALSE(parseServerAddress(nullptr, kServerPort, kServerTlsPort, a));
}

// The console and the remembered choice say which kind of server it is.
TEST(NetworkTask, ServerAddressText) {
    ServerAddress plain = {"10.0.0.7", 6000};
    ServerAddress tls = {"play.example.org", kServerTlsPort, true};
    EXPECT_EQ("10.0.0.7:6000", serverAddressText(plain));
    EXPECT_EQ("tls://play.example.org:5003", serverAddressText(tls));
    ServerAddress back;
    ASSERT_TRUE(parseServerAddress(serverAddressText(tls).c_str(), kServerPort, kServerTlsPort, back));
    EXPECT_EQ("play.example.org", back.host);
    EXPECT_EQ(kServerTlsPort, back.port);
    EXPECT_TRUE(back.tls);
}

// A connect the far side never answers (its SYNs dropped) ends at the
// connect time-out, and stopping does not wait for it.
TEST(NetworkDial, AnUnansweredConnectTimesOutAndStopsAtOnce) {
    // A full accept queue makes the kernel drop the next SYN.
    Listener l = listenLoopback(0);
    ASSERT_GE(l.fd, 0);
    // This connection fills the zero-length accept queue and is never accepted, so the kernel
    // drops the client's SYN and leaves its dial in SYN-SENT.
    int filler = socketOpenTcp();
    ASSERT_TRUE(socketConnect(filler, "127.0.0.1", l.port));

    Network n;
    n.start({{"127.0.0.1", l.port}});
    ASSERT_TRUE(waitUntil([&] { return synSentTo(l.port); }));
    EXPECT_TRUE(n.dialling);
    ASSERT_TRUE(roundOver(n));
    EXPECT_FALSE(n.connected) << "given up after " << kNetConnectTimeoutMs << " ms";

    // A second round is stopped while its SYN is still unanswered. stop must return in less than
    // the connect time-out.
    n.start({{"127.0.0.1", l.port}});
    ASSERT_TRUE(waitUntil([&] { return synSentTo(l.port); }));
    auto began = std::chrono::steady_clock::now();
    n.stop();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_LT(took.count(), kNetConnectTimeoutMs) << "stop() did not wait for the connect";
    EXPECT_FALSE(n.connected);
    socketClose(filler);
    close(l.fd);
}

TEST(NetworkDial, DestroyingANeverConnectedClientWaitsForNothing) {
    // A client that never connected refuses sends and is destroyed without ever having dialled.
    Network* n = new Network;
    EXPECT_FALSE(n->sendMove(1, 2, 3, 4));
    EXPECT_FALSE(n->sendChat("nobody"));
    EXPECT_FALSE(n->connected);
    delete n;
}

// ---- A lost connection ------------------------------------------------------

namespace {

// A server that said something on the connection starts the back-off over;
// one that only took the connection and stayed mute does not, so it is
// dialled ever more slowly.
struct LostConnectionCase {
    // Whether the server sends a line before each close, and how many closes it does.
    const char* server;
    bool speaks;
    int losses;
};

// A speaking server keeps every redial at the first delay. A mute one moves one step further along
// the back-off with each loss.
const LostConnectionCase kLostConnectionCases[] = {
    // Enough losses that a back-off which never starts over reaches 4 s.
    {"speaks", true, 4},
    {"mute", false, 2},
};

// lostAt is taken only when waitUntil sees connected go false, which may be after the client's
// timer started. The measured wait may therefore fall this much short of the delay.
const int kWaitEarlyMs = 50;   // the loss is seen a poll late

}  // namespace

TEST_F(NetworkSocket, ALostConnectionIsDialledAgainAfterItsBackOff) {
    for (const LostConnectionCase& c : kLostConnectionCases) {
        SCOPED_TRACE(c.server);
        Network n;
        connectPeer(n);
        for (int loss = 1; loss <= c.losses; loss++) {
            if (c.speaks) {
                size_t heard = chatCount(n);
                ASSERT_TRUE(writeAll(peer, chatLine("server", "hello") + "\n"));
                ASSERT_TRUE(waitUntil([&] { return chatCount(n) > heard; }));
            }
            close(peer);
            peer = -1;
            ASSERT_TRUE(waitUntil([&] { return !n.connected; }));
            auto lostAt = std::chrono::steady_clock::now();
            peer = acceptWithin(listener.fd);
            ASSERT_GE(peer, 0);
            long long waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lostAt)
                    .count();
            // For a mute server, loss 2 uses step 1, so the redial must come between 2000 − 50 =
            // 1950 ms and 4000 ms. A speaking server always uses step 0, between 950 and 2000 ms.
            int step = c.speaks ? 0 : loss - 1;
            EXPECT_GE(waited, reconnectDelayMs(step) - kWaitEarlyMs) << "loss " << loss;
            EXPECT_LT(waited, reconnectDelayMs(step + 1)) << "loss " << loss;
            ASSERT_TRUE(waitUntil([&] { return n.connected.load(); }));
            EXPECT_EQ(uint32_t(loss + 1), n.epoch.load());
        }
        // The new connection carries lines both ways.
        EXPECT_TRUE(n.sendChat("back"));
        std::string got;
        ASSERT_TRUE(readLine(peer, got));
        EXPECT_EQ("{\"type\":\"chat\",\"data\":{\"msg\":\"back\"}}", got);
        n.stop();
        close(peer);
        peer = -1;
    }
}

TEST_F(NetworkSocket, DropGivesTheConnectionUpAndDialsAgain) {
    // drop closes the live socket, so the peer sees end of file, and then a fresh round is
    // dialled, making epoch 2.
    Network n;
    connectPeer(n);
    n.drop();
    EXPECT_TRUE(seesEof(peer));
    close(peer);
    peer = acceptWithin(listener.fd);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitUntil([&] { return n.connected.load(); }));
    EXPECT_EQ(2u, n.epoch.load());
}

// ---- A server that stops reading --------------------------------------------

// The server takes the connection and reads nothing: the game's sends never
// block, moves collapse to the newest, chat waits up to its bound, and the
// connection is given up after the stall time.
TEST_F(NetworkSocket, AServerThatStopsReadingNeverBlocksTheSender) {
    // A one-byte receive buffer on the server side makes the kernel queues fill fast. Every loop
    // sends a move, every tenth a chat and every hundredth sleeps 1 ms so the client's sender can
    // run. The loop stops at the first refused chat.
    Network n;
    connectPeer(n);
    int small = 1;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string chat(200, 'c');
    int accepted = 0, refused = 0;
    int i = 0;
    // Until the outbox refuses chat, the kernel queues and the outbox are full.
    for (; i < 100000 && refused == 0; i++) {
        n.sendMove((float)i, 0, 0, 0);
        if (i % 10 == 0) (n.sendChat(chat.c_str()) ? accepted : refused)++;
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Exactly one refusal is expected because the loop ends on it. Before that, at least
    // kNetMaxOutboxChat chats were taken.
    EXPECT_EQ(1, refused) << "chat is bounded while the server does not read";
    EXPECT_GE(accepted, (int)kNetMaxOutboxChat);
    // i was incremented once more after the refusal, so the last move sent was i − 1. A refusal at
    // i = 500 leaves i = 501 and a newest move of 500.
    const int newest = i - 1;

    // The server reads again: every accepted chat line arrives, in order, and
    // the last move is the newest one sent.
    std::string line, lastMove;
    int chats = 0;
    // Any line that is not a chat is a move, and the latest seen is kept.
    while (chats < accepted && readLine(peer, line, 2000)) {
        if (line.find("\"chat\"") != std::string::npos) chats++;
        else lastMove = line;
    }
    EXPECT_EQ(accepted, chats);
    while (readLine(peer, line, 500)) lastMove = line;
    // Moves queued while the server was not reading collapsed to the newest one, so the very last
    // move line carries its x.
    EXPECT_NE(std::string::npos, lastMove.find("\"x\":" + std::to_string(newest) + ".00")) << lastMove;
    EXPECT_TRUE(n.connected);
}

TEST_F(NetworkSocket, AStalledServerCountsAsLost) {
    // The server reads nothing, so queued data never drains and the connection must be given up
    // within kNetSendStallMs.
    Network n;
    connectPeer(n);
    int small = 1;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string chat(200, 's');
    // Keeps data waiting; the kernel queues fill within the first moments.
    ASSERT_TRUE(waitUntil([&] {
        // A chat every 5 ms keeps data waiting the whole time the stall clock runs.
        n.sendChat(chat.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !n.connected;
    }, kNetSendStallMs + kWaitMs));
    // Given up, and dialled again.
    int again = acceptWithin(listener.fd);
    // Giving up counts as a loss, so the client dials the listener again.
    EXPECT_GE(again, 0);
    if (again >= 0) close(again);
}

// ---- A server that never stops sending --------------------------------------

namespace {

#ifdef BRAKVEL_SANITIZED
// Timing bounds for a player's view are multiplied by this factor in sanitized builds, which run
// slower.
const int kSlowBuildFactor = 5;
#else
const int kSlowBuildFactor = 1;
#endif
// What a player would notice: frames held up, a quit that hangs. Nine
// frames in ten are judged, since on a loaded machine any single frame may
// wait on the scheduler rather than on the lock.
const int kFrameWaitUs = 2000 * kSlowBuildFactor;
// With 300 frames the judged wait is the sorted entry at index 300 × 9 / 10 = 270.
const size_t kFramesJudgedOfTen = 9;
// The most time stop may take during the flood before a quit would be felt as hanging.
const int kStopMs = 100 * kSlowBuildFactor;
// The flood's own bounds; far longer than stop() may take.
const int kFloodMs = 5000;
// Caps how many lines the flood thread writes in total.
const int kFloodLines = 100000;
const int kFloodFrames = 300;
const int kFrameSleepMs = 1;

// A players list just under the line cap, of as many short, distinct
// entries as fit.
std::string floodList() {
    // Entries are added until one more, plus the closing "]}}\n", would go past kNetMaxLine. The
    // line with its line feed therefore fits the cap and is never skipped as overlong.
    std::string line = "{\"type\":\"players_list\",\"data\":{\"players\":[";
    const std::string tail = "]}}\n";
    for (int i = 0;; i++) {
        std::string e = (i ? ",{\"username\":\"p" : "{\"username\":\"p") + std::to_string(i) + "\"}";
        // Every entry is a distinct name, so each parsed line adds a new batch to joinedPlayers.
        if (line.size() + e.size() + tail.size() > kNetMaxLine) break;
        line += e;
    }
    return line + tail;
}

// Whole milliseconds elapsed since t on the steady clock.
int msSinceTest(std::chrono::steady_clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

}  // namespace

TEST_F(NetworkSocket, AFloodingServerNeitherHoldsTheFrameNorDelaysStop) {
    Network n;
    connectPeer(n);
    // One list line just under the cap, written over and over by the flood thread.
    const std::string line = floodList();
    // Whether the flood ran to its own bounds rather than into a closed connection.
    bool floodRanOut = false;
    std::thread flood([&] {
        auto began = std::chrono::steady_clock::now();
        // Set before the first write and cleared only when a write fails. It is read after join,
        // which makes the write visible to this thread.
        floodRanOut = true;
        for (int i = 0; i < kFloodLines && msSinceTest(began) < kFloodMs; i++)
            if (!writeAll(peer, line)) {
                floodRanOut = false;
                break;
            }
    });
    // Waits until the client has parsed at least one list before timing frames.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(n.mtx);
        return !n.joinedPlayers.empty();
    }));

    // The frame drains the inboxes as the game does, timing its wait for the lock.
    int framesWithPlayers = 0;
    std::vector<long> waitsUs;
    // Each frame times how long taking n.mtx takes, then empties joinedPlayers as the game would.
    // A 1 ms sleep between frames gives the receive side room to refill it.
    for (int f = 0; f < kFloodFrames; f++) {
        auto asked = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(n.mtx);
            waitsUs.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked)
                    .count()));
            if (!n.joinedPlayers.empty()) framesWithPlayers++;
            n.joinedPlayers.clear();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kFrameSleepMs));
    }
    EXPECT_GT(framesWithPlayers, 1) << "the flood reached the inboxes";
    std::sort(waitsUs.begin(), waitsUs.end());
    // Judges the 90th-percentile wait rather than the longest, so a few frames delayed by the
    // scheduler do not fail the test.
    EXPECT_LE(waitsUs[waitsUs.size() * kFramesJudgedOfTen / 10], kFrameWaitUs)
        << "frames waited this long (microseconds) for the network's lock; the longest " << waitsUs.back();

    // stop must return within kStopMs even though the server is still sending.
    auto stopAsked = std::chrono::steady_clock::now();
    n.stop();
    int stopTookMs = msSinceTest(stopAsked);
    EXPECT_LE(stopTookMs, kStopMs) << "stop() waited for the server to stop sending";
    EXPECT_FALSE(n.connected);
    // After stop the client reads nothing more, so shutdown wakes the flood thread if it is
    // blocked in a write, letting join return.
    shutdown(peer, SHUT_RDWR);
    flood.join();
    // The flood must end on a failed write, which shows the client closed its side before the
    // flood's own limits ran out.
    EXPECT_FALSE(floodRanOut) << "the connection lasted as long as the flood";
}
