// One step of the fight, in its fixed order.
#pragma once

#include "sim/world.h"

// The whole world of one playing frame: waves, zombies, the defeat test,
// the developer's F3, bullets, grenades and pickups, each list followed by
// its removal pass. Does nothing once the run is lost or won (the world
// stands still), so the caller may call it every frame.
void worldStep(World& w, float dt);
