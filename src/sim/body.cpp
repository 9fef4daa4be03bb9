#include "sim/body.h"

#include <cmath>

static const float kFlySpeed = 6.0f;

Vec3 forwardDir(float yawDeg) {
    float y = degToRad(yawDeg);
    return {std::sin(y), 0, -std::cos(y)};
}

Vec3 rightDir(float yawDeg) {
    float y = degToRad(yawDeg);
    return {std::cos(y), 0, std::sin(y)};
}

// Horizontal wish direction, at most 1 long: keys give full length, a
// stick's partial tilt less; zero when nothing is held or it cancels.
static void wishDir(const Player& body, const MoveInput& in, float& wx, float& wz) {
    Vec3 f = forwardDir(body.yaw), r = rightDir(body.yaw);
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

bool fighterJump(Fighter& f) {
    if (!f.body.onGround) return false;
    f.body.vy = kJumpSpeed;
    f.body.onGround = false;
    return true;
}

bool fighterDash(Fighter& f, const MoveInput& in) {
    if (f.dashCool > 0) return false;
    float dx, dz;
    wishDir(f.body, in, dx, dz);
    float len = std::sqrt(dx * dx + dz * dz);
    if (len == 0) {   // nothing held, or opposite keys cancel
        Vec3 ahead = forwardDir(f.body.yaw);
        dx = ahead.x; dz = ahead.z;
    } else {
        // A dash is always full length, however far the stick leans.
        dx /= len; dz /= len;
    }
    f.dashVX = kDashSpeed * dx;
    f.dashVZ = kDashSpeed * dz;
    f.dashTime = kDashTime;
    f.dashCool = kDashCool;
    return true;
}

void fighterMove(World& w, int p, const MoveInput& in, float dt) {
    Fighter& f = w.players[p];
    Player& body = f.body;
    // Down while the run goes on: the body lies where it fell. Once the run
    // is over the world stands still and the bodies are free again.
    if (f.down && !w.gameOverZ && !w.gameWon) {
        body.vx = body.vy = body.vz = 0;
        return;
    }
    float wx = 0, wz = 0;
    wishDir(body, in, wx, wz);

    f.dashCool -= dt;
    if (f.dashTime > 0) {
        f.dashTime -= dt;
        body.vx = f.dashVX;
        body.vz = f.dashVZ;
    } else {
        body.vx = kWalkSpeed * wx;
        body.vz = kWalkSpeed * wz;
    }

    if (in.fly) {
        body.vy = 0;
        if (in.up) body.vy = kFlySpeed;
        if (in.down) body.vy = -kFlySpeed;
    } else {
        body.vy += kGravity * dt;
    }

    // One axis at a time; a hit undoes that axis' step instead of sliding to
    // the face, once per box hit.
    const int count = w.boxCount;
    const Box* boxes = w.boxes.data();
    body.x += body.vx * dt;
    for (int i = 0; i < count; i++)
        if (aabbOverlap(body.x, body.y, body.z, kBodyHalf, kBodyHeight, boxes[i])) body.x -= body.vx * dt;

    body.y += body.vy * dt;
    body.onGround = false;
    if (body.y <= 0) {
        body.y = 0;
        body.vy = 0;
        body.onGround = true;
    }
    for (int i = 0; i < count; i++) {
        const Box& b = boxes[i];
        if (!aabbOverlap(body.x, body.y, body.z, kBodyHalf, kBodyHeight, b)) continue;
        if (body.vy < 0) {
            body.y = b.y + b.h;
            body.vy = 0;
            body.onGround = true;
        } else {
            body.y = b.y - kBodyHeight - 0.01f;
            body.vy = 0;
        }
    }

    body.z += body.vz * dt;
    for (int i = 0; i < count; i++)
        if (aabbOverlap(body.x, body.y, body.z, kBodyHalf, kBodyHeight, boxes[i])) body.z -= body.vz * dt;

    body.x = std::fmax(std::fmin(body.x, kWorldBound), -kWorldBound);
    body.z = std::fmax(std::fmin(body.z, kWorldBound), -kWorldBound);
}
