#include "game/window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/world.h"
#include "platform/files.h"
#include "render/view.h"
#include "ui/layout.h"

namespace {

const char kPlacementFile[] = "window.ini";
const unsigned kPrivateFile = 0600;
const char kWidthKey[] = "windowWidth", kHeightKey[] = "windowHeight", kFullscreenKeyName[] = "fullscreen";

float fieldOfView = kDefaultFieldOfView;
// The size the window last had while not fullscreen: what a restart reopens.
int windowedW = kStartWidth, windowedH = kStartHeight;

bool placementPath(std::string& path, bool create) {
    std::string dir;
    if (!gameConfigDir(dir, create)) return false;
    path = dir + "/" + kPlacementFile;
    return true;
}

bool isFullscreen(SDL_Window* win) { return (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

// A whole number with nothing after it, within [lo, hi].
bool parseInt(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Beyond any screen made: a number past this is garbage, not a size.
const long kLargestSide = 16384;

}  // namespace

WindowPlacement windowPlacementDefault(float uiScale) {
    return {(int)std::lround(kStartWidth * uiScale), (int)std::lround(kStartHeight * uiScale), false};
}

WindowPlacement windowPlacementFit(WindowPlacement p, int maxW, int maxH) {
    if (maxW > 0 && p.width > maxW) p.width = maxW;
    if (maxH > 0 && p.height > maxH) p.height = maxH;
    if (p.width < kDesignWidth) p.width = kDesignWidth;
    if (p.height < kDesignHeight) p.height = kDesignHeight;
    return p;
}

std::string windowPlacementText(const WindowPlacement& p) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s=%d\n%s=%d\n%s=%d\n", kWidthKey, p.width, kHeightKey, p.height, kFullscreenKeyName,
             p.fullscreen ? 1 : 0);
    return buf;
}

WindowPlacement windowPlacementParse(const std::string& text) {
    WindowPlacement p = windowPlacementDefault();
    size_t at = 0;
    int lineNo = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        lineNo++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t eq = line.find('=');
        std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
        long v = 0;
        bool ok = eq != std::string::npos;
        if (ok && key == kWidthKey && (ok = parseInt(value.c_str(), 1, kLargestSide, v))) p.width = (int)v;
        else if (ok && key == kHeightKey && (ok = parseInt(value.c_str(), 1, kLargestSide, v))) p.height = (int)v;
        else if (ok && key == kFullscreenKeyName && (ok = parseInt(value.c_str(), 0, 1, v))) p.fullscreen = v == 1;
        else if (ok && key != kWidthKey && key != kHeightKey && key != kFullscreenKeyName) ok = false;
        if (!ok) printf("[CFG] %s line %d ignored: %.60s\n", kPlacementFile, lineNo, line.c_str());
    }
    return p;
}

bool windowPlacementLoad(WindowPlacement& out) {
    std::string path;
    if (!placementPath(path, false)) return false;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    std::string text;
    char buf[256];
    size_t n;
    // A placement is three short lines; anything far longer is not one.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < sizeof buf * 4) text.append(buf, n);
    fclose(f);
    out = windowPlacementParse(text);
    return true;
}

void windowPlacementSave(const WindowPlacement& p) {
    std::string path;
    if (!placementPath(path, true) || !replaceFileWhole(path.c_str(), windowPlacementText(p), kPrivateFile))
        printf("[CFG] Could not keep the window size in %s\n", kPlacementFile);
}

SDL_Window* windowOpen(const char* title, WindowPlacement& p) {
    SDL_Rect screen = {0, 0, 0, 0};
    SDL_GetDisplayUsableBounds(0, &screen);
    p = windowPlacementFit(p, screen.w, screen.h);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (p.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* win = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, p.width, p.height, flags);
    if (!win) return nullptr;
    // Every screen is laid out for at least 800 x 600.
    SDL_SetWindowMinimumSize(win, kDesignWidth, kDesignHeight);
    windowedW = p.width;
    windowedH = p.height;
    return win;
}

void windowFitView(SDL_Window* win) {
    SDL_GetWindowSize(win, &sw, &sh);
    if (!isFullscreen(win)) {
        windowedW = sw;
        windowedH = sh;
    }
    applyWorldView(fieldOfView, sw, sh);
}

void windowSetFieldOfView(SDL_Window* win, float degrees) {
    fieldOfView = degrees;
    windowFitView(win);
}

void windowToggleFullscreen(SDL_Window* win) {
    Uint32 mode = isFullscreen(win) ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
    // The size change that follows comes as an event and refits the view.
    if (SDL_SetWindowFullscreen(win, mode) != 0) printf("[SDL] Fullscreen unavailable: %s\n", SDL_GetError());
}

bool windowHandleEvent(SDL_Window* win, const SDL_Event& e) {
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
        e.window.windowID == SDL_GetWindowID(win)) {
        windowFitView(win);
        return true;
    }
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == kFullscreenKey && !e.key.repeat) {
        windowToggleFullscreen(win);
        return true;
    }
    return false;
}

WindowPlacement windowPlacementNow(SDL_Window* win) { return {windowedW, windowedH, isFullscreen(win)}; }

float displayDpi(int displayIndex) {
    float ddpi = 0;
    if (SDL_GetDisplayDPI(displayIndex, &ddpi, nullptr, nullptr) != 0) return 0;
    return ddpi;
}
