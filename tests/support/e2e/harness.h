// End-to-end harness: a private Xvfb display, the real game binary in a
// scratch working directory, real input through xdotool, and screenshots
// read back from the X server.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "xvfb.h"

struct Rgb {
    int r, g, b;
};

struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;   // row-major, 3 bytes a pixel
    Rgb at(int x, int y) const;
    bool save(const std::string& ppmPath) const;
};

typedef XvfbProc XvfbDisplay;

// Starts Xvfb on a free display; false when it cannot.
bool startDisplay(XvfbDisplay& d);
void stopDisplay(XvfbDisplay& d);

struct Game {
    bool windows = false;             // the cross-built .exe under Wine (tests/wine only)
    Proc proc;
    std::string dir;                  // scratch working directory
    std::string outPath, errPath;     // captured standard output and error
    unsigned long window = 0;
};

// A fresh scratch directory holding a copy of the assets.
std::string makeScratchDir();

// A loopback port where nothing listens, the same for the whole run.
int unreachablePort();

// The environment entry that sends the game to the server on this loopback
// port, and to no other.
std::string serverAt(int port);

// Runs the game in dir on the display with extra environment entries
// ("NAME=value"); stdout and stderr go to files in dir. The game dials only
// unreachablePort() unless env names another server.
bool launchGame(Game& g, const XvfbDisplay& d, const std::string& dir, const std::vector<std::string>& env = {});

// Waits for a top-level window titled exactly title; 0 on time-out.
unsigned long waitForWindow(const XvfbDisplay& d, const char* title, double seconds);

bool windowSize(const XvfbDisplay& d, unsigned long win, int& w, int& h);
bool grabWindow(const XvfbDisplay& d, unsigned long win, Shot& shot);

// Polls screenshots until pred holds or the time runs out; the last shot is
// left in shot either way.
template <class Pred>
bool waitForShot(const XvfbDisplay& d, unsigned long win, Shot& shot, double seconds, Pred pred);

// xdotool on the display: focuses the window, then runs the arguments.
bool xdo(const XvfbDisplay& d, unsigned long win, const std::string& args);

// xdotool's arguments that hold ("keydown") or let go ("keyup") each key of
// a list ("w d").
std::string keyCommands(const std::string& verb, const std::string& keys);

// Long enough for a walk across the farm on a machine slowed to a few
// frames a second.
const double kWalkSeconds = 60;

// A walk: holds keys (xdotool names, "w d") in the walker's window until the
// watcher's window, which may be the walker's own, shows what seen looks
// for, then lets them go. Held, not timed: below 20 frames a second a
// frame's step is capped, so a held second walks less on a slow machine.
// False when the time runs out first; the keys are let go either way and
// the last shot is left in shot.
template <class Pred>
bool walkUntilSeen(const XvfbDisplay& walkerDisplay, unsigned long walker, const std::string& keys,
                   const XvfbDisplay& watcherDisplay, unsigned long watcher, Shot& shot, double seconds, Pred seen);

// Asks the window manager way to close the window (WM_DELETE_WINDOW).
bool requestClose(const XvfbDisplay& d, unsigned long win);

// Waits for the game to exit; returns its exit status, or -1 on time-out
// (the game is then killed), or 128+signal if it died on a signal.
int waitExit(Game& g, double seconds);
void killGame(Game& g);

std::string readFile(const std::string& path);
bool near(Rgb a, Rgb b, int tolerance);
double nowSeconds();
void sleepSeconds(double s);

// Polls pred until it holds or the time runs out.
template <class Pred>
bool waitUntil(double seconds, Pred pred) {
    double end = nowSeconds() + seconds;
    do {
        if (pred()) return true;
        sleepSeconds(0.1);
    } while (nowSeconds() < end);
    return false;
}

template <class Pred>
bool waitForShot(const XvfbDisplay& d, unsigned long win, Shot& shot, double seconds, Pred pred) {
    double end = nowSeconds() + seconds;
    do {
        if (grabWindow(d, win, shot) && pred(shot)) return true;
        sleepSeconds(0.1);
    } while (nowSeconds() < end);
    return false;
}

template <class Pred>
bool walkUntilSeen(const XvfbDisplay& walkerDisplay, unsigned long walker, const std::string& keys,
                   const XvfbDisplay& watcherDisplay, unsigned long watcher, Shot& shot, double seconds, Pred seen) {
    if (!xdo(walkerDisplay, walker, keyCommands("keydown", keys))) return false;
    bool arrived = waitForShot(watcherDisplay, watcher, shot, seconds, seen);
    return xdo(walkerDisplay, walker, keyCommands("keyup", keys)) && arrived;
}
