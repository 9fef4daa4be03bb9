// The room's UDP messages: the input goes to the decoder of every kind, and
// as a snapshot against a fixed baseline (seq 7) as well as whole. Whatever
// decodes must go out again and decode the same; the small messages even
// to the same bytes, since their decoders take only the shortest form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/room_wire.h"

// The seq the fixed baseline carries, so an input's delta can name it and decode against real
// content.
static const uint32_t kFuzzBaseSeq = 7;
// Zombie ids run 2 + 3·i, so the 24 zombies hold ids 2, 5, 8 … 71, with a gap of two between
// neighbours.
static const uint32_t kFuzzBaseZombies = 24;

// A byte view of the string's own storage, for the decoders that take uint8_t pointers.
static const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The baseline a delta in the input may name: players, zombies with ids
// that leave gaps, and the short-lived lists.
static RoomSnapshot fuzzBaseline() {
    RoomSnapshot s;
    s.seq = kFuzzBaseSeq;
    s.serverTimeMs = 5000;
    s.ackInput = 3;
    s.you = 1;
    s.waveNum = 2;
    s.zombiesLeftToSpawn = 5;
    s.inWaveBreak = false;
    s.waveBreak = 0;
    s.gameOver = s.gameWon = false;
    s.playerCount = 3;
    // Only the first three slots are present, matching playerCount 3. The rest stay zeroed, so the
    // baseline has both present and empty fighters.
    for (int p = 0; p < kMaxPlayers; p++) {
        WireFighter f = {};
        if (p < 3) {
            f.present = f.connected = true;
            f.x = 3.0f * (float)p;
            f.z = -2.0f;
            f.vx = 1.5f;
            f.yaw = 30.0f * (float)p;
            f.onGround = true;
            f.hp = f.maxHp = 100;
            f.grenades = 3;
            f.gunLevel = 1;
            f.gunDmg = 4;
            f.shootCool = 0.2f;
        }
        s.players[p] = f;
    }
    for (uint32_t i = 0; i < kFuzzBaseZombies; i++) {
        WireZombie z = {};
        z.id = 2 + 3 * i;
        z.x = -20.0f + 1.5f * (float)i;
        z.z = 10.0f - (float)i;
        z.yaw = 0.3f * (float)i;
        z.hp = z.maxHp = 50;
        // Tier cycles 1 to 5 and kind cycles 0 to 3. Only i == 5, the zombie with id 17, is a
        // boss.
        z.tier = (uint8_t)(1 + i % 5);
        z.kind = (uint8_t)(i % 4);
        z.boss = i == 5;
        s.zombies.push_back(z);
    }
    // One bullet, one grenade and one drop, so none of the short-lived lists is empty in the
    // baseline.
    s.bullets.push_back({1, 1.5f, 1, 20, 0, -5, 1});
    s.grenades.push_back({0, 0.3f, 4, 2});
    s.drops.push_back({-3, 0, 3, kDropGrenade});
    // It goes through the same quantising step that checkSnapshot requires every decoded snapshot
    // to survive unchanged.
    return snapshotQuantised(s);
}

// Field by field: a value the encoder would clamp, decoded unclamped,
// shows here (comparing encoded forms would hide it).
static bool sameFighter(const WireFighter& a, const WireFighter& b) {
    return a.present == b.present && a.connected == b.connected && a.down == b.down && a.x == b.x && a.y == b.y &&
           a.z == b.z && a.vx == b.vx && a.vy == b.vy && a.vz == b.vz && a.yaw == b.yaw && a.pitch == b.pitch &&
           a.onGround == b.onGround && a.hp == b.hp && a.maxHp == b.maxHp && a.weapon == b.weapon &&
           a.hasAK == b.hasAK && a.hasArmor == b.hasArmor && a.grenades == b.grenades && a.gunLevel == b.gunLevel &&
           a.gunDmg == b.gunDmg && a.kills == b.kills && a.hips == b.hips && a.dashTime == b.dashTime &&
           a.dashCool == b.dashCool && a.shootCool == b.shootCool;
}

// Header fields are compared first, then each fighter slot, then the list sizes, and only then the
// elements.
static bool sameSnapshot(const RoomSnapshot& a, const RoomSnapshot& b) {
    if (a.seq != b.seq || a.serverTimeMs != b.serverTimeMs || a.ackInput != b.ackInput || a.you != b.you ||
        a.waveNum != b.waveNum || a.zombiesLeftToSpawn != b.zombiesLeftToSpawn || a.inWaveBreak != b.inWaveBreak ||
        a.waveBreak != b.waveBreak || a.gameOver != b.gameOver || a.gameWon != b.gameWon ||
        a.playerCount != b.playerCount)
        return false;
    for (int p = 0; p < kMaxPlayers; p++)
        if (!sameFighter(a.players[p], b.players[p])) return false;
    // The sizes must agree before the loops below index b by a's counts.
    if (a.zombies.size() != b.zombies.size() || a.bullets.size() != b.bullets.size() ||
        a.grenades.size() != b.grenades.size() || a.drops.size() != b.drops.size())
        return false;
    for (size_t i = 0; i < a.zombies.size(); i++) {
        const WireZombie &x = a.zombies[i], &y = b.zombies[i];
        if (x.id != y.id || x.x != y.x || x.y != y.y || x.z != y.z || x.yaw != y.yaw || x.hp != y.hp ||
            x.maxHp != y.maxHp || x.tier != y.tier || x.kind != y.kind || x.boss != y.boss)
            return false;
    }
    for (size_t i = 0; i < a.bullets.size(); i++) {
        const WireBullet &x = a.bullets[i], &y = b.bullets[i];
        if (x.x != y.x || x.y != y.y || x.z != y.z || x.vx != y.vx || x.vy != y.vy || x.vz != y.vz ||
            x.owner != y.owner)
            return false;
    }
    for (size_t i = 0; i < a.grenades.size(); i++) {
        const WireGrenade &x = a.grenades[i], &y = b.grenades[i];
        if (x.x != y.x || x.y != y.y || x.z != y.z || x.owner != y.owner) return false;
    }
    for (size_t i = 0; i < a.drops.size(); i++) {
        const WireDrop &x = a.drops[i], &y = b.drops[i];
        if (x.x != y.x || x.y != y.y || x.z != y.z || x.kind != y.kind) return false;
    }
    return true;
}

template <class M, class Decode, class Encode>
static void checkSmall(const uint8_t* data, size_t size, Decode decode, Encode encode) {
    M m;
    // Bytes this decoder refuses are no finding; only what it accepts is checked.
    if (!decode(data, size, m)) return;
    std::string again = encode(m);
    // An accepted message must encode back to exactly the input bytes. A second, longer form of
    // the same message would fail here.
    if (again != std::string(reinterpret_cast<const char*>(data), size)) abort();
}

static void checkSnapshot(const uint8_t* data, size_t size, const RoomSnapshot* base) {
    RoomSnapshot s;
    std::string why;
    // A refusal must say why; an empty reason aborts.
    if (!decodeSnapshot(data, size, base, s, why)) {
        if (why.empty()) abort();
        return;
    }
    uint32_t named = 0;
    // Any input that decoded must also yield the base seq it names. That seq decides whether the
    // re-encode is a delta or whole.
    if (!snapshotBaseSeq(data, size, named)) abort();
    const RoomSnapshot* used = named == kSnapshotNoBase ? nullptr : base;
    // The snapshot is re-encoded against the baseline only when the input named one. Otherwise it
    // is re-encoded whole, so both forms are tried.
    std::string again = encodeSnapshot(s, used);
    RoomSnapshot back;
    if (!decodeSnapshot(bytesOf(again), again.size(), used, back, why)) abort();
    // Decoding the re-encoded bytes must give back the snapshot field by field.
    if (!sameSnapshot(back, s)) abort();
    // A decoded snapshot must already be at wire precision: quantising it again changes nothing.
    if (!sameSnapshot(snapshotQuantised(s), s)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and shared by every run, so each input decodes against the same baseline.
    static const RoomSnapshot base = fuzzBaseline();
    (void)roomMsgKind(data, size);
    // Every input is offered to each decoder in turn, so bytes one kind accepts are tried as all
    // the others too.
    checkSmall<RoomHello>(data, size, decodeHello, encodeHello);
    checkSmall<RoomWelcome>(data, size, decodeWelcome, encodeWelcome);
    checkSmall<RoomInput>(data, size, decodeInput, encodeInput);
    checkSmall<RoomAction>(data, size, decodeAction, encodeAction);
    checkSmall<RoomEvent>(data, size, decodeEvent, encodeEvent);
    // The same bytes are decoded with the baseline and then without one. This reaches both deltas
    // that find their base and deltas that lack it.
    checkSnapshot(data, size, &base);
    checkSnapshot(data, size, nullptr);
    return 0;
}
