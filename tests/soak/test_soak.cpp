// The memory soak: the real game played for ten minutes with waves of 512
// zombies (dev.txt "crowd 512"), its resident set sampled from
// /proc/PID/status. After a warm-up, the resident set must stay within 5 %
// of the highest it reached during the warm-up. Label soak: `make soak` runs
// it, `make test` does not. BRAKVEL_SOAK_SECONDS shortens it for a trial
// (the warm-up is then a fifth of it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/play_fixture.h"
#include "game/framelog.h"
#include "game/world.h"

namespace {

const double kSoakSeconds = 600;
const double kWarmUpSeconds = 120;
const double kSampleEvery = 5;
const double kNewRunEvery = 60;    // a fresh run keeps the waves short of the last (25)
const double kAllowedGrowth = 0.05;
const int kCrowd = 512;

long statusKb(int pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string k = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, k.size(), k) == 0) return atol(line.c_str() + k.size());
    return -1;
}

struct Sample {
    double t;   // seconds of the soak
    long rssKb;
};

class SoakTest : public PlayTest {
protected:
    // About a second of play: a step, a shot, a grenade now and then, and
    // every other second F3, before the crowd can reach the player (runners,
    // the fastest, need 2.4 s from where they spawn).
    bool playSecond(int i) {
        static const char* const kWalk[] = {"w", "d", "s", "a"};
        std::string walk = kWalk[i % 4];
        std::string cmd = "keydown " + walk + " sleep 0.3 keyup " + walk + " click 1";
        if (i % 5 == 2) cmd += " key g";
        if (i % 2 == 1) cmd += " key F3";
        return input(cmd);
    }

    void newRun() {
        ASSERT_TRUE(input("key Escape"));
        ASSERT_TRUE(waitFor(onMenu, "menu-between", 30)) << "Esc leads to the menu";
        ASSERT_NO_FATAL_FAILURE(menuToPlay());
        ASSERT_TRUE(input("key F3"));
    }
};

TEST_F(SoakTest, TenMinutesOfWavesOf512KeepTheResidentSetWithinFivePercent) {
    double seconds = kSoakSeconds, warmUp = kWarmUpSeconds;
    if (const char* s = getenv("BRAKVEL_SOAK_SECONDS")) {
        seconds = atof(s);
        warmUp = seconds / 5;
    }
    FILE* dev = fopen((dir + "/dev.txt").c_str(), "w");
    ASSERT_NE(dev, nullptr);
    fprintf(dev, "crowd %d\n", kCrowd);
    fclose(dev);
    env.push_back("BRAKVEL_FRAMELOG=" + dir + "/frames.log");
    ASSERT_NO_FATAL_FAILURE(registerToMenu("soak", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    ASSERT_TRUE(input("key F3"));
    const int pid = game.proc.pid;

    std::vector<Sample> samples;
    double t0 = nowSeconds(), nextSample = 0, nextRun = kNewRunEvery;
    int runs = 1;
    printf("soak: %.0f s with waves of %d, warm-up %.0f s; VmRSS every %.0f s\n", seconds, kCrowd, warmUp,
           kSampleEvery);
    for (int i = 0;; i++) {
        double t = nowSeconds() - t0;
        if (t >= nextSample) {
            long rss = statusKb(pid, "VmRSS");
            ASSERT_GT(rss, 0) << "the game is gone at " << t << " s\n" << readFile(game.errPath);
            samples.push_back({t, rss});
            if (samples.size() % 12 == 1) printf("  %4.0f s  VmRSS %.1f MiB\n", t, rss / 1024.0);
            fflush(stdout);
            nextSample += kSampleEvery;
        }
        if (t >= seconds) break;
        if (t >= nextRun) {
            ASSERT_NO_FATAL_FAILURE(newRun());
            runs++;
            nextRun += kNewRunEvery;
            continue;
        }
        double turn = nowSeconds();
        ASSERT_TRUE(playSecond(i));
        double left = 1.0 - (nowSeconds() - turn);
        if (left > 0) sleepSeconds(left);
    }
    long hwm = statusKb(pid, "VmHWM");
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-end", 30));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_EQ(waitExit(game, 30), 0) << readFile(game.errPath);

    // What the game did, from its frame log.
    std::ifstream in(dir + "/frames.log");
    int frames = 0, crowdFrames = 0, maxWave = 0, waveStarts = 0, lastWave = 0;
    double logSeconds = 0;
    for (std::string line; std::getline(in, line);) {
        FrameRecord r;
        if (!parseFrameRecord(line.c_str(), r)) continue;
        frames++;
        logSeconds += r.intervalUs / 1e6;
        if (r.world.state != kStatePlaying) continue;
        crowdFrames += r.world.zombies >= kCrowd;
        maxWave = std::max(maxWave, r.world.wave);
        if (r.world.wave != lastWave) waveStarts++;
        lastWave = r.world.wave;
    }

    long warmPeak = 0, afterPeak = 0;
    for (const Sample& s : samples) {
        long& peak = s.t < warmUp ? warmPeak : afterPeak;
        peak = std::max(peak, s.rssKb);
    }
    double growth = warmPeak > 0 ? (double)afterPeak / (double)warmPeak - 1 : 0;
    printf("soak: %zu samples over %.0f s, %d runs, %d frames (%.1f a second), %d wave starts (up to wave %d), "
           "%d frames with %d zombies or more\n",
           samples.size(), samples.back().t, runs, frames, frames / std::max(logSeconds, 1.0), waveStarts, maxWave,
           crowdFrames, kCrowd);
    printf("soak: VmRSS highest in the warm-up %.1f MiB, after it %.1f MiB (%+.1f %%), at the end %.1f MiB; "
           "VmHWM %.1f MiB\n",
           warmPeak / 1024.0, afterPeak / 1024.0, 100 * growth, samples.back().rssKb / 1024.0, hwm / 1024.0);
    RecordProperty("warm_peak_kb", (int)warmPeak);
    RecordProperty("after_peak_kb", (int)afterPeak);
    RecordProperty("hwm_kb", (int)hwm);

    EXPECT_GT(crowdFrames, 0) << "the crowd of " << kCrowd << " was never on the field";
    EXPECT_GE(waveStarts, runs * 2) << "the waves kept coming";
    EXPECT_GT(afterPeak, 0) << "no sample after the warm-up";
    EXPECT_LE(growth, kAllowedGrowth) << "the resident set grew after the warm-up";
}

}  // namespace
