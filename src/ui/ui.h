// The UI layer: Dear ImGui on the SDL2 window with the legacy OpenGL 2
// renderer, the game's two fonts and its colour theme.
#pragma once

#include <SDL.h>

struct ImFont;

extern ImFont* gFontBody;    // 17 px regular; the atlas's default font
extern ImFont* gFontTitle;   // 26 px bold
// The UI scale every screen, the HUD and the hotbar are drawn at; 1 until
// imguiSetScale says otherwise.
extern float gUiScale;

// The window's size in pixels, as the last resize left it.
extern int sw, sh;

// Optional, before the window exists: starts building the font atlas on a
// thread of its own; imguiInit then waits for it and uses it. Without it
// imguiInit builds the same atlas itself (on the first frame).
void imguiPrepareFonts();
bool imguiInit(SDL_Window* window, void* glContext);
void imguiShutdown();
void imguiBeginFrame();
void imguiEndFrame();

// The frame's events, in place of SDL_PollEvent: imguiPumpEvents once at the
// start of each frame, then imguiTakeEvent until it returns false. Events
// the UI would merge with one already taken this frame wait for the next
// (see ui/frame_input.h).
void imguiPumpEvents();
bool imguiTakeEvent(SDL_Event& e);

// Adds the two fonts to the current context's atlas with their fall-backs:
// no body font gives the built-in one, no title font gives the body font.
void imguiLoadFonts(const char* bodyPath, const char* titlePath);

// The colour theme on top of the dark style.
void imguiApplyTheme();

// Grows text, padding and every screen's places by scale (clamped to the
// UI scale's range), from the theme's own sizes: calling it again never
// compounds. Takes effect when the next UI frame begins (the fonts are
// rasterised again at the new size then), so it may be called anywhere.
void imguiSetScale(float scale);
