/*
 * Unit tests for player movement, collision, jumping, dashing, flying, mouse look, camera
 * placement and walk animation, run against the shared world test setup. Each test starts with no
 * boxes, adds the boxes it needs, then drives `playerMove` frame by frame with a fixed input. It
 * checks the local player's body, dash state and `LoopState` against expected numbers. Global
 * flags such as `chatOpen`, `flyMode` and `fpsMode` are set directly before the calls they affect.
 */
#include <cmath>

#include "game/player.h"
#include "unit/world_fixture.h"

namespace {

// Frame step of 1/60 s, so 60 frames of `run` simulate one second.
const float kDt = 1.0f / 60.0f;

// Box centred on x and z with its base at y, so makeBox(0,0,0,2,2,2) spans x,z in [-1,1] and y in
// [0,2]. Colour is fixed to white, and every other field stays zero from the brace init.
Box makeBox(float x, float y, float z, float w, float h, float d) {
    Box b = {};
    b.x = x; b.y = y; b.z = z;
    b.w = w; b.h = h; b.d = d;
    b.r = b.g = b.b = 1;
    return b;
}

class PlayerTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Empties the box list so only boxes added by the test itself can collide.
        world.boxCount = 0;
    }
    // Appends at `boxCount` and bumps it, so boxes must be added before the moves that should meet
    // them.
    void addBox(const Box& b) { world.boxes[world.boxCount++] = b; }
    // Repeats the same input every frame, which makes distances easy to derive from speed times
    // frames times dt.
    void run(const MoveInput& in, int frames, float dt = kDt) {
        for (int i = 0; i < frames; i++) playerMove(in, dt);
    }
};

const MoveInput kIdle = {};

TEST_F(PlayerTest, OverlapIsStrictOnEveryFace) {
    Box b = makeBox(0, 0, 0, 2, 2, 2);  // spans x,z in [-1, 1], y in [0, 2]
    // Half-width 0.5 and height 2 keep every face exactly representable.
    struct Case { float px, py, pz; bool overlap; } cases[] = {
        {0, 0, 0, true},
        {1.5f, 0, 0, false},       // body face touches x = 1
        {1.49f, 0, 0, true},
        {-1.5f, 0, 0, false},
        {0, 2, 0, false},          // feet exactly on the top
        {0, 1.99f, 0, true},
        {0, -2, 0, false},         // head exactly at the bottom
        {0, -1.99f, 0, true},
        {0, 0, -1.5f, false},
        {0, 0, 1.49f, true},
    };
    // The player here has half-width 0.5 and height 2; a face that only touches the box must
    // report no overlap.
    for (const Case& c : cases)
        EXPECT_EQ(aabbOverlap(c.px, c.py, c.pz, 0.5f, 2.0f, b), c.overlap)
            << "at " << c.px << "," << c.py << "," << c.pz;
}

TEST_F(PlayerTest, FirstFrameLandsOnTheGround) {
    run(kIdle, 1);
    // Exact equality is expected, so the ground landing must snap to y = 0 rather than approach
    // it.
    EXPECT_EQ(localPlayer().body.y, 0);
    EXPECT_TRUE(localPlayer().body.onGround);
}

TEST_F(PlayerTest, StandsOnABoxTopFrameAfterFrame) {
    addBox(makeBox(5, 0, 5, 2, 2, 2));
    localPlayer().body.x = 5; localPlayer().body.z = 5; localPlayer().body.y = 3;
    run(kIdle, 120);
    EXPECT_FLOAT_EQ(localPlayer().body.y, 2.0f);
    EXPECT_TRUE(localPlayer().body.onGround);
    EXPECT_EQ(localPlayer().body.vy, 0);
    // Still standing after many more frames: gravity sinks it, the box lifts it.
    run(kIdle, 300);
    EXPECT_FLOAT_EQ(localPlayer().body.y, 2.0f);
    EXPECT_TRUE(localPlayer().body.onGround);
}

TEST_F(PlayerTest, HeadBumpsALowCeiling) {
    addBox(makeBox(0, 2.5f, 0, 4, 1, 4));   // ceiling from y = 2.5
    run(kIdle, 1);
    // The jump is allowed only because the first idle frame put the body on the ground.
    ASSERT_TRUE(playerJump());
    EXPECT_FALSE(playerJump()) << "no second jump in the air";
    float peak = 0;
    for (int i = 0; i < 60; i++) {
        playerMove(kIdle, kDt);
        peak = std::fmax(peak, localPlayer().body.y);
    }
    // A ceiling at 2.5 minus head height 1.85 minus a 0.01 gap gives a peak of 0.64.
    EXPECT_NEAR(peak, 2.5f - 1.85f - 0.01f, 1e-4);
    EXPECT_TRUE(localPlayer().body.onGround);
    EXPECT_EQ(localPlayer().body.y, 0);
}

TEST_F(PlayerTest, JumpRisesAboutOnePointSix) {
    run(kIdle, 1);
    playerJump();
    float peak = 0;
    for (int i = 0; i < 120; i++) {
        playerMove(kIdle, kDt);
        peak = std::fmax(peak, localPlayer().body.y);
    }
    EXPECT_NEAR(peak, 1.6f, 0.15f);
    EXPECT_TRUE(localPlayer().body.onGround);
}

TEST_F(PlayerTest, WalkingIntoACornerOfTwoBoxesStepsBackTwice) {
    // The body already reaches into both boxes (as after a landing on their
    // edge); the step forward hits both and each hit undoes it once.
    addBox(makeBox(1.0f, 0, 0, 1, 2, 1));
    // The second box is offset 0.4 in z so that both overlap the body, which spans x -0.2..0.8. A
    // step of 5 units/s × 0.02 s = 0.1 is taken once and undone twice: 0.3 + 0.1 − 0.2 = 0.2.
    addBox(makeBox(1.0f, 0, 0.4f, 1, 2, 1));
    localPlayer().body.y = 0;
    localPlayer().body.yaw = 90;   // facing +X
    localPlayer().body.x = 0.3f;
    MoveInput fwd = {};
    fwd.forward = true;
    playerMove(fwd, 0.02f);
    EXPECT_NEAR(localPlayer().body.x, 0.3f - 0.1f, 1e-5) << "one step forward, two steps back";
}

TEST_F(PlayerTest, WalksAtFiveUnitsPerSecondAndNotFasterDiagonally) {
    MoveInput diag = {};
    diag.forward = true;
    diag.right = true;
    // One second of walking; forward plus right must still total 5 units, not 5√2.
    run(diag, 60);
    float dist = std::sqrt(localPlayer().body.x * localPlayer().body.x + localPlayer().body.z * localPlayer().body.z);
    EXPECT_NEAR(dist, 5.0f, 0.01f);
    EXPECT_GT(localPlayer().body.x, 0);     // right of facing -Z is +X
    EXPECT_LT(localPlayer().body.z, 0);     // forward is -Z
}

TEST_F(PlayerTest, WorldBoundsClampXAndZ) {
    // Twelve seconds at 5 units/s would reach 60 units, so each direction stops at the ±49 bound
    // instead.
    struct Case { float yaw; float expectX, expectZ; } cases[] = {
        {90, 49, 0}, {-90, -49, 0}, {0, 0, -49}, {180, 0, 49},
    };
    for (const Case& c : cases) {
        // Resets the whole body, including position, between cases.
        localPlayer().body = {};
        localPlayer().body.yaw = c.yaw;
        MoveInput fwd = {};
        fwd.forward = true;
        run(fwd, 60 * 12);
        EXPECT_NEAR(localPlayer().body.x, c.expectX, 1e-3) << "yaw " << c.yaw;
        EXPECT_NEAR(localPlayer().body.z, c.expectZ, 1e-3) << "yaw " << c.yaw;
    }
}

TEST_F(PlayerTest, DashCoversAboutThreePointTwoUnits) {
    run(kIdle, 1);
    ASSERT_TRUE(playerDash(kIdle));
    EXPECT_FALSE(playerDash(kIdle)) << "cooling down";
    // Runs 60 frames of 0.01 s, which is 0.6 s. That takes the 2 s cooldown down to 1.4 and
    // carries the dash about 3.24 units along −Z.
    run(kIdle, 60, 0.01f);
    EXPECT_NEAR(localPlayer().body.z, -3.24f, 0.2f) << "dashes forward when no key is held";
    EXPECT_NEAR(localPlayer().body.x, 0, 1e-4);
    EXPECT_NEAR(localPlayer().dashCool, 2.0f - 0.6f, 1e-3);
}

TEST_F(PlayerTest, DashFollowsHeldKeysAndCancellingKeysMeanForward) {
    MoveInput left = {};
    left.left = true;
    playerDash(left);
    // A held key sets the dash direction at speed 18, with no forward component.
    EXPECT_FLOAT_EQ(localPlayer().dashVX, -18);
    EXPECT_NEAR(localPlayer().dashVZ, 0, 1e-5);

    // Clears the cooldown so that the second dash is accepted.
    localPlayer().dashCool = 0;
    MoveInput cancel = {};
    cancel.left = cancel.right = true;
    // Left and right cancel out, so the dash falls back to forward (−Z) at full speed.
    playerDash(cancel);
    EXPECT_NEAR(localPlayer().dashVX, 0, 1e-5);
    EXPECT_FLOAT_EQ(localPlayer().dashVZ, -18);
}

TEST_F(PlayerTest, ChatOpenStopsWalkingButNotFalling) {
    chatOpen = true;
    localPlayer().body.y = 5;
    MoveInput fwd = {};
    fwd.forward = true;
    run(fwd, 10);
    // Walking input is ignored while chat is open, but gravity still lowers y from 5.
    EXPECT_EQ(localPlayer().body.vx, 0);
    EXPECT_EQ(localPlayer().body.vz, 0);
    EXPECT_EQ(localPlayer().body.z, 0);
    EXPECT_LT(localPlayer().body.y, 5);
}

TEST_F(PlayerTest, FlyModeRisesWithSpaceAndCtrlWins) {
    flyMode = true;
    MoveInput up = {};
    up.up = true;
    run(up, 60);
    // Flying rises 6 units in 60 frames, which is 6 units/s.
    EXPECT_NEAR(localPlayer().body.y, 6.0f, 0.01f);
    MoveInput both = up;
    both.down = true;
    run(both, 30);
    // With both keys held, the body descends 3 units in 30 frames, so down wins over up.
    EXPECT_NEAR(localPlayer().body.y, 3.0f, 0.01f);
    run(kIdle, 30);
    EXPECT_NEAR(localPlayer().body.y, 3.0f, 0.01f) << "no gravity while flying";
}

TEST_F(PlayerTest, PitchIsClampedToEightyDegrees) {
    LoopState s = loopStart();
    // Large mouse moves saturate pitch at ±80, with the sign inverted against dy. With the
    // starting yaw, 100 units of dx give a yaw of 15.
    playerLook(s, 0, -10000);
    EXPECT_EQ(s.pitch, 80);
    playerLook(s, 0, 10000);
    EXPECT_EQ(s.pitch, -80);
    playerLook(s, 100, 0);
    EXPECT_FLOAT_EQ(localPlayer().body.yaw, 15);
}

TEST_F(PlayerTest, ThirdPersonCameraSitsBehindAtFullArm) {
    LoopState s = loopStart();
    s.pitch = 0;
    // At pitch 0 the full arm puts the eye 5 behind on +Z and 2 up, aimed at the player.
    Camera c = cameraUpdate(s);
    EXPECT_NEAR(c.eye.z, 5.0f, 1e-4) << "behind a player facing -Z";
    EXPECT_NEAR(c.eye.y, 2.0f, 1e-4);
    EXPECT_NEAR(c.target.z, 0, 1e-4);
}

TEST_F(PlayerTest, ThirdPersonCameraPullsInBehindAWall) {
    // The wall spans z 2.75 to 3.25.
    addBox(makeBox(0, 0, 3.0f, 6, 4, 0.5f));   // wall spans z 2.75 .. 3.25
    LoopState s = loopStart();
    s.pitch = 0;
    Camera c = cameraUpdate(s);
    // Samples every 0.25; the first inside the wall is at t = 3.0.
    EXPECT_NEAR(c.eye.z, 2.9f, 1e-4);
    EXPECT_LT(c.eye.z, 2.75f + 0.25f);
}

TEST_F(PlayerTest, CameraArmKeepsHalfAUnitAtTheMinimum) {
    LoopState s = loopStart();
    s.camDist = 1;
    s.pitch = 0;
    // The box spans z 0.05 to 1.95, so the arm is blocked from its first sample and falls back to
    // the 0.5 minimum.
    addBox(makeBox(0, 0, 1.0f, 2, 4, 1.9f));   // its first sample is already inside
    Camera c = cameraUpdate(s);
    float dx = c.eye.x - c.target.x, dy = c.eye.y - c.target.y, dz = c.eye.z - c.target.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.5f, 1e-4);
}

TEST_F(PlayerTest, FirstPersonLooksAlongTheView) {
    fpsMode = true;
    localPlayer().body.yaw = 90;
    LoopState s = loopStart();
    s.pitch = 0;
    Camera c = cameraUpdate(s);
    // The first-person eye sits at height 1.65, and the target lies one unit ahead along the yaw.
    EXPECT_NEAR(c.eye.y, 1.65f, 1e-5);
    EXPECT_NEAR(c.target.x - c.eye.x, 1.0f, 1e-5);
    // The look-at matrix maps the target onto the -Z axis in front of the eye.
    float tx = c.target.x, ty = c.target.y, tz = c.target.z;
    // The matrix is read column-major, with the translation in m[12..14].
    const float* m = c.view;
    float vx = m[0] * tx + m[4] * ty + m[8] * tz + m[12];
    float vy = m[1] * tx + m[5] * ty + m[9] * tz + m[13];
    float vz = m[2] * tx + m[6] * ty + m[10] * tz + m[14];
    EXPECT_NEAR(vx, 0, 1e-5);
    EXPECT_NEAR(vy, 0, 1e-5);
    EXPECT_NEAR(vz, -1, 1e-5);
}

TEST_F(PlayerTest, HeadBobAndLandingFollowTheWalkingAnswer) {
    LoopState s = loopStart();
    localPlayer().body.onGround = false;
    // `landed` is true only on the frame where the body goes from air to ground.
    EXPECT_FALSE(playerAnimate(s, false, kDt).landed);
    localPlayer().body.onGround = true;
    EXPECT_TRUE(playerAnimate(s, false, kDt).landed);
    EXPECT_FALSE(playerAnimate(s, false, kDt).landed);

    int steps = 0;
    // Sixty frames is one second, and footsteps at 0.38 s and 0.76 s give 2.
    for (int i = 0; i < 60; i++) steps += playerAnimate(s, true, kDt).step;
    EXPECT_EQ(steps, 2) << "a footstep every 0.38 s of walking";
    EXPECT_NE(s.bob, 0);
    float bob = s.bob;
    playerAnimate(s, false, kDt);
    // Once walking stops, the bob decays by 0.8 per frame and the step timer resets to zero.
    EXPECT_FLOAT_EQ(s.bob, 0.8f * bob);
    EXPECT_EQ(s.stepT, 0);
}

}  // namespace
