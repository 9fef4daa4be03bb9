#include "game/player.h"

#include <cmath>

static const float kPi = 3.1415927f;
static const float kDashSpeed = 18.0f;
static const float kDashTime = 0.18f;
static const float kDashCool = 2.0f;
static const float kFlySpeed = 6.0f;
static const float kEyeHeight = 1.65f;
static const float kPivotHeight = 2.0f;
static const int kArmSamples = 20;

static float rad(float deg) { return deg * kPi / 180.0f; }

Vec3 forwardDir(float yawDeg) {
    float y = rad(yawDeg);
    return {std::sin(y), 0, -std::cos(y)};
}

Vec3 rightDir(float yawDeg) {
    float y = rad(yawDeg);
    return {std::cos(y), 0, std::sin(y)};
}

Vec3 lookDir(float yawDeg, float pitchDeg) {
    float y = rad(yawDeg), p = rad(pitchDeg);
    return {std::sin(y) * std::cos(p), std::sin(p), -std::cos(y) * std::cos(p)};
}

void playerLook(LoopState& s, float dx, float dy) {
    player.yaw += 0.15f * dx;
    s.pitch = std::fmax(std::fmin(s.pitch - 0.15f * dy, 80.0f), -80.0f);
}

// Normalised horizontal wish direction; zero when nothing is held or it cancels.
static void wishDir(const MoveInput& in, float& wx, float& wz) {
    Vec3 f = forwardDir(player.yaw), r = rightDir(player.yaw);
    wx = 0; wz = 0;
    if (in.forward) { wx += f.x; wz += f.z; }
    if (in.back) { wx -= f.x; wz -= f.z; }
    if (in.left) { wx -= r.x; wz -= r.z; }
    if (in.right) { wx += r.x; wz += r.z; }
    float len = std::sqrt(wx * wx + wz * wz);
    if (len > 0) { wx /= len; wz /= len; }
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
    if (dx == 0 && dz == 0) {   // nothing held, or opposite keys cancel
        Vec3 f = forwardDir(player.yaw);
        dx = f.x; dz = f.z;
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
        s.modelPhase += 8 * dt;
        s.bobPhase += 10 * dt;
        s.bob = 0.05f * std::sin(s.bobPhase);
    } else {
        s.stepT = 0;
        s.bob *= 0.8f;
    }
    return r;
}

static bool strictlyInsideBox(Vec3 p) {
    for (int i = 0; i < boxCount; i++) {
        const Box& b = boxes[i];
        if (b.x - b.w / 2 < p.x && p.x < b.x + b.w / 2 && b.y < p.y && p.y < b.y + b.h &&
            b.z - b.d / 2 < p.z && p.z < b.z + b.d / 2)
            return true;
    }
    return false;
}

Camera cameraUpdate(const LoopState& s) {
    Camera c = {};
    if (fpsMode) {
        c.eye = {player.x, player.y + kEyeHeight + s.bob, player.z};
        Vec3 l = lookDir(player.yaw, s.pitch);
        c.target = {c.eye.x + l.x, c.eye.y + l.y, c.eye.z + l.z};
    } else {
        Vec3 pivot = {player.x, player.y + kPivotHeight + s.bob, player.z};
        float y = rad(player.yaw), p = rad(s.pitch);
        Vec3 a = {-std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p)};
        // Walk the arm outwards and stop just short of the ground or a box.
        float len = s.camDist;
        for (int i = 1; i <= kArmSamples; i++) {
            float t = i * s.camDist / kArmSamples;
            Vec3 q = {pivot.x + a.x * t, pivot.y + a.y * t, pivot.z + a.z * t};
            if (q.y <= 0.2f || strictlyInsideBox(q)) {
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

static Vec3 normalise(Vec3 v) {
    float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (l > 0) { v.x /= l; v.y /= l; v.z /= l; }
    return v;
}

static Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void lookAtMatrix(Vec3 eye, Vec3 target, float m[16]) {
    Vec3 f = normalise({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    Vec3 sv = normalise(cross(f, {0, 1, 0}));
    Vec3 u = cross(sv, f);
    // Rows s, u, -f; stored column-major for glLoadMatrixf.
    m[0] = sv.x; m[4] = sv.y; m[8] = sv.z;  m[12] = -dot(sv, eye);
    m[1] = u.x;  m[5] = u.y;  m[9] = u.z;   m[13] = -dot(u, eye);
    m[2] = -f.x; m[6] = -f.y; m[10] = -f.z; m[14] = dot(f, eye);
    m[3] = 0;    m[7] = 0;    m[11] = 0;    m[15] = 1;
}

void perspectiveMatrix(float fovyRad, float aspect, float zNear, float zFar, float m[16]) {
    float f = 1.0f / std::tan(fovyRad / 2);
    for (int i = 0; i < 16; i++) m[i] = 0;
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1;
    m[14] = 2 * zFar * zNear / (zNear - zFar);
}
