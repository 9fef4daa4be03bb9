#include "sim/step.h"

#include "sim/grid.h"
#include "sim/waves.h"
#include "sim/weapons.h"

void worldStep(World& w, float dt) {
    if (w.gameWon || w.gameOverZ) return;

    waveTick(w, dt);
    // One grid for the whole step: where each zombie stands before the walk.
    // The walk's healers ask it, then, renumbered after the removal pass,
    // the bullets and the blasts: zombies only walk one step, die and are
    // removed in between.
    gridBuild(w.grid, w.zombies);
    zombiesUpdate(w, dt, w.grid);
    removeDead(w.zombies);
    gridRenumber(w.grid);

    // A player at 0 HP is down; the run is lost when every one is. The rest
    // of this step still runs after a defeat: its kills and pickups count.
    bool anyUp = false;
    for (int p = 0; p < w.playerCount; p++) {
        Fighter& f = w.players[p];
        if (!f.down && f.hp <= 0) {
            f.hp = 0;
            f.down = true;
        }
        anyUp = anyUp || !f.down;
    }
    if (!anyUp) w.gameOverZ = true;

    devKillAllTick(w);

    for (int p = 0; p < w.playerCount; p++) w.players[p].grenCool -= dt;
    bulletsStep(w, dt, w.grid);
    removeDead(w.bullets);
    grenadesStep(w, dt, w.grid);
    removeDead(w.grenades);
    dropsStep(w, dt);
    removeDead(w.drops);
}
