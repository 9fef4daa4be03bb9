// Start-up of the real game, measured from outside: the real binary, in a
// scratch directory holding a copy of the assets, on a private Xvfb, its
// window polled with XGetImage. Two kinds of start, each timed from fork:
//   first start   a fresh directory: to the first presented frame of the
//                 sign-in screen, seen when the screen's dark colour
//                 (10, 13, 23) shows around the form. Also when the window
//                 is first mapped and when the form's current tab
//                 (26, 82, 184) shows.
//   to play       a returning player (an account and a remembered sign-in,
//                 made by the game's own store code; no server to reach):
//                 the game signs in on its first frame and shows the menu,
//                 the benchmark clicks "play" through xdotool as soon as it
//                 sees the menu, and the time is to the first frame showing
//                 the farm's sky (0.5, 0.7, 1.0). The world shader is built
//                 after the first frame, so that frame has it.
// Each figure is a median over runs. A start that never shows its frame is
// a miss: it counts as slower than any other start, not as a gap, and as a
// target missed, for every start must show its frame. Exit status as
// verdict.h has it.
//
//   bench_startup [--runs N] [--keep-dir] [--sound] [--bin PATH]
//     --keep-dir  first starts share one scratch directory (a second start:
//                 the accounts database exists); by default each run is a
//                 first start in a fresh directory
//     --sound     leave SDL_AUDIODRIVER alone (default: dummy, as the e2e
//                 tests run the game)
//     --bin PATH  another build of the game (default: this build's brakvel)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/autologin.h"
#include "store/db.h"
#include "verdict.h"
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

// Landmarks in the 800 x 600 window, as the end-to-end tests know them.
struct Landmark {
    int x, y, r, g, b, tol;
};
const Landmark kDark[] = {{100, 300, 10, 13, 23, 2}, {5, 5, 10, 13, 23, 2}, {794, 594, 10, 13, 23, 2},
                          {400, 60, 10, 13, 23, 2}};   // around the sign-in form
const Landmark kFormTab[] = {{240, 184, 26, 82, 184, 3}};
const Landmark kMenu[] = {{300, 20, 16, 18, 30, 2}, {300, 51, 45, 77, 140, 2}, {350, 68, 200, 60, 35, 3}};
const Landmark kSky[] = {{400, 8, 128, 179, 255, 3}, {300, 8, 128, 179, 255, 3}};
const int kPlayX = 450, kPlayY = 209;   // the menu's "play" button

template <size_t N>
bool shows(Display* x, Window w, const Landmark (&marks)[N]) {
    for (const Landmark& m : marks)
        if (!pixelNear(x, w, m.x, m.y, m.r, m.g, m.b, m.tol)) return false;
    return true;
}

const double kGiveUpMs = 20000;   // a start that shows nothing by then is a miss
const char kUser[] = "bench";
const char kPass[] = "startup-pw";

struct Run {
    double mapped = -1, dark = -1, form = -1;
    double darkCpu = -1;   // the game's CPU time when the dark frame was seen
    double menu = -1, play = -1;
    double playCpu = -1;
};

const char* gameBin = BRAKVEL_BIN;

pid_t launch(const std::string& display, const std::string& dir, bool sound, const std::string& server) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    if (!sound) setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!server.empty()) setenv("BRAKVEL_SERVER", server.c_str(), 1);
    execl(gameBin, "brakvel", (char*)nullptr);
    _exit(127);
}

void stopGame(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    double stop = nowMs() + 5000;
    int status;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowMs() > stop) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        sleepMs(5);
    }
}

std::string readText(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// A click through xdotool, as the end-to-end tests click; not waited for,
// so the frames go on being watched meanwhile.
pid_t clickAsync(const std::string& display, Window w, int px, int py) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setenv("DISPLAY", display.c_str(), 1);
    std::string id = std::to_string(w), sx = std::to_string(px), sy = std::to_string(py);
    execlp("xdotool", "xdotool", "windowfocus", "--sync", id.c_str(), "mousemove", "--window", id.c_str(), sx.c_str(),
           sy.c_str(), "click", "1", (char*)nullptr);
    _exit(127);
}

// A first start in dir: to the sign-in screen.
Run startOnce(Display* x, const std::string& display, const std::string& dir, bool sound) {
    Run run;
    double t0 = nowMs();
    pid_t pid = launch(display, dir, sound, "");
    if (pid < 0) return run;
    Window w = 0;
    while (nowMs() < t0 + kGiveUpMs) {
        if (!w) w = x11FindByTitle(x, DefaultRootWindow(x), "Brakvel");
        if (w && run.mapped < 0) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable) run.mapped = nowMs() - t0;
        }
        if (run.mapped >= 0 && run.dark < 0 && shows(x, w, kDark)) {
            run.dark = nowMs() - t0;
            run.darkCpu = cpuMsOf(pid);
        }
        if (run.dark >= 0 && shows(x, w, kFormTab)) {
            run.form = nowMs() - t0;
            break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        sleepMs(0.5);
    }
    stopGame(pid);
    return run;
}

// A returning player's start in dir: to the first frame of play.
Run startToPlay(Display* x, const std::string& display, const std::string& dir, bool sound,
                const std::string& server) {
    Run run;
    double t0 = nowMs();
    pid_t pid = launch(display, dir, sound, server);
    if (pid < 0) return run;
    Window w = 0;
    pid_t click = -1;
    while (nowMs() < t0 + kGiveUpMs) {
        if (!w) w = x11FindByTitle(x, DefaultRootWindow(x), "Brakvel");
        if (w && run.mapped < 0) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable) run.mapped = nowMs() - t0;
        }
        if (run.mapped >= 0 && run.menu < 0 && shows(x, w, kMenu)) {
            run.menu = nowMs() - t0;
            click = clickAsync(display, w, kPlayX, kPlayY);
        }
        if (click > 0) {
            int status;
            if (waitpid(click, &status, WNOHANG) == click) {
                click = -1;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;   // the click never went: a miss
            }
        }
        if (run.menu >= 0 && shows(x, w, kSky)) {
            run.play = nowMs() - t0;
            run.playCpu = cpuMsOf(pid);
            break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        sleepMs(0.5);
    }
    if (click > 0) waitpid(click, nullptr, 0);
    stopGame(pid);
    // The shader's build reports only its failures; a frame without it is not the one timed.
    std::string err = readText(dir + "/stderr.txt");
    if (run.play >= 0 && err.find("[GLSL]") != std::string::npos) {
        fprintf(stderr, "bench_startup: the world shader failed to build:\n%s", err.c_str());
        run.play = run.playCpu = -1;
    }
    return run;
}

// The returning player's directory: the assets, an account and the
// remembered sign-in, written by the game's own store code, the password
// hashed as the game hashes it. In a child, for the working directory and
// the configuration home it needs.
std::string returningPlayerDir() {
    std::string dir = scratchDir();
    if (dir.empty()) return "";
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        bool ok = dbInit("brakvel.db") && dbRegister(kUser, kPass);
        dbClose();
        if (ok) saveAutoLogin(kUser, kPass);
        char user[64] = "", pass[64] = "";
        _exit(ok && loadAutoLogin(user, pass) && strcmp(user, kUser) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        system(("rm -rf '" + dir + "'").c_str());
        return "";
    }
    return dir;
}

// A loopback address that refuses every connection for as long as the
// socket stays open: bound, never listening. The game then plays offline
// without waiting on a server, whatever else runs on this machine.
std::string refusingAddress(int& fd) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return "";
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// A missed start sorts after every start that showed its frame.
const double kMiss = 1e12;

std::string figure(double ms) {
    if (ms >= kMiss) return "MISS";
    char buf[32];
    snprintf(buf, sizeof buf, "%.0f ms", ms);
    return buf;
}

std::string spread(const std::vector<double>& v) {
    if (v.empty()) return "";
    return "[best " + figure(*std::min_element(v.begin(), v.end())) + ", worst " +
           figure(*std::max_element(v.begin(), v.end())) + "]";
}

// The times of one landmark over the runs, a miss where a run never got there.
std::vector<double> times(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*field >= 0 ? r.*field : kMiss);
    return v;
}

int misses(const std::vector<double>& v) { return (int)std::count(v.begin(), v.end(), kMiss); }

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
            return kBenchCouldNotMeasure;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (access(gameBin, X_OK) != 0)
        return benchCannotMeasure("bench_startup", std::string("no game to start at ") + gameBin);
    std::string display;
    if (!xvfbStartUntilExit("1024x768x24", display))
        return benchCannotMeasure("bench_startup", "Xvfb could not be started");
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return benchCannotMeasure("bench_startup", "cannot open " + display);
    XSetErrorHandler(ignoreXErrors);

    // The first start of each kind warms the file cache and is not counted.
    std::vector<Run> first;
    std::string shared = keepDir ? scratchDir() : "";
    for (int i = 0; i < runs + 1; i++) {
        std::string dir = keepDir ? shared : scratchDir();
        if (dir.empty()) return benchCannotMeasure("bench_startup", "no scratch directory");
        Run r = startOnce(x, display, dir, sound);
        if (!keepDir) system(("rm -rf '" + dir + "'").c_str());
        if (i > 0) first.push_back(r);
    }
    if (keepDir) system(("rm -rf '" + shared + "'").c_str());

    std::vector<Run> toPlay;
    int refusing = -1;
    std::string server = refusingAddress(refusing);
    std::string returning = returningPlayerDir();
    if (returning.empty() || server.empty())
        return benchCannotMeasure("bench_startup", "could not set up a returning player");
    for (int i = 0; i < runs + 1; i++) {
        std::string dir = scratchDir();
        if (dir.empty() || system(("cp -r '" + returning + "/.' '" + dir + "/'").c_str()) != 0)
            return benchCannotMeasure("bench_startup", "no scratch directory");
        Run r = startToPlay(x, display, dir, sound, server);
        system(("rm -rf '" + dir + "'").c_str());
        if (i > 0) toPlay.push_back(r);
    }
    system(("rm -rf '" + returning + "'").c_str());
    close(refusing);
    XCloseDisplay(x);

    double l[1] = {-1};
    getloadavg(l, 1);
    std::vector<double> dark = times(first, &Run::dark);
    double d = median(dark);
    bool met = d < kTargetMs;
    printf("start-up of %s (%s, %s, median of %d runs, a start that never showed its frame within %.0f s counts "
           "as a miss, slower than any other; load average %.2f):\n",
           gameBin, keepDir ? "second start, database exists" : "first start",
           sound ? "default sound driver" : "SDL_AUDIODRIVER=dummy", runs, kGiveUpMs / 1000, l[0]);
    printf("  window mapped:               %s\n", figure(median(times(first, &Run::mapped))).c_str());
    printf("startup to first sign-in frame: %s (target < %.0f ms, %s)  %s; missed %d of %d\n", figure(d).c_str(),
           kTargetMs, met ? "met" : "MISSED", spread(dark).c_str(), misses(dark), runs);
    printf("  form's tab colour seen:      %s\n", figure(median(times(first, &Run::form))).c_str());
    printf("  CPU time of the game by then: %s (all its threads; Xvfb's share not counted)\n",
           figure(median(times(first, &Run::darkCpu))).c_str());

    std::vector<double> play = times(toPlay, &Run::play);
    printf("start-up to play (a returning player offline: remembered sign-in, then a click on play as soon as the "
           "menu shows):\n");
    printf("  window mapped:               %s\n", figure(median(times(toPlay, &Run::mapped))).c_str());
    printf("  first frame, the menu:       %s (signed in before it, the password hashed)\n",
           figure(median(times(toPlay, &Run::menu))).c_str());
    printf("startup to first playing frame, world shader built: %s  %s; missed %d of %d\n", figure(median(play)).c_str(),
           spread(play).c_str(), misses(play), runs);
    printf("  CPU time of the game by then: %s\n", figure(median(times(toPlay, &Run::playCpu))).c_str());
    BenchVerdict verdict;
    if (!met) verdict.missed.push_back("first sign-in frame " + figure(d) + " (target < " + figure(kTargetMs) + ")");
    // A start that failed is a fault of the game, whatever the medians say.
    if (misses(dark) + misses(play) > 0)
        verdict.missed.push_back(std::to_string(misses(dark)) + " first starts and " + std::to_string(misses(play)) +
                                 " starts to play never showed their frame");
    return benchFinish("bench_startup", verdict);
}
