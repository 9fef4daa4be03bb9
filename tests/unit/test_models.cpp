/*
 * Table-driven checks of the pure look functions for game models. They cover zombie colour and
 * scale by boss flag, kind, tier and walk phase; grenade colour by remaining fuse; drop colour by
 * kind; and where the first-person gun sits for a given eye, yaw, pitch and bob. Each test builds
 * plain inputs, calls the function once per case and compares the result with hand-worked numbers
 * within a small tolerance, so nothing needs a renderer or shared state.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "render/models.h"

namespace {

// Builds a zero-initialised Zombie with only the fields the look functions are given here. It is
// always alive, and walkPhase defaults to 0, the phase at which the pulsing kinds show their
// resting colour.
Zombie zombie(int kind, int tier, bool boss, float walkPhase = 0) {
    Zombie z = {};
    z.kind = kind;
    z.tier = tier;
    z.boss = boss;
    z.walkPhase = walkPhase;
    z.alive = true;
    return z;
}

// One expected appearance: a trace label, the input zombie, the wanted RGB channels and the wanted
// scale factor.
struct ZombieLook {
    const char* what;
    Zombie z;
    float r, g, b;
    float scale;
};

TEST(ModelTest, ZombieColourAndSizeByBossKindAndTier) {
    // Scale grows by 0.22 per tier above the first (tier 3: 1 + 2 × 0.22 = 1.44). A runner or
    // healer keeps its tier's size and changes only colour. A boss is 3.0 whatever its kind or
    // tier, and its red wins over the healer's purple.
    const ZombieLook cases[] = {
        {"tier 1 light green", zombie(kZombieNormal, 1, false), 0.55f, 0.85f, 0.35f, 1.0f},
        {"tier 2 green", zombie(kZombieNormal, 2, false), 0.3f, 0.65f, 0.2f, 1.22f},
        {"tier 3 brown", zombie(kZombieNormal, 3, false), 0.7f, 0.4f, 0.1f, 1.44f},
        {"tier 4 red", zombie(kZombieNormal, 4, false), 0.75f, 0.1f, 0.1f, 1.66f},
        {"tier 5 dark purple", zombie(kZombieNormal, 5, false), 0.15f, 0.05f, 0.2f, 1.88f},
        {"runner yellow, size of its tier", zombie(kZombieRunner, 3, false), 1.0f, 0.9f, 0.1f, 1.44f},
        {"exploder orange at rest", zombie(kZombieExploder, 1, false), 1.0f, 0.28f, 0.0f, 1.0f},
        {"exploder at the pulse peak", zombie(kZombieExploder, 2, false, kPi / 8), 1.0f, 0.4f, 0.0f, 1.22f},
        {"exploder at the pulse low", zombie(kZombieExploder, 1, false, 3 * kPi / 8), 1.0f, 0.16f, 0.0f, 1.0f},
        {"healer purple", zombie(kZombieHealer, 4, false), 0.6f, 0.1f, 0.9f, 1.66f},
        {"boss red at rest", zombie(kZombieNormal, 5, true), 1.0f, 0.105f, 0.0f, 3.0f},
        {"boss at the pulse peak", zombie(kZombieNormal, 5, true, kPi / 6), 1.0f, 0.15f, 0.0f, 3.0f},
        {"boss wins over kind and tier", zombie(kZombieHealer, 1, true), 1.0f, 0.105f, 0.0f, 3.0f},
    };
    // Exploder green swings 0.12 either side of 0.28: 0.40 at a phase of π/8 and 0.16 at 3π/8.
    // Boss green rises from 0.105 at rest to 0.15 at π/6. Red and blue stay fixed in both, so only
    // green carries the pulse.
    for (const ZombieLook& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeded with -1 so a channel that zombieColour never writes cannot pass by chance as a
        // zero.
        float rgb[3] = {-1, -1, -1};
        zombieColour(c.z, rgb);
        EXPECT_NEAR(rgb[0], c.r, 1e-5f);
        EXPECT_NEAR(rgb[1], c.g, 1e-5f);
        EXPECT_NEAR(rgb[2], c.b, 1e-5f);
        EXPECT_NEAR(zombieScale(c.z), c.scale, 1e-5f);
    }
    // A boss stands three figures tall: 5.55 units.
    EXPECT_NEAR(zombieScale(zombie(kZombieNormal, 5, true)) * 1.85f, 5.55f, 1e-5f);
}

TEST(ModelTest, GrenadeBlinksOnlyInItsLastSecond) {
    struct Case {
        float fuse, r, g;
    };
    // Exactly 1.0 s left still shows the fresh colour, so blinking starts below one second. At 0.5
    // s the expected (0.6, 0.4) lies half way between dull green (0.2, 0.6) and the flash (1.0,
    // 0.2). At 0.25 s the colour is back to plain green, between flashes.
    const Case cases[] = {
        {3.0f, 0.2f, 0.6f},          // fresh: dull green
        {1.0f, 0.2f, 0.6f},          // not yet
        {1.0f / 12, 1.0f, 0.2f},     // flash at full red
        {0.25f, 0.2f, 0.6f},         // between flashes
        {0.5f, 0.6f, 0.4f},          // half way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fuse);
        float rgb[3];
        grenadeColour(c.fuse, rgb);
        EXPECT_NEAR(rgb[0], c.r, 1e-4f);
        EXPECT_NEAR(rgb[1], c.g, 1e-4f);
        // Blue is 0.1 in every state, so it is held to a tighter tolerance than the two channels
        // that blink.
        EXPECT_NEAR(rgb[2], 0.1f, 1e-6f);
    }
}

TEST(ModelTest, HealthPickupIsRedAnyOtherKindIsAYellowGrenade) {
    struct Case {
        int kind;
        float r, g, b;
    };
    // Only kind 0 is the red health pickup; kind 1 and the out-of-range kind 7 both give the
    // grenade yellow.
    const Case cases[] = {{0, 0.9f, 0.15f, 0.15f}, {1, 1.0f, 0.85f, 0.1f}, {7, 1.0f, 0.85f, 0.1f}};
    for (const Case& c : cases) {
        Drop d = {};
        d.kind = c.kind;
        float rgb[3];
        dropColour(d, rgb);
        EXPECT_FLOAT_EQ(rgb[0], c.r) << c.kind;
        EXPECT_FLOAT_EQ(rgb[1], c.g) << c.kind;
        EXPECT_FLOAT_EQ(rgb[2], c.b) << c.kind;
    }
}

TEST(ModelTest, FirstPersonGunSitsAheadToTheRightAndLow) {
    struct Case {
        const char* what;
        Vec3 eye;
        float yaw, pitch, bob;
        Vec3 want;
    };
    // The share of the 0.38 forward offset left along -Z when pitched up 30°; the other 0.38 × sin
    // 30° = 0.19 lifts the gun, while the 0.13 drop stays vertical.
    const float c30 = std::cos(kPi / 6);
    // At yaw 0 the gun is 0.22 right, 0.38 ahead and 0.13 below the eye. At yaw 180 from (1, 2, 3)
    // this gives x = 1 − 0.22 = 0.78, y = 2 − 0.13 = 1.87 and z = 3 + 0.38 = 3.38. In the bob
    // case, 1.595 = 1.70 − 0.13 + 0.025, which is half the 0.05 bob.
    const Case cases[] = {
        {"facing -Z", {0, 1.65f, 0}, 0, 0, 0, {0.22f, 1.52f, -0.38f}},
        {"facing +X", {0, 1.65f, 0}, 90, 0, 0, {0.38f, 1.52f, 0.22f}},
        {"facing +Z", {1, 2, 3}, 180, 0, 0, {0.78f, 1.87f, 3.38f}},
        {"looking up", {0, 1.65f, 0}, 0, 30, 0, {0.22f, 1.65f + 0.19f - 0.13f, -0.38f * c30}},
        {"mid-bob", {0, 1.70f, 0}, 0, 0, 0.05f, {0.22f, 1.595f, -0.38f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 o = weaponViewOrigin(c.eye, c.yaw, c.pitch, c.bob);
        EXPECT_NEAR(o.x, c.want.x, 1e-5f);
        EXPECT_NEAR(o.y, c.want.y, 1e-5f);
        EXPECT_NEAR(o.z, c.want.z, 1e-5f);
    }
}

}  // namespace
