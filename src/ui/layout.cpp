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

float uiScaleForDpi(float dpi) {
    if (!(dpi > 0)) return kMinUiScale;
    float steps = std::round(dpi / kBaseDpi / kUiScaleStep);
    return std::fmin(std::fmax(steps * kUiScaleStep, kMinUiScale), kMaxUiScale);
}

static float centredStart(int extent, float size) { return std::fmax(((float)extent - size) / 2, 0.0f); }

float designLeft(int w, float scale) { return centredStart(w, kDesignWidth * scale); }
float designTop(int h, float scale) { return centredStart(h, kDesignHeight * scale); }

static UiRect centredRect(int w, int h, float rw, float rh) {
    return {((float)w - rw) / 2, ((float)h - rh) / 2, rw, rh};
}

UiRect loginFormRect(int w, int h, float scale) { return centredRect(w, h, kLoginW * scale, kLoginH * scale); }
UiRect gameShopRect(int w, int h, float scale) { return centredRect(w, h, kGameShopW * scale, kGameShopH * scale); }

UiRect shopListRect(int w, int h, float scale) {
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
    float barWidth = kHotbarSlots * slot + (kHotbarSlots - 1) * gap;
    return {((float)w - barWidth) / 2 + (slot + gap) * (float)i, (float)h - slot - kHotbarBottom * scale, slot, slot};
}
