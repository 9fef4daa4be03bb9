/*
 * Defines every client global that world.h declares, each with its starting value, and the helpers
 * that put them back. resetRun clears only what the start of one fight needs. resetWorld restores
 * each global to the value its definition here gives it, so any global added here must be reset
 * there too. The remaining helpers read or fill the one World through world and localPlayer(), and
 * devCrowdSize reads a developer's text.
 */
#include "game/world.h"

#include <sstream>

#include "game/feel.h"
#include "game/hotbar.h"
#include "render/textures.h"

World world;
int gameState = kStateSignIn;
bool devMode = false;
int hips = 0;
int profileKills = 0, bestWave = 0, runsPlayed = 0, runsWon = 0;
bool runOpen = false;
int progressKeeper = kKeptHere;
bool practiceRun = false;
bool fpsMode = false, flyMode = false, shopOpen = false;
char shopMsg[128] = "";
char pickupMsg[64] = "";
float pickupMsgT = 0;
std::vector<GrassTuft> grassTufts;
bool chatOpen = false;
char chatInput[256] = "";
std::vector<ChatMsg> localChatMsgs;
char loginUser[33] = "", loginPass[33] = "";
char loginMsg[128] = "";
bool loginIsRegister = false, loginWaiting = false;
char loginServer[kServerFieldCap] = "";
NetSession session = {};

void restoreBuiltinBoxes() {
    world.boxes = builtinBoxes();
    world.boxCount = kBuiltinBoxes;
}

void assignBuiltinBoxTextures() {
    // The texture fix-up applies only to a box list of exactly kBuiltinBoxes entries; a list of
    // any other size keeps the textures it already has.
    if (world.boxCount != kBuiltinBoxes) return;
    for (int i = 0; i < kBuiltinBoxes; i++) {
        uint32_t t = texLog;
        // Every box gets the log texture by default; indices 5, 6, 14 and 15 get the crate texture
        // and index 7 gets the stone texture.
        if (i == 5 || i == 6 || i == 14 || i == 15) t = texCrate;
        else if (i == 7) t = texStone;
        world.boxes[(std::size_t)i].tex = t;
    }
}

bool insideAnyBox(float x, float y, float z) { return insideAnyBox(world, x, y, z); }

bool holdingAK() { return holdingAK(localPlayer()); }

LoopState loopStart() {
    LoopState s = {};
    s.running = true;
    s.pitch = -15;
    s.camDist = 5;
    s.wasOnGround = true;
    return s;
}

void resetRun() {
    startRun(world);
    fightFeel = {};
    pickupMsg[0] = 0;
    shopMsg[0] = 0;
}

void resetWorld() {
    world = World{};
    fightFeel = {};
    // sw and sh go back to the start size until windowFitView reads the real window again.
    sw = kStartWidth;
    sh = kStartHeight;
    gameState = kStateSignIn;
    devMode = false;
    hips = 0;
    profileKills = bestWave = runsPlayed = runsWon = 0;
    runOpen = false;
    progressKeeper = kKeptHere;
    practiceRun = false;
    fpsMode = flyMode = shopOpen = false;
    shopMsg[0] = 0;
    pickupMsg[0] = 0;
    pickupMsgT = 0;
    for (HotbarSlot& slot : hotbar) slot = {};
    hotbarSel = 0;
    grassTufts.clear();
    chatOpen = false;
    chatInput[0] = 0;
    localChatMsgs.clear();
    loginUser[0] = loginPass[0] = loginMsg[0] = 0;
    loginIsRegister = loginWaiting = false;
    loginServer[0] = 0;
    session = {};
    // No GL context stands behind a fresh world's texture names.
    texGrass = texCrate = texStone = texLog = texLeaves = texPlayer = texFont = 0;
}

int devCrowdSize(const std::string& devText) {
    std::istringstream in(devText);
    std::string line;
    int crowd = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        long n = 0;
        // A later valid "crowd" line overrides an earlier one, and a line whose number does not
        // parse keeps the previous value. For example, "crowd 5" followed by "crowd -3" gives 0,
        // and a number above kDevCrowdMax is clamped to kDevCrowdMax.
        if (words >> key && key == "crowd" && words >> n) crowd = n < 0 ? 0 : n > kDevCrowdMax ? kDevCrowdMax : (int)n;
    }
    return crowd;
}

int fillRadar(ZombieDot* dots, int max) {
    int n = 0;
    for (const Zombie& z : world.zombies) {
        // The loop stops as soon as max dots are written, so any zombies after that point are
        // never looked at, and the count returned never exceeds max.
        if (n >= max) break;
        if (!z.alive) continue;
        dots[n].x = z.x;
        dots[n].z = z.z;
        dots[n].boss = z.boss;
        n++;
    }
    return n;
}
