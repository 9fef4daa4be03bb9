// The game's picture of a room against scripted snapshots: its own body
// predicted and reconciled with the server's acknowledgements, the others
// and the zombies drawn between snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "game/room.h"
#include "sim/body.h"

namespace {

const float kFrameDt = 1.0f / 60.0f;
const int kMe = 0;
// Open ground, no box within reach of a few seconds' walk towards -Z.
const float kStartX = 30.0f, kStartZ = 30.0f;

float onWireStep(float v) { return std::round(v * kWirePosScale) / kWirePosScale; }

struct Walk {
    World w;
    RoomPrediction p = predictionStart();
    std::vector<MoveInput> moves;          // by frame
    std::vector<PredictedBody> sentState;  // by input seq - 1

    Walk() {
        w.players[kMe].body = {kStartX, 0, kStartZ, 0, 0, 0, 0, true};
    }

    // One frame: its jump or dash, its move, its input (one a frame).
    RoomInput frame(const MoveInput& in, bool jump, bool dash, uint32_t nowMs) {
        Fighter& f = w.players[kMe];
        if (jump && fighterJump(f)) predictionJumped(p);
        if (dash && fighterDash(f, in)) predictionDashed(p);
        predictionMove(p, w, kMe, in, kFrameDt);
        moves.push_back(in);
        sentState.push_back({f.body, f.dashTime, f.dashCool, f.dashVX, f.dashVZ});
        return predictionInput(p, w, kMe, 0, 0, nowMs);
    }
};

MoveInput ahead() {
    MoveInput in = {};
    in.forward = true;
    return in;
}

struct LegalRow {
    const char* name;
    std::function<MoveInput(int)> move;   // by frame
    int jumpAt, dashAt;                   // -1: none
    int ackLag;                           // inputs the server's acknowledgement trails by
};

class RoomLegalWalk : public ::testing::TestWithParam<LegalRow> {};

}  // namespace

// The server takes every move: its acknowledgements carry what was sent,
// on the wire's step. Not one correction.
TEST_P(RoomLegalWalk, NeverCorrects) {
    const LegalRow& row = GetParam();
    Walk walk;
    std::vector<RoomInput> sent;
    const int frames = 120;
    for (int i = 0; i < frames; i++) {
        sent.push_back(walk.frame(row.move(i), i == row.jumpAt, i == row.dashAt, (uint32_t)(i * 17)));
        int acked = i - row.ackLag;
        // A snapshot every third frame, acknowledging the newest input applied.
        if (acked >= 0 && i % 3 == 0) {
            const RoomInput& in = sent[(size_t)acked];
            EXPECT_FALSE(predictionReconcile(walk.p, walk.w, kMe, in.seq, onWireStep(in.x), onWireStep(in.y),
                                             onWireStep(in.z)));
        }
    }
    EXPECT_EQ(0, walk.p.corrections);
    EXPECT_EQ(0.0f, walk.p.correctionTotal);
    // And the walk went somewhere: the test did move the body.
    EXPECT_GT(std::hypot(walk.w.players[kMe].body.x - kStartX, walk.w.players[kMe].body.z - kStartZ), 3.0f);
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomLegalWalk,
                         ::testing::Values(
                             LegalRow{"Ahead", [](int) { return ahead(); }, -1, -1, 4},
                             LegalRow{"AheadAckedAtOnce", [](int) { return ahead(); }, -1, -1, 0},
                             LegalRow{"JumpMidWalk", [](int) { return ahead(); }, 30, -1, 6},
                             LegalRow{"DashMidWalk", [](int) { return ahead(); }, -1, 40, 6},
                             LegalRow{"ZigZag",
                                      [](int i) {
                                          MoveInput in = ahead();
                                          in.left = (i / 20) % 2 == 0;
                                          in.right = !in.left;
                                          return in;
                                      },
                                      50, 80, 5}),
                         [](const ::testing::TestParamInfo<LegalRow>& info) { return std::string(info.param.name); });

namespace {

struct RefusedRow {
    const char* name;
    int refusedSeq;     // the input the server refused
    int heldAtSeq;      // where it keeps the player: after this input (0: the start)
    int frames;
    int jumpAt;
};

class RoomRefusedMove : public ::testing::TestWithParam<RefusedRow> {};

}  // namespace

// The server keeps its own place for a refused input: the body goes back
// there and the frames after the refused one are made again on top of it.
TEST_P(RoomRefusedMove, SnapsBackAndReappliesLaterInputs) {
    const RefusedRow& row = GetParam();
    Walk walk;
    for (int i = 0; i < row.frames; i++) walk.frame(ahead(), i == row.jumpAt, false, (uint32_t)(i * 17));
    PredictedBody held = row.heldAtSeq == 0
                             ? PredictedBody{{kStartX, 0, kStartZ, 0, 0, 0, 0, true}, 0, 0, 0, 0}
                             : walk.sentState[(size_t)row.heldAtSeq - 1];
    float sx = onWireStep(held.body.x), sy = onWireStep(held.body.y), sz = onWireStep(held.body.z);

    // What the frames after the refused input make from the server's place.
    World expect;
    Fighter& e = expect.players[kMe];
    PredictedBody from = walk.sentState[(size_t)row.refusedSeq - 1];
    e.body = from.body;
    e.body.x = sx;
    e.body.y = sy;
    e.body.z = sz;
    e.dashTime = from.dashTime;
    e.dashCool = from.dashCool;
    for (int i = row.refusedSeq; i < row.frames; i++) {
        if (i == row.jumpAt) fighterJump(e);
        fighterMove(expect, kMe, walk.moves[(size_t)i], kFrameDt);
    }

    Player before = walk.w.players[kMe].body;
    ASSERT_TRUE(predictionReconcile(walk.p, walk.w, kMe, (uint32_t)row.refusedSeq, sx, sy, sz));
    const Player& now = walk.w.players[kMe].body;
    EXPECT_FLOAT_EQ(e.body.x, now.x);
    EXPECT_FLOAT_EQ(e.body.y, now.y);
    EXPECT_FLOAT_EQ(e.body.z, now.z);
    EXPECT_EQ(1, walk.p.corrections);
    float moved = std::sqrt((before.x - now.x) * (before.x - now.x) + (before.y - now.y) * (before.y - now.y) +
                            (before.z - now.z) * (before.z - now.z));
    EXPECT_NEAR(moved, walk.p.correctionMax, 1e-5f);
    EXPECT_GT(walk.p.correctionMax, kRoomCorrectionEpsilon);
    // The same acknowledgement again changes nothing more.
    EXPECT_FALSE(predictionReconcile(walk.p, walk.w, kMe, (uint32_t)row.refusedSeq, sx, sy, sz));
    EXPECT_EQ(1, walk.p.corrections);
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomRefusedMove,
                         ::testing::Values(RefusedRow{"HeldAtTheStart", 10, 0, 30, -1},
                                           RefusedRow{"HeldTwoInputsBack", 20, 18, 40, -1},
                                           RefusedRow{"TheNewestInput", 25, 5, 25, -1},
                                           RefusedRow{"AJumpAfterTheRefusal", 12, 2, 40, 20}),
                         [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// ---- Interpolation ----------------------------------------------------------

namespace {

const uint32_t kArrive = 50000;   // the local tick the first snapshot comes in at

WireZombie zombieAt(uint32_t id, float x, float z) {
    WireZombie zb = {};
    zb.id = id;
    zb.x = x;
    zb.z = z;
    zb.hp = zb.maxHp = 20;
    zb.tier = 1;
    return zb;
}

RoomSnapshot snapAt(uint32_t seq, uint32_t serverMs, std::vector<WireZombie> zombies) {
    RoomSnapshot s = {};
    s.seq = seq;
    s.serverTimeMs = serverMs;
    s.playerCount = 2;
    s.zombies = std::move(zombies);
    return s;
}

const Zombie* byId(const std::vector<Zombie>& list, uint32_t id) {
    for (const Zombie& z : list)
        if (z.id == id) return &z;
    return nullptr;
}

struct MidRow {
    uint32_t afterMs;     // local ms after the second snapshot came in
    float frac;           // where between the two snapshots that draws
};

class RoomViewBetween : public ::testing::TestWithParam<MidRow> {};

}  // namespace

// Each zombie by id between the two snapshots around the drawn time, which
// runs kRoomViewDelayMs behind the newest.
TEST_P(RoomViewBetween, ZombiesAndPlayersByIdBetweenTwoSnapshots) {
    const MidRow& row = GetParam();
    RoomView v = viewStart(kArrive);
    RoomSnapshot a = snapAt(1, 1000, {zombieAt(1, 0, 0), zombieAt(7, 10, -4)});
    RoomSnapshot b = snapAt(2, 1100, {zombieAt(1, 2, 0), zombieAt(7, 14, -8)});
    a.players[1] = {};
    a.players[1].present = true;
    a.players[1].x = 4;
    b.players[1] = a.players[1];
    b.players[1].x = 8;
    viewTake(v, a, kArrive);
    viewTake(v, b, kArrive + 100);
    viewAdvance(v, kArrive + 100 + row.afterMs);
    EXPECT_EQ(1000u + (uint32_t)(row.frac * 100), viewTimeMs(v));

    std::vector<Zombie> zs;
    viewZombies(v, zs);
    ASSERT_EQ(2u, zs.size());
    const Zombie* z1 = byId(zs, 1);
    const Zombie* z7 = byId(zs, 7);
    ASSERT_TRUE(z1 && z7);
    EXPECT_NEAR(2 * row.frac, z1->x, 1e-4f);
    EXPECT_NEAR(10 + 4 * row.frac, z7->x, 1e-4f);
    EXPECT_NEAR(-4 - 4 * row.frac, z7->z, 1e-4f);
    WireFighter f;
    ASSERT_TRUE(viewFighter(v, 1, f));
    EXPECT_NEAR(4 + 4 * row.frac, f.x, 1e-4f);
    EXPECT_FALSE(viewFighter(v, 2, f)) << "a slot nobody holds is not drawn";
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomViewBetween,
                         ::testing::Values(MidRow{0, 0.0f}, MidRow{25, 0.25f}, MidRow{50, 0.5f}, MidRow{75, 0.75f}));

// A zombie only in the older snapshot (killed) or only in the newer (just
// come) stands where that snapshot has it; the one in both is between.
TEST(RoomView, AZombieThatComesOrGoesStandsAsItsSnapshotHasIt) {
    RoomView v = viewStart(kArrive);
    viewTake(v, snapAt(1, 1000, {zombieAt(1, 1, 1), zombieAt(2, 0, 0)}), kArrive);
    viewTake(v, snapAt(2, 1100, {zombieAt(2, 4, 0), zombieAt(3, -5, 6)}), kArrive + 100);
    viewAdvance(v, kArrive + 150);
    std::vector<Zombie> zs;
    viewZombies(v, zs);
    ASSERT_EQ(3u, zs.size());
    ASSERT_TRUE(byId(zs, 1) && byId(zs, 2) && byId(zs, 3));
    EXPECT_FLOAT_EQ(1, byId(zs, 1)->x);
    EXPECT_FLOAT_EQ(2, byId(zs, 2)->x);
    EXPECT_FLOAT_EQ(-5, byId(zs, 3)->x);
    EXPECT_FLOAT_EQ(6, byId(zs, 3)->z);
    // Once the newer one is reached, the one that went is gone.
    viewAdvance(v, kArrive + 200);
    viewZombies(v, zs);
    EXPECT_EQ(nullptr, byId(zs, 1));
    ASSERT_EQ(2u, zs.size());
}

// When the snapshots stop, the figures stop at the newest: nothing is
// guessed ahead, however long the silence.
TEST(RoomView, NoGuessingAheadWhenSnapshotsStop) {
    RoomView v = viewStart(kArrive);
    viewTake(v, snapAt(1, 1000, {zombieAt(1, 0, 0)}), kArrive);
    viewTake(v, snapAt(2, 1050, {zombieAt(1, 1, 0)}), kArrive + 50);
    std::vector<Zombie> zs;
    for (uint32_t t = kArrive + 50; t <= kArrive + 3000; t += 16) {
        viewAdvance(v, t);
        EXPECT_LE(viewTimeMs(v), 1050u);
        viewZombies(v, zs);
        ASSERT_EQ(1u, zs.size());
        EXPECT_LE(zs[0].x, 1.0f);
    }
    EXPECT_EQ(1050u, viewTimeMs(v));
    EXPECT_FLOAT_EQ(1.0f, zs[0].x);
}

// The link counts as lost once no snapshot has come for over a second,
// from the link's opening while none has come yet; a new one ends it.
TEST(RoomView, QuietForOverASecondIsLost) {
    struct Row {
        const char* what;
        bool anySnapshot;
        uint32_t sinceMs;
        bool quiet;
    };
    const Row rows[] = {
        {"none yet, just opened", false, 0, false},
        {"none yet, a second", false, kRoomQuietLostMs, false},
        {"none yet, past a second", false, kRoomQuietLostMs + 1, true},
        {"one came, at once", true, 0, false},
        {"one came, a second ago", true, kRoomQuietLostMs, false},
        {"one came, past a second", true, kRoomQuietLostMs + 1, true},
        {"one came, ten seconds", true, 10 * kRoomQuietLostMs, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RoomView v = viewStart(kArrive);
        if (r.anySnapshot) viewTake(v, snapAt(1, 1000, {}), kArrive);
        EXPECT_EQ(r.quiet, viewQuiet(v, kArrive + r.sinceMs));
    }
    RoomView v = viewStart(kArrive);
    viewTake(v, snapAt(1, 1000, {}), kArrive);
    ASSERT_TRUE(viewQuiet(v, kArrive + 2000));
    viewTake(v, snapAt(2, 1050, {}), kArrive + 2000);
    EXPECT_FALSE(viewQuiet(v, kArrive + 2001));
}

// Snapshots every 50 ms of server time arrive with jitter and once after a
// long gap; frames come every 16 ms. A zombie walking at a steady speed is
// never drawn moving faster than that speed allows, give or take the
// drawn time's catching up.
TEST(RoomView, ZombiesNeverJumpPastTheirSpeed) {
    const float speed = 2.0f;   // m/s
    const uint32_t jitter[] = {0, 20, 5, 35, 0, 12, 40, 3, 400, 10, 0, 25, 0, 0, 30, 8};
    RoomView v = viewStart(kArrive);
    uint32_t serverMs = 1000, arriveMs = kArrive;
    std::vector<std::pair<uint32_t, RoomSnapshot>> due;   // local tick it arrives, snapshot
    for (int i = 0; i < 120; i++) {
        float x = speed * (float)(serverMs - 1000) / 1000.0f;
        due.push_back({arriveMs + jitter[i % 16], snapAt((uint32_t)i + 1, serverMs, {zombieAt(1, x, 0)})});
        serverMs += 50;
        arriveMs += 50;
    }
    size_t next = 0;
    std::vector<Zombie> zs;
    float lastX = -1;
    uint32_t lastT = 0;
    int framesMoved = 0;
    for (uint32_t t = kArrive; t < arriveMs + 1000; t += 16) {
        for (; next < due.size() && due[next].first <= t; next++) viewTake(v, due[next].second, due[next].first);
        viewAdvance(v, t);
        viewZombies(v, zs);
        if (zs.empty()) continue;
        if (lastX >= 0) {
            float dt = (float)(t - lastT) / 1000.0f;
            float step = zs[0].x - lastX;
            EXPECT_GE(step, -1e-4f) << "at " << t;
            EXPECT_LE(step, speed * dt * (1 + kRoomViewCatchUp) + 1e-3f) << "at " << t;
            if (step > 0) framesMoved++;
        }
        lastX = zs[0].x;
        lastT = t;
    }
    EXPECT_GT(framesMoved, 300) << "the zombie was drawn walking";
    EXPECT_NEAR(speed * 119 * 0.05f, lastX, 1e-3f) << "and reached the newest snapshot's place";
}

// However fast the frames come, no more inputs go than the server takes.
TEST(RoomInputRate, AtMostSixtyASecond) {
    for (uint32_t frameMs : {1u, 4u, 7u, 16u, 17u, 33u}) {
        SCOPED_TRACE(frameMs);
        RoomPrediction p = predictionStart();
        World w;
        int sent = 0;
        for (uint32_t now = 5000; now < 6000; now += frameMs)
            if (predictionInputDue(p, now)) {
                predictionInput(p, w, 0, 0, 0, now);
                sent++;
            }
        EXPECT_LE(sent, (int)kRoomInputsPerSecond);
        EXPECT_GE(sent, std::min<int>((int)kRoomInputsPerSecond, (int)(1000 / frameMs)) - 3);
    }
}
