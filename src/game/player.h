// The local player as the screen drives it: look and the camera that
// follows the body, and the body's moves and shots as the screen allows them
// (not while the chat or the shop has the input). The rules themselves are
// sim/'s. No window needed: input arrives as plain values.
#pragma once

#include "game/world.h"
#include "sim/body.h"

// Relative mouse motion in pixels turns the view.
void playerLook(LoopState& s, float dx, float dy);

// Turns the view by degrees (a gamepad's stick), pitch upward, kept in range.
void playerTurn(LoopState& s, float yawDeg, float pitchDeg);

// Returns true when the jump happened (the caller plays its sound).
bool playerJump();

// Returns true when the dash started (the caller plays its sound).
bool playerDash(const MoveInput& in);

// The body's move for this frame: the keys count only while the chat is
// closed, and the developer's flight is flyMode.
void playerMove(const MoveInput& in, float dt);

// What step 4 of the playing frame decides for the body after the world step.
struct AnimResult {
    bool landed;        // touched down this frame
    bool step;          // a footstep is due
};
AnimResult playerAnimate(LoopState& s, bool walking, float dt);

Camera cameraUpdate(const LoopState& s);
// The same camera on another body: a teammate followed while the player is down.
Camera cameraUpdateFor(const LoopState& s, const Player& body);

// The camera moved bodily by offset (a blast's shake), looking the same way.
Camera cameraShaken(const Camera& c, Vec3 offset);

// Where the local player's shots and throws leave from.
Vec3 muzzlePoint();

// The view direction from the player's yaw and the camera pitch.
Vec3 aimDir(const LoopState& s);

// The rules' conditions, and no shot while the shop or the chat is open:
// their clicks are theirs. Playing state, mouse buttons and whether the UI
// took the mouse are the caller's.
bool canFirePistol();
bool canFireAK();
bool canThrowGrenade();

// One bullet along the aim with the given damage; sets shootCool. Checks
// nothing: the firing functions below do.
void fireShot(const LoopState& s, int damage, float cooldown);

// Each checks its condition above and returns true when it fired/threw.
bool firePistol(const LoopState& s);
bool fireAK(const LoopState& s);
bool throwGrenade(const LoopState& s);
