// The world of the game: every game-wide global, read and written in place,
// with its starting value, and the state main's loop keeps for the whole run.
// The records themselves are plain data in core/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/records.h"
#include "core/text.h"
#include "store/settings.h"

// Screen states, in the order a session passes through them.
enum GameState {
    kStateSignIn = 0,
    kStateMenu = 1,
    kStateMenuShop = 2,
    kStatePlaying = 3,
};

enum Weapon {
    kWeaponPistol = 0,
    kWeaponAK = 1,
};

// Body and world constants shared by the player and everything it touches.
const float kGravity = -20.0f;
const float kJumpSpeed = 8.0f;
const float kWalkSpeed = 5.0f;
const float kWalkCycleRate = 8.0f;   // radians of a figure's walk cycle per second of walking
const float kBodyHalf = 0.3f;
const float kBodyHeight = 1.85f;
constexpr float kWorldBound = 49.0f;

const int kBuiltinBoxes = 16;
const int kHotbarSlots = 9;
const int kMaxZombieDots = 512;
const int kMaxChatLines = 20;

// Starting values. The process starts with them, a new run goes back to
// those of the run (resetRun), and so do the tests' fresh worlds.
const int kStartWidth = kWindowWidthDefault, kStartHeight = kWindowHeightDefault;
const float kStartHp = 100.0f;
const int kStartGunDmg = 4;
const int kStartGunLevel = 1;
const int kStartKillsNeeded = 5;
const int kStartGrenades = 3;
const int kFirstWave = 1;
const int kFirstWaveSize = 10;

extern int sw, sh;
extern int gameState;              // GameState
extern bool devMode;
// Developer setting (a "crowd N" line in dev.txt): every wave brings N zombies,
// all on its first frame; 0 for the waves as they are.
extern int devCrowd;
const int kDevCrowdMax = 4096;
extern Player player;
extern float playerHp, playerMaxHp;
extern int gunDmg, gunLevel, killsNeeded, killsLvl, totalKills;
extern int hips;
extern bool hasAK, hasArmor;
extern int profileKills, bestWave, runsPlayed, runsWon;   // the account's record over every run
extern bool runOpen;                                      // a run started and not yet counted
extern int weapon;                 // Weapon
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

// The sign-in form's "Сервер" field: host[:port] or tls://host[:port].
const int kServerFieldCap = 256;
extern char loginServer[kServerFieldCap];

// This session's standing with the game server.
struct NetSession {
    bool online;       // signed in through the server, not the local database
    bool lost;         // the connection dropped: figures gone, reconnecting
    bool relogging;    // a new connection is signing in again
    uint32_t epoch;    // the connection (net.epoch) the sign-in holds for
};
extern NetSession session;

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
    bool uiWantsMouse;       // the UI took the mouse last frame: clicks are not shots
    bool chatSend;
    float regenT;
    ZombieDot zdots[kMaxZombieDots];
    uint32_t lastNet;                               // tick of the last position report
    std::map<std::string, RemotePlayer> remotePlayers; // drawn in name order
};

// Starting values of the loop-local state.
LoopState loopStart();

// Starting a game from the menu: resets exactly the run's globals and
// keeps everything else (position, purchases, hotbar, boxes, chat...).
void resetRun();

// Every global back to its starting value, as a fresh process has it
// (the texture names included: there is no GL context behind them then).
void resetWorld();

// The held gun is the AK-47: chosen and owned.
bool holdingAK();

// True when the point lies strictly inside one of the live boxes.
bool insideAnyBox(float x, float y, float z);

// Texture fix-up for the built-in layout (or a file with exactly 16 objects).
void assignBuiltinBoxTextures();

// The 16-box layout the world starts with before a scene file replaces it.
void restoreBuiltinBoxes();
