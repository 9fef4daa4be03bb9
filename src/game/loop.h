// The frame loop's rules that need no window: key and mouse bindings,
// frame time, starting a game and the box pick-up.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "game/player.h"
#include "game/world.h"

// Seconds since the previous frame from the unsigned tick difference (so a
// wrapped counter still gives a small step), capped at 0.05.
float frameDt(uint32_t now, uint32_t last);

// Acts on one SDL event for the bindings, gamepads included (their buttons
// and their plugging in and out); the UI has already seen it.
void handleEvent(const SDL_Event& e, LoopState& s);

// Movement keys held now, from the keyboard state, and the pads' left stick.
MoveInput readMoveInput();

void setMouseCapture(bool on);

// Menu "play": a fresh run, captured mouse, playing state.
void startGame();

// A block a person could carry: no side longer than 2.0, and nothing
// resting on it.
bool boxCarryable(int i);

// Index of the carryable live box whose footprint centre is nearest the
// player and strictly within 3.5 horizontally (earlier box on ties), or -1.
int nearestBox();

// The E key: the nearest box goes into the hotbar and leaves the world.
// True when a box was taken.
bool pickUpBox();

// Takes box i out of the table: the last live box moves into its slot.
void removeBox(int i);
