// The drawing half of the playing frame: the world, the hotbar and the HUD,
// in the order the frame draws them. Shared by main's playing frame and the
// frame benchmark, so both draw exactly the same thing.
#pragma once

#include "game/player.h"
#include "game/world.h"

// The 3D pass: ground, scene boxes, figures, zombies, effects, foliage,
// mesh, grass and (first person) the held gun. The other players are shown
// as they are at the frame's tick, s.lastTicks (see remoteShow).
void drawWorld(const Camera& cam, LoopState& s);

// The other players' names, the ImGui HUD and, while open, the in-game
// shop; acts on the chat line and the shop's buttons. Between
// imguiBeginFrame and imguiEndFrame, with the world's projection loaded.
void drawHud(const Camera& cam, LoopState& s);

// Everything the playing frame draws before the swap: clears to the sky,
// loads the camera, then drawWorld, the hotbar and the HUD.
void drawPlayingFrame(const Camera& cam, LoopState& s);
