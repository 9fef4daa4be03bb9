#include "e2e/harness.h"
#include "e2e/play_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "x11_find.h"

double nowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void sleepSeconds(double s) {
    timespec t = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
    nanosleep(&t, nullptr);
}

Rgb Shot::at(int x, int y) const {
    const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
    return {p[0], p[1], p[2]};
}

bool Shot::save(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    fwrite(rgb.data(), 1, rgb.size(), f);
    fclose(f);
    return true;
}

bool near(Rgb a, Rgb b, int tol) {
    return abs(a.r - b.r) <= tol && abs(a.g - b.g) <= tol && abs(a.b - b.b) <= tol;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool startDisplay(XvfbDisplay& d) {
    return xvfbStart(d, "1024x768x24");
}

void stopDisplay(XvfbDisplay& d) {
    xvfbStop(d);
}

std::string makeScratchDir() {
    char tmpl[] = "/tmp/brakvel-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    std::string dir = tmpl;
    std::string cmd = "cp -r '" BRAKVEL_ASSETS "/.' '" + dir + "/'";
    if (system(cmd.c_str()) != 0) return "";
    return dir;
}

int unreachablePort() {
    // Bound but never listening: a connect is refused at once, and no server
    // started meanwhile can take the port. Open until the tests end.
    static const int port = [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
            close(fd);
            return 0;
        }
        return (int)ntohs(a.sin_port);
    }();
    return port;
}

std::string serverAt(int port) { return "BRAKVEL_SERVER=127.0.0.1:" + std::to_string(port); }

bool launchGame(Game& g, const XvfbDisplay& d, const std::string& dir, const std::vector<std::string>& env) {
    g.dir = dir;
    g.outPath = dir + "/stdout.txt";
    g.errPath = dir + "/stderr.txt";
    if (!unreachablePort()) return false;
    Launch l;
    l.argv = {BRAKVEL_BIN};
    if (g.windows) {
#ifdef BRAKVEL_WINDOWS_EXE
        // The Wine prefix is shared by every test: its per-user settings
        // folder is emptied so that each game starts as a first start does,
        // then given what the test put in its own configuration folder (as
        // XDG_CONFIG_HOME is for the Linux game).
        l.argv = {"/bin/bash", BRAKVEL_WINE_RUN, BRAKVEL_WINDOWS_EXE};
        const std::string roaming = BRAKVEL_WINEPREFIX "/drive_c/users/*/AppData/Roaming";
        if (system(("rm -rf " + roaming + "/brakvel").c_str()) != 0) return false;
        std::string mine = dir + "/config/brakvel";
        if (access(mine.c_str(), F_OK) == 0 &&
            system(("for d in " + roaming + "; do cp -r '" + mine + "' \"$d/\"; done").c_str()) != 0)
            return false;
#else
        return false;
#endif
    }
    l.dir = dir;
    // Offline unless the test names its own server: never whatever happens
    // to listen on the game's default port. The configuration (settings,
    // the sealing key) in the scratch directory unless the test names its
    // own: never the settings of whoever runs the tests.
    // In Russian, the language the tests were first written against, whatever
    // the machine speaks, unless the test says otherwise.
    l.env = {"DISPLAY=" + d.name, "SDL_AUDIODRIVER=dummy", serverAt(unreachablePort()),
             "XDG_CONFIG_HOME=" + dir + "/config", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG=ru_RU.UTF-8"};
    l.env.insert(l.env.end(), env.begin(), env.end());
    l.outPath = g.outPath;
    l.errPath = g.errPath;
    return procStart(g.proc, l);
}

// Windows come and go while the tree is searched (a game that just quit
// leaves its window to the server to take down): a window gone mid-search
// is an error Xlib's default handler would end the whole test binary on.
static int ignoreXErrors(::Display*, XErrorEvent*) { return 0; }

unsigned long waitForWindow(const XvfbDisplay& d, const char* title, double seconds) {
    XSetErrorHandler(ignoreXErrors);
    double end = nowSeconds() + seconds;
    while (nowSeconds() < end) {
        ::Display* x = XOpenDisplay(d.name.c_str());
        if (x) {
            Window w = x11FindByTitle(x, DefaultRootWindow(x), title);
            XWindowAttributes a;
            bool mapped = w && XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
            XCloseDisplay(x);
            if (mapped) return w;
        }
        sleepSeconds(0.1);
    }
    return 0;
}

bool windowSize(const XvfbDisplay& d, unsigned long win, int& w, int& h) {
    ::Display* x = XOpenDisplay(d.name.c_str());
    if (!x) return false;
    XWindowAttributes a;
    bool ok = XGetWindowAttributes(x, win, &a);
    if (ok) { w = a.width; h = a.height; }
    XCloseDisplay(x);
    return ok;
}

static int shiftOf(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) { mask >>= 1; s++; }
    return s;
}

bool grabWindow(const XvfbDisplay& d, unsigned long win, Shot& shot) {
    ::Display* x = XOpenDisplay(d.name.c_str());
    if (!x) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, win, &a)) { XCloseDisplay(x); return false; }
    XImage* img = XGetImage(x, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) { XCloseDisplay(x); return false; }
    shot.w = a.width;
    shot.h = a.height;
    shot.rgb.resize((size_t)a.width * a.height * 3);
    int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask), bs = shiftOf(img->blue_mask);
    // The usual 32-bit pixels are read straight from the image: a call per
    // pixel would take the CPU the game being watched needs.
    bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    for (int y = 0; y < a.height; y++)
        for (int xx = 0; xx < a.width; xx++) {
            unsigned long p = direct ? *(const uint32_t*)(img->data + (size_t)y * img->bytes_per_line + (size_t)xx * 4)
                                     : XGetPixel(img, xx, y);
            unsigned char* o = &shot.rgb[((size_t)y * a.width + xx) * 3];
            o[0] = (p & img->red_mask) >> rs;
            o[1] = (p & img->green_mask) >> gs;
            o[2] = (p & img->blue_mask) >> bs;
        }
    XDestroyImage(img);
    XCloseDisplay(x);
    return true;
}

bool xdo(const XvfbDisplay& d, unsigned long win, const std::string& args) {
    // "%1" in the arguments names the window, as xdotool's own chaining does.
    std::string a = args, id = std::to_string(win);
    for (size_t at = a.find("%1"); at != std::string::npos; at = a.find("%1", at + id.size())) a.replace(at, 2, id);
    std::string cmd = "DISPLAY=" + d.name + " xdotool windowfocus --sync " + id + " " + a + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

std::string keyCommands(const std::string& verb, const std::string& keys) {
    std::istringstream in(keys);
    std::string key, out;
    while (in >> key) out += (out.empty() ? "" : " ") + verb + " " + key;
    return out;
}

bool requestClose(const XvfbDisplay& d, unsigned long win) {
    ::Display* x = XOpenDisplay(d.name.c_str());
    if (!x) return false;
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    bool ok = XSendEvent(x, win, False, NoEventMask, &e) != 0;
    XFlush(x);
    XCloseDisplay(x);
    return ok;
}

int waitExit(Game& g, double seconds) {
    return procWait(g.proc, static_cast<int>(seconds * 1000));
}

void killGame(Game& g) {
    procKill(g.proc);
}
XvfbDisplay PlayTest::display;
