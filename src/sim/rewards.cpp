#include "sim/rewards.h"

void rewardKill(World& w, int killer, bool boss, float x, float z) {
    Fighter& f = w.players[killer];
    f.kills += 1;
    f.killsLvl += 1;
    f.hips += boss ? 10 : 1;
    if (boss && f.upgradeFlash < 2.0f) f.upgradeFlash = 2.0f;

    // Runs after the boss flash on purpose: an upgrading boss kill shows 1.8.
    if (f.killsLvl >= f.killsNeeded) {
        f.killsLvl = 0;
        f.killsNeeded += 2;
        f.gunDmg += 2;
        f.gunLevel += 1;
        f.upgradeFlash = 1.8f;
        if (w.waveNum > kLastWaveBeforeVictory) w.gameWon = true;
    }

    // 15 %; the kind is drawn only when something drops.
    if (worldRand(w) % 100 <= 14) {
        Drop d = {};
        d.x = x;
        d.y = 0.3f;
        d.z = z;
        d.life = 20.0f;
        d.alive = true;
        d.kind = worldRand(w) % 2 == 0 ? kDropHealth : kDropGrenade;
        w.drops.push_back(d);
    }
}
