// Start-up of the real game, measured from outside: the time from fork of
// the brakvel binary (in a scratch directory holding a copy of the assets,
// on a private Xvfb) to the first presented frame of the sign-in screen,
// seen by polling the window with XGetImage until the screen's dark colour
// (10, 13, 23) shows around the form. Also when the window is first mapped
// and when the form's current tab (26, 82, 184) shows. Median over runs.
//
//   bench_startup [--runs N] [--keep-dir] [--sound] [--bin PATH]
//     --keep-dir  one scratch directory for every run (a second start: the
//                 accounts database exists); by default each run is a first
//                 start in a fresh directory
//     --sound     leave SDL_AUDIODRIVER alone (default: dummy, as the e2e
//                 tests run the game)
//     --bin PATH  another build of the game (default: this build's brakvel)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"
#include "x11_find.h"
#include "xvfb.h"

namespace {

const double kTargetMs = 300;

double nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void sleepMs(double ms) {
    timespec t = {(time_t)(ms / 1000), (long)((ms - 1000 * (time_t)(ms / 1000)) * 1e6)};
    nanosleep(&t, nullptr);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Windows come and go while we look: their errors are expected.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

bool pixelAt(Display* x, Window w, int px, int py, int& r, int& g, int& b) {
    XImage* img = XGetImage(x, w, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    unsigned long p = XGetPixel(img, 0, 0);
    auto channel = [&](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            s++;
        }
        return (int)((p >> s) & mask);
    };
    r = channel(img->red_mask);
    g = channel(img->green_mask);
    b = channel(img->blue_mask);
    XDestroyImage(img);
    return true;
}

bool pixelNear(Display* x, Window w, int px, int py, int wr, int wg, int wb, int tol) {
    int r, g, b;
    return pixelAt(x, w, px, py, r, g, b) && abs(r - wr) <= tol && abs(g - wg) <= tol && abs(b - wb) <= tol;
}

std::string scratchDir() {
    char tmpl[] = "/tmp/brakvel-startup-XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    std::string dir = tmpl;
    if (system(("cp -r '" BRAKVEL_ASSETS "/.' '" + dir + "/'").c_str()) != 0) return "";
    return dir;
}

// CPU time the process has used so far, all its threads (ns precision
// from the scheduler's per-thread statistics).
double cpuMsOf(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double sum = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            FILE* f = fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
            unsigned long long ns = 0;
            if (f) {
                if (fscanf(f, "%llu", &ns) == 1) sum += ns / 1e6;
                fclose(f);
            }
        }
        closedir(d);
    }
    return sum;
}

struct Run {
    double mapped = -1, dark = -1, form = -1;
    double darkCpu = -1;   // the game's CPU time when the dark frame was seen
};

const char* gameBin = BRAKVEL_BIN;

// A game still running after its last frame gets this long to leave on
// SIGTERM before it is killed.
const int kStopMs = 5000;

Run startOnce(Display* x, const std::string& display, const std::string& dir, bool sound) {
    Run run;
    Launch l;
    l.argv = {gameBin};
    l.dir = dir;
    l.env = {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + dir + "/config"};
    if (!sound) l.env.push_back("SDL_AUDIODRIVER=dummy");
    l.outPath = dir + "/stdout.txt";
    l.errPath = dir + "/stderr.txt";
    Proc game;
    double t0 = nowMs();
    if (!procStart(game, l)) return run;
    Window w = 0;
    double end = t0 + 20000;
    while (nowMs() < end) {
        if (!w) {
            w = x11FindByTitle(x, DefaultRootWindow(x), "Brakvel");
        }
        if (w && run.mapped < 0) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable) run.mapped = nowMs() - t0;
        }
        if (run.mapped >= 0 && run.dark < 0) {
            // The four places the window test looks at, around the form.
            if (pixelNear(x, w, 100, 300, 10, 13, 23, 2) && pixelNear(x, w, 5, 5, 10, 13, 23, 2) &&
                pixelNear(x, w, 794, 594, 10, 13, 23, 2) && pixelNear(x, w, 400, 60, 10, 13, 23, 2)) {
                run.dark = nowMs() - t0;
                run.darkCpu = cpuMsOf(game.pid);
            }
        }
        if (run.dark >= 0 && pixelNear(x, w, 240, 184, 26, 82, 184, 3)) {
            run.form = nowMs() - t0;
            break;
        }
        if (!procRunning(game)) break;
        sleepMs(0.5);
    }
    procStop(game, kStopMs);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 11;
    bool keepDir = false, sound = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        else if (a == "--keep-dir") keepDir = true;
        else if (a == "--sound") sound = true;
        else if (a == "--bin" && i + 1 < argc) gameBin = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--runs N] [--keep-dir] [--sound] [--bin PATH]\n", argv[0]);
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string display;
    if (!xvfbStartUntilExit("1024x768x24", display)) {
        fprintf(stderr, "bench_startup: Xvfb could not be started\n");
        return 1;
    }
    Display* x = XOpenDisplay(display.c_str());
    if (!x) {
        fprintf(stderr, "bench_startup: cannot open %s\n", display.c_str());
        return 1;
    }
    XSetErrorHandler(ignoreXErrors);

    std::vector<double> mapped, dark, form, darkCpu;
    std::string shared = keepDir ? scratchDir() : "";
    int failed = 0;
    for (int i = 0; i < runs + 1; i++) {
        std::string dir = keepDir ? shared : scratchDir();
        if (dir.empty()) {
            fprintf(stderr, "bench_startup: no scratch directory\n");
            return 1;
        }
        Run r = startOnce(x, display, dir, sound);
        if (!keepDir) system(("rm -rf '" + dir + "'").c_str());
        if (i == 0) continue;   // the first start warms the file cache
        if (r.dark < 0) {
            failed++;
            continue;
        }
        mapped.push_back(r.mapped);
        dark.push_back(r.dark);
        darkCpu.push_back(r.darkCpu);
        if (r.form >= 0) form.push_back(r.form);
    }
    if (keepDir) system(("rm -rf '" + shared + "'").c_str());
    XCloseDisplay(x);

    if (dark.empty()) {
        fprintf(stderr, "bench_startup: the sign-in screen never showed (%d runs)\n", failed);
        return 1;
    }
    printf("start-up of %s (%s, %s, median of %d runs%s):\n", gameBin, keepDir ? "second start, database exists" : "first start",
           sound ? "default sound driver" : "SDL_AUDIODRIVER=dummy", (int)dark.size(),
           failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    printf("  window mapped:               %.0f ms\n", median(mapped));
    double d = median(dark);
    printf("startup to first sign-in frame: %.0f ms (target < %.0f ms)  [best %.0f, worst %.0f]%s\n", d, kTargetMs,
           *std::min_element(dark.begin(), dark.end()), *std::max_element(dark.begin(), dark.end()),
           d < kTargetMs ? "" : "  ABOVE TARGET");
    if (!form.empty()) printf("  form's tab colour seen:      %.0f ms\n", median(form));
    double l[1] = {-1};
    getloadavg(l, 1);
    printf("  CPU time of the game by then: %.0f ms (all its threads; Xvfb's share not counted); load average %.2f\n",
           median(darkCpu), l[0]);
    return 0;
}
