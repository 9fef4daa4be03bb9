// The fight's events and deaths of a frame, handed on to whoever shows or
// plays them, then cleared. Every reader sees the same lists once; no
// reader clears them itself, so adding one never starves another.
#pragma once

#include "sim/world.h"

// A reader looks at w.events and w.deaths (and anything else of w it needs)
// and keeps nothing that points into them.
typedef void (*FightReader)(const World& w);

const int kFightReadersMax = 4;

// Adds a reader, once, at start-up; false when the table is full or it is
// there already.
bool fightReaderAdd(FightReader reader);

// Hands w's lists to every reader in the order they were added, then
// clears them. Runs once a frame after the fight has moved: at the end of
// frameStep alone, at the end of roomPlayFrame in a room.
void fightEventsFrame(World& w);
