// The settings screen: edits the Settings it is given and reports the
// buttons; the caller puts the edits in force and saves them.
#pragma once

#include "store/settings.h"

// What the settings screen reports. kSettingsBindFirst + action: the
// player clicked that action's key and the next key press is for it.
enum SettingsCode {
    kSettingsNothing = 0,
    kSettingsClose = 1,
    kSettingsReset = 2,
    kSettingsBindFirst = 100,
};

// One frame of the screen, centred in a w x h window. waitingAction is the
// action waiting for a key (kNoAction for none); msg what the last binding did.
int imguiSettings(Settings& s, int waitingAction, const char* msg, int w, int h);

// What the language row shows for choice (a LanguageChoice).
const char* settingsLanguageName(int choice);

// The screen's fixed layout at UI scale 1, in pixels from its top-left
// corner: where a test or a caller finds a key's button.
const float kSettingsW = 560, kSettingsH = 564;
const float kSettingsKeysTop = 370;    // top of the scrolling list of keys
const float kSettingsKeyRowH = 28;
const float kSettingsKeyButtonX = 300, kSettingsKeyButtonW = 230;
// The rows of settings above the keys, the language's last; the labels'
// column and the controls'.
const float kSettingsPad = 20, kSettingsFirstRowY = 48, kSettingsRowH = 24;
const float kSettingsControlX = 300, kSettingsControlW = 230;
const int kSettingsLanguageRow = 11;
// The language row's label, the same in every language so that a player
// lost in one finds the way back.
extern const char kSettingsLanguageLabel[];
// The names the language row offers for kLanguageRussian and
// kLanguageEnglish, each in its own language; kLanguageSystem's is translated.
extern const char* const kSettingsLanguageNames[];
// The bottom row's buttons.
const float kSettingsButtonsY = 524, kSettingsButtonH = 28, kSettingsResetW = 200, kSettingsCloseW = 120;
