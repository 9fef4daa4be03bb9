#include "game/weapons.h"

#include <cmath>
#include <cstdio>

#include "game/progression.h"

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
static const float kExploderReach = 5.0f;
static const float kExploderDamage = 40.0f;
static const float kPickupReach = 1.2f;
static const float kPickupMsgTime = 2.5f;
static const float kRegenEvery = 5.0f;
static_assert(kBlastReach <= kGridReach, "the grid's cells are sized for the largest reach");

Vec3 muzzlePoint() { return {player.x, player.y + kMuzzleHeight, player.z}; }

Vec3 aimDir(const LoopState& s) { return lookDir(player.yaw, s.pitch); }

static bool canUseWeapons() { return shootCool <= 0 && !gameWon && !gameOverZ && !chatOpen; }

// No shot while the shop or the chat is open: their clicks are theirs.
bool canFirePistol() { return canUseWeapons() && !holdingAK() && !shopOpen; }

bool canFireAK() { return canUseWeapons() && holdingAK() && !shopOpen; }

bool canThrowGrenade() { return grenadeCount > 0 && grenCool <= 0 && !gameWon && !gameOverZ && !chatOpen; }

void fireShot(const LoopState& s, int damage, float cooldown) {
    Vec3 eye = muzzlePoint(), dir = aimDir(s);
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
    bullets.push_back(b);
    shootCool = cooldown;
}

bool firePistol(const LoopState& s) {
    if (!canFirePistol()) return false;
    fireShot(s, gunDmg, kPistolCool);
    return true;
}

bool fireAK(const LoopState& s) {
    if (!canFireAK()) return false;
    int dmg = gunDmg / 2;
    fireShot(s, dmg > 1 ? dmg : 1, kAKCool);
    return true;
}

bool throwGrenade(const LoopState& s) {
    if (!canThrowGrenade()) return false;
    Vec3 eye = muzzlePoint(), dir = aimDir(s);
    Grenade g = {};
    g.x = eye.x;
    g.y = eye.y;
    g.z = eye.z;
    g.vx = kGrenadeSpeed * dir.x;
    g.vy = kGrenadeSpeed * dir.y + kGrenadeLift;
    g.vz = kGrenadeSpeed * dir.z;
    g.fuse = kGrenadeFuse;
    g.alive = true;
    grenades.push_back(g);
    grenadeCount -= 1;
    grenCool = kGrenadeCool;
    return true;
}

void killZombie(Zombie& z) {
    z.alive = false;
    if (z.kind == kZombieExploder) {
        float dx = z.x - player.x, dz = z.z - player.z;
        if (std::sqrt(dx * dx + dz * dz) < kExploderReach) playerHp -= kExploderDamage;
    }
    rewardKill(z.boss, z.x, z.z);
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
static void bulletHitScan(const ZombieGrid& g, Bullet& b) {
    std::size_t hit = SIZE_MAX;
    // At a height that is not a number, a bullet is within every reach.
    float r = std::isfinite(b.y) ? bulletReach(g.maxTier) : INFINITY;
    gridForEachNear(g, b.x, b.z, r, [&b, &hit](std::size_t i) {
        if (i >= hit) return;
        const Zombie& z = zombies[i];
        if (z.alive && bulletReaches(b, z)) hit = i;
    });
    if (hit == SIZE_MAX) return;
    Zombie& z = zombies[hit];
    z.hp -= (float)b.damage;
    b.alive = false;
    if (z.hp <= 0) killZombie(z);
}

void bulletsStep(float dt) {
    if (!bullets.empty()) gridBuild(zombieGrid, zombies);
    bulletsStep(dt, zombieGrid);
}

// Zombies neither move nor come and go while bullets fly and grenades go
// off: one grid serves every bullet and every blast.
void bulletsStep(float dt, const ZombieGrid& grid) {
    for (Bullet& b : bullets) {
        if (!b.alive) continue;
        b.life -= dt;
        if (b.life <= 0) {
            b.alive = false;
            continue;
        }
        b.x += b.vx * dt;
        b.y += b.vy * dt;
        b.z += b.vz * dt;
        // Only the end point of each step is tested: no sweep.
        if (b.y < 0 || insideAnyBox(b.x, b.y, b.z)) {
            b.alive = false;
            continue;
        }
        bulletHitScan(grid, b);
    }
}

// Every living zombie within reach, in list order: each kill's reward draws
// from rand() and may level the gun up, in the order the scan met them.
static void blast(ZombieGrid& grid, float x, float y, float z) {
    float full = (float)(gunDmg * 4);
    float r = std::isfinite(y) ? kBlastReach : INFINITY;
    for (uint32_t i : gridNearInOrder(grid, x, z, r)) {
        Zombie& zb = zombies[i];
        if (!zb.alive) continue;
        float dx = zb.x - x, dy = zb.y + 1.0f - y, dz = zb.z - z;
        float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d >= kBlastReach) continue;
        zb.hp -= std::floor((1.0f - d / kBlastReach) * full);
        if (zb.hp <= 0) killZombie(zb);
    }
    if (upgradeFlash < 0.6f) upgradeFlash = 0.6f;
}

void grenadeBlast(float x, float y, float z) {
    gridBuild(zombieGrid, zombies);
    blast(zombieGrid, x, y, z);
}

void grenadesStep(float dt) {
    if (!grenades.empty()) gridBuild(zombieGrid, zombies);
    grenadesStep(dt, zombieGrid);
}

void grenadesStep(float dt, ZombieGrid& grid) {
    for (Grenade& g : grenades) {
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
            blast(grid, g.x, g.y, g.z);
            g.alive = false;
        }
    }
}

void dropsStep(float dt) {
    // Runs only with the world, so a message up at the moment of defeat stays.
    pickupMsgT -= dt;
    for (Drop& d : drops) {
        if (!d.alive) continue;
        d.life -= dt;
        if (d.life <= 0) {
            d.alive = false;
            continue;
        }
        float dx = d.x - player.x, dz = d.z - player.z;
        if (std::sqrt(dx * dx + dz * dz) >= kPickupReach) continue;
        // Used up even at full health.
        if (d.kind == kDropHealth) {
            playerHp = std::fmin(playerMaxHp, playerHp + 25.0f);
            snprintf(pickupMsg, sizeof(pickupMsg), "+25 HP");
        } else {
            grenadeCount += 1;
            snprintf(pickupMsg, sizeof(pickupMsg), "+1 граната");
        }
        pickupMsgT = kPickupMsgTime;
        d.alive = false;
    }
}

void regenTick(LoopState& s, float dt) {
    if (playerHp >= playerMaxHp) {
        s.regenT = kRegenEvery;
        return;
    }
    s.regenT -= dt;
    if (s.regenT <= 0) {
        s.regenT = kRegenEvery;
        playerHp = std::fmin(playerMaxHp, playerHp + 1.0f);
    }
}
