// A player the machine plays, by the same rules as anyone: it backs away
// from the nearest zombie while turned to it and shooting (goes after one
// far away, and rounds a box in the line of fire), and throws a grenade
// into a crowd. Not shown to players: for tests and benchmarks of
// fights with several players.
#pragma once

#include "sim/world.h"

// Player p's turn, move and shots for this frame of dt seconds; nothing
// while p is down or the run is over. Call before the world's step.
void botPlay(World& w, int p, float dt);
