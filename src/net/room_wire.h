// A room's traffic over UDP (ENet): the binary messages between a game and
// the server that runs the room's fight, and the numbers both sides agree
// on. Bytes in, plain records out; no sockets here, so the server, the game,
// the bots and the fuzzer share one codec.
//
// Every message starts with its kind (RoomMsgKind, one byte). Numbers are
// little-endian; counts and ids are LEB128 varints, signed values zigzagged.
// Positions go as fixed point (kWirePosScale per metre for players, the
// coarser kWireZombieScale for zombies, bullets, grenades and drops); a
// decoder that meets a short, overlong or out-of-range message refuses all
// of it and fills nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/world.h"

const int kRoomPort = 5004;              // UDP, beside the line link's kServerPort
const int kRoomSizeDefault = 4;
const int kRoomSizeMax = kMaxPlayers;
// Open rooms at once (--rooms-max); past it a new one is refused as busy.
// Every place of every room is a peer in ENet's table, whose ids end at
// kRoomPeersMost, which bounds the flag.
const int kRoomsMaxDefault = 200;
const int kRoomPeersMost = 4095;
const int kRoomsMaxMost = kRoomPeersMost / kRoomSizeMax;
const int kRoomTickHz = 40;              // the server's fixed step of every room
const int kSnapshotEveryTicks = 2;       // 20 snapshots a second
const int kRoomTokenBytes = 16;          // sent as 32 lowercase hex digits over the line link
const int kRoomCodeLength = 4;
const int kRoomHoldSeconds = 60;         // a lost player's body waits this long for them
const int kRoomJoinLastWave = 3;         // "Вместе" matches rooms up to this wave
const uint8_t kRoomWireVersion = 1;

const float kWirePosScale = 256.0f;      // players: 4 mm steps, ±128 m
const float kWireZombieScale = 64.0f;    // the rest: 1.6 cm steps
const uint32_t kSnapshotNoBase = 0;      // a snapshot that needs no baseline
// The most of each short-lived thing one snapshot carries (the zombies' most
// is kDevCrowdMax); the encoder sends the first ones, the decoder refuses more.
const size_t kWireBulletsMax = 4096;
const size_t kWireGrenadesMax = 4096;
const size_t kWireDropsMax = 4096;

enum RoomChannel {
    kChanState = 0,    // unreliable, sequenced: snapshots one way, movement the other
    kChanEvents = 1,   // reliable: hello, welcome, actions, events
    kRoomChannels = 2,
};

enum RoomMsgKind : uint8_t {
    kMsgHello = 1,      // game → server: the token from the line link
    kMsgWelcome = 2,    // server → game: the slot and the room
    kMsgInput = 3,      // game → server: where the player moved and faces
    kMsgAction = 4,     // game → server: a shot, a throw, a weapon switch
    kMsgSnapshot = 5,   // server → game: the room's state
    kMsgEvent = 6,      // server → game: what must arrive
};

struct RoomHello {
    uint8_t version;
    uint8_t token[kRoomTokenBytes];
};

struct RoomWelcome {
    int slot;                          // the player's index in the room's World
    char code[kRoomCodeLength + 1];
    int roomSize;
    int tickHz;
};

// Where the player is after this input, as the game's own prediction has
// it; the server checks it against the rules and keeps its own when refused.
enum RoomInputFlag : uint8_t {
    kInputJumped = 1,     // a jump began since the last input
    kInputDashed = 2,     // a dash began since the last input
};
struct RoomInput {
    uint32_t seq;             // the game's count of inputs, from 1
    uint32_t ackSnapshot;     // the newest snapshot the game holds (its baseline for deltas)
    uint32_t viewTimeMs;      // the server time the game is drawing the others at
    float x, y, z;
    float yaw, pitch;         // degrees
    uint8_t flags;            // RoomInputFlag
};

enum RoomActionKind : uint8_t {
    kActionShoot = 1,    // the held gun, along dir
    kActionThrow = 2,    // a grenade, along dir
    kActionWeapon = 3,   // weapon: the gun to hold (Weapon)
    kActionDevKillAll = 4,   // the developer's F3; only a server started with --dev obeys
    kActionLast = kActionDevKillAll,
};
struct RoomAction {
    uint8_t kind;             // RoomActionKind
    uint32_t inputSeq;        // the input the player stood at when acting
    uint32_t viewTimeMs;      // what the player saw then: lag compensation rewinds to it
    float dx, dy, dz;         // unit aim direction
    uint8_t weapon;
};

// One player's slot as a snapshot carries it.
struct WireFighter {
    bool present;             // a player holds this slot (connected or held for them)
    bool connected;
    bool down;
    float x, y, z;
    float vx, vy, vz;
    float yaw, pitch;
    bool onGround;
    float hp, maxHp;
    uint8_t weapon;
    bool hasAK, hasArmor;
    int grenades, gunLevel, gunDmg;
    int kills, hips;          // this run's, counted by the server
    float dashTime, dashCool, shootCool;
};

struct WireZombie {
    uint32_t id;              // Zombie::id
    float x, y, z;
    float yaw;                // radians
    float hp, maxHp;
    uint8_t tier, kind;
    bool boss;
};

struct WireBullet {
    float x, y, z;
    float vx, vy, vz;
    uint8_t owner;
};

struct WireGrenade {
    float x, y, z;
    uint8_t owner;
};

struct WireDrop {
    float x, y, z;
    uint8_t kind;             // DropKind
};

struct RoomSnapshot {
    uint32_t seq;             // the server's count for this player, from 1
    uint32_t serverTimeMs;    // the room's clock at the tick it shows
    uint32_t ackInput;        // the receiver's newest input the server has applied
    int you;                  // the receiver's slot
    int waveNum, zombiesLeftToSpawn;
    bool inWaveBreak;
    float waveBreak;
    bool gameOver, gameWon;
    int playerCount;
    WireFighter players[kMaxPlayers];
    std::vector<WireZombie> zombies;   // in rising id
    std::vector<WireBullet> bullets;
    std::vector<WireGrenade> grenades;
    std::vector<WireDrop> drops;
};

enum RoomEventKind : uint8_t {
    kEventRoster = 1,     // slot's name; joined = the slot is held, else it was given up
    kEventKill = 2,       // slot killed zombie `id` (boss when flag)
    kEventWave = 3,       // wave `value` begins
    kEventWaveBreak = 4,  // the wave is cleared; a break of `value` seconds
    kEventDown = 5,       // slot went down
    kEventUp = 6,         // slot is back
    kEventEnd = 7,        // the run ended (won when flag); results for every slot
    kEventReward = 8,     // the receiver earned `value` HIP and `value2` kills, to add to its progress
};
struct RoomResult {
    int slot;
    char name[32];
    int kills, hips;
};
struct RoomEvent {
    uint8_t kind;             // RoomEventKind
    int slot;
    bool flag;
    uint32_t id;
    int value, value2;
    char name[32];
    std::vector<RoomResult> results;
};

// The kind of a message, or 0 when it is empty or not one of ours.
uint8_t roomMsgKind(const uint8_t* data, size_t len);

std::string encodeHello(const RoomHello& m);
std::string encodeWelcome(const RoomWelcome& m);
std::string encodeInput(const RoomInput& m);
std::string encodeAction(const RoomAction& m);
std::string encodeEvent(const RoomEvent& m);
bool decodeHello(const uint8_t* data, size_t len, RoomHello& out);
bool decodeWelcome(const uint8_t* data, size_t len, RoomWelcome& out);
bool decodeInput(const uint8_t* data, size_t len, RoomInput& out);
bool decodeAction(const uint8_t* data, size_t len, RoomAction& out);
bool decodeEvent(const uint8_t* data, size_t len, RoomEvent& out);

// The snapshot as the wire will carry it: every value on its fixed-point
// step. decodeSnapshot(encodeSnapshot(s, b), b) gives snapshotQuantised(s).
RoomSnapshot snapshotQuantised(const RoomSnapshot& s);

// s as a delta against base, a snapshot the receiver acknowledged (null:
// whole). base must be what was sent, i.e. already quantised.
std::string encodeSnapshot(const RoomSnapshot& s, const RoomSnapshot* base);

// The seq of the baseline a snapshot message names (kSnapshotNoBase for a
// whole one); false when the bytes are no snapshot.
bool snapshotBaseSeq(const uint8_t* data, size_t len, uint32_t& baseSeq);

// The snapshot from its message and the baseline it names (null when it
// names none). False, with why filled and out untouched, on any malformed
// message or a baseline that is not the one named.
bool decodeSnapshot(const uint8_t* data, size_t len, const RoomSnapshot* base, RoomSnapshot& out, std::string& why);

// The bridge to the fight: a room's World as the snapshot for slot `you`,
// and a World (the game's picture of the room) rebuilt from one. Fields the
// wire does not carry keep the World's values.
RoomSnapshot snapshotOfWorld(const World& w, int you, uint32_t seq, uint32_t serverTimeMs, uint32_t ackInput);
void worldFromSnapshot(World& w, const RoomSnapshot& s);
