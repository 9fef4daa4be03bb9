/*
 * Encodes and decodes the room's binary UDP messages (hello, welcome, input, action, event and
 * snapshot), each a kind byte followed by varints, zigzag varints, raw bytes and length-prefixed
 * names. Floats cross as integers on fixed steps and ranges that the encoder clamps into and the
 * decoder enforces, and snapshotQuantised applies the same steps, so a sender can hold exactly
 * what a receiver decodes. A snapshot is a delta against a named baseline: each player slot
 * carries a mask of changed field groups, with positions and speeds as steps; zombies go as
 * removed ids plus new or changed ones, merged by rising id; bullets, grenades and drops go whole.
 * Decoders refuse out-of-range values, cut messages and trailing bytes, keeping the first reason.
 * snapshotOfWorld and worldFromSnapshot convert to and from the fight's World.
 */
#include "net/room_wire.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Ranges and steps. Every value has one: the encoder clamps into it, the
// decoder refuses what lies outside.

const double kFullTurnRad = 6.283185307179586;
const double kFullTurnDeg = 360.0;
const double kHalfTurnDeg = 180.0;
const double kQuarterTurnDeg = 90.0;
const double kCentiPerDegree = 100.0;       // players' yaw and pitch in 1/100 degree
const int kTurnSteps = 256;                 // a zombie's yaw: one byte per turn
const int kTurnHalfSteps = kTurnSteps / 2;
const double kTenthsPerHp = 10.0;
const double kMsPerSecond = 1000.0;
const double kWireSpanMetres = 128.0;       // positions (m) and speeds (m/s) either side of 0
const double kWireDirScale = 16384.0;       // a unit aim direction's step

const int32_t kPlayerPosLim = (int32_t)(kWireSpanMetres * kWirePosScale);
const int32_t kOtherPosLim = (int32_t)(kWireSpanMetres * kWireZombieScale);
const int32_t kDirLim = (int32_t)kWireDirScale;
// Yaw in hundredths of a degree, so the wire range is [-18000, 18000) and a half turn is never
// sent as +18000.
const int32_t kYawCentiLim = (int32_t)(kHalfTurnDeg * kCentiPerDegree);     // yaw in [-lim, lim)
// Pitch is clamped to ±9000, that is, ±90 degrees.
const int32_t kPitchCentiLim = (int32_t)(kQuarterTurnDeg * kCentiPerDegree);
const uint32_t kHpTenthsMax = 1000000;      // 100 000 hp
const uint32_t kTimeMsMax = 600000;         // ten minutes
// 2^30, that is 1073741824; larger counts are clamped down by countOf and refused by the decoder.
const uint32_t kCountMax = 1u << 30;        // waves, kills, HIP, grenades and the like
const uint32_t kTickHzMax = 1000;
const size_t kNameBytesMax = sizeof(RoomEvent::name) - 1;

// A fighter's booleans, one byte.
enum FighterBit : uint8_t {
    kBitPresent = 1,
    kBitConnected = 2,
    kBitDown = 4,
    kBitOnGround = 8,
    kBitHasAK = 16,
    kBitHasArmor = 32,
    kFighterBitsAll = 63,
};

// Which of a fighter's groups of fields a snapshot carries for a slot.
enum FighterField : uint8_t {
    kFieldBits = 1,
    kFieldPos = 2,       // as the step from the baseline's
    kFieldVel = 4,       // as the step from the baseline's
    kFieldLook = 8,      // yaw, pitch
    kFieldHealth = 16,   // hp, maxHp
    kFieldGear = 32,     // weapon, grenades, gun level and damage
    kFieldScore = 64,    // kills, HIP
    kFieldTimers = 128,  // dash time, dash cooldown, shot cooldown
};

// Which of a zombie's fields a snapshot carries; a new zombie carries all.
enum ZombieField : uint8_t {
    kZFieldXZ = 1,       // as the step from the baseline's
    kZFieldY = 2,        // as the step from the baseline's
    kZFieldYaw = 4,
    kZFieldHp = 8,
    kZFieldMaxHp = 16,
    kZFieldLooks = 32,   // tier, kind, boss
    kZFieldsAll = 63,
};

const uint8_t kLooksKindMask = 7;
const uint8_t kLooksBoss = 8;
const int kZombieKindLast = kZombieHealer;
const int kDropKindLast = kDropGrenade;

enum WorldBit : uint8_t {
    kBitInWaveBreak = 1,
    kBitGameOver = 2,
    kBitGameWon = 4,
    kWorldBitsAll = 7,
};

const uint8_t kInputFlagsAll = kInputJumped | kInputDashed;

// A varint of 64 bits takes at most ten bytes, seven bits each.
const int kVarintMaxBytes = 10;
const int kVarintBits = 7;
const uint8_t kVarintMore = 0x80;
const uint8_t kVarintLow = 0x7F;

// ---------------------------------------------------------------------------
// Steps of a value: float to int and back, the same both ways every time.

int32_t fixedOf(float v, double scale, int32_t lim) {
    double d = (double)v * scale;
    if (!(d == d)) return 0;
    if (d >= lim) return lim;
    if (d <= -lim) return -lim;
    return (int32_t)std::lround(d);
}

// Zero, negative values and NaN all give 0, since !(d > 0) catches each of them. For example, hp
// 37.25 at 10 per hp is 372.5, which lround takes away from zero to 373.
uint32_t unitsOf(double v, double per, uint32_t max) {
    double d = v * per;
    if (!(d > 0)) return 0;
    if (d >= max) return max;
    return (uint32_t)std::lround(d);
}

// Negative counts become 0 and anything over kCountMax becomes kCountMax, so the decoder's range
// always accepts the result.
uint32_t countOf(int v) { return v <= 0 ? 0 : ((uint32_t)v > kCountMax ? kCountMax : (uint32_t)v); }

// fmod keeps the sign, so d lies in (-360, 360) and is folded into [-180, 180): 270 gives -90,
// then -9000; -190 gives 170, then 17000. Rounding can still reach 18000 (179.996 becomes 17999.6,
// then 18000), which the last step turns into -18000.
int32_t centiYawOf(float deg) {
    if (!std::isfinite(deg)) return 0;
    double d = std::fmod((double)deg, kFullTurnDeg);
    if (d >= kHalfTurnDeg) d -= kFullTurnDeg;
    if (d < -kHalfTurnDeg) d += kFullTurnDeg;
    int32_t q = (int32_t)std::lround(d * kCentiPerDegree);
    if (q >= kYawCentiLim) q -= 2 * kYawCentiLim;
    return q;
}

// The fraction of a turn lies in (-1, 1); times 256 and rounded, it is reduced mod 256 and lifted
// if negative. A quarter turn backwards gives -64, which becomes 192; a value that rounds to 256
// wraps to 0.
uint8_t turnByteOf(float rad) {
    if (!std::isfinite(rad)) return 0;
    double t = std::fmod((double)rad / kFullTurnRad, 1.0);
    long q = std::lround(t * kTurnSteps) % kTurnSteps;
    if (q < 0) q += kTurnSteps;
    return (uint8_t)q;
}

float fromFixed(int32_t q, double scale) { return (float)((double)q / scale); }
// Bytes from 128 up map to negative steps, so yaw comes back in [-half turn, half turn); 192 gives
// -64 steps, a quarter turn backwards.
float fromTurnByte(uint8_t q) {
    int s = q < kTurnHalfSteps ? q : q - kTurnSteps;
    return (float)((double)s * kFullTurnRad / kTurnSteps);
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ---------------------------------------------------------------------------
// The quantised records: what the wire carries, as integers.

struct QFighter {
    uint8_t bits;
    int32_t x, y, z, vx, vy, vz;
    int32_t yaw, pitch;
    uint32_t hp, maxHp;
    uint8_t weapon;
    uint32_t grenades, gunLevel, gunDmg, kills, hips;
    uint32_t dashTime, dashCool, shootCool;
};

// Each field goes through the same step and limit that readFighter checks, so an encoded fighter
// always decodes; a weapon above kWeaponAK is sent as kWeaponAK.
QFighter qFighter(const WireFighter& f) {
    QFighter q;
    q.bits = (uint8_t)((f.present ? kBitPresent : 0) | (f.connected ? kBitConnected : 0) | (f.down ? kBitDown : 0) |
                       (f.onGround ? kBitOnGround : 0) | (f.hasAK ? kBitHasAK : 0) | (f.hasArmor ? kBitHasArmor : 0));
    q.x = fixedOf(f.x, kWirePosScale, kPlayerPosLim);
    q.y = fixedOf(f.y, kWirePosScale, kPlayerPosLim);
    q.z = fixedOf(f.z, kWirePosScale, kPlayerPosLim);
    q.vx = fixedOf(f.vx, kWirePosScale, kPlayerPosLim);
    q.vy = fixedOf(f.vy, kWirePosScale, kPlayerPosLim);
    q.vz = fixedOf(f.vz, kWirePosScale, kPlayerPosLim);
    q.yaw = centiYawOf(f.yaw);
    q.pitch = fixedOf(f.pitch, kCentiPerDegree, kPitchCentiLim);
    q.hp = unitsOf(f.hp, kTenthsPerHp, kHpTenthsMax);
    q.maxHp = unitsOf(f.maxHp, kTenthsPerHp, kHpTenthsMax);
    q.weapon = f.weapon > kWeaponAK ? (uint8_t)kWeaponAK : f.weapon;
    q.grenades = countOf(f.grenades);
    q.gunLevel = countOf(f.gunLevel);
    q.gunDmg = countOf(f.gunDmg);
    q.kills = countOf(f.kills);
    q.hips = countOf(f.hips);
    q.dashTime = unitsOf(f.dashTime, kMsPerSecond, kTimeMsMax);
    q.dashCool = unitsOf(f.dashCool, kMsPerSecond, kTimeMsMax);
    q.shootCool = unitsOf(f.shootCool, kMsPerSecond, kTimeMsMax);
    return q;
}

// The inverse of qFighter. The unsigned hp and time fields fit int32 because their maxima are
// 1000000 and 600000.
WireFighter wireFighter(const QFighter& q) {
    WireFighter f;
    f.present = q.bits & kBitPresent;
    f.connected = q.bits & kBitConnected;
    f.down = q.bits & kBitDown;
    f.onGround = q.bits & kBitOnGround;
    f.hasAK = q.bits & kBitHasAK;
    f.hasArmor = q.bits & kBitHasArmor;
    f.x = fromFixed(q.x, kWirePosScale);
    f.y = fromFixed(q.y, kWirePosScale);
    f.z = fromFixed(q.z, kWirePosScale);
    f.vx = fromFixed(q.vx, kWirePosScale);
    f.vy = fromFixed(q.vy, kWirePosScale);
    f.vz = fromFixed(q.vz, kWirePosScale);
    f.yaw = fromFixed(q.yaw, kCentiPerDegree);
    f.pitch = fromFixed(q.pitch, kCentiPerDegree);
    f.hp = fromFixed((int32_t)q.hp, kTenthsPerHp);
    f.maxHp = fromFixed((int32_t)q.maxHp, kTenthsPerHp);
    f.weapon = q.weapon;
    f.grenades = (int)q.grenades;
    f.gunLevel = (int)q.gunLevel;
    f.gunDmg = (int)q.gunDmg;
    f.kills = (int)q.kills;
    f.hips = (int)q.hips;
    f.dashTime = fromFixed((int32_t)q.dashTime, kMsPerSecond);
    f.dashCool = fromFixed((int32_t)q.dashCool, kMsPerSecond);
    f.shootCool = fromFixed((int32_t)q.shootCool, kMsPerSecond);
    return f;
}

// Comparing quantised values means float jitter smaller than one step changes no bit of the mask,
// and nothing is sent for it.
uint8_t fighterChanges(const QFighter& a, const QFighter& b) {
    uint8_t m = 0;
    if (a.bits != b.bits) m |= kFieldBits;
    if (a.x != b.x || a.y != b.y || a.z != b.z) m |= kFieldPos;
    if (a.vx != b.vx || a.vy != b.vy || a.vz != b.vz) m |= kFieldVel;
    if (a.yaw != b.yaw || a.pitch != b.pitch) m |= kFieldLook;
    if (a.hp != b.hp || a.maxHp != b.maxHp) m |= kFieldHealth;
    if (a.weapon != b.weapon || a.grenades != b.grenades || a.gunLevel != b.gunLevel || a.gunDmg != b.gunDmg)
        m |= kFieldGear;
    if (a.kills != b.kills || a.hips != b.hips) m |= kFieldScore;
    if (a.dashTime != b.dashTime || a.dashCool != b.dashCool || a.shootCool != b.shootCool) m |= kFieldTimers;
    return m;
}

// looks packs the kind into its low three bits with the boss flag in bit 8.
struct QZombie {
    uint32_t id;
    int32_t x, y, z;
    uint8_t yaw;
    uint32_t hp, maxHp;
    uint8_t tier, looks;
};

QZombie qZombie(const WireZombie& z) {
    QZombie q;
    q.id = z.id;
    q.x = fixedOf(z.x, kWireZombieScale, kOtherPosLim);
    q.y = fixedOf(z.y, kWireZombieScale, kOtherPosLim);
    q.z = fixedOf(z.z, kWireZombieScale, kOtherPosLim);
    q.yaw = turnByteOf(z.yaw);
    q.hp = unitsOf(z.hp, kTenthsPerHp, kHpTenthsMax);
    q.maxHp = unitsOf(z.maxHp, kTenthsPerHp, kHpTenthsMax);
    q.tier = z.tier;
    q.looks = (uint8_t)((z.kind > kZombieKindLast ? kZombieKindLast : z.kind) | (z.boss ? kLooksBoss : 0));
    return q;
}

WireZombie wireZombie(const QZombie& q) {
    WireZombie z;
    z.id = q.id;
    z.x = fromFixed(q.x, kWireZombieScale);
    z.y = fromFixed(q.y, kWireZombieScale);
    z.z = fromFixed(q.z, kWireZombieScale);
    z.yaw = fromTurnByte(q.yaw);
    z.hp = fromFixed((int32_t)q.hp, kTenthsPerHp);
    z.maxHp = fromFixed((int32_t)q.maxHp, kTenthsPerHp);
    z.tier = q.tier;
    z.kind = q.looks & kLooksKindMask;
    z.boss = q.looks & kLooksBoss;
    return z;
}

// Ids are not compared: callers pair a zombie with its baseline by id before calling.
uint8_t zombieChanges(const QZombie& a, const QZombie& b) {
    uint8_t m = 0;
    if (a.x != b.x || a.z != b.z) m |= kZFieldXZ;
    if (a.y != b.y) m |= kZFieldY;
    if (a.yaw != b.yaw) m |= kZFieldYaw;
    if (a.hp != b.hp) m |= kZFieldHp;
    if (a.maxHp != b.maxHp) m |= kZFieldMaxHp;
    if (a.tier != b.tier || a.looks != b.looks) m |= kZFieldLooks;
    return m;
}

// The baseline of a new zombie: with zero coordinates its position steps are its absolute
// position.
const QZombie kNoZombie = {};

// Bullets, grenades and drops go whole; their steps are the zombies'.
WireBullet quantisedBullet(const WireBullet& b) {
    WireBullet q;
    q.x = fromFixed(fixedOf(b.x, kWireZombieScale, kOtherPosLim), kWireZombieScale);
    q.y = fromFixed(fixedOf(b.y, kWireZombieScale, kOtherPosLim), kWireZombieScale);
    q.z = fromFixed(fixedOf(b.z, kWireZombieScale, kOtherPosLim), kWireZombieScale);
    q.vx = fromFixed(fixedOf(b.vx, kWireZombieScale, kOtherPosLim), kWireZombieScale);
    q.vy = fromFixed(fixedOf(b.vy, kWireZombieScale, kOtherPosLim), kWireZombieScale);
    q.vz = fromFixed(fixedOf(b.vz, kWireZombieScale, kOtherPosLim), kWireZombieScale);
    q.owner = b.owner >= kMaxPlayers ? (uint8_t)(kMaxPlayers - 1) : b.owner;
    return q;
}

// ---------------------------------------------------------------------------
// Bytes out.

struct Writer {
    std::string& s;
    void byte(uint8_t v) { s.push_back((char)v); }
    void var(uint64_t v) {
        while (v > kVarintLow) {
            s.push_back((char)((v & kVarintLow) | kVarintMore));
            v >>= kVarintBits;
        }
        s.push_back((char)v);
    }
    // Zigzag, so small negatives stay short: 0, -1, 1, -2 map to 0, 1, 2, 3.
    void svar(int64_t v) { var(((uint64_t)v << 1) ^ (uint64_t)(v >> 63)); }
    void bytes(const void* p, size_t n) { s.append((const char*)p, n); }
    // strnlen stops at room, so a buffer without a terminator is never read past its end; no
    // terminator is sent, only the length and the bytes.
    void name(const char* text, size_t room) {
        size_t n = strnlen(text, room);
        if (n > kNameBytesMax) n = kNameBytesMax;
        var(n);
        bytes(text, n);
    }
};

// ---------------------------------------------------------------------------
// Bytes in: every read checked, the first failure named.

struct Reader {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    const char* err = nullptr;

    bool fail(const char* why) {
        if (!err) err = why;
        return false;
    }
    bool byte(uint8_t& v) {
        if (at >= n) return fail("message cut short");
        v = p[at++];
        return true;
    }
    // Exactly one encoding is accepted per value: a longer form such as 0x80 0x00 for 0 is
    // refused, as is a tenth byte above 1, which would pass 64 bits, or an eleventh byte.
    bool var(uint64_t& v) {
        uint64_t r = 0;
        for (int i = 0; i < kVarintMaxBytes; i++) {
            uint8_t b;
            if (!byte(b)) return false;
            uint64_t low = b & kVarintLow;
            int shift = i * kVarintBits;
            if (i == kVarintMaxBytes - 1 && low > 1) return fail("number too large");
            r |= low << shift;
            if (!(b & kVarintMore)) {
                if (i > 0 && b == 0) return fail("number not in its shortest form");
                v = r;
                return true;
            }
        }
        return fail("number too long");
    }
    bool u32(uint32_t& v, uint32_t max, const char* what) {
        uint64_t r;
        if (!var(r)) return false;
        if (r > max) return fail(what);
        v = (uint32_t)r;
        return true;
    }
    bool s64(int64_t& v) {
        uint64_t u;
        if (!var(u)) return false;
        // Undoes Writer::svar: the low bit gives the sign and the rest the magnitude, so 3 gives
        // -2.
        v = (int64_t)(u >> 1) ^ -(int64_t)(u & 1);
        return true;
    }
    bool s32(int32_t& v, int32_t lo, int32_t hi, const char* what) {
        int64_t r;
        if (!s64(r)) return false;
        if (r < lo || r > hi) return fail(what);
        v = (int32_t)r;
        return true;
    }
    // A value given as its step from base, landing within ±lim.
    bool step(int32_t& v, int32_t base, int32_t lim, const char* what) {
        int64_t d;
        if (!s64(d)) return false;
        if (d < -2 * (int64_t)lim || d > 2 * (int64_t)lim) return fail(what);
        int64_t r = base + d;
        if (r < -lim || r > lim) return fail(what);
        v = (int32_t)r;
        return true;
    }
    bool flags(uint8_t& v, uint8_t all, const char* what) {
        if (!byte(v)) return false;
        if (v & ~all) return fail(what);
        return true;
    }
    // The length must fit both the wire maximum and out with its terminator. The bytes left are
    // checked before memchr reads them, and an inner zero byte is refused so the C string keeps
    // its full length.
    bool name(char* out, size_t room) {
        uint64_t len;
        if (!var(len)) return false;
        if (len > kNameBytesMax || len >= room) return fail("name too long");
        if (n - at < len) return fail("message cut short");
        if (memchr(p + at, 0, (size_t)len)) return fail("name holds a zero byte");
        memcpy(out, p + at, (size_t)len);
        out[len] = 0;
        at += (size_t)len;
        return true;
    }
    // Any byte left after a complete message is refused, so each message has exactly one valid
    // length.
    bool end() { return at == n ? true : fail("bytes after the end"); }
    bool kind(uint8_t want) {
        uint8_t k;
        if (!byte(k)) return false;
        return k == want ? true : fail("not this kind of message");
    }
};

// ---------------------------------------------------------------------------
// The snapshot's parts.

bool strictlyRising(const std::vector<WireZombie>& zs) {
    for (size_t i = 1; i < zs.size(); i++)
        if (zs[i].id <= zs[i - 1].id) return false;
    return true;
}

// The zombies as the wire takes them: in rising id, each id once (the first
// given), at most kDevCrowdMax (the lowest ids).
std::vector<WireZombie> tidyZombies(const std::vector<WireZombie>& zs) {
    std::vector<WireZombie> t = zs;
    std::stable_sort(t.begin(), t.end(), [](const WireZombie& a, const WireZombie& b) { return a.id < b.id; });
    t.erase(std::unique(t.begin(), t.end(), [](const WireZombie& a, const WireZombie& b) { return a.id == b.id; }),
            t.end());
    if (t.size() > (size_t)kDevCrowdMax) t.resize((size_t)kDevCrowdMax);
    return t;
}

// The baseline for a whole snapshot: zero positions make every step absolute, no zombies make
// every zombie new, and a zero fighter makes a slot whose fields are all at their zero values send
// nothing.
const RoomSnapshot& noBaseline() {
    static const RoomSnapshot empty = {};
    return empty;
}

// The order of the groups and of the fields within them must match readFighter exactly.
// Differences are taken in int64, so two clamped values up to 2·lim apart never overflow.
void writeFighter(Writer& w, uint8_t m, const QFighter& q, const QFighter& b) {
    w.byte(m);
    if (m & kFieldBits) w.byte(q.bits);
    if (m & kFieldPos) {
        w.svar((int64_t)q.x - b.x);
        w.svar((int64_t)q.y - b.y);
        w.svar((int64_t)q.z - b.z);
    }
    if (m & kFieldVel) {
        w.svar((int64_t)q.vx - b.vx);
        w.svar((int64_t)q.vy - b.vy);
        w.svar((int64_t)q.vz - b.vz);
    }
    if (m & kFieldLook) {
        w.svar(q.yaw);
        w.svar(q.pitch);
    }
    if (m & kFieldHealth) {
        w.var(q.hp);
        w.var(q.maxHp);
    }
    if (m & kFieldGear) {
        w.byte(q.weapon);
        w.var(q.grenades);
        w.var(q.gunLevel);
        w.var(q.gunDmg);
    }
    if (m & kFieldScore) {
        w.var(q.kills);
        w.var(q.hips);
    }
    if (m & kFieldTimers) {
        w.var(q.dashTime);
        w.var(q.dashCool);
        w.var(q.shootCool);
    }
}

// q comes in holding the baseline's fighter, and groups not in the mask keep those values. The
// copy b makes each step relative to the baseline even after q changes. A zero mask is refused
// because the sender writes only slots that changed.
bool readFighter(Reader& r, QFighter& q) {
    uint8_t m;
    if (!r.byte(m)) return false;
    if (m == 0) return r.fail("a player sent with nothing changed");
    const QFighter b = q;
    if (m & kFieldBits && !r.flags(q.bits, kFighterBitsAll, "unknown player flags")) return false;
    if (m & kFieldPos) {
        if (!r.step(q.x, b.x, kPlayerPosLim, "player out of the arena") ||
            !r.step(q.y, b.y, kPlayerPosLim, "player out of the arena") ||
            !r.step(q.z, b.z, kPlayerPosLim, "player out of the arena"))
            return false;
    }
    if (m & kFieldVel) {
        if (!r.step(q.vx, b.vx, kPlayerPosLim, "player too fast") ||
            !r.step(q.vy, b.vy, kPlayerPosLim, "player too fast") ||
            !r.step(q.vz, b.vz, kPlayerPosLim, "player too fast"))
            return false;
    }
    if (m & kFieldLook) {
        if (!r.s32(q.yaw, -kYawCentiLim, kYawCentiLim - 1, "player yaw out of range") ||
            !r.s32(q.pitch, -kPitchCentiLim, kPitchCentiLim, "player pitch out of range"))
            return false;
    }
    if (m & kFieldHealth) {
        if (!r.u32(q.hp, kHpTenthsMax, "health out of range") || !r.u32(q.maxHp, kHpTenthsMax, "health out of range"))
            return false;
    }
    if (m & kFieldGear) {
        if (!r.byte(q.weapon)) return false;
        if (q.weapon > kWeaponAK) return r.fail("unknown weapon");
        if (!r.u32(q.grenades, kCountMax, "count out of range") || !r.u32(q.gunLevel, kCountMax, "count out of range") ||
            !r.u32(q.gunDmg, kCountMax, "count out of range"))
            return false;
    }
    if (m & kFieldScore) {
        if (!r.u32(q.kills, kCountMax, "count out of range") || !r.u32(q.hips, kCountMax, "count out of range"))
            return false;
    }
    if (m & kFieldTimers) {
        if (!r.u32(q.dashTime, kTimeMsMax, "time out of range") || !r.u32(q.dashCool, kTimeMsMax, "time out of range") ||
            !r.u32(q.shootCool, kTimeMsMax, "time out of range"))
            return false;
    }
    return true;
}

// Must mirror readZombie's order: the XZ pair, y, the yaw byte, hp, maxHp, and tier before looks.
void writeZombie(Writer& w, uint8_t m, const QZombie& q, const QZombie& b) {
    w.byte(m);
    if (m & kZFieldXZ) {
        w.svar((int64_t)q.x - b.x);
        w.svar((int64_t)q.z - b.z);
    }
    if (m & kZFieldY) w.svar((int64_t)q.y - b.y);
    if (m & kZFieldYaw) w.byte(q.yaw);
    if (m & kZFieldHp) w.var(q.hp);
    if (m & kZFieldMaxHp) w.var(q.maxHp);
    if (m & kZFieldLooks) {
        w.byte(q.tier);
        w.byte(q.looks);
    }
}

// q holds the baseline's zombie (or none) and takes the fields sent.
bool readZombie(Reader& r, QZombie& q, bool isNew) {
    uint8_t m;
    if (!r.flags(m, kZFieldsAll, "unknown zombie fields")) return false;
    if (isNew && m != kZFieldsAll) return r.fail("a new zombie sent in part");
    if (m == 0) return r.fail("a zombie sent with nothing changed");
    const QZombie b = q;
    if (m & kZFieldXZ) {
        if (!r.step(q.x, b.x, kOtherPosLim, "zombie out of the arena") ||
            !r.step(q.z, b.z, kOtherPosLim, "zombie out of the arena"))
            return false;
    }
    if (m & kZFieldY && !r.step(q.y, b.y, kOtherPosLim, "zombie out of the arena")) return false;
    if (m & kZFieldYaw && !r.byte(q.yaw)) return false;
    if (m & kZFieldHp && !r.u32(q.hp, kHpTenthsMax, "health out of range")) return false;
    if (m & kZFieldMaxHp && !r.u32(q.maxHp, kHpTenthsMax, "health out of range")) return false;
    if (m & kZFieldLooks) {
        if (!r.byte(q.tier) || !r.byte(q.looks)) return false;
        // Only the kind bits and the boss bit may be set, and the kind may not pass
        // kZombieKindLast.
        if (q.looks & ~(kLooksKindMask | kLooksBoss) || (q.looks & kLooksKindMask) > kZombieKindLast)
            return r.fail("unknown zombie kind");
    }
    return true;
}

// Ids go as the gap after the previous one, so they can only rise.
bool readNextId(Reader& r, int64_t& prev) {
    uint64_t gap;
    if (!r.var(gap)) return false;
    if (gap > UINT32_MAX || prev + 1 + (int64_t)gap > (int64_t)UINT32_MAX) return r.fail("zombie id out of range");
    prev = prev + 1 + (int64_t)gap;
    return true;
}

// Both lists must rise by id; encodeSnapshot tidies them first. Four merge walks count the removed
// ids, write them, count the new or changed zombies, then write those, because the reader needs
// each count before its list.
void writeZombies(Writer& w, const std::vector<WireZombie>& zs, const std::vector<WireZombie>& bz) {
    // What went: in the baseline, not here.
    size_t removed = 0, i = 0, j = 0;
    for (; j < bz.size(); j++) {
        while (i < zs.size() && zs[i].id < bz[j].id) i++;
        if (i == zs.size() || zs[i].id != bz[j].id) removed++;
    }
    w.var(removed);
    int64_t prev = -1;
    i = 0;
    for (j = 0; j < bz.size(); j++) {
        while (i < zs.size() && zs[i].id < bz[j].id) i++;
        if (i == zs.size() || zs[i].id != bz[j].id) {
            w.var((uint64_t)((int64_t)bz[j].id - prev - 1));
            prev = bz[j].id;
        }
    }
    // What is new or changed, counted first.
    size_t sent = 0;
    j = 0;
    for (i = 0; i < zs.size(); i++) {
        while (j < bz.size() && bz[j].id < zs[i].id) j++;
        bool known = j < bz.size() && bz[j].id == zs[i].id;
        // Both sides are quantised before comparing, as in fighterChanges, so a zombie whose wire
        // values did not move is left out.
        if (!known || zombieChanges(qZombie(zs[i]), qZombie(bz[j]))) sent++;
    }
    w.var(sent);
    prev = -1;
    j = 0;
    for (i = 0; i < zs.size(); i++) {
        while (j < bz.size() && bz[j].id < zs[i].id) j++;
        bool known = j < bz.size() && bz[j].id == zs[i].id;
        QZombie q = qZombie(zs[i]);
        QZombie b = known ? qZombie(bz[j]) : kNoZombie;
        uint8_t m = known ? zombieChanges(q, b) : (uint8_t)kZFieldsAll;
        if (!m) continue;
        w.var((uint64_t)((int64_t)q.id - prev - 1));
        prev = q.id;
        writeZombie(w, m, q, b);
    }
}

// Baseline ids, gone ids and sent ids are walked together in rising order, and each baseline
// zombie is dropped, updated from its sent fields, or copied unchanged. A sent id missing from the
// baseline is new and must carry every field. For example, baseline 2, 5, 7 with 5 gone and 7 and
// 9 sent gives 2, the updated 7, and the new 9.
bool readZombies(Reader& r, const std::vector<WireZombie>& bz, std::vector<WireZombie>& out) {
    uint64_t removed;
    if (!r.var(removed)) return false;
    if (removed > bz.size()) return r.fail("more zombies gone than the baseline had");
    // The removed ids are read twice: once to check them, then beside the
    // baseline as the list is merged.
    Reader gone = r;
    int64_t prev = -1;
    for (uint64_t k = 0; k < removed; k++)
        if (!readNextId(r, prev)) return false;
    uint64_t sent;
    if (!r.var(sent)) return false;
    if (sent > (uint64_t)kDevCrowdMax) return r.fail("too many zombies");
    // Each sent zombie takes at least one byte, so a count above the bytes left is refused before
    // reserve can ask for a large block.
    if (sent > r.n - r.at) return r.fail("message cut short");
    // removed was checked to be at most bz.size(), so the subtraction cannot wrap.
    out.reserve(bz.size() - removed + sent);

    int64_t goneId = -1, sentId = -1;
    uint64_t goneLeft = removed, sentLeft = sent;
    bool haveGone = false, haveSent = false;
    auto nextGone = [&] {
        haveGone = goneLeft > 0;
        if (haveGone) {
            goneLeft--;
            readNextId(gone, goneId);   // read once already: it cannot fail
        }
    };
    auto nextSent = [&] {
        haveSent = sentLeft > 0;
        if (!haveSent) return true;
        sentLeft--;
        return readNextId(r, sentId);
    };
    nextGone();
    if (!nextSent()) return false;
    int64_t lastBaseId = -1;
    size_t j = 0;
    while (j < bz.size() || haveSent) {
        if (j < bz.size() && (int64_t)bz[j].id <= lastBaseId) return r.fail("baseline out of order");
        // The baseline goes first when its id is at or below the next sent id; at equal ids both
        // are handled in the same round, as one update.
        bool fromBase = j < bz.size() && (!haveSent || (int64_t)bz[j].id <= sentId);
        int64_t id = fromBase ? (int64_t)bz[j].id : sentId;
        // A gone id below the current id would skip past the baseline without naming any zombie in
        // it.
        if (haveGone && goneId < id) return r.fail("a zombie gone that the baseline lacks");
        bool isGone = haveGone && goneId == id;
        if (isGone) nextGone();
        if (fromBase) lastBaseId = id;
        bool isSent = haveSent && sentId == id;
        if (isSent && isGone) return r.fail("a zombie both gone and sent");
        if (isSent) {
            QZombie q = fromBase ? qZombie(bz[j]) : kNoZombie;
            if (!readZombie(r, q, !fromBase)) return false;
            q.id = (uint32_t)id;
            if (out.size() >= (size_t)kDevCrowdMax) return r.fail("too many zombies");
            out.push_back(wireZombie(q));
            if (!nextSent()) return false;
        } else if (!isGone) {
            if (out.size() >= (size_t)kDevCrowdMax) return r.fail("too many zombies");
            out.push_back(wireZombie(qZombie(bz[j])));
        }
        if (fromBase) j++;
    }
    if (haveGone) return r.fail("a zombie gone that the baseline lacks");
    return true;
}

// Elements beyond cap are left out; the count written is the number actually sent.
template <class T, class Write>
void writeList(Writer& w, const std::vector<T>& v, size_t cap, Write one) {
    size_t n = v.size() < cap ? v.size() : cap;
    w.var(n);
    for (size_t i = 0; i < n; i++) one(v[i]);
}

// Each element takes at least one byte, so a count above the bytes left is refused before the
// resize.
template <class T, class Read>
bool readList(Reader& r, std::vector<T>& v, size_t cap, Read one) {
    uint64_t n;
    if (!r.var(n)) return false;
    if (n > cap) return r.fail("list too long");
    if (n > r.n - r.at) return r.fail("message cut short");
    v.resize((size_t)n);
    for (T& t : v)
        if (!one(t)) return false;
    return true;
}

// Absolute coordinates on the zombie step; no baseline is involved.
void writeOther(Writer& w, float x, float y, float z) {
    w.svar(fixedOf(x, kWireZombieScale, kOtherPosLim));
    w.svar(fixedOf(y, kWireZombieScale, kOtherPosLim));
    w.svar(fixedOf(z, kWireZombieScale, kOtherPosLim));
}

bool readOther(Reader& r, float& x, float& y, float& z, const char* what) {
    int32_t qx, qy, qz;
    if (!r.s32(qx, -kOtherPosLim, kOtherPosLim, what) || !r.s32(qy, -kOtherPosLim, kOtherPosLim, what) ||
        !r.s32(qz, -kOtherPosLim, kOtherPosLim, what))
        return false;
    x = fromFixed(qx, kWireZombieScale);
    y = fromFixed(qy, kWireZombieScale);
    z = fromFixed(qz, kWireZombieScale);
    return true;
}

// An owner outside the slots is sent as the last slot, which readOwner accepts.
uint8_t ownerOf(uint8_t owner) { return owner >= kMaxPlayers ? (uint8_t)(kMaxPlayers - 1) : owner; }

bool readOwner(Reader& r, uint8_t& owner) {
    if (!r.byte(owner)) return false;
    return owner < kMaxPlayers ? true : r.fail("owner is no slot");
}

// A time of the room's clock or a count the message names: as it is.
bool readSeq(Reader& r, uint32_t& v) { return r.u32(v, UINT32_MAX, "number out of range"); }

// Reads the header in the fixed order that encodeSnapshot writes it. The base seq must match the
// snapshot handed in, or be kSnapshotNoBase for a whole one. Bit p of slots marks player p as
// sent; any other slot is a copy of the baseline's fighter.
bool readSnapshot(Reader& r, const RoomSnapshot* base, RoomSnapshot& s) {
    if (!r.kind(kMsgSnapshot)) return false;
    uint32_t baseSeq;
    if (!readSeq(r, baseSeq)) return false;
    if (baseSeq != kSnapshotNoBase && (!base || base->seq != baseSeq))
        return r.fail("not the baseline the snapshot names");
    const RoomSnapshot& b = baseSeq == kSnapshotNoBase ? noBaseline() : *base;
    uint32_t you, waveNum, left, waveBreak, playerCount;
    uint8_t world;
    if (!readSeq(r, s.seq) || !readSeq(r, s.serverTimeMs) || !readSeq(r, s.ackInput) ||
        !r.u32(you, kMaxPlayers - 1, "slot out of range") || !r.u32(waveNum, kCountMax, "count out of range") ||
        !r.u32(left, kCountMax, "count out of range") || !r.flags(world, kWorldBitsAll, "unknown world flags") ||
        !r.u32(waveBreak, kTimeMsMax, "time out of range") ||
        !r.u32(playerCount, kMaxPlayers, "player count out of range"))
        return false;
    s.you = (int)you;
    s.waveNum = (int)waveNum;
    s.zombiesLeftToSpawn = (int)left;
    s.inWaveBreak = world & kBitInWaveBreak;
    s.gameOver = world & kBitGameOver;
    s.gameWon = world & kBitGameWon;
    s.waveBreak = fromFixed((int32_t)waveBreak, kMsPerSecond);
    s.playerCount = (int)playerCount;

    uint8_t slots;
    if (!r.byte(slots)) return false;
    for (int p = 0; p < kMaxPlayers; p++) {
        // q starts as the baseline's quantised fighter, which is what lets readFighter keep the
        // fields left out of the mask.
        QFighter q = qFighter(b.players[p]);
        if (slots & (1u << p) && !readFighter(r, q)) return false;
        s.players[p] = wireFighter(q);
    }

    if (!readZombies(r, b.zombies, s.zombies)) return false;
    if (!readList(r, s.bullets, kWireBulletsMax, [&](WireBullet& t) {
            if (!readOther(r, t.x, t.y, t.z, "bullet out of the arena")) return false;
            int32_t vx, vy, vz;
            if (!r.s32(vx, -kOtherPosLim, kOtherPosLim, "bullet too fast") ||
                !r.s32(vy, -kOtherPosLim, kOtherPosLim, "bullet too fast") ||
                !r.s32(vz, -kOtherPosLim, kOtherPosLim, "bullet too fast"))
                return false;
            t.vx = fromFixed(vx, kWireZombieScale);
            t.vy = fromFixed(vy, kWireZombieScale);
            t.vz = fromFixed(vz, kWireZombieScale);
            return readOwner(r, t.owner);
        }))
        return false;
    if (!readList(r, s.grenades, kWireGrenadesMax, [&](WireGrenade& t) {
            return readOther(r, t.x, t.y, t.z, "grenade out of the arena") && readOwner(r, t.owner);
        }))
        return false;
    if (!readList(r, s.drops, kWireDropsMax, [&](WireDrop& t) {
            if (!readOther(r, t.x, t.y, t.z, "drop out of the arena") || !r.byte(t.kind)) return false;
            return t.kind <= kDropKindLast ? true : r.fail("unknown drop kind");
        }))
        return false;
    return r.end();
}

// Room codes on the wire are uppercase ASCII letters and digits only.
bool codeChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Events send slot - kSlotNone, so "no slot" (-1) goes as 0 and slots 0..kMaxPlayers-1 go as
// 1..kMaxPlayers.
const int kSlotNone = -1;

}  // namespace

// ---------------------------------------------------------------------------

uint8_t roomMsgKind(const uint8_t* data, size_t len) {
    if (!data || len == 0) return 0;
    uint8_t k = data[0];
    return k >= kMsgHello && k <= kMsgEvent ? k : 0;
}

// The token goes as fixed-length raw bytes with no length prefix.
std::string encodeHello(const RoomHello& m) {
    std::string s;
    Writer w{s};
    w.byte(kMsgHello);
    w.byte(m.version);
    w.bytes(m.token, sizeof m.token);
    return s;
}

// Exactly sizeof token bytes must remain after the version, so the token ends the message; a hello
// of another wire version is refused.
bool decodeHello(const uint8_t* data, size_t len, RoomHello& out) {
    Reader r{data, data ? len : 0};
    RoomHello m;
    if (!r.kind(kMsgHello) || !r.byte(m.version)) return false;
    if (m.version != kRoomWireVersion) return false;
    if (r.n - r.at != sizeof m.token) return false;
    memcpy(m.token, r.p + r.at, sizeof m.token);
    out = m;
    return true;
}

// Slot, room size and tick rate are clamped into the ranges decodeWelcome enforces. The code goes
// as kRoomCodeLength raw bytes, unchecked here.
std::string encodeWelcome(const RoomWelcome& m) {
    std::string s;
    Writer w{s};
    w.byte(kMsgWelcome);
    w.var((uint64_t)clampInt(m.slot, 0, kMaxPlayers - 1));
    w.bytes(m.code, kRoomCodeLength);
    w.var((uint64_t)clampInt(m.roomSize, 1, kRoomSizeMax));
    w.var((uint64_t)clampInt(m.tickHz, 1, (int)kTickHzMax));
    return s;
}

// A room size or tick rate of 0 passes the u32 bound, which is why both are checked again against
// 1 here.
bool decodeWelcome(const uint8_t* data, size_t len, RoomWelcome& out) {
    Reader r{data, data ? len : 0};
    RoomWelcome m = {};
    uint32_t slot, size, hz;
    if (!r.kind(kMsgWelcome) || !r.u32(slot, kMaxPlayers - 1, "slot out of range")) return false;
    for (int i = 0; i < kRoomCodeLength; i++) {
        uint8_t c;
        if (!r.byte(c) || !codeChar(c)) return false;
        m.code[i] = (char)c;
    }
    m.code[kRoomCodeLength] = 0;
    if (!r.u32(size, kRoomSizeMax, "room size out of range") || size < 1 || !r.u32(hz, kTickHzMax, "rate") ||
        hz < 1 || !r.end())
        return false;
    m.slot = (int)slot;
    m.roomSize = (int)size;
    m.tickHz = (int)hz;
    out = m;
    return true;
}

// Flag bits outside kInputFlagsAll are masked off, so decodeInput's flag check always passes.
std::string encodeInput(const RoomInput& m) {
    std::string s;
    Writer w{s};
    w.byte(kMsgInput);
    w.var(m.seq);
    w.var(m.ackSnapshot);
    w.var(m.viewTimeMs);
    w.svar(fixedOf(m.x, kWirePosScale, kPlayerPosLim));
    w.svar(fixedOf(m.y, kWirePosScale, kPlayerPosLim));
    w.svar(fixedOf(m.z, kWirePosScale, kPlayerPosLim));
    w.svar(centiYawOf(m.yaw));
    w.svar(fixedOf(m.pitch, kCentiPerDegree, kPitchCentiLim));
    w.byte(m.flags & kInputFlagsAll);
    return s;
}

bool decodeInput(const uint8_t* data, size_t len, RoomInput& out) {
    Reader r{data, data ? len : 0};
    RoomInput m;
    int32_t x, y, z, yaw, pitch;
    if (!r.kind(kMsgInput) || !readSeq(r, m.seq) || !readSeq(r, m.ackSnapshot) || !readSeq(r, m.viewTimeMs) ||
        !r.s32(x, -kPlayerPosLim, kPlayerPosLim, "out of the arena") ||
        !r.s32(y, -kPlayerPosLim, kPlayerPosLim, "out of the arena") ||
        !r.s32(z, -kPlayerPosLim, kPlayerPosLim, "out of the arena") ||
        !r.s32(yaw, -kYawCentiLim, kYawCentiLim - 1, "yaw") || !r.s32(pitch, -kPitchCentiLim, kPitchCentiLim, "pitch") ||
        !r.flags(m.flags, kInputFlagsAll, "flags") || !r.end())
        return false;
    m.x = fromFixed(x, kWirePosScale);
    m.y = fromFixed(y, kWirePosScale);
    m.z = fromFixed(z, kWirePosScale);
    m.yaw = fromFixed(yaw, kCentiPerDegree);
    m.pitch = fromFixed(pitch, kCentiPerDegree);
    out = m;
    return true;
}

// Direction components go on 1/16384 steps clamped to ±16384, which fits a unit vector: 0.5 goes
// as 8192. The kind is not checked here; decodeAction refuses one outside
// kActionShoot..kActionLast.
std::string encodeAction(const RoomAction& m) {
    std::string s;
    Writer w{s};
    w.byte(kMsgAction);
    w.byte(m.kind);
    w.var(m.inputSeq);
    w.var(m.viewTimeMs);
    w.svar(fixedOf(m.dx, kWireDirScale, kDirLim));
    w.svar(fixedOf(m.dy, kWireDirScale, kDirLim));
    w.svar(fixedOf(m.dz, kWireDirScale, kDirLim));
    w.byte(m.weapon > kWeaponAK ? (uint8_t)kWeaponAK : m.weapon);
    return s;
}

bool decodeAction(const uint8_t* data, size_t len, RoomAction& out) {
    Reader r{data, data ? len : 0};
    RoomAction m;
    int32_t dx, dy, dz;
    if (!r.kind(kMsgAction) || !r.byte(m.kind) || m.kind < kActionShoot || m.kind > kActionLast ||
        !readSeq(r, m.inputSeq) || !readSeq(r, m.viewTimeMs) || !r.s32(dx, -kDirLim, kDirLim, "direction") ||
        !r.s32(dy, -kDirLim, kDirLim, "direction") || !r.s32(dz, -kDirLim, kDirLim, "direction") ||
        !r.byte(m.weapon) || m.weapon > kWeaponAK || !r.end())
        return false;
    m.dx = fromFixed(dx, kWireDirScale);
    m.dy = fromFixed(dy, kWireDirScale);
    m.dz = fromFixed(dz, kWireDirScale);
    out = m;
    return true;
}

// The slot is clamped to -1..kMaxPlayers-1 and shifted by one; at most kMaxPlayers results are
// written.
std::string encodeEvent(const RoomEvent& m) {
    std::string s;
    Writer w{s};
    w.byte(kMsgEvent);
    w.byte(m.kind);
    w.var((uint64_t)(clampInt(m.slot, kSlotNone, kMaxPlayers - 1) - kSlotNone));
    w.byte(m.flag ? 1 : 0);
    w.var(m.id);
    w.svar(m.value);
    w.svar(m.value2);
    w.name(m.name, sizeof m.name);
    size_t n = m.results.size() < (size_t)kMaxPlayers ? m.results.size() : (size_t)kMaxPlayers;
    w.var(n);
    for (size_t i = 0; i < n; i++) {
        const RoomResult& res = m.results[i];
        w.var((uint64_t)clampInt(res.slot, 0, kMaxPlayers - 1));
        w.name(res.name, sizeof res.name);
        w.svar(res.kills);
        w.svar(res.hips);
    }
    return s;
}

// The slot is read as 0..kMaxPlayers and shifted back by kSlotNone. The flag must be exactly 0 or
// 1, and the values take the full int32 range.
bool decodeEvent(const uint8_t* data, size_t len, RoomEvent& out) {
    Reader r{data, data ? len : 0};
    RoomEvent m = {};
    uint32_t slot;
    uint8_t flag;
    int32_t v1, v2;
    if (!r.kind(kMsgEvent) || !r.byte(m.kind) || m.kind < kEventRoster || m.kind > kEventReward ||
        !r.u32(slot, kMaxPlayers, "slot") || !r.byte(flag) || flag > 1 || !readSeq(r, m.id) ||
        !r.s32(v1, INT32_MIN, INT32_MAX, "value") || !r.s32(v2, INT32_MIN, INT32_MAX, "value") ||
        !r.name(m.name, sizeof m.name))
        return false;
    m.slot = (int)slot + kSlotNone;
    m.flag = flag;
    m.value = v1;
    m.value2 = v2;
    uint64_t n;
    if (!r.var(n) || n > (uint64_t)kMaxPlayers) return false;
    m.results.resize((size_t)n);
    for (RoomResult& res : m.results) {
        uint32_t rs;
        int32_t kills, hips;
        if (!r.u32(rs, kMaxPlayers - 1, "slot") || !r.name(res.name, sizeof res.name) ||
            !r.s32(kills, INT32_MIN, INT32_MAX, "kills") || !r.s32(hips, INT32_MIN, INT32_MAX, "hips"))
            return false;
        res.slot = (int)rs;
        res.kills = kills;
        res.hips = hips;
    }
    if (!r.end()) return false;
    out = std::move(m);
    return true;
}

// Runs every field through the same steps, clamps, caps and zombie tidying as encodeSnapshot, so
// the result matches what decodeSnapshot rebuilds from that encoding. seq, serverTimeMs and
// ackInput pass unchanged because the wire carries them whole.
RoomSnapshot snapshotQuantised(const RoomSnapshot& s) {
    RoomSnapshot q;
    q.seq = s.seq;
    q.serverTimeMs = s.serverTimeMs;
    q.ackInput = s.ackInput;
    q.you = clampInt(s.you, 0, kMaxPlayers - 1);
    q.waveNum = (int)countOf(s.waveNum);
    q.zombiesLeftToSpawn = (int)countOf(s.zombiesLeftToSpawn);
    q.inWaveBreak = s.inWaveBreak;
    q.waveBreak = fromFixed((int32_t)unitsOf(s.waveBreak, kMsPerSecond, kTimeMsMax), kMsPerSecond);
    q.gameOver = s.gameOver;
    q.gameWon = s.gameWon;
    q.playerCount = clampInt(s.playerCount, 0, kMaxPlayers);
    for (int p = 0; p < kMaxPlayers; p++) q.players[p] = wireFighter(qFighter(s.players[p]));
    if (strictlyRising(s.zombies) && s.zombies.size() <= (size_t)kDevCrowdMax) {
        q.zombies.resize(s.zombies.size());
        for (size_t i = 0; i < s.zombies.size(); i++) q.zombies[i] = wireZombie(qZombie(s.zombies[i]));
    } else {
        q.zombies = tidyZombies(s.zombies);
        for (WireZombie& z : q.zombies) z = wireZombie(qZombie(z));
    }
    q.bullets.resize(std::min(s.bullets.size(), kWireBulletsMax));
    for (size_t i = 0; i < q.bullets.size(); i++) q.bullets[i] = quantisedBullet(s.bullets[i]);
    q.grenades.resize(std::min(s.grenades.size(), kWireGrenadesMax));
    for (size_t i = 0; i < q.grenades.size(); i++) {
        const WireGrenade& g = s.grenades[i];
        q.grenades[i] = {fromFixed(fixedOf(g.x, kWireZombieScale, kOtherPosLim), kWireZombieScale),
                         fromFixed(fixedOf(g.y, kWireZombieScale, kOtherPosLim), kWireZombieScale),
                         fromFixed(fixedOf(g.z, kWireZombieScale, kOtherPosLim), kWireZombieScale), ownerOf(g.owner)};
    }
    q.drops.resize(std::min(s.drops.size(), kWireDropsMax));
    for (size_t i = 0; i < q.drops.size(); i++) {
        const WireDrop& d = s.drops[i];
        q.drops[i] = {fromFixed(fixedOf(d.x, kWireZombieScale, kOtherPosLim), kWireZombieScale),
                      fromFixed(fixedOf(d.y, kWireZombieScale, kOtherPosLim), kWireZombieScale),
                      fromFixed(fixedOf(d.z, kWireZombieScale, kOtherPosLim), kWireZombieScale),
                      d.kind > kDropKindLast ? (uint8_t)kDropKindLast : d.kind};
    }
    return q;
}

// A base whose seq is kSnapshotNoBase could not be named, so it is treated as none. Both zombie
// lists are tidied when needed, because writeZombies' merge walks require rising unique ids. The
// reserve size is only an estimate.
std::string encodeSnapshot(const RoomSnapshot& s, const RoomSnapshot* base) {
    // A baseline without a seq cannot be named: such a snapshot goes whole.
    if (base && base->seq == kSnapshotNoBase) base = nullptr;
    const RoomSnapshot& b = base ? *base : noBaseline();
    std::vector<WireZombie> tidied, tidiedBase;
    const std::vector<WireZombie>* zs = &s.zombies;
    const std::vector<WireZombie>* bz = &b.zombies;
    if (!strictlyRising(*zs) || zs->size() > (size_t)kDevCrowdMax) {
        tidied = tidyZombies(*zs);
        zs = &tidied;
    }
    if (!strictlyRising(*bz) || bz->size() > (size_t)kDevCrowdMax) {
        tidiedBase = tidyZombies(*bz);
        bz = &tidiedBase;
    }
    const size_t kRoughZombieBytes = 8, kRoughOtherBytes = 16, kRoughRestBytes = 256;
    std::string out;
    out.reserve(kRoughRestBytes + zs->size() * kRoughZombieBytes +
                (s.bullets.size() + s.grenades.size() + s.drops.size()) * kRoughOtherBytes);
    Writer w{out};
    w.byte(kMsgSnapshot);
    // The base seq comes right after the kind, which is where snapshotBaseSeq peeks it.
    w.var(base ? base->seq : kSnapshotNoBase);
    w.var(s.seq);
    w.var(s.serverTimeMs);
    w.var(s.ackInput);
    w.var((uint64_t)clampInt(s.you, 0, kMaxPlayers - 1));
    w.var(countOf(s.waveNum));
    w.var(countOf(s.zombiesLeftToSpawn));
    w.byte((uint8_t)((s.inWaveBreak ? kBitInWaveBreak : 0) | (s.gameOver ? kBitGameOver : 0) |
                     (s.gameWon ? kBitGameWon : 0)));
    w.var(unitsOf(s.waveBreak, kMsPerSecond, kTimeMsMax));
    w.var((uint64_t)clampInt(s.playerCount, 0, kMaxPlayers));

    QFighter qs[kMaxPlayers], qb[kMaxPlayers];
    uint8_t masks[kMaxPlayers];
    uint8_t slots = 0;
    // Each slot's mask is computed against the baseline's quantised fighter; only slots with a
    // nonzero mask get a bit in slots and a written body.
    for (int p = 0; p < kMaxPlayers; p++) {
        qs[p] = qFighter(s.players[p]);
        qb[p] = qFighter(b.players[p]);
        masks[p] = fighterChanges(qs[p], qb[p]);
        if (masks[p]) slots |= (uint8_t)(1u << p);
    }
    w.byte(slots);
    for (int p = 0; p < kMaxPlayers; p++)
        if (masks[p]) writeFighter(w, masks[p], qs[p], qb[p]);

    writeZombies(w, *zs, *bz);
    writeList(w, s.bullets, kWireBulletsMax, [&](const WireBullet& t) {
        writeOther(w, t.x, t.y, t.z);
        writeOther(w, t.vx, t.vy, t.vz);
        w.byte(ownerOf(t.owner));
    });
    writeList(w, s.grenades, kWireGrenadesMax, [&](const WireGrenade& t) {
        writeOther(w, t.x, t.y, t.z);
        w.byte(ownerOf(t.owner));
    });
    writeList(w, s.drops, kWireDropsMax, [&](const WireDrop& t) {
        writeOther(w, t.x, t.y, t.z);
        w.byte(t.kind > kDropKindLast ? (uint8_t)kDropKindLast : t.kind);
    });
    return out;
}

// Reads only the kind byte and the base seq, so the baseline can be found before the full decode.
bool snapshotBaseSeq(const uint8_t* data, size_t len, uint32_t& baseSeq) {
    Reader r{data, data ? len : 0};
    uint32_t v;
    if (!r.kind(kMsgSnapshot) || !readSeq(r, v)) return false;
    baseSeq = v;
    return true;
}

// out is left untouched on failure, and why gets the reader's first failure.
bool decodeSnapshot(const uint8_t* data, size_t len, const RoomSnapshot* base, RoomSnapshot& out, std::string& why) {
    Reader r{data, data ? len : 0};
    RoomSnapshot s;
    if (!readSnapshot(r, base, s)) {
        why = r.err ? r.err : "malformed snapshot";
        return false;
    }
    out = std::move(s);
    return true;
}

// ---------------------------------------------------------------------------
// The bridge to the fight.

namespace {

// What the wire leaves out of a bullet, grenade or drop: a game that steps
// its picture between snapshots keeps each for two snapshots' time (one may
// be lost), never longer than the server does, and does no harm with it.
const float kWireShortLife = 2.0f * (float)kSnapshotEveryTicks / (float)kRoomTickHz;

}  // namespace

// Only living zombies, bullets, grenades and drops are sent. Slots below playerCount count as
// present and connected; pitch always goes as 0. Zombies are tidied when the world's list does not
// already rise by id.
RoomSnapshot snapshotOfWorld(const World& w, int you, uint32_t seq, uint32_t serverTimeMs, uint32_t ackInput) {
    RoomSnapshot s;
    s.seq = seq;
    s.serverTimeMs = serverTimeMs;
    s.ackInput = ackInput;
    s.you = you;
    s.waveNum = w.waveNum;
    s.zombiesLeftToSpawn = w.zombiesLeftToSpawn;
    s.inWaveBreak = w.inWaveBreak;
    s.waveBreak = w.waveBreak;
    s.gameOver = w.gameOverZ;
    s.gameWon = w.gameWon;
    s.playerCount = w.playerCount;
    for (int p = 0; p < kMaxPlayers; p++) {
        const Fighter& f = w.players[p];
        WireFighter& o = s.players[p];
        o.present = p < w.playerCount;
        o.connected = o.present;
        o.down = f.down;
        o.x = f.body.x;
        o.y = f.body.y;
        o.z = f.body.z;
        o.vx = f.body.vx;
        o.vy = f.body.vy;
        o.vz = f.body.vz;
        o.yaw = f.body.yaw;
        o.pitch = 0;
        o.onGround = f.body.onGround;
        o.hp = f.hp;
        o.maxHp = f.maxHp;
        o.weapon = (uint8_t)clampInt(f.weapon, kWeaponPistol, kWeaponAK);
        o.hasAK = f.hasAK;
        o.hasArmor = f.hasArmor;
        o.grenades = f.grenadeCount;
        o.gunLevel = f.gunLevel;
        o.gunDmg = f.gunDmg;
        o.kills = f.kills;
        o.hips = f.hips;
        o.dashTime = f.dashTime;
        o.dashCool = f.dashCool;
        o.shootCool = f.shootCool;
    }
    s.zombies.reserve(w.zombies.size());
    for (const Zombie& z : w.zombies) {
        if (!z.alive) continue;
        s.zombies.push_back({z.id, z.x, z.y, z.z, z.yaw, z.hp, z.maxHp, (uint8_t)clampInt(z.tier, 0, UINT8_MAX),
                             (uint8_t)clampInt(z.kind, 0, kZombieKindLast), z.boss});
    }
    if (!strictlyRising(s.zombies)) s.zombies = tidyZombies(s.zombies);
    for (const Bullet& b : w.bullets)
        if (b.alive)
            s.bullets.push_back({b.x, b.y, b.z, b.vx, b.vy, b.vz, (uint8_t)clampInt(b.owner, 0, kMaxPlayers - 1)});
    for (const Grenade& g : w.grenades)
        if (g.alive) s.grenades.push_back({g.x, g.y, g.z, (uint8_t)clampInt(g.owner, 0, kMaxPlayers - 1)});
    for (const Drop& d : w.drops)
        if (d.alive) s.drops.push_back({d.x, d.y, d.z, (uint8_t)clampInt(d.kind, 0, kDropKindLast)});
    return s;
}

// playerCount is clamped to at least 1 here, although a snapshot may carry 0. Zombies are rebuilt
// from the snapshot, and walkPhase and healT carry over only for ids found in the world's old
// list, which must also rise by id. Bullets, grenades and drops get kWireShortLife, and grenades
// get zero velocity because the wire carries none.
void worldFromSnapshot(World& w, const RoomSnapshot& s) {
    w.waveNum = s.waveNum;
    w.zombiesLeftToSpawn = s.zombiesLeftToSpawn;
    w.inWaveBreak = s.inWaveBreak;
    w.waveBreak = s.waveBreak;
    w.gameOverZ = s.gameOver;
    w.gameWon = s.gameWon;
    w.playerCount = clampInt(s.playerCount, 1, kMaxPlayers);
    for (int p = 0; p < kMaxPlayers; p++) {
        const WireFighter& o = s.players[p];
        Fighter& f = w.players[p];
        f.body.x = o.x;
        f.body.y = o.y;
        f.body.z = o.z;
        f.body.vx = o.vx;
        f.body.vy = o.vy;
        f.body.vz = o.vz;
        f.body.yaw = o.yaw;
        f.body.onGround = o.onGround;
        f.hp = o.hp;
        f.maxHp = o.maxHp;
        f.weapon = o.weapon;
        f.hasAK = o.hasAK;
        f.hasArmor = o.hasArmor;
        f.grenadeCount = o.grenades;
        f.gunLevel = o.gunLevel;
        f.gunDmg = o.gunDmg;
        f.kills = o.kills;
        f.hips = o.hips;
        f.down = o.down;
        f.dashTime = o.dashTime;
        f.dashCool = o.dashCool;
        f.shootCool = o.shootCool;
    }
    // A zombie seen before keeps its walk and its healer's clock, so its
    // figure steps on smoothly; both lists rise by id.
    std::vector<Zombie> next(s.zombies.size());
    size_t j = 0;
    for (size_t i = 0; i < s.zombies.size(); i++) {
        const WireZombie& o = s.zombies[i];
        while (j < w.zombies.size() && w.zombies[j].id < o.id) j++;
        Zombie z = {};
        if (j < w.zombies.size() && w.zombies[j].id == o.id) {
            z.walkPhase = w.zombies[j].walkPhase;
            z.healT = w.zombies[j].healT;
        }
        z.id = o.id;
        z.x = o.x;
        z.y = o.y;
        z.z = o.z;
        z.yaw = o.yaw;
        z.hp = o.hp;
        z.maxHp = o.maxHp;
        z.alive = true;
        z.tier = o.tier;
        z.kind = o.kind;
        z.boss = o.boss;
        next[i] = z;
    }
    w.zombies.swap(next);
    w.bullets.resize(s.bullets.size());
    for (size_t i = 0; i < s.bullets.size(); i++) {
        const WireBullet& o = s.bullets[i];
        w.bullets[i] = {o.x, o.y, o.z, o.vx, o.vy, o.vz, kWireShortLife, true, 0, o.owner};
    }
    w.grenades.resize(s.grenades.size());
    for (size_t i = 0; i < s.grenades.size(); i++) {
        const WireGrenade& o = s.grenades[i];
        w.grenades[i] = {o.x, o.y, o.z, 0, 0, 0, kWireShortLife, true, o.owner};
    }
    w.drops.resize(s.drops.size());
    for (size_t i = 0; i < s.drops.size(); i++) {
        const WireDrop& o = s.drops[i];
        w.drops[i] = {o.x, o.y, o.z, kWireShortLife, true, o.kind};
    }
}
