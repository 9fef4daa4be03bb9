// The player's settings: the record, its defaults and limits, the actions
// a key can be bound to, and "settings.ini" in the game's configuration
// directory, read leniently and written whole.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

// Everything a key can be bound to. Esc is not among them: it always
// cancels, closes and leaves.
enum Action {
    kActForward,
    kActBack,
    kActLeft,
    kActRight,
    kActJump,        // also flies up
    kActFlyDown,
    kActDash,
    kActPickUp,
    kActGrenade,
    kActSwitchWeapon,
    kActShop,
    kActChat,
    kActView,        // first / third person
    kActCursor,      // frees or captures the mouse
    kActSettings,
    kActDevFly,
    kActDevHips,
    kActDevKillAll,
    kActSlot1,       // kActSlot1 + i selects hotbar slot i
    kActSlot2,
    kActSlot3,
    kActSlot4,
    kActSlot5,
    kActSlot6,
    kActSlot7,
    kActSlot8,
    kActSlot9,
    kActionCount
};

// No action for this key.
const int kNoAction = -1;

// Limits and defaults. Sensitivity multiplies the base look speed.
const float kSensitivityMin = 0.1f, kSensitivityMax = 5.0f, kSensitivityDefault = 1.0f;
const int kFieldOfViewMin = 60, kFieldOfViewMax = 100, kFieldOfViewDefault = 60;
const int kVolumeMin = 0, kVolumeMax = 100, kVolumeDefault = 100;   // percent
const float kUiScaleMin = 0.5f, kUiScaleMax = 3.0f, kUiScaleDefault = 1.0f;
const int kWindowWidthMin = 800, kWindowHeightMin = 600;
const int kWindowWidthMax = 7680, kWindowHeightMax = 4320;
const int kWindowWidthDefault = 800, kWindowHeightDefault = 600;
// The right stick turns the view at its own sensitivity; each stick ignores
// a tilt within the dead zone (a fraction of full tilt), where worn sticks rest.
const float kPadLookSensitivityMin = 0.1f, kPadLookSensitivityMax = 5.0f, kPadLookSensitivityDefault = 1.0f;
const float kPadDeadZoneMin = 0.0f, kPadDeadZoneMax = 0.9f, kPadDeadZoneDefault = 0.2f;

// The language the game speaks: the system's, or one the player chose.
enum LanguageChoice { kLanguageSystem, kLanguageRussian, kLanguageEnglish, kLanguageChoiceCount };

// A choice's value in the file ("system", "ru", "en"); the Russian and
// English ones are also the languages' catalog names.
const char* languageChoiceName(int choice);

struct Settings {
    float mouseSensitivity;
    bool invertY;
    int fieldOfView;        // degrees, vertical
    int masterVolume;       // percent
    int effectsVolume;      // percent
    int worldVolume;        // percent: what zombies do
    int uiVolume;           // percent: pickups, purchases, waves
    bool fullscreen;
    bool vsync;
    float uiScale;
    int windowWidth, windowHeight;
    float padLookSensitivity;
    float padDeadZone;
    bool reduceMotion;      // no shaking of the view
    int language;           // a LanguageChoice
    SDL_Keycode keys[kActionCount];   // SDLK_UNKNOWN: unbound
};

Settings defaultSettings();
bool sameSettings(const Settings& a, const Settings& b);

// "Reset to defaults": every setting back to defaults but the window's
// size, which is where the player left the window rather than a choice.
Settings resetSettings(const Settings& now, const Settings& defaults);

// The action's name in the file ("forward") and on the screen ("Вперёд").
const char* actionKey(int action);
const char* actionLabel(int action);

// A key's name as the file and the screen show it ("W", "Left Shift").
std::string keyName(SDL_Keycode key);

// The key a name stands for; SDLK_UNKNOWN for no key or one that cannot be
// bound (Esc).
SDL_Keycode keyFromName(const std::string& name);

// The same modifier key on the other side (Right Shift for Left Shift, and
// so on for Ctrl and Alt); SDLK_UNKNOWN for any other key.
SDL_Keycode keyOtherSide(SDL_Keycode key);

// A pressed key answers to a binding when it is the bound key or, for
// Shift, Ctrl and Alt, the same key on the other side.
bool keyMatches(SDL_Keycode bound, SDL_Keycode pressed);

// The action key is bound to in s, or kNoAction.
int actionOfKey(const Settings& s, SDL_Keycode key);

// How a rebinding went.
enum BindResult {
    kBindDone,        // the action has the key now
    kBindSwapped,     // and the action that had it took the old key
    kBindRefused,     // Esc, or no key at all: nothing changed
};

// Binds key to action. A key another action holds is swapped: that action
// gets this one's old key, so every action keeps a key. msg (of msgCap
// bytes) says what happened in the player's words.
BindResult bindKey(Settings& s, int action, SDL_Keycode key, char* msg, size_t msgCap);

// Reads settings.ini text over defaults (this machine's: the UI scale may
// follow the display): every valid line counts, and
// every problem (unknown section or key, a bad value, a line that is not
// "key = value", a key bound twice) is one entry of problems, the file's
// line number first. Never fails.
Settings parseSettings(const std::string& text, std::vector<std::string>& problems,
                       const Settings& defaults = defaultSettings());

// The file's text for s: comments, sections, "key = value" lines.
std::string formatSettings(const Settings& s);

// The file's path in the configuration directory; false without a home.
bool settingsPath(std::string& path, bool createDir);

// Loads the file over defaults: those alone when it is missing; problems as
// parseSettings gives them (and one for a file that cannot be read).
Settings loadSettings(std::vector<std::string>& problems, const Settings& defaults = defaultSettings());

// Writes the file whole (a crash leaves the old one or the new one).
bool saveSettings(const Settings& s);
