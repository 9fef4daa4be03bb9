// The game's room session: what a snapshot does to the local world (our
// slot shown as the local player, our predicted body kept), and what the
// room's events do to the account's progress.
#include <gtest/gtest.h>

#include <cstring>

#include "game/feel.h"
#include "game/player.h"
#include "game/progress.h"
#include "game/room.h"
#include "ui/hud.h"
#include "unit/world_fixture.h"

namespace {

class RoomGame : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        room = roomSessionNone();
    }
    void TearDown() override { room = roomSessionNone(); }
};

WireFighter fighterAt(float x, float z, float hp, int kills) {
    WireFighter f = {};
    f.present = f.connected = true;
    f.x = x;
    f.z = z;
    f.onGround = true;
    f.hp = hp;
    f.maxHp = 100;
    f.gunLevel = 1;
    f.gunDmg = 4;
    f.grenades = 2;
    f.kills = kills;
    return f;
}

RoomSnapshot snapshotFor(int you, uint32_t seq, uint32_t ack) {
    RoomSnapshot s = {};
    s.seq = seq;
    s.serverTimeMs = 1000 + 50 * seq;
    s.ackInput = ack;
    s.you = you;
    s.waveNum = 3;
    s.playerCount = 3;
    s.players[0] = fighterAt(9, 9, 80, 1);
    s.players[you] = fighterAt(5, 5, 60, 4);
    return s;
}

}  // namespace

TEST_F(RoomGame, OurSlotIsTheLocalPlayerPlacedOnceThenPredicted) {
    struct Row {
        int you;
    };
    for (Row row : {Row{2}, Row{1}, Row{0}}) {
        SCOPED_TRACE(row.you);
        room = roomSessionNone();
        room.slot = row.you;
        world = World{};
        localPlayer().body = {1, 0, 1, 0, 0, 0, 0, true};
        roomApplySnapshot(room, world, snapshotFor(row.you, 1, 0));
        EXPECT_FLOAT_EQ(5, localPlayer().body.x) << "the first snapshot places the body where the server has it";
        EXPECT_FLOAT_EQ(60, localPlayer().hp);
        EXPECT_EQ(4, localPlayer().kills);
        EXPECT_EQ(2, localPlayer().grenadeCount);
        EXPECT_EQ(3, world.waveNum);
        if (row.you != 0) {
            int other = roomIndexOfSlot(room, 0);
            EXPECT_EQ(row.you, other);
            EXPECT_FLOAT_EQ(9, world.players[other].body.x) << "slot 0 is shown where ours would be";
            EXPECT_TRUE(room.present[other]);
        }
        // Later snapshots leave the body to the prediction.
        localPlayer().body.x = 6;
        RoomSnapshot later = snapshotFor(row.you, 2, 0);
        later.players[row.you].hp = 55;
        roomApplySnapshot(room, world, later);
        EXPECT_FLOAT_EQ(6, localPlayer().body.x);
        EXPECT_FLOAT_EQ(55, localPlayer().hp);
    }
}

// Rewards are banked as they come; the run's end does not count its kills
// a second time.
TEST_F(RoomGame, RewardsAreBankedOnceAndTheEndDoesNotCountKillsAgain) {
    hips = 10;
    profileKills = 5;
    room.active = true;
    runOpen = true;
    RoomEvent reward = {};
    reward.kind = kEventReward;
    reward.value = 7;
    reward.value2 = 2;
    roomOnEvent(reward);
    EXPECT_EQ(17, hips);
    EXPECT_EQ(7, profileKills);
    roomOnEvent(reward);
    EXPECT_EQ(24, hips);
    EXPECT_EQ(9, profileKills);

    localPlayer().kills = 4;   // the server's count of this run's kills, already rewarded
    RoomEvent end = {};
    end.kind = kEventEnd;
    end.flag = false;
    RoomResult r = {};
    r.slot = 0;
    strcpy(r.name, "ann");
    r.kills = 4;
    r.hips = 14;
    end.results = {r};
    roomOnEvent(end);
    EXPECT_EQ(9, profileKills);
    EXPECT_EQ(24, hips);
    EXPECT_EQ(1, runsPlayed);
    EXPECT_FALSE(runOpen);
    EXPECT_TRUE(room.ended);
    ASSERT_EQ(1u, room.results.size());
    EXPECT_STREQ("ann", room.results[0].name);
}

TEST_F(RoomGame, TheRosterNamesTheSlots) {
    RoomEvent e = {};
    e.kind = kEventRoster;
    e.slot = 3;
    e.flag = true;
    strcpy(e.name, "bob");
    roomOnEvent(e);
    EXPECT_STREQ("bob", room.names[3]);
    EXPECT_TRUE(room.held[3]);
    e.flag = false;
    roomOnEvent(e);
    EXPECT_FALSE(room.held[3]);
    e.slot = kMaxPlayers;   // no such slot: nothing written
    roomOnEvent(e);
}

// The room's server tells of kills alone: one naming our slot marks the
// crosshair with a kill, one naming another slot marks nothing.
TEST_F(RoomGame, AKillNamingOurSlotMarksTheCrosshair) {
    struct Row { const char* name; int killer; int mark; } rows[] = {
        {"ours", 2, kMarkKill}, {"a mate's", 5, kMarkNone}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fightFeel = {};
        room.slot = 2;
        RoomEvent e = {};
        e.kind = kEventKill;
        e.slot = r.killer;
        e.id = 9;
        roomOnEvent(e);
        EXPECT_EQ(fightFeel.mark, r.mark);
    }
}

// After a lost link the place is asked for again once the line link is
// signed in, every so often until answered, and never once the room has
// stopped holding it.
TEST(RoomRejoin, AskedAgainWithinTheHoldWhileTheLineLinkIsUp) {
    const uint32_t lost = 100000, hold = (uint32_t)kRoomHoldSeconds * 1000;
    struct Row {
        const char* what;
        bool wanted, lineLive, waiting;
        uint32_t askedAgo;   // ms before now the last ask went
        uint32_t sinceLoss;  // ms
        bool due;
    };
    const Row rows[] = {
        {"just lost, line up", true, true, false, 0, 10, true},
        {"just lost, line down", true, false, false, 0, 10, false},
        {"not lost", false, true, false, 0, 10, false},
        {"asked a moment ago", true, true, true, 10, 500, false},
        {"asked long ago, no answer", true, true, true, kRoomRejoinEveryMs, 5000, true},
        {"hold nearly over", true, true, false, 0, hold - 1, true},
        {"hold over", true, true, false, 0, hold, false},
        {"hold long over", true, true, false, 0, 10 * hold, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ::RoomSession s = roomSessionNone();
        s.rejoinWanted = r.wanted;
        s.lostAtMs = lost;
        s.waitingTicket = r.waiting;
        uint32_t now = lost + r.sinceLoss;
        s.askedAtMs = now - r.askedAgo;
        EXPECT_EQ(r.due, roomRejoinDue(s, r.lineLive, now));
        EXPECT_EQ(r.sinceLoss >= hold, roomHoldOver(s, now));
    }
}

// A shot in a room shows at once and flies on for the eye, but the local
// world's zombies are the server's: it hurts none, and stops at the first.
TEST_F(RoomGame, OurShotShowsAtOnceAndHurtsNobody) {
    room.active = true;
    room.slot = 0;
    room.view = viewStart(1000);
    RoomSnapshot s = snapshotFor(0, 1, 0);
    WireZombie z = {};
    z.id = 5;
    z.x = 0;
    z.z = -6;
    z.hp = z.maxHp = 20;
    z.tier = 1;
    s.zombies.push_back(z);
    viewTake(room.view, s, 1000);
    viewAdvance(room.view, 1000);
    localPlayer().body = {0, 0, 0, 0, 0, 0, 0, true};   // facing -Z, the zombie ahead
    roomApplyView(room, world, 0.0f);
    ASSERT_EQ(1u, world.zombies.size());

    LoopState ls = loopStart();
    ls.pitch = 0;
    ASSERT_TRUE(firePistol(ls));
    ASSERT_EQ(1u, room.shownShots.size()) << "kept to be drawn";
    bool seenFlying = false;
    for (int frame = 0; frame < 60; frame++) {
        roomApplyView(room, world, 1.0f / 60.0f);
        seenFlying = seenFlying || world.bullets.size() == 1;
        ASSERT_EQ(1u, world.zombies.size());
        EXPECT_FLOAT_EQ(20, world.zombies[0].hp);
    }
    EXPECT_TRUE(seenFlying) << "the shot was drawn";
    EXPECT_TRUE(room.shownShots.empty()) << "and stopped at the zombie";
}
