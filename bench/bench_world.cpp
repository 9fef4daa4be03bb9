// One world step on the built-in farm with a crowd of zombies of every kind
// (a tenth of them healers), in two cases:
//   crowd  16 bullets and 4 grenades in flight, none of them reaching
//          anyone: the bullets fly over every head, the zombies cannot die
//          and the grenades are far from going off. Walking, biting,
//          healing and the box tests alone.
//   fight  zombies at the health they spawn with, 16 bullets each about to
//          strike one (half of them fatal), 4 grenades at the end of their
//          fuse inside the crowd and 8 pickups, half at the player's feet:
//          hits, kills, blasts, drops and pickups, all in the step.
// The scene is put back before every step, outside the timed part, so each
// step does the same work. A fight step in which any of those things did
// not happen is an error, not a figure.
//
// Then the growth, case by case: what a step at 2048 zombies costs against
// one at 512, four times the crowd (target: at most 4.4 times). The ratio of
// the two Google Benchmark medians is printed, but the target is held to
// another: the two sizes stepped again in turns, one step at a time, so that
// both meet the same load on the machine, and the median single step of
// each. Other work on the machine stretches a step now and then; the median
// of single steps passes over that, a mean over a repetition does not.
//
// Then the players, case by case: what a step at 512 zombies costs with
// four players in the crowd against one with one (target: at most 1.3
// times), measured in turns as the growth is.
//
// Exit status as verdict.h has it: a case left out (--benchmark_filter) or
// in error is not judged.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/world.h"
#include "sim/step.h"
#include "verdict.h"

namespace {

const float kDt = 1.0f / 60.0f;
const int kBullets = 16;
const int kGrenades = 4;
const int kPickups = 8;          // half of them within reach of the player
const float kChest = 0.9f;       // where a bullet strikes, above a zombie's feet
const float kAimFrom = 0.3f;     // a fight's bullet starts this far short of its zombie
const float kClearOfBoxes = 1.0f;
const float kFatal = 1000.0f;    // more than any zombie has
const float kPickupLife = 10.0f; // below a kill's drop (20 s): tells the two apart
const int kFightGunDmg = 30;     // a blast takes up to four times this
// With this many kills at 15 % each, a step without a single drop has odds
// below 1 %: drops are then broken, not unlucky.
const int kKillsThatMustDrop = 30;

struct Scene {
    std::vector<Zombie> zombies;
    std::vector<Bullet> bullets;
    std::vector<Grenade> grenades;
    std::vector<Drop> drops;
    bool fight = false;
};

const unsigned kFirstCrowd = 7;

// Spread over the field around the player, a few close enough to bite.
std::vector<Zombie> makeCrowd(int n, bool spawnHp, unsigned seed) {
    srand(seed);
    std::vector<Zombie> out;
    for (int i = 0; i < n; i++) {
        Zombie z = {};
        float a = kTwoPi * (float)rand() / (float)RAND_MAX;
        float r = 0.5f + 45.0f * (float)rand() / (float)RAND_MAX;
        z.x = std::fmax(std::fmin(r * std::cos(a), kWorldBound), -kWorldBound);
        z.z = std::fmax(std::fmin(r * std::sin(a), kWorldBound), -kWorldBound);
        z.tier = 1 + i % 5;
        int k = i % 10;
        z.kind = k == 0 ? kZombieHealer : k == 1 ? kZombieRunner : k == 2 ? kZombieExploder : kZombieNormal;
        z.boss = i == 5;
        // The health the spawner gives each kind; or never killed.
        float hp = z.boss ? 500.0f
                   : z.kind == kZombieRunner ? 25.0f
                   : z.kind == kZombieExploder ? 40.0f
                   : z.kind == kZombieHealer ? 70.0f
                   : 50.0f * (float)z.tier;
        z.hp = z.maxHp = spawnHp ? hp : 1e9f;
        z.healT = 2.0f * (float)rand() / (float)RAND_MAX;
        z.alive = true;
        out.push_back(z);
    }
    return out;
}

// seed: the crowd's; the Google Benchmark cases all use the first.
Scene makeScene(int n, unsigned seed = kFirstCrowd) {
    Scene sc;
    sc.zombies = makeCrowd(n, false, seed);
    for (int i = 0; i < kBullets; i++) {
        // Over everyone's head, so each one checks the boxes and every zombie.
        float a = kTwoPi * (float)i / (float)kBullets;
        Bullet b = {};
        b.x = 0.5f * std::cos(a);
        b.y = 4.0f;
        b.z = 0.5f * std::sin(a);
        b.vx = 28.0f * std::cos(a);
        b.vz = 28.0f * std::sin(a);
        b.life = 1.4f;
        b.alive = true;
        b.damage = 4;
        sc.bullets.push_back(b);
    }
    for (int i = 0; i < kGrenades; i++) {
        Grenade g = {};
        g.x = (float)i;
        g.y = 1.55f;
        g.vx = 10.0f;
        g.vy = 4.0f;
        g.fuse = 2.0f;
        g.alive = true;
        sc.grenades.push_back(g);
    }
    return sc;
}

bool clearOfBoxes(const Zombie& z) {
    for (int i = 0; i < world.boxCount; i++)
        if (aabbOverlap(z.x, 0, z.z, kClearOfBoxes, kBodyHeight, world.boxes[i])) return false;
    return true;
}

Scene makeFight(int n, unsigned seed = kFirstCrowd) {
    Scene sc;
    sc.fight = true;
    sc.zombies = makeCrowd(n, true, seed);
    // Each bullet flies at a zombie clear of the boxes, from just short of
    // its chest, so the step's one end-point test lands on it.
    std::vector<bool> aimedAt(sc.zombies.size(), false);
    for (int i = 0; i < kBullets; i++) {
        size_t t = (size_t)i * sc.zombies.size() / kBullets;
        for (size_t k = 0; k < sc.zombies.size(); k++) {
            size_t c = (t + k) % sc.zombies.size();
            if (!aimedAt[c] && clearOfBoxes(sc.zombies[c])) {
                t = c;
                break;
            }
        }
        aimedAt[t] = true;
        const Zombie& z = sc.zombies[t];
        float a = kTwoPi * (float)i / (float)kBullets;
        Bullet b = {};
        b.x = z.x - kAimFrom * std::cos(a);
        b.y = z.y + kChest;
        b.z = z.z - kAimFrom * std::sin(a);
        b.vx = 28.0f * std::cos(a);
        b.vz = 28.0f * std::sin(a);
        b.life = 1.4f;
        b.alive = true;
        b.damage = i % 2 ? 1 : (int)kFatal;
        sc.bullets.push_back(b);
    }
    for (int i = 0; i < kGrenades; i++) {
        const Zombie& z = sc.zombies[(size_t)i * sc.zombies.size() / kGrenades];
        Grenade g = {};
        g.x = z.x;
        g.y = 0.2f;
        g.z = z.z + 0.5f;
        g.fuse = 0.5f * kDt;   // goes off in this step
        g.alive = true;
        sc.grenades.push_back(g);
    }
    for (int i = 0; i < kPickups; i++) {
        float a = kTwoPi * (float)i / (float)kPickups;
        float r = i < kPickups / 2 ? 0.5f : 10.0f;
        Drop d = {};
        d.x = r * std::cos(a);
        d.y = 0.3f;
        d.z = r * std::sin(a);
        d.life = kPickupLife;
        d.alive = true;
        d.kind = i % 2 ? kDropGrenade : kDropHealth;
        sc.drops.push_back(d);
    }
    return sc;
}

// Where the players of a scene stand: the first at the origin, as in a
// one-player step, the others around it in the crowd.
const float kPlayerSpots[kMaxPlayers][2] = {
    {0, 0}, {12, 3}, {-10, 9}, {2, -14}, {20, 20}, {-20, -20}, {25, -5}, {-5, 25},
};

void restore(const Scene& sc, int players = 1) {
    world.zombies = sc.zombies;
    world.bullets = sc.bullets;
    world.grenades = sc.grenades;
    world.drops = sc.drops;
    world.playerCount = players;
    for (int p = 0; p < players; p++) {
        Fighter& f = world.players[p];
        f.body = {};
        f.body.x = kPlayerSpots[p][0];
        f.body.z = kPlayerSpots[p][1];
        f.hp = f.maxHp = 1e9f;   // never beaten, and a health pickup stays below the top
        f.down = false;
        f.grenCool = 0;
        // The kills of a fight level the gun up the same way every step.
        f.gunDmg = sc.fight ? kFightGunDmg : kStartGunDmg;
        f.gunLevel = 5;
        f.killsLvl = f.kills = 0;
        f.killsNeeded = kStartKillsNeeded;
        f.grenadeCount = kStartGrenades;
    }
    world.gameOverZ = world.gameWon = false;
    world.devKillAll = false;
    world.waveNum = 7;
    world.zombiesLeftToSpawn = 0;   // clearing the wave: no spawns, no break
    world.inWaveBreak = false;
    world.rng = rngSeeded(11);   // the same drops every step
}

// What one fight step did; every one of them is what the case is for.
struct FightEvents {
    int hits = 0, kills = 0, blasts = 0, pickups = 0, killDrops = 0;
};

FightEvents fightEvents(const Scene& sc) {
    FightEvents e;
    e.hits = (int)(sc.bullets.size() - world.bullets.size());   // nothing else ends one this soon
    e.kills = localPlayer().kills;
    e.blasts = (int)(sc.grenades.size() - world.grenades.size());
    int pickupsLeft = 0;
    for (const Drop& d : world.drops) {
        if (d.life < kPickupLife) pickupsLeft++;
        else e.killDrops++;
    }
    e.pickups = (int)sc.drops.size() - pickupsLeft;
    return e;
}

// Empty when the step did everything a fight should.
std::string missingEvents(const FightEvents& e) {
    std::string m;
    if (e.hits == 0) m += " hits";
    if (e.kills == 0) m += " kills";
    if (e.blasts == 0) m += " blasts";
    if (e.pickups == 0) m += " pickups";
    if (e.kills >= kKillsThatMustDrop && e.killDrops == 0) m += " drops";
    return m;
}

void timeSteps(benchmark::State& state, const Scene& sc) {
    world.zombies.reserve(sc.zombies.size());
    if (sc.fight) {
        restore(sc);
        worldStep(world, kDt);
        FightEvents e = fightEvents(sc);
        std::string missing = missingEvents(e);
        if (!missing.empty()) {
            state.SkipWithError(("the fight step had no" + missing).c_str());
            return;
        }
        state.counters["hits"] = e.hits;
        state.counters["kills"] = e.kills;
        state.counters["blasts"] = e.blasts;
        state.counters["pickups"] = e.pickups;
        state.counters["drops"] = e.killDrops;
    }
    for (auto _ : state) {
        restore(sc);
        auto t0 = std::chrono::steady_clock::now();
        worldStep(world, kDt);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(world.zombies.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["zombies"] = (double)state.range(0);
}

void worldStepCrowd(benchmark::State& state) {
    restoreBuiltinBoxes();
    timeSteps(state, makeScene((int)state.range(0)));
}

void worldStepFight(benchmark::State& state) {
    restoreBuiltinBoxes();
    timeSteps(state, makeFight((int)state.range(0)));
}

BENCHMARK(worldStepCrowd)
    ->Arg(1)->Arg(64)->Arg(512)->Arg(2048)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A fight needs a crowd to have kills worth the name.
BENCHMARK(worldStepFight)
    ->Arg(64)->Arg(512)->Arg(2048)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

const double kTargetUs = 250;   // a step at 512 zombies
const char kTargetArg[] = "512";
const char kGrowthArg[] = "2048";
const double kGrowthTarget = 4.4;   // a step at 2048 zombies against one at 512, 4x the crowd
const int kGrowthBlocks = 40;       // blocks of each size, in turns
const int kGrowthBlockSteps = 50;   // steps timed in a block
const int kGrowthWarmSteps = 5;     // steps first in a block, not kept
const char* const kTargetCases[] = {"worldStepCrowd", "worldStepFight"};
const int kManyPlayers = 4;
const double kPlayersTarget = 1.3;   // a step with four players against one with one, the same crowd
const int kCaseCount = 2;

struct CaseResult {
    double medianUs = -1;
    double growthMedianUs = -1;   // the median at 2048
    std::string error;
    double hits = 0, kills = 0, blasts = 0, pickups = 0, drops = 0;
};

// The usual console table, then each case's median at 512 against the target.
class TargetReporter : public benchmark::ConsoleReporter {
  public:
    TargetReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
    CaseResult cases[kCaseCount];
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_name.args == kGrowthArg && !r.error_occurred && r.aggregate_name == "median")
                for (int c = 0; c < kCaseCount; c++)
                    if (r.run_name.function_name == kTargetCases[c]) cases[c].growthMedianUs = r.GetAdjustedRealTime();
            if (r.run_name.args != kTargetArg) continue;
            for (int c = 0; c < kCaseCount; c++) {
                if (r.run_name.function_name != kTargetCases[c]) continue;
                if (r.error_occurred) cases[c].error = r.error_message;
                else if (r.aggregate_name == "median") {
                    cases[c].medianUs = r.GetAdjustedRealTime();   // in the benchmark's unit, µs
                    auto counter = [&r](const char* name) {
                        auto it = r.counters.find(name);
                        return it == r.counters.end() ? 0.0 : it->second.value;
                    };
                    cases[c].hits = counter("hits");
                    cases[c].kills = counter("kills");
                    cases[c].blasts = counter("blasts");
                    cases[c].pickups = counter("pickups");
                    cases[c].drops = counter("drops");
                }
            }
        }
    }
};

// One step of the scene, timed alone (µs).
double timedStep(const Scene& sc, int players = 1) {
    restore(sc, players);
    auto t0 = std::chrono::steady_clock::now();
    worldStep(world, kDt);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(world.zombies.data());
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Growth {
    double smallUs = 0, largeUs = 0;   // median single steps at 512 and at 2048
    double ratio() const { return largeUs / smallUs; }
};

// The two sizes of one case in turns, a block of steps of one size, then
// a block of the other (which goes first alternates). Each block begins
// with a few steps that are not kept, so that a step meets the machine as
// a Google Benchmark run leaves it: warmed by the same step just before.
// With more than one crowd (--crowds=N), each size has N crowds of its own
// seeds and the steps of a block take them in turn: no step is the one
// before it again.
Growth measureGrowth(bool fight, int crowds) {
    restoreBuiltinBoxes();
    std::vector<Scene> small, large;
    for (int c = 0; c < crowds; c++) {
        unsigned seed = kFirstCrowd + (unsigned)c;
        small.push_back(fight ? makeFight(512, seed) : makeScene(512, seed));
        large.push_back(fight ? makeFight(2048, seed) : makeScene(2048, seed));
    }
    world.zombies.reserve(2048);
    std::vector<double> smallUs, largeUs;
    auto block = [crowds](const std::vector<Scene>& scenes, std::vector<double>& out) {
        for (int i = 0; i < kGrowthWarmSteps; i++) timedStep(scenes[(size_t)(i % crowds)]);
        for (int i = 0; i < kGrowthBlockSteps; i++) out.push_back(timedStep(scenes[(size_t)(i % crowds)]));
    };
    for (int b = 0; b < kGrowthBlocks; b++) {
        if (b % 2) {
            block(small, smallUs);
            block(large, largeUs);
        } else {
            block(large, largeUs);
            block(small, smallUs);
        }
    }
    Growth g;
    g.smallUs = median(smallUs);
    g.largeUs = median(largeUs);
    return g;
}

// One player against four in the same crowd of 512, in turns as the
// growth is measured: blocks of each, alternating, the median single step
// of each.
Growth measurePlayers(bool fight) {
    restoreBuiltinBoxes();
    Scene sc = fight ? makeFight(512) : makeScene(512);
    world.zombies.reserve(2048);
    std::vector<double> oneUs, fourUs;
    auto block = [&sc](int players, std::vector<double>& out) {
        for (int i = 0; i < kGrowthWarmSteps; i++) timedStep(sc, players);
        for (int i = 0; i < kGrowthBlockSteps; i++) out.push_back(timedStep(sc, players));
    };
    for (int b = 0; b < kGrowthBlocks; b++) {
        if (b % 2) {
            block(1, oneUs);
            block(kManyPlayers, fourUs);
        } else {
            block(kManyPlayers, fourUs);
            block(1, oneUs);
        }
    }
    Growth g;
    g.smallUs = median(oneUs);
    g.largeUs = median(fourUs);
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    // --crowds=N: the growth over N crowds of each size (1, the benchmark's
    // own, unless asked). Taken out before Google Benchmark reads the rest.
    int crowds = 1;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--crowds=", 9) == 0) crowds = std::max(1, atoi(argv[i] + 9));
        else argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return kBenchCouldNotMeasure;
    TargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The targets are the point of the run: a case without its figures is
    // not judged, whatever filter left it out.
    BenchVerdict verdict;
    for (int c = 0; c < kCaseCount; c++) {
        const CaseResult& r = reporter.cases[c];
        const char* name = c == 0 ? "crowd, nothing hit" : "fight";
        char what[160];
        if (r.medianUs < 0) {
            printf("world step, %s zombies, %s: NOT JUDGED, no result%s%s\n", kTargetArg, name,
                   r.error.empty() ? " (the run is missing)" : ": ", r.error.c_str());
            snprintf(what, sizeof what, "world step, %s zombies, %s: no result", kTargetArg, name);
            verdict.notJudged.push_back(what);
            continue;
        }
        char events[160] = "";
        if (c == 1)
            snprintf(events, sizeof events, " [a step: %.0f hits, %.0f kills, %.0f blasts, %.0f pickups, %.0f drops]",
                     r.hits, r.kills, r.blasts, r.pickups, r.drops);
        bool met = r.medianUs <= kTargetUs;
        printf("world step, %s zombies, %s: %.1f us median (target <= %.0f us, %s)%s\n", kTargetArg, name, r.medianUs,
               kTargetUs, met ? "met" : "MISSED", events);
        snprintf(what, sizeof what, "world step, %s zombies, %s: %.1f us (target <= %.0f us)", kTargetArg, name,
                 r.medianUs, kTargetUs);
        if (!met) verdict.missed.push_back(what);
    }
    // The growth from 512 to 2048 zombies, case by case.
    for (int c = 0; c < kCaseCount; c++) {
        const CaseResult& r = reporter.cases[c];
        const char* name = c == 0 ? "crowd, nothing hit" : "fight";
        char what[160];
        if (r.medianUs < 0 || r.growthMedianUs < 0) {
            printf("world step, %s vs %s zombies, %s: NOT JUDGED, a median is missing\n", kGrowthArg, kTargetArg, name);
            snprintf(what, sizeof what, "world step, %s vs %s zombies, %s: a median is missing", kGrowthArg,
                     kTargetArg, name);
            verdict.notJudged.push_back(what);
            continue;
        }
        Growth g = measureGrowth(c == 1, crowds);
        char over[48] = "";
        if (crowds > 1) snprintf(over, sizeof over, ", over %d crowds of each size", crowds);
        bool met = g.ratio() <= kGrowthTarget;
        printf("world step, %s vs %s zombies, %s: %.2fx (%.1f / %.1f us, medians of %d single steps each, the sizes "
               "in turns%s) (target <= %.1fx, %s); ratio of the medians above: %.2fx\n",
               kGrowthArg, kTargetArg, name, g.ratio(), g.largeUs, g.smallUs, kGrowthBlocks * kGrowthBlockSteps, over,
               kGrowthTarget, met ? "met" : "MISSED", r.growthMedianUs / r.medianUs);
        snprintf(what, sizeof what, "world step, %s vs %s zombies, %s: %.2fx (target <= %.1fx)", kGrowthArg,
                 kTargetArg, name, g.ratio(), kGrowthTarget);
        if (!met) verdict.missed.push_back(what);
    }
    // Four players against one at 512 zombies, case by case, in turns. It
    // needs no Google Benchmark figure, so no filter leaves it out; a case
    // whose step is in error (a fight that did not fight) is not judged.
    for (int c = 0; c < kCaseCount; c++) {
        const CaseResult& r = reporter.cases[c];
        const char* name = c == 0 ? "crowd, nothing hit" : "fight";
        char what[160];
        if (!r.error.empty()) {
            printf("world step, %s zombies, %d players vs 1, %s: NOT JUDGED, the step is in error: %s\n", kTargetArg,
                   kManyPlayers, name, r.error.c_str());
            snprintf(what, sizeof what, "world step, %s zombies, %d players vs 1, %s: the step is in error", kTargetArg,
                     kManyPlayers, name);
            verdict.notJudged.push_back(what);
            continue;
        }
        Growth g = measurePlayers(c == 1);
        bool met = g.ratio() <= kPlayersTarget;
        printf("world step, %s zombies, %d players vs 1, %s: %.2fx (%.1f / %.1f us, medians of %d single steps each, "
               "in turns) (target <= %.1fx, %s)\n",
               kTargetArg, kManyPlayers, name, g.ratio(), g.largeUs, g.smallUs, kGrowthBlocks * kGrowthBlockSteps,
               kPlayersTarget, met ? "met" : "MISSED");
        snprintf(what, sizeof what, "world step, %s zombies, %d players vs 1, %s: %.2fx (target <= %.1fx)", kTargetArg,
                 kManyPlayers, name, g.ratio(), kPlayersTarget);
        if (!met) verdict.missed.push_back(what);
    }
    return benchFinish("bench_world", verdict);
}
