// The zombie grid: its queries miss no zombie in reach, and the world step
// that asks it runs exactly as the scans over the whole list did.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "sim/grid.h"
#include "unit/fight_scenario.h"
#include "unit/sim_fixture.h"

namespace {

// Every query yields every zombie in list order and every zombie tests
// every box, while it lives: the game before the grid.
struct ScanAll {
    ScanAll() { world.grid.scanAll = true; }
    ~ScanAll() { world.grid.scanAll = false; }
};

// The same run twice, each from a fresh world: the world after every step
// must be the same, bit for bit.
void expectSameTraces(const fight::Trace& scans, const fight::Trace& grid) {
    ASSERT_EQ(scans.hashes.size(), grid.hashes.size());
    for (std::size_t k = 0; k < scans.hashes.size(); k++)
        ASSERT_EQ(scans.hashes[k], grid.hashes[k]) << "the worlds part after step " << k + 1;
    EXPECT_EQ(scans.kills, grid.kills);
    EXPECT_EQ(scans.hits, grid.hits);
    EXPECT_EQ(scans.heals, grid.heals);
    EXPECT_EQ(scans.blasts, grid.blasts);
    EXPECT_EQ(scans.drops, grid.drops);
    EXPECT_EQ(scans.zombiesLeft, grid.zombiesLeft);
    EXPECT_EQ(scans.playerHp, grid.playerHp);
    EXPECT_EQ(scans.nextRand, grid.nextRand);
}

class GridFightTest : public WorldTest {};

TEST_F(GridFightTest, TheGridPlaysTheFightExactlyAsTheScansDid) {
    fight::Trace scans;
    {
        ScanAll old;
        scans = fight::run();
    }
    resetWorld();
    fight::Trace grid = fight::run();

    // The fight did everything the grid answers for, many times over.
    EXPECT_GT(grid.kills, 100);
    EXPECT_GT(grid.hits, 300);
    EXPECT_GT(grid.heals, 1000);
    EXPECT_GE(grid.blasts, 10);
    EXPECT_GT(grid.drops, 10);
    expectSameTraces(scans, grid);
}

// Figures of the same fight taken from the game before the grid (commit
// be64921, built with GCC 12 on x86-64 Debian 12). libm differs
// between C libraries, so they hold only where they were taken; elsewhere
// (the Windows build) the test is not built rather than skipped every run.
#if defined(__GLIBC__) && defined(__x86_64__)
TEST_F(GridFightTest, TheFightEndsAsItDidBeforeTheGrid) {
    fight::Trace t = fight::run();
    EXPECT_EQ(t.kills, 200);
    EXPECT_EQ(t.hits, 414);
    EXPECT_EQ(t.heals, 4946);
    EXPECT_EQ(t.blasts, 11);
    EXPECT_EQ(t.drops, 31);
    EXPECT_EQ(t.zombiesLeft, 507);
    EXPECT_EQ(t.playerHp, 0x1.e76ab8p+19f);
    EXPECT_EQ(t.nextRand, 124738604);
    ASSERT_EQ(t.hashes.size(), 480u);
    EXPECT_EQ(t.hashes[0], 0xd02f02a746b7873full);
    EXPECT_EQ(t.hashes[239], 0x7644a3523f7abedbull);
    EXPECT_EQ(t.hashes.back(), 0x1ed13da6f082efb6ull);
}
#endif

// Zombies outside the arena (the clamp brings them to its edge during the
// walk, across the grid's edge cells), healers and bullets at the edges,
// a boss that spawns beyond the edge and zombies at a place that is not
// finite: the grid must still match the scans.
class GridEdgeTest : public SimTest {
protected:
    uint64_t runEdges() {
        quietWave();
        localPlayer().hp = localPlayer().maxHp = 1e6f;
        localPlayer().body.x = 47;
        localPlayer().body.z = -47;
        world.rng = rngSeeded(99);
        for (int i = 0; i < 60; i++) {
            float a = kTwoPi * randUnit(world);
            float r = 40.0f + 120.0f * randUnit(world);
            const Player& at = localPlayer().body;
            std::size_t k = addZombie(at.x + r * std::cos(a), at.z + r * std::sin(a),
                                      i % 3 == 0 ? kZombieHealer : kZombieNormal, 50, 1 + i % 5);
            world.zombies[k].hp = 10;
            world.zombies[k].healT = 0.02f * (float)(i % 7);
        }
        addZombie(1e30f, -1e30f);
        addZombie(-1e6f, 48.9f, kZombieHealer, 70);
        addBoss(120, -47);
        uint64_t h = 0;
        for (int k = 0; k < 120; k++) {
            for (int e = 0; e < 4; e++) {
                // Bullets ending at the arena's edges, where the clamp leaves zombies.
                float along = -49.0f + 98.0f * randUnit(world);
                float edge = e % 2 ? 49.0f : -49.0f;
                if (e < 2) addBulletEndingAt(edge, 0.9f, along, 3);
                else addBulletEndingAt(along, 0.9f, edge, 3);
            }
            if (k % 30 == 5) addGrenadeGoingOffAt(49, 1, -49);
            steps(1);
            fight::Hash step;
            step.i((int64_t)h);
            step.i((int64_t)fight::worldHash());
            h = step.h;
        }
        return h;
    }
};

TEST_F(GridEdgeTest, ZombiesBeyondTheEdgeAreFoundAsTheScansFoundThem) {
    uint64_t scans;
    {
        ScanAll old;
        scans = runEdges();
    }
    int scanKills = localPlayer().kills;
    SetUp();
    uint64_t grid = runEdges();
    EXPECT_GT(localPlayer().kills, 0);
    EXPECT_EQ(localPlayer().kills, scanKills);
    EXPECT_EQ(grid, scans);
}

TEST_F(GridEdgeTest, ZombiesMeetTheBoxesTheyMetBefore) {
    // Each zombie tests only the boxes the grid lists near it. Boxes of every
    // shape: the built-in ones, a long wall, faces on cell borders (x = 3
    // and z = -1 are borders), one beyond the edge, a floating one, one of
    // negative width, one over the whole arena's middle; zombies of every
    // width, from tier 1 to a boss and tier 20.
    auto run = [this](bool withBoxes) {
        quietWave();
        localPlayer().hp = localPlayer().maxHp = 1e6f;
        localPlayer().body.x = 0;
        localPlayer().body.z = 0;
        if (withBoxes) {
            restoreBuiltinBoxes();
            addBox(makeBox(0, 0, 20, 30, 3, 2));
            addBox(makeBox(2, 0, 8, 2, 2, 2));       // x from 1 to 3
            addBox(makeBox(-10, 0, -3, 2, 2, 4));    // z from -5 to -1
            addBox(makeBox(60, 0, 0, 4, 2, 4));
            addBox(makeBox(10, 5, -10, 4, 2, 4));    // above every head
            addBox(makeBox(-30, 0, 10, -3, 2, 4));
            addBox(makeBox(0, 0, -30, 40, 0.5f, 1));
        }
        world.rng = rngSeeded(17);
        for (int i = 0; i < 400; i++) {
            float a = kTwoPi * randUnit(world);
            float r = 2.0f + 45.0f * randUnit(world);
            int tier = i == 3 ? 20 : 1 + i % 9;
            std::size_t k = addZombie(r * std::cos(a), r * std::sin(a), i % 10 == 1 ? kZombieRunner : kZombieNormal, 1e6f, tier);
            world.zombies[k].boss = i % 50 == 7;
        }
        fight::Hash h;
        for (int k = 0; k < 200; k++) {
            steps(1);
            h.i((int64_t)fight::worldHash());
        }
        return h.h;
    };
    uint64_t scans;
    {
        ScanAll old;
        scans = run(true);
    }
    SetUp();
    EXPECT_EQ(run(true), scans);
    SetUp();
    EXPECT_NE(run(false), scans) << "the boxes changed nothing: the test tests nothing";
}

TEST_F(GridEdgeTest, PlacesThatAreNotNumbersMeetBulletsAsTheyDidBefore) {
    // A NaN height is within every reach (each test against it fails both
    // ways), so the old scan let such a zombie take the first bullet it met
    // anywhere, and a bullet at such a height hit the first living zombie.
    auto run = [this]() {
        quietWave();
        localPlayer().body.x = 0;
        localPlayer().body.z = 0;
        std::size_t lost = addZombie(-30, -30);
        world.zombies[lost].y = std::numeric_limits<float>::quiet_NaN();
        std::size_t near = addZombie(10, 10);
        std::size_t far = addZombie(30, -30);
        addBulletEndingAt(10, 0.9f, 10, 5);
        steps(1);
        world.zombies[lost].y = 0;
        addBulletEndingAt(-40, std::numeric_limits<float>::quiet_NaN(), 40, 7);
        steps(1);
        return std::vector<float>{world.zombies[lost].hp, world.zombies[near].hp, world.zombies[far].hp};
    };
    std::vector<float> scans;
    {
        ScanAll old;
        scans = run();
    }
    SetUp();
    std::vector<float> grid = run();
    EXPECT_EQ(scans, (std::vector<float>{50 - 5 - 7, 50, 50}));
    EXPECT_EQ(grid, scans);
}

TEST_F(GridEdgeTest, ABlastAtAHeightThatIsNotANumberReachesEveryoneAsBefore) {
    // Every distance from it is NaN, which the blast's test does not turn
    // away: each living zombie's health became NaN, wherever it stood.
    auto run = [this]() {
        quietWave();
        addZombie(-40, -40);
        addZombie(0, 1);
        addZombie(45, 30);
        addGrenadeGoingOffAt(0, std::numeric_limits<float>::quiet_NaN(), 0);
        steps(1);
        int lost = 0;
        for (const Zombie& z : world.zombies) lost += std::isnan(z.hp);
        return lost;
    };
    int scans;
    {
        ScanAll old;
        scans = run();
    }
    SetUp();
    EXPECT_EQ(scans, 3);
    EXPECT_EQ(run(), scans);
}

TEST_F(GridEdgeTest, ZombiesThatStepOverACellBorderAreStillFound) {
    // The grid has each zombie where it stood before the walk. A runner
    // steps 0.27 in a frame of 0.05 s, here from the last strip of cell 12
    // (which ends at x = 3) into cell 13, into a healer's reach and onto a
    // bullet's end point, both of which look no further back than cell 13
    // unless they allow for the step.
    auto run = [this]() {
        quietWave();
        localPlayer().body.x = 45;   // everyone walks towards +x
        localPlayer().body.z = 0;
        std::size_t runner = addZombie(2.9f, 0, kZombieRunner, 25);
        world.zombies[runner].hp = 5;
        std::size_t healer = addZombie(11.0f, 0, kZombieHealer, 70);
        std::size_t target = addZombie(2.9f, 20, kZombieRunner, 25);
        addBulletEndingAt(2.9f + 0.27f + 0.45f, 0.9f, 20, 3);
        steps(1);
        return std::vector<float>{world.zombies[runner].hp, world.zombies[healer].hp, world.zombies[target].hp};
    };
    std::vector<float> scans;
    {
        ScanAll old;
        scans = run();
    }
    SetUp();
    std::vector<float> grid = run();
    EXPECT_EQ(scans, (std::vector<float>{15, 70, 22}));
    EXPECT_EQ(grid, scans);
}

class ZombieGridTest : public SimTest {};

// Every living zombie within r of the point, the way the callers measure.
std::set<std::size_t> inReach(float x, float z, float r) {
    std::set<std::size_t> out;
    for (std::size_t i = 0; i < world.zombies.size(); i++) {
        const Zombie& o = world.zombies[i];
        float dx = o.x - x, dz = o.z - z;
        if (o.alive && std::sqrt(dx * dx + dz * dz) < r) out.insert(i);
    }
    return out;
}

TEST_F(ZombieGridTest, AQueryYieldsEveryLivingZombieInReachOnce) {
    world.rng = rngSeeded(5);
    for (int i = 0; i < 3000; i++) {
        // Mostly in the arena, some far outside it, some on cell borders.
        float x = -70.0f + 140.0f * randUnit(world), z = -70.0f + 140.0f * randUnit(world);
        if (i % 10 == 0) x = -49.0f + 4.0f * (float)(worldRand(world) % 25);
        std::size_t k = addZombie(x, z, kZombieNormal, 50, 1 + i % 5);
        world.zombies[k].alive = i % 13 != 0;
    }
    ZombieGrid g;
    gridBuild(g, world.zombies);
    EXPECT_FALSE(g.everywhere);
    EXPECT_EQ(g.maxTier, 5);
    for (int q = 0; q < 2000; q++) {
        float x = -60.0f + 120.0f * randUnit(world), z = -60.0f + 120.0f * randUnit(world);
        if (q % 7 == 0) x = -49.0f + 4.0f * (float)(worldRand(world) % 25);
        float r = q % 3 == 0 ? 8.0f : q % 3 == 1 ? 6.0f : 0.9f;
        std::vector<std::size_t> got;
        gridForEachNear(g, x, z, r, [&got](std::size_t i) { got.push_back(i); });
        std::set<std::size_t> once(got.begin(), got.end());
        ASSERT_EQ(once.size(), got.size()) << "a zombie yielded twice";
        for (std::size_t i : got) ASSERT_TRUE(world.zombies[i].alive);
        for (std::size_t i : inReach(x, z, r)) ASSERT_EQ(once.count(i), 1u) << "zombie " << i << " missed at " << x << ", " << z;
        // Narrower than the list: the grid is doing its job.
        if (x > -40 && x < 40 && z > -40 && z < 40) {
            ASSERT_LT(got.size(), world.zombies.size() / 4);
        }

        const std::vector<uint32_t>& inOrder = gridNearInOrder(g, x, z, r);
        ASSERT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end()));
        ASSERT_EQ(inOrder.size(), got.size());
    }
}

TEST_F(ZombieGridTest, DriftCoversZombiesThatStepAfterTheBuild) {
    std::size_t a = addZombie(2.999f, 0);   // the last of cell 12, which ends at x = 3
    std::size_t b = addZombie(60, 0);       // beyond the edge: clamped to 49 on its step
    ZombieGrid g;
    gridBuild(g, world.zombies);
    world.zombies[a].x += 0.5f;                   // into cell 13, 3.9 from x = 7.4
    world.zombies[b].x = 49;
    auto yields = [&g](float x, float r, std::size_t i) {
        bool seen = false;
        gridForEachNear(g, x, 0, r, [&seen, i](std::size_t j) { seen = seen || j == i; });
        return seen;
    };
    EXPECT_FALSE(yields(7.4f, 4, a)) << "without drift the grid looks where a was";
    g.drift = 0.5f;
    EXPECT_TRUE(yields(7.4f, 4, a));
    EXPECT_TRUE(yields(45, 4.5f, b));
}

TEST_F(ZombieGridTest, APlaceThatIsNotFiniteMakesEveryQueryYieldAll) {
    addZombie(0, 0);
    addZombie(std::numeric_limits<float>::infinity(), 0);
    addZombie(30, 30);
    ZombieGrid g;
    gridBuild(g, world.zombies);
    EXPECT_TRUE(g.everywhere);
    std::vector<std::size_t> got;
    gridForEachNear(g, -40, -40, 1, [&got](std::size_t i) { got.push_back(i); });
    EXPECT_EQ(got, (std::vector<std::size_t>{0, 1, 2}));

    // So does a query from such a place.
    world.zombies[1].x = 0;
    gridBuild(g, world.zombies);
    EXPECT_FALSE(g.everywhere);
    got.clear();
    gridForEachNear(g, std::nanf(""), 0, 1, [&got](std::size_t i) { got.push_back(i); });
    EXPECT_EQ(got.size(), 3u);
}

TEST_F(ZombieGridTest, RenumberingFollowsTheRemovalOfTheDead) {
    for (int i = 0; i < 10; i++) addZombie((float)i, 0);
    world.zombies[2].alive = world.zombies[5].alive = world.zombies[6].alive = false;
    ZombieGrid g;
    gridBuild(g, world.zombies);
    removeDead(world.zombies);
    gridRenumber(g);
    EXPECT_EQ(g.count, 7u);
    const std::vector<uint32_t>& near = gridNearInOrder(g, 4.5f, 0, 10);
    EXPECT_EQ(near, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    const float survivors[] = {0, 1, 3, 4, 7, 8, 9};
    for (uint32_t i : near) EXPECT_EQ(world.zombies[i].x, survivors[i]);
}

TEST_F(ZombieGridTest, StepsAllocateNothingOnceTheGridHasSeenTheCrowd) {
    quietWave();
    localPlayer().hp = localPlayer().maxHp = 1e6f;
    world.rng = rngSeeded(8);
    for (int i = 0; i < 800; i++) {
        std::size_t k = addZombie(-45.0f + 90.0f * randUnit(world), -45.0f + 90.0f * randUnit(world),
                                  i % 10 == 0 ? kZombieHealer : kZombieNormal, 1e6f);
        world.zombies[k].healT = 2.0f * randUnit(world);
    }
    steps(1);
    const void* before[] = {world.grid.cellStart.data(), world.grid.byCell.data(), world.grid.cellOf.data(),
                            world.grid.rank.data(), world.grid.found.data()};
    for (int k = 0; k < 200; k++) {
        if (k % 2 == 0) addBulletEndingAt(-45.0f + 90.0f * randUnit(world), 0.9f, -45.0f + 90.0f * randUnit(world), 1);
        if (k % 50 == 0) addGrenadeGoingOffAt(0, 1, 0);
        steps(1);
    }
    const void* after[] = {world.grid.cellStart.data(), world.grid.byCell.data(), world.grid.cellOf.data(),
                           world.grid.rank.data(), world.grid.found.data()};
    for (int i = 0; i < 5; i++) EXPECT_EQ(before[i], after[i]) << "array " << i << " was allocated again";
    EXPECT_EQ(world.zombies.size(), 800u);
}

}  // namespace
