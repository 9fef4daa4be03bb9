// One playing frame of the simulation, in its fixed order: the player's
// body, the frame's timers and regeneration, then the world step. No window
// needed: input arrives as plain values.
#pragma once

#include "game/player.h"
#include "game/world.h"

// Mouse motion in pixels and the movement keys held this frame.
void simulateFrame(LoopState& s, const MoveInput& in, float mouseDx, float mouseDy, float dt);

// The whole world of one playing frame: waves, zombies, the defeat test,
// the F3 request, bullets, grenades and pickups, each list followed by its
// removal pass. Does nothing once the run is lost or won (the world stands
// still), so the caller may call it every frame.
void worldStep(LoopState& s, float dt);
