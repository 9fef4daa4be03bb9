#include "sim/weapons.h"

#include <cmath>

#include "sim/rewards.h"

static const float kMuzzleHeight = 1.55f;
static const float kBulletSpeed = 28.0f;
static const float kBulletLife = 1.4f;
static const float kPistolCool = 0.35f;
static const float kAKCool = 0.12f;
static const float kGrenadeSpeed = 10.0f;
static const float kGrenadeLift = 4.0f;
static const float kGrenadeFuse = 3.0f;
static const float kGrenadeCool = 0.8f;
static constexpr float kBlastReach = 6.0f;
static const float kExploderDamage = 40.0f;
static const float kPickupReach = 1.2f;
static const float kHealthPack = 25.0f;
static_assert(kBlastReach <= kGridReach, "the grid's cells are sized for the largest reach");

Vec3 muzzlePoint(const Fighter& f) { return {f.body.x, f.body.y + kMuzzleHeight, f.body.z}; }

static bool canUseWeapons(const World& w, int p) {
    return w.players[p].shootCool <= 0 && !w.players[p].down && !w.gameWon && !w.gameOverZ;
}

float gunCooldown(const Fighter& f) { return holdingAK(f) ? kAKCool : kPistolCool; }

bool canShootPistol(const World& w, int p) { return canUseWeapons(w, p) && !holdingAK(w.players[p]); }

bool canShootAK(const World& w, int p) { return canUseWeapons(w, p) && holdingAK(w.players[p]); }

bool canThrow(const World& w, int p) {
    const Fighter& f = w.players[p];
    return f.grenadeCount > 0 && f.grenCool <= 0 && !f.down && !w.gameWon && !w.gameOverZ;
}

void shoot(World& w, int p, Vec3 dir, int damage, float cooldown) {
    Fighter& f = w.players[p];
    Vec3 eye = muzzlePoint(f);
    Bullet b = {};
    b.x = eye.x + 0.5f * dir.x;
    b.y = eye.y + 0.5f * dir.y;
    b.z = eye.z + 0.5f * dir.z;
    b.vx = kBulletSpeed * dir.x;
    b.vy = kBulletSpeed * dir.y;
    b.vz = kBulletSpeed * dir.z;
    b.life = kBulletLife;
    b.alive = true;
    b.damage = damage;
    b.owner = p;
    w.bullets.push_back(b);
    f.shootCool = cooldown;
    noteFight(w, kFightShot, p, kNoZombie, eye.x, eye.y, eye.z, (float)damage);
}

bool shootPistol(World& w, int p, Vec3 dir) {
    if (!canShootPistol(w, p)) return false;
    shoot(w, p, dir, w.players[p].gunDmg, kPistolCool);
    return true;
}

bool shootAK(World& w, int p, Vec3 dir) {
    if (!canShootAK(w, p)) return false;
    int dmg = w.players[p].gunDmg / 2;
    shoot(w, p, dir, dmg > 1 ? dmg : 1, kAKCool);
    return true;
}

bool lobGrenade(World& w, int p, Vec3 dir) {
    if (!canThrow(w, p)) return false;
    Fighter& f = w.players[p];
    Vec3 eye = muzzlePoint(f);
    Grenade g = {};
    g.x = eye.x;
    g.y = eye.y;
    g.z = eye.z;
    g.vx = kGrenadeSpeed * dir.x;
    g.vy = kGrenadeSpeed * dir.y + kGrenadeLift;
    g.vz = kGrenadeSpeed * dir.z;
    g.fuse = kGrenadeFuse;
    g.alive = true;
    g.owner = p;
    w.grenades.push_back(g);
    f.grenadeCount -= 1;
    f.grenCool = kGrenadeCool;
    noteFight(w, kFightThrow, p, kNoZombie, eye.x, eye.y, eye.z, 0);
    return true;
}

void killZombie(World& w, Zombie& z, int killer) {
    z.alive = false;
    w.deaths.push_back({z.id, killer, z.boss, z.x, z.y, z.z});
    if (z.kind == kZombieExploder) {
        noteFight(w, kFightBlast, killer, z.id, z.x, z.y, z.z, kExploderDamage);
        for (int p = 0; p < w.playerCount; p++) {
            Fighter& f = w.players[p];
            float dx = z.x - f.body.x, dz = z.z - f.body.z;
            if (std::sqrt(dx * dx + dz * dz) < kExploderReach) f.hp -= kExploderDamage;
        }
    }
    rewardKill(w, killer, z.boss, z.x, z.z);
}

// A bullet's reach is 0.4 + 0.1 * tier from a zombie's chest, in 3D.
static float bulletReach(int tier) { return 0.4f + 0.1f * (float)tier; }

static bool bulletReaches(const Bullet& b, const Zombie& z) {
    float dx = b.x - z.x, dy = b.y - (z.y + 0.9f), dz = b.z - z.z;
    return !(std::sqrt(dx * dx + dy * dy + dz * dz) >= bulletReach(z.tier));
}

// The earliest spawned living zombie in reach takes the hit; a zombie killed
// earlier this frame is passed over. The grid yields the zombies near the
// bullet in no particular order, so the lowest index in reach is kept.
// `where` is the list the reach is judged against (w.zombies, or the same
// zombies where they stood earlier); the hit lands on w's zombie.
static void bulletHitScan(World& w, const std::vector<Zombie>& where, const ZombieGrid& g, Bullet& b) {
    const std::vector<Zombie>& zombies = w.zombies;
    std::size_t hit = SIZE_MAX;
    // At a height that is not a number, a bullet is within every reach.
    float r = std::isfinite(b.y) ? bulletReach(g.maxTier) : INFINITY;
    gridForEachNear(g, b.x, b.z, r, [&zombies, &where, &b, &hit](std::size_t i) {
        if (i >= hit) return;
        const Zombie& z = where[i];
        if (z.alive && zombies[i].alive && bulletReaches(b, z)) hit = i;
    });
    if (hit == SIZE_MAX) return;
    Zombie& z = w.zombies[hit];
    z.hp -= (float)b.damage;
    b.alive = false;
    noteFight(w, kFightHit, b.owner, z.id, b.x, b.y, b.z, (float)b.damage);
    if (z.hp <= 0) killZombie(w, z, b.owner);
}

void bulletsStep(World& w, float dt) {
    if (!w.bullets.empty()) gridBuild(w.grid, w.zombies);
    bulletsStep(w, dt, w.grid);
}

// Zombies neither move nor come and go while bullets fly and grenades go
// off: one grid serves every bullet and every blast.
// The bullet's flight over dt; false when it ends (its life, the ground, a box).
static bool bulletFly(const World& w, Bullet& b, float dt) {
    b.life -= dt;
    if (b.life <= 0) {
        b.alive = false;
        return false;
    }
    b.x += b.vx * dt;
    b.y += b.vy * dt;
    b.z += b.vz * dt;
    // Only the end point of each step is tested: no sweep.
    if (b.y < 0 || insideAnyBox(w, b.x, b.y, b.z)) {
        b.alive = false;
        return false;
    }
    return true;
}

void bulletsStep(World& w, float dt, const ZombieGrid& grid) {
    for (Bullet& b : w.bullets) {
        if (!b.alive) continue;
        if (bulletFly(w, b, dt)) bulletHitScan(w, w.zombies, grid, b);
    }
}

void bulletStepAgainst(World& w, Bullet& b, const std::vector<Zombie>& then, const ZombieGrid& grid, float dt) {
    if (b.alive && bulletFly(w, b, dt)) bulletHitScan(w, then, grid, b);
}

// Every living zombie within reach, in list order: each kill's reward draws
// from the world's chance and may level the gun up, in the order the scan
// met them.
static void blast(World& w, ZombieGrid& grid, float x, float y, float z, int owner) {
    Fighter& f = w.players[owner];
    float full = (float)(f.gunDmg * 4);
    float r = std::isfinite(y) ? kBlastReach : INFINITY;
    noteFight(w, kFightBlast, owner, kNoZombie, x, y, z, full);
    for (uint32_t i : gridNearInOrder(grid, x, z, r)) {
        Zombie& zb = w.zombies[i];
        if (!zb.alive) continue;
        float dx = zb.x - x, dy = zb.y + 1.0f - y, dz = zb.z - z;
        float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d >= kBlastReach) continue;
        zb.hp -= std::floor((1.0f - d / kBlastReach) * full);
        if (zb.hp <= 0) killZombie(w, zb, owner);
    }
    if (f.upgradeFlash < 0.6f) f.upgradeFlash = 0.6f;
}

void grenadeBlast(World& w, float x, float y, float z, int owner) {
    gridBuild(w.grid, w.zombies);
    blast(w, w.grid, x, y, z, owner);
}

void grenadesStep(World& w, float dt) {
    if (!w.grenades.empty()) gridBuild(w.grid, w.zombies);
    grenadesStep(w, dt, w.grid);
}

void grenadesStep(World& w, float dt, ZombieGrid& grid) {
    for (Grenade& g : w.grenades) {
        if (!g.alive) continue;
        g.fuse -= dt;
        g.vy -= 20.0f * dt;
        g.x += g.vx * dt;
        g.y += g.vy * dt;
        g.z += g.vz * dt;
        // Bounces, and keeps bouncing in place once it lies on the ground.
        if (g.y <= 0) {
            g.y = 0;
            g.vy = -0.4f * g.vy;
            g.vx *= 0.7f;
            g.vz *= 0.7f;
        }
        if (g.fuse <= 0) {
            blast(w, grid, g.x, g.y, g.z, g.owner);
            g.alive = false;
        }
    }
}

void dropsStep(World& w, float dt) {
    for (Drop& d : w.drops) {
        if (!d.alive) continue;
        d.life -= dt;
        if (d.life <= 0) {
            d.alive = false;
            continue;
        }
        // The nearest player within reach takes it, the lower index on a tie;
        // one who is down too, lying on it.
        int taker = -1;
        float takerDist = kPickupReach;
        for (int p = 0; p < w.playerCount; p++) {
            float dx = d.x - w.players[p].body.x, dz = d.z - w.players[p].body.z;
            float dist = std::sqrt(dx * dx + dz * dz);
            if (dist < takerDist) {
                taker = p;
                takerDist = dist;
            }
        }
        if (taker < 0) continue;
        Fighter& f = w.players[taker];
        // Used up even at full health.
        if (d.kind == kDropHealth) f.hp = std::fmin(f.maxHp, f.hp + kHealthPack);
        else f.grenadeCount += kGrenadesInDrop;
        f.pickups += 1;
        noteFight(w, kFightPickup, taker, kNoZombie, d.x, d.y, d.z, d.kind == kDropHealth ? kHealthPack : (float)kGrenadesInDrop);
        f.lastPickup = d.kind == kDropHealth ? kDropHealth : kDropGrenade;
        d.alive = false;
    }
}

void regenTick(World& w, float dt) {
    for (int p = 0; p < w.playerCount; p++) {
        Fighter& f = w.players[p];
        if (f.hp >= f.maxHp) {
            f.regenT = kRegenEvery;
            continue;
        }
        f.regenT -= dt;
        if (f.regenT <= 0) {
            f.regenT = kRegenEvery;
            f.hp = std::fmin(f.maxHp, f.hp + 1.0f);
        }
    }
}
