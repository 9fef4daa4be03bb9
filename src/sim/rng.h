// The world's own source of chance. The same additive feedback generator as
// the GNU C library's rand() (its default kind, seeded as srand seeds it),
// so a fight seeded the same way draws the same numbers on every platform,
// and each world draws from its own.
#pragma once

#include <cstdint>

// The largest draw, as glibc's RAND_MAX.
constexpr int32_t kRandMax = 2147483647;

struct Rng {
    uint32_t r[34];   // the last 34 values of the sequence, a ring
    int next;         // where the next value goes
};

// Draws one number in 0 .. kRandMax.
constexpr int32_t rngDraw(Rng& g) {
    // r[i] = r[i - 31] + r[i - 3], modulo 2^32; the ring holds 34, so i - 31
    // is i + 3 and i - 3 is i + 31.
    uint32_t v = g.r[(g.next + 3) % 34] + g.r[(g.next + 31) % 34];
    g.r[g.next] = v;
    g.next = (g.next + 1) % 34;
    return (int32_t)(v >> 1);
}

// The generator as srand(seed) leaves glibc's (seed 0 counts as 1).
constexpr Rng rngSeeded(uint32_t seed) {
    const int64_t kModulus = 2147483647;
    Rng g = {};
    // The seed is taken as a signed 32-bit word, as glibc takes it.
    int32_t first = (int32_t)(seed == 0 ? 1 : seed);
    int64_t word = first;
    g.r[0] = (uint32_t)first;
    for (int i = 1; i < 31; i++) {
        word = (16807 * word) % kModulus;
        if (word < 0) word += kModulus;
        g.r[i] = (uint32_t)word;
    }
    for (int i = 31; i < 34; i++) g.r[i] = g.r[i - 31];
    g.next = 0;
    // The first 310 values only stir the state.
    for (int i = 0; i < 310; i++) rngDraw(g);
    return g;
}

// A draw scaled into [0, 1].
inline float rngUnit(Rng& g) { return (float)((double)rngDraw(g) / (double)kRandMax); }
