#include "game/world.h"

#include "game/grid.h"
#include "render/textures.h"

int sw = kStartWidth, sh = kStartHeight;
int gameState = kStateSignIn;
bool devMode = false;
int devCrowd = 0;
Player player = {};
float playerHp = kStartHp, playerMaxHp = kStartHp;
int gunDmg = kStartGunDmg, gunLevel = kStartGunLevel, killsNeeded = kStartKillsNeeded, killsLvl = 0, totalKills = 0;
int hips = 0;
bool hasAK = false, hasArmor = false;
int profileKills = 0, bestWave = 0, runsPlayed = 0, runsWon = 0;
bool runOpen = false;
int weapon = kWeaponPistol;
int waveNum = kFirstWave, zombiesLeftToSpawn = kFirstWaveSize;
float zombieSpawnT = 0;
bool inWaveBreak = false;
float waveBreak = 0;
int grenadeCount = kStartGrenades;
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
char loginServer[kServerFieldCap] = "";
NetSession session = {};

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

bool insideAnyBox(float x, float y, float z) {
    for (int i = 0; i < boxCount; i++)
        if (pointInBox(x, y, z, boxes[i])) return true;
    return false;
}

bool holdingAK() { return weapon == kWeaponAK && hasAK; }

LoopState loopStart() {
    LoopState s = {};
    s.running = true;
    s.pitch = -15;
    s.camDist = 5;
    s.wasOnGround = true;
    s.regenT = 5.0f;
    return s;
}

void resetRun() {
    zombies.clear();
    bullets.clear();
    grenades.clear();
    drops.clear();
    pickupMsg[0] = 0;
    playerHp = playerMaxHp;
    gunDmg = kStartGunDmg;
    gunLevel = kStartGunLevel;
    killsLvl = 0;
    killsNeeded = kStartKillsNeeded;
    totalKills = 0;
    zombieSpawnT = 0;
    shootCool = 0;
    upgradeFlash = 0;
    grenadeCount = kStartGrenades;
    grenCool = 0;
    gameWon = false;
    gameOverZ = false;
    shopMsg[0] = 0;
    waveNum = kFirstWave;
    zombiesLeftToSpawn = devCrowd > 0 ? devCrowd : kFirstWaveSize;
    inWaveBreak = false;
    waveBreak = 0;
}

void resetWorld() {
    playerMaxHp = kStartHp;
    devCrowd = 0;
    resetRun();
    sw = kStartWidth;
    sh = kStartHeight;
    gameState = kStateSignIn;
    devMode = false;
    player = {};
    hips = 0;
    hasAK = hasArmor = false;
    profileKills = bestWave = runsPlayed = runsWon = 0;
    runOpen = false;
    weapon = kWeaponPistol;
    dashCool = dashTime = dashVX = dashVZ = 0;
    fpsMode = flyMode = devKillAll = shopOpen = false;
    pickupMsgT = 0;
    for (HotbarSlot& slot : hotbar) slot = {};
    hotbarSel = 0;
    restoreBuiltinBoxes();
    grassTufts.clear();
    chatOpen = false;
    chatInput[0] = 0;
    localChatMsgs.clear();
    loginUser[0] = loginPass[0] = loginMsg[0] = 0;
    loginIsRegister = loginWaiting = false;
    loginServer[0] = 0;
    session = {};
    zombieGrid = ZombieGrid{};
    // No GL context stands behind a fresh world's texture names.
    texGrass = texCrate = texStone = texLog = texLeaves = texPlayer = texFont = 0;
}
