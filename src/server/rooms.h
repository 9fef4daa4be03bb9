// The co-op rooms: the lobby's tickets, each room's fight (a sim World the
// server steps), what a player may do in it, and the messages the room has
// for each of its players. No sockets here: server.cpp carries the tickets
// over the line link and the messages over ENet, and tells the rooms when a
// player's link comes and goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/room_wire.h"
#include "sim/world.h"

typedef std::chrono::steady_clock RoomClock;

const int kTicketSeconds = 30;          // an unused ticket lapses after this
const int kHelloDeadlineMs = 2000;      // a new UDP peer says hello within this, or is reset
const size_t kSnapshotsKept = 32;       // per player: the baselines a delta may name
const int kRewindMsMax = 300;           // how far back a shot's view may reach
const int kInputRateMax = 120;          // inputs a second per player (twice the game's), the rest dropped
const int kInputBurst = 30;             // ...with this many at once: a stalled link delivers in bursts
const int kRoomLogGapSec = 5;           // refusal log lines per player at most this often
const int kRewardEveryMs = 1000;        // earned HIP and kills told at most this often (and at waves and the end)

// Movement the server allows: a budget of metres that grows at walking
// speed, saved up for at most kMoveBudgetSeconds (links deliver inputs in
// bursts), plus a dash's distance when the server's dash cooldown is over.
const float kMoveBudgetSeconds = 0.5f;
const float kMoveSlack = 0.25f;         // metres: rounding on the wire and frame edges
const float kCoolJitter = 0.05f;        // seconds of a cooldown a link's jitter may eat
const float kClimbSlack = 0.15f;        // metres above a jump's height
const float kBoxSlack = 0.02f;          // metres a body may seem to reach into a box face
const float kSweepStep = 0.1f;          // metres between the points a move is checked at

enum RoomSlotState {
    kSlotFree = 0,
    kSlotReserved,   // a ticket was given and not used yet: no body
    kSlotPlaying,    // the player's UDP peer is up
    kSlotHeld,       // the peer was lost: the body waits for them
};

enum RoomRefusal {
    kRefuseNone = 0,
    kRefuseFull,
    kRefuseUnknown,
    kRefuseBusy,
};

// What the server sends a player over UDP, queued by the room.
struct RoomPacket {
    int channel;       // RoomChannel
    bool reliable;
    std::string bytes;
};

struct RoomSlot {
    int state = kSlotFree;            // RoomSlotState
    std::string account;
    uint64_t link = 0;                // the server's id of the player's UDP peer, while playing
    RoomClock::time_point until;      // reserved or held: given up at this time
    uint32_t snapSeq = 0;             // the last snapshot sent
    uint32_t ackSnapshot = 0;         // the newest snapshot the game holds
    uint32_t lastInput = 0;           // the newest input applied
    bool anyShot = false;             // since the player's link came up
    uint32_t lastShotViewMs = 0;      // the view time of the newest shot allowed
    std::deque<RoomSnapshot> sent;    // the last snapshots sent, quantised, oldest first
    float moveBudget = 0;             // metres the body may still cover
    float supportY = 0;               // the height the body last stood at
    uint64_t dashUntil = 0;           // the tick a granted dash's extra budget lapses at
    float pitch = 0;                  // degrees, as the game last said
    double inputTokens = kInputBurst;
    RoomClock::time_point inputLast;
    int movesRefused = 0, actionsRefused = 0, inputsDropped = 0;   // since their last log line
    RoomClock::time_point lastRefusalLog;
    int rewardedHips = 0, rewardedKills = 0;
    RoomClock::time_point lastReward;
    bool wasDown = false;
    std::vector<RoomPacket> out;      // waiting to be sent
};

// Where the zombies stood at one tick, for lag compensation.
struct ZombiePlace {
    uint32_t id;
    float x, y, z;
};
struct RoomPast {
    uint32_t timeMs;
    std::vector<ZombiePlace> zombies;   // in rising id, as the list keeps them
};

// What a player earned, for the server to credit to the account: HIP and
// kills as they are told, and the run itself at its end.
struct RoomCredit {
    std::string account;
    int hips = 0, kills = 0;
    int bestWave = 0;
    int runsPlayed = 0, runsWon = 0;
};

struct Room {
    std::string code;
    int size = kRoomSizeDefault;
    bool solo = false;                // a room of one that matchmaking never offers
    bool dev = false;                 // players' developer keys act
    World world;
    RoomSlot slots[kMaxPlayers];
    uint64_t ticks = 0;
    std::deque<RoomPast> past;        // the last kRewindMsMax of zombie places
    // What the players were last told, to find what changed.
    int toldWave = kFirstWave;
    bool toldBreak = false;
    bool toldEnd = false;
    std::vector<RoomCredit> credits;  // earned since the server last took them
};

struct RoomTicket {
    uint8_t token[kRoomTokenBytes];
    std::string code;
    int slot = 0;
    RoomClock::time_point expires;
    // The kept goods of the account's progress in the store, for a new body.
    bool ownsAK = false, ownsArmor = false;
};

struct Rooms {
    int size = kRoomSizeDefault;      // places in a new room
    int most = kRoomsMaxDefault;      // rooms open at once
    bool dev = false;                 // players' developer keys act (--dev)
    std::map<std::string, std::unique_ptr<Room>> byCode;
    std::map<std::string, RoomTicket> tickets;   // by account: at most one each
    // Grenades bought while out of a room, by account, for its next body;
    // the server forgets them when the account signs out.
    std::map<std::string, int> heldGrenades;
};

struct RoomListing {
    std::string code;
    int players, size, wave;
};

// The room's clock: its ticks in milliseconds.
uint32_t roomTimeMs(const Room& r);

// A ticket for the account: `code` empty is "together" (its held slot, else
// the fullest room with a place that has not passed kRoomJoinLastWave, else
// a new room), else that room (case-insensitive). kRefuseNone with the
// ticket filled, or why not. A second join replaces an unused ticket.
// solo: a new room of one (or the solo room the account holds), which
// neither "together" nor a code ever finds.
int roomJoin(Rooms& rs, const std::string& account, const std::string& code, bool solo, RoomClock::time_point now,
             RoomTicket& ticket);

// The places of the room a ticket names (0: no such room).
int roomSizeOf(const Rooms& rs, const std::string& code);

// A good bought: into the account's body if it has one in a room (true),
// else nothing is done here (false).
bool roomGiveGood(Rooms& rs, const std::string& account, int good);

// The credits the rooms have earned since last asked, oldest first.
std::vector<RoomCredit> roomTakeCredits(Rooms& rs);

// The account gives its slot up; the link of its UDP peer to end (0: none).
uint64_t roomLeave(Rooms& rs, const std::string& account);

std::vector<RoomListing> roomList(const Rooms& rs);

// The ticket the hello names, used up: its room and slot, now playing on
// `link`. Null when no such ticket is waiting. The link the slot had before
// (a second peer of the same player) is in oldLink, to be ended.
Room* roomHello(Rooms& rs, const RoomHello& hello, uint64_t link, RoomClock::time_point now, int& slot,
                uint64_t& oldLink);

// The player's UDP peer is gone: the body is held for kRoomHoldSeconds.
void roomLinkLost(Room& r, int slot, RoomClock::time_point now);

// The account's playing slot, for a session that closed: held, and its link
// (0: none) to end.
uint64_t roomAccountGone(Rooms& rs, const std::string& account, RoomClock::time_point now);

// One input of the player; false when it was dropped by the rate limit.
bool roomInput(Room& r, int slot, const RoomInput& in, RoomClock::time_point now);

// One action of the player; false when the rules refused it.
bool roomAction(Room& r, int slot, const RoomAction& a, RoomClock::time_point now);

// One fixed step of the room and, every kSnapshotEveryTicks, a snapshot
// queued for each playing slot.
void roomTick(Room& r, RoomClock::time_point now);

// Lapsed tickets, reservations and holds; rooms left with nobody are closed.
void roomsSweep(Rooms& rs, RoomClock::time_point now);

// The playing slots' messages, taken, each with its player's link.
struct RoomDelivery {
    uint64_t link;
    std::vector<RoomPacket> packets;
};
std::vector<RoomDelivery> roomTakeOutgoing(Rooms& rs);

// Log lines about refused moves and actions and dropped inputs, once per
// interval per player.
void roomLogLimits(Rooms& rs, RoomClock::time_point now);

// A token as the line link carries it: 32 lowercase hex digits.
std::string tokenHex(const uint8_t token[kRoomTokenBytes]);
