// A fixed-seed fight for comparing two ways of running the same world: a
// crowd of every kind of zombie (a tenth of them healers, two bosses) on the
// built-in boxes, the spawner still adding more, the player walking a circle
// and shooting, bullets aimed at zombies' chests (now and then two at one,
// so the second passes over a zombie killed earlier in the frame) and a
// grenade going off in the crowd every 45 steps. Only the game's public
// calls are used, and the world's generator is the only source of chance,
// seeded here.
//
// fightTrace() runs it from a fresh world and returns a hash of the whole
// world after every step, and what happened, so two runs can be compared
// exactly, step by step.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/play.h"
#include "game/world.h"
#include "sim/step.h"
#include "sim/waves.h"
#include "sim/weapons.h"

namespace fight {

const float kDt = 1.0f / 60.0f;
const int kZombies = 700;
const int kSteps = 480;   // 8 s: every healer heals about four times

// FNV-1a over the bits of each value.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; i++) h = (h ^ c[i]) * 1099511628211ull;
    }
    void f(float v) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        bytes(&u, sizeof u);
    }
    void i(int64_t v) { bytes(&v, sizeof v); }
};

// Every field of every record of the world, and of the first player, and
// the pickup message's time (the screen's, pickupT).
inline uint64_t hashOf(const World& w, float pickupT) {
    Hash h;
    h.i((int64_t)w.zombies.size());
    for (const Zombie& z : w.zombies) {
        h.f(z.x); h.f(z.y); h.f(z.z); h.f(z.hp); h.f(z.maxHp); h.f(z.yaw); h.f(z.walkPhase);
        h.i(z.alive); h.i(z.tier); h.i(z.boss); h.i(z.kind); h.f(z.healT);
    }
    h.i((int64_t)w.bullets.size());
    for (const Bullet& b : w.bullets) {
        h.f(b.x); h.f(b.y); h.f(b.z); h.f(b.vx); h.f(b.vy); h.f(b.vz); h.f(b.life);
        h.i(b.alive); h.i(b.damage);
    }
    h.i((int64_t)w.grenades.size());
    for (const Grenade& g : w.grenades) {
        h.f(g.x); h.f(g.y); h.f(g.z); h.f(g.vx); h.f(g.vy); h.f(g.vz); h.f(g.fuse); h.i(g.alive);
    }
    h.i((int64_t)w.drops.size());
    for (const Drop& d : w.drops) {
        h.f(d.x); h.f(d.y); h.f(d.z); h.f(d.life); h.i(d.alive); h.i(d.kind);
    }
    const Fighter& f = w.players[0];
    h.f(f.hp); h.i(f.kills); h.i(f.killsLvl); h.i(f.killsNeeded); h.i(f.gunDmg); h.i(f.gunLevel);
    h.i(f.hips); h.i(f.grenadeCount); h.f(f.upgradeFlash); h.f(pickupT); h.i(w.waveNum);
    h.i(w.zombiesLeftToSpawn); h.f(w.zombieSpawnT); h.i(w.inWaveBreak); h.i(w.gameOverZ); h.i(w.gameWon);
    return h.h;
}

// The client's world as the screen shows it.
inline uint64_t worldHash() { return hashOf(world, pickupMsgT); }

struct Trace {
    std::vector<uint64_t> hashes;   // after each step
    int kills = 0;                  // totalKills at the end
    int hits = 0;                   // bullets that ended on a zombie
    int heals = 0;                  // zombies healed, counted in steps without kills or spawns
    int blasts = 0;                 // grenades gone off
    int drops = 0;                  // kills that left a pickup (not picked up at once)
    int zombiesLeft = 0;
    float playerHp = 0;
    int nextRand = 0;               // the next draw after the last step: every draw was the same
};

inline float spawnHp(const Zombie& z) {
    return z.boss ? 500.0f
           : z.kind == kZombieRunner ? 25.0f
           : z.kind == kZombieExploder ? 40.0f
           : z.kind == kZombieHealer ? 70.0f
           : 50.0f * (float)z.tier;
}

// The world of a fresh process, then the crowd. Call after resetWorld().
inline void setUp(LoopState& s) {
    s = loopStart();
    restoreBuiltinBoxes();
    localPlayer().maxHp = localPlayer().hp = 1e6f;   // the player outlives every bite
    world.waveNum = 6;                     // every kind spawns, and no kill wins the run
    world.zombiesLeftToSpawn = 30;
    localPlayer().gunDmg = 20;
    localPlayer().gunLevel = 5;
    world.rng = rngSeeded(2024);
    for (int i = 0; i < kZombies; i++) {
        Zombie z = {};
        // A third packed close around the player's walk, the rest over the field.
        float a = kTwoPi * randUnit(world);
        float r = i % 3 == 0 ? 1.0f + 9.0f * randUnit(world) : 4.0f + 42.0f * randUnit(world);
        z.x = r * std::cos(a);
        z.z = r * std::sin(a);
        z.tier = 1 + i % 5;
        int k = i % 10;
        z.kind = k == 0 ? kZombieHealer : k == 1 ? kZombieRunner : k == 2 ? kZombieExploder : kZombieNormal;
        z.boss = i == 7 || i == 350;
        z.maxHp = spawnHp(z);
        z.hp = z.maxHp * (0.3f + 0.7f * randUnit(world));   // hurt, so heals show
        z.healT = 2.0f * randUnit(world);
        z.alive = true;
        world.zombies.push_back(z);
    }
}

// A bullet whose flight this step ends at (x, y, z), moving along +X.
inline void bulletEndingAt(float x, float y, float z, int damage) {
    Bullet b = {};
    b.vx = 28;
    b.x = x - b.vx * kDt;
    b.y = y;
    b.z = z;
    b.life = 1.4f;
    b.alive = true;
    b.damage = damage;
    world.bullets.push_back(b);
}

// What the player does before step k: walk, turn, shoot, throw.
inline void act(LoopState& s, int k) {
    float a = 0.013f * (float)k;
    localPlayer().body.x = 6.0f * std::cos(a);
    localPlayer().body.z = 6.0f * std::sin(a);
    localPlayer().body.yaw = 7.0f * (float)k;
    s.pitch = -4.0f + (float)(k % 5);
    if (k % 2 == 0) fireShot(s, localPlayer().gunDmg, 0);
    if (k % 3 == 0 && !world.zombies.empty()) {
        const Zombie& t = world.zombies[(std::size_t)worldRand(world) % world.zombies.size()];
        if (t.alive) {
            bool twice = k % 9 == 0;
            bulletEndingAt(t.x, t.y + 0.9f, t.z, twice ? 100000 : localPlayer().gunDmg);
            if (twice) bulletEndingAt(t.x + 0.05f, t.y + 0.9f, t.z, 7);
        }
    }
    if (k % 45 == 10 && !world.zombies.empty()) {
        const Zombie& t = world.zombies[(std::size_t)worldRand(world) % world.zombies.size()];
        Grenade g = {};
        g.x = t.x + 0.5f;
        g.y = 0.3f;
        g.z = t.z;
        g.fuse = 0.5f * kDt;   // goes off in this step
        g.alive = true;
        world.grenades.push_back(g);
    }
}

// Bullets that this step ends without a zombie: spent, in the ground, in a box.
inline int bulletsEndingOnTheirOwn(float dt) {
    int n = 0;
    for (const Bullet& b : world.bullets) {
        if (!b.alive) continue;
        if (b.life - dt <= 0) { n++; continue; }
        float x = b.x + b.vx * dt, y = b.y + b.vy * dt, z = b.z + b.vz * dt;
        if (y < 0 || insideAnyBox(x, y, z)) n++;
    }
    return n;
}

// The whole fight from a fresh world (the caller's resetWorld()).
inline Trace run() {
    LoopState s;
    setUp(s);
    Trace t;
    for (int k = 0; k < kSteps; k++) {
        act(s, k);
        int killsBefore = localPlayer().kills;
        std::size_t countBefore = world.zombies.size();
        int leftBefore = world.zombiesLeftToSpawn;
        std::vector<float> hpBefore;
        for (const Zombie& z : world.zombies) hpBefore.push_back(z.hp);
        int liveBullets = 0;
        for (const Bullet& b : world.bullets) liveBullets += b.alive;
        int ownEnds = bulletsEndingOnTheirOwn(kDt);
        int grenadesBefore = (int)world.grenades.size();

        regenTick(world, kDt);
        frameStep(kDt);

        t.hits += liveBullets - ownEnds - (int)world.bullets.size();
        t.blasts += grenadesBefore - (int)world.grenades.size();
        // A kill's pickup starts at 20 s and has lived one step.
        for (const Drop& d : world.drops) t.drops += d.life == 20.0f - kDt;
        // With no kill and no spawn the list kept its order and length.
        bool same = localPlayer().kills == killsBefore && world.zombiesLeftToSpawn == leftBefore;
        if (same && world.zombies.size() == countBefore)
            for (std::size_t i = 0; i < world.zombies.size(); i++) t.heals += world.zombies[i].hp > hpBefore[i];
        t.hashes.push_back(worldHash());
    }
    t.kills = localPlayer().kills;
    t.zombiesLeft = (int)world.zombies.size();
    t.playerHp = localPlayer().hp;
    t.nextRand = worldRand(world);
    return t;
}

}  // namespace fight
