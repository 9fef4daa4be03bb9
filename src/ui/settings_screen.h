// The "Настройки" screen: edits the Settings it is given and reports the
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

// The screen's fixed layout at UI scale 1, in pixels from its top-left
// corner: where a test or a caller finds a key's button.
const float kSettingsW = 560, kSettingsH = 564;
const float kSettingsKeysTop = 346;    // top of the scrolling list of keys
const float kSettingsKeyRowH = 28;
const float kSettingsKeyButtonX = 300, kSettingsKeyButtonW = 230;
