// The playing frame as the game draws it: the game started as main() starts
// it (gameStartUp, in a scratch copy of its files, under a private Xvfb
// when DISPLAY is unset) and its first frame drawn, then the real renderer
// on the 800 x 600 window, no vsync, and drawPlayingFrame + the swap, as
// the game's playing frame does them, for 100 and for 512 zombies: first
// where the spawner puts them (all round the player), then packed in front
// of the camera (all in view, most of them hidden behind the front rows),
// then spread out over the ground ahead and seen from above (all in view,
// few hidden: what drawing every figure costs). No world step: every frame
// shows the same world, only the clock (grass, leaves) moves on.
//
// Each figure is the median over repeated runs of the mean frame time of a
// run, with glFinish before the clock is read; beside it the process's CPU
// time a frame (all its threads), which the load of other processes
// stretches far less than the wall time. Peak resident memory is read after
// the 512-zombie runs.
//
// The crowd's growth is judged within the run: the frame with 512 zombies
// all in view against the frame with 100 all in view, target at most 1.6x
// (wall time, the CPU time's ratio printed beside it), and the 512 frame
// itself against 16.7 ms. Each case also says how many figures were in the
// view volume and how many of those the zombie pass left out as hidden
// behind nearer ones; the packed and the spread crowd side by side show
// what leaving those out saves.
//
// Exit status as verdict.h has it: a target missed is 1; the growth not
// judged (the run has no 100 or no 512 all in view) or --phases drawing
// another frame than the game's is 2.
//
//   bench_frame                 the figures
//   bench_frame --runs R --frames F --zombies N   other sizes
//   bench_frame --phases        also the time of each part of the frame,
//                               each drawn by the game's own function
//   bench_frame --dump DIR      writes frames of both crowds, both cameras
//                               and four headings as PPM files (to check
//                               that a change draws exactly the same)
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/math.h"
#include "game/app.h"
#include "game/frame.h"
#include "game/hotbar.h"
#include "game/player.h"
#include "game/window.h"
#include "game/world.h"
#include "platform/gl.h"
#include "render/models.h"
#include "render/overlay.h"
#include "render/shader.h"
#include "sim/waves.h"
#include "ui/hotbar.h"
#include "ui/layout.h"
#include "ui/ui.h"
#include "verdict.h"
#include "xvfb.h"

namespace {

const double kTargetMs = 16.7;   // 60 frames a second
const int kTargetZombies = 100;
// The crowd in view may grow from 100 to 512 for at most this much more
// frame time, and the 512 frame must still make kTargetMs.
const int kGrowthFrom = 100, kGrowthTo = 512;
const double kTargetGrowth = 1.6;
const float kDt = 1.0f / 60.0f;

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool startXvfb() {
    std::string name;
    if (!xvfbStartUntilExit("1024x768x24", name)) return false;
    setenv("DISPLAY", name.c_str(), 1);
    return true;
}

void removeDir(const std::string& dir) {
    if (system(("rm -rf '" + dir + "'").c_str()) != 0) fprintf(stderr, "bench_frame: cannot remove %s\n", dir.c_str());
}

// A scratch directory holding a copy of the game's files: the game reads
// them there and writes its database and settings beside them, never into
// the sources. Empty when it cannot be made.
std::string scratchDir() {
    char tmpl[] = "/tmp/brakvel-frame-XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    std::string dir = tmpl;
    if (system(("cp -r '" BRAKVEL_ASSETS "/.' '" + dir + "/'").c_str()) != 0) {
        removeDir(dir);
        return "";
    }
    return dir;
}

long statusKb(const char* key) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') v = atol(line + n + 1);
    fclose(f);
    return v;
}

// Where the crowd stands: as the spawner puts it, all round the player 14
// to 20 units away (most of it outside the view); packed in rows in front
// of the camera (all of it in view, most of it behind its front rows); or
// spread out over the ground ahead, seen from above as a player sees it
// who pulls the camera back and up (all of it in view, little of it behind
// another figure).
enum Crowd { kRing, kInFront, kSpread, kCrowdCount };
const char* const kCrowdNames[kCrowdCount] = {"", " all in view", " spread out in view"};
const char* const kCrowdFiles[kCrowdCount] = {"ring", "front", "spread"};

// The spread crowd's camera and ground: rows across a wedge that opens from
// the point under the eye, narrower than the view at every distance.
const float kSpreadPitch = 40.0f;       // degrees, the camera above the player looking down
const float kSpreadCamDist = 15.0f;     // the arm at its longest
const float kSpreadGap = 1.6f;          // between neighbours in a row, and between rows
const float kSpreadFrom = 6.0f;         // the nearest row, from the point under the eye
const float kSpreadHalfAngle = 0.49f;   // radians each side of straight ahead

// The loop state a crowd is seen with: the game's start, or for the spread
// crowd the camera pulled back and up.
LoopState viewOf(Crowd crowd) {
    LoopState s = loopStart();
    if (crowd == kSpread) {
        s.pitch = kSpreadPitch;
        s.camDist = kSpreadCamDist;
    }
    return s;
}

// A run in progress: the crowd around the player at the origin, a few
// blocks in the hotbar, third person.
void setUpRun(int zombieCount, Crowd crowd = kRing) {
    resetRun();
    gameState = kStatePlaying;
    localPlayer().body = {};
    localPlayer().body.onGround = true;
    fpsMode = false;
    world.waveNum = 6;      // every kind comes from wave 2 on
    localPlayer().gunLevel = 5;     // and every tier
    world.rng = rngSeeded(1234);
    for (int i = 0; i < zombieCount; i++) spawnZombie(world);
    if (crowd == kInFront)
        for (int i = 0; i < zombieCount; i++) {
            // 16 abreast, 1.2 apart, rows 1.5 apart from 4 units ahead (-Z).
            world.zombies[i].x = 1.2f * ((float)(i % 16) - 7.5f);
            world.zombies[i].z = -4.0f - 1.5f * (float)(i / 16);
            world.zombies[i].boss = false;
        }
    if (crowd == kSpread) {
        // Each row a gap farther and shifted by half a gap, so that a figure
        // stands between two of the row in front, not behind one.
        float underEye = kSpreadCamDist * std::cos(degToRad(kSpreadPitch));
        size_t i = 0;
        for (int row = 0; i < world.zombies.size(); row++) {
            float ahead = kSpreadFrom + kSpreadGap * (float)row;
            float half = ahead * std::tan(kSpreadHalfAngle);
            float first = -half + 0.5f * kSpreadGap * (float)(row % 2);
            for (float x = first; x <= half && i < world.zombies.size(); x += kSpreadGap) {
                world.zombies[i].x = x;
                world.zombies[i].z = underEye - ahead;
                world.zombies[i].boss = false;
                i++;
            }
        }
    }
    for (size_t i = 0; i < world.zombies.size(); i++) {
        world.zombies[i].walkPhase = 0.37f * (float)i;
        world.zombies[i].yaw = 0.11f * (float)i;
    }
    for (HotbarSlot& h : hotbar) h = HotbarSlot{};
    hotbarAdd("crate");
    hotbarAdd("crate");
    hotbarAdd("stone");
    hotbarAdd("log");
    hotbarSel = 0;
}

void frame(SDL_Window* win, LoopState& s) {
    s.worldTime += kDt;
    Camera cam = cameraUpdate(s);
    drawPlayingFrame(cam, s);
    SDL_GL_SwapWindow(win);
}

// The frame's back buffer as it stands, before the swap.
std::vector<unsigned char> readFrame() {
    std::vector<unsigned char> px((size_t)sw * sh * 3);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, sw, sh, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return px;
}

void dumpFrame(const std::string& path) {
    std::vector<unsigned char> px = readFrame();   // before the swap: the frame just drawn
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", sw, sh);
    for (int y = sh - 1; y >= 0; y--) fwrite(&px[(size_t)y * sw * 3], 1, (size_t)sw * 3, f);
    fclose(f);
}

double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double loadAverage() {
    double l[1] = {-1};
    getloadavg(l, 1);
    return l[0];
}

struct Figures {
    double median, best, worst;   // of the runs' mean wall time a frame
    double frameMedian;           // of single frames' wall time
    double cpu;                   // median of the runs' process CPU time a frame (all threads)
};

Figures measure(SDL_Window* win, int zombieCount, Crowd crowd, int runs, int frames) {
    setUpRun(zombieCount, crowd);
    LoopState s = viewOf(crowd);
    for (int i = 0; i < 20; i++) frame(win, s);   // warm-up: shader variants, caches
    glFinish();
    std::vector<double> means, single, cpu;
    for (int r = 0; r < runs; r++) {
        s.worldTime = 0;
        double t0 = nowMs(), c0 = cpuMs();
        for (int i = 0; i < frames; i++) {
            double a = nowMs();
            frame(win, s);
            glFinish();
            single.push_back(nowMs() - a);
        }
        means.push_back((nowMs() - t0) / frames);
        cpu.push_back((cpuMs() - c0) / frames);
    }
    Figures f = {median(means), *std::min_element(means.begin(), means.end()),
                 *std::max_element(means.begin(), means.end()), median(single), median(cpu)};
    return f;
}

// The parts of the playing frame in the order drawPlayingFrame draws them,
// each through the game's own function, with glFinish after each so the
// rasteriser's share lands in the part that caused it. The clear and the
// two 2D brackets are the frame's own few lines, repeated here; a frame
// drawn this way is checked against drawPlayingFrame's, pixel for pixel.
enum Phase { kPhaseClear, kPhaseWorld, kPhaseHotbar, kPhaseHud, kPhaseCount };
const char* const kPhaseNames[kPhaseCount] = {"clear", "world", "hotbar", "hud"};

void drawPhase(int phase, const Camera& cam, LoopState& s) {
    switch (phase) {
    case kPhaseClear:
        glClearColor(0.5f, 0.7f, 1.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(cam.view);
        break;
    case kPhaseWorld: drawWorld(cam, s); break;
    case kPhaseHotbar:
        begin2D(sw, sh);
        drawHotbar(hotbar, hotbarSel);
        end2D();
        break;
    case kPhaseHud:
        imguiBeginFrame();
        drawHud(cam, s);
        imguiEndFrame();
        break;
    default: break;
    }
}

// Pixels where a frame drawn phase by phase differs from drawPlayingFrame's
// at the same moment; 0 when the phases are the frame.
long phasesDiffer(SDL_Window* win, LoopState& s) {
    Camera cam = cameraUpdate(s);
    for (int p = 0; p < kPhaseCount; p++) drawPhase(p, cam, s);
    std::vector<unsigned char> phased = readFrame();
    SDL_GL_SwapWindow(win);
    drawPlayingFrame(cam, s);
    std::vector<unsigned char> real = readFrame();
    SDL_GL_SwapWindow(win);
    long differ = 0;
    for (size_t i = 0; i < real.size(); i += 3) differ += memcmp(&real[i], &phased[i], 3) != 0;
    return differ;
}

// The time of each phase, the swap, and the world pass again without the
// crowd: the difference is what the zombies cost. False when the phases do
// not draw the frame.
bool phases(SDL_Window* win, int zombieCount, Crowd crowd, int frames) {
    setUpRun(zombieCount, crowd);
    LoopState s = viewOf(crowd);
    const int warmUp = 10;
    for (int f = 0; f < warmUp; f++) frame(win, s);   // the HUD's windows settle
    long differ = phasesDiffer(win, s);
    const int n = kPhaseCount + 1;   // and the swap
    std::vector<std::vector<double>> t(n), c(n);
    std::vector<double> bareWall, bareCpu;   // the world pass without the crowd
    ZombiePassCounts pass = {0, 0};
    std::vector<Zombie> crowdAway;
    for (int f = 0; f < frames + warmUp; f++) {
        s.worldTime += kDt;
        Camera cam = cameraUpdate(s);
        double at[n + 1], ct[n + 1];
        glFinish();
        ct[0] = cpuMs();
        at[0] = nowMs();
        for (int p = 0; p < kPhaseCount; p++) {
            drawPhase(p, cam, s);
            glFinish();
            ct[p + 1] = cpuMs();
            at[p + 1] = nowMs();
            if (p == kPhaseWorld) pass = lastZombiePass();
        }
        SDL_GL_SwapWindow(win);
        glFinish();
        ct[n] = cpuMs();
        at[n] = nowMs();
        // The world again without the crowd, begun as the frame begins it:
        // cleared and the view loaded, outside the time. On the last
        // frame's depth most of its fragments would fail the depth test,
        // and the pass would cost less than a real one.
        drawPhase(kPhaseClear, cam, s);
        glFinish();
        double bareAt = nowMs(), bareCt = cpuMs();
        world.zombies.swap(crowdAway);
        drawWorld(cam, s);
        glFinish();
        world.zombies.swap(crowdAway);
        if (f < warmUp) continue;
        bareWall.push_back(nowMs() - bareAt);
        bareCpu.push_back(cpuMs() - bareCt);
        for (int i = 0; i < n; i++) {
            t[i].push_back(at[i + 1] - at[i]);
            c[i].push_back(ct[i + 1] - ct[i]);
        }
    }
    printf("phases, %d zombies%s (median of %d frames, glFinish after each; %d figures in view, %d of them left out "
           "as hidden): wall ms, process CPU ms\n",
           zombieCount, kCrowdNames[crowd], frames, pass.inView, pass.hidden);
    double sum = 0, csum = 0;
    for (int i = 0; i < n; i++) {
        double m = median(t[i]), mc = median(c[i]);
        sum += m;
        csum += mc;
        printf("  %-12s %7.3f %7.3f\n", i < kPhaseCount ? kPhaseNames[i] : "swap", m, mc);
    }
    printf("  %-12s %7.3f %7.3f\n", "sum", sum, csum);
    double bare = median(bareWall), bareC = median(bareCpu);
    printf("  world without the %d zombies %.3f %.3f (cleared first, as a frame is): the crowd's share of the world "
           "pass %.3f ms wall, %.3f ms CPU\n",
           zombieCount, bare, bareC, median(t[kPhaseWorld]) - bare, median(c[kPhaseWorld]) - bareC);
    if (differ) {
        printf("  PHASES INVALID: drawn phase by phase, %ld pixels differ from drawPlayingFrame's frame\n", differ);
        return false;
    }
    printf("  drawn phase by phase, the frame is drawPlayingFrame's, pixel for pixel\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9, frames = 40;
    bool wantPhases = false;
    std::string dumpDir;
    std::vector<int> counts;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        else if (a == "--frames" && i + 1 < argc) frames = std::max(1, atoi(argv[++i]));
        else if (a == "--zombies" && i + 1 < argc) counts.push_back(std::max(0, atoi(argv[++i])));
        else if (a == "--phases") wantPhases = true;
        else if (a == "--dump" && i + 1 < argc) dumpDir = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--runs R] [--frames F] [--zombies N]... [--phases] [--dump DIR]\n", argv[0]);
            return kBenchCouldNotMeasure;
        }
    }
    if (counts.empty()) counts = {100, 512};
    // The game runs in a scratch directory: a relative DIR is where the
    // benchmark was started.
    char cwd[4096];
    if (!dumpDir.empty() && dumpDir[0] != '/' && getcwd(cwd, sizeof cwd)) dumpDir = std::string(cwd) + "/" + dumpDir;

    const char* display = getenv("DISPLAY");
    if ((!display || !*display) && !startXvfb())
        return benchCannotMeasure("bench_frame", "no DISPLAY and Xvfb could not be started");
    const std::string dir = scratchDir();
    if (dir.empty()) return benchCannotMeasure("bench_frame", "no scratch directory with the game's files");
    if (chdir(dir.c_str()) != 0) {
        removeDir(dir);
        return benchCannotMeasure("bench_frame", "cannot enter " + dir);
    }
    // The game's own start-up, and its first frame, after which it builds
    // the world's shader.
    GameApp app = {};
    if (!gameStartUp(app)) {
        removeDir(dir);
        return benchCannotMeasure("bench_frame", "the game did not start (its message above)");
    }
    const long rssBeforeFrames = statusKb("VmRSS");
    gameFrame(app);
    SDL_Window* win = app.win;
    // Measured flat out, at the size every screen is laid out for, whatever
    // the settings and the display's DPI made of the window.
    SDL_GL_SetSwapInterval(0);
    SDL_SetWindowSize(win, kDesignWidth, kDesignHeight);
    windowFitView(win);

    printf("renderer: %s | %s | %s\n", (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_VERSION),
           getenv("DISPLAY"));
    printf("window %dx%d, swap interval %d, scene boxes %d, shader %s, %d runs x %d frames per figure\n", sw, sh,
           SDL_GL_GetSwapInterval(), world.boxCount, shaderPhong ? "on" : "OFF", runs, frames);

    if (!dumpDir.empty()) {
        // Every crowd, both cameras, four headings each.
        for (int n : counts)
            for (int crowd = 0; crowd < kCrowdCount; crowd++)
                for (int fps = 0; fps < 2; fps++)
                    for (int heading = 0; heading < 4; heading++) {
                        setUpRun(n, (Crowd)crowd);
                        fpsMode = fps != 0;
                        localPlayer().body.yaw = 90.0f * (float)heading + 10.0f;
                        LoopState s = viewOf((Crowd)crowd);
                        s.worldTime = 1.25f;
                        Camera cam = cameraUpdate(s);
                        drawPlayingFrame(cam, s);
                        char name[96];
                        snprintf(name, sizeof name, "/frame-%d-%s-%s-%d.ppm", n, kCrowdFiles[crowd],
                                 fps ? "fp" : "tp", heading);
                        dumpFrame(dumpDir + name);
                        SDL_GL_SwapWindow(win);
                    }
        printf("wrote the frames into %s\n", dumpDir.c_str());
        gameShutDown(app);
        removeDir(dir);
        return 0;
    }

    BenchVerdict verdict;
    const Figures none = {-1, -1, -1, -1, -1};
    Figures growthFrom = none, growthTo = none;   // the two crowds all in view
    for (int crowd = 0; crowd < kCrowdCount; crowd++)
        for (int n : counts) {
            Figures f = measure(win, n, (Crowd)crowd, runs, frames);
            ZombiePassCounts pass = lastZombiePass();
            // The 60 fps goal is for a crowd of 100, and for 512 packed in
            // view; 512 as spawned shows the growth, 512 spread out what the
            // hidden figures save.
            char target[64] = "no target, for the growth";
            if (crowd == kSpread) snprintf(target, sizeof target, "no target, every figure drawn");
            bool judged = n <= kTargetZombies || (crowd == kInFront && n == kGrowthTo);
            if (judged)
                snprintf(target, sizeof target, "target <= %.1f ms%s", kTargetMs,
                         f.median <= kTargetMs ? ", met" : ", MISSED");
            printf("frame %d zombies%s: %.2f ms (%s)  [runs: best %.2f, worst %.2f; %.0f fps]\n", n,
                   kCrowdNames[crowd], f.median, target, f.best, f.worst, 1000.0 / f.median);
            if (judged && f.median > kTargetMs) {
                char what[96];
                snprintf(what, sizeof what, "frame %d zombies%s %.2f ms (target <= %.1f ms)", n, kCrowdNames[crowd],
                         f.median, kTargetMs);
                verdict.missed.push_back(what);
            }
            printf("  median single frame %.2f ms; CPU of this process %.2f ms a frame; load average %.2f\n",
                   f.frameMedian, f.cpu, loadAverage());
            printf("  figures in the view volume %d, left out as hidden behind nearer ones %d\n", pass.inView,
                   pass.hidden);
            if (crowd == kInFront && n == kGrowthFrom) growthFrom = f;
            if (crowd == kInFront && n == kGrowthTo) growthTo = f;
            if (wantPhases && !phases(win, n, (Crowd)crowd, frames))
                verdict.notJudged.push_back("phases, " + std::to_string(n) + " zombies" + kCrowdNames[crowd] +
                                            ": drawn phase by phase, not the game's frame");
            if (crowd == kRing && n == counts.back()) {
                rusage ru = {};
                getrusage(RUSAGE_SELF, &ru);
                printf("peak memory after %d zombies: %.1f MiB (ru_maxrss), VmHWM %.1f MiB, VmRSS now %.1f MiB "
                       "(anonymous %.1f, files %.1f, shared %.1f); %.1f MiB before the first frame\n",
                       n, ru.ru_maxrss / 1024.0, statusKb("VmHWM") / 1024.0, statusKb("VmRSS") / 1024.0,
                       statusKb("RssAnon") / 1024.0, statusKb("RssFile") / 1024.0, statusKb("RssShmem") / 1024.0,
                       rssBeforeFrames / 1024.0);
            }
        }

    if (growthFrom.median > 0 && growthTo.median > 0) {
        double wall = growthTo.median / growthFrom.median, cpu = growthTo.cpu / growthFrom.cpu;
        bool grewOk = wall <= kTargetGrowth, fastOk = growthTo.median <= kTargetMs;
        printf("crowd growth, all in view, %d -> %d zombies: %.2f -> %.2f ms, %.2fx (target <= %.1fx, %s); "
               "CPU %.2f -> %.2f ms, %.2fx\n",
               kGrowthFrom, kGrowthTo, growthFrom.median, growthTo.median, wall, kTargetGrowth,
               grewOk ? "met" : "MISSED", growthFrom.cpu, growthTo.cpu, cpu);
        printf("%d zombies all in view: %.2f ms (target <= %.1f ms, %s); load average %.2f\n", kGrowthTo,
               growthTo.median, kTargetMs, fastOk ? "met" : "MISSED", loadAverage());
        printf("crowd target: %s\n", grewOk && fastOk ? "PASS" : "FAIL");
        if (!grewOk) {
            char what[96];
            snprintf(what, sizeof what, "crowd growth %d -> %d all in view %.2fx (target <= %.1fx)", kGrowthFrom,
                     kGrowthTo, wall, kTargetGrowth);
            verdict.missed.push_back(what);
        }
    } else {
        printf("crowd target: NOT JUDGED (the run has no frame of %d or of %d zombies all in view)\n", kGrowthFrom,
               kGrowthTo);
        verdict.notJudged.push_back("crowd growth: no frame of " + std::to_string(kGrowthFrom) + " or of " +
                                    std::to_string(kGrowthTo) + " zombies all in view");
    }

    gameShutDown(app);
    removeDir(dir);
    return benchFinish("bench_frame", verdict);
}
