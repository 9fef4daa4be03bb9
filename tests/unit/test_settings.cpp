// settings.ini: the parser over a table of good and bad files, the writer
// read back, key rebinding, and the file on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "game/loop.h"
#include "game/options.h"
#include "game/player.h"
#include "store/settings.h"
#include "ui/hud.h"
#include "unit/gl_context.h"
#include "unit/store_scratch.h"
#include "unit/world_fixture.h"

namespace {

// Each row is one parser case. text goes to parseSettings, expect edits a fresh copy of the
// defaults into the wanted result, and each entry of problems must be found, in order, in the
// matching reported problem.
struct ParseCase {
    const char* name;
    std::string text;
    std::function<void(Settings&)> expect;   // applied to the defaults
    std::vector<const char*> problems;       // one entry per problem: a part of its text
};

// Used as expect where the result must equal the defaults unchanged.
void nothing(Settings&) {}

// Formats the problem list, indented and one per line, for failure messages.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += "  " + s + "\n";
    return out;
}

// Rows cover trimming, comments, ranges and key conflicts. A later line overrides an earlier one,
// so "system" after "ru" gives back the default. When two file lines name one key, the first line
// keeps it and the later action returns to its default. When a file key is a default of another
// action, that action is left unbound. The last row is built with an explicit length of 13 so it
// keeps the embedded NUL; its unprintable bytes are reported as "?".
const ParseCase kParseCases[] = {
    {"Empty", "", nothing, {}},
    {"EveryValue",
     "[mouse]\nsensitivity = 2.5\ninvert_y = true\n[view]\nfield_of_view = 90\n"
     "[sound]\nmaster_volume = 40\neffects_volume = 0\nworld_volume = 30\nui_volume = 70\n"
     "[display]\nfullscreen = yes\nvsync = off\nui_scale = 1.75\nwindow_width = 1920\nwindow_height = 1080\n"
     "[keys]\nforward = Up\nback = Down\ndash = Right Shift\nchat = Return\n",
     [](Settings& s) {
         // Sets every field the text names; any field missed here would make sameSettings fail.
         s.mouseSensitivity = 2.5f;
         s.invertY = true;
         s.fieldOfView = 90;
         s.masterVolume = 40;
         s.effectsVolume = 0;
         s.worldVolume = 30;
         s.uiVolume = 70;
         s.fullscreen = true;
         s.vsync = false;
         s.uiScale = 1.75f;
         s.windowWidth = 1920;
         s.windowHeight = 1080;
         // Key names such as "Right Shift" and "Return" map to their SDL keycodes.
         s.keys[kActForward] = SDLK_UP;
         s.keys[kActBack] = SDLK_DOWN;
         s.keys[kActDash] = SDLK_RSHIFT;
         s.keys[kActChat] = SDLK_RETURN;
     },
     {}},
    {"CommentsBlanksSpacesAndWindowsLineEnds",
     "# mine\r\n; also a comment\r\n\r\n  [ view ]  \r\n\tfield_of_view=75\t\r\n[keys]\r\nforward =   i  \r\n",
     [](Settings& s) {
         // Blanks inside the brackets and around "=", tabs and CRLF endings are all stripped; the
         // lower-case "i" still maps to SDLK_i.
         s.fieldOfView = 75;
         s.keys[kActForward] = SDLK_i;
     },
     {}},
    {"ReduceMotion", "[view]\nreduce_motion = yes\n", [](Settings& s) { s.reduceMotion = true; }, {}},
    {"ReduceMotionNotABool", "[view]\nreduce_motion = maybe\n", nothing, {"line 2: reduce_motion = \"maybe\""}},
    {"LanguageRussian", "[view]\nlanguage = ru\n", [](Settings& s) { s.language = kLanguageRussian; }, {}},
    {"LanguageEnglishInCapitals", "[view]\nlanguage = EN\n", [](Settings& s) { s.language = kLanguageEnglish; }, {}},
    {"LanguageOfTheSystem", "[view]\nlanguage = ru\nlanguage = system\n", nothing, {}},
    {"LanguageUnknown", "[view]\nlanguage = klingon\n", nothing, {"line 2: language = \"klingon\" is not system, ru or en"}},
    {"TheLastOfTwoLinesCounts", "[mouse]\nsensitivity = 2\nsensitivity = 3\n",
     [](Settings& s) { s.mouseSensitivity = 3.0f; }, {}},
    {"UnknownKeyIsNamedAndTheRestLoads", "[mouse]\nspeed = 9\nsensitivity = 0.5\n",
     [](Settings& s) { s.mouseSensitivity = 0.5f; }, {"line 2: unknown key \"speed\" in [mouse]"}},
    {"UnknownSectionIsSkippedWhole", "[colours]\nsky = blue\nground = green\n[view]\nfield_of_view = 70\n",
     [](Settings& s) { s.fieldOfView = 70; }, {"line 1: unknown section \"colours\""}},
    {"NotANumber", "[mouse]\nsensitivity = fast\n", nothing, {"line 2: sensitivity = \"fast\" is not a number"}},
    {"DecimalComma", "[display]\nui_scale = 1,5\n", nothing, {"ui_scale = \"1,5\" is not a number"}},
    {"NumberWithTrailingText", "[view]\nfield_of_view = 70deg\n", nothing, {"field_of_view = \"70deg\""}},
    {"FieldOfViewAboveItsRange", "[view]\nfield_of_view = 120\n", nothing, {"from 60 to 100"}},
    {"FieldOfViewBelowItsRange", "[view]\nfield_of_view = 59\n", nothing, {"from 60 to 100"}},
    {"VolumeBelowZero", "[sound]\nmaster_volume = -1\neffects_volume = 100\n", nothing, {"master_volume"}},
    {"WorldAndUiVolumesAboveTheirRange", "[sound]\nworld_volume = 101\nui_volume = 250\n", nothing,
     {"line 2: world_volume", "line 3: ui_volume"}},
    {"NotANumberAtAll", "[mouse]\nsensitivity = nan\n", nothing, {"sensitivity = \"nan\""}},
    {"NotABool", "[mouse]\ninvert_y = maybe\n", nothing, {"invert_y = \"maybe\" is not true or false"}},
    {"Gamepad", "[gamepad]\nlook_sensitivity = 2.5\ndead_zone = 0.1\n",
     [](Settings& s) {
         // These values sit inside the allowed ranges; the next row shows that dead_zone 1 and
         // look_sensitivity 0 are refused.
         s.padLookSensitivity = 2.5f;
         s.padDeadZone = 0.1f;
     },
     {}},
    {"GamepadDeadZoneOfTheWholeStick", "[gamepad]\ndead_zone = 1\nlook_sensitivity = 0\n", nothing,
     {"line 2: dead_zone = \"1\" is not a number from 0.0 to 0.9", "line 3: look_sensitivity = \"0\""}},
    {"GarbageLineBetweenGoodOnes", "[view]\nfield_of_view = 80\nhello there\n[sound]\nmaster_volume = 10\n",
     [](Settings& s) {
         // The bad line is reported with its number, 3, and the lines on either side of it still
         // load.
         s.fieldOfView = 80;
         s.masterVolume = 10;
     },
     {"line 3: \"hello there\" is not a \"key = value\" line"}},
    {"ValueBeforeAnySection", "field_of_view = 80\n", nothing, {"line 1: \"field_of_view = 80\" comes before any section"}},
    {"UnclosedSectionSkipsItsLines", "[view\nfield_of_view = 80\n", nothing, {"line 1: \"[view\" is not a [section] line"}},
    {"UnknownKeyName", "[keys]\nforward = Wat\n", nothing, {"forward = \"Wat\" is not a key that can be bound"}},
    {"EscapeCannotBeBound", "[keys]\nchat = Escape\n", nothing, {"chat = \"Escape\""}},
    {"UnknownAction", "[keys]\nteleport = P\n", nothing, {"unknown action \"teleport\""}},
    {"NoneLeavesAnActionUnbound", "[keys]\ngrenade = none\n", [](Settings& s) { s.keys[kActGrenade] = SDLK_UNKNOWN; },
     {}},
    {"SwappedKeysAreNoConflict", "[keys]\nforward = S\nback = W\n",
     [](Settings& s) {
         // Swapping two keys within the file is no conflict, because each key ends up bound only
         // once.
         s.keys[kActForward] = SDLK_s;
         s.keys[kActBack] = SDLK_w;
     },
     {}},
    {"AKeyTwiceInTheFileGoesToTheFirstLine", "[keys]\nforward = K\nback = K\n",
     [](Settings& s) { s.keys[kActForward] = SDLK_k; }, {"line 3: \"K\" is bound to both forward and back; back gets \"S\""}},
    {"AFileKeyTakesADefaultsKey", "[keys]\njump = W\n",
     [](Settings& s) {
         // W is forward's default, so jump takes it and forward loses its key, and the problem
         // names forward.
         s.keys[kActJump] = SDLK_w;
         s.keys[kActForward] = SDLK_UNKNOWN;
     },
     {"line 2: \"W\" is bound to both jump and forward; forward gets no key"}},
    {"EitherShiftIsTheSameKey", "[keys]\njump = Right Shift\n",
     [](Settings& s) {
         // Right Shift counts as the same key as dash's default shift, so dash is left unbound.
         s.keys[kActJump] = SDLK_RSHIFT;
         s.keys[kActDash] = SDLK_UNKNOWN;
     },
     {"bound to both jump and dash"}},
    {"ControlBytesAndNoLineEnd", std::string("[view]\n\x01\x02\0\xff=\x7f", 13), nothing, {"unknown key \"???"}},
};

// Value-parameterised over kParseCases.
class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, LoadsWhatIsValidAndNamesEachProblem) {
    const ParseCase& c = GetParam();
    std::vector<std::string> problems;
    // This two-argument call starts from defaultSettings; got is compared with the defaults as
    // edited by expect, and the formatted text of got is printed on a mismatch.
    Settings got = parseSettings(c.text, problems);
    Settings want = defaultSettings();
    c.expect(want);
    EXPECT_TRUE(sameSettings(got, want)) << formatSettings(got);
    // Asserted first, so the loop below cannot index past c.problems.
    ASSERT_EQ(problems.size(), c.problems.size()) << joined(problems);
    for (size_t i = 0; i < problems.size(); i++)
        EXPECT_NE(problems[i].find(c.problems[i]), std::string::npos) << problems[i];
}

// The name generator uses each row's name as its test name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Table, SettingsParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// Every changed value, including an unbound slot, has to survive formatSettings followed by
// parseSettings. The last check makes sure s really differs from the defaults, so the round trip
// is not passing on defaults alone.
TEST(SettingsFile, WrittenTextReadsBackAsTheSameSettingsWithNoProblem) {
    Settings s = defaultSettings();
    s.mouseSensitivity = 0.35f;
    s.invertY = true;
    s.fieldOfView = 100;
    s.masterVolume = 0;
    s.effectsVolume = 55;
    s.worldVolume = 20;
    s.uiVolume = 85;
    s.fullscreen = true;
    s.vsync = false;
    s.uiScale = 2.25f;
    s.windowWidth = 2560;
    s.windowHeight = 1440;
    s.reduceMotion = true;
    s.language = kLanguageEnglish;
    s.keys[kActForward] = SDLK_UP;
    s.keys[kActFlyDown] = SDLK_RCTRL;
    s.keys[kActChat] = SDLK_SLASH;
    s.keys[kActSlot9] = SDLK_UNKNOWN;
    std::vector<std::string> problems;
    Settings back = parseSettings(formatSettings(s), problems);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_TRUE(sameSettings(back, s)) << formatSettings(back);
    EXPECT_FALSE(sameSettings(back, defaultSettings()));
}

// actionOfKey sending each default key back to its own action shows that no two actions share a
// default key; the formatted text must also hold an "action = KeyName" line for each action.
TEST(SettingsFile, EveryActionHasANameALabelAndADistinctDefaultKey) {
    Settings d = defaultSettings();
    std::string text = formatSettings(d);
    for (int a = 0; a < kActionCount; a++) {
        EXPECT_STRNE(actionKey(a), "");
        EXPECT_STRNE(actionLabel(a), "");
        EXPECT_NE(text.find(std::string(actionKey(a)) + " = " + keyName(d.keys[a])), std::string::npos) << a;
        EXPECT_EQ(actionOfKey(d, d.keys[a]), a) << actionKey(a);
    }
    EXPECT_EQ(d.fieldOfView, 60);
    EXPECT_EQ(d.keys[kActSettings], SDLK_F10);
}

// The third argument is the base for anything missing or bad, so an invalid ui_scale keeps the
// machine's 2.0. problems builds up across all three calls, and only the third adds one.
TEST(SettingsFile, WhatTheFileLeavesOutTakesThisMachinesDefault) {
    Settings machine = defaultSettings();
    machine.uiScale = 2.0f;
    std::vector<std::string> problems;
    EXPECT_FLOAT_EQ(parseSettings("[view]\nfield_of_view = 70\n", problems, machine).uiScale, 2.0f);
    EXPECT_FLOAT_EQ(parseSettings("[display]\nui_scale = 1.25\n", problems, machine).uiScale, 1.25f);
    EXPECT_FLOAT_EQ(parseSettings("[display]\nui_scale = huge\n", problems, machine).uiScale, 2.0f);
    EXPECT_EQ(problems.size(), 1u);
}

// 500 bad lines give 50 listed problems plus a summary entry for the other 450, so 51 in all.
TEST(SettingsFile, AFileOfGarbageIsCutShortOnTheConsole) {
    std::string text;
    for (int i = 0; i < 500; i++) text += "not a setting\n";
    std::vector<std::string> problems;
    Settings s = parseSettings(text, problems);
    EXPECT_TRUE(sameSettings(s, defaultSettings()));
    ASSERT_EQ(problems.size(), 51u);
    EXPECT_EQ(problems.back(), "450 more problems not listed");
}

// resetSettings brings back the defaults but keeps the window size and language from the current
// settings.
TEST(SettingsFile, ResetGivesTheDefaultsButKeepsTheWindowSizeAndTheLanguage) {
    Settings s = defaultSettings();
    s.fieldOfView = 90;
    s.fullscreen = true;
    s.keys[kActBack] = SDLK_k;
    s.windowWidth = 1280;
    s.windowHeight = 720;
    s.language = kLanguageRussian;
    Settings r = resetSettings(s, defaultSettings());
    Settings want = defaultSettings();
    want.windowWidth = 1280;
    want.windowHeight = 720;
    want.language = kLanguageRussian;
    EXPECT_TRUE(sameSettings(r, want)) << formatSettings(r);
}

// ------------------------------------------------------------ rebinding

struct BindCase {
    // Each row binds key to action on fresh defaults. result is the expected BindResult, expect
    // builds the wanted settings and message holds substrings of the text the player is told.
    const char* name;
    int action;
    SDL_Keycode key;
    BindResult result;
    std::function<void(Settings&)> expect;   // applied to the defaults
    SDL_Keycode freed;                       // no action holds it after; SDLK_UNKNOWN: no such key
    std::vector<const char*> message;        // parts of what the player is told
};

// A swap gives the displaced action the old key of the action being bound. The message names that
// action's label and key, and a refusal leaves the settings unchanged.
const BindCase kBindCases[] = {
    {"AFreeKeyIsTaken", kActBack, SDLK_k, kBindDone, [](Settings& s) { s.keys[kActBack] = SDLK_k; }, SDLK_s, {"K"}},
    {"AKeyInUseIsSwappedAndTheMessageSaysSo", kActForward, SDLK_g, kBindSwapped,
     [](Settings& s) {
         s.keys[kActForward] = SDLK_g;
         s.keys[kActGrenade] = SDLK_w;   // the grenade takes forward's old key
     },
     SDLK_UNKNOWN, {"Граната", "W"}},
    {"TheOtherShiftCountsAsInUse", kActJump, SDLK_RSHIFT, kBindSwapped,
     [](Settings& s) {
         s.keys[kActJump] = SDLK_RSHIFT;
         // Right Shift counts as dash's key, so dash takes jump's old Space.
         s.keys[kActDash] = SDLK_SPACE;
     },
     SDLK_UNKNOWN, {"Рывок"}},
    {"EscapeIsRefusedAndNothingChanges", kActChat, SDLK_ESCAPE, kBindRefused, nothing, SDLK_UNKNOWN, {"Esc"}},
};

// Lets gtest print a row by its name; BindCase holds a std::function and would otherwise be
// printed as raw bytes.
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class KeyBinding : public ::testing::TestWithParam<BindCase> {};

TEST_P(KeyBinding, BindsSwapsOrRefusesAndSaysWhat) {
    const BindCase& c = GetParam();
    Settings s = defaultSettings();
    char msg[128] = "";
    // bindKey writes the player's message into msg, within the size given.
    EXPECT_EQ(bindKey(s, c.action, c.key, msg, sizeof msg), c.result);
    Settings want = defaultSettings();
    c.expect(want);
    EXPECT_TRUE(sameSettings(s, want)) << formatSettings(s);
    // Skipped on refusal, since then the key is bound to nothing.
    if (c.result != kBindRefused) {
        EXPECT_EQ(actionOfKey(s, c.key), c.action);
    }
    // Only the free-key case sets freed: back's old key S must end up held by no action.
    if (c.freed != SDLK_UNKNOWN) {
        EXPECT_EQ(actionOfKey(s, c.freed), kNoAction) << "the old key is free";
    }
    EXPECT_STRNE(msg, "");
    for (const char* part : c.message) EXPECT_NE(std::string(msg).find(part), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Table, KeyBinding, ::testing::ValuesIn(kBindCases),
                         [](const ::testing::TestParamInfo<BindCase>& i) { return std::string(i.param.name); });

TEST(KeyBinding, KeyNamesReadBack) {
    const SDL_Keycode keys[] = {SDLK_w, SDLK_SPACE, SDLK_LSHIFT, SDLK_F10, SDLK_TAB, SDLK_1, SDLK_KP_PLUS, SDLK_SLASH};
    // keyName and keyFromName must round-trip. Lookup ignores case, Escape maps to SDLK_UNKNOWN
    // because it cannot be bound, and trailing text spoils a match.
    for (SDL_Keycode k : keys) EXPECT_EQ(keyFromName(keyName(k)), k) << keyName(k);
    EXPECT_EQ(keyFromName("w"), SDLK_w) << "any case";
    EXPECT_EQ(keyFromName("Escape"), SDLK_UNKNOWN);
    EXPECT_EQ(keyFromName("Left Shiftx"), SDLK_UNKNOWN);
}

TEST(KeyBinding, AnUnboundActionAnswersToNoKey) {
    Settings s = defaultSettings();
    s.keys[kActGrenade] = SDLK_UNKNOWN;
    // SDLK_UNKNOWN matches no action even while an action is unbound, so the unbound grenade never
    // fires, and its old G is free.
    EXPECT_EQ(actionOfKey(s, SDLK_UNKNOWN), kNoAction);
    EXPECT_EQ(actionOfKey(s, SDLK_g), kNoAction);
    EXPECT_EQ(actionOfKey(s, SDLK_d), kActRight);
}

// ------------------------------------------------------------ on disk

class SettingsDisk : public ::testing::Test {
protected:
    // Keeps the earlier XDG_CONFIG_HOME so TearDown can restore it; the settings live under it at
    // brakvel/settings.ini.
    SavedEnv xdg;
    std::string dir;
    void SetUp() override {
        xdg = saveEnv("XDG_CONFIG_HOME");
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        // The assert stops SetUp before an empty path could be set; overwrite 1 replaces any
        // existing value.
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        removeScratchDir(dir);
        restoreEnv(xdg);
    }
};

// A missing file gives the defaults and reports no problem.
TEST_F(SettingsDisk, NoFileGivesTheDefaultsQuietly) {
    std::vector<std::string> problems;
    EXPECT_TRUE(sameSettings(loadSettings(problems), defaultSettings()));
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST_F(SettingsDisk, SavedIsLoadedPrivateAndWithNoTemporaryLeft) {
    Settings s = defaultSettings();
    s.fieldOfView = 85;
    s.keys[kActBack] = SDLK_k;
    ASSERT_TRUE(saveSettings(s));
    std::string path = dir + "/brakvel/settings.ini";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read and write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readBytes(path).find("back = K\n"), std::string::npos) << readBytes(path);
    int entries = 0;
    // Counts regular files; a temporary left behind by the save would make the count 2.
    for (const auto& e : std::filesystem::directory_iterator(dir + "/brakvel")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << "only settings.ini";
    std::vector<std::string> problems;
    EXPECT_TRUE(sameSettings(loadSettings(problems), s));
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST_F(SettingsDisk, AHugeFileIsReadOnlyAsFarAsItsLimit) {
    ASSERT_EQ(mkdir((dir + "/brakvel").c_str(), 0700), 0);
    // One valid line is followed by 200000 comment characters. The loader keeps field_of_view 90
    // and reports one problem saying that the rest was skipped.
    writeBytes(dir + "/brakvel/settings.ini", "[view]\nfield_of_view = 90\n" + std::string(200000, '#'));
    std::vector<std::string> problems;
    Settings s = loadSettings(problems);
    EXPECT_EQ(s.fieldOfView, 90);
    ASSERT_EQ(problems.size(), 1u) << joined(problems);
    EXPECT_NE(problems[0].find("the rest is skipped"), std::string::npos);
}

// ------------------------------------------------------------ in force

class SettingsInForce : public WorldTest {
protected:
    // settings is shared global state, so it is reset here for the tests that follow.
    void TearDown() override {
        settings = defaultSettings();
        WorldTest::TearDown();
    }
};

TEST_F(SettingsInForce, SensitivityAndInvertYTakeEffectOnTheNextMove) {
    LoopState s = loopStart();
    float yaw = localPlayer().body.yaw, pitch = s.pitch;
    // A move of 10 by 10 pixels at 0.15 degrees a pixel turns yaw by 1.5 and pitch by -1.5.
    playerLook(s, 10, 10);
    float yawStep = localPlayer().body.yaw - yaw, pitchStep = s.pitch - pitch;
    EXPECT_FLOAT_EQ(yawStep, 1.5f) << "0.15 degrees a pixel by default";
    EXPECT_FLOAT_EQ(pitchStep, -1.5f) << "moving the mouse down looks down";

    // Sensitivity multiplies the step and invertY flips the pitch sign, so the next move gives yaw
    // +3.0 and pitch +3.0.
    settings.mouseSensitivity = 2.0f;
    settings.invertY = true;
    yaw = localPlayer().body.yaw;
    pitch = s.pitch;
    playerLook(s, 10, 10);
    EXPECT_FLOAT_EQ(localPlayer().body.yaw - yaw, 2 * yawStep);
    EXPECT_FLOAT_EQ(s.pitch - pitch, -2 * pitchStep) << "inverted: the mouse down looks up";
}

TEST_F(SettingsInForce, ARemappedKeyActsAndTheOldOneNoLonger) {
    LoopState s = loopStart();
    gameState = kStatePlaying;
    char msg[128];
    // Binding on the live settings takes effect in handleEvent at once, and F5, the default view
    // key, no longer toggles fpsMode.
    bindKey(settings, kActView, SDLK_v, msg, sizeof msg);
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_F5;
    bool before = fpsMode;
    handleEvent(e, s);
    EXPECT_EQ(fpsMode, before) << "F5 is no longer the view key";
    e.key.keysym.sym = SDLK_v;
    handleEvent(e, s);
    EXPECT_NE(fpsMode, before);
}

TEST_F(SettingsInForce, WhileTheScreenWaitsAKeyIsBoundAndEscCancels) {
    LoopState s = loopStart();
    gameState = kStatePlaying;
    settingsOpen = true;
    // A bindingAction other than kNoAction means the settings screen is waiting for a key.
    bindingAction = kActGrenade;
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_ESCAPE;
    handleEvent(e, s);
    EXPECT_EQ(bindingAction, kNoAction);
    EXPECT_TRUE(settingsOpen) << "Esc cancelled the wait only";
    EXPECT_EQ(gameState, kStatePlaying);
    // Cancelling leaves the grenade on its default G.
    EXPECT_EQ(settings.keys[kActGrenade], SDLK_g);

    bindingAction = kActGrenade;
    e.key.keysym.sym = SDLK_h;
    handleEvent(e, s);
    // Any other key is bound to the waiting action and ends the wait, while play goes on.
    EXPECT_EQ(settings.keys[kActGrenade], SDLK_h);
    EXPECT_EQ(bindingAction, kNoAction);
    EXPECT_EQ(gameState, kStatePlaying);

    e.key.keysym.sym = SDLK_ESCAPE;
    handleEvent(e, s);
    EXPECT_FALSE(settingsOpen) << "Esc with nothing waiting closes the screen";
    EXPECT_EQ(gameState, kStatePlaying) << "and stays in play";
    settingsOpen = false;
}

TEST_F(SettingsInForce, TheSettingsKeyOpensTheScreenInPlayAndTheGameKeysWaitTillItCloses) {
    LoopState s = loopStart();
    gameState = kStatePlaying;
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    // F10, the default settings key, opens the screen during play, F5 is ignored while it is up,
    // and F10 again closes it.
    e.key.keysym.sym = SDLK_F10;
    handleEvent(e, s);
    EXPECT_TRUE(settingsOpen);
    bool view = fpsMode;
    e.key.keysym.sym = SDLK_F5;
    handleEvent(e, s);
    EXPECT_EQ(fpsMode, view) << "F5 waits while the screen is up";
    e.key.keysym.sym = SDLK_F10;
    handleEvent(e, s);
    EXPECT_FALSE(settingsOpen);
    EXPECT_EQ(gameState, kStatePlaying);
    e.key.keysym.sym = SDLK_F5;
    handleEvent(e, s);
    EXPECT_NE(fpsMode, view);
}

TEST_F(SettingsInForce, TheFieldOfViewChangesTheProjectionAtOnce) {
    REQUIRE_GL_CONTEXT();
    sw = sh = kGlTestSize;
    // The modelview mode is set first, so the check below shows that settingsChange leaves the
    // caller's mode as it was.
    glMatrixMode(GL_MODELVIEW);
    struct FovCase {
        int degrees;
        float focal;   // 1 / tan(half the angle), the matrix's [5]
    };
    // focal = 1 / tan(fov / 2). For 90, tan 45° = 1 gives 1; for 60, 1 / tan 30° gives 1.7320508;
    // for 100, 1 / tan 50° gives 0.8391.
    const FovCase cases[] = {{90, 1.0f}, {100, 0.83909963f}, {60, 1.7320508f}};
    for (const FovCase& c : cases) {
        Settings next = settings;
        next.fieldOfView = c.degrees;
        // Applying the new settings rebuilds the projection immediately.
        settingsChange(next);
        float m[16];
        glGetFloatv(GL_PROJECTION_MATRIX, m);
        EXPECT_NEAR(m[5], c.focal, 1e-4) << c.degrees;
        // In a square window the aspect ratio is 1, so m[0] equals m[5].
        EXPECT_NEAR(m[0], c.focal, 1e-4) << "a square window";
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW) << "the caller's matrix mode is left as it was";
    }
}

TEST(HudKeyNames, TheDefaultsGiveTheUsualLinesAndARebindingShowsAtOnce) {
    // hudSetKeys rebuilds the hudKeys strings from whatever keys are bound.
    hudSetKeys(defaultSettings());
    EXPECT_STREQ(hudKeys.help,
                 "WASD движение  SHIFT рывок  SPACE прыжок  G граната  Q оружие  B магазин  T чат  ESC меню");
    EXPECT_STREQ(hudKeys.dash, "Shift");
    EXPECT_STREQ(hudKeys.grenade, "G");
    EXPECT_STREQ(hudKeys.shopClose, "B — закрыть магазин");

    Settings s = defaultSettings();
    s.keys[kActForward] = SDLK_UP;
    s.keys[kActDash] = SDLK_RCTRL;
    s.keys[kActFlyDown] = SDLK_c;
    s.keys[kActGrenade] = SDLK_UNKNOWN;
    s.keys[kActShop] = SDLK_F4;
    hudSetKeys(s);
    // The rebound forward shows as UP in place of W, right Ctrl shows as CTRL or Ctrl, the unbound
    // grenade shows as "—" and the shop takes F4.
    EXPECT_STREQ(hudKeys.help,
                 "UP/A/S/D движение  CTRL рывок  SPACE прыжок  — граната  Q оружие  F4 магазин  T чат  ESC меню");
    EXPECT_STREQ(hudKeys.dash, "Ctrl");
    EXPECT_STREQ(hudKeys.grenade, "—");
    EXPECT_STREQ(hudKeys.shopClose, "F4 — закрыть магазин");
    // Puts hudKeys back to the defaults for later tests.
    hudSetKeys(defaultSettings());
}

TEST(MixerGain, ScalesWhatIsPlayingAtTheNextBuffer) {
    SoundSystem s;
    // Four buffers' worth of samples at 20000. Each callback fills one buffer of kSndBufferFrames
    // 16-bit samples, which is frames × 2 bytes.
    std::vector<int16_t> loud(4 * kSndBufferFrames, 20000);
    s.play(loud);
    std::vector<Uint8> bytes((size_t)kSndBufferFrames * 2);
    SoundSystem::callback(&s, bytes.data(), (int)bytes.size());
    int16_t first;
    memcpy(&first, bytes.data(), 2);
    EXPECT_EQ(first, 20000);
    // The new gain reaches the sound already playing at the next callback: 20000 × 0.25 = 5000.
    s.setGain(0.25f);
    SoundSystem::callback(&s, bytes.data(), (int)bytes.size());
    memcpy(&first, bytes.data(), 2);
    EXPECT_EQ(first, 5000) << "the same sound, quieter, mid-play";
    s.setGain(0.0f);
    SoundSystem::callback(&s, bytes.data(), (int)bytes.size());
    memcpy(&first, bytes.data(), 2);
    // A gain of 0 silences the rest of the sound.
    EXPECT_EQ(first, 0);
}

}  // namespace
