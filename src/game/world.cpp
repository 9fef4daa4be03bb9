#include "game/world.h"

#include <cstring>

int sw = 800, sh = 600;
int gameState = 0;
bool devMode = false;
Player player = {};
float playerHp = 100, playerMaxHp = 100;
int gunDmg = 4, gunLevel = 1, killsNeeded = 5, killsLvl = 0, totalKills = 0;
int hips = 0;
bool hasAK = false, hasArmor = false;
int weapon = 0;
int waveNum = 1, zombiesLeftToSpawn = 10;
float zombieSpawnT = 0;
bool inWaveBreak = false;
float waveBreak = 0;
int grenadeCount = 3;
float grenCool = 0, shootCool = 0, upgradeFlash = 0;
bool gameOverZ = false, gameWon = false;
float dashCool = 0, dashTime = 0, dashVX = 0, dashVZ = 0;
bool fpsMode = false, flyMode = false, devKillAll = false, shopOpen = false;
char shopMsg[128] = "";
char pickupMsg[64] = "";
float pickupMsgT = 0;
HotbarSlot hotbar[kHotbarSlots] = {};
int hotbarSel = 0;
Box boxes[kMaxBoxes];
int boxCount = kBuiltinBoxes;
std::vector<GrassTuft> grassTufts;
std::vector<Zombie> zombies;
std::vector<Bullet> bullets;
std::vector<Grenade> grenades;
std::vector<Drop> drops;
bool chatOpen = false;
char chatInput[256] = "";
std::vector<ChatMsg> localChatMsgs;
char loginUser[33] = "", loginPass[33] = "";
char loginMsg[128] = "";
bool loginIsRegister = false, loginWaiting = false;
uint32_t shaderPhong = 0;
uint32_t texGrass = 0, texCrate = 0, texStone = 0, texLog = 0, texLeaves = 0, texPlayer = 0, texFont = 0;

// x, y (bottom), z, w, h, d: a walled pen, two crates, a stone, a fence line
// along x = -22 and two free blocks.
static const float kBuiltin[kBuiltinBoxes][6] = {
    {-15, 0, -10, 4, 4, 0.5f}, {-11, 0, -10, 4, 4, 0.5f}, {-15, 0, -20, 10, 4, 0.5f},
    {-20, 0, -15, 0.5f, 4, 10}, {-10, 0, -15, 0.5f, 4, 10},
    {-4, 0, -8, 2, 1.5f, 2}, {-7, 0, -8, 2, 1.5f, 2},
    {12, 0, 8, 1.5f, 0.9f, 1.5f},
    {-22, 0, -5, 0.3f, 1.2f, 0.3f}, {-22, 0, 0, 0.3f, 1.2f, 0.3f}, {-22, 0, 5, 0.3f, 1.2f, 0.3f},
    {-22, 0, 10, 0.3f, 1.2f, 0.3f}, {-22, 0, 15, 0.3f, 1.2f, 0.3f}, {-22, 0, 20, 0.3f, 1.2f, 0.3f},
    {5, 0, 5, 2, 2, 2}, {-6, 0, -4, 2, 2, 2},
};

void restoreBuiltinBoxes() {
    for (int i = 0; i < kMaxBoxes; i++) {
        Box b = {};
        b.r = b.g = b.b = 1;
        if (i < kBuiltinBoxes) {
            b.x = kBuiltin[i][0]; b.y = kBuiltin[i][1]; b.z = kBuiltin[i][2];
            b.w = kBuiltin[i][3]; b.h = kBuiltin[i][4]; b.d = kBuiltin[i][5];
        }
        boxes[i] = b;
    }
    boxCount = kBuiltinBoxes;
}

[[maybe_unused]] static const bool builtinBoxesReady = (restoreBuiltinBoxes(), true);

void assignBuiltinBoxTextures() {
    if (boxCount != kBuiltinBoxes) return;
    for (int i = 0; i < kBuiltinBoxes; i++) {
        uint32_t t = texLog;
        if (i == 5 || i == 6 || i == 14 || i == 15) t = texCrate;
        else if (i == 7) t = texStone;
        boxes[i].tex = t;
    }
}

LoopState loopStart() {
    LoopState s = {};
    s.running = true;
    s.pitch = -15;
    s.camDist = 5;
    s.wasOnGround = true;
    s.regenT = 5.0f;
    return s;
}

void copyText(char* dst, int cap, const char* src) {
    if (cap <= 0) return;
    int n = 0;
    if (src)
        while (n < cap - 1 && src[n]) { dst[n] = src[n]; n++; }
    dst[n] = 0;
}

void resetRun() {
    zombies.clear();
    bullets.clear();
    grenades.clear();
    drops.clear();
    pickupMsg[0] = 0;
    playerHp = playerMaxHp;
    gunDmg = 4;
    gunLevel = 1;
    killsLvl = 0;
    killsNeeded = 5;
    totalKills = 0;
    zombieSpawnT = 0;
    shootCool = 0;
    upgradeFlash = 0;
    grenadeCount = 3;
    grenCool = 0;
    gameWon = false;
    gameOverZ = false;
    shopMsg[0] = 0;
    waveNum = 1;
    zombiesLeftToSpawn = 10;
    inWaveBreak = false;
    waveBreak = 0;
}
