/*
 * Keeps the settings in force and pushes each one out to the projection, the mixer, the swap
 * interval, the UI scale, the window and the language. settingsStartUp loads the file and applies
 * everything once; after that, settingsChange applies only what differs from the settings it
 * replaces, and settingsSaveWhenIdle writes whenever the settings differ from savedSettings. The
 * settings screen edits a copy each frame and hands it to settingsChange. Key capture runs through
 * bindingAction: the screen sets it, and settingsKeyDown consumes it on the next key.
 */
#include "game/options.h"

#include <cstdio>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "core/math.h"
#include "game/loop.h"
#include "game/world.h"
#include "imgui.h"
#include "lang/lang.h"
#include "platform/gl.h"
#include "render/view.h"
#include "ui/hud.h"
#include "ui/settings_screen.h"
#include "ui/ui.h"

Settings settings = defaultSettings();
bool settingsOpen = false;
int bindingAction = kNoAction;
char settingsMsg[128] = "";

// Compared with settings on each save attempt to tell whether a write is due; it is also set after
// a failed write, so the same failure is not retried every frame.
static Settings savedSettings = defaultSettings();   // as the file has them
// Built in settingsStartUp; both the loader and Reset take their defaults from it.
static Settings machineDefaults = defaultSettings();  // with this display's UI scale

// A stored volume of 50 becomes a gain of 0.5.
static const float kPercent = 100.0f;

void applyProjection() { applyWorldView((float)settings.fieldOfView, sw, sh); }

void applyFullscreen(bool on) {
    SDL_Window* win = SDL_GL_GetCurrentWindow();
    // Without a current window nothing happens.
    if (win) SDL_SetWindowFullscreen(win, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

static void applyVolume() {
    snd.setGain((float)settings.masterVolume / kPercent);
    snd.setCategoryGain(kSoundEffects, (float)settings.effectsVolume / kPercent);
    snd.setCategoryGain(kSoundWorld, (float)settings.worldVolume / kPercent);
    snd.setCategoryGain(kSoundUi, (float)settings.uiVolume / kPercent);
}

static bool volumeChanged(const Settings& a, const Settings& b) {
    return a.masterVolume != b.masterVolume || a.effectsVolume != b.effectsVolume ||
           a.worldVolume != b.worldVolume || a.uiVolume != b.uiVolume;
}

static void applyVsync() { SDL_GL_SetSwapInterval(settings.vsync ? 1 : 0); }

static void applyUiScale() { imguiSetScale(settings.uiScale); }

// Every text looked up from the next frame on speaks the language chosen.
static void applyLanguage() {
    // The system choice asks for the system's language anew each time this runs; every other
    // choice uses its own name.
    langSet(settings.language == kLanguageSystem ? langOfSystem() : languageChoiceName(settings.language));
    printf("[UI] Language: %s\n", langCurrent());
}

void settingsChange(const Settings& next) {
    // Copied first because settings is overwritten before the comparisons are made.
    Settings before = settings;
    settings = next;
    if (next.fieldOfView != before.fieldOfView) applyProjection();
    if (volumeChanged(next, before)) applyVolume();
    if (next.vsync != before.vsync) applyVsync();
    if (next.uiScale != before.uiScale) applyUiScale();
    if (next.fullscreen != before.fullscreen) applyFullscreen(next.fullscreen);
    if (next.language != before.language) applyLanguage();
    // Done on every call, whatever changed, so the HUD's key labels always match the bindings.
    hudSetKeys(next);
    // Sensitivity, invert Y and the keys are read where they are used.
}

void settingsStartUp(float uiScale) {
    machineDefaults = defaultSettings();
    // Kept within kUiScaleMin and kUiScaleMax, so an out-of-range display scale becomes the nearer
    // limit.
    machineDefaults.uiScale = uiScale < kUiScaleMin ? kUiScaleMin : uiScale > kUiScaleMax ? kUiScaleMax : uiScale;
    std::vector<std::string> problems;
    Settings loaded = loadSettings(problems, machineDefaults);
    for (const std::string& p : problems) fprintf(stderr, "[CFG] %s\n", p.c_str());
    if (!problems.empty()) fprintf(stderr, "[CFG] Everything else in settings.ini is in force\n");
    // A damaged file stays as it is until the player changes a setting.
    savedSettings = loaded;
    settings = loaded;
    // With nothing earlier to compare against, every setting is applied here; fullscreen is only
    // switched on, never off.
    applyProjection();
    applyVolume();
    applyVsync();
    applyUiScale();
    applyLanguage();
    hudSetKeys(settings);
    if (settings.fullscreen) applyFullscreen(true);
}

void settingsSaveWhenIdle(bool controlHeld) {
    // A held control postpones the write; once it is released, the next call writes if the
    // settings still differ.
    if (controlHeld || sameSettings(settings, savedSettings)) return;
    if (saveSettings(settings)) {
        savedSettings = settings;
        return;
    }
    // The path is only needed for the message.
    std::string path;
    settingsPath(path, false);
    fprintf(stderr, "[CFG] Cannot write %s; the settings hold until the game ends\n", path.c_str());
    // Not again every frame: the next change tries once more.
    savedSettings = settings;
}

void settingsRememberWindow(int w, int h, bool fullscreen) {
    // Each side is clamped to its limits, so a window dragged below kWindowWidthMin is remembered
    // at kWindowWidthMin.
    settings.windowWidth = w < kWindowWidthMin ? kWindowWidthMin : w > kWindowWidthMax ? kWindowWidthMax : w;
    settings.windowHeight = h < kWindowHeightMin ? kWindowHeightMin : h > kWindowHeightMax ? kWindowHeightMax : h;
    settings.fullscreen = fullscreen;
}

void settingsShow(bool open) {
    settingsOpen = open;
    bindingAction = kNoAction;
    settingsMsg[0] = 0;
    // The cursor changes only in play: on closing it is captured again only if neither the shop
    // nor the chat still wants it.
    if (gameState == kStatePlaying) setMouseCapture(!open && !shopOpen && !chatOpen);
}

void settingsScreenFrame() {
    // The screen edits a copy; settingsChange then applies only the fields it changed.
    Settings draft = settings;
    int r = imguiSettings(draft, bindingAction, settingsMsg, sw, sh);
    if (r == kSettingsClose) {
        settingsShow(false);
    } else if (r == kSettingsReset) {
        draft = resetSettings(draft, machineDefaults);
        bindingAction = kNoAction;
        snprintf(settingsMsg, sizeof settingsMsg, tr("All settings back to defaults"));
    } else if (r >= kSettingsBindFirst) {
        // Results from kSettingsBindFirst on carry the action to bind: kSettingsBindFirst + 3
        // waits for a key for action 3.
        bindingAction = r - kSettingsBindFirst;
        settingsMsg[0] = 0;
    }
    // Runs on every path, Close included, so edits made in the same frame are kept.
    settingsChange(draft);
    // ImGui reports an item active while, for example, a slider is being dragged.
    settingsSaveWhenIdle(ImGui::IsAnyItemActive());
}

bool settingsKeyDown(SDL_Keycode key) {
    // False unless a key is awaited, so ordinary keys go on to the game.
    if (!settingsOpen || bindingAction == kNoAction) return false;
    if (key == SDLK_ESCAPE) {
        bindingAction = kNoAction;
        snprintf(settingsMsg, sizeof settingsMsg, tr("Cancelled"));
        return true;
    }
    Settings next = settings;
    // bindKey reports what it did in settingsMsg.
    bindKey(next, bindingAction, key, settingsMsg, sizeof settingsMsg);
    // One key ends the wait, whatever bindKey made of it.
    bindingAction = kNoAction;
    settingsChange(next);
    return true;
}

static bool scancodeHeld(SDL_Keycode key) {
    int n = 0;
    const Uint8* k = SDL_GetKeyboardState(&n);
    SDL_Scancode sc = SDL_GetScancodeFromKey(key);
    // The scancode must be a known one and lie within the state array SDL returned.
    return sc > SDL_SCANCODE_UNKNOWN && sc < n && k[sc];
}

bool actionHeld(int action) {
    SDL_Keycode key = settings.keys[action];
    if (key == SDLK_UNKNOWN) return false;
    // Shift, Ctrl and Alt answer on either side.
    SDL_Keycode twin = keyOtherSide(key);
    return scancodeHeld(key) || (twin != SDLK_UNKNOWN && scancodeHeld(twin));
}
