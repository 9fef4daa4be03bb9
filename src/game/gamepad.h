// Gamepads through SDL's GameController: the mapping as plain functions of
// stick, trigger and button values (testable without a device), and the
// pads the game listens to, opened and closed as they come and go.
#pragma once

#include <SDL.h>

#include "game/world.h"

// A stick axis from SDL's raw range to -1..1.
float padAxisUnit(Sint16 raw);

struct StickVec {
    float x, y;   // SDL's sense: right and down are positive
};

// A round dead zone: a tilt within deadZone of the centre counts as none;
// past it the rest of the travel is stretched over 0..1, so the stick
// starts gently at the zone's edge and reaches 1 at full tilt.
StickVec stickPastDeadZone(float x, float y, float deadZone);

// Left stick: walking. strafe is to the right, ahead is forward (stick up).
struct PadMove {
    float strafe, ahead;
};
PadMove padMove(float x, float y, float deadZone);

// Right stick: degrees to turn this frame; pitch is upward. Full tilt at
// sensitivity 1 turns kPadLookDegPerSec.
const float kPadLookDegPerSec = 150.0f;
struct PadLook {
    float yaw, pitch;
};
PadLook padLook(float x, float y, float deadZone, float sensitivity, bool invertY, float dt);

// A trigger counts as pressed above kTriggerPress and stays so until it
// falls below kTriggerRelease: one resting near a single threshold would
// fire pistol shots on its own.
const float kTriggerPress = 0.5f, kTriggerRelease = 0.3f;
bool triggerHeld(float value, bool wasHeld);

// What a pad button does in play.
enum PadCommand {
    kPadNone,
    kPadJump,
    kPadDash,
    kPadPickUp,
    kPadSwitchWeapon,
    kPadShop,
    kPadCloseChat,
};
PadCommand padButtonCommand(int button);   // an SDL_GameControllerButton

// The keyboard action a command stands for (kNoAction for closing the chat).
int padCommandAction(PadCommand c);

// ---- the pads plugged in

// A pad was plugged in (device index) or pulled out (instance id): opened
// or closed, with one "[PAD] " line. At start-up SDL reports every pad
// already there as plugged in.
void padDeviceAdded(int deviceIndex);
void padDeviceRemoved(SDL_JoystickID instance);

// Pads open now.
int padCount();

// Closes every pad (shutdown, tests).
void padCloseAll();

// The sticks and triggers now, across every open pad (the strongest tilt
// of each axis wins), from -1..1 (triggers 0..1).
struct PadAxes {
    float leftX, leftY, rightX, rightY;
    float leftTrigger, rightTrigger;
};
PadAxes padAxesNow();

// Triggers held last frame: shooting and throwing go on their edges.
struct PadTriggers {
    bool shoot, grenade;
};

// One playing frame of the pad's sticks and triggers: turns the view (not
// while the shop, chat or settings are up) and shoots, holding the AK-47's
// trigger as long as it is held; the left trigger throws one grenade per
// press. Returns how many shots or throws happened (the caller plays sounds).
int padPlayFrame(LoopState& s, const PadAxes& axes, PadTriggers& held, float dt);

// Menus and the shop follow the pad through the UI's own gamepad
// navigation; in play, with no screen up, the pad is the player's alone.
bool padNavWanted();

// Turns the UI's gamepad navigation on or off for this frame (padNavWanted).
void padNavApply();
