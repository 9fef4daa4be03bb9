#include "game/step.h"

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
    zombiesUpdate(dt);
    removeDead(zombies);

    // The rest of this step still runs after a defeat: its kills and pickups count.
    if (playerHp <= 0) {
        playerHp = 0;
        gameOverZ = true;
    }

    devKillAllTick();

    grenCool -= dt;
    bulletsStep(dt);
    removeDead(bullets);
    grenadesStep(dt);
    removeDead(grenades);
    dropsStep(dt);
    removeDead(drops);
}
