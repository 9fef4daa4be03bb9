// The world's generator: glibc's rand() draw for draw, the same on every
// platform, and one world's draws never move another's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "sim/rng.h"
#include "sim/world.h"

namespace {

struct Row {
    uint32_t seed;
    int32_t first[5];    // the first five draws
    int32_t thousandth;  // the 1000th
};

// Taken from glibc 2.36's srand()/rand() on x86-64; the first row is the
// well-known start of an unseeded rand(). Seed 0 counts as 1, and a seed
// above 2^31 is taken as a negative word.
const Row kRows[] = {
    {0u, {1804289383, 846930886, 1681692777, 1714636915, 1957747793}, 1143565421},
    {1u, {1804289383, 846930886, 1681692777, 1714636915, 1957747793}, 1143565421},
    {42u, {71876166, 708592740, 1483128881, 907283241, 442951012}, 896784309},
    {2024u, {742133555, 1180362363, 1165600424, 1892020700, 978625329}, 194304947},
    {3000000000u, {2058147116, 854483408, 922419988, 286396165, 2068523933}, 973692164},
};

TEST(WorldRng, DrawsTheFixedTable) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.seed);
        Rng g = rngSeeded(row.seed);
        for (int32_t want : row.first) EXPECT_EQ(rngDraw(g), want);
        for (int i = 5; i < 999; i++) rngDraw(g);
        EXPECT_EQ(rngDraw(g), row.thousandth);
    }
}

TEST(WorldRng, AFreshWorldDrawsAsAnUnseededRand) {
    World w;
    EXPECT_EQ(worldRand(w), kRows[1].first[0]);
    EXPECT_EQ(worldRand(w), kRows[1].first[1]);
}

TEST(WorldRng, TwoWorldsDrawApart) {
    World a, b;
    a.rng = b.rng = rngSeeded(2024);
    int fromA[3];
    for (int& v : fromA) v = worldRand(a);
    // b has not drawn: its draws are a's from the start, whatever a did.
    for (int v : fromA) EXPECT_EQ(worldRand(b), v);
    EXPECT_EQ(worldRand(a), worldRand(b));
}

#if defined(__GLIBC__)
// Where the C library is glibc, against its own rand(), for many draws.
TEST(WorldRng, DrawsAsGlibcRand) {
    const uint32_t seeds[] = {0u, 1u, 42u, 1234u, 2024u, 2147483647u, 2147483648u, 4294967295u};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        Rng g = rngSeeded(seed);
        srand(seed);
        int mismatches = 0;
        for (int i = 0; i < 100000; i++) mismatches += rngDraw(g) != rand();
        EXPECT_EQ(mismatches, 0);
    }
    EXPECT_EQ(RAND_MAX, kRandMax);
}
#endif

}  // namespace
