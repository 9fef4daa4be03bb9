/*
 * Builds the built-in arena's box table, starts a new run that keeps only selected state, and
 * holds small shared rules: event noting, how waves and bosses scale with the players, the nearest
 * player who is up, gun cooldowns and box tests. startRun fills a fresh World and then asks
 * waves.h for the first wave's size, so that size follows the copied settings.
 */
#include "sim/world.h"

#include "sim/waves.h"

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

std::array<Box, kMaxBoxes> builtinBoxes() {
    // Entries past kBuiltinBoxes stay all-zero boxes with white colour, filling the table up to
    // kMaxBoxes.
    std::array<Box, kMaxBoxes> table;
    for (int i = 0; i < kMaxBoxes; i++) {
        Box b = {};
        b.r = b.g = b.b = 1;
        if (i < kBuiltinBoxes) {
            b.x = kBuiltin[i][0]; b.y = kBuiltin[i][1]; b.z = kBuiltin[i][2];
            b.w = kBuiltin[i][3]; b.h = kBuiltin[i][4]; b.d = kBuiltin[i][5];
        }
        table[(std::size_t)i] = b;
    }
    return table;
}

void startRun(World& w) {
    World next;
    next.boxes = w.boxes;
    next.boxCount = w.boxCount;
    next.devCrowd = w.devCrowd;
    next.rng = w.rng;
    next.nextZombieId = w.nextZombieId;   // a new run never renames an old zombie on the wire
    next.grid = std::move(w.grid);   // scratch, kept for its memory
    next.playerCount = w.playerCount;
    for (int p = 0; p < kMaxPlayers; p++) {
        const Fighter& was = w.players[p];
        Fighter& f = next.players[p];
        f.body = was.body;
        f.dashCool = was.dashCool;
        f.dashTime = was.dashTime;
        f.dashVX = was.dashVX;
        f.dashVZ = was.dashVZ;
        // hp is refilled to the carried-over limit, while gun level, kills and grenades go back to
        // their starting values.
        f.maxHp = f.hp = was.maxHp;
        f.hasAK = was.hasAK;
        f.hasArmor = was.hasArmor;
        f.weapon = was.weapon;
    }
    // Must come after playerCount and devCrowd are copied, since waveSize reads them from next;
    // waveNum is already kFirstWave.
    next.zombiesLeftToSpawn = waveSize(next);
    next.events = std::move(w.events);   // the reader has not seen them yet
    w = std::move(next);
}

void noteFight(World& w, int kind, int player, uint32_t zombie, float x, float y, float z, float amount) {
    w.events.push_back({kind, player, zombie, x, y, z, amount});
}

// Integer division rounds down: base 10 with 3 players gives 10 + 20 / 2 = 20; base 5 with 2
// players gives 5 + 5 / 2 = 7.
int waveZombiesFor(int baseSize, int players) { return baseSize + baseSize * (players - 1) / 2; }

float bossHpFor(float baseHp, int players) { return baseHp * (float)players; }

int nearestUpPlayer(const World& w, float x, float z) {
    int best = -1;
    float bestD2 = 0;
    for (int p = 0; p < w.playerCount; p++) {
        const Fighter& f = w.players[p];
        if (f.down) continue;
        float dx = f.body.x - x, dz = f.body.z - z;
        float d2 = dx * dx + dz * dz;
        // The first up player is always taken; after that only a strictly nearer one replaces it,
        // so a tie keeps the lower index.
        if (best < 0 || d2 < bestD2) {
            best = p;
            bestD2 = d2;
        }
    }
    return best;
}

void cooldownTick(World& w, float dt) {
    // shootCool may go below zero; the weapon checks only ask for a value of zero or less.
    for (int p = 0; p < w.playerCount; p++) w.players[p].shootCool -= dt;
}

bool insideAnyBox(const World& w, float x, float y, float z) {
    // Only the first boxCount entries of the table are tested.
    for (int i = 0; i < w.boxCount; i++)
        if (pointInBox(x, y, z, w.boxes[(std::size_t)i])) return true;
    return false;
}
