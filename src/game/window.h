// The game window: any size from 800 x 600 up, desktop fullscreen on F11,
// and its size and mode remembered between runs.
#pragma once

#include <SDL.h>

#include <string>

// How the window opens: its size when not fullscreen, and whether it fills
// the screen.
struct WindowPlacement {
    int width, height;
    bool fullscreen;
};

inline bool samePlacement(const WindowPlacement& a, const WindowPlacement& b) {
    return a.width == b.width && a.height == b.height && a.fullscreen == b.fullscreen;
}

// The toggle between a window and the whole screen.
const SDL_Keycode kFullscreenKey = SDLK_F11;

// The placement of a first run: a window of 800 x 600 grown by the UI scale,
// so a high-DPI screen shows it at the size a common one does.
WindowPlacement windowPlacementDefault(float uiScale = 1.0f);

// p made openable on a maxW x maxH screen: no smaller than 800 x 600, no
// larger than the screen (unknown when maxW or maxH is 0 or less).
WindowPlacement windowPlacementFit(WindowPlacement p, int maxW, int maxH);

// The placement kept in settings.ini into out; false (out untouched) when
// there is no settings file yet. And the placement to keep there, saved with
// the settings.
bool windowPlacementLoad(WindowPlacement& out);
void windowPlacementSave(const WindowPlacement& p);

// Opens the game's resizable OpenGL window at p, first fitted to the screen
// (p then says how it opened); null on failure.
SDL_Window* windowOpen(const char* title, WindowPlacement& p);

// Reads the window's size into sw, sh and fits the viewport and the
// projection to it: once at start-up, again after every size change.
void windowFitView(SDL_Window* win);

// Size changes and F11; true when the event was the window's.
bool windowHandleEvent(SDL_Window* win, const SDL_Event& e);
void windowToggleFullscreen(SDL_Window* win);

// The placement to remember: the last size the window had while not
// fullscreen, and whether it is fullscreen now.
WindowPlacement windowPlacementNow(SDL_Window* win);

// A display's dots per inch (the first one is 0); 0 where SDL cannot tell.
float displayDpi(int displayIndex);
