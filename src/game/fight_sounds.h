// What the fight sounds like to the local player: each event and death of
// the frame played from where it happened, and the zombies' groans.
#pragma once

#include "audio/mixer.h"
#include "sim/world.h"

// Hears from the local player's eyes, facing where the body faces.
Listener localListener(const World& w);

// A fight reader (fightReaderAdd): plays w.events and w.deaths.
void fightSoundsRead(const World& w);

// Once a playing frame: perhaps a groan from a zombie near the player.
void groansFrame(const World& w, float dt);
