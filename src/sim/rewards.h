// Growth within a run: kill rewards, gun upgrades and victory.
#pragma once

#include "sim/world.h"

// The last wave before an upgrade can win the run.
const int kLastWaveBeforeVictory = 24;

// Once per killed zombie, to the player whose shot or blast killed it.
// Counts the kill, pays HIP, may upgrade the gun (and win the run from wave
// 25 on) and may leave a pickup.
void rewardKill(World& w, int killer, bool boss, float x, float z);
