/*
 * Checks the wave director and zombie behaviour in the simulation: spawn timing and wave sizes,
 * boss waves and the HUD's warning of them, spawn rings and tier and kind odds, walking, bites,
 * healing and the arena edge. It also covers the developer's kill-all and crowd settings, the
 * radar dot list, and the freeze that follows defeat or victory. The SimTest fixture supplies
 * world, frameStep, steps and the add helpers; the tests count 20 steps as one second. Statistical
 * cases draw 20000 spawns and allow about a point of tolerance.
 */
#include <cmath>
#include <vector>

#include "ui/hud.h"
#include "unit/sim_fixture.h"

namespace {

class WaveTest : public SimTest {
protected:
    // Ends the break that follows `finished`.
    void endBreakAfter(int finished) {
        // Puts the world half a step from the end of the break after wave finished, with nothing
        // left to spawn, so one frameStep starts wave finished+1.
        world.waveNum = finished;
        world.zombiesLeftToSpawn = 0;
        world.inWaveBreak = true;
        world.waveBreak = kDt / 2;
        frameStep(kDt);
    }
    // Distance on the ground plane; height is ignored.
    static float flatDist(float x0, float z0, float x1, float z1) {
        return std::sqrt((x1 - x0) * (x1 - x0) + (z1 - z0) * (z1 - z0));
    }
};

TEST_F(WaveTest, FirstZombieComesOnTheFirstFrame) {
    // The first frame spawns at once: wave one has ten, so nine are left, and the timer is reset
    // to the full 1.54 s.
    frameStep(kDt);
    ASSERT_EQ(world.zombies.size(), 1u);
    EXPECT_EQ(world.zombiesLeftToSpawn, 9);
    EXPECT_NEAR(world.zombieSpawnT, 1.54f, 1e-5f);
}

TEST_F(WaveTest, WaveOneIsTenNormalZombiesEvery154Seconds) {
    localPlayer().hp = 1e9f;   // the wave walks in and bites; this test only counts
    std::vector<float> spawnTimes;
    float t = 0;
    // 400 frames are 20 s, enough for the ten spawns at 0 s plus 9 times 1.54 s, or 13.86 s.
    // Spawns land on frame boundaries, so a gap can run one step over.
    for (int f = 0; f < 400; f++) {
        std::size_t before = world.zombies.size();
        frameStep(kDt);
        t += kDt;
        if (world.zombies.size() > before) spawnTimes.push_back(t);
    }
    ASSERT_EQ(spawnTimes.size(), 10u);
    EXPECT_EQ(world.zombiesLeftToSpawn, 0);
    for (std::size_t i = 1; i < spawnTimes.size(); i++) {
        float gap = spawnTimes[i] - spawnTimes[i - 1];
        EXPECT_GE(gap, 1.54f - 1e-3f);
        EXPECT_LE(gap, 1.54f + kDt + 1e-3f);
    }
    for (const Zombie& z : world.zombies) {
        EXPECT_EQ(z.kind, 0);
        EXPECT_FALSE(z.boss);
        EXPECT_EQ(z.tier, 1);
        EXPECT_EQ(z.hp, 50);
    }
}

TEST_F(WaveTest, SpawnIntervalShrinksWithTheWave) {
    // The cases fit 1.54 s less 0.06 s per wave after the first, down to a floor: wave 10 gives
    // 1.0, wave 20 gives 0.4, and from wave 21 on it stays at 0.35.
    struct Case { int wave; float interval; } cases[] = {
        {1, 1.54f}, {2, 1.48f}, {10, 1.0f}, {20, 0.4f}, {21, 0.35f}, {60, 0.35f},
    };
    for (const Case& c : cases) {
        world.zombies.clear();
        world.waveNum = c.wave;
        world.zombiesLeftToSpawn = 5;
        world.zombieSpawnT = 0;
        world.inWaveBreak = false;
        waveTick(world, kDt);
        EXPECT_EQ(world.zombies.size(), 1u) << "wave " << c.wave;
        EXPECT_NEAR(world.zombieSpawnT, c.interval, 1e-5f) << "wave " << c.wave;
    }
}

TEST_F(WaveTest, OneSpawnPerFrameAndNoCarryOver) {
    // The overshoot is dropped: however far below zero the timer is, one zombie spawns and the
    // timer restarts at the full interval.
    world.zombieSpawnT = -10;
    waveTick(world, kDt);
    EXPECT_EQ(world.zombies.size(), 1u);
    EXPECT_NEAR(world.zombieSpawnT, 1.54f, 1e-5f);
}

TEST_F(WaveTest, WaveSizesGrowByTwo) {
    // The next wave holds 10 + 2 × finished zombies: after 1, 12, and after 24, 58. When the next
    // wave is a multiple of five (5, 10, 25), its boss is already in the list as the break ends.
    struct Case { int finished, nextSize; bool boss; } cases[] = {
        {1, 12, false}, {3, 16, false}, {4, 18, true}, {5, 20, false}, {9, 28, true}, {24, 58, true},
    };
    for (const Case& c : cases) {
        world.zombies.clear();
        endBreakAfter(c.finished);
        EXPECT_FALSE(world.inWaveBreak);
        EXPECT_EQ(world.waveNum, c.finished + 1);
        EXPECT_EQ(world.zombiesLeftToSpawn, c.nextSize) << "wave " << world.waveNum;
        EXPECT_EQ(world.zombies.size(), c.boss ? 1u : 0u) << "wave " << world.waveNum;
    }
}

TEST(BossWave, EveryFifthWaveAndNoOther) {
    // Wave 0 gets no boss even though 0 is a multiple of five.
    struct Case { int wave; bool boss; } cases[] = {
        {0, false}, {1, false}, {4, false}, {5, true}, {6, false}, {9, false}, {10, true}, {25, true}, {26, false},
    };
    for (const Case& c : cases) EXPECT_EQ(bossWave(c.wave), c.boss) << "wave " << c.wave;
}

TEST_F(WaveTest, TheHudWarnsOfABossInTheBreakBeforeItComes) {
    int warned = 0, quiet = 0;
    // The next waves are 2, 4, 5, 6, 9, 10, 15 and 25; only 5, 10, 15 and 25 bring a boss, which
    // gives four warned and four quiet. The view is read before the break ends.
    for (int finished : {1, 3, 4, 5, 8, 9, 14, 24}) {
        SCOPED_TRACE(finished);
        world.zombies.clear();
        world.waveNum = finished;
        world.inWaveBreak = true;
        HudView view = hudViewOf(world, kLocalPlayer);
        EXPECT_TRUE(view.waveBreakNow);
        endBreakAfter(finished);
        bool bossCame = world.zombies.size() == 1 && world.zombies[0].boss;
        EXPECT_EQ(view.bossNext, bossCame);
        (view.bossNext ? warned : quiet)++;
    }
    EXPECT_EQ(warned, 4);
    EXPECT_EQ(quiet, 4);
}

TEST_F(WaveTest, BossArrivesWithWaveFiveAndOrdinariesAFrameLater) {
    localPlayer().body.x = 3;
    localPlayer().body.z = -4;
    endBreakAfter(4);
    ASSERT_EQ(world.zombies.size(), 1u);
    const Zombie& b = world.zombies[0];
    EXPECT_TRUE(b.boss);
    EXPECT_EQ(b.tier, 5);
    EXPECT_EQ(b.kind, 0);
    EXPECT_EQ(b.hp, 500);
    EXPECT_EQ(b.maxHp, 500);
    // It spawned 22 away and already took its first step towards the player.
    EXPECT_NEAR(flatDist(b.x, b.z, localPlayer().body.x, localPlayer().body.z), 22 - 2.4f * kDt, 1e-3f);
    // Wave five holds 10 + 2 × 4 = 18 ordinary zombies, and the boss is not one of them; the first
    // ordinary comes the frame after, leaving 17.
    EXPECT_EQ(world.zombiesLeftToSpawn, 18);

    frameStep(kDt);
    EXPECT_EQ(world.zombies.size(), 2u);
    EXPECT_FALSE(world.zombies[1].boss);
    EXPECT_EQ(world.zombiesLeftToSpawn, 17);
}

TEST_F(WaveTest, BreakStartsTwoFramesAfterTheLastKill) {
    world.waveNum = 3;
    quietWave();
    localPlayer().body.x = 10;
    addZombie(10, 0);   // on the player: it stands still and bites
    addBulletEndingAt(10, 0.9f, 0, 50);
    int hipsBefore = hips;

    // The bullet kills the zombie in the first frame. The dead zombie is removed in the second,
    // and only in the third does the break begin.
    frameStep(kDt);
    EXPECT_FALSE(world.zombies[0].alive);
    EXPECT_EQ(localPlayer().kills, 1);
    EXPECT_FALSE(world.inWaveBreak);

    frameStep(kDt);
    EXPECT_TRUE(world.zombies.empty());
    EXPECT_FALSE(world.inWaveBreak);

    frameStep(kDt);
    EXPECT_TRUE(world.inWaveBreak);
    EXPECT_EQ(world.waveBreak, 5.0f);
    // hips rises by 1 for the kill and by the wave number, 3, for the wave.
    EXPECT_EQ(hips, hipsBefore + 1 + 3);   // the kill and wave 3
    EXPECT_GE(localPlayer().upgradeFlash, 0.5f);
    EXPECT_EQ(world.waveNum, 3);

    // Five seconds later the next wave is on.
    steps(99);
    EXPECT_TRUE(world.inWaveBreak);
    steps(2);
    EXPECT_FALSE(world.inWaveBreak);
    EXPECT_EQ(world.waveNum, 4);
}

TEST_F(WaveTest, WaveWithABossEndsOnlyWhenTheBossDies) {
    world.waveNum = 5;
    quietWave();
    localPlayer().hp = 1e9f;
    addBoss(20, 0);
    // Half a second in, with the boss alive, the wave must not have ended.
    steps(10);
    EXPECT_FALSE(world.inWaveBreak);
    world.zombies[0].hp = 1;
    // The boss is set to 1 hp so the 4-damage bullet kills it. The three steps cover the kill, the
    // removal and the start of the break.
    addBulletEndingAt(world.zombies[0].x, 0.9f, 0, 4);
    steps(3);
    EXPECT_TRUE(world.inWaveBreak);
    EXPECT_EQ(localPlayer().kills, 1);
}

TEST_F(WaveTest, SpawnsRingThePlayerAndStayInTheArena) {
    // Cases include players at the arena edge (±49), where spawns must be clamped.
    struct Case { float px, pz; } cases[] = {{0, 0}, {10, -20}, {49, 49}, {-49, 0}};
    for (const Case& c : cases) {
        localPlayer().body.x = c.px;
        localPlayer().body.z = c.pz;
        world.zombies.clear();
        for (int i = 0; i < 500; i++) spawnZombie(world);
        for (const Zombie& z : world.zombies) {
            EXPECT_LE(std::fabs(z.x), 49.0f);
            EXPECT_LE(std::fabs(z.z), 49.0f);
            EXPECT_EQ(z.y, 0);
            EXPECT_TRUE(z.alive);
            // Clamping only pulls a spawn in towards the player's side.
            EXPECT_LE(flatDist(z.x, z.z, c.px, c.pz), 20.0f + 1e-3f);
            // A clamped spawn may come closer than the 14-unit inner radius, so that bound is
            // checked only for spawns away from the edge.
            if (std::fabs(z.x) < 49 && std::fabs(z.z) < 49) {
                EXPECT_GE(flatDist(z.x, z.z, c.px, c.pz), 14.0f - 1e-3f);
            }
        }
    }
}

TEST_F(WaveTest, TiersAreCappedByTheGunLevel) {
    const int n = 20000;
    // Percent of tiers 1..5.
    struct Case { int level; int pct[5]; } cases[] = {
        {1, {100, 0, 0, 0, 0}},
        {2, {50, 50, 0, 0, 0}},
        {3, {50, 25, 25, 0, 0}},
        {4, {50, 25, 15, 10, 0}},
        {5, {50, 25, 15, 7, 3}},
        {12, {50, 25, 15, 7, 3}},
    };
    for (const Case& c : cases) {
        localPlayer().gunLevel = c.level;
        world.zombies.clear();
        int count[5] = {};
        for (int i = 0; i < n; i++) spawnZombie(world);
        for (const Zombie& z : world.zombies) {
            ASSERT_GE(z.tier, 1);
            ASSERT_LE(z.tier, 5);
            count[z.tier - 1]++;
            EXPECT_EQ(z.hp, 50.0f * z.tier);
        }
        for (int t = 0; t < 5; t++) {
            if (c.pct[t] == 0) {
                EXPECT_EQ(count[t], 0) << "level " << c.level << " tier " << t + 1;
            } else {
                EXPECT_NEAR(100.0 * count[t] / n, c.pct[t], 1.5) << "level " << c.level << " tier " << t + 1;
            }
        }
    }
}

TEST_F(WaveTest, FromWaveTwoOneInFiveIsSpecial) {
    // Wave two with every tier open. The rows add up to one in five special: runners 8%, exploders
    // 8% and healers 4%, with fixed hit points of 25, 40 and 70.
    world.waveNum = 2;
    localPlayer().gunLevel = 5;
    const int n = 20000;
    int runner = 0, exploder = 0, healer = 0;
    for (int i = 0; i < n; i++) spawnZombie(world);
    for (const Zombie& z : world.zombies) {
        switch (z.kind) {
        case 1: runner++; EXPECT_EQ(z.hp, 25); EXPECT_EQ(z.maxHp, 25); break;
        case 2: exploder++; EXPECT_EQ(z.hp, 40); break;
        case 3: healer++; EXPECT_EQ(z.hp, 70); break;
        default: EXPECT_EQ(z.hp, 50.0f * z.tier); break;
        }
        EXPECT_FALSE(z.boss);
    }
    EXPECT_NEAR(100.0 * runner / n, 8, 1);
    EXPECT_NEAR(100.0 * exploder / n, 8, 1);
    EXPECT_NEAR(100.0 * healer / n, 4, 1);
}

TEST_F(WaveTest, BitesDrainHealthEverySecond) {
    // One second of bites costs 12 hp for each normal and 24 for a boss. Armour leaves 70%: 60
    // becomes 42, and 24 becomes 16.8.
    struct Case { int normals; bool boss; bool armour; float feetY; float lost; } cases[] = {
        {1, false, false, 0, 12},
        {5, false, false, 0, 60},
        {5, false, true, 0, 42},
        {0, true, false, 0, 24},
        {0, true, true, 0, 16.8f},
        {2, false, false, 2.0f, 24},   // standing on a box does not help
    };
    for (const Case& c : cases) {
        world.zombies.clear();
        quietWave();
        localPlayer().hp = 100;
        localPlayer().hasArmor = c.armour;
        localPlayer().body.x = 5;
        localPlayer().body.z = 5;
        localPlayer().body.y = c.feetY;
        for (int i = 0; i < c.normals; i++) addZombie(5, 5);
        if (c.boss) addBoss(5, 5);
        steps(20);   // one second
        EXPECT_NEAR(100 - localPlayer().hp, c.lost, 1e-3f) << c.normals << " normals, boss " << c.boss << ", armour " << c.armour;
        EXPECT_FALSE(world.gameOverZ);
    }
}

TEST_F(WaveTest, ZombieWithinReachStopsButBites) {
    quietWave();
    localPlayer().body.x = 0;
    localPlayer().body.z = 0;
    // About 0.58 from the player, inside reach: the zombie neither moves nor steps (walkPhase
    // stays 0), but it turns to face the player. Half a second costs 6 hp.
    addZombie(0.5f, 0.3f);
    steps(10);
    EXPECT_EQ(world.zombies[0].x, 0.5f);
    EXPECT_EQ(world.zombies[0].z, 0.3f);
    EXPECT_EQ(world.zombies[0].walkPhase, 0);
    // The yaw is atan2 of the zombie-to-player vector, x before z.
    EXPECT_NEAR(world.zombies[0].yaw, std::atan2(-0.5f, -0.3f), 1e-6f);
    EXPECT_NEAR(localPlayer().hp, 100 - 12 * 0.5f, 1e-3f);
}

TEST_F(WaveTest, ZombiesWalkAtTheirSpeedAndOnlyBiteInReach) {
    // After one second from x = -30 a zombie has moved by its speed: runners 5.4, three times the
    // normal 1.8, and bosses 2.4. None comes within reach, so the player keeps 100 hp.
    struct Case { int kind; bool boss; float speed; } cases[] = {
        {0, false, 1.8f}, {1, false, 5.4f}, {2, false, 1.8f}, {3, false, 1.8f}, {0, true, 2.4f},
    };
    for (const Case& c : cases) {
        world.zombies.clear();
        quietWave();
        localPlayer().body.x = 0;
        localPlayer().body.z = 0;
        std::size_t i = c.boss ? addBoss(-30, 0) : addZombie(-30, 0, c.kind);
        steps(20);
        EXPECT_NEAR(world.zombies[i].x, -30 + c.speed, 1e-3f) << "kind " << c.kind;
        EXPECT_EQ(world.zombies[i].z, 0);
        EXPECT_GT(world.zombies[i].walkPhase, 0);
        EXPECT_EQ(localPlayer().hp, 100);
    }
}

TEST_F(WaveTest, BoxBlocksOneAxisSoZombiesSlideAlongIt) {
    quietWave();
    // The wall runs along z from -10 to 10; the player, at z = 5, lies beyond it.
    addBox(makeBox(-5, 0, 0, 1, 2, 20));   // wall from x = -5.5 to -4.5
    localPlayer().body.x = 0;
    localPlayer().body.z = 5;
    addZombie(-5.95f, 0);                  // a hair behind the wall
    steps(40);
    // x is blocked by the wall, so the zombie slides along z towards the player's z and passes 1.5
    // within two seconds.
    EXPECT_EQ(world.zombies[0].x, -5.95f);
    EXPECT_GT(world.zombies[0].z, 1.5f);
}

TEST_F(WaveTest, HealerTopsUpNeighboursEveryTwoSeconds) {
    quietWave();
    localPlayer().body.x = 40;   // far away: nobody reaches the player in this test
    localPlayer().body.z = 40;
    // The healer reaches the zombies 3 and 4 away but not the one 12 away. Each heal adds 10,
    // capped at maxHp, so 45 becomes 50.
    std::size_t healer = addZombie(0, 0, 3, 70);
    world.zombies[healer].hp = 30;   // a healer never heals itself
    std::size_t hurt = addZombie(3, 0, 0, 50);
    world.zombies[hurt].hp = 20;
    std::size_t almost = addZombie(0, 4, 0, 50);
    world.zombies[almost].hp = 45;
    std::size_t far = addZombie(-12, 0, 0, 50);
    world.zombies[far].hp = 10;

    frameStep(kDt);   // a new healer heals on its first update
    EXPECT_EQ(world.zombies[hurt].hp, 30);
    EXPECT_EQ(world.zombies[almost].hp, 50) << "healing stops at maxHp";
    EXPECT_EQ(world.zombies[far].hp, 10);
    EXPECT_EQ(world.zombies[healer].hp, 30);

    // 38 steps are 1.9 s after the first heal; the three more steps pass 2 s and bring the second
    // heal.
    steps(38);           // 1.9 s: not yet
    EXPECT_EQ(world.zombies[hurt].hp, 30);
    steps(3);
    EXPECT_EQ(world.zombies[hurt].hp, 40);
}

TEST_F(WaveTest, ZombiesNeverLeaveTheArena) {
    quietWave();
    // Placed well outside; a single frame clamps it to the ±49 edge.
    addBoss(60, -70);
    frameStep(kDt);
    EXPECT_EQ(world.zombies[0].x, 49);
    EXPECT_EQ(world.zombies[0].z, -49);
}

TEST_F(WaveTest, DeveloperKillAllRewardsEveryoneAndSparesThePlayer) {
    quietWave();
    localPlayer().body.x = 0;
    localPlayer().body.z = 0;
    addZombie(2, 0, 2, 40);   // exploder right next to the player
    addZombie(20, 0);
    addBoss(-20, 0);
    // Kill-all pays 1 hip for each ordinary zombie and 10 for the boss. The exploder beside the
    // player does the player no harm, and the flag clears after one frame.
    world.devKillAll = true;

    frameStep(kDt);
    EXPECT_FALSE(world.devKillAll);
    EXPECT_EQ(localPlayer().kills, 3);
    EXPECT_EQ(hips, 1 + 1 + 10);
    EXPECT_EQ(localPlayer().hp, 100);
    for (const Zombie& z : world.zombies) EXPECT_FALSE(z.alive);
    // Dead zombies get no radar dot; the bodies are removed on the next frame.
    EXPECT_EQ(fillRadar(s.zdots, kMaxZombieDots), 0);

    frameStep(kDt);
    EXPECT_TRUE(world.zombies.empty());
}

TEST_F(WaveTest, TheDevelopersCrowdComesWholeOnTheFirstFrameOfEveryWave) {
    // resetRun starts wave one, whose whole crowd arrives on the first frame with nothing left to
    // trickle in.
    world.devCrowd = 512;
    resetRun();
    localPlayer().hp = 1e9f;
    frameStep(kDt);
    EXPECT_EQ(world.zombies.size(), 512u);
    EXPECT_EQ(world.zombiesLeftToSpawn, 0);
    world.devKillAll = true;
    for (int f = 0; f < 3; f++) frameStep(kDt);
    EXPECT_TRUE(world.inWaveBreak) << "the crowd gone, the break comes as it always does";
    endBreakAfter(4);
    EXPECT_EQ(world.waveNum, 5);
    ASSERT_EQ(world.zombies.size(), 1u) << "the boss comes as the break ends";
    EXPECT_TRUE(world.zombies[0].boss);
    frameStep(kDt);
    EXPECT_EQ(world.zombies.size(), 513u) << "and the crowd on the wave's first frame";
}

TEST(DevCrowd, ReadFromACrowdLineOfDevTxt) {
    // Only an exact "crowd" word followed by a number counts, and the last such line wins.
    // Negative or non-numeric values give 0, and large ones are clamped to kDevCrowdMax.
    EXPECT_EQ(devCrowdSize(""), 0) << "an empty dev.txt: the developer keys only";
    EXPECT_EQ(devCrowdSize("crowd 512\n"), 512);
    EXPECT_EQ(devCrowdSize("# notes\ncrowd 64\nother 3"), 64);
    EXPECT_EQ(devCrowdSize("crowd 100\ncrowd 200"), 200) << "the last line counts";
    EXPECT_EQ(devCrowdSize("crowd -5"), 0);
    EXPECT_EQ(devCrowdSize("crowd 999999"), kDevCrowdMax);
    EXPECT_EQ(devCrowdSize("crowd lots"), 0);
    EXPECT_EQ(devCrowdSize("crowded 12"), 0);
}

TEST_F(WaveTest, RadarShowsTheFirst512LivingZombies) {
    // Every seventh zombie, starting with zombie 0, is dead: 100 of 700, leaving 600 alive, more
    // than the 512 dots.
    for (int i = 0; i < 700; i++) {
        std::size_t k = addZombie((float)(i % 90) - 45, (float)(i / 90));
        if (i % 7 == 0) world.zombies[k].alive = false;
        if (i == 1) world.zombies[k].boss = true;
    }
    int n = fillRadar(s.zdots, kMaxZombieDots);
    ASSERT_EQ(n, 512);
    int d = 0;
    for (const Zombie& z : world.zombies) {
        if (!z.alive) continue;
        // Dots follow list order with the dead skipped, up to the cap.
        if (d == n) break;
        EXPECT_EQ(s.zdots[d].x, z.x);
        EXPECT_EQ(s.zdots[d].z, z.z);
        EXPECT_EQ(s.zdots[d].boss, z.boss);
        d++;
    }
    EXPECT_EQ(d, 512);
    EXPECT_TRUE(s.zdots[0].boss);   // zombie 0 is dead, zombie 1 the boss

    ZombieDot few[3];
    // The size passed in caps the count as well.
    EXPECT_EQ(fillRadar(few, 3), 3);
}

TEST_F(WaveTest, DefeatFreezesTheWorldButHealthStillRegenerates) {
    quietWave();
    world.zombiesLeftToSpawn = 4;
    world.zombieSpawnT = 100;
    localPlayer().body.x = 0;
    localPlayer().body.z = 0;
    // A bite in the first step ends the run, and health is held at 0.
    localPlayer().hp = 0.1f;
    addZombie(0.5f, 0);
    addZombie(10, 0);
    addBulletEndingAt(0, 30, 0, 4);
    Grenade g = {};
    g.y = 5;
    g.fuse = 3;
    g.alive = true;
    world.grenades.push_back(g);

    steps(1);
    ASSERT_TRUE(world.gameOverZ);
    EXPECT_EQ(localPlayer().hp, 0);

    std::vector<Zombie> zs = world.zombies;
    Bullet b = world.bullets[0];
    Grenade gr = world.grenades[0];
    float spawnT = world.zombieSpawnT;

    // Steps counted from the defeat step: 89 are 4.45 s and still give 0 hp. Health then regrows
    // one point every 5 s, to 1 at 5.45 s and 2 at 10.45 s.
    steps(88);           // 4.45 s after the defeat
    EXPECT_EQ(localPlayer().hp, 0);
    steps(20);           // 5.45 s
    EXPECT_EQ(localPlayer().hp, 1);
    steps(100);          // 10.45 s
    EXPECT_EQ(localPlayer().hp, 2);

    // Zombies, the bullet's life, the grenade's fall and fuse, and the spawn timer and count all
    // stay as they were at the defeat.
    ASSERT_EQ(world.zombies.size(), zs.size());
    for (std::size_t i = 0; i < zs.size(); i++) {
        EXPECT_EQ(world.zombies[i].x, zs[i].x);
        EXPECT_EQ(world.zombies[i].z, zs[i].z);
    }
    EXPECT_EQ(world.bullets[0].x, b.x);
    EXPECT_EQ(world.bullets[0].life, b.life);
    EXPECT_EQ(world.grenades[0].y, gr.y);
    EXPECT_EQ(world.grenades[0].fuse, gr.fuse);
    EXPECT_EQ(world.zombieSpawnT, spawnT);
    EXPECT_EQ(world.zombiesLeftToSpawn, 4);
    EXPECT_TRUE(world.gameOverZ);
}

TEST_F(WaveTest, TheDefeatFrameStillFinishesItsStep) {
    quietWave();
    localPlayer().body.x = 0;
    localPlayer().body.z = 0;
    localPlayer().hp = 0.1f;
    addZombie(0.5f, 0);
    addZombie(20, 0, kZombieNormal, 4);
    // The bullet is aimed where zombie 1 will stand after its one step at 1.8 per second, so it
    // kills in the defeat frame itself.
    addBulletEndingAt(world.zombies[1].x - 1.8f * kDt, 0.9f, 0, 4);
    Drop d = {};
    d.y = 0.3f;
    d.life = 20;
    d.alive = true;
    d.kind = kDropHealth;
    world.drops.push_back(d);

    frameStep(kDt);
    EXPECT_TRUE(world.gameOverZ);
    EXPECT_EQ(localPlayer().kills, 1) << "a bullet of that frame still kills";
    // The health drop at the player's feet is picked up in the same frame, raising hp from 0 to
    // 25.
    EXPECT_EQ(localPlayer().hp, 25) << "and a pickup of that frame still heals";
    EXPECT_STREQ(pickupMsg, "+25 HP");
    for (const Drop& left : world.drops) EXPECT_NE(left.x, 0) << "the pack at the player's feet is used up";
}

TEST_F(WaveTest, VictoryFreezesTheWorldToo) {
    quietWave();
    localPlayer().body.x = 0;
    addZombie(10, 0);
    world.gameWon = true;
    // One second with the game won, and the zombie at x = 10 has not moved.
    steps(20);
    EXPECT_EQ(world.zombies[0].x, 10);
}

}  // namespace
