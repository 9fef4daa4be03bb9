// The fight as one plain value: the arena, the zombies and what flies, and
// up to kMaxPlayers players, with its own source of chance. Everything that
// changes it takes it as World&; two worlds share nothing. Starting values
// are the members' own, so World{} is a fresh fight in the built-in arena.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/math.h"
#include "core/records.h"
#include "sim/arena.h"
#include "sim/grid.h"
#include "sim/rng.h"

enum Weapon {
    kWeaponPistol = 0,
    kWeaponAK = 1,
};

const int kMaxPlayers = 8;
const int kBuiltinBoxes = 16;

const float kStartHp = 100.0f;
const int kStartGunDmg = 4;
const int kStartGunLevel = 1;
const int kStartKillsNeeded = 5;
const int kStartGrenades = 3;
const int kFirstWave = 1;
const float kRegenEvery = 5.0f;   // seconds per point of health regained
const uint32_t kStartSeed = 1;    // as a C library's rand() before any srand

// The zombies a wave brings for one player: 10 in the first.
constexpr int waveBaseSize(int wave) { return 2 * (wave + 4); }

// One player in the fight: the body and what the fight gives and takes.
struct Fighter {
    Player body = {};
    float hp = kStartHp, maxHp = kStartHp;
    bool hasAK = false, hasArmor = false;   // bought: they carry over from run to run
    int weapon = kWeaponPistol;             // Weapon
    float shootCool = 0, grenCool = 0;
    int grenadeCount = kStartGrenades;
    float dashCool = 0, dashTime = 0, dashVX = 0, dashVZ = 0;
    int gunDmg = kStartGunDmg, gunLevel = kStartGunLevel;
    int killsNeeded = kStartKillsNeeded, killsLvl = 0;
    int kills = 0;                          // this run's
    int hips = 0;                           // HIP earned this run
    float upgradeFlash = 0;                 // seconds the gun's glow has left
    float regenT = kRegenEvery;
    int pickups = 0;                        // drops picked up this run
    int lastPickup = kDropHealth;           // DropKind of the latest
    // At 0 HP a player is down: no zombie chases or bites them, and while
    // the run goes on they neither move nor shoot. They come back when the
    // next wave begins, with half their health.
    bool down = false;
};

// The built-in layout: a walled pen, two crates, a stone, a fence line and
// two free blocks; the rest of the table empty.
std::array<Box, kMaxBoxes> builtinBoxes();

// A zombie's death, for whoever reports the fight beyond it.
struct ZombieDeath {
    uint32_t id;
    int killer;   // the player whose shot, blast or key it was
    bool boss;
    float x, y, z;   // where it fell
};

// What happened in the fight that someone outside it may want to hear or
// show. Each is noted where the rule that makes it runs:
//   kFightHit          a bullet struck a zombie (bulletsStep)
//   kFightBite         a zombie's contact with a player began, or went on
//                      kBiteNoteEvery since its last bite (zombiesUpdate)
//   kFightBlast        a grenade went off, or a killed exploder burst
//                      (grenadesStep, killZombie)
//   kFightHeal         a healer healed around it (zombiesUpdate)
//   kFightFuse         an exploder came within its burst's reach of the
//                      player it chases, at most every kFuseNoteEvery
//   kFightPickup       a player took a drop (dropsStep)
//   kFightWaveStart    a wave began after a break (waveTick); a run's first
//                      begins with the run, unannounced
//   kFightWaveBreak    a wave was cleared and its break began (waveTick)
//   kFightBossArrives  a boss came (spawnBoss)
//   kFightShot         a player fired (shoot)
//   kFightThrow        a player threw a grenade (lobGrenade)
enum FightEventKind {
    kFightHit = 0,
    kFightBite,
    kFightBlast,
    kFightHeal,
    kFightFuse,
    kFightPickup,
    kFightWaveStart,
    kFightWaveBreak,
    kFightBossArrives,
    kFightShot,
    kFightThrow,
};

const int kFightNobody = -1;      // FightEvent::player when no player is in it
const uint32_t kNoZombie = 0;     // FightEvent::zombie when no zombie is in it
const float kBiteNoteEvery = 0.5f;   // seconds between two bites noted of one zombie
const float kFuseNoteEvery = 1.0f;   // seconds between two fuses noted of one exploder

struct FightEvent {
    int kind;          // FightEventKind
    int player;        // the shooter, thrower, bitten or picker; kFightNobody
    uint32_t zombie;   // the zombie in it; kNoZombie
    float x, y, z;     // where it happened
    // Its size: the damage of a hit, bite (that frame's) or blast, the health
    // healed, what a pickup gave, the wave's number; 0 for the rest.
    float amount;
};

struct World {
    Fighter players[kMaxPlayers];
    int playerCount = 1;
    int waveNum = kFirstWave, zombiesLeftToSpawn = waveBaseSize(kFirstWave);
    float zombieSpawnT = 0;
    bool inWaveBreak = false;
    float waveBreak = 0;
    bool gameOverZ = false, gameWon = false;
    // Developer setting (a "crowd N" line in dev.txt): every wave brings N
    // zombies, all on its first frame; 0 for the waves as they are.
    int devCrowd = 0;
    bool devKillAll = false;   // the developer's F3: every zombie dies at the next step
    int devKiller = 0;         // the player whose F3 that was
    std::vector<Zombie> zombies;
    std::vector<Bullet> bullets;
    std::vector<Grenade> grenades;
    std::vector<Drop> drops;
    std::array<Box, kMaxBoxes> boxes = builtinBoxes();
    int boxCount = kBuiltinBoxes;
    ZombieGrid grid;           // the step's scratch
    std::vector<int> chase;    // the walk's scratch: the player each living zombie goes for
    Rng rng = rngSeeded(kStartSeed);
    uint32_t nextZombieId = 1;   // ids name zombies across the wire; 0 is none
    // Every death since its reader last cleared it (the game each frame, a
    // room's server each tick).
    std::vector<ZombieDeath> deaths;
    // Every event since its reader last cleared it, in the order they
    // happened; read and cleared as deaths are.
    std::vector<FightEvent> events;
};

// Notes one event in w.events.
void noteFight(World& w, int kind, int player, uint32_t zombie, float x, float y, float z, float amount);

const int kDevCrowdMax = 4096;

// A new run in the same arena: a fresh world but for what carries over,
// the boxes, the developer's crowd, the source of chance, and each player's
// body (a dash under way included), health limit and purchases.
void startRun(World& w);

// The world's next draw, in 0 .. kRandMax, and scaled into [0, 1].
inline int worldRand(World& w) { return rngDraw(w.rng); }
inline float randUnit(World& w) { return rngUnit(w.rng); }

// The players' share of a wave: the zombies of every wave and the boss's
// health grow with the players present when it begins (n of them), the
// crowd by half its size for each player after the first, the boss n-fold.
// The developer's crowd is taken as asked.
int waveZombiesFor(int baseSize, int players);
float bossHpFor(float baseHp, int players);

// The index of the player up and nearest to (x, z), the lower index on a
// tie; -1 when every player is down.
int nearestUpPlayer(const World& w, float x, float z);

// Each player's cooldown of the gun runs down. Every playing frame, also
// after the run is lost or won.
void cooldownTick(World& w, float dt);

// The held gun is the AK-47: chosen and owned.
inline bool holdingAK(const Fighter& f) { return f.weapon == kWeaponAK && f.hasAK; }

// True when the point lies strictly inside one of the live boxes.
bool insideAnyBox(const World& w, float x, float y, float z);
