// One world step on the built-in farm with a crowd of zombies of every kind
// (a tenth of them healers), 16 bullets and 4 grenades in flight.
//
// The crowd is put back before every step, outside the timed part, so each
// step sees the same world: nobody dies, nothing is erased, the player is
// never beaten and no wave ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/step.h"
#include "game/world.h"

namespace {

const float kDt = 1.0f / 60.0f;

struct Scene {
    std::vector<Zombie> zombies;
    std::vector<Bullet> bullets;
    std::vector<Grenade> grenades;
};

Scene makeScene(int n) {
    srand(7);
    Scene sc;
    for (int i = 0; i < n; i++) {
        Zombie z = {};
        // Spread over the field around the player, a few close enough to bite.
        float a = 6.2831853f * (float)rand() / (float)RAND_MAX;
        float r = 0.5f + 45.0f * (float)rand() / (float)RAND_MAX;
        z.x = std::fmax(std::fmin(r * std::cos(a), 49.0f), -49.0f);
        z.z = std::fmax(std::fmin(r * std::sin(a), 49.0f), -49.0f);
        z.tier = 1 + i % 5;
        int k = i % 10;
        z.kind = k == 0 ? 3 : k == 1 ? 1 : k == 2 ? 2 : 0;
        z.boss = i == 5;
        z.hp = z.maxHp = 1e9f;   // hit, never killed
        z.healT = 2.0f * (float)rand() / (float)RAND_MAX;
        z.alive = true;
        sc.zombies.push_back(z);
    }
    for (int i = 0; i < 16; i++) {
        // Over everyone's head, so each one checks the boxes and every zombie.
        float a = 6.2831853f * (float)i / 16.0f;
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
    for (int i = 0; i < 4; i++) {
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

void restore(const Scene& sc) {
    zombies = sc.zombies;
    bullets = sc.bullets;
    grenades = sc.grenades;
    drops.clear();
    player = {};
    playerHp = playerMaxHp = 100;
    playerHp = 1e9f;
    gameOverZ = gameWon = false;
    devKillAll = false;
    waveNum = 7;
    zombiesLeftToSpawn = 0;   // clearing the wave: no spawns, no break
    inWaveBreak = false;
    grenCool = 0;
}

void worldStepCrowd(benchmark::State& state) {
    restoreBuiltinBoxes();
    Scene sc = makeScene((int)state.range(0));
    LoopState s = loopStart();
    zombies.reserve(sc.zombies.size());
    for (auto _ : state) {
        restore(sc);
        auto t0 = std::chrono::steady_clock::now();
        worldStep(s, kDt);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(zombies.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["zombies"] = (double)state.range(0);
}

BENCHMARK(worldStepCrowd)
    ->Arg(1)->Arg(64)->Arg(512)->Arg(2048)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

const double kTargetUs = 250;   // a step at 512 zombies
const char kTargetArg[] = "512";

// The usual console table, then the median at 512 against the target.
class TargetReporter : public benchmark::ConsoleReporter {
  public:
    TargetReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
    double medianUs = -1;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_name.args == kTargetArg && r.aggregate_name == "median")
                medianUs = r.GetAdjustedRealTime();   // in the benchmark's unit, µs
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.medianUs >= 0)
        printf("world step, %s zombies: %.1f us median (target <= %.0f us, %s)\n", kTargetArg, reporter.medianUs,
               kTargetUs, reporter.medianUs <= kTargetUs ? "met" : "MISSED");
    return 0;
}
