/*
 * Keeps the two latest position reports of another player, stamped with local ticks, and blends
 * between them for drawing. remoteJoined seeds both reports with the same one, and remoteReported
 * shifts the newest into the older. remoteSample picks the moment kRemoteDelayMs back,
 * remoteWalking judges from the ground between the two reports, and remoteShow joins them while
 * advancing the stored walk phase from the last drawn spot.
 */
#include "game/remote.h"

#include <cmath>

#include "core/math.h"

static RemoteReport reportFrom(const NetPlayer& p, uint32_t now) { return {p.x, p.y, p.z, p.ry, now}; }

RemotePlayer remoteJoined(const NetPlayer& p, uint32_t now) {
    RemotePlayer r = {};
    r.newest = reportFrom(p, now);
    // Both reports equal, so the sample is the newest until a second one arrives.
    r.older = r.newest;
    r.reports = 1;
    return r;
}

void remoteReported(RemotePlayer& r, const NetPlayer& p, uint32_t now) {
    r.older = r.newest;
    r.newest = reportFrom(p, now);
    // The count stays at 2 from here on.
    r.reports = 2;
}

static float lerp(float a, float b, float t) { return a + t * (b - a); }

RemoteSample remoteSample(const RemotePlayer& r, uint32_t now) {
    const RemoteReport& a = r.older;
    const RemoteReport& b = r.newest;
    // Tick differences are taken signed, so the wrap of the counter
    // (every 49.7 days) changes nothing.
    int32_t span = (int32_t)(b.tick - a.tick);
    // Example: older at 1000, newest at 1100, now 1150: into = 1150 - 100 - 1000 = 50, span 100, t
    // = 0.5.
    int32_t into = (int32_t)(now - kRemoteDelayMs - a.tick);
    // span <= 0 also covers two reports stamped in the same tick, so no division by zero.
    if (r.reports < 2 || span <= 0 || into >= span) return {b.x, b.y, b.z, wrapDegrees(b.ry)};
    float t = into <= 0 ? 0.0f : (float)into / (float)span;
    return {lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t), lerpDegrees(a.ry, b.ry, t)};
}

bool remoteWalking(const RemotePlayer& r, uint32_t now) {
    // Silent for kRemoteQuietMs, a figure stands even if its last two reports differ.
    if (r.reports < 2 || (int32_t)(now - r.newest.tick) >= (int32_t)kRemoteQuietMs) return false;
    return std::hypot(r.newest.x - r.older.x, r.newest.z - r.older.z) > kRemoteStillDistance;
}

RemoteSample remoteShow(RemotePlayer& r, uint32_t now) {
    RemoteSample at = remoteSample(r, now);
    if (!remoteWalking(r, now)) {
        r.walkPhase = 0;
    } else if (r.shown) {
        // Only ground distance (x, z) drives the stride, so a rise or fall alone does not move the
        // legs; a figure drawn for the first time keeps its phase.
        float phase = r.walkPhase + kRemoteStridePerUnit * std::hypot(at.x - r.shownX, at.z - r.shownZ);
        // Numbers no client would send (a jump across the float range) must
        // not leave the limbs undrawable for good.
        r.walkPhase = std::isfinite(phase) ? std::fmod(phase, kTwoPi) : 0.0f;
    }
    r.shownX = at.x;
    r.shownY = at.y;
    r.shownZ = at.z;
    r.shown = true;
    return at;
}
