// The local player's body: look, walk, jump, dash, fly, collide; and the
// camera that follows it. No window needed: input arrives as plain values.
#pragma once

#include "game/world.h"

// Movement keys held this frame (W, S, A, D; Space and left Ctrl for flying).
struct MoveInput {
    bool forward, back, left, right;
    bool up, down;
};

struct Vec3 {
    float x, y, z;
};

struct Camera {
    Vec3 eye;
    Vec3 target;
    float view[16];     // column-major look-at matrix
};

// Column of half-width r standing from py to py+h against the unrotated box;
// touching faces do not overlap. Inline: every zombie tests every box each
// step, and as a call it was a large share of the step.
inline bool aabbOverlap(float px, float py, float pz, float r, float h, const Box& b) {
    return b.x + b.w / 2 > px - r && px + r > b.x - b.w / 2 &&
           b.y + b.h > py && py + h > b.y &&
           b.z + b.d / 2 > pz - r && pz + r > b.z - b.d / 2;
}

Vec3 forwardDir(float yawDeg);
Vec3 rightDir(float yawDeg);
Vec3 lookDir(float yawDeg, float pitchDeg);

// Relative mouse motion in pixels turns the view.
void playerLook(LoopState& s, float dx, float dy);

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

void lookAtMatrix(Vec3 eye, Vec3 target, float out[16]);
void perspectiveMatrix(float fovyRad, float aspect, float zNear, float zFar, float out[16]);
