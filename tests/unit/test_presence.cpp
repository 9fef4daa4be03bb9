#include <cstring>
#include <mutex>
#include <string>

#include "game/presence.h"
#include "net/network.h"
#include "world_fixture.h"

namespace {

NetPlayer np(const char* name, float x) {
    NetPlayer p;
    memset(&p, 0, sizeof p);
    copyText(p.username, sizeof p.username, name);
    p.x = x;
    return p;
}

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
        s = loopStart();
        localChatMsgs.clear();
        std::lock_guard<std::mutex> lock(net.mtx);
        net.joinedPlayers.clear();
        net.leftNames.clear();
        net.movedPlayers.clear();
        net.chatLines.clear();
    }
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
    presenceIntake(s);
    ASSERT_EQ(s.remotePlayers.size(), 2u);
    EXPECT_EQ(s.remotePlayers["bob"].x, 7);
    EXPECT_EQ(s.remotePlayers["dave"].x, 3);
    EXPECT_EQ(s.remotePlayers.count("ghost"), 0u);
    EXPECT_EQ(s.remotePlayers.count("carol"), 0u);
    std::lock_guard<std::mutex> lock(net.mtx);
    EXPECT_TRUE(net.joinedPlayers.empty() && net.leftNames.empty() && net.movedPlayers.empty());
}

TEST_F(PresenceTest, DrawingOrderIsByName) {
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        for (const char* n : {"zed", "Anna", "bob"}) net.joinedPlayers.push_back(np(n, 0));
    }
    presenceIntake(s);
    std::string order;
    for (const auto& e : s.remotePlayers) order += e.first + " ";
    EXPECT_EQ(order, "Anna bob zed ");
}

TEST_F(PresenceTest, ChatKeepsTheNewestTwentyLines) {
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        for (int i = 0; i < 15; i++) net.chatLines.push_back(line("far", "r" + std::to_string(i)));
    }
    presenceIntake(s);
    EXPECT_EQ(localChatMsgs.size(), 15u);
    for (int i = 0; i < 7; i++) pushChatLine(line("me", "s" + std::to_string(i)));
    ASSERT_EQ(localChatMsgs.size(), 20u);
    EXPECT_STREQ(localChatMsgs.front().msg, "r2") << "the two oldest went first";
    EXPECT_STREQ(localChatMsgs.back().msg, "s6");
}

TEST_F(PresenceTest, SendingShowsTheLineAtOnceEvenOffline) {
    copyText(net.username, sizeof net.username, "alice");
    chatOpen = true;
    std::string full(255, 'x');
    copyText(chatInput, sizeof chatInput, full.c_str());
    chatSendLine();
    ASSERT_EQ(localChatMsgs.size(), 1u);
    EXPECT_STREQ(localChatMsgs[0].username, "alice");
    EXPECT_EQ(strlen(localChatMsgs[0].msg), 255u) << "a full line is kept whole";
    EXPECT_STREQ(chatInput, "");
    EXPECT_FALSE(chatOpen);
    net.username[0] = 0;
}

TEST_F(PresenceTest, ReportsWaitMoreThanAHundredMilliseconds) {
    s.lastNet = 1000;
    presenceReport(s, 1100);
    EXPECT_EQ(s.lastNet, 1000u) << "100 ms is not yet enough";
    presenceReport(s, 1101);
    EXPECT_EQ(s.lastNet, 1101u) << "the report is timed by the clock it was given";
    s.lastNet = 0xFFFFFFF0u;
    presenceReport(s, 50);
    EXPECT_EQ(s.lastNet, 0xFFFFFFF0u) << "66 ms across the tick wrap";
}

}  // namespace
