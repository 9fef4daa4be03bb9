// The client's state: the one fight it plays (World, from sim/), every
// screen-wide global with its starting value, and the state main's loop
// keeps for the whole session. The records themselves are plain data in
// core/ and sim/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/records.h"
#include "core/text.h"
#include "sim/world.h"
#include "store/settings.h"
#include "ui/ui.h"

// Screen states, in the order a session passes through them.
enum GameState {
    kStateSignIn = 0,
    kStateMenu = 1,
    kStateMenuShop = 2,
    kStatePlaying = 3,
};

const int kMaxZombieDots = 512;
const int kMaxChatLines = 20;

const int kStartWidth = kWindowWidthDefault, kStartHeight = kWindowHeightDefault;

// The fight this client plays, and its own player in it.
extern World world;
const int kLocalPlayer = 0;
inline Fighter& localPlayer() { return world.players[kLocalPlayer]; }

extern int gameState;              // GameState
extern bool devMode;
extern int hips;                   // the account's HIP: this run's earnings are banked in at each step
extern int profileKills, bestWave, runsPlayed, runsWon;   // the account's record over every run
extern bool runOpen;                                      // a run started and not yet counted
// Whose word the account's progress shown is.
enum ProgressKeeper {
    kKeptHere = 0,      // this machine's database: offline accounts, and online ones on a server that keeps none
    kKeptByServer,      // the server's progress lines: shown, and never written here
};
extern int progressKeeper;                                // ProgressKeeper
// An online solo run in a build without rooms: played here, and nothing it
// earns is kept or shown, since the server cannot vouch for it.
extern bool practiceRun;
extern bool fpsMode, flyMode, shopOpen;
extern char shopMsg[128];
extern char pickupMsg[64];
extern float pickupMsgT;
extern std::vector<GrassTuft> grassTufts;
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

// State that lives for the whole session inside main's loop.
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
    ZombieDot zdots[kMaxZombieDots];
    uint32_t lastNet;                               // tick of the last position report
    std::map<std::string, RemotePlayer> remotePlayers; // drawn in name order
};

// Starting values of the loop-local state.
LoopState loopStart();

// Starting a game from the menu: a fresh fight (startRun keeps the body,
// the purchases and the boxes) and the run's messages cleared; everything
// else (hotbar, chat...) stays.
void resetRun();

// Every global back to its starting value, as a fresh process has it
// (the texture names included: there is no GL context behind them then).
void resetWorld();

// The held gun of the local player is the AK-47: chosen and owned.
bool holdingAK();

// True when the point lies strictly inside one of the fight's live boxes.
bool insideAnyBox(float x, float y, float z);

// Texture fix-up for the built-in layout (or a file with exactly 16 objects).
void assignBuiltinBoxTextures();

// The 16-box layout the world starts with before a scene file replaces it.
void restoreBuiltinBoxes();

// The crowd a developer asks for in dev.txt: the number on its last
// "crowd N" line, within 0..kDevCrowdMax; 0 without one.
int devCrowdSize(const std::string& devText);

// Radar dots of the living zombies in list order, at most max; returns the count.
int fillRadar(ZombieDot* dots, int max);
