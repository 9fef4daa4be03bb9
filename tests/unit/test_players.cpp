// Several players in one world: whom the zombies chase and bite, whom a
// blast hurts, who is rewarded and who picks up, down and back, the loss,
// the waves' growth; and two worlds in one process never touch each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/body.h"
#include "sim/bot.h"
#include "sim/rewards.h"
#include "sim/step.h"
#include "sim/waves.h"
#include "sim/weapons.h"
#include "sim/world.h"
#include "unit/fight_scenario.h"

namespace {

// One step at 60 steps a second; besides timing steps, it sets bullets and grenades exactly one
// step away from where they should act.
const float kDt = 1.0f / 60.0f;

// An empty field without boxes, nothing to spawn, every player at full
// health.
World field(int players) {
    World w;
    w.boxCount = 0;
    w.playerCount = players;
    w.zombiesLeftToSpawn = 0;
    // A fixed seed makes every situation draw the same random numbers on every run, so a check
    // never depends on luck.
    w.rng = rngSeeded(77);
    return w;
}

// Moves only the body's x and z; height and every other field stay as they are.
void place(World& w, int p, float x, float z) {
    w.players[p].body.x = x;
    w.players[p].body.z = z;
}

// Sets both the zero health and the down flag, since the checks below read both.
void knockDown(World& w, int p) {
    w.players[p].hp = 0;
    w.players[p].down = true;
}

// Returns the index, not a reference, because a later push_back may reallocate the vector. maxHp
// equals hp, so the zombie starts at full health; tier 1 and the kind default to a plain zombie.
std::size_t addZombie(World& w, float x, float z, int kind = kZombieNormal, float hp = 50) {
    Zombie zb = {};
    zb.x = x;
    zb.z = z;
    zb.hp = zb.maxHp = hp;
    zb.tier = 1;
    zb.kind = kind;
    zb.alive = true;
    w.zombies.push_back(zb);
    return w.zombies.size() - 1;
}

// A bullet of player owner whose flight this step ends at the chest of a
// zombie standing at (x, z).
void bulletAt(World& w, float x, float z, int damage, int owner) {
    Bullet b = {};
    b.vx = 28;
    // Backed off by one step of flight: at 28 units a second a step covers 28/60 ≈ 0.47, so after
    // one step the bullet sits at x.
    b.x = x - b.vx * kDt;
    b.y = 0.9f;
    b.z = z;
    // Long enough that the bullet cannot run out during the one step it is meant to fly.
    b.life = 1.4f;
    b.alive = true;
    b.damage = damage;
    b.owner = owner;
    w.bullets.push_back(b);
}

// what names the case in failure traces, players goes to field, and the three callbacks run in
// order; check gets a const World, so it can only read.
struct Situation {
    const char* what;
    int players;
    std::function<void(World&)> setUp;
    std::function<void(World&)> act;
    std::function<void(const World&)> check;
};

// Runs only the zombie update, so chasing and biting are seen without the rest of a world step.
void walk(World& w) { zombiesUpdate(w, kDt); }
// Runs the whole world step, for cases that need deaths, waves or the loss to be settled.
void step(World& w) { worldStep(w, kDt); }

TEST(SeveralPlayers, EachSituationAsTheRulesSay) {
    const Situation situations[] = {
        {"a zombie chases the nearest player", 2,
         [](World& w) { place(w, 0, 6, 0); place(w, 1, -3, 0); addZombie(w, 0, 0); }, walk,
         [](const World& w) { EXPECT_LT(w.zombies[0].x, 0); }},
        {"on a tie, the lower index", 2,
         [](World& w) { place(w, 0, 4, 0); place(w, 1, -4, 0); addZombie(w, 0, 0); }, walk,
         [](const World& w) { EXPECT_GT(w.zombies[0].x, 0); }},
        {"the nearest of four", 4,
         [](World& w) {
             // Distances from the zombie are 9, 8, 7 and 6.5, so player 3 is nearest and the
             // zombie should move along negative z only.
             place(w, 0, 9, 0); place(w, 1, 0, 8); place(w, 2, -7, 0); place(w, 3, 0, -6.5f);
             addZombie(w, 0, 0);
         },
         walk, [](const World& w) { EXPECT_LT(w.zombies[0].z, 0); EXPECT_EQ(w.zombies[0].x, 0); }},
        {"a down player is ignored", 2,
         [](World& w) { place(w, 0, 1, 0); knockDown(w, 0); place(w, 1, -6, 0); addZombie(w, 0.5f, 0); }, walk,
         [](const World& w) {
             // Player 0 at 0.5 away would be nearest if counted; the zombie moving toward negative
             // x shows it went for player 1 at -6.
             EXPECT_LT(w.zombies[0].x, 0.5f);
             EXPECT_EQ(w.players[0].hp, 0) << "and not bitten";
         }},
        {"the bite hurts the player it reaches", 2,
         [](World& w) { place(w, 0, 20, 0); place(w, 1, 0, 0); addZombie(w, 0.5f, 0); }, walk,
         [](const World& w) {
             // Player 1 stands 0.5 from the zombie and player 0 is 20 away, so only player 1
             // should lose health.
             EXPECT_LT(w.players[1].hp, 100);
             EXPECT_EQ(w.players[0].hp, 100);
         }},
        {"an exploder's blast hurts every player within its reach", 3,
         [](World& w) {
             // Players stand 3, 4.5 and 8 from the blast; both near ones drop from 100 to 60, so
             // the expected damage is the same 40 at 3 and at 4.5, and 8 is out of reach.
             place(w, 0, 3, 0); place(w, 1, 0, 4.5f); place(w, 2, 8, 0);
             addZombie(w, 0, 0, kZombieExploder, 40);
         },
         [](World& w) { killZombie(w, w.zombies[0], 2); },
         [](const World& w) {
             EXPECT_EQ(w.players[0].hp, 60);
             EXPECT_EQ(w.players[1].hp, 60);
             EXPECT_EQ(w.players[2].hp, 100);
         }},
        {"at 0 HP a player is down and the run goes on", 2,
         [](World& w) { place(w, 0, 0, 0); w.players[0].hp = 0.1f; place(w, 1, 30, 0); addZombie(w, 0.5f, 0); }, step,
         [](const World& w) {
             // 0.1 health next to a zombie is lost in one step; the health must be exactly 0, and
             // with player 1 still up at 30 away the run is not over.
             EXPECT_TRUE(w.players[0].down);
             EXPECT_EQ(w.players[0].hp, 0);
             EXPECT_FALSE(w.players[1].down);
             EXPECT_FALSE(w.gameOverZ);
         }},
        {"a down player neither moves nor shoots", 2,
         [](World& w) { place(w, 0, 2, 3); knockDown(w, 0); addZombie(w, 30, 0); },
         [](World& w) {
             // Move, pistol and grenade are all tried on the down player, so each must be refused
             // for the check to pass.
             MoveInput ahead = {};
             ahead.forward = true;
             fighterMove(w, 0, ahead, kDt);
             shootPistol(w, 0, {1, 0, 0});
             lobGrenade(w, 0, {1, 0, 0});
         },
         [](const World& w) {
             EXPECT_EQ(w.players[0].body.x, 2);
             EXPECT_EQ(w.players[0].body.z, 3);
             EXPECT_TRUE(w.bullets.empty() && w.grenades.empty());
         }},
        {"a down player is back at the next wave with half health", 2,
         [](World& w) {
             // The break lasts half a step, so this one step ends it and opens wave 2; with maxHp
             // 120 the returning player should get 60, while player 0 keeps 100.
             knockDown(w, 1);
             w.players[1].maxHp = 120;
             w.inWaveBreak = true;
             w.waveBreak = kDt / 2;
         },
         step,
         [](const World& w) {
             EXPECT_EQ(w.waveNum, 2);
             EXPECT_FALSE(w.players[1].down);
             EXPECT_EQ(w.players[1].hp, 60);
             EXPECT_EQ(w.players[0].hp, 100);
         }},
        {"the run is lost when every player is down at once", 2,
         [](World& w) { knockDown(w, 0); place(w, 1, 10, 0); w.players[1].hp = 0.1f; addZombie(w, 10.5f, 0); }, step,
         [](const World& w) { EXPECT_TRUE(w.gameOverZ); }},
        {"the bullet's owner has the kill and its reward", 2,
         [](World& w) {
             // Both players stand far off, so no bite or other shot interferes; 1000 damage kills
             // the 50 hp zombie outright and the kill, one hip and one level kill must go to
             // player 1.
             place(w, 0, 30, 30); place(w, 1, 30, -30);
             addZombie(w, 0, 0);
             bulletAt(w, 0, 0, 1000, 1);
         },
         step,
         [](const World& w) {
             EXPECT_EQ(w.players[1].kills, 1);
             EXPECT_EQ(w.players[1].hips, 1);
             EXPECT_EQ(w.players[1].killsLvl, 1);
             EXPECT_EQ(w.players[0].kills, 0);
             EXPECT_EQ(w.players[0].hips, 0);
         }},
        {"the grenade's thrower has the kill", 3,
         [](World& w) {
             place(w, 0, 30, 30); place(w, 1, 30, -30); place(w, 2, -30, 30);
             // One hit point, so any blast that reaches the zombie kills it.
             addZombie(w, 0, 0, kZombieNormal, 1);
             Grenade g = {};
             // The fuse is half a step, so the grenade goes off during this step, 0.5 from the
             // zombie.
             g.x = 0.5f; g.y = 1; g.vy = 20.0f * kDt; g.fuse = kDt / 2; g.alive = true; g.owner = 2;
             w.grenades.push_back(g);
         },
         step,
         [](const World& w) {
             EXPECT_EQ(w.players[2].kills, 1);
             EXPECT_EQ(w.players[0].kills + w.players[1].kills, 0);
         }},
        {"the fifth kill upgrades the killer's gun only", 2,
         [](World& w) { w.players[1].killsLvl = 4; },
         [](World& w) { rewardKill(w, 1, false, 40, 40); },
         [](const World& w) {
             // rewardKill is given player 1, so player 1's count of four becomes five and only
             // that gun goes up a level.
             EXPECT_EQ(w.players[1].gunLevel, kStartGunLevel + 1);
             EXPECT_EQ(w.players[0].gunLevel, kStartGunLevel);
         }},
        {"an upgrade from wave 25 on wins the run, whoever's it is", 3,
         [](World& w) { w.waveNum = 25; w.players[2].killsLvl = 4; },
         [](World& w) { rewardKill(w, 2, false, 40, 40); },
         [](const World& w) { EXPECT_TRUE(w.gameWon); }},
        {"a drop goes to the player who walks onto it", 2,
         [](World& w) {
             // The drop is 0.5 from player 1 and 5 from player 0, so only player 1 is close enough
             // to take it.
             place(w, 0, 0, 0); place(w, 1, 5.5f, 0);
             Drop d = {};
             d.x = 5; d.y = 0.3f; d.life = 20; d.alive = true; d.kind = kDropGrenade;
             w.drops.push_back(d);
         },
         [](World& w) { dropsStep(w, kDt); },
         [](const World& w) {
             // A grenade drop adds one grenade and counts one pickup for whoever took it.
             EXPECT_EQ(w.players[1].pickups, 1);
             EXPECT_EQ(w.players[1].grenadeCount, kStartGrenades + 1);
             EXPECT_EQ(w.players[0].pickups, 0);
         }},
        {"a run's first wave grows with the players", 3, [](World&) {},
         [](World& w) { startRun(w); },
         [](const World& w) { EXPECT_EQ(w.zombiesLeftToSpawn, 20) << "10 and half of it for each of two more"; }},
        {"a boss wave and its boss grow with the players", 3,
         [](World& w) { w.waveNum = 4; w.inWaveBreak = true; w.waveBreak = kDt / 2; }, step,
         [](const World& w) {
             // With three players the wave holds 18 + 9 + 9 = 36, and the boss gets 1500, three
             // times the 500 it has alone; the boss is out at once while the rest wait to spawn.
             EXPECT_EQ(w.waveNum, 5);
             EXPECT_EQ(w.zombiesLeftToSpawn, 36) << "18 and half of it for each of two more";
             ASSERT_EQ(w.zombies.size(), 1u);
             EXPECT_EQ(w.zombies[0].maxHp, 1500);
         }},
        {"one player: the waves as they were", 1,
         [](World& w) { w.waveNum = 4; w.inWaveBreak = true; w.waveBreak = kDt / 2; }, step,
         [](const World& w) {
             EXPECT_EQ(w.zombiesLeftToSpawn, 18);
             ASSERT_EQ(w.zombies.size(), 1u);
             EXPECT_EQ(w.zombies[0].maxHp, 500);
         }},
    };
    // Each situation builds its own world, so nothing carries over from one case to the next;
    // SCOPED_TRACE puts its name on any failure.
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        World w = field(s.players);
        s.setUp(w);
        s.act(w);
        s.check(w);
    }
}

// A fight of a few players on the built-in farm: a crowd from the world's
// own generator, the spawner adding more, every player walking a circle of
// their own and shooting, now and then a grenade; what each step leaves.
struct Fight {
    // k counts the steps taken and drives every player's position, aim and grenade timing.
    World w;
    int k = 0;
};

// boxCount is left as the world sets it, so this fight runs on the built-in farm; players get 400
// health and a strong gun so the fight lasts the whole run.
Fight startFight(uint32_t seed, int players) {
    Fight f;
    World& w = f.w;
    w.playerCount = players;
    w.rng = rngSeeded(seed);
    w.waveNum = 6;
    w.zombiesLeftToSpawn = 20;
    for (int p = 0; p < players; p++) {
        w.players[p].maxHp = w.players[p].hp = 400;
        w.players[p].gunDmg = 20;
        w.players[p].gunLevel = 5;
    }
    for (int i = 0; i < 150; i++) {
        Zombie z = {};
        // Positions come from the world's own generator, so the crowd depends only on the seed;
        // radii run from 3 to 43.
        float a = kTwoPi * randUnit(w), r = 3.0f + 40.0f * randUnit(w);
        z.x = r * std::cos(a);
        z.z = r * std::sin(a);
        z.tier = 1 + i % 5;
        int k = i % 10;
        // Of every ten zombies one is a healer, one a runner, one an exploder and seven are
        // normal; tiers cycle 1 to 5.
        z.kind = k == 0 ? kZombieHealer : k == 1 ? kZombieRunner : k == 2 ? kZombieExploder : kZombieNormal;
        z.hp = z.maxHp = 60;
        z.alive = true;
        w.zombies.push_back(z);
    }
    return f;
}

uint64_t stepFight(Fight& f) {
    World& w = f.w;
    for (int p = 0; p < w.playerCount; p++) {
        // Each player is one radian ahead of the last on a circle of radius 5, 7, 9 and so on, and
        // all turn 0.02 radians a step.
        float a = 0.02f * (float)f.k + (float)p;
        place(w, p, (5.0f + 2.0f * (float)p) * std::cos(a), (5.0f + 2.0f * (float)p) * std::sin(a));
        // At the chest of a zombie the step number picks.
        Vec3 aim = {std::cos(3 * a), -0.02f, std::sin(3 * a)};
        if (!w.zombies.empty()) {
            // The index 7k + p walks through the crowd, so each player aims at a different zombie
            // on each step.
            const Zombie& t = w.zombies[(std::size_t)(f.k * 7 + p) % w.zombies.size()];
            Vec3 from = muzzlePoint(w.players[p]);
            float dx = t.x - from.x, dy = t.y + 0.9f - from.y, dz = t.z - from.z;
            float len = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A zero length would divide by zero, so the default aim is kept then.
            if (len > 0) aim = {dx / len, dy / len, dz / len};
        }
        shootPistol(w, p, aim);
        // Player 0 throws on steps 0, 50, 100 and so on; player 1 on 43, 93 and onward, so throws
        // do not all land on one step.
        if ((f.k + 7 * p) % 50 == 0) lobGrenade(w, p, aim);
    }
    // The same order of ticks as the bot run below: cooldowns, regeneration, then the world step.
    cooldownTick(w, kDt);
    regenTick(w, kDt);
    worldStep(w, kDt);
    f.k++;
    // Folds the world's own hash with each player's health, kills, hips, down flag, grenades and
    // pickups into one number per step.
    fight::Hash h;
    h.i((int64_t)fight::hashOf(w, 0));
    for (int p = 0; p < w.playerCount; p++) {
        const Fighter& pl = w.players[p];
        h.f(pl.hp); h.i(pl.kills); h.i(pl.hips); h.i(pl.down); h.i(pl.grenadeCount); h.i(pl.pickups);
    }
    return h.h;
}

// 400 steps, about 6.7 seconds of play.
const int kFightSteps = 400;

// Every death is noted with the zombie and the hand: a bullet's owner, a
// blast's thrower, the player whose F3 it was.
TEST(SeveralPlayers, EachDeathIsNotedWithWhoseItWas) {
    struct Case {
        const char* what;
        std::function<void(World&)> kill;
        int killer;
    };
    const Case cases[] = {
        {"a bullet of player 2", [](World& w) { bulletAt(w, 10, 0, 1000, 2); }, 2},
        {"a grenade of player 1", [](World& w) { grenadeBlast(w, 10, 0, 0, 1); }, 1},
        {"player 3's F3", [](World& w) { w.devKillAll = true; w.devKiller = 3; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w = field(4);
        // All four players stand at z 20, 30 or more from the zombie, so none of them can bite,
        // block or be blasted.
        for (int p = 0; p < 4; p++) place(w, p, -20.0f + 3.0f * (float)p, 20);
        w.players[1].gunDmg = 1000;
        size_t i = addZombie(w, 10, 0);
        // A chosen id, so the death record can be matched to this zombie.
        w.zombies[i].id = 41;
        c.kill(w);
        // The kill set up above happens only during this step, which must leave exactly one death
        // record.
        step(w);
        ASSERT_EQ(w.deaths.size(), 1u);
        EXPECT_EQ(w.deaths[0].id, 41u);
        EXPECT_EQ(w.deaths[0].killer, c.killer);
        EXPECT_FALSE(w.deaths[0].boss);
        EXPECT_EQ(w.players[c.killer].kills, 1);
    }
}

// Each seed is first played alone and its per-step hashes recorded; then both are stepped in turn.
// Any state shared between two World objects would make a hash differ.
TEST(SeveralPlayers, TwoWorldsSteppedInTurnPlayAsEachAlone) {
    Fight soloA = startFight(5, 2), soloB = startFight(9, 3);
    std::vector<uint64_t> aloneA, aloneB;
    for (int k = 0; k < kFightSteps; k++) aloneA.push_back(stepFight(soloA));
    for (int k = 0; k < kFightSteps; k++) aloneB.push_back(stepFight(soloB));
    // The fights did something worth comparing.
    EXPECT_GT(soloA.w.players[0].kills + soloA.w.players[1].kills, 20);
    EXPECT_GT(soloB.w.players[2].kills, 5);

    Fight a = startFight(5, 2), b = startFight(9, 3);
    for (int k = 0; k < kFightSteps; k++) {
        // ASSERT stops at the first step that differs, and k + 1 reports it counting from one.
        ASSERT_EQ(stepFight(a), aloneA[(std::size_t)k]) << "the first world parts from its lone run at step " << k + 1;
        ASSERT_EQ(stepFight(b), aloneB[(std::size_t)k]) << "the second world parts from its lone run at step " << k + 1;
    }
}

}  // namespace

namespace {

const int kBots = 4;
// 36000 steps.
const int kBotSteps = 60 * 60 * 10;   // ten minutes of play at 60 steps a second

struct BotRun {
    int wave = 0;
    int kills[kBots] = {};
    // Counts each fall once, however many steps the bot stays down.
    int downs = 0;   // times any bot went down
    bool lost = false, won = false;
};

// Four bots from a fixed seed play the waves of a fresh run on the open
// field (the built-in pen can shut a zombie in where no shot reaches it),
// until the run ends or ten minutes are up.
BotRun playBots(uint32_t seed) {
    World w;
    w.boxCount = 0;
    w.playerCount = kBots;
    w.rng = rngSeeded(seed);
    // Bots start at the four corners: player 0 at (-6, 6), 1 at (6, 6), 2 at (-6, -6), 3 at (6,
    // -6).
    for (int p = 0; p < kBots; p++) place(w, p, p % 2 ? 6.0f : -6.0f, p < 2 ? 6.0f : -6.0f);
    startRun(w);
    BotRun r;
    bool wasDown[kBots] = {};
    // Ends early on a loss or a win, so a finished run does not keep stepping.
    for (int k = 0; k < kBotSteps && !w.gameOverZ && !w.gameWon; k++) {
        for (int p = 0; p < kBots; p++) botPlay(w, p, kDt);
        cooldownTick(w, kDt);
        regenTick(w, kDt);
        worldStep(w, kDt);
        for (int p = 0; p < kBots; p++) {
            // Adds one only on a step where the bot changes from up to down; the bool counts as 0
            // or 1.
            r.downs += w.players[p].down && !wasDown[p];
            wasDown[p] = w.players[p].down;
        }
    }
    r.wave = w.waveNum;
    for (int p = 0; p < kBots; p++) r.kills[p] = w.players[p].kills;
    r.lost = w.gameOverZ;
    r.won = w.gameWon;
    return r;
}

TEST(Bots, FourBotsPlayTheWaves) {
    BotRun r = playBots(30);
    int kills = 0;
    for (int k : r.kills) kills += k;
    EXPECT_GE(r.wave, 3) << "the bots clear waves";
    for (int p = 0; p < kBots; p++) EXPECT_GT(r.kills[p], 0) << "bot " << p << " kills";
    EXPECT_GT(kills, 50);
    // A second run from seed 30 must give bot 1 the same kill count.
    EXPECT_EQ(playBots(30).kills[1], r.kills[1]) << "the same seed plays the same run";
    // How far they got when the rules were written down (GCC 12, x86-64
    // Debian 12): a change to the rules or to the bot shows here. libm
    // differs between C libraries, so the figures hold only where taken.
#if defined(__GLIBC__) && defined(__x86_64__)
    EXPECT_EQ(r.wave, 10);
    EXPECT_EQ(r.kills[0], 71);
    EXPECT_EQ(r.kills[1], 147);
    EXPECT_EQ(r.kills[2], 138);
    EXPECT_EQ(r.kills[3], 94);
    EXPECT_EQ(r.downs, 0);
    EXPECT_FALSE(r.lost);
    EXPECT_FALSE(r.won);
#endif
}

}  // namespace
