// One playing frame of the local game, in its fixed order: the player's
// body, the frame's timers and regeneration, then the world step, and what
// the screen makes of it. No window needed: input arrives as plain values.
#pragma once

#include "game/player.h"
#include "game/world.h"

// Mouse motion in pixels and the movement keys held this frame.
void simulateFrame(LoopState& s, const MoveInput& in, float mouseDx, float mouseDy, float dt);

// The fight's step (worldStep), then the local player's share of it: the
// HIP earned banked into the account, and a pickup's message, whose time
// runs only while the world does (a message up at the moment of defeat
// stays).
void frameStep(float dt);
