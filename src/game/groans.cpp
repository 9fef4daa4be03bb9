/*
 * Picks, at random gaps, a nearby living zombie to groan. Up to kGroansAtOnce voice slots each
 * hold the seconds left and the zombie. groanTick counts down, then picks from zombies in earshot
 * not already groaning. The draws use a private xorshift32 state, so no other random sequence is
 * disturbed.
 */
#include "game/groans.h"

#include <cmath>

#include "audio/effects.h"

Groans groansStart() {
    Groans g = {};
    g.draw = kGroanSeed;
    g.wait = kGroanFirstWait;
    return g;
}

// xorshift32, in [0, 1).
static float groanUnit(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const float whole = 4294967296.0f;
    return (float)s / whole;
}

int groanVoice(const Zombie& z) {
    if (z.boss) return kSndGroanBoss;
    switch (z.kind) {
    case kZombieRunner: return kSndGroanRunner;
    case kZombieExploder: return kSndGroanExploder;
    case kZombieHealer: return kSndGroanHealer;
    default: return kSndGroanNormal;
    }
}

int groansSounding(const Groans& g) {
    int n = 0;
    for (float l : g.left) n += l > 0;
    return n;
}

static bool groaning(const Groans& g, uint32_t id) {
    for (int v = 0; v < kGroansAtOnce; v++)
        if (g.left[v] > 0 && g.zombie[v] == id) return true;
    return false;
}

static bool inEarshot(const Zombie& z, float x, float zz) {
    float dx = z.x - x, dz = z.z - zz;
    return z.alive && dx * dx + dz * dz < kGroanNear * kGroanNear;
}

bool groanTick(Groans& g, const World& w, float x, float z, float dt, GroanStart& out) {
    for (float& l : g.left) l = l > dt ? l - dt : 0;
    g.wait -= dt;
    if (g.wait > 0) return false;
    // The next gap is drawn before looking for a free voice, so a try that finds none still waits
    // 0.4 to 2.5 s.
    g.wait = kGroanGapMin + (kGroanGapMax - kGroanGapMin) * groanUnit(g.draw);
    int free = -1;
    for (int v = 0; v < kGroansAtOnce && free < 0; v++)
        if (g.left[v] <= 0) free = v;
    if (free < 0) return false;
    int near = 0;
    for (const Zombie& zb : w.zombies) near += inEarshot(zb, x, z) && !groaning(g, zb.id);
    if (near == 0) return false;
    int pick = (int)(groanUnit(g.draw) * (float)near);
    // Dividing by 2^32 in float can round a state near 2^32 up to 1.0; the clamp keeps pick in
    // range.
    if (pick >= near) pick = near - 1;
    for (const Zombie& zb : w.zombies) {
        if (!inEarshot(zb, x, z) || groaning(g, zb.id)) continue;
        if (pick-- > 0) continue;
        out = {zb.id, groanVoice(zb), zb.x, zb.y, zb.z};
        g.zombie[free] = zb.id;
        g.left[free] = (float)fightSoundShape(out.sound).samples / (float)kSndRate;
        return true;
    }
    return false;
}
