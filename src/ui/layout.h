// Where the screens and the HUD go in a w x h window at a UI scale: pure
// numbers, so any window size can be checked without one. Every screen was
// drawn for 800 x 600 at scale 1; there these give exactly those places.
#pragma once

#include "store/settings.h"

struct UiRect {
    float x, y, w, h;   // window pixels, origin top left
};

// The size every screen was laid out for, and the smallest window allowed.
const int kDesignWidth = kWindowWidthMin, kDesignHeight = kWindowHeightMin;

// UI scale: 1 is the 800 x 600 look; steps of a quarter up to three times.
const float kMinUiScale = 1.0f, kMaxUiScale = 3.0f, kUiScaleStep = 0.25f;
// The dots per inch a scale of 1 was made for.
const float kBaseDpi = 96.0f;

// The UI scale a display of dpi dots per inch starts with: the nearest
// step to dpi / 96, never below 1 nor above the maximum. An unknown DPI
// (zero or less) gives 1.
float uiScaleForDpi(float dpi);

// Top left of the 800 x 600 block a page's content keeps, centred in the
// window; never off its top or left edge.
float designLeft(int w, float scale);
float designTop(int h, float scale);

// The sign-in form proper, centred; its server row hangs below.
UiRect loginFormRect(int w, int h, float scale);
// The shop over the game, centred.
UiRect gameShopRect(int w, int h, float scale);
// The shop page's list of goods: under the top bar, centred, as wide as at
// 800 x 600, down to the bottom margin.
UiRect shopListRect(int w, int h, float scale);

// The HUD's health bar (top left) and radar square (top right).
UiRect healthBarRect(float scale);
UiRect radarRect(int w, float scale);

// Hotbar slot i of nine, centred at the bottom.
UiRect hotbarSlotRect(int i, int w, int h, float scale);

// The main menu's game card and what is on it. Play is where it always
// was ("ИГРАТЬ" offline, "Одному" online); online the card grows to hold
// "Вместе" beside it, the room code field with "Войти в комнату" under
// them, and the lobby's message line at the bottom.
struct GameCardPlaces {
    UiRect card, play, together, code, join, message;
};
GameCardPlaces gameCardPlaces(int w, int h, float scale, bool online);

// A teammate's row beside the HUD's health bar, i from the top: the name,
// then the small health bar.
UiRect mateNameRect(int i, float scale);
UiRect mateBarRect(int i, float scale);
// The room's code line, under the radar.
UiRect roomCodeRect(int w, float scale);
// The table of a room's results in the end panel: a header and rows lines.
UiRect resultsTableRect(int rows, int w, int h, float scale);
