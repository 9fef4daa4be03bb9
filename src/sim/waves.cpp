#include "sim/waves.h"

#include <cmath>

#include "sim/rewards.h"
#include "sim/weapons.h"

static const float kZombieHeight = 1.8f;
static const float kStopDist = 0.8f;
static const float kWaveBreak = 5.0f;
static const float kHealEvery = 2.0f;
static constexpr float kHealReach = 8.0f;
static const float kHealAmount = 10.0f;
static const float kBossHp = 500.0f;
static constexpr float kBossSpeed = 2.4f;
static constexpr float kRunnerSpeed = 5.4f;
static constexpr float kWalkerSpeed = 1.8f;
static constexpr float kFastestZombie = kRunnerSpeed;
static_assert(kFastestZombie >= kBossSpeed && kFastestZombie >= kWalkerSpeed, "no zombie outruns the heals' margin");
static_assert(kHealReach <= kGridReach, "the grid's cells are sized for the largest reach");

static float clampBound(float v) { return std::fmax(std::fmin(v, kWorldBound), -kWorldBound); }

int waveSize(const World& w) {
    return w.devCrowd > 0 ? w.devCrowd : waveZombiesFor(waveBaseSize(w.waveNum), w.playerCount);
}

// The player a new zombie comes for: the players up take turns as the wave
// counts down; the first player when every one is down.
static int spawnAnchor(const World& w) {
    int up = 0;
    for (int p = 0; p < w.playerCount; p++) up += !w.players[p].down;
    if (up == 0) return 0;
    int turn = (w.zombiesLeftToSpawn % up + up) % up;
    for (int p = 0; p < w.playerCount; p++) {
        if (w.players[p].down) continue;
        if (turn-- == 0) return p;
    }
    return 0;
}

void spawnZombie(World& w) {
    const Fighter& f = w.players[spawnAnchor(w)];
    float a = kTwoPi * randUnit(w);
    float rho = 14.0f + 6.0f * randUnit(w);

    Zombie z = {};
    z.x = clampBound(f.body.x + rho * std::cos(a));
    z.z = clampBound(f.body.z + rho * std::sin(a));

    // Tiers above the gun's level never come, so a fresh gun meets tier 1 only.
    int cap = f.gunLevel < 5 ? f.gunLevel : 5;
    int roll = worldRand(w) % 100;
    int tier = 1;
    if (roll >= 97) tier = cap;
    else if (roll >= 90) tier = cap < 4 ? cap : 4;
    else if (roll >= 75) tier = cap < 3 ? cap : 3;
    else if (roll >= 50) tier = cap < 2 ? cap : 2;
    z.tier = tier;
    z.hp = z.maxHp = 50.0f * (float)tier;

    if (w.waveNum > 1) {
        int k = worldRand(w) % 100;
        if (k < 8) { z.kind = kZombieRunner; z.hp = z.maxHp = 25; }
        else if (k < 16) { z.kind = kZombieExploder; z.hp = z.maxHp = 40; }
        else if (k < 20) { z.kind = kZombieHealer; z.hp = z.maxHp = 70; }
    }
    z.alive = true;
    z.id = w.nextZombieId++;
    w.zombies.push_back(z);
}

void spawnBoss(World& w) {
    const Player& at = w.players[spawnAnchor(w)].body;
    float a = kTwoPi * randUnit(w);
    Zombie z = {};
    z.x = at.x + 22.0f * std::cos(a);
    z.z = at.z + 22.0f * std::sin(a);
    z.tier = 5;
    z.boss = true;
    z.hp = z.maxHp = bossHpFor(kBossHp, w.playerCount);
    z.alive = true;
    z.id = w.nextZombieId++;
    w.zombies.push_back(z);
    noteFight(w, kFightBossArrives, kFightNobody, z.id, z.x, z.y, z.z, z.hp);
}

bool bossWave(int wave) { return wave > 0 && wave % kBossWaveEvery == 0; }

void waveTick(World& w, float dt) {
    if (w.inWaveBreak) {
        w.waveBreak -= dt;
        if (w.waveBreak <= 0) {
            w.inWaveBreak = false;
            w.waveNum += 1;
            for (int p = 0; p < w.playerCount; p++) {
                Fighter& f = w.players[p];
                if (!f.down) continue;
                f.down = false;
                f.hp = f.maxHp / 2;
            }
            w.zombiesLeftToSpawn = waveSize(w);
            w.zombieSpawnT = 0;
            const Player& at = w.players[0].body;
            noteFight(w, kFightWaveStart, kFightNobody, kNoZombie, at.x, at.y, at.z, (float)w.waveNum);
            if (bossWave(w.waveNum)) spawnBoss(w);
        }
        return;
    }

    if (w.zombiesLeftToSpawn > 0 && w.devCrowd > 0) {
        // The developer's crowd comes all at once.
        w.zombies.reserve(w.zombies.size() + (std::size_t)w.zombiesLeftToSpawn);
        for (; w.zombiesLeftToSpawn > 0; w.zombiesLeftToSpawn--) spawnZombie(w);
    } else if (w.zombiesLeftToSpawn > 0) {
        w.zombieSpawnT -= dt;
        // No carry-over of the overshoot: at most one spawn a frame.
        if (w.zombieSpawnT <= 0) {
            spawnZombie(w);
            w.zombiesLeftToSpawn -= 1;
            w.zombieSpawnT = std::fmax(1.6f - 0.06f * (float)w.waveNum, 0.35f);
        }
    }

    // Dead entries still count until the removal pass, so the break starts
    // the frame after the last one is erased.
    if (w.zombiesLeftToSpawn == 0 && w.zombies.empty()) {
        w.inWaveBreak = true;
        w.waveBreak = kWaveBreak;
        for (int p = 0; p < w.playerCount; p++) {
            Fighter& f = w.players[p];
            f.hips += w.waveNum;
            if (f.upgradeFlash < 0.5f) f.upgradeFlash = 0.5f;
        }
        const Player& at = w.players[0].body;
        noteFight(w, kFightWaveBreak, kFightNobody, kNoZombie, at.x, at.y, at.z, (float)w.waveNum);
    }
}

static float zombieRadius(bool boss, int tier) { return boss ? 1.2f : 0.35f + (float)tier * 0.4f * 0.2f; }

// Only the boxes the grid lists near the zombie: any box it overlaps is
// among them, and whether any overlaps does not depend on the order. A
// zombie wider than the listing allows (none, as the walk lists them) tests
// every box.
static bool blockedByBox(const World& w, const ZombieGrid& grid, float x, float z, float r) {
    const Box* boxes = w.boxes.data();
    if (r <= grid.boxReach) {
        GridBoxes near = gridBoxesNear(grid, x, z);
        for (const uint32_t* b = near.begin; b != near.end; b++)
            if (aabbOverlap(x, 0, z, r, kZombieHeight, boxes[*b])) return true;
        return false;
    }
    for (int i = 0; i < w.boxCount; i++)
        if (aabbOverlap(x, 0, z, r, kZombieHeight, boxes[i])) return true;
    return false;
}

// The grid holds every zombie where it stood before this frame's walk.
// Those after the healer in the list have not stepped yet, those before it
// have, each within grid.drift of where the grid has it (the arena's edge
// clamp only keeps a zombie in its edge cell), so the query yields every
// zombie within reach.
static void healAround(std::vector<Zombie>& zombies, const ZombieGrid& grid, std::size_t healer) {
    const Zombie& h = zombies[healer];
    gridForEachNear(grid, h.x, h.z, kHealReach, [&zombies, healer, &h](std::size_t j) {
        Zombie& o = zombies[j];
        if (j == healer || !o.alive) return;
        float dx = o.x - h.x, dz = o.z - h.z;
        if (std::sqrt(dx * dx + dz * dz) < kHealReach) o.hp = std::fmin(o.maxHp, o.hp + kHealAmount);
    });
}

void zombiesUpdate(World& w, float dt) {
    gridBuild(w.grid, w.zombies);
    zombiesUpdate(w, dt, w.grid);
}

void zombiesUpdate(World& w, float dt, ZombieGrid& grid) {
    std::vector<Zombie>& zombies = w.zombies;
    // How far a zombie can step in this walk, along x or along z. Not finite
    // when a player it may chase is not at a finite place, where a step can
    // go anywhere: the grid's queries then yield every zombie.
    grid.drift = kFastestZombie * std::fabs(dt);
    for (int p = 0; p < w.playerCount; p++) {
        const Player& at = w.players[p].body;
        if (!w.players[p].down && (!std::isfinite(at.x) || !std::isfinite(at.z))) grid.drift = INFINITY;
    }
    // The boxes near each cell, for the widest zombie that walks.
    float widest = std::fmax(zombieRadius(true, 0), zombieRadius(false, grid.maxTier));
    gridListBoxes(grid, w.boxes.data(), w.boxCount, widest);
    // Every living zombie picks the player it chases, the nearest one up,
    // and turns to face them from where it stands before its step; none
    // has stepped and no player moves in the walk, so the choice holds for
    // its step too. Taken cell by cell: zombies of a cell face about the
    // same way, so atan2's own branches mostly go the way they went for the
    // zombie before, where in list order they follow no pattern. Nothing in
    // the walk reads a yaw, so the order changes no value.
    w.chase.resize(zombies.size());
    for (uint32_t i : grid.byCell) {
        Zombie& z = zombies[i];
        int target = nearestUpPlayer(w, z.x, z.z);
        w.chase[i] = target;
        if (target < 0) continue;
        const Player& player = w.players[target].body;
        z.yaw = std::atan2(player.x - z.x, player.z - z.z);
    }
    for (std::size_t i = 0; i < zombies.size(); i++) {
        Zombie& z = zombies[i];
        if (!z.alive) continue;
        // With every player down, it stands.
        int target = w.chase[i];
        float dx = 0, dz = 0, dist = INFINITY;
        if (target >= 0) {
            const Player& player = w.players[target].body;
            dx = player.x - z.x;
            dz = player.z - z.z;
            dist = std::sqrt(dx * dx + dz * dz);
        }

        if (target >= 0 && dist > kStopDist) {
            float speed = z.boss ? kBossSpeed : (z.kind == kZombieRunner ? kRunnerSpeed : kWalkerSpeed);
            float step = speed * dt;
            float r = zombieRadius(z.boss, z.tier);
            float mx = dx / dist * step, mz = dz / dist * step;
            // One axis at a time, so a zombie slides along a box face.
            z.x += mx;
            if (blockedByBox(w, grid, z.x, z.z, r)) z.x -= mx;
            z.z += mz;
            if (blockedByBox(w, grid, z.x, z.z, r)) z.z -= mz;
            z.walkPhase += (z.kind == kZombieRunner ? 18.0f : 6.0f) * dt;
        }

        if (z.kind == kZombieHealer) {
            z.healT -= dt;
            if (z.healT <= 0) {
                z.healT = kHealEvery;
                healAround(zombies, grid, i);
                noteFight(w, kFightHeal, kFightNobody, z.id, z.x, z.y, z.z, kHealAmount);
            }
        }

        z.x = clampBound(z.x);
        z.z = clampBound(z.z);

        // The bite timers run down in and out of contact, so a bite that
        // begins after a long enough pause is noted at once.
        z.biteT -= dt;
        z.fuseT -= dt;
        if (z.kind == kZombieExploder && target >= 0 && dist < kExploderReach && z.fuseT <= 0) {
            z.fuseT = kFuseNoteEvery;
            noteFight(w, kFightFuse, target, z.id, z.x, z.y, z.z, 0);
        }

        // Reach is judged from where the zombie stood before this frame's
        // step; the bite is the chased player's.
        if (target >= 0 && dist < (z.boss ? 1.8f : 1.1f)) {
            Fighter& f = w.players[target];
            float dmg = (z.boss ? 24.0f : 12.0f) * dt;
            if (f.hasArmor) dmg *= 0.7f;
            f.hp -= dmg;
            // Damage is continuous; a sound each frame would be a drone.
            if (z.biteT <= 0) {
                z.biteT = kBiteNoteEvery;
                noteFight(w, kFightBite, target, z.id, z.x, z.y, z.z, dmg);
            }
        }
    }
}

void devKillAllTick(World& w) {
    if (!w.devKillAll) return;
    w.devKillAll = false;
    for (Zombie& z : w.zombies) {
        if (!z.alive) continue;
        z.alive = false;
        w.deaths.push_back({z.id, w.devKiller, z.boss, z.x, z.y, z.z});
        rewardKill(w, w.devKiller, z.boss, z.x, z.z);
    }
}
