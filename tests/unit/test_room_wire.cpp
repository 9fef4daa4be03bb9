/*
 * Exercises the room's wire codec from both ends: each message kind is encoded, decoded and
 * compared field by field, and snapshots go both whole and as deltas against a baseline named by
 * seq. Values come back on the wire's quantisation steps, so decoded snapshots are compared with
 * snapshotQuantised rather than with the raw input. Hand-built byte strings, written with a local
 * varint and zigzag writer, each break one rule and must be refused, as must every cut and every
 * overlong copy of a valid message. A message with one bit flipped must either be refused or
 * decode to something that re-encodes unchanged, and a refused decode must leave its output
 * untouched. The last tests carry a World into a snapshot and back, checking what the game's own
 * world keeps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "net/room_wire.h"

namespace {

// Views a string's bytes as unsigned octets for the decoders; the pointer is valid only while the
// string lives and is not changed.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---------------------------------------------------------------------------
// Field-by-field equality, so a field the codec forgets shows by name.

void expectSameFighter(const WireFighter& a, const WireFighter& b, int slot) {
    // Every field is compared for exact equality, floats included, because both sides come from
    // the same quantisation; the trace names the slot, so a failure points at one player.
    SCOPED_TRACE("slot " + std::to_string(slot));
    EXPECT_EQ(a.present, b.present);
    EXPECT_EQ(a.connected, b.connected);
    EXPECT_EQ(a.down, b.down);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.vx, b.vx);
    EXPECT_EQ(a.vy, b.vy);
    EXPECT_EQ(a.vz, b.vz);
    EXPECT_EQ(a.yaw, b.yaw);
    EXPECT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(a.onGround, b.onGround);
    EXPECT_EQ(a.hp, b.hp);
    EXPECT_EQ(a.maxHp, b.maxHp);
    EXPECT_EQ(a.weapon, b.weapon);
    EXPECT_EQ(a.hasAK, b.hasAK);
    EXPECT_EQ(a.hasArmor, b.hasArmor);
    EXPECT_EQ(a.grenades, b.grenades);
    EXPECT_EQ(a.gunLevel, b.gunLevel);
    EXPECT_EQ(a.gunDmg, b.gunDmg);
    EXPECT_EQ(a.kills, b.kills);
    EXPECT_EQ(a.hips, b.hips);
    EXPECT_EQ(a.dashTime, b.dashTime);
    EXPECT_EQ(a.dashCool, b.dashCool);
    EXPECT_EQ(a.shootCool, b.shootCool);
}

void expectSameSnapshot(const RoomSnapshot& a, const RoomSnapshot& b) {
    EXPECT_EQ(a.seq, b.seq);
    EXPECT_EQ(a.serverTimeMs, b.serverTimeMs);
    EXPECT_EQ(a.ackInput, b.ackInput);
    EXPECT_EQ(a.you, b.you);
    EXPECT_EQ(a.waveNum, b.waveNum);
    EXPECT_EQ(a.zombiesLeftToSpawn, b.zombiesLeftToSpawn);
    EXPECT_EQ(a.inWaveBreak, b.inWaveBreak);
    EXPECT_EQ(a.waveBreak, b.waveBreak);
    EXPECT_EQ(a.gameOver, b.gameOver);
    EXPECT_EQ(a.gameWon, b.gameWon);
    EXPECT_EQ(a.playerCount, b.playerCount);
    // Walks all kMaxPlayers slots, absent ones included, so a stray value left in an empty slot
    // also fails.
    for (int p = 0; p < kMaxPlayers; p++) expectSameFighter(a.players[p], b.players[p], p);
    // A size mismatch is fatal so the loop below never indexes past the shorter list; in a void
    // helper, ASSERT ends only the helper, and the test goes on.
    ASSERT_EQ(a.zombies.size(), b.zombies.size());
    for (size_t i = 0; i < a.zombies.size(); i++) {
        SCOPED_TRACE("zombie " + std::to_string(i));
        const WireZombie &x = a.zombies[i], &y = b.zombies[i];
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.y, y.y);
        EXPECT_EQ(x.z, y.z);
        EXPECT_EQ(x.yaw, y.yaw);
        EXPECT_EQ(x.hp, y.hp);
        EXPECT_EQ(x.maxHp, y.maxHp);
        EXPECT_EQ(x.tier, y.tier);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.boss, y.boss);
    }
    ASSERT_EQ(a.bullets.size(), b.bullets.size());
    for (size_t i = 0; i < a.bullets.size(); i++) {
        SCOPED_TRACE("bullet " + std::to_string(i));
        const WireBullet &x = a.bullets[i], &y = b.bullets[i];
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.y, y.y);
        EXPECT_EQ(x.z, y.z);
        EXPECT_EQ(x.vx, y.vx);
        EXPECT_EQ(x.vy, y.vy);
        EXPECT_EQ(x.vz, y.vz);
        EXPECT_EQ(x.owner, y.owner);
    }
    ASSERT_EQ(a.grenades.size(), b.grenades.size());
    for (size_t i = 0; i < a.grenades.size(); i++) {
        SCOPED_TRACE("grenade " + std::to_string(i));
        EXPECT_EQ(a.grenades[i].x, b.grenades[i].x);
        EXPECT_EQ(a.grenades[i].y, b.grenades[i].y);
        EXPECT_EQ(a.grenades[i].z, b.grenades[i].z);
        EXPECT_EQ(a.grenades[i].owner, b.grenades[i].owner);
    }
    ASSERT_EQ(a.drops.size(), b.drops.size());
    for (size_t i = 0; i < a.drops.size(); i++) {
        SCOPED_TRACE("drop " + std::to_string(i));
        EXPECT_EQ(a.drops[i].x, b.drops[i].x);
        EXPECT_EQ(a.drops[i].y, b.drops[i].y);
        EXPECT_EQ(a.drops[i].z, b.drops[i].z);
        EXPECT_EQ(a.drops[i].kind, b.drops[i].kind);
    }
}

// ---------------------------------------------------------------------------
// Values to send.

WireFighter fighterAt(int slot) {
    // Each field depends on the slot, so a codec that swaps slots or drops a field shows a
    // difference; several values, such as 1.3 × slot − 20.11, fall between wire steps and come
    // back rounded.
    WireFighter f = {};
    f.present = true;
    f.connected = slot % 2 == 0;
    f.down = slot == 3;
    f.x = 1.3f * (float)slot - 20.11f;
    f.y = 0.5f * (float)slot;
    f.z = 7.77f - 2.1f * (float)slot;
    f.vx = 4.9f;
    f.vy = -3.33f * (float)slot;
    f.vz = -1.25f;
    f.yaw = 45.678f * (float)slot - 100.0f;
    f.pitch = -12.345f + (float)slot;
    f.onGround = slot != 1;
    f.hp = 87.65f - (float)slot;
    f.maxHp = 100.0f + 25.0f * (float)slot;
    f.weapon = (uint8_t)(slot % 2);
    f.hasAK = slot % 2 == 1;
    f.hasArmor = slot > 4;
    f.grenades = slot;
    f.gunLevel = 1 + slot;
    f.gunDmg = 4 + 2 * slot;
    f.kills = 100 * slot;
    f.hips = 1000 * slot + 7;
    // Only slot 2 carries a running dash; the others send dashTime 0.
    f.dashTime = slot == 2 ? 0.123f : 0.0f;
    f.dashCool = 1.9876f;
    f.shootCool = 0.35f;
    return f;
}

// Derives each field from the id: tier runs 1 to 5, kind 0 to 3, hp sits 0.37 below a max of 50 to
// 250, y is lifted for every seventh id and every 97th id is a boss.
WireZombie zombieOf(uint32_t id) {
    WireZombie z = {};
    z.id = id;
    z.x = -40.0f + 0.37f * (float)(id % 200);
    z.y = (id % 7 == 0) ? 0.25f : 0.0f;
    z.z = 30.0f - 0.29f * (float)(id % 150);
    z.yaw = 0.1f * (float)id - 3.0f;
    z.hp = 50.0f * (float)(1 + id % 5) - 0.37f;
    z.maxHp = 50.0f * (float)(1 + id % 5);
    z.tier = (uint8_t)(1 + id % 5);
    z.kind = (uint8_t)(id % 4);
    z.boss = id % 97 == 0;
    return z;
}

// Builds a busy snapshot: five present fighters in slots 0 to 4, the rest default, the given
// number of zombies, six bullets, three grenades and four drops.
RoomSnapshot richSnapshot(uint32_t seq, size_t zombies) {
    RoomSnapshot s;
    s.seq = seq;
    s.serverTimeMs = 123456 + 50 * seq;
    s.ackInput = 77 + seq;
    s.you = 2;
    s.waveNum = 4;
    s.zombiesLeftToSpawn = 13;
    s.inWaveBreak = true;
    s.waveBreak = 3.2109f;
    s.gameOver = false;
    s.gameWon = true;
    s.playerCount = 5;
    for (int p = 0; p < kMaxPlayers; p++) s.players[p] = p < 5 ? fighterAt(p) : WireFighter{};
    // Ids are odd and ascending from 3, so ids such as 4 are known to be absent from any baseline
    // built here.
    for (size_t i = 0; i < zombies; i++) s.zombies.push_back(zombieOf((uint32_t)(3 + 2 * i)));
    for (int i = 0; i < 6; i++)
        s.bullets.push_back({0.5f * (float)i, 1.55f, -3.1f * (float)i, 28.0f, -0.3f, -1.7f, (uint8_t)(i % 5)});
    for (int i = 0; i < 3; i++) s.grenades.push_back({-2.0f * (float)i, 0.4f, 9.9f, (uint8_t)i});
    for (int i = 0; i < 4; i++) s.drops.push_back({11.1f, 0.0f, -1.0f * (float)i, (uint8_t)(i % 2)});
    return s;
}

// Builds a distinct event for a kind: slot, flag, id and both values depend on the kind, and
// value2 sits near INT_MAX so full 32-bit values must survive.
RoomEvent eventOf(uint8_t kind) {
    RoomEvent e = {};
    e.kind = kind;
    // kEventWave gets slot −1, so an event that names no slot must round-trip as well.
    e.slot = kind == kEventWave ? -1 : (int)kind % kMaxPlayers;
    e.flag = kind % 2 == 0;
    e.id = 1000u * kind + 7;
    e.value = -5 * kind;
    e.value2 = std::numeric_limits<int>::max() - kind;
    // Only the roster kind carries a name, a non-ASCII UTF-8 one, so multi-byte text must survive
    // the codec.
    if (kind == kEventRoster) strcpy(e.name, "Гость_42");
    // Only the end kind carries results; they cover an empty name, a non-ASCII name, kills at
    // INT_MIN and negative hips.
    if (kind == kEventEnd) {
        e.results.push_back({0, "ann", 12, 340});
        e.results.push_back({3, "Борис", 0, -1});
        e.results.push_back({7, "", std::numeric_limits<int>::min(), 5});
    }
    return e;
}

// A valid message of every kind, for the tests that break them.
struct NamedMessage {
    const char* name;
    std::string bytes;
    const RoomSnapshot* base;   // for a snapshot: the baseline it names
};

RoomHello helloOf() {
    RoomHello h;
    h.version = kRoomWireVersion;
    // A per-byte pattern (3, 20, 37, … wrapping mod 256), so a shifted or reordered token fails
    // the memcmp.
    for (int i = 0; i < kRoomTokenBytes; i++) h.token[i] = (uint8_t)(17 * i + 3);
    return h;
}

// Slot 3, a room of 4 and the standard tick rate, with a code of upper-case letters and digits,
// the form MalformedMessages shows the decoder accepts.
RoomWelcome welcomeOf() {
    RoomWelcome w = {};
    w.slot = 3;
    strcpy(w.code, "K7QX");
    w.roomSize = 4;
    w.tickHz = kRoomTickHz;
    return w;
}

// Field order is seq, ackSnapshot, viewTimeMs, x, y, z, yaw, pitch, flags, as the round-trip rows
// read them back; yaw 271.5 arrives as 271.5 − 360 = −88.5.
RoomInput inputOf() { return {41, 17, 99999, 12.5f, 0.75f, -48.0f, 271.5f, -33.3f, kInputJumped | kInputDashed}; }
// A grenade throw with a unit horizontal direction, 0.6² + 0.8² = 1, and the AK selected; fields
// are kind, inputSeq, viewTimeMs, dx, dy, dz, weapon.
RoomAction actionOf() { return {kActionThrow, 41, 99950, 0.6f, 0.0f, -0.8f, kWeaponAK}; }

// Does decoding by kind accept these bytes? Snapshots against `base`.
bool decodesAs(uint8_t kind, const std::string& bytes, const RoomSnapshot* base, std::string& why) {
    // Dispatches on the kind the caller names, not on the first byte, so bytes can be fed to a
    // chosen decoder; only snapshots take a baseline and fill why, other kinds leave why as it
    // was.
    const uint8_t* d = bytesOf(bytes);
    size_t n = bytes.size();
    switch (kind) {
    case kMsgHello: { RoomHello m; return decodeHello(d, n, m); }
    case kMsgWelcome: { RoomWelcome m; return decodeWelcome(d, n, m); }
    case kMsgInput: { RoomInput m; return decodeInput(d, n, m); }
    case kMsgAction: { RoomAction m; return decodeAction(d, n, m); }
    case kMsgEvent: { RoomEvent m; return decodeEvent(d, n, m); }
    case kMsgSnapshot: { RoomSnapshot m; return decodeSnapshot(d, n, base, m, why); }
    // A kind with no decoder counts as refused.
    default: return false;
    }
}

// The bytes of hand-made messages.
struct Bytes {
    // Writes wire bytes by hand, apart from the codec, so malformed messages can be built one
    // field at a time; each writer returns the builder for chaining.
    std::string s;
    // Keeps only the low 8 bits of v, so b(256) writes 0.
    Bytes& b(int v) { s.push_back((char)(uint8_t)v); return *this; }
    // Unsigned varint, low seven bits first, high bit set on every byte but the last: 300 writes
    // 0xAC 0x02, and anything up to 127 is one byte.
    Bytes& v(uint64_t x) {
        while (x > 0x7F) { s.push_back((char)((x & 0x7F) | 0x80)); x >>= 7; }
        s.push_back((char)x);
        return *this;
    }
    // Zigzag before the varint so small negatives stay short: 0→0, −1→1, 1→2, −2→3, and z(3)
    // writes 6.
    Bytes& z(int64_t x) { return v(((uint64_t)x << 1) ^ (uint64_t)(x >> 63)); }
};

// A whole snapshot's head: no baseline, seq 1, slot 0, wave 1, one player
// slot sent as nothing, no removed zombies.
Bytes wholeHead() {
    Bytes m;
    // Fields in order: baseline 0 (none), seq 1, two zero varints, the receiver slot as the fifth
    // varint, wave 1, another zero, the world-flags byte, the wave break in ms, a slot count of 1,
    // that slot's byte 0 (nothing sent) and a gone count of 0.
    m.b(kMsgSnapshot).v(0).v(1).v(0).v(0).v(0).v(1).v(0).b(0).v(0).v(1).b(0).v(0);
    return m;
}

// A whole zombie's fields after its id: all of them, at the origin.
Bytes& wholeZombie(Bytes& m) { return m.b(63).z(0).z(0).z(0).b(0).v(500).v(500).b(1).b(0); }

}  // namespace

// ---------------------------------------------------------------------------

TEST(RoomWireKind, FirstByteNamesTheKind) {
    // Each known kind given as a one-byte message still reports that kind, so roomMsgKind needs
    // only the first byte.
    const uint8_t ours[] = {kMsgHello, kMsgWelcome, kMsgInput, kMsgAction, kMsgSnapshot, kMsgEvent};
    for (uint8_t k : ours) EXPECT_EQ(roomMsgKind(&k, 1), k);
    const uint8_t none[] = {0, 7, 0xFF};
    // Bytes that name no kind give 0, so 0 itself never names a kind.
    for (uint8_t k : none) EXPECT_EQ(roomMsgKind(&k, 1), 0) << int(k);
    // Empty input, with a null pointer or a real one, gives 0 without reading.
    EXPECT_EQ(roomMsgKind(nullptr, 0), 0);
    EXPECT_EQ(roomMsgKind(ours, 0), 0);
}

// Hello carries the wire version and token; welcome carries slot, four-character code, room size
// and tick rate, tried at their edges (slots 0 and 7, sizes 1 and 8, tick rates 1 and 1000).
TEST(RoomWireMessages, HelloAndWelcomeRoundTrip) {
    RoomHello h = helloOf(), hb = {};
    std::string bytes = encodeHello(h);
    ASSERT_TRUE(decodeHello(bytesOf(bytes), bytes.size(), hb));
    EXPECT_EQ(hb.version, kRoomWireVersion);
    // The token has no terminator, so it is compared as raw bytes over its whole size.
    EXPECT_EQ(0, memcmp(hb.token, h.token, sizeof h.token));

    struct Row { int slot; const char* code; int size, hz; };
    const Row rows[] = {{0, "ABCD", 1, 40}, {3, "K7QX", 4, 40}, {7, "Z9Z9", 8, 1000}, {5, "2345", 8, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        RoomWelcome w = {};
        w.slot = r.slot;
        strcpy(w.code, r.code);
        w.roomSize = r.size;
        w.tickHz = r.hz;
        RoomWelcome got = {};
        std::string b = encodeWelcome(w);
        ASSERT_TRUE(decodeWelcome(bytesOf(b), b.size(), got));
        EXPECT_EQ(got.slot, r.slot);
        EXPECT_STREQ(got.code, r.code);
        EXPECT_EQ(got.roomSize, r.size);
        EXPECT_EQ(got.tickHz, r.hz);
    }
}

// A hello of another version still encodes, so the refusal below comes from the decoder's version
// check.
TEST(RoomWireMessages, HelloOfAnotherVersionIsRefused) {
    RoomHello h = helloOf();
    h.version = kRoomWireVersion + 1;
    std::string b = encodeHello(h);
    RoomHello got = {};
    EXPECT_FALSE(decodeHello(bytesOf(b), b.size(), got));
}

// Each row: what is sent, and what arrives on the wire's steps.
TEST(RoomWireMessages, InputRoundTripsOnItsSteps) {
    // The NaN row expects every float to arrive as 0, so a NaN never reaches the receiver.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row { const char* name; RoomInput in, want; };
    // Positions go on 1/256 m steps clamped to ±128 m, angles on hundredths of a degree with yaw
    // wrapped into −180 to 180 (180 itself becomes −180) and pitch clamped to ±90, and only the
    // jump and dash bits of flags survive, so 0xFF arrives as 3; x 1.001 × 256 = 256.26 rounds to
    // 256, which is 1.0.
    const Row rows[] = {
        {"on the steps", inputOf(), {41, 17, 99999, 12.5f, 0.75f, -48.0f, -88.5f, -33.3f, 3}},
        {"between steps", {1, 0, 0, 1.001f, 0.001f, -0.001f, 0.004f, 0.006f, kInputJumped},
         {1, 0, 0, 1.0f, 0.0f, 0.0f, 0.0f, 0.01f, kInputJumped}},
        {"yaw wraps", {2, 1, 5, 0, 0, 0, 370.0f, 0, 0}, {2, 1, 5, 0, 0, 0, 10.0f, 0, 0}},
        {"yaw wraps back", {2, 1, 5, 0, 0, 0, -190.0f, 0, 0}, {2, 1, 5, 0, 0, 0, 170.0f, 0, 0}},
        {"yaw half turn", {2, 1, 5, 0, 0, 0, 180.0f, 0, 0}, {2, 1, 5, 0, 0, 0, -180.0f, 0, 0}},
        {"clamped", {UINT32_MAX, UINT32_MAX, UINT32_MAX, 1e6f, -1e6f, 200.0f, 0, 95.0f, 0xFF},
         {UINT32_MAX, UINT32_MAX, UINT32_MAX, 128.0f, -128.0f, 128.0f, 0, 90.0f, 3}},
        {"not a number", {3, 0, 0, nan, nan, nan, nan, nan, 0}, {3, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string b = encodeInput(r.in);
        RoomInput got = {};
        ASSERT_TRUE(decodeInput(bytesOf(b), b.size(), got));
        EXPECT_EQ(got.seq, r.want.seq);
        EXPECT_EQ(got.ackSnapshot, r.want.ackSnapshot);
        EXPECT_EQ(got.viewTimeMs, r.want.viewTimeMs);
        // Positions compare exactly because each wanted value sits on a 1/256 step.
        EXPECT_EQ(got.x, r.want.x);
        EXPECT_EQ(got.y, r.want.y);
        EXPECT_EQ(got.z, r.want.z);
        // Angles compare with FLOAT_EQ because hundredths of a degree are not exact in binary.
        EXPECT_FLOAT_EQ(got.yaw, r.want.yaw);
        EXPECT_FLOAT_EQ(got.pitch, r.want.pitch);
        EXPECT_EQ(got.flags, r.want.flags);
    }
}

TEST(RoomWireMessages, ActionRoundTripsOnItsSteps) {
    const uint8_t kinds[] = {kActionShoot, kActionThrow, kActionWeapon};
    for (uint8_t k : kinds) {
        SCOPED_TRACE(int(k));
        RoomAction a = actionOf();
        a.kind = k;
        // Only the weapon-switch action carries the pistol; shoot and throw keep the AK.
        a.weapon = k == kActionWeapon ? kWeaponPistol : kWeaponAK;
        std::string b = encodeAction(a);
        RoomAction got = {};
        ASSERT_TRUE(decodeAction(bytesOf(b), b.size(), got));
        EXPECT_EQ(got.kind, k);
        EXPECT_EQ(got.inputSeq, a.inputSeq);
        EXPECT_EQ(got.viewTimeMs, a.viewTimeMs);
        // The direction comes back within 1e-4 rather than exactly, since it is quantised on the
        // way.
        EXPECT_NEAR(got.dx, a.dx, 1e-4f);
        EXPECT_EQ(got.dy, 0.0f);
        EXPECT_NEAR(got.dz, a.dz, 1e-4f);
        EXPECT_EQ(got.weapon, a.weapon);
        // What arrived goes again unchanged.
        RoomAction again = {};
        // Re-encoding what was decoded must give the same values bit for bit, so one pass of
        // quantisation is enough to settle them.
        std::string b2 = encodeAction(got);
        ASSERT_TRUE(decodeAction(bytesOf(b2), b2.size(), again));
        EXPECT_EQ(again.dx, got.dx);
        EXPECT_EQ(again.dz, got.dz);
    }
}

TEST(RoomWireMessages, EveryEventKindRoundTrips) {
    // Walks every kind from kEventRoster to kEventReward, which relies on the event kinds being
    // numbered one after another.
    for (uint8_t k = kEventRoster; k <= kEventReward; k++) {
        SCOPED_TRACE(int(k));
        RoomEvent e = eventOf(k);
        std::string b = encodeEvent(e);
        RoomEvent got = {};
        ASSERT_TRUE(decodeEvent(bytesOf(b), b.size(), got));
        EXPECT_EQ(got.kind, e.kind);
        EXPECT_EQ(got.slot, e.slot);
        EXPECT_EQ(got.flag, e.flag);
        EXPECT_EQ(got.id, e.id);
        EXPECT_EQ(got.value, e.value);
        EXPECT_EQ(got.value2, e.value2);
        // Names compare as C strings, so both the empty name and the non-ASCII one must arrive
        // with their terminator.
        EXPECT_STREQ(got.name, e.name);
        ASSERT_EQ(got.results.size(), e.results.size());
        for (size_t i = 0; i < e.results.size(); i++) {
            EXPECT_EQ(got.results[i].slot, e.results[i].slot);
            EXPECT_STREQ(got.results[i].name, e.results[i].name);
            EXPECT_EQ(got.results[i].kills, e.results[i].kills);
            EXPECT_EQ(got.results[i].hips, e.results[i].hips);
        }
    }
}

TEST(RoomWireSnapshot, WholeRoundTripGivesTheQuantisedSnapshot) {
    RoomSnapshot s = richSnapshot(9, 40);
    std::string b = encodeSnapshot(s, nullptr);
    // Starts at 99 so the check shows snapshotBaseSeq wrote the no-baseline marker rather than
    // leaving the variable alone.
    uint32_t baseSeq = 99;
    ASSERT_TRUE(snapshotBaseSeq(bytesOf(b), b.size(), baseSeq));
    EXPECT_EQ(baseSeq, kSnapshotNoBase);
    RoomSnapshot got;
    std::string why;
    ASSERT_TRUE(decodeSnapshot(bytesOf(b), b.size(), nullptr, got, why)) << why;
    // The decode is compared with the sender's quantised copy, not with s, because positions,
    // angles and times lose precision on the wire.
    RoomSnapshot q = snapshotQuantised(s);
    expectSameSnapshot(got, q);
    // Quantised once is quantised for good.
    expectSameSnapshot(snapshotQuantised(q), q);
}

// Each row: one value of a player or zombie, and where the wire puts it.
TEST(RoomWireSnapshot, ValuesLandOnTheirSteps) {
    // Infinity must clamp like any large value: vy of −inf arrives as −128.
    const float inf = std::numeric_limits<float>::infinity();
    // Each row names the float to set through a member pointer, on a fighter or on a zombie, so
    // one loop covers both.
    struct Row { const char* name; float WireFighter::*pf; float WireZombie::*pz; float in, want; };
    // Worked steps: zombie x 10.01 × 64 = 640.64 → 641 → 10.015625; player yaw 12.3456 → 1234.56
    // hundredths → 1235 → 12.35; yaw 725 loses two turns to 5; zombie yaw 2π plus one 2π/256 step
    // wraps to that step; hp 33.37 → 333.7 tenths → 334 → 33.4.
    const Row rows[] = {
        {"player x, 1/256 m", &WireFighter::x, nullptr, 1.001f, 1.0f},
        {"player x clamped", &WireFighter::x, nullptr, 500.0f, 128.0f},
        {"player vy clamped", &WireFighter::vy, nullptr, -inf, -128.0f},
        {"player yaw 1/100 degree", &WireFighter::yaw, nullptr, 12.3456f, 12.35f},
        {"player yaw wraps", &WireFighter::yaw, nullptr, 725.0f, 5.0f},
        {"player pitch clamped", &WireFighter::pitch, nullptr, -120.0f, -90.0f},
        {"player hp in tenths", &WireFighter::hp, nullptr, 33.37f, 33.4f},
        {"player hp never below 0", &WireFighter::hp, nullptr, -4.0f, 0.0f},
        {"dash cooldown in ms", &WireFighter::dashCool, nullptr, 1.23456f, 1.235f},
        {"shot cooldown run out", &WireFighter::shootCool, nullptr, -0.2f, 0.0f},
        {"zombie x, 1/64 m", nullptr, &WireZombie::x, 10.01f, 10.015625f},
        {"zombie z clamped", nullptr, &WireZombie::z, -1e9f, -128.0f},
        {"zombie yaw, 1/256 turn", nullptr, &WireZombie::yaw, 0.0f, 0.0f},
        {"zombie yaw wraps", nullptr, &WireZombie::yaw, 6.2831853f + 0.0245437f, 0.0245437f},
        {"zombie hp in tenths", nullptr, &WireZombie::hp, 149.96f, 150.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RoomSnapshot s = {};
        s.seq = 1;
        WireZombie z = zombieOf(1);
        // Only the named field of slot 0 or of the single zombie changes; the rest stays default
        // or as zombieOf built it.
        if (r.pf) s.players[0].*r.pf = r.in;
        if (r.pz) z.*r.pz = r.in;
        s.zombies.push_back(z);
        std::string b = encodeSnapshot(s, nullptr);
        RoomSnapshot got;
        std::string why;
        ASSERT_TRUE(decodeSnapshot(bytesOf(b), b.size(), nullptr, got, why)) << why;
        ASSERT_EQ(got.zombies.size(), 1u);
        float v = r.pf ? got.players[0].*r.pf : got.zombies[0].*r.pz;
        EXPECT_NEAR(v, r.want, 1e-4f);
        // Beyond the one value, the whole decode must equal snapshotQuantised, so the helper's
        // steps and the codec's agree.
        expectSameSnapshot(got, snapshotQuantised(s));
    }
}

TEST(RoomWireSnapshot, WorldFlagsAndTimesRoundTrip) {
    struct Row { bool brk, over, won; float waveBreak; float want; };
    // waveBreak is sent in milliseconds: 4.9996 s → 4999.6 ms → 5000 → 5.0; 1e9 is capped at 600 s
    // and −1 is lifted to 0.
    const Row rows[] = {{false, false, false, 0, 0}, {true, false, false, 4.9996f, 5.0f},
                        {false, true, false, 1e9f, 600.0f}, {false, false, true, -1.0f, 0}};
    for (const Row& r : rows) {
        RoomSnapshot s = {};
        s.seq = 2;
        s.inWaveBreak = r.brk;
        s.gameOver = r.over;
        s.gameWon = r.won;
        s.waveBreak = r.waveBreak;
        std::string b = encodeSnapshot(s, nullptr);
        RoomSnapshot got;
        std::string why;
        ASSERT_TRUE(decodeSnapshot(bytesOf(b), b.size(), nullptr, got, why)) << why;
        EXPECT_EQ(got.inWaveBreak, r.brk);
        EXPECT_EQ(got.gameOver, r.over);
        EXPECT_EQ(got.gameWon, r.won);
        EXPECT_FLOAT_EQ(got.waveBreak, r.want);
    }
}

// The server's side keeps what it sent (quantised) as the next baseline;
// the game's side keeps what it decoded. Through a run of snapshots each
// delta must rebuild exactly the server's picture.
TEST(RoomWireSnapshot, DeltaChainRebuildsEverySnapshot) {
    std::vector<RoomSnapshot> sent;   // the server's, quantised, by seq - 1
    std::vector<RoomSnapshot> held;   // the game's decoded ones
    RoomSnapshot s = richSnapshot(1, 30);
    // baseBack counts snapshots back from the newest for the baseline, 0 meaning whole; change
    // edits s in place, so each step builds on all the earlier ones.
    struct Step { const char* name; int baseBack; void (*change)(RoomSnapshot&); };
    const Step steps[] = {
        {"whole", 0, [](RoomSnapshot&) {}},
        {"nothing changed", 1, [](RoomSnapshot&) {}},
        {"some moved", 1,
         [](RoomSnapshot& x) {
             // Every third zombie moves on x, and zombies 4 to 8 each change a different single
             // field, so the delta must carry each kind of field change.
             for (size_t i = 0; i < x.zombies.size(); i += 3) x.zombies[i].x += 0.2f;
             x.zombies[4].y += 0.5f;
             x.zombies[5].yaw += 0.5f;
             x.zombies[6].hp -= 10.0f;
             x.zombies[7].maxHp += 5.0f;
             x.zombies[8].kind = kZombieRunner;
             x.zombies[8].boss = true;
             x.players[1].x += 0.7f;
             x.players[2].hp -= 3.0f;
             x.players[4].kills += 1;
         }},
        {"some gone, some new", 2,
         [](RoomSnapshot& x) {
             // Removes zombies from the middle and the front, then adds ids past the end and id 4
             // below every remaining id, so gone zombies and new ones mix; the baseline is two
             // back, so gone is judged against an older list.
             x.zombies.erase(x.zombies.begin() + 10, x.zombies.begin() + 13);
             x.zombies.erase(x.zombies.begin());
             x.zombies.push_back(zombieOf(1000));
             x.zombies.push_back(zombieOf(1001));
             x.zombies.insert(x.zombies.begin(), zombieOf(4));
             x.bullets.pop_back();
             x.drops.clear();
             x.players[3].down = false;
             x.players[6].present = true;
             x.playerCount = 7;
         }},
        {"every zombie gone", 3, [](RoomSnapshot& x) { x.zombies.clear(); }},
        {"all new again", 1,
         [](RoomSnapshot& x) {
             // Forty fresh ids against the previous snapshot, which had no zombies, and slot 0
             // reset to an absent fighter.
             for (uint32_t id = 2000; id < 2040; id++) x.zombies.push_back(zombieOf(id));
             x.players[0] = WireFighter{};
         }},
        {"against a whole", 0, [](RoomSnapshot& x) { x.zombies[3].z -= 1.0f; }},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        st.change(s);
        s.seq = (uint32_t)sent.size() + 1;
        // The server's baseline is its quantised copy and the game's is its decoded copy of the
        // same seq; the chain holds only while those two are equal.
        const RoomSnapshot* serverBase = st.baseBack ? &sent[sent.size() - (size_t)st.baseBack] : nullptr;
        const RoomSnapshot* gameBase = st.baseBack ? &held[held.size() - (size_t)st.baseBack] : nullptr;
        std::string b = encodeSnapshot(s, serverBase);
        uint32_t named = 0;
        ASSERT_TRUE(snapshotBaseSeq(bytesOf(b), b.size(), named));
        // The named baseline must be the server's seq, or the no-baseline marker for a whole
        // snapshot.
        EXPECT_EQ(named, serverBase ? serverBase->seq : kSnapshotNoBase);
        RoomSnapshot got;
        std::string why;
        ASSERT_TRUE(decodeSnapshot(bytesOf(b), b.size(), gameBase, got, why)) << why;
        // The server keeps the quantised snapshot, matching what it encoded, as the baseline for
        // later steps.
        sent.push_back(snapshotQuantised(s));
        expectSameSnapshot(got, sent.back());
        held.push_back(got);
    }
}

TEST(RoomWireSnapshot, UnchangedZombiesAreNotSent) {
    // Two hundred zombies and no bullets, grenades or drops, so zombie cost dominates the sizes
    // below.
    RoomSnapshot a = richSnapshot(1, 200);
    a.bullets.clear();
    a.grenades.clear();
    a.drops.clear();
    // Quantised first, so b is already on the wire's steps and an unchanged copy encodes as
    // unchanged.
    a = snapshotQuantised(a);
    RoomSnapshot b = a;
    b.seq = 2;
    // b differs from a only in seq, so this is the size of a delta in which nothing changed.
    std::string same = encodeSnapshot(b, &a);
    // One metre on x for a single zombie in the middle of the list.
    b.zombies[100].x += 1.0f;
    std::string one = encodeSnapshot(b, &a);
    // Nothing of a zombie goes when it stood still; one that moved costs
    // its id, its fields' flags and the step.
    EXPECT_LT(same.size(), 40u);
    EXPECT_LE(one.size(), same.size() + 6);
    EXPECT_GT(one.size(), same.size());
}

// Each row: a baseline the game offers for a delta, none of which is the one
// the snapshot names.
TEST(RoomWireSnapshot, DeltaAgainstAnotherBaselineIsRefused) {
    // The delta names base's seq 5 and differs from it in zombie 0's position.
    RoomSnapshot base = snapshotQuantised(richSnapshot(5, 20));
    RoomSnapshot next = richSnapshot(6, 20);
    next.zombies[0].x += 1;
    std::string b = encodeSnapshot(next, &base);
    // A copy of base with only its seq changed: same content, so a refusal shows the baseline is
    // matched by seq.
    RoomSnapshot older = base;
    older.seq = 4;
    RoomSnapshot sentinel = richSnapshot(77, 3);
    struct Row { const char* name; const RoomSnapshot* offered; };
    const Row rows[] = {{"no baseline", nullptr}, {"another seq", &older}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each attempt starts from a sentinel, so any write into the output on failure would show.
        RoomSnapshot out = sentinel;
        std::string why;
        EXPECT_FALSE(decodeSnapshot(bytesOf(b), b.size(), r.offered, out, why));
        EXPECT_FALSE(why.empty());
        expectSameSnapshot(out, sentinel);
    }
    RoomSnapshot got;
    std::string why;
    // With the named baseline the same bytes decode, so the refusals above come from the baseline
    // alone.
    EXPECT_TRUE(decodeSnapshot(bytesOf(b), b.size(), &base, got, why)) << why;
}

// The fact the room's bandwidth rests on: a hundred zombies that each moved
// a little since a baseline three snapshots old cost a few bytes each.
TEST(RoomWireSnapshot, DeltaOfAHundredMovingZombiesIsSmall) {
    RoomSnapshot base = richSnapshot(10, 100);
    base.bullets.clear();
    base.grenades.clear();
    base.drops.clear();
    // Quantised first, so the moves below are the only difference from the baseline.
    base = snapshotQuantised(base);
    RoomSnapshot now = base;
    now.seq = 13;
    for (size_t i = 0; i < now.zombies.size(); i++) {
        // Three snapshots at a walk: up to about 0.4 m, every way.
        now.zombies[i].x += 0.4f * std::cos((float)i);
        now.zombies[i].z += 0.4f * std::sin((float)i);
        now.zombies[i].yaw += 0.2f;
    }
    // The five present fighters each move 0.6 m on x as well.
    for (int p = 0; p < 5; p++) now.players[p].x += 0.6f;
    std::string whole = encodeSnapshot(now, nullptr);
    std::string delta = encodeSnapshot(now, &base);
    RoomSnapshot got;
    std::string why;
    ASSERT_TRUE(decodeSnapshot(bytesOf(delta), delta.size(), &base, got, why)) << why;
    expectSameSnapshot(got, snapshotQuantised(now));
    // 600 bytes for a hundred zombies and five fighters allows about six bytes per zombie; the
    // message prints the whole size for comparison.
    EXPECT_LE(delta.size(), 600u) << "whole " << whole.size();
    // And the delta must be under half the whole snapshot.
    EXPECT_LT(delta.size() * 2, whole.size());
}

// Every message cut at every length, and every message with a byte more:
// each refused, and what it would have filled left as it was.
TEST(RoomWireRefused, TruncatedOrOverlongMessages) {
    // Against base (ids 3 to 51), next drops id 9, adds ids 53 and 55 and moves id 3, so the delta
    // carries gone ids, new zombies and field changes.
    RoomSnapshot base = snapshotQuantised(richSnapshot(1, 25));
    RoomSnapshot next = richSnapshot(2, 27);
    next.zombies.erase(next.zombies.begin() + 3);
    next.zombies[0].x += 2;
    const NamedMessage msgs[] = {
        {"hello", encodeHello(helloOf()), nullptr},
        {"welcome", encodeWelcome(welcomeOf()), nullptr},
        {"input", encodeInput(inputOf()), nullptr},
        {"action", encodeAction(actionOf()), nullptr},
        {"roster event", encodeEvent(eventOf(kEventRoster)), nullptr},
        {"end event", encodeEvent(eventOf(kEventEnd)), nullptr},
        {"whole snapshot", encodeSnapshot(base, nullptr), nullptr},
        {"delta snapshot", encodeSnapshot(next, &base), &base},
    };
    for (const NamedMessage& m : msgs) {
        SCOPED_TRACE(m.name);
        // The kind comes from the message itself, so each goes to its own decoder.
        uint8_t kind = roomMsgKind(bytesOf(m.bytes), m.bytes.size());
        ASSERT_NE(kind, 0);
        std::string why;
        // The intact message must decode first, or the refusals below would prove nothing.
        ASSERT_TRUE(decodesAs(kind, m.bytes, m.base, why)) << why;
        // Every prefix, from empty up to one byte short.
        for (size_t len = 0; len < m.bytes.size(); len++) {
            // A copy of exactly the cut, so a read past it is a read past
            // the buffer (and the sanitizer's to catch).
            std::string cut = m.bytes.substr(0, len);
            EXPECT_FALSE(decodesAs(kind, cut, m.base, why)) << "cut at " << len;
        }
        // A trailing zero byte, which a varint reader would take as a valid 0, is refused, as are
        // two extra bytes: the decoder must use exactly the given length.
        EXPECT_FALSE(decodesAs(kind, m.bytes + '\0', m.base, why));
        EXPECT_FALSE(decodesAs(kind, m.bytes + "\x01\x02", m.base, why));
    }
}

TEST(RoomWireRefused, FailureLeavesTheOutputAsItWas) {
    // A whole snapshot with its last byte dropped.
    std::string b = encodeSnapshot(richSnapshot(1, 10), nullptr);
    b.pop_back();
    RoomSnapshot sentinel = richSnapshot(50, 5);
    RoomSnapshot out = sentinel;
    std::string why;
    ASSERT_FALSE(decodeSnapshot(bytesOf(b), b.size(), nullptr, out, why));
    // The reason text is fixed, so changing it in the codec changes this test too.
    EXPECT_EQ(why, "message cut short");
    expectSameSnapshot(out, sentinel);

    std::string ev = encodeEvent(eventOf(kEventEnd));
    ev.pop_back();
    // The output starts as a roster event holding a name and no results; after a cut end event
    // fails, it must still hold them.
    RoomEvent e = eventOf(kEventRoster);
    ASSERT_FALSE(decodeEvent(bytesOf(ev), ev.size(), e));
    EXPECT_EQ(e.kind, kEventRoster);
    EXPECT_STREQ(e.name, "Гость_42");
    EXPECT_TRUE(e.results.empty());

    std::string in = encodeInput(inputOf());
    // With the first byte set to another kind, decodeInput refuses even though the rest is a valid
    // input.
    in[0] = kMsgAction;
    RoomInput i = {};
    i.seq = 555;
    ASSERT_FALSE(decodeInput(bytesOf(in), in.size(), i));
    EXPECT_EQ(i.seq, 555u);
}

// Hand-made messages that break one rule each.
TEST(RoomWireRefused, MalformedMessages) {
    RoomSnapshot base = snapshotQuantised(richSnapshot(1, 4));   // zombie ids 3, 5, 7, 9
    // Appends the zombie count to a whole head; rows that stop early are padded with zero counts
    // further down.
    auto wholeWith = [](int count) {
        Bytes m = wholeHead();
        m.v((uint64_t)count);
        return m;
    };
    // Two whole zombies: the first at id 5, the second a gap of 2^32 later.
    Bytes idPast32 = wholeWith(2);
    idPast32.v(5);
    wholeZombie(idPast32).v(1ull << 32);   // ids go as gaps: they can only rise, but not past 32 bits
    wholeZombie(idPast32);
    Bytes partNew = wholeWith(1);
    // A new zombie whose flags byte names one field only; in a whole snapshot every zombie is new
    // and must carry all its fields.
    partNew.v(5).b(1).z(3).z(3);
    Bytes badKind = wholeWith(1);
    // All fields, but the last byte, the kind, is 4, one past the 0 to 3 that zombieOf uses.
    badKind.v(5).b(63).z(0).z(0).z(0).b(0).v(500).v(500).b(1).b(4);
    Bytes farZombie = wholeWith(1);
    // x is 128 × 64 + 1 steps of 1/64 m, one step past the 128 m range.
    farZombie.v(5).b(63).z(128 * 64 + 1).z(0).z(0).b(0).v(500).v(500).b(1).b(0);
    // A zombie count one above kDevCrowdMax, with nothing after it.
    Bytes tooMany = wholeWith(kDevCrowdMax + 1);
    // A delta head naming baseline seq 1, base's, for seq 2, ending where the gone count goes; the
    // next rows append to copies of it.
    Bytes deltaGone = Bytes().b(kMsgSnapshot).v(1).v(2).v(0).v(0).v(0).v(1).v(0).b(0).v(0).v(1).b(0);
    Bytes goneUnknown = deltaGone;
    goneUnknown.v(1).v(4).v(0);   // id 4 is not in the baseline
    Bytes goneTwice = deltaGone;
    goneTwice.v(2).v(3).v(0);    // 3, then 4: not in the baseline
    Bytes goneAndSent = deltaGone;
    // Zombie 5 is listed as gone and then sent again with a field.
    goneAndSent.v(1).v(5).v(1).v(5).b(1).z(1).z(1);
    Bytes deltaBad = deltaGone;
    deltaBad.v(0).v(1).v(3).b(64);   // an unknown field of zombie 3
    Bytes deltaEmpty = deltaGone;
    // Zombie 3 sent in a delta with a flags byte of 0, so it carries nothing.
    deltaEmpty.v(0).v(1).v(3).b(0);
    Bytes tooManyGone = deltaGone;
    // Five gone against a baseline of four zombies.
    tooManyGone.v(5);
    Bytes playerFlags = wholeHead();
    playerFlags.s.resize(playerFlags.s.size() - 2);   // back to the slots byte
    // The slot's flags include 64, a bit the player codec does not know; the five zeros fill the
    // gone, zombie, bullet, grenade and drop counts.
    playerFlags.b(1).b(1).b(64).v(0).v(0).v(0).v(0).v(0);
    Bytes playerFar = wholeHead();
    playerFar.s.resize(playerFar.s.size() - 2);
    // A position of 128 × 256 + 1 steps of 1/256 m, one step past the player range.
    playerFar.b(1).b(2).z(128 * 256 + 1).z(0).z(0).v(0).v(0).v(0).v(0).v(0);
    Bytes playerEmpty = wholeHead();
    playerEmpty.s.resize(playerEmpty.s.size() - 2);
    // A slot marked as sent whose flags byte is empty.
    playerEmpty.b(1).b(0).v(0).v(0).v(0).v(0).v(0);
    Bytes badWeapon = wholeHead();
    badWeapon.s.resize(badWeapon.s.size() - 2);
    // Flag 32 brings a weapon byte, here 2, which names no weapon.
    badWeapon.b(1).b(32).b(2).v(0).v(0).v(0).v(0).v(0).v(0).v(0).v(0);
    Bytes bulletOwner = wholeWith(0);
    // One bullet with six zero coordinates owned by slot kMaxPlayers, which does not exist.
    bulletOwner.v(1).z(0).z(0).z(0).z(0).z(0).z(0).b(kMaxPlayers).v(0).v(0);
    Bytes bulletsTooMany = wholeWith(0);
    // A bullet count one above kWireBulletsMax, the cap the encoder applies in the last test.
    bulletsTooMany.v(kWireBulletsMax + 1);
    Bytes dropKind = wholeWith(0);
    // One drop of kind 2, while richSnapshot's drops use only 0 and 1.
    dropKind.v(0).v(0).v(1).z(0).z(0).z(0).b(2);
    // The receiver slot, the fifth varint, set to kMaxPlayers.
    Bytes youOut = Bytes().b(kMsgSnapshot).v(0).v(1).v(0).v(0).v(kMaxPlayers).v(1).v(0).b(0).v(0).v(1).b(0).v(0).v(0)
                       .v(0).v(0).v(0);
    // World-flags byte 8, a bit the codec does not know.
    Bytes worldFlags = Bytes().b(kMsgSnapshot).v(0).v(1).v(0).v(0).v(0).v(1).v(0).b(8).v(0).v(1).b(0).v(0).v(0).v(0)
                           .v(0).v(0);
    // A wave break of 600001 ms, one past the 600 s cap seen in WorldFlagsAndTimesRoundTrip.
    Bytes breakLong = Bytes().b(kMsgSnapshot).v(0).v(1).v(0).v(0).v(0).v(1).v(0).b(1).v(600001).v(1).b(0).v(0).v(0)
                          .v(0).v(0).v(0);
    Bytes emptyWhole = wholeWith(0);
    // No zombies, bullets, grenades or drops: valid, and the table's one passing snapshot row.
    emptyWhole.v(0).v(0).v(0);
    // Zero written as 0x80 0x00, two bytes where one will do.
    Bytes nonMinimal = Bytes().b(kMsgSnapshot).b(0x80).b(0x00);
    Bytes tooLong = Bytes().b(kMsgSnapshot);
    // Eleven varint bytes, more than any 64-bit value needs, since ten already carry 70 bits.
    for (int i = 0; i < 10; i++) tooLong.b(0xFF);
    tooLong.b(0x01);

    // Each row names the decoder, the bytes, the baseline for a delta and whether decoding should
    // pass; the hello row gives two token bytes, and welcome rows refuse a lower-case code letter,
    // slot 8 and sizes 0 and kRoomSizeMax + 1.
    struct Row { const char* name; uint8_t kind; std::string bytes; const RoomSnapshot* base; bool ok; };
    // Snapshot rows that stop after the zombies get three zero counts (bullets, grenades, drops),
    // or four when the zombie count is still due, so the message is complete and only the broken
    // rule can refuse it.
    const Row rows[] = {
        {"an empty whole snapshot is fine", kMsgSnapshot, emptyWhole.s, nullptr, true},
        {"zombie id past 32 bits", kMsgSnapshot, idPast32.s + std::string("\0\0\0", 3), nullptr, false},
        {"new zombie sent in part", kMsgSnapshot, partNew.s + std::string("\0\0\0", 3), nullptr, false},
        {"unknown zombie kind", kMsgSnapshot, badKind.s + std::string("\0\0\0", 3), nullptr, false},
        {"zombie beyond the range", kMsgSnapshot, farZombie.s + std::string("\0\0\0", 3), nullptr, false},
        {"more zombies than a crowd", kMsgSnapshot, tooMany.s, nullptr, false},
        {"gone zombie the baseline lacks", kMsgSnapshot, goneUnknown.s + std::string("\0\0\0", 3), &base, false},
        {"gone zombies past the baseline", kMsgSnapshot, goneTwice.s + std::string("\0\0\0\0", 4), &base, false},
        {"zombie both gone and sent", kMsgSnapshot, goneAndSent.s + std::string("\0\0\0", 3), &base, false},
        {"unknown zombie field", kMsgSnapshot, deltaBad.s + std::string("\0\0\0", 3), &base, false},
        {"zombie sent unchanged", kMsgSnapshot, deltaEmpty.s + std::string("\0\0\0", 3), &base, false},
        {"more gone than the baseline had", kMsgSnapshot, tooManyGone.s, &base, false},
        {"unknown player flags", kMsgSnapshot, playerFlags.s, nullptr, false},
        {"player beyond the range", kMsgSnapshot, playerFar.s, nullptr, false},
        {"player sent unchanged", kMsgSnapshot, playerEmpty.s, nullptr, false},
        {"unknown weapon", kMsgSnapshot, badWeapon.s, nullptr, false},
        {"bullet of no slot", kMsgSnapshot, bulletOwner.s, nullptr, false},
        {"too many bullets", kMsgSnapshot, bulletsTooMany.s, nullptr, false},
        {"unknown drop kind", kMsgSnapshot, dropKind.s, nullptr, false},
        {"receiver of no slot", kMsgSnapshot, youOut.s, nullptr, false},
        {"unknown world flags", kMsgSnapshot, worldFlags.s, nullptr, false},
        {"wave break too long", kMsgSnapshot, breakLong.s, nullptr, false},
        {"number not in its shortest form", kMsgSnapshot, nonMinimal.s, nullptr, false},
        {"number too long", kMsgSnapshot, tooLong.s, nullptr, false},
        {"hello too short a token", kMsgHello, Bytes().b(kMsgHello).b(kRoomWireVersion).b(1).b(2).s, nullptr, false},
        {"welcome code not letters", kMsgWelcome, Bytes().b(kMsgWelcome).v(0).b('k').b('7').b('Q').b('X').v(4).v(40).s,
         nullptr, false},
        {"welcome room too big", kMsgWelcome,
         Bytes().b(kMsgWelcome).v(0).b('K').b('7').b('Q').b('X').v(kRoomSizeMax + 1).v(40).s, nullptr, false},
        {"welcome of no slot", kMsgWelcome, Bytes().b(kMsgWelcome).v(8).b('K').b('7').b('Q').b('X').v(4).v(40).s,
         nullptr, false},
        {"welcome room of none", kMsgWelcome, Bytes().b(kMsgWelcome).v(0).b('K').b('7').b('Q').b('X').v(0).v(40).s,
         nullptr, false},
        {"welcome is fine", kMsgWelcome, Bytes().b(kMsgWelcome).v(0).b('K').b('7').b('Q').b('X').v(4).v(40).s, nullptr,
         true},
        {"input unknown flags", kMsgInput, Bytes().b(kMsgInput).v(1).v(0).v(0).z(0).z(0).z(0).z(0).z(0).b(4).s, nullptr,
         false},
        {"input beyond the range", kMsgInput,
         Bytes().b(kMsgInput).v(1).v(0).v(0).z(32769).z(0).z(0).z(0).z(0).b(0).s, nullptr, false},
        {"input yaw a half turn", kMsgInput, Bytes().b(kMsgInput).v(1).v(0).v(0).z(0).z(0).z(0).z(18000).z(0).b(0).s,
         nullptr, false},
        {"input seq past 32 bits", kMsgInput,
         Bytes().b(kMsgInput).v(1ull << 32).v(0).v(0).z(0).z(0).z(0).z(0).z(0).b(0).s, nullptr, false},
        {"input is fine", kMsgInput, Bytes().b(kMsgInput).v(1).v(0).v(0).z(0).z(0).z(0).z(-18000).z(9000).b(3).s,
         nullptr, true},
        {"action of no kind", kMsgAction, Bytes().b(kMsgAction).b(0).v(1).v(0).z(0).z(0).z(0).b(0).s, nullptr, false},
        {"action unknown kind", kMsgAction, Bytes().b(kMsgAction).b(4).v(1).v(0).z(0).z(0).z(0).b(0).s, nullptr, false},
        {"action direction too long", kMsgAction,
         Bytes().b(kMsgAction).b(1).v(1).v(0).z(16385).z(0).z(0).b(0).s, nullptr, false},
        {"action unknown weapon", kMsgAction, Bytes().b(kMsgAction).b(3).v(1).v(0).z(0).z(0).z(0).b(2).s, nullptr,
         false},
        {"event unknown kind", kMsgEvent, Bytes().b(kMsgEvent).b(9).v(0).b(0).v(0).z(0).z(0).v(0).v(0).s, nullptr,
         false},
        {"event of no slot", kMsgEvent, Bytes().b(kMsgEvent).b(1).v(9).b(0).v(0).z(0).z(0).v(0).v(0).s, nullptr,
         false},
        {"event flag not a flag", kMsgEvent, Bytes().b(kMsgEvent).b(1).v(0).b(2).v(0).z(0).z(0).v(0).v(0).s, nullptr,
         false},
        {"event value past 32 bits", kMsgEvent,
         Bytes().b(kMsgEvent).b(1).v(0).b(0).v(0).z(1ll << 31).z(0).v(0).v(0).s, nullptr, false},
        {"event name too long", kMsgEvent,
         Bytes().b(kMsgEvent).b(1).v(0).b(0).v(0).z(0).z(0).v(32).s + std::string(32, 'a') + '\0', nullptr, false},
        {"event name with a zero", kMsgEvent,
         Bytes().b(kMsgEvent).b(1).v(0).b(0).v(0).z(0).z(0).v(3).s + std::string("a\0b", 3) + '\0', nullptr, false},
        {"event too many results", kMsgEvent, Bytes().b(kMsgEvent).b(7).v(0).b(0).v(0).z(0).z(0).v(0).v(9).s, nullptr,
         false},
        {"event result of no slot", kMsgEvent,
         Bytes().b(kMsgEvent).b(7).v(0).b(0).v(0).z(0).z(0).v(0).v(1).v(8).v(0).z(0).z(0).s, nullptr, false},
        {"event is fine", kMsgEvent, Bytes().b(kMsgEvent).b(7).v(0).b(1).v(0).z(0).z(0).v(0).v(1).v(7).v(0).z(0).z(0).s,
         nullptr, true},
    };
    // Input rows refuse a position one step past 128 m and yaw +18000 hundredths while −18000 and
    // pitch 9000 pass; actions refuse kinds 0 and 4; events refuse slot 9, a flag byte of 2, a
    // value of 2^31, a 32-byte name, an embedded zero, nine results and a result in slot 8.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string why;
        // Decoding must match the row's verdict; on a mismatch the reason is printed.
        EXPECT_EQ(decodesAs(r.kind, r.bytes, r.base, why), r.ok) << why;
        // Only snapshots report a reason, so only their refusals must give a non-empty one.
        if (!r.ok && r.kind == kMsgSnapshot) {
            EXPECT_FALSE(why.empty());
        }
    }
}

// Every single-bit change of valid messages: refused, or decoded into
// something that goes over the wire again unchanged. Never a crash.
TEST(RoomWireRefused, FlippedBitsNeverBreakTheDecoder) {
    // Small snapshots keep the loop short: it decodes once per bit of each message.
    RoomSnapshot base = snapshotQuantised(richSnapshot(1, 12));
    RoomSnapshot next = richSnapshot(2, 13);
    next.zombies.erase(next.zombies.begin() + 2);
    next.zombies[0].x += 2;
    const NamedMessage msgs[] = {
        {"whole", encodeSnapshot(base, nullptr), nullptr},
        {"delta", encodeSnapshot(next, &base), &base},
    };
    for (const NamedMessage& m : msgs) {
        SCOPED_TRACE(m.name);
        int decoded = 0, refused = 0;
        for (size_t i = 0; i < m.bytes.size() * 8; i++) {
            std::string b = m.bytes;
            // Flips bit i % 8 of byte i / 8, so each bit of each byte is tried once.
            b[i / 8] = (char)(b[i / 8] ^ (1 << (i % 8)));
            RoomSnapshot got;
            std::string why;
            if (!decodeSnapshot(bytesOf(b), b.size(), m.base, got, why)) {
                refused++;
                continue;
            }
            decoded++;
            // A corrupted message that still decodes is encoded again against the same baseline
            // and must decode to the same snapshot, so what is accepted is something the encoder
            // could have sent.
            std::string again = encodeSnapshot(got, m.base);
            RoomSnapshot got2;
            ASSERT_TRUE(decodeSnapshot(bytesOf(again), again.size(), m.base, got2, why)) << why;
            expectSameSnapshot(got2, got);
        }
        // Both outcomes happen, or the loop judged nothing.
        EXPECT_GT(decoded, 0);
        EXPECT_GT(refused, 0);
    }
}

TEST(RoomWireWorld, WorldGoesOverTheWireAndBack) {
    World w;
    w.playerCount = 3;
    w.waveNum = 6;
    w.zombiesLeftToSpawn = 21;
    w.inWaveBreak = true;
    w.waveBreak = 2.5f;
    w.gameOverZ = true;
    for (int p = 0; p < 3; p++) {
        Fighter& f = w.players[p];
        // Body fields in order x, y, z, vx, vy, vz, yaw, onGround, as the comparisons below read
        // them.
        f.body = {1.5f * (float)p, 0.25f, -3.0f, 5.0f, -2.0f, 0.5f, 33.3f * (float)p, p == 1};
        f.hp = 70.0f + (float)p;
        f.maxHp = 125.0f;
        f.weapon = p == 2 ? kWeaponAK : kWeaponPistol;
        f.hasAK = p == 2;
        f.hasArmor = p == 0;
        f.grenadeCount = p;
        f.gunLevel = 2 + p;
        f.gunDmg = 6 + p;
        f.kills = 11 * p;
        f.hips = 222 * p;
        f.down = p == 1;
        f.dashTime = 0.1f;
        f.dashCool = 1.5f;
        f.shootCool = 0.12f;
    }
    for (uint32_t id = 1; id <= 6; id++) {
        Zombie z = {};
        z.id = id;
        z.x = (float)id;
        z.z = -(float)id;
        z.hp = z.maxHp = 50;
        z.yaw = 1.0f;
        z.alive = id != 4;   // a dead one is not sent
        z.tier = 2;
        z.kind = kZombieExploder;
        z.boss = id == 6;
        w.zombies.push_back(z);
    }
    // The first bullet is alive and the second is not; only the live one is sent.
    w.bullets.push_back({1, 2, 3, 4, 5, 6, 1.0f, true, 4, 2});
    w.bullets.push_back({9, 9, 9, 0, 0, 0, 1.0f, false, 4, 1});
    w.grenades.push_back({-1, 0.5f, 2, 0, 0, 0, 2.0f, true, 1});
    w.drops.push_back({3, 0, 3, 10.0f, true, kDropGrenade});

    // Built with receiver slot 1, seq 42, server time 9000 ms and acknowledged input 17, as the
    // checks read back.
    RoomSnapshot s = snapshotOfWorld(w, 1, 42, 9000, 17);
    EXPECT_EQ(s.you, 1);
    EXPECT_EQ(s.seq, 42u);
    EXPECT_EQ(s.serverTimeMs, 9000u);
    EXPECT_EQ(s.ackInput, 17u);
    // Five zombies, since the dead id 4 is left out.
    EXPECT_EQ(s.zombies.size(), 5u);
    EXPECT_EQ(s.bullets.size(), 1u);
    EXPECT_TRUE(s.players[2].present);
    // Only the first playerCount slots are present.
    EXPECT_FALSE(s.players[3].present);
    std::string b = encodeSnapshot(s, nullptr);
    RoomSnapshot got;
    std::string why;
    ASSERT_TRUE(decodeSnapshot(bytesOf(b), b.size(), nullptr, got, why)) << why;

    // The game's picture: its own arena, and zombie 2 walking already.
    World g;
    // g stands for the game's world before the snapshot; its boxes, devCrowd and the walking
    // zombie 2 are local state that worldFromSnapshot must keep.
    g.boxCount = 3;
    g.boxes[0].x = 77;
    g.devCrowd = 9;
    Zombie walking = {};
    walking.id = 2;
    walking.walkPhase = 1.25f;
    walking.alive = true;
    g.zombies.push_back(walking);
    worldFromSnapshot(g, got);

    EXPECT_EQ(g.boxCount, 3);
    EXPECT_EQ(g.boxes[0].x, 77.0f);
    EXPECT_EQ(g.devCrowd, 9);
    EXPECT_EQ(g.playerCount, 3);
    EXPECT_EQ(g.waveNum, 6);
    EXPECT_EQ(g.zombiesLeftToSpawn, 21);
    EXPECT_TRUE(g.inWaveBreak);
    EXPECT_EQ(g.waveBreak, 2.5f);
    EXPECT_TRUE(g.gameOverZ);
    // gameWon was never set on the server's world, so it stays false.
    EXPECT_FALSE(g.gameWon);
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        const Fighter &a = w.players[p], &f = g.players[p];
        // Tolerances are one wire step: 1/kWirePosScale for positions and speeds, a hundredth of a
        // degree for yaw, half a tenth for hp, half a millisecond for the timers.
        EXPECT_NEAR(f.body.x, a.body.x, 1.0f / kWirePosScale);
        EXPECT_NEAR(f.body.y, a.body.y, 1.0f / kWirePosScale);
        EXPECT_NEAR(f.body.z, a.body.z, 1.0f / kWirePosScale);
        EXPECT_NEAR(f.body.vx, a.body.vx, 1.0f / kWirePosScale);
        EXPECT_NEAR(f.body.vy, a.body.vy, 1.0f / kWirePosScale);
        EXPECT_NEAR(f.body.vz, a.body.vz, 1.0f / kWirePosScale);
        EXPECT_NEAR(f.body.yaw, a.body.yaw, 0.01f);
        EXPECT_EQ(f.body.onGround, a.body.onGround);
        EXPECT_NEAR(f.hp, a.hp, 0.05f);
        EXPECT_EQ(f.maxHp, a.maxHp);
        EXPECT_EQ(f.weapon, a.weapon);
        EXPECT_EQ(f.hasAK, a.hasAK);
        EXPECT_EQ(f.hasArmor, a.hasArmor);
        EXPECT_EQ(f.grenadeCount, a.grenadeCount);
        EXPECT_EQ(f.gunLevel, a.gunLevel);
        EXPECT_EQ(f.gunDmg, a.gunDmg);
        EXPECT_EQ(f.kills, a.kills);
        EXPECT_EQ(f.hips, a.hips);
        EXPECT_EQ(f.down, a.down);
        EXPECT_NEAR(f.dashTime, a.dashTime, 0.0005f);
        EXPECT_NEAR(f.dashCool, a.dashCool, 0.0005f);
        EXPECT_NEAR(f.shootCool, a.shootCool, 0.0005f);
    }
    ASSERT_EQ(g.zombies.size(), 5u);
    const uint32_t ids[] = {1, 2, 3, 5, 6};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        const Zombie& z = g.zombies[i];
        EXPECT_EQ(z.id, ids[i]);
        EXPECT_TRUE(z.alive);
        // Whole-number positions sit on the zombie step, so they come back exactly.
        EXPECT_EQ(z.x, (float)ids[i]);
        EXPECT_EQ(z.z, -(float)ids[i]);
        // One zombie yaw step is 2π/256 ≈ 0.0245 rad, so rounding can move 1.0 by about 0.0123,
        // inside 0.02.
        EXPECT_NEAR(z.yaw, 1.0f, 0.02f);
        EXPECT_EQ(z.hp, 50.0f);
        EXPECT_EQ(z.tier, 2);
        EXPECT_EQ(z.kind, kZombieExploder);
        EXPECT_EQ(z.boss, ids[i] == 6);
        // Only zombie 2, matched by id with the zombie already in g, keeps its walkPhase of 1.25;
        // the others start at 0.
        EXPECT_EQ(z.walkPhase, ids[i] == 2 ? 1.25f : 0.0f);
    }
    // Only the live bullet arrives, with its owner and alive set.
    ASSERT_EQ(g.bullets.size(), 1u);
    EXPECT_EQ(g.bullets[0].x, 1.0f);
    EXPECT_EQ(g.bullets[0].vz, 6.0f);
    EXPECT_EQ(g.bullets[0].owner, 2);
    EXPECT_TRUE(g.bullets[0].alive);
    ASSERT_EQ(g.grenades.size(), 1u);
    EXPECT_EQ(g.grenades[0].x, -1.0f);
    EXPECT_EQ(g.grenades[0].owner, 1);
    EXPECT_TRUE(g.grenades[0].alive);
    ASSERT_EQ(g.drops.size(), 1u);
    EXPECT_EQ(g.drops[0].kind, kDropGrenade);
    EXPECT_TRUE(g.drops[0].alive);

    // And the picture gives the same snapshot again.
    RoomSnapshot back = snapshotOfWorld(g, 1, 42, 9000, 17);
    // Building a snapshot from the rebuilt world and quantising it gives the decoded snapshot
    // again, so the world keeps everything the wire carries.
    expectSameSnapshot(snapshotQuantised(back), got);
}

TEST(RoomWireSnapshot, UnsortedOrTooManyZombiesGoSortedAndCapped) {
    RoomSnapshot s = {};
    s.seq = 1;
    // Out of order with id 3 twice: the decode gives 1, 3, 7, 9, sorted with one 3.
    const uint32_t ids[] = {9, 3, 7, 3, 1};
    for (uint32_t id : ids) s.zombies.push_back(zombieOf(id));
    std::string b = encodeSnapshot(s, nullptr);
    RoomSnapshot got;
    std::string why;
    ASSERT_TRUE(decodeSnapshot(bytesOf(b), b.size(), nullptr, got, why)) << why;
    ASSERT_EQ(got.zombies.size(), 4u);
    const uint32_t want[] = {1, 3, 7, 9};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(got.zombies[i].id, want[i]);
    // snapshotQuantised sorts and drops the duplicate the same way, since the whole decode matches
    // it.
    expectSameSnapshot(got, snapshotQuantised(s));

    RoomSnapshot crowd = {};
    crowd.seq = 1;
    // kDevCrowdMax + 10 zombies with ids from 1, and three bullets over kWireBulletsMax.
    for (uint32_t id = 1; id <= (uint32_t)kDevCrowdMax + 10; id++) crowd.zombies.push_back(zombieOf(id));
    for (size_t i = 0; i < kWireBulletsMax + 3; i++) crowd.bullets.push_back({0, 0, 0, 0, 0, 0, 0});
    b = encodeSnapshot(crowd, nullptr);
    ASSERT_TRUE(decodeSnapshot(bytesOf(b), b.size(), nullptr, got, why)) << why;
    EXPECT_EQ(got.zombies.size(), (size_t)kDevCrowdMax);
    // The cap keeps the lowest ids: with ids starting at 1, the last one kept is kDevCrowdMax
    // itself.
    EXPECT_EQ(got.zombies.back().id, (uint32_t)kDevCrowdMax);
    EXPECT_EQ(got.bullets.size(), kWireBulletsMax);
    // snapshotQuantised caps zombies and bullets the same way.
    expectSameSnapshot(got, snapshotQuantised(crowd));
}
