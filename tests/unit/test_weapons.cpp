/*
 * Checks the weapon, projectile, blast, pickup and health-regeneration rules of the simulation
 * through a fixture that puts the local player at (1, 0, 2) with yaw 90 and zero pitch. Most tests
 * place bullets, zombies, grenades or drops in world, advance it with frameStep or steps, and
 * compare hit points, counts and timers with numbers worked out from muzzle speeds, damages and
 * reaches. Table-driven tests loop over Case arrays and clear the world's lists and reset
 * cooldowns on each pass, because state carries over between iterations. The regeneration tests
 * call regenTick directly with a step that is exact in binary.
 */
#include <cmath>
#include <string>

#include "unit/sim_fixture.h"

namespace {

class WeaponTest : public SimTest {
protected:
    // The base SetUp runs first so the fixture's pose and quietWave are applied on top of the base
    // state rather than being overwritten by it.
    void SetUp() override {
        SimTest::SetUp();
        quietWave();
        // Facing +X, level: the aim is (1, 0, 0).
        localPlayer().body.x = 1;
        localPlayer().body.y = 0;
        localPlayer().body.z = 2;
        localPlayer().body.yaw = 90;
        s.pitch = 0;
    }
    // Drops are placed at height 0.3 with a 20 s life, the span DropsOutOfReachWaitTwentySeconds
    // measures.
    void addDrop(float x, float z, int kind) {
        Drop d = {};
        d.x = x;
        d.y = 0.3f;
        d.z = z;
        d.life = 20;
        d.alive = true;
        d.kind = kind;
        world.drops.push_back(d);
    }
};

// The bullet starts 0.5 ahead of the body along the aim (x 1 to 1.5) at y 1.55 and moves at 28
// along +X, identically in both view modes. Each pass clears bullets and zeroes shootCool, or the
// 0.35 cooldown left by the first pass would block the second.
TEST_F(WeaponTest, PistolShotLeavesTheMuzzleAlongTheView) {
    for (bool firstPerson : {false, true}) {
        world.bullets.clear();
        localPlayer().shootCool = 0;
        fpsMode = firstPerson;
        ASSERT_TRUE(firePistol(s));
        ASSERT_EQ(world.bullets.size(), 1u);
        const Bullet& b = world.bullets[0];
        EXPECT_NEAR(b.x, 1.5f, 1e-5f);
        EXPECT_NEAR(b.y, 1.55f, 1e-5f);
        EXPECT_NEAR(b.z, 2.0f, 1e-5f);
        EXPECT_NEAR(b.vx, 28.0f, 1e-4f);
        EXPECT_NEAR(b.vy, 0.0f, 1e-4f);
        EXPECT_NEAR(b.vz, 0.0f, 1e-4f);
        EXPECT_EQ(b.life, 1.4f);
        EXPECT_TRUE(b.alive);
        EXPECT_EQ(b.damage, 4);
        EXPECT_EQ(localPlayer().shootCool, 0.35f);
    }
}

// With pitch 30 the aim is (0, sin 30, -cos 30), so vy is 28 × 0.5 = 14 and vz is about -24.25.
// The muzzle is lifted 0.5 × 0.5 = 0.25 along that aim.
TEST_F(WeaponTest, AimFollowsYawAndPitch) {
    localPlayer().body.yaw = 0;     // facing -Z
    s.pitch = 30;       // looking up
    ASSERT_TRUE(firePistol(s));
    const Bullet& b = world.bullets[0];
    EXPECT_NEAR(b.vx, 0, 1e-4f);
    EXPECT_NEAR(b.vy, 28 * 0.5f, 1e-3f);
    EXPECT_NEAR(b.vz, -28 * std::cos(kPi / 6), 1e-3f);
    EXPECT_NEAR(b.y, 1.55f + 0.25f, 1e-5f);
}

// The first shot sets shootCool to 0.35, so the immediate second call returns false and adds no
// bullet.
TEST_F(WeaponTest, AClickDuringTheCooldownIsLost) {
    ASSERT_TRUE(firePistol(s));
    EXPECT_FALSE(firePistol(s));
    EXPECT_EQ(world.bullets.size(), 1u);
}

TEST_F(WeaponTest, AKFiresHalfDamageFaster) {
    // The AK halves gunDmg: 4 gives 2, 6 gives 3, 70 gives 35, and gunDmg 1 still gives 1 rather
    // than 0.
    struct Case { int gunDmg, damage; } cases[] = {{4, 2}, {6, 3}, {70, 35}, {1, 1}};
    localPlayer().hasAK = true;
    localPlayer().weapon = kWeaponAK;
    for (const Case& c : cases) {
        world.bullets.clear();
        localPlayer().shootCool = 0;
        localPlayer().gunDmg = c.gunDmg;
        EXPECT_FALSE(firePistol(s)) << "the held AK-47 replaces the pistol";
        ASSERT_TRUE(fireAK(s));
        ASSERT_EQ(world.bullets.size(), 1u);
        EXPECT_EQ(world.bullets[0].damage, c.damage) << "gunDmg " << c.gunDmg;
        EXPECT_EQ(localPlayer().shootCool, 0.12f);
    }
}

// ak sets hasAK and held selects the AK. The table shows the pistol fires only when the AK is not
// held, or is held without being bought. The shop blocks both guns, chat, game over and a win
// block everything, and any positive cooldown blocks the AK.
TEST_F(WeaponTest, WhatStopsEachWeapon) {
    struct Case {
        const char* what;
        bool ak, held, shop, chat, over, won;
        float cool;
        bool pistol, auto_;
    } cases[] = {
        {"pistol ready", false, false, false, false, false, false, 0, true, false},
        {"pistol, shop open", false, false, true, false, false, false, 0, false, false},
        {"AK bought, pistol held", true, false, false, false, false, false, 0, true, false},
        {"AK held", true, true, false, false, false, false, 0, false, true},
        {"AK held, shop open", true, true, true, false, false, false, 0, false, false},
        {"AK not bought, weapon 1", false, true, false, false, false, false, 0, true, false},
        {"cooling down", true, true, false, false, false, false, 0.01f, false, false},
        {"chat open", true, true, false, true, false, false, 0, false, false},
        {"chat open, pistol", false, false, false, true, false, false, 0, false, false},
        {"game over", true, true, false, false, true, false, 0, false, false},
        {"game over, pistol", false, false, false, false, true, false, 0, false, false},
        {"won", false, false, false, false, false, true, 0, false, false},
    };
    for (const Case& c : cases) {
        localPlayer().hasAK = c.ak;
        localPlayer().weapon = c.held ? kWeaponAK : kWeaponPistol;
        shopOpen = c.shop;
        chatOpen = c.chat;
        world.gameOverZ = c.over;
        world.gameWon = c.won;
        localPlayer().shootCool = c.cool;
        EXPECT_EQ(canFirePistol(), c.pistol) << c.what;
        EXPECT_EQ(canFireAK(), c.auto_) << c.what;
        world.bullets.clear();
        // The || short-circuits, so fireAK is tried only when firePistol fails and at most one
        // bullet can appear.
        bool fired = firePistol(s) || fireAK(s);
        EXPECT_EQ(fired, c.pistol || c.auto_) << c.what;
        EXPECT_EQ(world.bullets.size(), fired ? 1u : 0u) << c.what;
    }
}

// Unlike the bullet, the grenade starts at the eye with no forward offset. Its speed is 10 along
// the aim plus 4 upward, with a 3 s fuse, one grenade spent and a 0.8 s cooldown.
TEST_F(WeaponTest, GrenadeIsThrownFromTheEyeWithALift) {
    shopOpen = true;   // the shop does not stop a throw
    ASSERT_TRUE(throwGrenade(s));
    ASSERT_EQ(world.grenades.size(), 1u);
    const Grenade& g = world.grenades[0];
    EXPECT_NEAR(g.x, 1.0f, 1e-5f);
    EXPECT_NEAR(g.y, 1.55f, 1e-5f);
    EXPECT_NEAR(g.z, 2.0f, 1e-5f);
    EXPECT_NEAR(g.vx, 10.0f, 1e-4f);
    EXPECT_NEAR(g.vy, 4.0f, 1e-4f);
    EXPECT_NEAR(g.vz, 0.0f, 1e-4f);
    EXPECT_EQ(g.fuse, 3.0f);
    EXPECT_EQ(localPlayer().grenadeCount, 2);
    EXPECT_EQ(localPlayer().grenCool, 0.8f);
    EXPECT_FALSE(throwGrenade(s)) << "second press inside the cooldown";
}

TEST_F(WeaponTest, GrenadeCooldownRunsOnlyWithTheWorld) {
    ASSERT_TRUE(throwGrenade(s));
    // 17 steps give 0.85 s, so each step is 0.05 s, just past the 0.8 cooldown.
    steps(17);   // 0.85 s
    EXPECT_TRUE(canThrowGrenade());

    // With gameOverZ set, 40 steps (2 s) leave grenCool at 0.8, and game over also blocks the
    // throw by itself.
    localPlayer().grenCool = 0.8f;
    world.gameOverZ = true;
    steps(40);
    EXPECT_EQ(localPlayer().grenCool, 0.8f);
    EXPECT_FALSE(canThrowGrenade());
}

// No grenades, chat and a win each block the throw. The count still reading 1 shows the refused
// throws spent nothing.
TEST_F(WeaponTest, NoGrenadesLeftNoThrow) {
    localPlayer().grenadeCount = 0;
    EXPECT_FALSE(throwGrenade(s));
    EXPECT_TRUE(world.grenades.empty());
    localPlayer().grenadeCount = 1;
    chatOpen = true;
    EXPECT_FALSE(throwGrenade(s));
    chatOpen = false;
    world.gameWon = true;
    EXPECT_FALSE(throwGrenade(s));
    EXPECT_EQ(localPlayer().grenadeCount, 1);
}

TEST_F(WeaponTest, BoxStopsTheBulletBeforeTheZombieBehindIt) {
    // A zombie a hair behind a thin wall, within a bullet's reach of the
    // point where the bullet ends inside the wall.
    for (bool wall : {true, false}) {
        // boxCount is zeroed on every pass so the wall from the first pass is gone in the second.
        world.boxCount = 0;
        world.zombies.clear();
        world.bullets.clear();
        if (wall) addBox(makeBox(10, 0, 2, 0.2f, 3, 2));   // x from 9.9 to 10.1
        localPlayer().body.x = 10.3f;                                   // the zombie stands on the player
        addZombie(10.3f, 2);
        // The bullet ends at x 10.0, inside the 9.9 to 10.1 wall. Without the wall the zombie 0.3
        // away loses 4 of its 50 points; with it, none.
        addBulletEndingAt(10.0f, 0.9f, 2, 4);
        frameStep(kDt);
        EXPECT_TRUE(world.bullets.empty()) << "wall " << wall;
        EXPECT_EQ(world.zombies[0].hp, wall ? 50 : 46) << "wall " << wall;
    }
}

// Only zombies[0], added first at 5.2, loses 4. The zombie at 4.8, also within reach of the end
// point at 5.0, keeps 50.
TEST_F(WeaponTest, BulletHitsTheEarlierZombieOnly) {
    localPlayer().body.x = 20;   // away from the shooting
    addZombie(5.2f, 2);
    addZombie(4.8f, 2);
    addBulletEndingAt(5.0f, 0.9f, 2, 4);
    frameStep(kDt);
    EXPECT_TRUE(world.bullets.empty());
    EXPECT_EQ(world.zombies[0].hp, 46);
    EXPECT_EQ(world.zombies[1].hp, 50);
}

// The first bullet kills the 4-point zombie and the second passes its body to hit the other. The
// dead one is counted once in kills and stays in the list until the next frame.
TEST_F(WeaponTest, TwoBulletsOneFrameSecondPassesTheDeadZombie) {
    localPlayer().body.x = 5;   // both zombies stand on the player
    addZombie(5, 2, kZombieNormal, 4);
    addZombie(5, 2);
    addBulletEndingAt(5, 0.9f, 2, 4);
    addBulletEndingAt(5, 0.9f, 2, 4);
    frameStep(kDt);
    EXPECT_TRUE(world.bullets.empty());
    EXPECT_FALSE(world.zombies.empty());
    EXPECT_EQ(localPlayer().kills, 1) << "the first zombie is rewarded once";
    ASSERT_EQ(world.zombies.size(), 2u) << "erased only by the next frame's pass";
    EXPECT_FALSE(world.zombies[0].alive);
    EXPECT_EQ(world.zombies[1].hp, 46);
}

// The hit reach above y 0.9 lies between 0.45 and 0.55 for tier 1, 0.65 and 0.75 for tier 3, and
// 0.85 and 0.95 for tier 5.
TEST_F(WeaponTest, HitReachGrowsWithTier) {
    struct Case { int tier; float offset; bool hit; } cases[] = {
        {1, 0.45f, true}, {1, 0.55f, false}, {3, 0.65f, true}, {3, 0.75f, false}, {5, 0.85f, true}, {5, 0.95f, false},
    };
    for (const Case& c : cases) {
        world.zombies.clear();
        world.bullets.clear();
        localPlayer().body.x = 5;
        addZombie(5, 2, kZombieNormal, 50, c.tier);
        addBulletEndingAt(5, 0.9f + c.offset, 2, 4);
        frameStep(kDt);
        EXPECT_EQ(world.zombies[0].hp < 50, c.hit) << "tier " << c.tier << " at " << c.offset;
    }
}

// The bullet at y 0.01 falling at -5 reaches the ground within one frame. The rising one keeps vy
// 28, so bullets feel no gravity. After 27 steps (1.35 s) it is still alive within its 1.4 s life,
// and after 29 steps (1.45 s) it is gone.
TEST_F(WeaponTest, BulletsDieInTheGroundAndAfterTheirLife) {
    localPlayer().body.x = -30;
    Bullet low = {};
    low.y = 0.01f;
    low.vy = -5;
    low.life = 1.4f;
    low.alive = true;
    world.bullets.push_back(low);
    Bullet up = {};
    up.y = 2;
    up.vy = 28;
    up.life = 1.4f;
    up.alive = true;
    world.bullets.push_back(up);

    frameStep(kDt);
    ASSERT_EQ(world.bullets.size(), 1u);
    EXPECT_EQ(world.bullets[0].vy, 28);
    steps(26);   // 1.35 s in all
    EXPECT_EQ(world.bullets.size(), 1u);
    steps(2);
    EXPECT_TRUE(world.bullets.empty());
}

// Blast damage is 4 × gunDmg at the centre, scaled by 1 - d / 6 and lost in whole points. With
// gunDmg 4 that gives 16, 8 at 3 and 13 for 13.3 at 1; 5.99 and beyond give 0. Every blast sets
// upgradeFlash to 0.6, even one that hits nothing.
TEST_F(WeaponTest, GrenadeBlastFallsOffWithDistance) {
    struct Case { int gunDmg; float dist; float lost; } cases[] = {
        {4, 0, 16}, {4, 3, 8}, {4, 5.99f, 0}, {4, 6, 0}, {4, 7, 0}, {10, 0, 40}, {10, 3, 20}, {4, 1, 13},
    };
    for (const Case& c : cases) {
        world.zombies.clear();
        world.grenades.clear();
        localPlayer().gunDmg = c.gunDmg;
        localPlayer().body.x = 0;
        localPlayer().body.z = 0;
        addZombie(0, 0, kZombieNormal, 100);                 // stands on the player
        addGrenadeGoingOffAt(c.dist, 1.0f, 0);   // level with the zombie's middle
        localPlayer().upgradeFlash = 0;
        frameStep(kDt);
        EXPECT_TRUE(world.grenades.empty());
        EXPECT_EQ(100 - world.zombies[0].hp, c.lost) << "gunDmg " << c.gunDmg << " at " << c.dist;
        EXPECT_FLOAT_EQ(localPlayer().upgradeFlash, 0.6f);
    }
}

// 59 frames are 2.95 s, just short of the 3 s fuse. The grenade never goes below y 0 and must rise
// again at least once. It lands short of the 30 it would cover at a steady 10, and two more steps
// reach 3.05 s, when it has exploded.
TEST_F(WeaponTest, GrenadeFlightBouncesAndWaitsForTheFuse) {
    localPlayer().body.x = 40;
    localPlayer().body.z = 40;
    ASSERT_TRUE(throwGrenade(s));
    bool bounced = false;
    for (int i = 0; i < 59; i++) {
        float vyBefore = world.grenades[0].vy;
        frameStep(kDt);
        ASSERT_EQ(world.grenades.size(), 1u);
        EXPECT_GE(world.grenades[0].y, 0);
        if (vyBefore < 0 && world.grenades[0].vy > 0) bounced = true;
    }
    EXPECT_TRUE(bounced);
    EXPECT_LT(world.grenades[0].x, 40 + 10 * 3.0f) << "bounces lose speed";
    steps(2);
    EXPECT_TRUE(world.grenades.empty()) << "gone after three seconds";
}

// Each blast at distance 0 deals 16. The 4-point zombie ends at -12, so its hit points are not
// clamped at zero, and the second blast skips it. The other zombie takes both: 100 - 32 = 68.
TEST_F(WeaponTest, BlastSkipsTheDeadAndTwoBlastsBothHit) {
    localPlayer().body.x = 0;
    localPlayer().body.z = 0;
    addZombie(0, 0, kZombieNormal, 4);    // dies to the first blast
    addZombie(0, 0, kZombieNormal, 100);  // survives both
    addGrenadeGoingOffAt(0, 1, 0);
    addGrenadeGoingOffAt(0, 1, 0);
    frameStep(kDt);
    EXPECT_EQ(localPlayer().kills, 1);
    EXPECT_FALSE(world.zombies[0].alive);
    EXPECT_EQ(world.zombies[0].hp, 4 - 16) << "the second blast passes the dead one";
    EXPECT_EQ(world.zombies[1].hp, 100 - 32);
}

// An exploder dying 3 away costs the player 40 whether armour is worn and whether a grenade or a
// bullet kills it. At 5.5 it costs nothing.
TEST_F(WeaponTest, ExploderBlastIgnoresArmour) {
    struct Case { bool armour; float exploderX; bool byGrenade; float lost; } cases[] = {
        {true, 3, true, 40},
        {false, 3, true, 40},
        {true, 3, false, 40},
        {false, 5.5f, false, 0},   // out of reach of its blast
    };
    for (const Case& c : cases) {
        world.zombies.clear();
        world.bullets.clear();
        world.grenades.clear();
        // Hit points are reset on each pass so the 40 lost in one case does not carry into the
        // next.
        localPlayer().hp = 100;
        localPlayer().hasArmor = c.armour;
        localPlayer().body.x = 0;
        localPlayer().body.z = 0;
        addZombie(c.exploderX, 0, kZombieExploder, 1);
        float x = c.exploderX - 1.8f * kDt;   // where it stands after this frame's step
        if (c.byGrenade) addGrenadeGoingOffAt(x, 1, 0);
        else addBulletEndingAt(x, 0.9f, 0, 4);
        frameStep(kDt);
        EXPECT_FALSE(world.zombies[0].alive);
        EXPECT_NEAR(100 - localPlayer().hp, c.lost, 1e-4f) << "armour " << c.armour << " at " << c.exploderX;
    }
}

// Killing a normal zombie 2 away with the same shot costs the player nothing, unlike the exploder.
TEST_F(WeaponTest, NormalZombieDeathHurtsNobody) {
    localPlayer().body.x = 0;
    addZombie(2, 0, kZombieNormal, 1);
    addBulletEndingAt(2 - 1.8f * kDt, 0.9f, 0, 4);
    frameStep(kDt);
    EXPECT_EQ(localPlayer().kills, 1);
    EXPECT_EQ(localPlayer().hp, 100);
}

TEST_F(WeaponTest, PickupsHealCappedAndGiveGrenades) {
    // Kind 0 heals 25 capped at 100 and is used up even at full health. Kinds 1 and 7 each add one
    // grenade. Every pickup shows its message for 2.5 s.
    struct Case { int kind; float hpBefore; float hpAfter; int grenades; const char* msg; } cases[] = {
        {0, 100, 100, 3, "+25 HP"},   // used up at full health all the same
        {0, 90, 100, 3, "+25 HP"},
        {0, 50, 75, 3, "+25 HP"},
        {1, 50, 50, 4, "+1 граната"},
        {7, 50, 50, 4, "+1 граната"},
    };
    for (const Case& c : cases) {
        world.drops.clear();
        localPlayer().grenadeCount = 3;
        localPlayer().hp = c.hpBefore;
        pickupMsg[0] = 0;
        pickupMsgT = 0;
        // A drop 1.0 away is collected within one frame, while the 1.2 used below never is.
        addDrop(localPlayer().body.x + 1.0f, localPlayer().body.z, c.kind);
        frameStep(kDt);
        EXPECT_TRUE(world.drops.empty()) << "kind " << c.kind;
        EXPECT_EQ(localPlayer().hp, c.hpAfter) << "kind " << c.kind;
        EXPECT_EQ(localPlayer().grenadeCount, c.grenades) << "kind " << c.kind;
        EXPECT_STREQ(pickupMsg, c.msg);
        EXPECT_EQ(pickupMsgT, 2.5f);
    }
}

TEST_F(WeaponTest, DropsOutOfReachWaitTwentySeconds) {
    addDrop(localPlayer().body.x + 1.2f, localPlayer().body.z, 0);
    localPlayer().hp = 1e6f;   // the next wave arrives during these 20 s and bites
    // 380 steps are 19 s, still within the drop's 20 s life. After 21 more (20.05 s) it has
    // expired, and the empty pickupMsg shows it was not collected.
    steps(380);        // 19 s
    ASSERT_EQ(world.drops.size(), 1u);
    EXPECT_TRUE(world.inWaveBreak || world.waveNum > 1) << "drops outlast the end of a wave";
    steps(21);
    EXPECT_TRUE(world.drops.empty());
    EXPECT_EQ(pickupMsg[0], 0) << "never picked up";
}

// 10 steps of 0.05 take the timer from 2.5 to 2.0. With gameOverZ set, 100 further steps leave it
// there.
TEST_F(WeaponTest, PickupMessageFadesOnlyWithTheWorld) {
    pickupMsgT = 2.5f;
    steps(10);
    EXPECT_NEAR(pickupMsgT, 2.0f, 1e-4f);
    world.gameOverZ = true;
    steps(100);
    EXPECT_NEAR(pickupMsgT, 2.0f, 1e-4f);
}

// Hit points rise by 1 after each full 5 s. 97.5 reaches 98.5 and then 99.5, but the third gain
// stops at 100 instead of 100.5. After that regenT stays at 5 however long health remains full.
TEST_F(WeaponTest, RegenerationIsOnePointEveryFiveHurtSeconds) {
    const float dt = 1.0f / 16;   // exact in binary: 80 frames are exactly 5 s
    localPlayer().hp = 97.5f;
    for (int i = 0; i < 79; i++) regenTick(world, dt);
    EXPECT_EQ(localPlayer().hp, 97.5f);
    regenTick(world, dt);
    EXPECT_EQ(localPlayer().hp, 98.5f);
    for (int i = 0; i < 80; i++) regenTick(world, dt);
    EXPECT_EQ(localPlayer().hp, 99.5f);
    for (int i = 0; i < 80; i++) regenTick(world, dt);
    EXPECT_EQ(localPlayer().hp, 100.0f) << "capped at the maximum";
    EXPECT_EQ(localPlayer().regenT, 5.0f);
    for (int i = 0; i < 500; i++) regenTick(world, dt);
    EXPECT_EQ(localPlayer().hp, 100.0f);
    EXPECT_EQ(localPlayer().regenT, 5.0f) << "held while at full health";
}

// After 40 ticks (2.5 s) at 99, one tick at full health restarts the countdown, so 79 more ticks
// give nothing and the 80th gives the point.
TEST_F(WeaponTest, RegenerationCountdownStartsOverAfterFullHealth) {
    const float dt = 1.0f / 16;
    localPlayer().hp = 99;
    for (int i = 0; i < 40; i++) regenTick(world, dt);   // half way
    localPlayer().hp = 100;
    regenTick(world, dt);
    localPlayer().hp = 99;
    for (int i = 0; i < 79; i++) regenTick(world, dt);
    EXPECT_EQ(localPlayer().hp, 99);
    regenTick(world, dt);
    EXPECT_EQ(localPlayer().hp, 100);
}

}  // namespace
