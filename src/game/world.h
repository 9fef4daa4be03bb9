// The world: every record, container and game-wide global.
// Plain data only; the rules that change it live beside it in src/game/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Player {
    float x, y, z;          // y is the feet
    float vx, vy, vz;       // units/s
    float yaw;              // degrees; 0 faces -Z, increasing turns towards +X
    bool onGround;
};

struct Zombie {
    float x, y, z;
    float hp, maxHp;
    float yaw;              // radians
    float walkPhase;
    bool alive;
    int tier;               // 1..5
    bool boss;
    int kind;               // 0 normal, 1 runner, 2 exploder, 3 healer
    float healT;
};

struct Bullet {
    float x, y, z;
    float vx, vy, vz;
    float life;
    bool alive;
    int damage;
};

struct Grenade {
    float x, y, z;
    float vx, vy, vz;
    float fuse;
    bool alive;
};

struct Drop {
    float x, y, z;
    float life;
    bool alive;
    int kind;               // 0 health pack, anything else a grenade
};

// Collision always uses the unrotated interval x±w/2, y..y+h, z±d/2;
// the rotation is for drawing only.
struct Box {
    float x, y, z;          // y is the BOTTOM face, x/z the footprint centre
    float w, h, d;          // full sizes
    uint32_t tex;           // GL texture name, 0 = untextured
    float r, g, b;
    float rx, ry, rz;       // degrees
};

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

struct ChatMsg {
    char username[64];
    char msg[256];
};

// Body and world constants shared by the player and everything it touches.
const float kGravity = -20.0f;
const float kJumpSpeed = 8.0f;
const float kWalkSpeed = 5.0f;
const float kBodyHalf = 0.3f;
const float kBodyHeight = 1.85f;
const float kWorldBound = 49.0f;

const int kMaxBoxes = 64;
const int kMaxSceneBoxes = 63;   // the scene loader leaves the last entry free
const int kBuiltinBoxes = 16;
const int kHotbarSlots = 9;
const int kMaxZombieDots = 512;
const int kMaxChatLines = 20;

extern int sw, sh;
extern int gameState;              // 0 sign-in, 1 menu, 2 menu shop, 3 playing
extern bool devMode;
extern Player player;
extern float playerHp, playerMaxHp;
extern int gunDmg, gunLevel, killsNeeded, killsLvl, totalKills;
extern int hips;
extern bool hasAK, hasArmor;
extern int weapon;                 // 0 pistol, 1 AK-47
extern int waveNum, zombiesLeftToSpawn;
extern float zombieSpawnT;
extern bool inWaveBreak;
extern float waveBreak;
extern int grenadeCount;
extern float grenCool, shootCool, upgradeFlash;
extern bool gameOverZ, gameWon;
extern float dashCool, dashTime, dashVX, dashVZ;
extern bool fpsMode, flyMode, devKillAll, shopOpen;
extern char shopMsg[128];
extern char pickupMsg[64];
extern float pickupMsgT;
extern HotbarSlot hotbar[kHotbarSlots];
extern int hotbarSel;
extern Box boxes[kMaxBoxes];
extern int boxCount;
extern std::vector<GrassTuft> grassTufts;
extern std::vector<Zombie> zombies;
extern std::vector<Bullet> bullets;
extern std::vector<Grenade> grenades;
extern std::vector<Drop> drops;
extern bool chatOpen;
extern char chatInput[256];
extern std::vector<ChatMsg> localChatMsgs;
extern char loginUser[33], loginPass[33];
extern char loginMsg[128];
extern bool loginIsRegister, loginWaiting;
extern uint32_t shaderPhong;
extern uint32_t texGrass, texCrate, texStone, texLog, texLeaves, texPlayer, texFont;

// State that lives for the whole run inside main's loop.
struct LoopState {
    bool running;
    uint32_t lastTicks;
    float dt;
    float pitch;             // degrees, kept in [-80, 80]
    float camDist;           // third-person arm, kept in [1, 15]
    float worldTime;
    float stepT;
    bool wasOnGround;
    float bobPhase, bob;
    float modelPhase;
    bool autoLoginPending;
    bool chatSend;
    float regenT;
    ZombieDot zdots[kMaxZombieDots];
    uint32_t lastNet;                               // tick of the last position report
    std::map<std::string, NetPlayer> remotePlayers; // drawn in name order
};

// Starting values of the loop-local state.
LoopState loopStart();

// Copies src into a fixed buffer of cap bytes, stopping at cap - 1 and
// always leaving it NUL-terminated.
void copyText(char* dst, int cap, const char* src);

// Starting a game from the menu: resets exactly the run's globals and
// keeps everything else (position, purchases, hotbar, boxes, chat...).
void resetRun();

// Texture fix-up for the built-in layout (or a file with exactly 16 objects).
void assignBuiltinBoxTextures();

// The 16-box layout the world starts with before a scene file replaces it.
void restoreBuiltinBoxes();

// Stable removal of entries whose alive flag is cleared.
template <class T>
void removeDead(std::vector<T>& v) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < v.size(); i++)
        if (v[i].alive) v[out++] = v[i];
    v.resize(out);
}
