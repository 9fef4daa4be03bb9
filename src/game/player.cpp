#include "game/player.h"

#include <cmath>

#include "game/options.h"

static const float kDashSpeed = 18.0f;
static const float kDashTime = 0.18f;
static const float kDashCool = 2.0f;
static const float kFlySpeed = 6.0f;
static const float kEyeHeight = 1.65f;
static const float kPivotHeight = 2.0f;
static const int kArmSamples = 20;

Vec3 forwardDir(float yawDeg) {
    float y = degToRad(yawDeg);
    return {std::sin(y), 0, -std::cos(y)};
}

Vec3 rightDir(float yawDeg) {
    float y = degToRad(yawDeg);
    return {std::cos(y), 0, std::sin(y)};
}

void playerTurn(LoopState& s, float yawDeg, float pitchDeg) {
    player.yaw += yawDeg;
    s.pitch = std::fmax(std::fmin(s.pitch + pitchDeg, 80.0f), -80.0f);
}

void playerLook(LoopState& s, float dx, float dy) {
    // The sensitivity in force at this very move.
    float speed = kBaseLookSpeed * settings.mouseSensitivity;
    float up = settings.invertY ? -dy : dy;
    playerTurn(s, speed * dx, -speed * up);
}

// Horizontal wish direction, at most 1 long: keys give full length, a
// stick's partial tilt less; zero when nothing is held or it cancels.
static void wishDir(const MoveInput& in, float& wx, float& wz) {
    Vec3 f = forwardDir(player.yaw), r = rightDir(player.yaw);
    wx = 0; wz = 0;
    if (in.forward) { wx += f.x; wz += f.z; }
    if (in.back) { wx -= f.x; wz -= f.z; }
    if (in.left) { wx -= r.x; wz -= r.z; }
    if (in.right) { wx += r.x; wz += r.z; }
    wx += in.padAhead * f.x + in.padStrafe * r.x;
    wz += in.padAhead * f.z + in.padStrafe * r.z;
    float len = std::sqrt(wx * wx + wz * wz);
    if (len > 1) { wx /= len; wz /= len; }
}

bool playerJump() {
    if (!player.onGround) return false;
    player.vy = kJumpSpeed;
    player.onGround = false;
    return true;
}

bool playerDash(const MoveInput& in) {
    if (dashCool > 0) return false;
    float dx, dz;
    wishDir(in, dx, dz);
    float len = std::sqrt(dx * dx + dz * dz);
    if (len == 0) {   // nothing held, or opposite keys cancel
        Vec3 f = forwardDir(player.yaw);
        dx = f.x; dz = f.z;
    } else {
        // A dash is always full length, however far the stick leans.
        dx /= len; dz /= len;
    }
    dashVX = kDashSpeed * dx;
    dashVZ = kDashSpeed * dz;
    dashTime = kDashTime;
    dashCool = kDashCool;
    return true;
}

void playerMove(const MoveInput& in, float dt) {
    float wx = 0, wz = 0;
    if (!chatOpen) wishDir(in, wx, wz);

    dashCool -= dt;
    if (dashTime > 0) {
        dashTime -= dt;
        player.vx = dashVX;
        player.vz = dashVZ;
    } else {
        player.vx = kWalkSpeed * wx;
        player.vz = kWalkSpeed * wz;
    }

    if (flyMode) {
        player.vy = 0;
        if (!chatOpen) {
            if (in.up) player.vy = kFlySpeed;
            if (in.down) player.vy = -kFlySpeed;
        }
    } else {
        player.vy += kGravity * dt;
    }

    // One axis at a time; a hit undoes that axis' step instead of sliding to
    // the face, once per box hit.
    player.x += player.vx * dt;
    for (int i = 0; i < boxCount; i++)
        if (aabbOverlap(player.x, player.y, player.z, kBodyHalf, kBodyHeight, boxes[i]))
            player.x -= player.vx * dt;

    player.y += player.vy * dt;
    player.onGround = false;
    if (player.y <= 0) {
        player.y = 0;
        player.vy = 0;
        player.onGround = true;
    }
    for (int i = 0; i < boxCount; i++) {
        const Box& b = boxes[i];
        if (!aabbOverlap(player.x, player.y, player.z, kBodyHalf, kBodyHeight, b)) continue;
        if (player.vy < 0) {
            player.y = b.y + b.h;
            player.vy = 0;
            player.onGround = true;
        } else {
            player.y = b.y - kBodyHeight - 0.01f;
            player.vy = 0;
        }
    }

    player.z += player.vz * dt;
    for (int i = 0; i < boxCount; i++)
        if (aabbOverlap(player.x, player.y, player.z, kBodyHalf, kBodyHeight, boxes[i]))
            player.z -= player.vz * dt;

    player.x = std::fmax(std::fmin(player.x, kWorldBound), -kWorldBound);
    player.z = std::fmax(std::fmin(player.z, kWorldBound), -kWorldBound);
}

AnimResult playerAnimate(LoopState& s, bool walking, float dt) {
    AnimResult r = {};
    r.landed = player.onGround && !s.wasOnGround;
    s.wasOnGround = player.onGround;
    if (walking) {
        s.stepT += dt;
        if (s.stepT >= 0.38f) {
            r.step = true;
            s.stepT = 0;
        }
        s.modelPhase += kWalkCycleRate * dt;
        s.bobPhase += 10 * dt;
        s.bob = 0.05f * std::sin(s.bobPhase);
    } else {
        s.stepT = 0;
        s.bob *= 0.8f;
    }
    return r;
}

Camera cameraUpdate(const LoopState& s) {
    Camera c = {};
    if (fpsMode) {
        c.eye = {player.x, player.y + kEyeHeight + s.bob, player.z};
        Vec3 l = lookDir(player.yaw, s.pitch);
        c.target = {c.eye.x + l.x, c.eye.y + l.y, c.eye.z + l.z};
    } else {
        Vec3 pivot = {player.x, player.y + kPivotHeight + s.bob, player.z};
        float y = degToRad(player.yaw), p = degToRad(s.pitch);
        Vec3 a = {-std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p)};
        // Walk the arm outwards and stop just short of the ground or a box.
        float len = s.camDist;
        for (int i = 1; i <= kArmSamples; i++) {
            float t = i * s.camDist / kArmSamples;
            Vec3 q = {pivot.x + a.x * t, pivot.y + a.y * t, pivot.z + a.z * t};
            if (q.y <= 0.2f || insideAnyBox(q.x, q.y, q.z)) {
                len = t - 0.1f;
                break;
            }
        }
        if (len < 0.5f) len = 0.5f;
        c.eye = {pivot.x + a.x * len, pivot.y + a.y * len, pivot.z + a.z * len};
        c.target = pivot;
    }
    lookAtMatrix(c.eye, c.target, c.view);
    return c;
}
