/*
 * Turns input into the local player's view and movement and places the camera. Looking and moving
 * go to the shared fighter code; jumps, dashes, shots and throws do too and, in a room, are also
 * passed to the prediction or the server. The camera is either first person at eye height or third
 * person on an arm from a pivot above the player, shortened where the arm meets the ground or a
 * box. The fire checks add the chat and shop overlays to the fight's own checks.
 */
#include "game/player.h"

#include <cmath>

#include "game/options.h"
#include "game/room.h"
#include "sim/weapons.h"

static const float kEyeHeight = 1.65f;
static const float kPivotHeight = 2.0f;
static const int kArmSamples = 20;

void playerTurn(LoopState& s, float yawDeg, float pitchDeg) {
    localPlayer().body.yaw += yawDeg;
    // Pitch stays within ±80 degrees: 75 plus 10 gives 80.
    s.pitch = std::fmax(std::fmin(s.pitch + pitchDeg, 80.0f), -80.0f);
}

void playerLook(LoopState& s, float dx, float dy) {
    // The sensitivity in force at this very move.
    float speed = kBaseLookSpeed * settings.mouseSensitivity;
    // SDL's dy grows downwards, so by default moving the mouse down lowers the view; invertY flips
    // that. At sensitivity 1, moving 10 pixels sideways turns the yaw by 1.5 degrees.
    float up = settings.invertY ? -dy : dy;
    playerTurn(s, speed * dx, -speed * up);
}

// In a room the prediction remembers each jump and dash, to replay them
// after a refused move and to tell the server.
bool playerJump() {
    bool jumped = fighterJump(localPlayer());
    if (jumped && room.active) predictionJumped(room.pred);
    return jumped;
}

bool playerDash(const MoveInput& in) {
    bool dashed = fighterDash(localPlayer(), in);
    if (dashed && room.active) predictionDashed(room.pred);
    return dashed;
}

void playerMove(const MoveInput& in, float dt) {
    // With chat open the movement keys count for nothing, but fly mode is still passed on.
    MoveInput held = chatOpen ? MoveInput{} : in;
    held.fly = flyMode;
    fighterMove(world, kLocalPlayer, held, dt);
}

AnimResult playerAnimate(LoopState& s, bool walking, float dt) {
    const Player& player = localPlayer().body;
    AnimResult r = {};
    // True only on the first frame of ground contact, because wasOnGround is updated straight
    // after.
    r.landed = player.onGround && !s.wasOnGround;
    s.wasOnGround = player.onGround;
    if (walking) {
        s.stepT += dt;
        // One step sound every 0.38 s of walking: at dt 0.016 that is about every 24 frames.
        if (s.stepT >= 0.38f) {
            r.step = true;
            s.stepT = 0;
        }
        s.modelPhase += kWalkCycleRate * dt;
        s.bobPhase += 10 * dt;
        s.bob = 0.05f * std::sin(s.bobPhase);
    } else {
        s.stepT = 0;
        // Out of a walk the bob shrinks by a fifth each frame.
        s.bob *= 0.8f;
    }
    return r;
}

Camera cameraUpdate(const LoopState& s) { return cameraUpdateFor(s, localPlayer().body); }

Camera cameraUpdateFor(const LoopState& s, const Player& player) {
    Camera c = {};
    if (fpsMode) {
        c.eye = {player.x, player.y + kEyeHeight + s.bob, player.z};
        Vec3 l = lookDir(player.yaw, s.pitch);
        c.target = {c.eye.x + l.x, c.eye.y + l.y, c.eye.z + l.z};
    } else {
        Vec3 pivot = {player.x, player.y + kPivotHeight + s.bob, player.z};
        float y = degToRad(player.yaw), p = degToRad(s.pitch);
        // A unit vector from the pivot towards the camera; a positive pitch raises the camera
        // above the pivot.
        Vec3 a = {-std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p)};
        // Walk the arm outwards and stop just short of the ground or a box.
        float len = s.camDist;
        for (int i = 1; i <= kArmSamples; i++) {
            // Twenty samples evenly spaced along the arm: with camDist 5, one every 0.25.
            float t = i * s.camDist / kArmSamples;
            Vec3 q = {pivot.x + a.x * t, pivot.y + a.y * t, pivot.z + a.z * t};
            if (q.y <= 0.2f || insideAnyBox(q.x, q.y, q.z)) {
                // Stops 0.1 short of the first sample that hit.
                len = t - 0.1f;
                break;
            }
        }
        // Never closer than 0.5, even when the first sample already hits.
        if (len < 0.5f) len = 0.5f;
        c.eye = {pivot.x + a.x * len, pivot.y + a.y * len, pivot.z + a.z * len};
        c.target = pivot;
    }
    lookAtMatrix(c.eye, c.target, c.view);
    return c;
}

Camera cameraShaken(const Camera& c, Vec3 offset) {
    Camera out = c;
    out.eye = {c.eye.x + offset.x, c.eye.y + offset.y, c.eye.z + offset.z};
    // Eye and target move by the same offset, so the view's direction is unchanged.
    out.target = {c.target.x + offset.x, c.target.y + offset.y, c.target.z + offset.z};
    lookAtMatrix(out.eye, out.target, out.view);
    return out;
}

Vec3 muzzlePoint() { return muzzlePoint(localPlayer()); }

Vec3 aimDir(const LoopState& s) { return lookDir(localPlayer().body.yaw, s.pitch); }

// The shop holds back only the guns; a grenade is held back by the chat alone.
bool canFirePistol() { return canShootPistol(world, kLocalPlayer) && !chatOpen && !shopOpen; }

bool canFireAK() { return canShootAK(world, kLocalPlayer) && !chatOpen && !shopOpen; }

bool canThrowGrenade() { return canThrow(world, kLocalPlayer) && !chatOpen; }

void fireShot(const LoopState& s, int damage, float cooldown) {
    shoot(world, kLocalPlayer, aimDir(s), damage, cooldown);
}

// In a room the local world only shows the shot; the server fights it.
bool firePistol(const LoopState& s) {
    // shootPistol runs only once the checks pass, and the room hears of a shot only once it was
    // fired locally.
    if (!canFirePistol() || !shootPistol(world, kLocalPlayer, aimDir(s))) return false;
    if (room.active) roomShot(s, aimDir(s));
    return true;
}

bool fireAK(const LoopState& s) {
    if (!canFireAK() || !shootAK(world, kLocalPlayer, aimDir(s))) return false;
    if (room.active) roomShot(s, aimDir(s));
    return true;
}

bool throwGrenade(const LoopState& s) {
    if (!canThrowGrenade() || !lobGrenade(world, kLocalPlayer, aimDir(s))) return false;
    if (room.active) roomThrow(s, aimDir(s));
    return true;
}
