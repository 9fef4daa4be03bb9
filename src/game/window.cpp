#include "game/window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/world.h"
#include "game/options.h"
#include "platform/files.h"
#include "store/settings.h"
#include "ui/layout.h"

namespace {

// The size the window last had while not fullscreen: what a restart reopens.
int windowedW = kStartWidth, windowedH = kStartHeight;

bool isFullscreen(SDL_Window* win) { return (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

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

bool windowPlacementLoad(WindowPlacement& out) {
    std::string path;
    if (!settingsPath(path, false) || !pathExists(path.c_str())) return false;
    // Read again for the window alone, before there is one; its problems
    // are reported once, when the settings are put in force.
    std::vector<std::string> reportedLater;
    Settings s = loadSettings(reportedLater, defaultSettings());
    out = {s.windowWidth, s.windowHeight, s.fullscreen};
    return true;
}

void windowPlacementSave(const WindowPlacement& p) { settingsRememberWindow(p.width, p.height, p.fullscreen); }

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
    applyProjection();
}

void windowToggleFullscreen(SDL_Window* win) {
    Uint32 mode = isFullscreen(win) ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
    // The size change that follows comes as an event and refits the view.
    if (SDL_SetWindowFullscreen(win, mode) != 0) printf("[SDL] Fullscreen unavailable: %s\n", SDL_GetError());
    // The settings screen shows, and the file keeps, the mode F11 chose.
    else settings.fullscreen = mode != 0;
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
