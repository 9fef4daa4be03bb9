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

// Draws, unseen (never swapped, left to the next frame's clear), one of
// everything the playing frame can show: the figure with either gun and in
// first person, every kind of zombie and the boss, a shot, a grenade, both
// pickups, with the world and the hotbar around them. A software GL
// (llvmpipe) compiles code for each new combination of shader and state the
// first time it draws with it, tens of ms each: without this the first
// zombie, shot or grenade of a session would each be a hitch. Called once,
// a few frames after the first. Leaves the world as it found it.
void warmUpWorldDrawing(LoopState& s);

// Everything the playing frame draws before the swap: clears to the sky,
// loads the camera, then drawWorld, the hotbar and the HUD.
void drawPlayingFrame(const Camera& cam, LoopState& s);
