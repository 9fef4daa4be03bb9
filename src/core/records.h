// The plain records the world is made of, and the two rules every record
// list and every box obeys. Plain data only: no record has behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Player {
    float x, y, z;          // y is the feet
    float vx, vy, vz;       // units/s
    float yaw;              // degrees; 0 faces -Z, increasing turns towards +X
    bool onGround;
};

enum ZombieKind {
    kZombieNormal = 0,
    kZombieRunner = 1,
    kZombieExploder = 2,
    kZombieHealer = 3,
};

struct Zombie {
    float x, y, z;
    float hp, maxHp;
    float yaw;              // radians
    float walkPhase;
    bool alive;
    int tier;               // 1..5
    bool boss;
    int kind;               // ZombieKind
    float healT;
    uint32_t id;            // the world's own name for it, never reused within a world
    float biteT;            // seconds before its next bite is noted (World::events)
    float fuseT;            // seconds before an exploder's next fuse is noted
};

struct Bullet {
    float x, y, z;
    float vx, vy, vz;
    float life;
    bool alive;
    int damage;
    int owner;              // index of the player who fired it
};

struct Grenade {
    float x, y, z;
    float vx, vy, vz;
    float fuse;
    bool alive;
    int owner;              // index of the player who threw it
};

// Any kind other than a health pack counts as a grenade.
enum DropKind {
    kDropHealth = 0,
    kDropGrenade = 1,
};

struct Drop {
    float x, y, z;
    float life;
    bool alive;
    int kind;               // DropKind
};

// Collision always uses the unrotated interval x±w/2, y..y+h, z±d/2;
// the rotation is for drawing only.
struct Box {
    float x, y, z;          // y is the BOTTOM face, x/z the footprint centre
    float w, h, d;          // full sizes
    uint32_t tex;           // GL texture name, 0 = untextured
    float r, g, b;
    float rx, ry, rz;       // degrees
    char name[32];          // the scene object's name; empty for the built-in layout
};

const int kMaxBoxes = 64;

struct GrassTuft {
    float x, z;
    float angle;            // radians
    float shade;            // multiplies the green channel
};

struct ZombieDot {
    float x, z;
    bool boss;
};

struct HotbarSlot {
    char item[32];          // empty = free slot
    int count;
};

struct NetPlayer {
    char username[64];
    float x, y, z;
    float ry;               // degrees, as the other client sent it
};

// One reported place of another player, stamped with the local tick (ms)
// at which it was taken in: the other clock is never seen.
struct RemoteReport {
    float x, y, z;
    float ry;               // degrees, as the other client sent it
    uint32_t tick;
};

// Another player as this game shows it: the two newest reports, and the walk
// of the figure as last drawn.
struct RemotePlayer {
    RemoteReport older, newest;
    int reports;            // 1 until a second report came in, then 2
    float walkPhase;        // radians of the walk cycle, 0 = rest
    float shownX, shownY, shownZ;   // where the figure was last drawn (feet)
    bool shown;             // drawn at least once
};

struct ChatMsg {
    char username[64];
    char msg[256];
    bool undelivered;       // sent while the server was out of reach
    // The server's own notices: what it is, and the fields its text is
    // made from (net/protocol.h's ServerNotice); empty for a player's line.
    char code[32];
    char reason[256];
    char until[24];
    char name[64];
};

// What an account keeps between runs and between sessions.
struct Progress {
    int hips;
    bool hasAK, hasArmor;
    int kills;              // over every run
    int bestWave;           // the furthest wave reached, 0 before any run
    int runsPlayed, runsWon;
};

// Column of half-width r standing from py to py+h against the unrotated box;
// touching faces do not overlap. Inline: every zombie tests every box each
// step, and as a call it was a large share of the step.
inline bool aabbOverlap(float px, float py, float pz, float r, float h, const Box& b) {
    return b.x + b.w / 2 > px - r && px + r > b.x - b.w / 2 &&
           b.y + b.h > py && py + h > b.y &&
           b.z + b.d / 2 > pz - r && pz + r > b.z - b.d / 2;
}

// A point strictly inside the unrotated box: on a face is outside.
inline bool pointInBox(float x, float y, float z, const Box& b) {
    return b.x - b.w / 2 < x && x < b.x + b.w / 2 && b.y < y && y < b.y + b.h &&
           b.z - b.d / 2 < z && z < b.z + b.d / 2;
}

// Stable removal of entries whose alive flag is cleared.
template <class T>
void removeDead(std::vector<T>& v) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < v.size(); i++)
        if (v[i].alive) v[out++] = v[i];
    v.resize(out);
}
