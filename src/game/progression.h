// Growth within a run and across runs: kill rewards, gun upgrades, victory,
// the HIP currency and what the shop's result codes buy.
#pragma once

// Once per killed zombie, whoever killed it. Counts the kill, pays HIP, may
// upgrade the gun (and win the run from wave 25 on) and may leave a pickup.
void rewardKill(bool boss, float x, float z);

// Acts on a shop window result: 2 grenade, 3 AK-47, 4 armour. Checks balance
// and ownership itself and writes the outcome into shopMsg. Every other code
// (0 nothing, 1 close) is the caller's, since closing differs between the
// menu shop and the in-game overlay.
void shopApply(int code);
