/*
 * Maps the game's settings to an INI-style text file and back. kFields ties each section and key
 * to a Settings member through member pointers and a range; kActions gives each bindable action
 * its file key, label and default key. parseSettings, formatSettings and sameSettings all walk
 * these tables, so they stay in step. Parsing starts from the defaults, applies each valid line
 * and records one problem per bad line, then settles keys bound to two actions. loadSettings and
 * saveSettings wrap this with a size-limited read and a whole-file replace in the configuration
 * directory.
 */
#include "store/settings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lang/lang.h"
#include "platform/files.h"

namespace {

const char* const kFileName = "settings.ini";
const unsigned kFileMode = 0600;
// A settings file is a few hundred bytes; more is not a settings file.
const size_t kMaxFileBytes = 64 * 1024;
// A file of garbage would otherwise flood the console.
const size_t kMaxProblems = 50;
// Quoted parts of a bad line, cut to stay one readable console line.
const size_t kMaxQuoted = 40;
// Scale for rounding floats to the two decimals formatSettings writes.
const float kHundred = 100.0f;

// key is the action's name on a [keys] line. label is marked with N_ and translated through tr
// only when actionLabel shows it.
struct ActionInfo {
    const char* key;
    const char* label;
    SDL_Keycode defaultKey;
};

// Indexed by action number, so this order is the numbering used by Settings::keys and by lineOf in
// parseSettings.
const ActionInfo kActions[kActionCount] = {
    {"forward", N_("Forward"), SDLK_w},
    {"back", N_("Back"), SDLK_s},
    {"left", N_("Left"), SDLK_a},
    {"right", N_("Right"), SDLK_d},
    {"jump", N_("Jump / up in flight"), SDLK_SPACE},
    {"fly_down", N_("Down in flight"), SDLK_LCTRL},
    {"dash", N_("Dash"), SDLK_LSHIFT},
    {"pick_up", N_("Pick up"), SDLK_e},
    {"grenade", N_("Grenade"), SDLK_g},
    {"switch_weapon", N_("Switch weapon"), SDLK_q},
    {"shop", N_("Shop"), SDLK_b},
    {"chat", N_("Chat"), SDLK_t},
    {"view", N_("First / third person view"), SDLK_F5},
    {"cursor", N_("Mouse cursor"), SDLK_TAB},
    {"settings", N_("Settings"), SDLK_F10},
    {"dev_fly", N_("Fly (developer)"), SDLK_F1},
    {"dev_hips", N_("+100 HIP (developer)"), SDLK_F2},
    {"dev_kill_all", N_("Kill all (developer)"), SDLK_F3},
    {"slot_1", N_("Slot 1"), SDLK_1},
    {"slot_2", N_("Slot 2"), SDLK_2},
    {"slot_3", N_("Slot 3"), SDLK_3},
    {"slot_4", N_("Slot 4"), SDLK_4},
    {"slot_5", N_("Slot 5"), SDLK_5},
    {"slot_6", N_("Slot 6"), SDLK_6},
    {"slot_7", N_("Slot 7"), SDLK_7},
    {"slot_8", N_("Slot 8"), SDLK_8},
    {"slot_9", N_("Slot 9"), SDLK_9},
};

const char* const kKeysSection = "keys";

enum FieldKind { kFieldFloat, kFieldInt, kFieldBool, kFieldLanguage };

// Indexed by the choice stored in Settings::language. Parsing matches these names
// case-insensitively, and writing uses them as they stand.
const char* const kLanguageNames[kLanguageChoiceCount] = {"system", "ru", "en"};

// The kind picks which pointer is set: floats use f, ints and the language use i, and bools use b.
// min and max bound floats and ints; bools ignore them, and the language goes by the name list
// instead.
struct Field {
    const char* section;
    const char* key;
    FieldKind kind;
    float Settings::*f;
    int Settings::*i;
    bool Settings::*b;
    double min, max;
};

const Field kFields[] = {
    {"mouse", "sensitivity", kFieldFloat, &Settings::mouseSensitivity, nullptr, nullptr, kSensitivityMin,
     kSensitivityMax},
    {"mouse", "invert_y", kFieldBool, nullptr, nullptr, &Settings::invertY, 0, 0},
    {"view", "field_of_view", kFieldInt, nullptr, &Settings::fieldOfView, nullptr, kFieldOfViewMin, kFieldOfViewMax},
    {"view", "reduce_motion", kFieldBool, nullptr, nullptr, &Settings::reduceMotion, 0, 0},
    {"view", "language", kFieldLanguage, nullptr, &Settings::language, nullptr, 0, kLanguageChoiceCount - 1},
    {"sound", "master_volume", kFieldInt, nullptr, &Settings::masterVolume, nullptr, kVolumeMin, kVolumeMax},
    {"sound", "effects_volume", kFieldInt, nullptr, &Settings::effectsVolume, nullptr, kVolumeMin, kVolumeMax},
    {"sound", "world_volume", kFieldInt, nullptr, &Settings::worldVolume, nullptr, kVolumeMin, kVolumeMax},
    {"sound", "ui_volume", kFieldInt, nullptr, &Settings::uiVolume, nullptr, kVolumeMin, kVolumeMax},
    {"display", "fullscreen", kFieldBool, nullptr, nullptr, &Settings::fullscreen, 0, 0},
    {"display", "vsync", kFieldBool, nullptr, nullptr, &Settings::vsync, 0, 0},
    {"display", "ui_scale", kFieldFloat, &Settings::uiScale, nullptr, nullptr, kUiScaleMin, kUiScaleMax},
    {"display", "window_width", kFieldInt, nullptr, &Settings::windowWidth, nullptr, kWindowWidthMin,
     kWindowWidthMax},
    {"display", "window_height", kFieldInt, nullptr, &Settings::windowHeight, nullptr, kWindowHeightMin,
     kWindowHeightMax},
    {"gamepad", "look_sensitivity", kFieldFloat, &Settings::padLookSensitivity, nullptr, nullptr,
     kPadLookSensitivityMin, kPadLookSensitivityMax},
    {"gamepad", "dead_zone", kFieldFloat, &Settings::padDeadZone, nullptr, nullptr, kPadDeadZoneMin,
     kPadDeadZoneMax},
};
const int kFieldCount = (int)(sizeof kFields / sizeof kFields[0]);

// The sections in the order the file is written.
const char* const kSections[] = {"mouse", "view", "sound", "display", "gamepad", kKeysSection};

bool knownSection(const std::string& name) {
    for (const char* s : kSections)
        if (name == s) return true;
    return false;
}

// Strips spaces and tabs at both ends and a carriage return at the end, so a file with CRLF line
// endings parses like one with LF.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
    return s.substr(a, b - a);
}

// A part of the file fit to quote on the console: control bytes shown as
// '?', and cut short.
std::string quoted(const std::string& s) {
    // A 50-byte value shows its first 40 bytes and then "...", all inside the quotes; a tab shows
    // as '?'.
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < kMaxQuoted; i++) {
        unsigned char c = (unsigned char)s[i];
        out += (c < 0x20 || c == 0x7f) ? '?' : (char)c;
    }
    if (s.size() > kMaxQuoted) out += "...";
    return out + "\"";
}

bool parseFloat(const std::string& v, float& out) {
    float x = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), x);
    // from_chars must consume the whole value, so "1.5x" is refused. Infinity and NaN text, which
    // it parses, are refused by the isfinite check.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(x)) return false;
    out = x;
    return true;
}

bool parseInt(const std::string& v, int& out) {
    int x = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), x);
    // The whole value must be digits with an optional leading '-'. "10.5" stops at the dot and
    // "99999999999" is out of range, so both are refused.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return false;
    out = x;
    return true;
}

bool parseBool(const std::string& v, bool& out) {
    // Matched case-insensitively, so "Yes" and "OFF" count; anything else, an empty value
    // included, is refused.
    static const char* const yes[] = {"true", "yes", "on", "1"};
    static const char* const no[] = {"false", "no", "off", "0"};
    for (const char* w : yes)
        if (SDL_strcasecmp(v.c_str(), w) == 0) return out = true, true;
    for (const char* w : no)
        if (SDL_strcasecmp(v.c_str(), w) == 0) return out = false, true;
    return false;
}

// Wraps the caller's list. At most kMaxProblems messages go in, and later ones are only counted;
// close must run once at the end to add that count. A line of 0 gives a message with no line
// prefix.
struct Problems {
    std::vector<std::string>& list;
    size_t dropped = 0;
    void add(int line, const std::string& what) {
        if (list.size() >= kMaxProblems) {
            dropped++;
            return;
        }
        list.push_back(line > 0 ? "line " + std::to_string(line) + ": " + what : what);
    }
    void close() {
        if (dropped) list.push_back(std::to_string(dropped) + " more problems not listed");
    }
};

// One "key = value" line of a known section other than keys.
void applyField(Settings& s, const Field& f, const std::string& value, int line, Problems& p) {
    char range[64];
    bool ok = false;
    if (f.kind == kFieldFloat) {
        float x = 0;
        // The range is checked on the unrounded value; a valid 0.456 is then stored as round(45.6)
        // / 100 = 0.46.
        ok = parseFloat(value, x) && x >= (float)f.min && x <= (float)f.max;
        // Kept to the hundredths the file is written with, so it reads back the same.
        if (ok) s.*f.f = std::round(x * kHundred) / kHundred;
        snprintf(range, sizeof range, "a number from %.1f to %.1f", f.min, f.max);
    } else if (f.kind == kFieldInt) {
        int x = 0;
        ok = parseInt(value, x) && x >= (int)f.min && x <= (int)f.max;
        if (ok) s.*f.i = x;
        snprintf(range, sizeof range, "a whole number from %d to %d", (int)f.min, (int)f.max);
    } else if (f.kind == kFieldLanguage) {
        // Case-insensitive, so "RU" picks the same choice as "ru". The index stored is the name's
        // position in kLanguageNames.
        for (int c = 0; c < kLanguageChoiceCount; c++)
            if (SDL_strcasecmp(value.c_str(), kLanguageNames[c]) == 0) {
                s.*f.i = c;
                ok = true;
            }
        snprintf(range, sizeof range, "system, ru or en");
    } else {
        bool x = false;
        ok = parseBool(value, x);
        if (ok) s.*f.b = x;
        snprintf(range, sizeof range, "true or false");
    }
    // Every kind leaves the member unchanged on failure, which keeps the default or the value from
    // an earlier valid line for the same key.
    if (!ok)
        p.add(line, std::string(f.key) + " = " + quoted(value) + " is not " + range + "; the default is kept");
}

// Keys bound twice after the whole file is read: a key from a later line
// gives way to an earlier one, and a default to any line of the file. The
// action that gives way takes its default key when that is free, else none.
void settleDoubleKeys(Settings& s, const Settings& defaults, const int (&lineOf)[kActionCount], Problems& p) {
    for (int b = 0; b < kActionCount; b++) {
        for (int a = 0; a < kActionCount; a++) {
            // An action already cleared by an earlier pair is skipped here like any unbound one.
            if (a == b || s.keys[a] == SDLK_UNKNOWN || s.keys[b] == SDLK_UNKNOWN) continue;
            // keyMatches treats left and right modifiers as one key, so left Shift on one action
            // and right Shift on another clash too.
            if (!keyMatches(s.keys[a], s.keys[b])) continue;
            // b gives way when it comes later: a default (line 0) is last of all.
            int la = lineOf[a] ? lineOf[a] : 1 << 30, lb = lineOf[b] ? lineOf[b] : 1 << 30;
            if (lb < la || (lb == la && b < a)) continue;
            std::string key = keyName(s.keys[b]);
            SDL_Keycode fallback = defaults.keys[b];
            s.keys[b] = SDLK_UNKNOWN;
            // b is cleared before the check, so its own key is not counted against the fallback.
            // If another action holds the fallback, directly or through its other-side twin, b
            // stays unbound.
            if (actionOfKey(s, fallback) == kNoAction) s.keys[b] = fallback;
            // A default has no line, so the message goes under the line of the action that kept
            // the key; when both are defaults it has no prefix.
            p.add(lineOf[b] ? lineOf[b] : lineOf[a],
                  quoted(key) + " is bound to both " + actionKey(a) + " and " + actionKey(b) + "; " + actionKey(b) +
                      " gets " + (s.keys[b] == SDLK_UNKNOWN ? std::string("no key") : quoted(keyName(s.keys[b]))));
        }
    }
}

}  // namespace

// Sets every member that kFields names, and takes the keys from kActions in action order.
Settings defaultSettings() {
    Settings s;
    s.mouseSensitivity = kSensitivityDefault;
    s.invertY = false;
    s.fieldOfView = kFieldOfViewDefault;
    s.masterVolume = kVolumeDefault;
    s.effectsVolume = kVolumeDefault;
    s.worldVolume = kVolumeDefault;
    s.uiVolume = kVolumeDefault;
    s.fullscreen = false;
    s.vsync = true;
    s.uiScale = kUiScaleDefault;
    s.windowWidth = kWindowWidthDefault;
    s.windowHeight = kWindowHeightDefault;
    s.padLookSensitivity = kPadLookSensitivityDefault;
    s.padDeadZone = kPadDeadZoneDefault;
    s.reduceMotion = false;
    s.language = kLanguageSystem;
    for (int a = 0; a < kActionCount; a++) s.keys[a] = kActions[a].defaultKey;
    return s;
}

const char* languageChoiceName(int choice) {
    return choice >= 0 && choice < kLanguageChoiceCount ? kLanguageNames[choice] : kLanguageNames[kLanguageSystem];
}

Settings resetSettings(const Settings& now, const Settings& defaults) {
    Settings s = defaults;
    s.windowWidth = now.windowWidth;
    s.windowHeight = now.windowHeight;
    // A player who reset into a language they cannot read would be lost.
    s.language = now.language;
    return s;
}

// Walks kFields, so it compares exactly the members the file holds, plus every key binding. Floats
// are compared for exact equality.
bool sameSettings(const Settings& a, const Settings& b) {
    for (const Field& f : kFields) {
        if (f.kind == kFieldFloat && a.*f.f != b.*f.f) return false;
        if ((f.kind == kFieldInt || f.kind == kFieldLanguage) && a.*f.i != b.*f.i) return false;
        if (f.kind == kFieldBool && a.*f.b != b.*f.b) return false;
    }
    for (int i = 0; i < kActionCount; i++)
        if (a.keys[i] != b.keys[i]) return false;
    return true;
}

// An out-of-range action gives an empty string instead of reading past kActions.
const char* actionKey(int action) { return action >= 0 && action < kActionCount ? kActions[action].key : ""; }
const char* actionLabel(int action) { return action >= 0 && action < kActionCount ? tr(kActions[action].label) : ""; }

std::string keyName(SDL_Keycode key) {
    if (key == SDLK_UNKNOWN) return "none";
    return SDL_GetKeyName(key);
}

SDL_Keycode keyFromName(const std::string& name) {
    if (name.empty() || SDL_strcasecmp(name.c_str(), "none") == 0) return SDLK_UNKNOWN;
    // Control characters would not survive the file.
    for (char c : name)
        if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7f) return SDLK_UNKNOWN;
    SDL_Keycode k = SDL_GetKeyFromName(name.c_str());
    // Esc is never bindable: bindKey refuses it, and refusing it here keeps a file from binding
    // it.
    if (k == SDLK_ESCAPE) return SDLK_UNKNOWN;
    // Only a name that reads back as itself: no stray bytes, no near-misses.
    if (k == SDLK_UNKNOWN || SDL_strcasecmp(keyName(k).c_str(), name.c_str()) != 0) return SDLK_UNKNOWN;
    return k;
}

// Pairs each left modifier with its right twin. Other keys give SDLK_UNKNOWN, which keyMatches
// never matches because it rejects an unknown pressed key first.
SDL_Keycode keyOtherSide(SDL_Keycode key) {
    switch (key) {
    case SDLK_LSHIFT: return SDLK_RSHIFT;
    case SDLK_RSHIFT: return SDLK_LSHIFT;
    case SDLK_LCTRL: return SDLK_RCTRL;
    case SDLK_RCTRL: return SDLK_LCTRL;
    case SDLK_LALT: return SDLK_RALT;
    case SDLK_RALT: return SDLK_LALT;
    default: return SDLK_UNKNOWN;
    }
}

bool keyMatches(SDL_Keycode bound, SDL_Keycode pressed) {
    if (bound == SDLK_UNKNOWN || pressed == SDLK_UNKNOWN) return false;
    return bound == pressed || keyOtherSide(bound) == pressed;
}

// Returns the lowest-numbered matching action, so when two actions share a key, the one earlier in
// kActions wins.
int actionOfKey(const Settings& s, SDL_Keycode key) {
    for (int a = 0; a < kActionCount; a++)
        if (keyMatches(s.keys[a], key)) return a;
    return kNoAction;
}

// Binding a key that another action holds swaps the two: that action takes this one's old key.
// With forward on W and back on S, binding W to back gives back W and forward S. If back had no
// key, forward is left with none.
BindResult bindKey(Settings& s, int action, SDL_Keycode key, char* msg, size_t msgCap) {
    if (action < 0 || action >= kActionCount) return kBindRefused;
    if (key == SDLK_UNKNOWN || key == SDLK_ESCAPE) {
        snprintf(msg, msgCap, "%s", tr("Esc cannot be bound: it cancels and closes"));
        return kBindRefused;
    }
    std::string name = keyName(key);
    int other = actionOfKey(s, key);
    // other equals action when the key, or its other-side twin, is already this action's own.
    if (other == action || other == kNoAction) {
        s.keys[action] = key;
        snprintf(msg, msgCap, tr("“%s”: %s"), actionLabel(action), name.c_str());
        return kBindDone;
    }
    SDL_Keycode old = s.keys[action];
    s.keys[other] = old;
    s.keys[action] = key;
    snprintf(msg, msgCap, tr("%s was on “%s” — they swapped: that one now has %s"), name.c_str(), actionLabel(other),
             keyName(old).c_str());
    return kBindSwapped;
}

Settings parseSettings(const std::string& text, std::vector<std::string>& problems, const Settings& defaults) {
    Settings s = defaults;
    Problems p{problems};
    // The file line of the [keys] entry that set each action, or 0 while the default holds;
    // settleDoubleKeys uses it to decide who keeps a shared key.
    int lineOf[kActionCount] = {};
    std::string section;
    bool sectionKnown = false;
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        // pos moves past the '\n'. When the last line has no break, pos ends beyond text.size()
        // and the loop stops.
        pos = end + 1;
        lineNo++;
        // A comment starts only at the first non-blank character; a '#' after a value is part of
        // the value, which then fails to parse.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                p.add(lineNo, quoted(line) + " is not a [section] line; the lines under it are skipped");
                // A non-empty placeholder keeps the following key lines from being reported as
                // coming before any section. sectionKnown false then skips them without a message
                // each.
                section = "?";
                sectionKnown = false;
                continue;
            }
            section = trim(line.substr(1, line.size() - 2));
            sectionKnown = knownSection(section);
            if (!sectionKnown) p.add(lineNo, "unknown section " + quoted(section) + "; its lines are skipped");
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            p.add(lineNo, quoted(line) + " is not a \"key = value\" line");
            continue;
        }
        // Checked before sectionKnown, so only lines above the first section header get this
        // message.
        if (section.empty()) {
            p.add(lineNo, quoted(line) + " comes before any section");
            continue;
        }
        // An unknown section was already reported once at its header.
        if (!sectionKnown) continue;
        // Split at the first '=', so a value may itself contain '='.
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (section == kKeysSection) {
            int action = kNoAction;
            for (int a = 0; a < kActionCount; a++)
                if (key == kActions[a].key) action = a;
            if (action == kNoAction) {
                p.add(lineNo, "unknown action " + quoted(key) + " in [keys]");
                continue;
            }
            SDL_Keycode k = keyFromName(value);
            // keyFromName gives SDLK_UNKNOWN both for "none" and for a name it refuses; only an
            // explicit "none" unbinds.
            if (k == SDLK_UNKNOWN && SDL_strcasecmp(value.c_str(), "none") != 0) {
                p.add(lineNo, key + " = " + quoted(value) + " is not a key that can be bound; the default is kept");
                continue;
            }
            s.keys[action] = k;
            // A later line for the same action overwrites both the key and its recorded line.
            lineOf[action] = lineNo;
            continue;
        }
        const Field* field = nullptr;
        for (int i = 0; i < kFieldCount; i++)
            if (section == kFields[i].section && key == kFields[i].key) field = &kFields[i];
        if (!field) {
            p.add(lineNo, "unknown key " + quoted(key) + " in [" + section + "]");
            continue;
        }
        applyField(s, *field, value, lineNo, p);
    }
    // Runs only after the last line, because who keeps a shared key can depend on lines further
    // down the file.
    settleDoubleKeys(s, defaults, lineOf, p);
    p.close();
    return s;
}

// Writes every section in kSections order and every key in table order, each value in a form
// parseSettings accepts. Floats get two decimals, matching applyField's rounding.
std::string formatSettings(const Settings& s) {
    std::string out = "# Brakvel settings. The game rewrites this file when a setting changes.\n";
    char buf[160];
    for (const char* section : kSections) {
        out += std::string("\n[") + section + "]\n";
        if (std::strcmp(section, kKeysSection) == 0) {
            for (int a = 0; a < kActionCount; a++)
                out += std::string(kActions[a].key) + " = " + keyName(s.keys[a]) + "\n";
            continue;
        }
        for (const Field& f : kFields) {
            if (std::strcmp(f.section, section) != 0) continue;
            if (f.kind == kFieldFloat) snprintf(buf, sizeof buf, "%s = %.2f\n", f.key, (double)(s.*f.f));
            else if (f.kind == kFieldInt) snprintf(buf, sizeof buf, "%s = %d\n", f.key, s.*f.i);
            else if (f.kind == kFieldLanguage) snprintf(buf, sizeof buf, "%s = %s\n", f.key, languageChoiceName(s.*f.i));
            else snprintf(buf, sizeof buf, "%s = %s\n", f.key, s.*f.b ? "true" : "false");
            out += buf;
        }
    }
    return out;
}

bool settingsPath(std::string& path, bool createDir) {
    std::string dir;
    // Loading passes false so that reading never creates the directory; saving passes true.
    if (!gameConfigDir(dir, createDir)) return false;
    path = dir + "/" + kFileName;
    return true;
}

Settings loadSettings(std::vector<std::string>& problems, const Settings& defaults) {
    std::string path;
    if (!settingsPath(path, false)) return defaults;
    FILE* f = openFile(path.c_str(), "rb");
    if (!f) {
        // A missing file is the normal first start and adds no problem. Any other open error is
        // reported, and the defaults are used.
        if (errno != ENOENT) problems.push_back("cannot read " + path + ": " + strerror(errno) + "; defaults used");
        return defaults;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while (text.size() <= kMaxFileBytes && (n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool tooLong = text.size() > kMaxFileBytes;
    fclose(f);
    if (tooLong) text.resize(kMaxFileBytes);
    Settings s = parseSettings(text, problems, defaults);
    // Pushed after parsing and straight into the list, so it follows the line messages and is not
    // counted against kMaxProblems.
    if (tooLong)
        problems.push_back(path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes; the rest is skipped");
    return s;
}

bool saveSettings(const Settings& s) {
    std::string path;
    if (!settingsPath(path, true)) return false;
    return replaceFileWhole(path.c_str(), formatSettings(s), kFileMode);
}
