// A player's body in the arena: walk, jump, dash, fly, collide. Input
// arrives as plain values; where the player looks is the caller's.
#pragma once

#include "core/math.h"
#include "sim/world.h"

// Movement keys held this frame (W, S, A, D; Space and left Ctrl for
// flying, which only a body in flight obeys), and a gamepad stick's walk:
// strafe to the right and ahead, each -1..1, a partial tilt walking slower.
struct MoveInput {
    bool forward, back, left, right;
    bool up, down;
    float padStrafe, padAhead;
    bool fly;    // the developer's flight: no gravity, up and down by keys
};

// A dash: this fast, this long, then not again for kDashCool seconds.
const float kDashSpeed = 18.0f;
const float kDashTime = 0.18f;
const float kDashCool = 2.0f;

Vec3 forwardDir(float yawDeg);
Vec3 rightDir(float yawDeg);

// Returns true when the jump happened (the caller plays its sound).
bool fighterJump(Fighter& f);

// Returns true when the dash started (the caller plays its sound).
bool fighterDash(Fighter& f, const MoveInput& in);

// Velocity from input, dash, gravity or flight, then axis-by-axis collision
// with the world's boxes and the arena's bounds.
void fighterMove(World& w, int p, const MoveInput& in, float dt);
