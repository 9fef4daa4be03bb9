// How the fight feels on screen: the crosshair's mark, the red rim of a
// bite, the shake of a blast and a hit zombie's flash, from the fight's
// events and the frame's time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/feel.h"
#include "game/play.h"
#include "game/player.h"
#include "ui/hud.h"
#include "unit/world_fixture.h"

namespace {

// kMe is passed as the local player in every feel call, so events by kMate stand for another
// player's.
const int kMe = 0, kMate = 1;
const uint32_t kZombie = 7, kOtherZombie = 8;
const Vec3 kHere = {0, 0, 0};

// Builds a zeroed event with only kind, player, zombie and place set; amount is left at 0.
FightEvent event(int kind, int player, uint32_t zombie = kZombie, Vec3 at = kHere) {
    FightEvent e = {};
    e.kind = kind;
    e.player = player;
    e.zombie = zombie;
    e.x = at.x;
    e.y = at.y;
    e.z = at.z;
    return e;
}

ZombieDeath death(int killer, uint32_t id = kZombie) {
    ZombieDeath d = {};
    d.id = id;
    d.killer = killer;
    return d;
}

// One thing that happens to the feel, in a row's order.
enum StepKind { kStepEvent, kStepDeath, kStepRoomKill, kStepTime };
// One record for every step kind; fields a kind does not use stay 0.
struct Step {
    StepKind kind;
    int what;       // the event's kind, or the killer
    int player;     // whose event
    float seconds;  // for kStepTime
};

Step hitBy(int p) { return {kStepEvent, kFightHit, p, 0}; }
Step killBy(int p) { return {kStepDeath, p, 0, 0}; }
Step roomKill() { return {kStepRoomKill, 0, 0, 0}; }
Step wait(float s) { return {kStepTime, 0, 0, s}; }

// Replays the steps in order on f, always with kMe as the local player and kHere as the viewer's
// place.
void run(FightFeel& f, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        switch (s.kind) {
        case kStepEvent: feelTakeEvent(f, event(s.what, s.player), kMe, kHere); break;
        case kStepDeath: feelTakeDeath(f, death(s.what), kMe); break;
        case kStepRoomKill: feelKill(f); break;
        case kStepTime: feelTick(f, s.seconds); break;
        }
    }
}

// Tolerance for float checks, also used to land just before or just after a time limit.
const float kEps = 1e-3f;

struct MarkCase {
    const char* name;
    std::vector<Step> steps;
    int mark;       // HitMark
    float fade;
};

// Times are built from the feel's own constants, so the table follows them. For example, a wait of
// kHitMarkSeconds - kMarkFadeSeconds / 2 lands halfway through the hit's last kMarkFadeSeconds and
// expects fade 0.5; a kill waited to its own halfway point and then hit stays a kill at 0.5, so
// the weaker hit neither replaces it nor restarts its time.
const MarkCase kMarkCases[] = {
    {"NothingNoMark", {}, kMarkNone, 0},
    {"OwnHitMarksAHit", {hitBy(kMe)}, kMarkHit, 1},
    {"AMatesHitMarksNothing", {hitBy(kMate)}, kMarkNone, 0},
    {"OwnKillMarksAKill", {killBy(kMe)}, kMarkKill, 1},
    {"AMatesKillMarksNothing", {killBy(kMate)}, kMarkNone, 0},
    {"TheKillingHitShowsTheKill", {hitBy(kMe), killBy(kMe)}, kMarkKill, 1},
    {"AKillStillShowingOutranksALaterHit",
     {killBy(kMe), wait(kKillMarkSeconds - kMarkFadeSeconds / 2), hitBy(kMe)}, kMarkKill, 0.5f},
    {"AHitShowsWholeUntilItsFade", {hitBy(kMe), wait(kHitMarkSeconds - kMarkFadeSeconds - kEps)}, kMarkHit, 1},
    {"AHitFadesHalfWay", {hitBy(kMe), wait(kHitMarkSeconds - kMarkFadeSeconds / 2)}, kMarkHit, 0.5f},
    {"AHitIsGoneInItsTime", {hitBy(kMe), wait(kHitMarkSeconds + kEps)}, kMarkNone, 0},
    {"ANewHitStartsAfresh", {hitBy(kMe), wait(kHitMarkSeconds - kMarkFadeSeconds / 2), hitBy(kMe)}, kMarkHit, 1},
    {"AKillOutlastsAHitsTime", {killBy(kMe), wait(kHitMarkSeconds + kEps)}, kMarkKill, 1},
    {"AKillIsGoneInItsTime", {killBy(kMe), wait(kKillMarkSeconds + kEps)}, kMarkNone, 0},
    {"AHitAfterAKillIsGoneMarksAHit", {killBy(kMe), wait(kKillMarkSeconds + kEps), hitBy(kMe)}, kMarkHit, 1},
    {"ARoomsKillMarksAKill", {roomKill()}, kMarkKill, 1},
    {"ABiteMarksNothing", {{kStepEvent, kFightBite, kMe, 0}}, kMarkNone, 0},
};

class FeelMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(FeelMark, KindAndFadeFollowTheShotsAndTime) {
    const MarkCase& c = GetParam();
    // Zero-initialised, so each case starts with no mark, no rim and no shake.
    FightFeel f = {};
    run(f, c.steps);
    EXPECT_EQ(f.mark, c.mark);
    EXPECT_NEAR(hitMarkFade(f), c.fade, kEps);
}

// Each case's name becomes the test name, so names must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, FeelMark, ::testing::ValuesIn(kMarkCases),
                         [](const ::testing::TestParamInfo<MarkCase>& i) { return std::string(i.param.name); });

TEST(FeelBite, TheRimIsStrongerTheLessHealthIsLeft) {
    // Strength runs in a straight line from kBiteEdgeAtNone at health 0 to kBiteEdgeAtFull at
    // health 1 and is clamped outside that range; at 0.25 it is a quarter of the way from none to
    // full.
    struct Row { float health, strength; } rows[] = {
        {1, kBiteEdgeAtFull},
        {0, kBiteEdgeAtNone},
        {0.5f, (kBiteEdgeAtFull + kBiteEdgeAtNone) / 2},
        {0.25f, kBiteEdgeAtNone + (kBiteEdgeAtFull - kBiteEdgeAtNone) / 4},
        {1.5f, kBiteEdgeAtFull},     // more than full is full
        {-0.2f, kBiteEdgeAtNone},    // below none is none
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.health);
        EXPECT_NEAR(biteEdgeStrength(r.health), r.strength, kEps);
    }
    // Each step of 0.1 in health must weaken the rim, so kBiteEdgeAtNone has to be larger than
    // kBiteEdgeAtFull.
    for (float h = 0; h < 1; h += 0.1f) EXPECT_GT(biteEdgeStrength(h), biteEdgeStrength(h + 0.1f)) << h;
    EXPECT_GT(kBiteEdgeAtFull, 0) << "a bite at full health still shows";
}

TEST(FeelBite, OnlyTheBittenPlayersRimShowsAndFadesInItsTime) {
    struct Row {
        const char* name;
        int bitten;
        float after, health, rim;
    } rows[] = {
        {"fresh, full health", kMe, 0, 1, kBiteEdgeAtFull},
        {"fresh, low health", kMe, 0, 0.1f, biteEdgeStrength(0.1f)},
        {"whole until its fade", kMe, kBiteEdgeSeconds - kBiteFadeSeconds - kEps, 1, kBiteEdgeAtFull},
        {"half way through its fade", kMe, kBiteEdgeSeconds - kBiteFadeSeconds / 2, 1, kBiteEdgeAtFull / 2},
        {"its time over", kMe, kBiteEdgeSeconds + kEps, 1, 0},
        {"a mate bitten", kMate, 0, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh feel for each row, so one row's bite cannot carry into the next.
        FightFeel f = {};
        EXPECT_EQ(biteEdgeNow(f, r.health), 0) << "no rim before a bite";
        feelTakeEvent(f, event(kFightBite, r.bitten), kMe, kHere);
        feelTick(f, r.after);
        EXPECT_NEAR(biteEdgeNow(f, r.health), r.rim, kEps);
    }
}

// The length of (1, 0.5, 1): the three sways at their peaks at once.
const float kMostSway = 1.5f;

// The eye's largest move over the shake's time, sampled each millisecond.
float largestShake(FightFeel f, bool reduceMotion) {
    // f is taken by value, so the ticks here age only this copy and the caller's feel is left
    // where it was.
    const float kStep = 0.001f;
    float most = 0;
    for (float t = 0; t < kShakeSeconds; t += kStep) {
        Vec3 o = shakeOffset(f, t, reduceMotion);
        // Keeps the largest length of the offset seen over the samples.
        most = std::fmax(most, std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z));
        feelTick(f, kStep);
    }
    return most;
}

TEST(FeelShake, ABlastNearbyShakesTheViewBrieflyUnlessMotionIsReduced) {
    struct Row {
        const char* name;
        float distance;
        bool reduceMotion;
        bool shakes;
    } rows[] = {
        {"at the feet", 0, false, true},
        {"a few metres off", 4, false, true},
        {"at the feet, motion reduced", 0, true, false},
        {"a few metres off, motion reduced", 4, true, false},
        {"beyond its reach", kShakeReach + 1, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FightFeel f = {};
        // Player -1 and zombie 0 mark a blast with no thrower or target; it lies r.distance metres
        // along x from the viewer at kHere.
        feelTakeEvent(f, event(kFightBlast, -1, 0, {r.distance, 0, 0}), kMe, kHere);
        float most = largestShake(f, r.reduceMotion);
        if (r.shakes) {
            EXPECT_GT(most, 0);
            EXPECT_LE(most, kShakeMetres * kMostSway) << "a small shake";
        } else {
            EXPECT_EQ(most, 0);
        }
        // The row's feel was never ticked by largestShake, so this tick alone takes it past
        // kShakeSeconds; after that the offset must be zero at any time passed in.
        feelTick(f, kShakeSeconds + kEps);
        Vec3 after = shakeOffset(f, 1, false);
        EXPECT_EQ(after.x, 0) << "over in its time";
        EXPECT_EQ(after.y, 0);
        EXPECT_EQ(after.z, 0);
    }
}

TEST(FeelShake, ANearerBlastShakesHarder) {
    FightFeel nearBy = {}, farOff = {};
    feelTakeEvent(nearBy, event(kFightBlast, -1, 0, {1, 0, 0}), kMe, kHere);
    feelTakeEvent(farOff, event(kFightBlast, -1, 0, {8, 0, 0}), kMe, kHere);
    EXPECT_GT(largestShake(nearBy, false), largestShake(farOff, false));
}

TEST(FeelShake, TheShakenCameraMovesAndStillLooksTheSameWay) {
    Camera c = {};
    c.eye = {1, 2, 3};
    c.target = {1, 2, 0};
    lookAtMatrix(c.eye, c.target, c.view);
    Camera still = cameraShaken(c, {0, 0, 0});
    // A zero offset must reproduce the view exactly, element for element.
    for (int i = 0; i < 16; i++) EXPECT_EQ(still.view[i], c.view[i]) << i;
    // Eye and target move by the same offset, so the direction of view stays the same while its
    // position shifts.
    Camera shaken = cameraShaken(c, {0.1f, -0.05f, 0});
    EXPECT_FLOAT_EQ(shaken.eye.x, 1.1f);
    EXPECT_FLOAT_EQ(shaken.eye.y, 1.95f);
    EXPECT_FLOAT_EQ(shaken.target.x, 1.1f);
    EXPECT_FLOAT_EQ(shaken.target.y, 1.95f);
    // Element 12 changes, so the view matrix is rebuilt from the moved eye and not copied from the
    // old camera.
    EXPECT_NE(shaken.view[12], c.view[12]) << "the view matrix follows the eye";
}

struct FlashCase {
    const char* name;
    std::vector<Step> steps;
    float hit, other;   // the flash of the zombie hit and of another one
};

// Any player's hit sets that zombie's flash to 1, falling straight to 0 over kFlashSeconds; a new
// hit restores 1, a death clears it at once, and the zombie that was not hit stays at 0
// throughout.
const FlashCase kFlashCases[] = {
    {"NoHitNoFlash", {}, 0, 0},
    {"OwnHitFlashesThatZombie", {hitBy(kMe)}, 1, 0},
    {"AMatesHitFlashesItToo", {hitBy(kMate)}, 1, 0},
    {"HalfWayHalfAsWhite", {hitBy(kMe), wait(kFlashSeconds / 2)}, 0.5f, 0},
    {"GoneInItsTime", {hitBy(kMe), wait(kFlashSeconds + kEps)}, 0, 0},
    {"ANewHitLightsItAgain", {hitBy(kMe), wait(kFlashSeconds / 2), hitBy(kMe)}, 1, 0},
    {"ADeadZombieIsForgotten", {hitBy(kMe), killBy(kMe)}, 0, 0},
};

class FeelFlash : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FeelFlash, TheZombieHitFlashesForAMoment) {
    const FlashCase& c = GetParam();
    FightFeel f = {};
    run(f, c.steps);
    EXPECT_NEAR(zombieFlash(f, kZombie), c.hit, kEps);
    EXPECT_NEAR(zombieFlash(f, kOtherZombie), c.other, kEps);
}

INSTANTIATE_TEST_SUITE_P(Table, FeelFlash, ::testing::ValuesIn(kFlashCases),
                         [](const ::testing::TestParamInfo<FlashCase>& i) { return std::string(i.param.name); });

TEST(FeelFlash, EachZombieOfTheListGetsItsOwnAmountInOrder) {
    FightFeel f = {};
    feelTakeEvent(f, event(kFightHit, kMe, kOtherZombie), kMe, kHere);
    std::vector<Zombie> list(3);
    list[0].id = kZombie;
    list[1].id = kOtherZombie;
    list[2].id = kZombie + 100;
    std::vector<float> flashes;
    // Fills one value per zombie in the list's order; an id with no flash gets 0.
    zombieFlashes(f, list, flashes);
    ASSERT_EQ(flashes.size(), list.size());
    EXPECT_EQ(flashes[0], 0);
    EXPECT_EQ(flashes[1], 1);
    EXPECT_EQ(flashes[2], 0);
    feelTick(f, kFlashSeconds + kEps);
    // Once past kFlashSeconds the entry is dropped from flashT and is not kept at zero.
    EXPECT_TRUE(f.flashT.empty()) << "spent flashes are not kept";
}

// The game's own frame: the fight's step, its events read by the feel's
// reader and cleared.
class FeelFrameTest : public WorldTest {
protected:
    // One frame at sixty frames a second.
    static constexpr float kDt = 1.0f / 60.0f;
    void SetUp() override {
        WorldTest::SetUp();
        // feelListen hooks the feel's reader into the frame; boxes and spawning are switched off
        // so the only zombies are those a test places.
        feelListen();
        world.boxCount = 0;
        world.zombiesLeftToSpawn = 0;
    }
    void zombieAt(float x, float z) {
        Zombie zb = {};
        zb.x = x;
        zb.z = z;
        zb.hp = zb.maxHp = 50;
        zb.tier = 1;
        zb.alive = true;
        // Every placed zombie gets id kZombie, so zombieFlash(kZombie) finds it.
        zb.id = kZombie;
        world.zombies.push_back(zb);
    }
    // A bullet of player `owner` one step short of the zombie at (x, 0).
    void bulletInto(float x, int owner, int damage) {
        Bullet b = {};
        b.vx = 28;
        // Placed one frame's travel short of x: at vx 28 and a sixtieth of a second it starts
        // about 0.47 m back and reaches x within a single step.
        b.x = x - b.vx * kDt;
        b.y = 0.9f;
        b.life = 1.4f;
        b.alive = true;
        b.damage = damage;
        b.owner = owner;
        world.bullets.push_back(b);
    }
};

TEST_F(FeelFrameTest, TheLocalPlayersHitMarksTheCrosshairAndFlashesTheZombie) {
    // The local player stands far off so that only the bullet reaches the zombie.
    localPlayer().body.x = -20;
    zombieAt(10, 0);
    bulletInto(10, kLocalPlayer, 1);
    frameStep(kDt);
    EXPECT_EQ(fightFeel.mark, kMarkHit);
    EXPECT_GT(zombieFlash(fightFeel, kZombie), 0);
    // frameStep runs the fight's step, hands its events to the feel's reader, then clears them.
    EXPECT_TRUE(world.events.empty()) << "read once, then cleared";
}

TEST_F(FeelFrameTest, TheKillingShotMarksAKill) {
    localPlayer().body.x = -20;
    zombieAt(10, 0);
    // 1000 damage against 50 health kills in one shot; the kill outranks the hit landed in the
    // same frame.
    bulletInto(10, kLocalPlayer, 1000);
    frameStep(kDt);
    EXPECT_EQ(fightFeel.mark, kMarkKill);
}

TEST_F(FeelFrameTest, ABiteOnTheLocalPlayerReddensTheRim) {
    localPlayer().hp = 1e6f;   // this test only watches
    // Placed close enough to bite on the very first frame.
    zombieAt(0.5f, 0);
    frameStep(kDt);
    // Health 1 is passed, so any rim at all shows the bite reached the feel.
    EXPECT_GT(biteEdgeNow(fightFeel, 1), 0);
    EXPECT_EQ(fightFeel.mark, kMarkNone);
}

}  // namespace
