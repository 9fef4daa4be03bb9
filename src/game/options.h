// The settings in force: loaded at start-up, applied the moment they
// change, saved once the player lets go of a control; the settings screen
// and its key capture.
#pragma once

#include <SDL.h>

#include "store/settings.h"

extern Settings settings;           // in force now
extern bool settingsOpen;           // the "Настройки" screen is up
extern int bindingAction;           // waiting for a key for this action, or kNoAction
extern char settingsMsg[128];       // what the last binding did

// Base look speed in degrees per pixel of mouse motion, before sensitivity.
const float kBaseLookSpeed = 0.15f;

// Reads settings.ini (one "[CFG] " line on stderr per problem) and puts
// every setting in force. Needs the window and the mixer up. uiScale is
// this display's default UI scale, for a file without one and for "Reset
// to defaults".
void settingsStartUp(float uiScale = kUiScaleDefault);

// Puts `next` in force: each setting that differs from the one in force
// now is applied at once. Saving is separate (settingsSaveWhenIdle).
void settingsChange(const Settings& next);

// Writes the file when the settings in force differ from the file's and no
// control is held (a slider being dragged would otherwise write each frame).
void settingsSaveWhenIdle(bool controlHeld);

// The window's owner reports where the player left the window: its size
// (kept within the limits) when not fullscreen, and fullscreen itself.
// Nothing is applied; it is saved with the next save, at the latest when
// the game ends.
void settingsRememberWindow(int w, int h, bool fullscreen);

// Opens or closes the screen; in play the cursor is freed while it is up.
void settingsShow(bool open);

// A key-down while the screen waits for a key: binds it, or cancels on Esc.
// True when the key was taken for that.
bool settingsKeyDown(SDL_Keycode key);

// The action's key held now, from the keyboard state.
bool actionHeld(int action);

// The world's projection for the field of view in force and sw x sh.
void applyProjection();

// One frame of the settings screen (inside the UI frame): its edits go in
// force at once and are saved once no control is held.
void settingsScreenFrame();

// Desktop fullscreen on or off. The window's owner keeps this one small
// entry: the settings screen only calls it.
void applyFullscreen(bool on);
