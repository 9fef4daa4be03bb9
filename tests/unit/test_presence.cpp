/*
 * Checks how other players and chat from the network reach the local game and how the local
 * player's moves go out. presenceIntake drains the join, leave, move and chat lists that net holds
 * under net.mtx, stamps each report with the tick it is given and keeps the result in the
 * LoopState's remotePlayers; remoteSample reads a position back from a player's two newest
 * reports. presenceReport and presenceFrame send a move only when more than 100 ticks have passed
 * since lastNet, measured across the wrap of the unsigned tick. net, localChatMsgs, the chat input
 * and gameState are shared globals, so the fixture empties them around each test.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "game/presence.h"
#include "game/remote.h"
#include "net/network.h"
#include "unit/world_fixture.h"

namespace {

// Zeroes the whole struct first, so every field not set here reads as zero; the name is copied
// bounded by the field's size.
NetPlayer np(const char* name, float x) {
    NetPlayer p;
    memset(&p, 0, sizeof p);
    copyText(p.username, sizeof p.username, name);
    p.x = x;
    return p;
}

// Same pattern as np: zeroed, then user and text copied bounded by their field sizes.
ChatMsg line(const char* user, const std::string& text) {
    ChatMsg m;
    memset(&m, 0, sizeof m);
    copyText(m.username, sizeof m.username, user);
    copyText(m.msg, sizeof m.msg, text.c_str());
    return m;
}

class PresenceTest : public WorldTest {
protected:
    LoopState s;
    void SetUp() override {
        WorldTest::SetUp();
        // A fresh loop state per test, so lastNet and remotePlayers start anew.
        s = loopStart();
        localChatMsgs.clear();
        // net is shared with every other test, so its lists are emptied under the same lock the
        // intake takes.
        std::lock_guard<std::mutex> lock(net.mtx);
        net.joinedPlayers.clear();
        net.leftNames.clear();
        net.movedPlayers.clear();
        net.chatLines.clear();
    }
    // Clears the chat so a later test starts with none.
    void TearDown() override { localChatMsgs.clear(); }
};

TEST_F(PresenceTest, IntakeAppliesJoinsThenLeavesThenMoves) {
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        // Arrival order is mixed; the batch is applied list by list.
        net.movedPlayers.push_back(np("bob", 7));       // before bob's join, still wins
        net.movedPlayers.push_back(np("ghost", 1));     // never joined: dropped
        net.joinedPlayers.push_back(np("bob", 1));
        net.joinedPlayers.push_back(np("carol", 2));
        net.joinedPlayers.push_back(np("dave", 3));
        net.leftNames.push_back("carol");               // joined and left in one batch
        net.leftNames.push_back("nobody");
    }
    // Joins are applied first, then leaves, then moves, so bob's move lands after his join, ghost
    // has no entry to move and carol is gone by the end.
    presenceIntake(s, 1000);
    ASSERT_EQ(s.remotePlayers.size(), 2u);
    EXPECT_EQ(s.remotePlayers["bob"].newest.x, 7);
    EXPECT_EQ(s.remotePlayers["dave"].newest.x, 3);
    // With a single report, the sample is simply that report's position.
    EXPECT_EQ(remoteSample(s.remotePlayers["bob"], 1000).x, 7) << "bob is shown where his move put him";
    EXPECT_EQ(s.remotePlayers.count("ghost"), 0u);
    EXPECT_EQ(s.remotePlayers.count("carol"), 0u);
    std::lock_guard<std::mutex> lock(net.mtx);
    // One intake empties all three lists.
    EXPECT_TRUE(net.joinedPlayers.empty() && net.leftNames.empty() && net.movedPlayers.empty());
}

TEST_F(PresenceTest, ReportsAreStampedWithTheTickTheyCameInAt) {
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        net.joinedPlayers.push_back(np("bob", 0));
    }
    presenceIntake(s, 5000);
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        net.movedPlayers.push_back(np("bob", 1));
    }
    presenceIntake(s, 5100);
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        net.movedPlayers.push_back(np("bob", 2));
    }
    presenceIntake(s, 5210);
    const RemotePlayer& bob = s.remotePlayers["bob"];
    // After one join and two moves the player holds two reports, the older and the newest.
    ASSERT_EQ(bob.reports, 2);
    EXPECT_EQ(bob.older.x, 1);
    EXPECT_EQ(bob.older.tick, 5100u);
    EXPECT_EQ(bob.newest.x, 2);
    EXPECT_EQ(bob.newest.tick, 5210u);
    // 1.5 is midway between x 1 and x 2; tick 5155, midway between the stamps 5100 and 5210, is
    // 100 before the sample tick 5255.
    EXPECT_FLOAT_EQ(remoteSample(bob, 5255).x, 1.5f) << "halfway between the two newest";
}

// A join that would take the count past the bound is turned away; the
// players already shown stay, and a leave in the same batch makes room.
TEST_F(PresenceTest, AtMostTheBoundOfPlayersIsShown) {
    auto name = [](const char* prefix, size_t i) { return std::string(prefix) + std::to_string(i); };
    auto intake = [&](const std::vector<std::string>& joins, const std::vector<std::string>& leaves) {
        {
            std::lock_guard<std::mutex> lock(net.mtx);
            for (const std::string& j : joins) net.joinedPlayers.push_back(np(j.c_str(), 1));
            for (const std::string& l : leaves) net.leftNames.push_back(l);
        }
        presenceIntake(s, 1000);
    };
    std::vector<std::string> flood;
    // Forty more joins than the bound in one batch.
    for (size_t i = 0; i < kMaxRemotePlayers + 40; i++) flood.push_back(name("p", i));
    intake(flood, {});
    ASSERT_EQ(s.remotePlayers.size(), kMaxRemotePlayers);
    // With names p0 to pN-1 kept, the name at index bound - 1 is in and the one at the bound is
    // not.
    EXPECT_EQ(s.remotePlayers.count(name("p", kMaxRemotePlayers - 1)), 1u) << "the first ones in are shown";
    EXPECT_EQ(s.remotePlayers.count(name("p", kMaxRemotePlayers)), 0u) << "the first one past the bound is not";

    intake({"late"}, {});
    EXPECT_EQ(s.remotePlayers.size(), kMaxRemotePlayers);
    EXPECT_EQ(s.remotePlayers.count("late"), 0u);
    EXPECT_EQ(s.remotePlayers.count("p0"), 1u) << "nobody shown is pushed out";

    // A player already shown joining again neither adds an entry nor displaces one.
    intake({"p0"}, {});
    EXPECT_EQ(s.remotePlayers.count("p0"), 1u) << "joining again while shown is no newcomer";

    // Leaves are applied after joins, yet the leave of p1 in this batch still leaves room for the
    // first newcomer, late, while later is refused.
    intake({"late", "later"}, {"p1"});
    EXPECT_EQ(s.remotePlayers.size(), kMaxRemotePlayers);
    EXPECT_EQ(s.remotePlayers.count("late"), 1u) << "p1's place went to the first newcomer";
    EXPECT_EQ(s.remotePlayers.count("later"), 0u);
}

TEST_F(PresenceTest, DrawingOrderIsByName) {
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        for (const char* n : {"zed", "Anna", "bob"}) net.joinedPlayers.push_back(np(n, 0));
    }
    presenceIntake(s, 1000);
    std::string order;
    for (const auto& e : s.remotePlayers) order += e.first + " ";
    // The map keeps names sorted, so iteration gives this order however they arrived.
    EXPECT_EQ(order, "Anna bob zed ");
}

TEST_F(PresenceTest, ChatKeepsTheNewestTwentyLines) {
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        // Fifteen lines from the network, then seven typed here: 22 in one list capped at 20, so
        // r0 and r1 are dropped.
        for (int i = 0; i < 15; i++) net.chatLines.push_back(line("far", "r" + std::to_string(i)));
    }
    presenceIntake(s, 1000);
    EXPECT_EQ(localChatMsgs.size(), 15u);
    for (int i = 0; i < 7; i++) pushChatLine(line("me", "s" + std::to_string(i)));
    ASSERT_EQ(localChatMsgs.size(), 20u);
    EXPECT_STREQ(localChatMsgs.front().msg, "r2") << "the two oldest went first";
    EXPECT_STREQ(localChatMsgs.back().msg, "s6");
}

TEST_F(PresenceTest, SendingShowsTheLineAtOnceEvenOffline) {
    copyText(net.username, sizeof net.username, "alice");
    chatOpen = true;
    // 255 characters, a full line, to show the input is passed on without being cut short.
    std::string full(255, 'x');
    copyText(chatInput, sizeof chatInput, full.c_str());
    // No connect is made here, yet the line must still appear in the local chat, and the input
    // must be emptied and the chat closed.
    chatSendLine();
    ASSERT_EQ(localChatMsgs.size(), 1u);
    EXPECT_STREQ(localChatMsgs[0].username, "alice");
    EXPECT_EQ(strlen(localChatMsgs[0].msg), 255u) << "a full line is kept whole";
    EXPECT_STREQ(chatInput, "");
    EXPECT_FALSE(chatOpen);
    // net is shared, so the name is cleared for later tests.
    net.username[0] = 0;
}

TEST_F(PresenceTest, ReportsWaitMoreThanAHundredMilliseconds) {
    s.lastNet = 1000;
    presenceReport(s, 1100);
    // Exactly 100 ticks after lastNet is not more than 100, so nothing is sent and lastNet stays.
    EXPECT_EQ(s.lastNet, 1000u) << "100 ms is not yet enough";
    presenceReport(s, 1101);
    EXPECT_EQ(s.lastNet, 1101u) << "the report is timed by the clock it was given";
    s.lastNet = 0xFFFFFFF0u;
    presenceReport(s, 50);
    // Unsigned subtraction: from 0xFFFFFFF0 to 50 is 16 + 50 = 66 ticks, under 100, so no report.
    EXPECT_EQ(s.lastNet, 0xFFFFFFF0u) << "66 ms across the tick wrap";
}

// A listening socket on a free loopback port, and its one accepted peer.
struct LoopbackPeer {
    int listenFd = -1, fd = -1, port = 0;
    std::string received;
    bool listen() {
        // The address is zeroed, so port 0 asks the system for a free port; getsockname reads back
        // the one chosen.
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listenFd, (sockaddr*)&a, sizeof a) != 0 || ::listen(listenFd, 1) != 0 ||
            getsockname(listenFd, (sockaddr*)&a, &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    bool accept() {
        pollfd p = {listenFd, POLLIN, 0};
        // Waits up to five seconds for the client's connection before giving up.
        if (poll(&p, 1, 5000) != 1) return false;
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        return fd >= 0;
    }
    // Collects what arrives until want lines are in, or ms pass quietly.
    int lines(int want, int ms) {
        char buf[4096];
        for (;;) {
            int have = 0;
            for (char c : received) have += c == '\n';
            if (have >= want) return have;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) != 1) return have;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return have;
            received.append(buf, (size_t)n);
        }
    }
    // Closes whichever sockets were opened.
    ~LoopbackPeer() {
        if (fd >= 0) close(fd);
        if (listenFd >= 0) close(listenFd);
    }
};

// Sixty frames a second on a clock the test owns: a move goes out on the
// first frame and then on each frame more than 100 ms after the last one,
// only while connected and playing, and every one reaches the server.
TEST_F(PresenceTest, MovesGoOutAtMostEveryHundredMillisecondsWhilePlaying) {
    LoopbackPeer server;
    ASSERT_TRUE(server.listen());
    ASSERT_TRUE(net.connect("127.0.0.1", server.port));
    ASSERT_TRUE(server.accept());

    struct Stretch {
        int state;
        bool connected;
        int frames;
        bool sends;
    } stretches[] = {
        {kStatePlaying, true, 180, true},
        {kStateMenu, true, 60, false},
        {kStatePlaying, false, 60, false},
        {kStatePlaying, true, 60, true},
    };
    // 4096 ticks before the wrap: at 1000/60 per frame the counter wraps near frame 246, in the
    // offline stretch, so the last stretch's moves are timed across it.
    const uint32_t start = 0xFFFFF000u;   // the tick counter wraps on the way
    std::vector<uint32_t> sentAt;
    int frame = 0;
    for (const Stretch& st : stretches) {
        gameState = st.state;
        for (int i = 0; i < st.frames; i++, frame++) {
            // Integer division puts frames at 0, 16, 33, 50, 66, 83, 100, 116 ms: six frames make
            // exactly 100, not enough, so a move goes out every seventh frame.
            uint32_t now = start + (uint32_t)(frame * 1000 / 60);
            uint32_t before = s.lastNet;
            presenceFrame(s, st.connected, now);
            // lastNet changes only when a move was sent, which is how a send is seen here.
            if (s.lastNet != before) {
                EXPECT_TRUE(st.sends) << "frame " << frame << " sent in a stretch that must not";
                sentAt.push_back(now);
                // Taken in before the next one: a move still waiting would be
                // replaced by the newer one, as it should on a slow link.
                ASSERT_EQ(server.lines((int)sentAt.size(), 2000), (int)sentAt.size()) << "frame " << frame;
            }
        }
    }
    // 180 + 60 frames of sending, one move every seventh frame (116.7 ms).
    ASSERT_EQ(sentAt.size(), 26u + 9u);
    // The gap is taken as an unsigned difference, so the pair straddling the wrap still measures
    // correctly.
    for (size_t i = 1; i < sentAt.size(); i++) EXPECT_GT((uint32_t)(sentAt[i] - sentAt[i - 1]), 100u) << i;

    EXPECT_EQ(server.lines((int)sentAt.size(), 2000), (int)sentAt.size());
    // Asking for one more line and waiting 200 ms quietly shows no extra move was sent.
    EXPECT_EQ(server.lines((int)sentAt.size() + 1, 200), (int)sentAt.size()) << "nothing more went out";
    const std::string move = "{\"type\":\"move\",";
    size_t at = 0;
    // at moves to the character after each newline, so each line's start is checked.
    for (size_t i = 0; i < sentAt.size(); i++, at = server.received.find('\n', at) + 1)
        EXPECT_EQ(server.received.compare(at, move.size(), move), 0) << i;
    // Disconnects so later tests do not find net connected.
    net.disconnect();
    EXPECT_FALSE(net.connected);
}

}  // namespace
