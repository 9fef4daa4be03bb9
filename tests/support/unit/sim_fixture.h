// A fresh run on an empty field: every global the fight touches back at its
// run-start value, no boxes, a fixed random seed.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "game/play.h"
#include "game/shop_buy.h"
#include "sim/rewards.h"
#include "sim/step.h"
#include "sim/waves.h"
#include "sim/weapons.h"
#include "unit/world_fixture.h"

class SimTest : public WorldTest {
protected:
    static constexpr float kDt = 0.05f;
    LoopState s = {};

    void SetUp() override {
        WorldTest::SetUp();
        resetRun();
        localPlayer().maxHp = 100;
        localPlayer().hp = 100;
        pickupMsgT = 0;
        world.devKillAll = false;
        world.boxCount = 0;
        s = loopStart();
        world.rng = rngSeeded(1234);
    }

    // Index rather than reference: a later push_back may move the list.
    std::size_t addZombie(float x, float z, int kind = kZombieNormal, float hp = 50, int tier = 1) {
        Zombie zb = {};
        zb.x = x;
        zb.z = z;
        zb.hp = zb.maxHp = hp;
        zb.tier = tier;
        zb.kind = kind;
        zb.alive = true;
        world.zombies.push_back(zb);
        return world.zombies.size() - 1;
    }

    std::size_t addBoss(float x, float z) {
        std::size_t i = addZombie(x, z, kZombieNormal, 500, 5);
        world.zombies[i].boss = true;
        return i;
    }

    // A bullet that ends this frame's flight exactly at (x, y, z), moving +X.
    void addBulletEndingAt(float x, float y, float z, int damage) {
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

    // A grenade hanging at the top of its arc: this frame's gravity stops it
    // right where it is, and it goes off now.
    void addGrenadeGoingOffAt(float x, float y, float z) {
        Grenade g = {};
        g.x = x;
        g.y = y;
        g.z = z;
        g.vy = 20.0f * kDt;
        g.fuse = kDt / 2;
        g.alive = true;
        world.grenades.push_back(g);
    }

    // Nothing more to spawn this wave, so only what a test adds is on the field.
    void quietWave() { world.zombiesLeftToSpawn = 0; }

    void steps(int n, float dt = kDt) {
        for (int i = 0; i < n; i++) {
            regenTick(world, dt);
            frameStep(dt);
        }
    }

    static Box makeBox(float x, float y, float z, float w, float h, float d) {
        Box b = {};
        b.x = x; b.y = y; b.z = z;
        b.w = w; b.h = h; b.d = d;
        b.r = b.g = b.b = 1;
        return b;
    }
    void addBox(const Box& b) { world.boxes[world.boxCount++] = b; }
};
