// The local player's body: look, walk, jump, dash, fly, collide; and the
// camera that follows it. No window needed: input arrives as plain values.
#pragma once

#include "game/world.h"

// Movement keys held this frame (W, S, A, D; Space and left Ctrl for flying),
// and a gamepad stick's walk: strafe to the right and ahead, each -1..1, a
// partial tilt walking slower.
struct MoveInput {
    bool forward, back, left, right;
    bool up, down;
    float padStrafe, padAhead;
};

Vec3 forwardDir(float yawDeg);
Vec3 rightDir(float yawDeg);

// Relative mouse motion in pixels turns the view.
void playerLook(LoopState& s, float dx, float dy);

// Turns the view by degrees (a gamepad's stick), pitch upward, kept in range.
void playerTurn(LoopState& s, float yawDeg, float pitchDeg);

// Returns true when the jump happened (the caller plays its sound).
bool playerJump();

// Returns true when the dash started (the caller plays its sound).
bool playerDash(const MoveInput& in);

// Velocity from input, dash, gravity or flight, then axis-by-axis collision
// and the world bounds.
void playerMove(const MoveInput& in, float dt);

// What step 4 of the playing frame decides for the body after the world step.
struct AnimResult {
    bool landed;        // touched down this frame
    bool step;          // a footstep is due
};
AnimResult playerAnimate(LoopState& s, bool walking, float dt);

Camera cameraUpdate(const LoopState& s);
