// A two-minute scripted play session of the real game, measured from the
// game's own frame log (BRAKVEL_FRAMELOG). The end-to-end harness
// (tests/support/e2e/harness.cpp) runs the real binary on a private Xvfb in a
// scratch directory with dev.txt (the developer keys) and drives it with
// xdotool:
//   sign-in     registers an account offline and reaches the menu
//   play        picks up the crate beside the start (E), seen in slot 1;
//               then, about once a second, walks (W, D, S, A in turn), turns,
//               shoots (the pistol, later the AK-47 held down), throws a
//               grenade every fifth second and clears what stands with F3,
//               so the waves end and their breaks come; after a few seconds
//               F2 pays 100 HIP and the shop (B) sells the AK-47, seen
//               bought, and Q takes it up
//   boss        the fifth wave brings the boss, at about 100 s
//   end         after 120 s of play (longer, up to 180 s, until the log
//               shows the boss), Esc to the menu and Esc to quit
// The log must show what the session was for: shots, grenades, a wave
// break and the boss; otherwise the run could not measure and fails.
//
// Goals, over the frames in play that start more than a second after the
// game's first frame ended (that one is the start-up: bench_startup's
// business; sign-in and menu frames are not play):
//   the p99 frame interval is within 1.2x the median, and
//   no frame interval is over 50 ms.
// Exit status as verdict.h has it: 0 when both hold, 1 when a goal is
// missed, 2 when the session could not be measured (no display, no game, no
// log, a step not seen).
//
//   bench_session [--seconds S] [--keep] [--vsync-off]
//   bench_session --log FRAMES.LOG
//     --seconds S  seconds of play before the end (default 120)
//     --keep       keeps the scratch directory (frame log, screenshots)
//     --vsync-off  the game's vsync setting off: no frame pacing, the game
//                  runs flat out (for comparison; the goals are for vsync on)
//     --log PATH   judges a frame log already written (one kept by --keep)
//                  without playing
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/play_fixture.h"
#include "game/framelog.h"
#include "game/world.h"
#include "verdict.h"

namespace {

const double kGoalRatio = 1.2;
const double kGoalMaxMs = 50;
const double kSkipFirstUs = 1e6;   // the game's first second on screen is not judged
const size_t kLeastJudgedFrames = 100;

const Rgb kSlotSelected = {77, 89, 128};
const Rgb kAkAffordable = {128, 82, 13};
const Rgb kAkAffordableHover = {168, 112, 20};
const Rgb kBoughtGreen = {77, 255, 77};

struct Log {
    std::vector<FrameRecord> frames;
    int damaged = 0;
};

Log readLog(const std::string& path) {
    Log log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        FrameRecord r;
        if (parseFrameRecord(line.c_str(), r)) log.frames.push_back(r);
        else log.damaged++;
    }
    return log;
}

bool logShowsBoss(const std::string& path) {
    for (const FrameRecord& r : readLog(path).frames)
        if (r.world.boss) return true;
    return false;
}

// Nearest rank: the smallest value with at least p of the values at or below it.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t rank = (size_t)std::ceil(p * (double)v.size());
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

double loadAverage() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

class Session {
public:
    XvfbDisplay display;
    Game game;
    std::string dir;
    std::string problem;   // why the session could not be measured

    bool fail(const std::string& why) {
        if (problem.empty()) problem = why;
        return false;
    }
    bool input(const std::string& args) { return xdo(display, game.window, args); }
    bool click(int x, int y) {
        return input("mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    template <class Pred>
    bool waitFor(Pred pred, const char* name, double seconds) {
        Shot shot;
        bool ok = waitForShot(display, game.window, shot, seconds, pred);
        shot.save(dir + "/" + name + ".ppm");
        return ok;
    }

    bool start(bool vsyncOff) {
        if (!startDisplay(display)) return fail("Xvfb did not start");
        dir = makeScratchDir();
        if (dir.empty()) return fail("no scratch directory");
        if (vsyncOff) {
            std::string conf = dir + "/config/brakvel";
            if (system(("mkdir -p '" + conf + "'").c_str()) != 0) return fail("cannot make " + conf);
            FILE* ini = fopen((conf + "/settings.ini").c_str(), "w");
            if (!ini) return fail("cannot write settings.ini");
            fprintf(ini, "[display]\nvsync = false\n");
            fclose(ini);
        }
        FILE* dev = fopen((dir + "/dev.txt").c_str(), "w");
        if (!dev) return fail("cannot write dev.txt");
        fclose(dev);
        std::vector<std::string> env = {"BRAKVEL_FRAMELOG=" + dir + "/frames.log"};
        if (!launchGame(game, display, dir, env)) return fail("the game did not start");
        game.window = waitForWindow(display, "Brakvel", 20);
        if (!game.window) return fail("no game window within 20 s");
        return true;
    }

    bool signInToPlay() {
        if (!waitFor(onSignIn, "signin", 20)) return fail("no sign-in form");
        if (!click(485, 194)) return fail("xdotool failed");   // "Регистрация"
        if (!click(400, 266) || !input("type --delay 25 bench")) return fail("xdotool failed");
        if (!click(400, 324) || !input("type --delay 25 pw")) return fail("xdotool failed");
        if (!input("keydown Return")) return fail("xdotool failed");
        bool menu = waitFor(onMenu, "menu", 20);
        input("keyup Return");
        if (!menu) return fail("registration did not reach the menu");
        if (!click(450, 209)) return fail("xdotool failed");   // "ИГРАТЬ"
        if (!waitFor(inPlay, "play", 20)) return fail("play did not start");
        return true;
    }

    bool pickUp() {
        if (!input("key e")) return fail("xdotool failed");
        if (!waitFor([](const Shot& s) { return countNear(s, kSlotSelected, 2, 165, 548, 203, 586) < 100; }, "picked",
                     10))
            return fail("the crate's pick-up did not show in slot 1");
        return true;
    }

    // F2 for 100 HIP, the shop, the AK-47 bought and taken up.
    bool buyAK() {
        if (!input("key F2") || !input("key b")) return fail("xdotool failed");
        if (!waitFor([](const Shot& s) { return near(s.at(240, 403), kAkAffordable, 3) ||
                                                near(s.at(240, 403), kAkAffordableHover, 3); },
                     "shop", 10))
            return fail("the shop did not offer the AK-47");
        if (!click(240, 403)) return fail("xdotool failed");
        if (!waitFor([](const Shot& s) { return countNear(s, kBoughtGreen, 30, 224, 380, 576, 470) > 0 &&
                                                countNear(s, kAkAffordable, 3, 230, 390, 570, 416) == 0; },
                     "bought", 10))
            return fail("the AK-47 did not show as bought");
        if (!input("key b") || !input("key q")) return fail("xdotool failed");
        return true;
    }

    // About a second of play: a step, a turn, shots, now and then a
    // grenade, and F3 for whatever stands.
    bool playSecond(int i, bool ak) {
        static const char* const kWalk[] = {"w", "d", "s", "a"};
        std::string walk = kWalk[i % 4];
        std::string turn = i % 8 < 4 ? "40" : "-40";
        std::string cmd = "keydown " + walk + " sleep 0.35 keyup " + walk + " mousemove_relative -- " + turn + " 0";
        cmd += ak ? " mousedown 1 sleep 0.4 mouseup 1" : " click 1";
        if (i % 5 == 2) cmd += " key g";
        cmd += " key F3";
        return input(cmd);
    }

    bool play(double seconds, double& played) {
        double t0 = nowSeconds();
        if (!pickUp()) return false;
        bool ak = false;
        double lastLogLook = t0;
        bool bossSeen = false;
        for (int i = 0;; i++) {
            double t = nowSeconds() - t0;
            if (t >= seconds && bossSeen) break;
            if (t >= seconds + 60) break;   // the check after the log says why
            if (t >= seconds && nowSeconds() - lastLogLook > 2) {
                bossSeen = logShowsBoss(dir + "/frames.log");
                lastLogLook = nowSeconds();
                if (bossSeen) break;
            }
            if (i == 8 && !buyAK()) return false;
            if (i == 8) ak = true;
            double turnStart = nowSeconds();
            if (!playSecond(i, ak)) return fail("xdotool failed");
            double left = 1.0 - (nowSeconds() - turnStart);
            if (left > 0) sleepSeconds(left);
        }
        played = nowSeconds() - t0;
        return true;
    }

    bool quit() {
        if (!input("key Escape")) return fail("xdotool failed");
        if (!waitFor(onMenu, "menu-after", 20)) return fail("Esc did not lead back to the menu");
        if (!input("key Escape")) return fail("xdotool failed");
        int rc = waitExit(game, 20);
        if (rc != 0) return fail("the game did not exit cleanly (status " + std::to_string(rc) + ")");
        return true;
    }

    ~Session() {
        killGame(game);
        stopDisplay(display);
    }
};

struct Figures {
    int frames = 0;
    double medianMs = 0, p90Ms = 0, p99Ms = 0, maxMs = 0;
    int over50 = 0, over12 = 0;
};

Figures figuresOf(const std::vector<const FrameRecord*>& frames) {
    Figures f;
    std::vector<double> ms;
    for (const FrameRecord* r : frames) ms.push_back(r->intervalUs / 1000.0);
    f.frames = (int)ms.size();
    if (ms.empty()) return f;
    f.medianMs = percentile(ms, 0.5);
    f.p90Ms = percentile(ms, 0.9);
    f.p99Ms = percentile(ms, 0.99);
    f.maxMs = *std::max_element(ms.begin(), ms.end());
    for (double v : ms) {
        f.over50 += v > kGoalMaxMs;
        f.over12 += v > kGoalRatio * f.medianMs;
    }
    return f;
}

void printFigures(const char* name, const Figures& f) {
    if (!f.frames) {
        printf("  %-22s no frames\n", name);
        return;
    }
    printf("  %-22s %6d frames  median %6.2f ms  p90 %6.2f  p99 %6.2f (%.2fx)  max %7.2f  over 1.2x median %d, "
           "over 50 ms %d\n",
           name, f.frames, f.medianMs, f.p90Ms, f.p99Ms, f.p99Ms / f.medianMs, f.maxMs, f.over12, f.over50);
}

const char* stateName(int s) {
    static const char* const names[] = {"signin", "menu", "shop", "play"};
    return s >= 0 && s < 4 ? names[s] : "?";
}

// The log against the goals: prints what it shows and returns the verdict.
// What the session must have done and the goals are judged on the frames in
// play that start more than a second after the first frame ended; the
// whole session's figures are printed beside them as a report.
BenchVerdict judgeLog(const Log& log) {
    BenchVerdict verdict;
    std::vector<const FrameRecord*> session, judged;
    double end = 0, firstEnd = log.frames.empty() ? 0 : log.frames[0].intervalUs;
    int maxWave = 0, breakFrames = 0, bossFrames = 0, shotFrames = 0, grenadeFrames = 0, maxZombies = 0;
    for (const FrameRecord& r : log.frames) {
        double start = end;
        end += r.intervalUs;
        bool playing = r.world.state == kStatePlaying;
        if (start >= firstEnd + kSkipFirstUs) {
            session.push_back(&r);
            if (playing) judged.push_back(&r);
        }
        if (!playing) continue;
        maxWave = std::max(maxWave, r.world.wave);
        breakFrames += r.world.waveBreak;
        bossFrames += r.world.boss;
        shotFrames += r.world.bullets > 0;
        grenadeFrames += r.world.grenades > 0;
        maxZombies = std::max(maxZombies, r.world.zombies);
    }
    printf("frame log: %zu frames (%.0f s), %d damaged lines\n", log.frames.size(), end / 1e6, log.damaged);
    printf("  in play: waves up to %d, %d frames in a wave break, %d with the boss, %d with bullets in flight, "
           "%d with grenades, up to %d zombies\n",
           maxWave, breakFrames, bossFrames, shotFrames, grenadeFrames, maxZombies);

    std::vector<std::string> missing;
    if (!shotFrames) missing.push_back("no shot");
    if (!grenadeFrames) missing.push_back("no grenade");
    if (!breakFrames) missing.push_back("no wave break");
    if (!bossFrames) missing.push_back("no boss");
    if (judged.size() < kLeastJudgedFrames)
        missing.push_back("fewer than " + std::to_string(kLeastJudgedFrames) +
                          " frames in play after the first second");

    Figures all = figuresOf(session), inPlay = figuresOf(judged);
    printf("frame intervals after the first second:\n");
    printFigures("whole session (report)", all);
    printFigures("in play (judged)", inPlay);

    // Where the time of the longest judged frames went.
    std::vector<const FrameRecord*> worst = judged;
    std::sort(worst.begin(), worst.end(),
              [](const FrameRecord* a, const FrameRecord* b) { return a->intervalUs > b->intervalUs; });
    if (worst.size() > 8) worst.resize(8);
    printf("longest frames in play (ms: events, update, draw, swap, pace, other; the main thread's CPU):\n");
    for (const FrameRecord* r : worst)
        printf("  #%-6u %7.2f ms  %-6s wave %d%s, %d zombies  %.2f %.2f %.2f %.2f %.2f %.2f; cpu %.2f\n", r->frame,
               r->intervalUs / 1000.0, stateName(r->world.state), r->world.wave, r->world.waveBreak ? " break" : "",
               r->world.zombies, r->phaseUs[kPhaseEvents] / 1000.0, r->phaseUs[kPhaseUpdate] / 1000.0,
               r->phaseUs[kPhaseDraw] / 1000.0, r->phaseUs[kPhaseSwap] / 1000.0, r->phaseUs[kPhasePace] / 1000.0,
               r->phaseUs[kPhaseOther] / 1000.0, r->cpuUs / 1000.0);

    // Whether the long frames were the game's own work or waiting: a frame
    // whose main thread used under half its interval spent the rest waiting
    // (for llvmpipe's threads and the X server at the swap, or for a CPU).
    int longFrames = 0, longBusy = 0;
    std::vector<double> cpuMs;
    for (const FrameRecord* r : judged) {
        cpuMs.push_back(r->cpuUs / 1000.0);
        if (r->intervalUs <= kGoalMaxMs * 1000) continue;
        longFrames++;
        longBusy += r->cpuUs * 2 >= r->intervalUs;
    }
    printf("main thread's CPU a frame in play: median %.2f ms, p99 %.2f ms, max %.2f ms; of the %d frames over %.0f "
           "ms, %d used at least half their interval on the main thread, %d waited for most of it\n",
           percentile(cpuMs, 0.5), percentile(cpuMs, 0.99),
           cpuMs.empty() ? 0 : *std::max_element(cpuMs.begin(), cpuMs.end()), longFrames, kGoalMaxMs, longBusy,
           longFrames - longBusy);

    if (!missing.empty()) {
        std::string why;
        for (const std::string& m : missing) why += (why.empty() ? "" : ", ") + m;
        printf("COULD NOT MEASURE: the session did not do what it is for: %s\n", why.c_str());
        verdict.notJudged.push_back("the session did not do what it is for: " + why);
        return verdict;
    }

    bool ratioOk = inPlay.p99Ms <= kGoalRatio * inPlay.medianMs;
    bool maxOk = inPlay.over50 == 0;
    char line[200];
    snprintf(line, sizeof line, "in play, p99 within %.1fx the median: %.2f ms against %.2f ms (%.2fx)", kGoalRatio,
             inPlay.p99Ms, inPlay.medianMs, inPlay.p99Ms / inPlay.medianMs);
    printf("%s — %s\n", line, ratioOk ? "met" : "MISSED");
    if (!ratioOk) verdict.missed.push_back(line);
    snprintf(line, sizeof line, "in play, no frame over %.0f ms after the first second: longest %.2f ms, %d over",
             kGoalMaxMs, inPlay.maxMs, inPlay.over50);
    printf("%s — %s\n", line, maxOk ? "met" : "MISSED");
    if (!maxOk) verdict.missed.push_back(line);
    return verdict;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 120;
    bool keep = false, vsyncOff = false;
    std::string judgeOnly;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) seconds = atof(argv[++i]);
        else if (a == "--keep") keep = true;
        else if (a == "--vsync-off") vsyncOff = true;
        else if (a == "--log" && i + 1 < argc) judgeOnly = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--seconds S] [--keep] [--vsync-off] | --log FRAMES.LOG\n", argv[0]);
            return kBenchCouldNotMeasure;
        }
    }

    if (!judgeOnly.empty()) {
        // A log kept from an earlier session, judged again without playing;
        // the pick-up and the purchase are seen only while playing.
        printf("bench_session: judging %s alone (the pick-up and the purchase are not seen)\n", judgeOnly.c_str());
        Log log = readLog(judgeOnly);
        if (log.frames.empty())
            return benchCannotMeasure("bench_session", "the frame log " + judgeOnly + " is empty or missing");
        return benchFinish("bench_session", judgeLog(log));
    }

    printf("bench_session: %.0f s of scripted play%s, frame intervals from the game's frame log (load %.1f)\n",
           seconds, vsyncOff ? " with vsync off" : "", loadAverage());
    fflush(stdout);
    Session s;
    double played = 0;
    rusage before;
    getrusage(RUSAGE_CHILDREN, &before);
    bool ran = s.start(vsyncOff) && s.signInToPlay() && s.play(seconds, played) && s.quit();
    double loadAfter = loadAverage();
    if (!ran) {
        printf("COULD NOT MEASURE: %s\n", s.problem.c_str());
        printf("  the game's stderr:\n%s", readFile(s.game.errPath).c_str());
        printf("  kept %s\n", s.dir.c_str());
        BenchVerdict v;
        v.notJudged.push_back(s.problem);
        return benchFinish("bench_session", v);
    }

    std::string logPath = s.dir + "/frames.log";
    Log log = readLog(logPath);
    if (log.frames.empty())
        return benchCannotMeasure("bench_session", "the frame log " + logPath + " is empty or missing");

    printf("session: %.0f s of play; load %.1f at the end; the crate picked up and the AK-47 bought (both seen)\n",
           played, loadAfter);
    BenchVerdict verdict = judgeLog(log);

    double end = 0;
    for (const FrameRecord& r : log.frames) end += r.intervalUs;
    rusage after;
    getrusage(RUSAGE_CHILDREN, &after);
    double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                 ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    printf("CPU of the game and the harness's helpers: %.1f s (%.0f %% of one core over the log)\n", cpu,
           100 * cpu / (end / 1e6));

    if (keep || benchExitCode(verdict) != kBenchHeld) printf("frame log kept in %s\n", logPath.c_str());
    else if (system(("rm -rf '" + s.dir + "'").c_str()) != 0) printf("could not remove %s\n", s.dir.c_str());
    return benchFinish("bench_session", verdict);
}
