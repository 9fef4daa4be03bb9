/*
 * Turns the fixed 800 x 600 layout into window pixels for a given window size and UI scale. Each
 * place is stored in design units and multiplied by the scale. Centred pieces take their start
 * from the window's spare width or height, and the game card's buttons are placed relative to the
 * card rather than the window. Nothing here keeps state, so calls can come in any order.
 */
#include "ui/layout.h"

#include <cmath>

#include "ui/hotbar.h"

// The places at 800 x 600, scale 1.
static const float kLoginW = 360, kLoginH = 340;
static const float kGameShopW = 380, kGameShopH = 370;
static const float kShopListTop = 56, kShopListSide = 14, kShopListBottom = 16;
static const float kHealthX = 10, kHealthY = 10, kHealthW = 212, kHealthH = 24;
static const float kRadarSide = 130, kRadarRight = 140, kRadarTop = 10;
static const float kSlot = 50, kSlotGap = 4, kHotbarBottom = 8;

// Written as !(dpi > 0) so NaN gives the minimum too. Example: dpi 144 gives 144 / 96 / 0.25 = 6
// steps, so 1.5; dpi 400 rounds to 17 steps, 4.25, and is clamped to 3.
float uiScaleForDpi(float dpi) {
    if (!(dpi > 0)) return kMinUiScale;
    float steps = std::round(dpi / kBaseDpi / kUiScaleStep);
    return std::fmin(std::fmax(steps * kUiScaleStep, kMinUiScale), kMaxUiScale);
}

// Clamped at 0: at w = 800 and scale 1.5 the 1200-wide block would start at -200, so it starts at
// 0 and runs off the right side instead.
static float centredStart(int extent, float size) { return std::fmax(((float)extent - size) / 2, 0.0f); }

float designLeft(int w, float scale) { return centredStart(w, kDesignWidth * scale); }
float designTop(int h, float scale) { return centredStart(h, kDesignHeight * scale); }

// Not clamped, unlike centredStart: a rect wider than the window gets a negative x.
static UiRect centredRect(int w, int h, float rw, float rh) {
    return {((float)w - rw) / 2, ((float)h - rh) / 2, rw, rh};
}

UiRect loginFormRect(int w, int h, float scale) { return centredRect(w, h, kLoginW * scale, kLoginH * scale); }
UiRect gameShopRect(int w, int h, float scale) { return centredRect(w, h, kGameShopW * scale, kGameShopH * scale); }

UiRect shopListRect(int w, int h, float scale) {
    // The lesser of the window less both side margins and the design width less them, scaled; at
    // 800 wide and scale 1 both give 772, with x = 14.
    float width = std::fmin((float)w - 2 * kShopListSide * scale, (kDesignWidth - 2 * kShopListSide) * scale);
    float top = kShopListTop * scale;
    return {((float)w - width) / 2, top, width, (float)h - top - kShopListBottom * scale};
}

UiRect healthBarRect(float scale) { return {kHealthX * scale, kHealthY * scale, kHealthW * scale, kHealthH * scale}; }

UiRect radarRect(int w, float scale) {
    return {(float)w - kRadarRight * scale, kRadarTop * scale, kRadarSide * scale, kRadarSide * scale};
}

UiRect hotbarSlotRect(int i, int w, int h, float scale) {
    float slot = kSlot * scale, gap = kSlotGap * scale;
    // All slots plus the gaps between them, with no gap after the last, so the bar is centred
    // exactly.
    float barWidth = kHotbarSlots * slot + (kHotbarSlots - 1) * gap;
    return {((float)w - barWidth) / 2 + (slot + gap) * (float)i, (float)h - slot - kHotbarBottom * scale, slot, slot};
}

// The game card, in the units of the 800 x 600 block. Playing alone keeps
// the place play always had, online or not.
static const float kCardX = 248, kCardY = 66, kCardW = 260, kCardH = 170, kCardOnlineH = 264;
static const UiRect kPlay = {152, 128, 100, 30}, kTogether = {12, 128, 130, 30};
static const UiRect kCodeField = {12, 186, 76, 26}, kJoin = {96, 186, 152, 26};
// Two lines: the longest of the lobby's refusals wraps once.
static const UiRect kCardMessage = {12, 218, 236, 40};

// r is in design units; ox and oy are already window pixels, so only r is scaled.
static UiRect placed(UiRect r, float ox, float oy, float scale) {
    return {ox + r.x * scale, oy + r.y * scale, r.w * scale, r.h * scale};
}

GameCardPlaces gameCardPlaces(int w, int h, float scale, bool online) {
    float left = designLeft(w, scale), top = designTop(h, scale);
    // Zeroed so that offline the together, code, join and message rects stay all zero.
    GameCardPlaces g = {};
    g.card = placed({kCardX, kCardY, kCardW, online ? kCardOnlineH : kCardH}, left, top, scale);
    g.play = placed(kPlay, g.card.x, g.card.y, scale);
    if (online) {
        g.together = placed(kTogether, g.card.x, g.card.y, scale);
        g.code = placed(kCodeField, g.card.x, g.card.y, scale);
        g.join = placed(kJoin, g.card.x, g.card.y, scale);
        g.message = placed(kCardMessage, g.card.x, g.card.y, scale);
    }
    return g;
}

// Teammates: a column right of the health bar, one short row each.
static const float kMateX = kHealthX + kHealthW + 10, kMateTop = kHealthY, kMateRow = 18;
// Name column starts at 232 design units, ten past the health bar's right edge.
static const float kMateNameW = 84, kMateBarW = 100, kMateBarH = 12, kMateBarDrop = 2;

UiRect mateNameRect(int i, float scale) {
    return {kMateX * scale, (kMateTop + kMateRow * (float)i) * scale, kMateNameW * scale, kMateRow * scale};
}

// The bar sits right of the name and 2 units below the row's top inside the 18-unit row.
UiRect mateBarRect(int i, float scale) {
    return {(kMateX + kMateNameW) * scale, (kMateTop + kMateRow * (float)i + kMateBarDrop) * scale,
            kMateBarW * scale, kMateBarH * scale};
}

static const float kRoomCodeGap = 6, kRoomCodeH = 18;

UiRect roomCodeRect(int w, float scale) {
    UiRect r = radarRect(w, scale);
    return {r.x, r.y + r.h + kRoomCodeGap * scale, r.w, kRoomCodeH * scale};
}

// Below the end panel's lines, which hang from the window's middle.
static const float kResultsTop = 70, kResultsW = 340, kResultsRow = 20;

UiRect resultsTableRect(int rows, int w, int h, float scale) {
    float width = kResultsW * scale;
    // rows + 1 lines make room for the header: 3 rows at scale 1 give 80 pixels.
    return {((float)w - width) / 2, (float)h / 2 + kResultsTop * scale, width,
            kResultsRow * (float)(rows + 1) * scale};
}
