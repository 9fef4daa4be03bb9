// Other players between their reports: where each figure is shown, which
// way it faces, and whether it walks or stands.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "core/math.h"
#include "game/remote.h"

namespace {

// y is tied to x at half its value, so the sample tests can check y's interpolation from x alone.
// memset clears every other field, username included.
NetPlayer at(float x, float z, float ry) {
    NetPlayer p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = 0.5f * x;
    p.z = z;
    p.ry = ry;
    return p;
}

// Two reports a hundred ms apart: from x 0 facing 350 to x 10 facing 10.
RemotePlayer twoReports(uint32_t first) {
    RemotePlayer r = remoteJoined(at(0, 0, 350), first);
    // z steps to -4 while x steps to 10, so every sampled point has z = -0.4 x, which the sample
    // table checks.
    remoteReported(r, at(10, -4, 10), first + 100);
    return r;
}

// Degrees from a to b the short way round.
float turnBetween(float a, float b) {
    // fmod of the absolute difference keeps d in [0, 360), and the smaller of d and 360 - d is the
    // short way. For example, 350 and 10 give d 340, then 20.
    float d = std::fmod(std::fabs(a - b), 360.0f);
    return std::fmin(d, 360.0f - d);
}

TEST(RemoteSample, ShownADelayBehindBetweenTheTwoNewestReports) {
    struct Case {
        const char* what;
        uint32_t now;       // reports came in at 1000 and 1100
        float x, ry;
    } cases[] = {
        {"the delayed moment at the older report", 1100, 0, 350},
        {"a quarter of the way", 1125, 2.5f, 355},
        {"midway, facing through north (0)", 1150, 5, 0},
        {"at the newest", 1200, 10, 10},
        {"past the newest: held there, not carried on", 1500, 10, 10},
        {"long past the newest", 60000, 10, 10},
        {"before the older report: held at the older", 1050, 0, 350},
    };
    // With reports at 1000 and 1100, every row is consistent with the shown moment being 100 ms
    // behind now. At 1150 it is 1050, halfway: x is 5, and facing is 0, because 350 turns 10
    // degrees toward 10. Outside the span between the reports the sample is held, never
    // extrapolated.
    RemotePlayer r = twoReports(1000);
    for (const Case& c : cases) {
        RemoteSample s = remoteSample(r, c.now);
        EXPECT_NEAR(s.x, c.x, 1e-4f) << c.what;
        EXPECT_NEAR(s.y, 0.5f * c.x, 1e-4f) << c.what;
        EXPECT_NEAR(s.z, -0.4f * c.x, 1e-4f) << c.what;
        EXPECT_LT(turnBetween(s.ry, c.ry), 1e-3f) << c.what << ": facing " << s.ry;
        // Facing is always reported within [0, 360).
        EXPECT_TRUE(s.ry >= 0 && s.ry < 360) << c.what << ": facing " << s.ry;
    }
}

TEST(RemoteSample, FacingTurnsTheShortWayRoundEitherWay) {
    // -170 to 170 crosses 180, a 20 degree turn. 720 counts as 0, so 0 to 90 gives 45 halfway.
    struct Case { float from, to, midway; } cases[] = {
        {350, 10, 0}, {10, 350, 0}, {90, 180, 135}, {-170, 170, 180}, {720, 90, 45},
    };
    for (const Case& c : cases) {
        RemotePlayer r = remoteJoined(at(0, 0, c.from), 1000);
        remoteReported(r, at(0, 0, c.to), 1100);
        float ry = remoteSample(r, 1150).ry;
        EXPECT_LT(turnBetween(ry, c.midway), 1e-3f) << c.from << " -> " << c.to << " gave " << ry;
    }
}

TEST(RemoteSample, OneReportIsHeldWhateverTheTime) {
    RemotePlayer r = remoteJoined(at(3, 7, -90), 1000);
    for (uint32_t now : {0u, 999u, 1000u, 1100u, 1000000u}) {
        RemoteSample s = remoteSample(r, now);
        EXPECT_EQ(s.x, 3) << now;
        EXPECT_EQ(s.z, 7) << now;
        // -90 comes back as 270, the same normalisation.
        EXPECT_NEAR(s.ry, 270, 1e-4f) << now;
    }
}

TEST(RemoteSample, TheTickCounterWrappingChangesNothing) {
    // The newer report's tick wraps past zero. Sampling at first + 150 must still give the halfway
    // point, x 5, and a tick well after the wrap must hold at the newest report.
    RemotePlayer r = twoReports(0xFFFFFFC0u);   // the newer one at 0x24
    EXPECT_NEAR(remoteSample(r, 0xFFFFFFC0u + 150).x, 5, 1e-4f);
    EXPECT_NEAR(remoteSample(r, 0x1000).x, 10, 1e-4f);
}

// Frames every 16 ms, each showing the figure as the world pass does.
struct Watch {
    RemotePlayer r;
    uint32_t now;
    void framesUntil(uint32_t until) {
        // now advances in 16 ms steps and ends just past until, so the next call continues from
        // there.
        for (; now <= until; now += 16) remoteShow(r, now);
    }
};

TEST(RemoteWalk, AMovingFigureWalksWithTheLocalStride) {
    // A second at walking speed down -Z, reported every 100 ms.
    const float perReport = kWalkSpeed / 10;
    Watch w = {remoteJoined(at(0, 0, 0), 1000), 1000};
    w.framesUntil(1099);
    EXPECT_EQ(w.r.walkPhase, 0) << "one report: standing";
    for (int i = 1; i <= 10; i++) {
        remoteReported(w.r, at(0, -perReport * (float)i, 0), 1000 + 100 * (uint32_t)i);
        w.framesUntil(1099 + 100 * (uint32_t)i);
        EXPECT_GT(w.r.walkPhase, 0) << "walking at report " << i;
    }
    w.framesUntil(2300);
    EXPECT_FLOAT_EQ(w.r.shownZ, -kWalkSpeed) << "the figure made it to the last report";
    // After one second of walking, the phase equals kWalkCycleRate wrapped into [0, 2π).
    EXPECT_NEAR(w.r.walkPhase, std::fmod(kWalkCycleRate, kTwoPi), 1e-3f)
        << "a second's walk turns the cycle as far as the local figure's second does";

    // The same spot reported again: the player stopped.
    remoteReported(w.r, at(0, -kWalkSpeed, 0), w.now);
    // Draws exactly one frame at the current time.
    w.framesUntil(w.now);
    EXPECT_EQ(w.r.walkPhase, 0);
    EXPECT_FLOAT_EQ(w.r.shownZ, -kWalkSpeed);
}

TEST(RemoteWalk, StandingWhenStillOrQuiet) {
    // joined is copied before still gets its second report, so joined holds only the join.
    RemotePlayer moving = twoReports(1000), still = remoteJoined(at(4, 4, 0), 1000), joined = still, jumping;
    remoteReported(still, at(4, 4, 90), 1100);   // turning on the spot
    jumping = remoteJoined(at(2, 2, 0), 1000);
    NetPlayer up = at(2, 2, 0);
    // Only the height changes, so the jumping row shows that vertical motion alone does not count
    // as walking.
    up.y += 1;
    remoteReported(jumping, up, 1100);
    struct Case {
        const char* what;
        const RemotePlayer& r;
        uint32_t now;
        bool walking;
    } cases[] = {
        {"two reports apart, just heard", moving, 1200, true},
        {"apart, quiet for just under five seconds", moving, 1100 + kRemoteQuietMs - 1, true},
        {"apart, quiet for five seconds", moving, 1100 + kRemoteQuietMs, false},
        {"apart, quiet for a minute", moving, 61100, false},
        {"two reports at one spot", still, 1200, false},
        {"only the join so far", joined, 1200, false},
        {"jumping on the spot", jumping, 1200, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remoteWalking(c.r, c.now), c.walking) << c.what;
        RemotePlayer r = c.r;
        // The phase is set nonzero and shown is set first, so a standing result must actively
        // reset the phase to 0.
        r.walkPhase = 2;
        r.shown = true;
        remoteShow(r, c.now);
        if (!c.walking) {
            EXPECT_EQ(r.walkPhase, 0) << c.what << ": shown standing";
        }
    }
    RemotePlayer quiet = moving;
    EXPECT_EQ(remoteShow(quiet, 1100 + kRemoteQuietMs).x, 10) << "a quiet player stays where last reported";
}

TEST(RemoteWalk, NumbersNoClientSendsLeaveTheLimbsDrawable) {
    // The two x values differ by more than a float can hold. The walk phase must still come out
    // finite.
    RemotePlayer r = remoteJoined(at(-3e38f, 0, 0), 1000);
    remoteReported(r, at(3e38f, 0, 0), 1100);
    remoteShow(r, 1150);
    remoteShow(r, 1200);
    EXPECT_TRUE(std::isfinite(r.walkPhase));
}

}  // namespace
