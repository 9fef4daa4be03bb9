// A fixed-seed fight for comparing two ways of running the same world: a
// crowd of every kind of zombie (a tenth of them healers, two bosses) on the
// built-in boxes, the spawner still adding more, the player walking a circle
// and shooting, bullets aimed at zombies' chests (now and then two at one,
// so the second passes over a zombie killed earlier in the frame) and a
// grenade going off in the crowd every 45 steps. Only the game's public
// calls are used, and rand() is the only source of chance, seeded here.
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

#include "game/step.h"
#include "game/waves.h"
#include "game/weapons.h"
#include "game/world.h"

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

// Every field of every record, and every global the fight changes.
inline uint64_t worldHash() {
    Hash h;
    h.i((int64_t)zombies.size());
    for (const Zombie& z : zombies) {
        h.f(z.x); h.f(z.y); h.f(z.z); h.f(z.hp); h.f(z.maxHp); h.f(z.yaw); h.f(z.walkPhase);
        h.i(z.alive); h.i(z.tier); h.i(z.boss); h.i(z.kind); h.f(z.healT);
    }
    h.i((int64_t)bullets.size());
    for (const Bullet& b : bullets) {
        h.f(b.x); h.f(b.y); h.f(b.z); h.f(b.vx); h.f(b.vy); h.f(b.vz); h.f(b.life);
        h.i(b.alive); h.i(b.damage);
    }
    h.i((int64_t)grenades.size());
    for (const Grenade& g : grenades) {
        h.f(g.x); h.f(g.y); h.f(g.z); h.f(g.vx); h.f(g.vy); h.f(g.vz); h.f(g.fuse); h.i(g.alive);
    }
    h.i((int64_t)drops.size());
    for (const Drop& d : drops) {
        h.f(d.x); h.f(d.y); h.f(d.z); h.f(d.life); h.i(d.alive); h.i(d.kind);
    }
    h.f(playerHp); h.i(totalKills); h.i(killsLvl); h.i(killsNeeded); h.i(gunDmg); h.i(gunLevel);
    h.i(hips); h.i(grenadeCount); h.f(upgradeFlash); h.f(pickupMsgT); h.i(waveNum);
    h.i(zombiesLeftToSpawn); h.f(zombieSpawnT); h.i(inWaveBreak); h.i(gameOverZ); h.i(gameWon);
    return h.h;
}

struct Trace {
    std::vector<uint64_t> hashes;   // after each step
    int kills = 0;                  // totalKills at the end
    int hits = 0;                   // bullets that ended on a zombie
    int heals = 0;                  // zombies healed, counted in steps without kills or spawns
    int blasts = 0;                 // grenades gone off
    int drops = 0;                  // kills that left a pickup (not picked up at once)
    int zombiesLeft = 0;
    float playerHp = 0;
    int nextRand = 0;               // rand() after the last step: every draw was the same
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
    playerMaxHp = playerHp = 1e6f;   // the player outlives every bite
    waveNum = 6;                     // every kind spawns, and no kill wins the run
    zombiesLeftToSpawn = 30;
    gunDmg = 20;
    gunLevel = 5;
    srand(2024);
    for (int i = 0; i < kZombies; i++) {
        Zombie z = {};
        // A third packed close around the player's walk, the rest over the field.
        float a = kTwoPi * randUnit();
        float r = i % 3 == 0 ? 1.0f + 9.0f * randUnit() : 4.0f + 42.0f * randUnit();
        z.x = r * std::cos(a);
        z.z = r * std::sin(a);
        z.tier = 1 + i % 5;
        int k = i % 10;
        z.kind = k == 0 ? kZombieHealer : k == 1 ? kZombieRunner : k == 2 ? kZombieExploder : kZombieNormal;
        z.boss = i == 7 || i == 350;
        z.maxHp = spawnHp(z);
        z.hp = z.maxHp * (0.3f + 0.7f * randUnit());   // hurt, so heals show
        z.healT = 2.0f * randUnit();
        z.alive = true;
        zombies.push_back(z);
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
    bullets.push_back(b);
}

// What the player does before step k: walk, turn, shoot, throw.
inline void act(LoopState& s, int k) {
    float a = 0.013f * (float)k;
    player.x = 6.0f * std::cos(a);
    player.z = 6.0f * std::sin(a);
    player.yaw = 7.0f * (float)k;
    s.pitch = -4.0f + (float)(k % 5);
    if (k % 2 == 0) fireShot(s, gunDmg, 0);
    if (k % 3 == 0 && !zombies.empty()) {
        const Zombie& t = zombies[(std::size_t)rand() % zombies.size()];
        if (t.alive) {
            bool twice = k % 9 == 0;
            bulletEndingAt(t.x, t.y + 0.9f, t.z, twice ? 100000 : gunDmg);
            if (twice) bulletEndingAt(t.x + 0.05f, t.y + 0.9f, t.z, 7);
        }
    }
    if (k % 45 == 10 && !zombies.empty()) {
        const Zombie& t = zombies[(std::size_t)rand() % zombies.size()];
        Grenade g = {};
        g.x = t.x + 0.5f;
        g.y = 0.3f;
        g.z = t.z;
        g.fuse = 0.5f * kDt;   // goes off in this step
        g.alive = true;
        grenades.push_back(g);
    }
}

// Bullets that this step ends without a zombie: spent, in the ground, in a box.
inline int bulletsEndingOnTheirOwn(float dt) {
    int n = 0;
    for (const Bullet& b : bullets) {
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
        int killsBefore = totalKills;
        std::size_t countBefore = zombies.size();
        int leftBefore = zombiesLeftToSpawn;
        std::vector<float> hpBefore;
        for (const Zombie& z : zombies) hpBefore.push_back(z.hp);
        int liveBullets = 0;
        for (const Bullet& b : bullets) liveBullets += b.alive;
        int ownEnds = bulletsEndingOnTheirOwn(kDt);
        int grenadesBefore = (int)grenades.size();

        regenTick(s, kDt);
        worldStep(s, kDt);

        t.hits += liveBullets - ownEnds - (int)bullets.size();
        t.blasts += grenadesBefore - (int)grenades.size();
        // A kill's pickup starts at 20 s and has lived one step.
        for (const Drop& d : drops) t.drops += d.life == 20.0f - kDt;
        // With no kill and no spawn the list kept its order and length.
        if (totalKills == killsBefore && zombiesLeftToSpawn == leftBefore && zombies.size() == countBefore)
            for (std::size_t i = 0; i < zombies.size(); i++) t.heals += zombies[i].hp > hpBefore[i];
        t.hashes.push_back(worldHash());
    }
    t.kills = totalKills;
    t.zombiesLeft = (int)zombies.size();
    t.playerHp = playerHp;
    t.nextRand = rand();
    return t;
}

}  // namespace fight
