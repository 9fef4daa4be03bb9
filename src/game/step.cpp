#include "game/step.h"

#include "game/grid.h"
#include "game/waves.h"
#include "game/weapons.h"

void simulateFrame(LoopState& s, const MoveInput& in, float mouseDx, float mouseDy, float dt) {
    playerLook(s, mouseDx, mouseDy);
    playerMove(in, dt);

    s.worldTime += dt;
    shootCool -= dt;
    if (upgradeFlash > 0) upgradeFlash -= dt;
    regenTick(s, dt);

    worldStep(s, dt);
}

void worldStep(LoopState&, float dt) {
    if (gameWon || gameOverZ) return;

    waveTick(dt);
    // One grid for the whole step: where each zombie stands before the walk.
    // The walk's healers ask it, then, renumbered after the removal pass,
    // the bullets and the blasts: zombies only walk one step, die and are
    // removed in between.
    gridBuild(zombieGrid, zombies);
    zombiesUpdate(dt, zombieGrid);
    removeDead(zombies);
    gridRenumber(zombieGrid);

    // The rest of this step still runs after a defeat: its kills and pickups count.
    if (playerHp <= 0) {
        playerHp = 0;
        gameOverZ = true;
    }

    devKillAllTick();

    grenCool -= dt;
    bulletsStep(dt, zombieGrid);
    removeDead(bullets);
    grenadesStep(dt, zombieGrid);
    removeDead(grenades);
    dropsStep(dt);
    removeDead(drops);
}
