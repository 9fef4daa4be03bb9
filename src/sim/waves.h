// The enemy side of a run: waves, breaks, bosses, spawning, how zombies
// chase, heal and bite.
#pragma once

#include "sim/grid.h"
#include "sim/world.h"

// How many zombies the wave w.waveNum brings: the developer's crowd, or
// waveBaseSize grown with the players (waveZombiesFor).
int waveSize(const World& w);

// One ordinary zombie 14..20 units from a player (those up take turns; the
// tiers capped by that player's gun), appended to zombies. Draws angle,
// distance, tier roll and (after wave 1) kind roll, in that order.
void spawnZombie(World& w);

// A boss comes with every kBossWaveEvery-th wave, besides its crowd.
const int kBossWaveEvery = 5;

// True when wave number `wave` (counted from 1) brings a boss.
bool bossWave(int wave);

// The boss of a boss wave, 22 units from a player as spawnZombie
// chooses, not yet clamped; its health grows with the players (bossHpFor).
void spawnBoss(World& w);

// Step 1 of the world step: the break countdown (at its end the next wave
// begins and brings back the players who are down), or the spawner followed
// by the end-of-wave test.
void waveTick(World& w, float dt);

// Step 2: every living zombie chases the nearest player up, heals (healers)
// and bites the player it chases, in list order. Builds the world's grid
// first.
void zombiesUpdate(World& w, float dt);

// The same with the step's grid, built from the list just before
// (gridBuild), which the healers ask. Lists the boxes in it, and leaves its
// drift at how far a zombie may have stepped.
void zombiesUpdate(World& w, float dt, ZombieGrid& grid);

// Step 5: the developer's F3. Kills and rewards every living zombie;
// exploders killed this way hurt nobody.
void devKillAllTick(World& w);
