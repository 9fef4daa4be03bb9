// What the fight notes for those who hear or show it: each kind where its
// rule runs, with who, which zombie, where and how much; bites at a pace a
// listener can follow however long a zombie chews.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/step.h"
#include "sim/waves.h"
#include "sim/weapons.h"
#include "sim/world.h"

namespace {

const float kDt = 1.0f / 60.0f;
// Every test zombie shares this id, so an event's zombie field can be checked against it.
const uint32_t kZombieId = 7;

// No boxes and no spawns, so only what a test places acts; a fixed seed keeps random draws the
// same run to run.
World field(int players) {
    World w;
    w.boxCount = 0;
    w.playerCount = players;
    w.zombiesLeftToSpawn = 0;
    w.rng = rngSeeded(91);
    return w;
}

// Returns the new zombie's index, which stays valid as more are pushed, where a reference might
// not.
std::size_t addZombie(World& w, float x, float z, int kind = kZombieNormal) {
    Zombie zb = {};
    zb.x = x;
    zb.z = z;
    zb.hp = zb.maxHp = 50;
    zb.tier = 1;
    zb.kind = kind;
    zb.alive = true;
    zb.id = kZombieId;
    w.zombies.push_back(zb);
    return w.zombies.size() - 1;
}

// Copies the matching events in the order they were noted.
std::vector<FightEvent> ofKind(const World& w, int kind) {
    std::vector<FightEvent> out;
    for (const FightEvent& e : w.events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

TEST(FightEvents, AHitIsNotedWithShooterZombieAndDamage) {
    World w = field(2);
    // Player 1 stands far off so only the bullet touches the zombie.
    w.players[1].body.x = -20;
    addZombie(w, 10, 0);
    const int damage = 3;
    Bullet b = {};
    b.vx = 28;
    // One frame's travel short of the zombie, so the hit lands in a single step.
    b.x = 10 - b.vx * kDt;
    b.y = 0.9f;
    b.life = 1.4f;
    b.alive = true;
    b.damage = damage;
    b.owner = 1;
    w.bullets.push_back(b);
    worldStep(w, kDt);
    std::vector<FightEvent> hits = ofKind(w, kFightHit);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].player, 1);
    EXPECT_EQ(hits[0].zombie, kZombieId);
    EXPECT_FLOAT_EQ(hits[0].amount, (float)damage);
    // The hit is noted where the bullet met the zombie, within half a metre of it.
    EXPECT_NEAR(hits[0].x, 10, 0.5f);
    EXPECT_TRUE(w.deaths.empty()) << "a hit that does not kill";
}

TEST(FightEvents, ABiteIsNotedWhenContactBeginsThenAtItsPace) {
    World w = field(1);
    w.players[0].hp = 1e6f;   // this test only listens
    addZombie(w, 0.5f, 0);
    const int seconds = 3;
    std::vector<int> biteSteps;
    // Three seconds at sixty frames a second gives 180 steps.
    int steps = (int)((float)seconds / kDt);
    for (int i = 0; i < steps; i++) {
        worldStep(w, kDt);
        for (const FightEvent& e : w.events) {
            if (e.kind != kFightBite) continue;
            biteSteps.push_back(i);
            EXPECT_EQ(e.player, 0);
            EXPECT_EQ(e.zombie, kZombieId);
            EXPECT_GT(e.amount, 0);
        }
        // Cleared each step, so each bite is counted in the step that noted it.
        w.events.clear();
    }
    ASSERT_FALSE(biteSteps.empty());
    EXPECT_EQ(biteSteps[0], 0) << "the first frame of contact";
    const float slack = 1e-3f;
    // Each gap between notes must be at least kBiteNoteEvery; slack absorbs float rounding in
    // steps times kDt.
    for (std::size_t i = 1; i < biteSteps.size(); i++)
        EXPECT_GE((float)(biteSteps[i] - biteSteps[i - 1]) * kDt, kBiteNoteEvery - slack);
    // The expected count is seconds divided by the pace, with one either side allowed for where
    // the first and last notes fall.
    int paced = (int)((float)seconds / kBiteNoteEvery);
    EXPECT_GE((int)biteSteps.size(), paced - 1);
    EXPECT_LE((int)biteSteps.size(), paced + 1);
}

TEST(FightEvents, NoBiteOutOfReach) {
    World w = field(1);
    addZombie(w, 30, 0);
    worldStep(w, kDt);
    EXPECT_TRUE(ofKind(w, kFightBite).empty());
}

TEST(FightEvents, ABlastIsNotedWithThrowerAndPlace) {
    World w = field(2);
    w.players[1].body.x = -20;
    addZombie(w, 11, 0);
    grenadeBlast(w, 10, 0.5f, 0, 1);
    std::vector<FightEvent> blasts = ofKind(w, kFightBlast);
    ASSERT_EQ(blasts.size(), 1u);
    EXPECT_EQ(blasts[0].player, 1);
    EXPECT_FLOAT_EQ(blasts[0].x, 10);
    EXPECT_FLOAT_EQ(blasts[0].y, 0.5f);
    EXPECT_FLOAT_EQ(blasts[0].z, 0);
    EXPECT_GT(blasts[0].amount, 0);
}

TEST(FightEvents, AWaveStartAndBreakAreNotedWithTheWave) {
    World w = field(1);
    w.waveNum = 3;
    worldStep(w, kDt);   // nothing left of wave 3: its break begins
    std::vector<FightEvent> breaks = ofKind(w, kFightWaveBreak);
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_FLOAT_EQ(breaks[0].amount, 3);
    w.events.clear();
    // Half a step of break remains, so the next step ends it and starts wave 4, noted with amount
    // 4.
    w.waveBreak = kDt / 2;
    worldStep(w, kDt);
    std::vector<FightEvent> starts = ofKind(w, kFightWaveStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FLOAT_EQ(starts[0].amount, 4);
    EXPECT_EQ(w.waveNum, 4);
}

TEST(FightEvents, ANewRunKeepsWhatWasNotReadYet) {
    World w = field(1);
    noteFight(w, kFightShot, 0, kNoZombie, 0, 0, 0, 1);
    // Events not yet read survive startRun, so a reader still gets them.
    startRun(w);
    ASSERT_EQ(w.events.size(), 1u);
    EXPECT_EQ(w.events[0].kind, kFightShot);
}

// The rest of the kinds, each by the rule that makes it.
TEST(FightEvents, EveryOtherKindIsNotedByItsRule) {
    struct Case {
        const char* what;
        int kind;
        std::function<void(World&)> act;
        int player;
    };
    const Vec3 ahead = {1, 0, 0};
    // Heal and boss notes belong to no player, so they are expected with kFightNobody.
    const Case cases[] = {
        {"a pistol shot", kFightShot, [ahead](World& w) { shootPistol(w, 0, ahead); }, 0},
        {"a throw", kFightThrow, [ahead](World& w) { lobGrenade(w, 0, ahead); }, 0},
        {"a heal", kFightHeal,
         [](World& w) {
             addZombie(w, 20, 0, kZombieHealer);
             worldStep(w, kDt);
         },
         kFightNobody},
        {"a fuse", kFightFuse,
         [](World& w) {
             // An exploder three metres away is near enough to light its fuse in one step.
             addZombie(w, 3, 0, kZombieExploder);
             worldStep(w, kDt);
         },
         0},
        {"a pickup", kFightPickup,
         [](World& w) {
             Drop d = {};
             d.life = 20;
             d.alive = true;
             d.kind = kDropHealth;
             w.drops.push_back(d);
             worldStep(w, kDt);
         },
         0},
        {"a boss", kFightBossArrives, [](World& w) { spawnBoss(w); }, kFightNobody},
        {"an exploder's burst", kFightBlast,
         [](World& w) { killZombie(w, w.zombies[addZombie(w, 3, 0, kZombieExploder)], 0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh world for each case, so each count of one is that case's own note.
        World w = field(1);
        c.act(w);
        std::vector<FightEvent> got = ofKind(w, c.kind);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].player, c.player);
    }
}

TEST(FightEvents, ADeathNotesWhereTheZombieFell) {
    World w = field(1);
    std::size_t i = addZombie(w, 6, -4);
    // The kill is credited to player 0.
    killZombie(w, w.zombies[i], 0);
    ASSERT_EQ(w.deaths.size(), 1u);
    EXPECT_FLOAT_EQ(w.deaths[0].x, 6);
    EXPECT_FLOAT_EQ(w.deaths[0].z, -4);
}

}  // namespace
