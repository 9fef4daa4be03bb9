// An online account's progress is the server's: where the sign-in takes it
// from, what the shop shows of the server's answers, how the solo game is
// played, and the developer keys that do nothing to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/goods.h"
#include "game/loop.h"
#include "game/progress.h"
#include "game/room.h"
#include "game/shop_buy.h"
#include "lang/lang.h"
#include "store/settings.h"
#include "ui/screens.h"
#include "unit/sim_fixture.h"

namespace {

// Reading the rows: a progress line that has come in always wins, whether or not the probe
// answered and however long the wait was. Without a line, the probe's answer means "play from
// here", and so does the wait reaching the limit. Otherwise the sign-in keeps waiting.
TEST(SignInProgress, TheServersLineOrTheProbeOrTheTimeOutDecides) {
    // The limit is passed as the last argument. The rows sit at answer - 1 (9999, still waiting)
    // and answer (10000, here), so the wait ends exactly when waited equals the limit.
    const uint32_t answer = 10000;
    struct Row {
        bool progressIn, probeAnswered;
        uint32_t waited;
        int want;
    } rows[] = {
        {false, false, 0, kSignInProgressWait},
        {false, false, answer - 1, kSignInProgressWait},
        {false, false, answer, kSignInProgressHere},
        {false, true, 0, kSignInProgressHere},
        {true, false, 0, kSignInProgressServer},
        // The line came before the probe's answer: the server keeps it.
        {true, true, 0, kSignInProgressServer},
        {true, false, answer, kSignInProgressServer},
    };
    for (const Row& r : rows) {
        // The trace prints the row's three inputs, so a failing row can be told apart from the
        // others.
        SCOPED_TRACE(std::to_string(r.progressIn) + " " + std::to_string(r.probeAnswered) + " " +
                     std::to_string(r.waited));
        EXPECT_EQ(r.want, signInProgressSource(r.progressIn, r.probeAnswered, r.waited, answer));
    }
}

// Successes name the good. A shortage names that good's price. "Owned" reads the same for AK and
// armor. Shortage of kGoodCount falls back to a text with no price.
TEST(ShopAnswer, EachOutcomeSaysWhatTheShopAlwaysSaid) {
    struct Row {
        BuyResult r;
        const char* want;
    } rows[] = {
        {{true, kGoodGrenade, kBuyReasonDone}, "Граната добавлена!"},
        {{true, kGoodAK, kBuyReasonDone}, "AK-47 разблокирован! Q — сменить."},
        {{true, kGoodArmor, kBuyReasonDone}, "Броня надета! -30% урон."},
        {{false, kGoodGrenade, kBuyReasonNotEnough}, "Нужно 10 HIP!"},
        {{false, kGoodAK, kBuyReasonNotEnough}, "Нужно 100 HIP!"},
        {{false, kGoodArmor, kBuyReasonNotEnough}, "Нужно 50 HIP!"},
        {{false, kGoodAK, kBuyReasonOwned}, "Уже куплено!"},
        {{false, kGoodArmor, kBuyReasonOwned}, "Уже куплено!"},
        {{false, kGoodAK, kBuyReasonUnavailable}, "Сервис недоступен, попробуйте позже"},
        {{false, kGoodAK, kBuyReasonBusy}, "Прошлая покупка ещё в пути, подождите"},
        {{false, kGoodCount, kBuyReasonBadItem}, "Такого товара нет"},
        {{false, kGoodAK, kBuyReasonUnknown}, "Покупка не удалась"},
        {{false, kGoodCount, kBuyReasonNotEnough}, "Не хватает HIP!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        // The buffer starts as "old", so the call has to replace the whole content; leaving the
        // buffer as it was or appending to it fails the comparison.
        char text[128] = "old";
        shopAnswerText(row.r, text, sizeof text);
        EXPECT_STREQ(row.want, text);
    }
}

// Every shop test starts with the progress kept by the server, a default session, no order out,
// 500 HIP, 3 grenades, and neither AK nor armor; the checks below test that these numbers stay as
// set here.
class OnlineShop : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        progressKeeper = kKeptByServer;
        // WithoutTheServerNothingIsSold treats this default session as having no server to ask.
        session = NetSession();
        shopOrder = ShopOrder{};
        hips = 500;
        localPlayer().grenadeCount = 3;
        localPlayer().hasAK = localPlayer().hasArmor = false;
    }
    // session and shopOrder are globals; resetting them here keeps a waiting order from reaching
    // later tests.
    void TearDown() override {
        session = NetSession();
        shopOrder = ShopOrder{};
    }
};

// Only the server's answer gives anything: a grenade at once, the rest with
// the progress line that follows.
TEST_F(OnlineShop, AnAnswerEndsTheOrderAndOnlyAGrenadeComesAtOnce) {
    // Only a granted grenade changes the fighter (3 becomes 4). A granted AK or armor leaves both
    // flags false, and a refusal changes nothing.
    struct Row {
        BuyResult r;
        int grenades;
    } rows[] = {
        {{true, kGoodGrenade, kBuyReasonDone}, 4},
        {{true, kGoodAK, kBuyReasonDone}, 3},
        {{true, kGoodArmor, kBuyReasonDone}, 3},
        {{false, kGoodGrenade, kBuyReasonNotEnough}, 3},
        {{false, kGoodGrenade, kBuyReasonUnavailable}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.r.item) + " " + std::to_string(row.r.ok));
        // The fields are {waiting, good, sent}, as in AnOrderIsOverdueAfterTheWait. The order and
        // the fighter are locals passed in, so shopTakeAnswer is checked apart from the global
        // shopOrder and localPlayer().
        ShopOrder order = {true, row.r.item, 0};
        Fighter me = {};
        me.grenadeCount = 3;
        char text[128] = "";
        shopTakeAnswer(order, row.r, me, text, sizeof text);
        EXPECT_FALSE(order.waiting);
        EXPECT_EQ(row.grenades, me.grenadeCount);
        EXPECT_FALSE(me.hasAK) << "kept goods wait for the progress line";
        EXPECT_FALSE(me.hasArmor);
        char want[128];
        // The expected text comes from shopAnswerText itself, so the message shown on an answer is
        // the one pinned by EachOutcomeSaysWhatTheShopAlwaysSaid.
        shopAnswerText(row.r, want, sizeof want);
        EXPECT_STREQ(want, text);
    }
}

// An order becomes overdue at exactly kShopAnswerWaitMs after it was sent, and never when nothing
// is waiting. In the last row, now - sent as uint32_t is exactly kShopAnswerWaitMs even when now
// has wrapped past zero.
TEST_F(OnlineShop, AnOrderIsOverdueAfterTheWait) {
    struct Row {
        bool waiting;
        uint32_t sent, now;
        bool overdue;
    } rows[] = {
        {true, 1000, 1000, false},
        {true, 1000, 1000 + kShopAnswerWaitMs - 1, false},
        {true, 1000, 1000 + kShopAnswerWaitMs, true},
        {false, 1000, 1000 + kShopAnswerWaitMs, false},
        // The tick counter wraps.
        {true, 0xFFFFFF00u, 0xFFFFFF00u + kShopAnswerWaitMs, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.sent) + " " + std::to_string(r.now));
        EXPECT_EQ(r.overdue, shopOrderOverdue(ShopOrder{r.waiting, kGoodAK, r.sent}, r.now));
    }
}

// No server to ask: the shop says so, and sells nothing itself.
TEST_F(OnlineShop, WithoutTheServerNothingIsSold) {
    // Each of the three shop codes is tried against the fixture's default session; none may spend
    // HIP, give goods or leave an order waiting.
    for (int code : {(int)kShopGrenade, (int)kShopAK, (int)kShopArmor}) {
        SCOPED_TRACE(code);
        shopApply(code, 0);
        // tr() gives the current language's text, Russian for every unit test through the global
        // test environment.
        EXPECT_STREQ(tr(kShopUnavailableText), shopMsg);
        EXPECT_EQ(500, hips);
        EXPECT_EQ(3, localPlayer().grenadeCount);
        EXPECT_FALSE(localPlayer().hasAK);
        EXPECT_FALSE(localPlayer().hasArmor);
        EXPECT_FALSE(shopOrder.waiting);
    }
}

// While an order is out a second buy only says the shop is waiting.
TEST_F(OnlineShop, ASecondBuyWaitsForTheFirst) {
    // An AK order sent at tick 0 is still out. The grenade buy must not replace it (the good stays
    // AK), spend HIP or add a grenade.
    shopOrder = ShopOrder{true, kGoodAK, 0};
    shopApply(kShopGrenade, 5);
    EXPECT_STREQ(tr(kShopWaitingText), shopMsg);
    EXPECT_EQ(kGoodAK, shopOrder.good);
    EXPECT_EQ(500, hips);
    EXPECT_EQ(3, localPlayer().grenadeCount);
}

// Only an online game whose progress the server keeps changes kind; then the availability of rooms
// decides between a room and a practice run.
TEST(SoloGame, OnlineWithTheServersProgressItIsARoomOrAPractice) {
    struct Row {
        bool online;
        int keeper;
        bool rooms;
        int want;
    } rows[] = {
        {false, kKeptHere, true, kSoloHere},
        {false, kKeptHere, false, kSoloHere},
        // A server that keeps no progress: the run is played here as before.
        {true, kKeptHere, true, kSoloHere},
        {true, kKeptHere, false, kSoloHere},
        {true, kKeptByServer, true, kSoloRoom},
        {true, kKeptByServer, false, kSoloPractice},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.online) + " " + std::to_string(r.keeper) + " " + std::to_string(r.rooms));
        EXPECT_EQ(r.want, soloKind(r.online, r.keeper, r.rooms));
    }
}

class PracticeRun : public SimTest {};

// A practice run earns nothing: no HIP while it lasts, nothing in the
// record when it ends.
TEST_F(PracticeRun, EarnsNothing) {
    // Both kinds run in one test, each pass starting from resetRun() and freshly set counters, so
    // the first pass leaves nothing behind for the second.
    for (bool practice : {false, true}) {
        SCOPED_TRACE(practice);
        resetRun();
        hips = 40;
        // With the record cleared, a normal run's endRun must give exactly 1 run, best wave 3
        // (world.waveNum) and the fighter's kills; a practice run must leave all at 0.
        profileKills = bestWave = runsPlayed = runsWon = 0;
        runOpen = true;
        practiceRun = practice;
        world.waveNum = 3;
        // A step that kills two zombies: their HIP are the step's earnings.
        addZombie(5, 5);
        addZombie(-5, 5);
        // The dev kill-all flag kills both zombies in the single frameStep. localPlayer().hips is
        // what this step earned, while the global hips is the account's: 40 + earned after a
        // normal run, still 40 after practice.
        world.devKillAll = true;
        frameStep(kDt);
        int earned = localPlayer().hips;
        ASSERT_GT(earned, 0);
        EXPECT_EQ(practice ? 40 : 40 + earned, hips);
        endRun();
        EXPECT_FALSE(practiceRun) << "the next run is a run again";
        EXPECT_EQ(practice ? 0 : 1, runsPlayed);
        EXPECT_EQ(practice ? 0 : 3, bestWave);
        EXPECT_EQ(practice ? 0 : localPlayer().kills, profileKills);
    }
}

// Without the dev flag no key acts. Offline with it, every key acts here. Online outside a room
// nothing happens. In a room only kill-all is asked of the room, and still only with the dev flag.
TEST(DevKeys, DoNothingOnlineOutsideARoom) {
    struct Row {
        int action;
        bool dev, online, inRoom;
        int want;
    } rows[] = {
        {kActDevFly, false, false, false, kDevKeyNothing},
        {kActDevHips, false, false, false, kDevKeyNothing},
        {kActDevKillAll, false, false, false, kDevKeyNothing},
        {kActDevFly, true, false, false, kDevKeyHere},
        {kActDevHips, true, false, false, kDevKeyHere},
        {kActDevKillAll, true, false, false, kDevKeyHere},
        {kActDevFly, true, true, false, kDevKeyNothing},
        {kActDevHips, true, true, false, kDevKeyNothing},
        {kActDevKillAll, true, true, false, kDevKeyNothing},
        {kActDevFly, true, true, true, kDevKeyNothing},
        {kActDevHips, true, true, true, kDevKeyNothing},
        {kActDevKillAll, true, true, true, kDevKeyAskRoom},
        {kActDevKillAll, false, true, true, kDevKeyNothing},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.action) + " dev " + std::to_string(r.dev) + " online " +
                     std::to_string(r.online) + " room " + std::to_string(r.inRoom));
        EXPECT_EQ(r.want, devKeyEffect(r.action, r.dev, r.online, r.inRoom));
    }
}

// The row reads name, three blanks, the player count with the Russian plural (1 and 21 "игрок",
// 2-4 "игрока", 0 and 5 "игроков"), three blanks, then the ping in ms, or a dash for -1 and -2. A
// null name leaves the name part empty.
TEST(ServerRows, NamePlayersAndRoundTrip) {
    struct Row {
        ServerListRow row;
        const char* want;
    } rows[] = {
        {{"Alpha", "host:5002", 3, 12}, "Alpha   3 игрока   12 мс"},
        {{"Alpha", "host:5002", 0, 0}, "Alpha   0 игроков   0 мс"},
        {{"Beta", "b:1", 1, -1}, "Beta   1 игрок   —"},
        {{"Beta", "b:1", 1, -2}, "Beta   1 игрок   —"},
        {{nullptr, "b:1", 2, 5}, "   2 игрока   5 мс"},
        {{"Gamma", "g:1", 5, 40}, "Gamma   5 игроков   40 мс"},
        {{"Gamma", "g:1", 21, 40}, "Gamma   21 игрок   40 мс"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.want);
        char text[160];
        serverRowText(r.row, text, sizeof text);
        EXPECT_STREQ(r.want, text);
    }
}

}  // namespace
