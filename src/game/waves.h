// The enemy side of a run: waves, breaks, bosses, spawning, how zombies chase,
// heal and bite, and the radar dots.
#pragma once

#include <string>

#include "game/grid.h"
#include "game/world.h"

// One draw of rand() scaled into [0, 1].
float randUnit();

// One ordinary zombie 14..20 units from the player, appended to zombies.
// Draws angle, distance, tier roll and (after wave 1) kind roll, in that order.
void spawnZombie();

// The boss of every fifth wave, 22 units from the player, not yet clamped.
void spawnBoss();

// Step 1 of the world step: the break countdown, or the spawner followed by
// the end-of-wave test.
void waveTick(float dt);

// Step 2: every living zombie chases, heals (healers) and bites, in list order.
void zombiesUpdate(float dt);

// The same with the step's grid, built from the list just before
// (gridBuild), which the healers ask. Lists the boxes in it, and leaves its
// drift at how far a zombie may have stepped.
void zombiesUpdate(float dt, ZombieGrid& grid);

// The crowd a developer asks for in dev.txt: the number on its last
// "crowd N" line, within 0..kDevCrowdMax; 0 without one.
int devCrowdSize(const std::string& devText);

// Step 5: the F3 request. Kills and rewards every living zombie; exploders
// killed this way hurt nobody.
void devKillAllTick();

// Radar dots of the living zombies in list order, at most max; returns the count.
int fillRadar(ZombieDot* dots, int max);
