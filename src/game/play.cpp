/*
 * Advances the local game by one frame. simulateFrame turns and moves the player, runs the frame's
 * timers and regeneration, and then calls frameStep, which steps the world and turns what the
 * local player gained in that step into account HIP and a pickup message.
 */
#include "game/play.h"

#include <cstdio>

#include "game/feel.h"
#include "game/fight_feed.h"
#include "lang/lang.h"
#include "sim/step.h"
#include "sim/weapons.h"

static const float kPickupMsgTime = 2.5f;

void simulateFrame(LoopState& s, const MoveInput& in, float mouseDx, float mouseDy, float dt) {
    playerLook(s, mouseDx, mouseDy);
    playerMove(in, dt);

    s.worldTime += dt;
    cooldownTick(world, dt);
    Fighter& me = localPlayer();
    if (me.upgradeFlash > 0) me.upgradeFlash -= dt;
    regenTick(world, dt);
    feelTick(fightFeel, dt);

    frameStep(dt);
}

void frameStep(float dt) {
    bool running = !world.gameWon && !world.gameOverZ;
    const Fighter& me = localPlayer();
    // Taken before worldStep, so the differences give what this step earned: 10 HIP before and 25
    // after banks 15.
    int earnedBefore = me.hips, pickupsBefore = me.pickups;
    worldStep(world, dt);
    // A practice run banks nothing.
    if (!practiceRun) hips += me.hips - earnedBefore;
    if (running) pickupMsgT -= dt;
    if (me.pickups != pickupsBefore) {
        if (me.lastPickup == kDropHealth) snprintf(pickupMsg, sizeof(pickupMsg), "%s", tr("+25 HP"));
        else
            snprintf(pickupMsg, sizeof(pickupMsg), trPlural("+%d grenade", "+%d grenades", kGrenadesInDrop),
                     kGrenadesInDrop);
        pickupMsgT = kPickupMsgTime;
    }
    fightEventsFrame(world);
}
