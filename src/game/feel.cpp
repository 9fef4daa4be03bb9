/*
 * Keeps the fight's on-screen feedback as timers in a FightFeel. feelListen adds a reader that
 * hands each frame's events and deaths to fightFeel, with the local player's place for blast
 * distances. feelTick runs every timer down by the frame's time, and the HUD, camera and zombie
 * drawing read fades and offsets from the functions that only look.
 */
#include "game/feel.h"

#include <cmath>

#include "game/fight_feed.h"
#include "game/world.h"
#include "ui/hud.h"

// The shake's three sways, each at its own rate (radians per second), so it
// reads as a jolt rather than a swing.
static const float kSwayX = 71.0f, kSwayY = 53.0f, kSwayZ = 89.0f;
static const float kSwayYShare = 0.5f;   // the eye bobs up and down less than it sways

FightFeel fightFeel;

void feelTakeFight(FightFeel& f, const World& w, int me) {
    const Player& body = w.players[me].body;
    // The body's position is read once and given to every event, for the blasts' distances.
    for (const FightEvent& e : w.events) feelTakeEvent(f, e, me, {body.x, body.y, body.z});
    for (const ZombieDeath& d : w.deaths) feelTakeDeath(f, d, me);
}

static void feelReader(const World& w) { feelTakeFight(fightFeel, w, kLocalPlayer); }

void feelListen() { fightReaderAdd(feelReader); }

static void markFor(FightFeel& f, int mark) {
    // A kill still showing outranks a later hit.
    if (mark == kMarkHit && f.mark == kMarkKill && f.markT > 0) return;
    f.mark = mark;
    f.markT = mark == kMarkKill ? kKillMarkSeconds : kHitMarkSeconds;
}

void feelTakeEvent(FightFeel& f, const FightEvent& e, int me, Vec3 at) {
    switch (e.kind) {
    case kFightHit:
        f.flashT[e.zombie] = kFlashSeconds;
        if (e.player == me) markFor(f, kMarkHit);
        break;
    case kFightBite:
        if (e.player == me) f.biteT = kBiteEdgeSeconds;
        break;
    case kFightBlast: {
        float dx = e.x - at.x, dy = e.y - at.y, dz = e.z - at.z;
        // A blast 3 m away gives 1 - 3/12 = 0.75; at 12 m or farther, power is 0 or less and the
        // view stays still.
        float power = 1 - std::sqrt(dx * dx + dy * dy + dz * dz) / kShakeReach;
        if (power <= 0) break;
        // A second blast during a shake keeps the stronger one.
        if (f.shakeT <= 0 || power > f.shakePower) f.shakePower = power;
        // The timer restarts on every blast within reach, even a weaker one whose power was not
        // kept.
        f.shakeT = kShakeSeconds;
        break;
    }
    default: break;
    }
}

void feelTakeDeath(FightFeel& f, const ZombieDeath& d, int me) {
    // A dead zombie's flash goes at once, so its id leaves no entry behind.
    f.flashT.erase(d.id);
    if (d.killer == me) markFor(f, kMarkKill);
}

void feelKill(FightFeel& f) { markFor(f, kMarkKill); }

void feelTick(FightFeel& f, float dt) {
    f.markT = std::fmax(f.markT - dt, 0.0f);
    // The mark clears itself once its time is spent, so later reads see kMarkNone.
    if (f.markT <= 0) f.mark = kMarkNone;
    f.biteT = std::fmax(f.biteT - dt, 0.0f);
    f.shakeT = std::fmax(f.shakeT - dt, 0.0f);
    for (auto it = f.flashT.begin(); it != f.flashT.end();) {
        it->second -= dt;
        if (it->second <= 0) it = f.flashT.erase(it);
        else ++it;
    }
}

float hitMarkFade(const FightFeel& f) {
    if (f.mark == kMarkNone || f.markT <= 0) return 0;
    // With 0.05 s left the mark shows at 0.05 / 0.1 = 0.5; with more than 0.1 s left it stays at
    // 1.
    return std::fmin(f.markT / kMarkFadeSeconds, 1.0f);
}

float biteEdgeStrength(float healthFrac) {
    float h = std::fmin(std::fmax(healthFrac, 0.0f), 1.0f);
    // Linear between the two ends: half health gives 0.9 + (0.5 - 0.9) * 0.5 = 0.7; health outside
    // 0..1 is clamped first.
    return kBiteEdgeAtNone + (kBiteEdgeAtFull - kBiteEdgeAtNone) * h;
}

float biteEdgeNow(const FightFeel& f, float healthFrac) {
    if (f.biteT <= 0) return 0;
    return biteEdgeStrength(healthFrac) * std::fmin(f.biteT / kBiteFadeSeconds, 1.0f);
}

Vec3 shakeOffset(const FightFeel& f, float worldTime, bool reduceMotion) {
    if (reduceMotion || f.shakeT <= 0) return {0, 0, 0};
    // The swing falls linearly with the time left: a blast at the feet starts at 0.12 m and
    // reaches 0 as shakeT does.
    float a = kShakeMetres * f.shakePower * f.shakeT / kShakeSeconds;
    return {a * std::sin(kSwayX * worldTime), kSwayYShare * a * std::sin(kSwayY * worldTime),
            a * std::sin(kSwayZ * worldTime)};
}

float zombieFlash(const FightFeel& f, uint32_t id) {
    auto it = f.flashT.find(id);
    return it == f.flashT.end() ? 0 : std::fmin(it->second / kFlashSeconds, 1.0f);
}

void zombieFlashes(const FightFeel& f, const std::vector<Zombie>& list, std::vector<float>& out) {
    out.resize(list.size());
    // With no flashes at all, each zombie gets 0 without a lookup in the map.
    for (size_t i = 0; i < list.size(); i++) out[i] = f.flashT.empty() ? 0 : zombieFlash(f, list[i].id);
}
