#include "sim/bot.h"

#include <cmath>

#include "sim/body.h"
#include "sim/weapons.h"

static const float kBackAwayReach = 9.0f;   // closer than this, the bot backs away
static const float kSeekReach = 16.0f;      // farther than this, it goes after the zombie
static const float kCrowdReach = 4.0f;      // zombies this close to the target make a crowd
static const int kCrowdSize = 5;
static const float kThrowNear = 4.0f, kThrowFar = 9.0f;   // a thrown grenade lands about here
static const float kChestHeight = 0.9f;
static const int kSightSamples = 16;        // points along the line of fire tested against the boxes

void botPlay(World& w, int p, float dt) {
    Fighter& f = w.players[p];
    if (f.down || w.gameOverZ || w.gameWon) return;
    const Player& body = f.body;

    // The nearest living zombie, the earlier on a tie.
    const Zombie* target = nullptr;
    float best = 0;
    for (const Zombie& z : w.zombies) {
        if (!z.alive) continue;
        float dx = z.x - body.x, dz = z.z - body.z;
        float d2 = dx * dx + dz * dz;
        if (!target || d2 < best) {
            target = &z;
            best = d2;
        }
    }
    MoveInput in = {};
    if (!target) {
        fighterMove(w, p, in, dt);
        return;
    }
    float dx = target->x - body.x, dz = target->z - body.z;
    float dist = std::sqrt(best);
    // Turned to it: forwardDir(yaw) is (sin yaw, 0, -cos yaw).
    f.body.yaw = std::atan2(dx, -dz) * 180.0f / kPi;
    Vec3 from = muzzlePoint(f);
    float ax = target->x - from.x, ay = target->y + kChestHeight - from.y, az = target->z - from.z;
    // A box in the line of fire: round it, closing in, instead.
    bool blocked = false;
    for (int i = 1; i < kSightSamples && !blocked; i++) {
        float t = (float)i / (float)kSightSamples;
        blocked = insideAnyBox(w, from.x + t * ax, from.y + t * ay, from.z + t * az);
    }
    in.back = !blocked && dist < kBackAwayReach;
    in.forward = blocked || dist > kSeekReach;
    in.right = blocked;
    fighterMove(w, p, in, dt);

    float len = std::sqrt(ax * ax + ay * ay + az * az);
    if (len > 0 && !blocked) {
        Vec3 aim = {ax / len, ay / len, az / len};
        if (holdingAK(f)) shootAK(w, p, aim);
        else shootPistol(w, p, aim);
    }

    if (dist < kThrowNear || dist > kThrowFar || !canThrow(w, p)) return;
    int crowd = 0;
    for (const Zombie& z : w.zombies) {
        float cx = z.x - target->x, cz = z.z - target->z;
        crowd += z.alive && cx * cx + cz * cz < kCrowdReach * kCrowdReach;
    }
    if (crowd >= kCrowdSize) lobGrenade(w, p, {dx / dist, 0, dz / dist});
}
