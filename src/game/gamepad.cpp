/*
 * Maps SDL GameController input onto play. Pure helpers turn raw axes into -1..1, apply a round
 * dead zone and turn stick tilt into walking and looking, and triggerHeld gives the triggers
 * hysteresis. A file-local list of open controllers grows in padDeviceAdded and shrinks in
 * padDeviceRemoved. Each frame, padAxesNow merges their axes, and padPlayFrame turns the merged
 * axes plus last frame's PadTriggers into turning, shots and throws. Buttons map through the
 * kPadButtons table to a PadCommand and its keyboard action.
 */
#include "game/gamepad.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/effects.h"
#include "game/options.h"
#include "game/player.h"
#include "imgui.h"
#include "sim/weapons.h"

static const float kAxisFull = 32767.0f;

float padAxisUnit(Sint16 raw) {
    // The negative end reaches one step further than the positive one.
    float v = (float)raw / kAxisFull;
    // -32768 / 32767 is just under -1, and the clamp makes both ends exactly ±1.
    return v < -1 ? -1 : v > 1 ? 1 : v;
}

StickVec stickPastDeadZone(float x, float y, float deadZone) {
    float len = std::sqrt(x * x + y * y);
    // The len <= 0 test keeps the division below from running on a zero length when deadZone is
    // zero or negative.
    if (len <= deadZone || len <= 0) return {0, 0};
    // Example: deadZone 0.2 and a tilt of length 0.6 give (0.6 - 0.2) / 0.8 = 0.5 in the tilt's
    // own direction. A length above 1, which both axes near full can give, is capped at 1.
    float past = (len - deadZone) / (1 - deadZone);
    if (past > 1) past = 1;
    return {x / len * past, y / len * past};
}

PadMove padMove(float x, float y, float deadZone) {
    StickVec v = stickPastDeadZone(x, y, deadZone);
    // SDL's y grows downward, so it is negated: stick up walks ahead.
    return {v.x, -v.y};
}

PadLook padLook(float x, float y, float deadZone, float sensitivity, bool invertY, float dt) {
    StickVec v = stickPastDeadZone(x, y, deadZone);
    // Example: sensitivity 1, dt 1/60 s and full tilt right turn 150 / 60 = 2.5 degrees of yaw.
    float speed = kPadLookDegPerSec * sensitivity * dt;
    // Stick up looks up, as a mouse pushed away does; invert Y turns that round.
    float up = invertY ? v.y : -v.y;
    return {v.x * speed, up * speed};
}

// Example: a trigger resting at 0.4 stays held if it was held, and stays released if it was not.
bool triggerHeld(float value, bool wasHeld) { return wasHeld ? value >= kTriggerRelease : value > kTriggerPress; }

namespace {

struct PadButton {
    SDL_GameControllerButton button;
    PadCommand command;
    int action;
};

// Both lookups scan this table and take the first match; Back maps to no keyboard action.
const PadButton kPadButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, kPadJump, kActJump},
    {SDL_CONTROLLER_BUTTON_B, kPadDash, kActDash},
    {SDL_CONTROLLER_BUTTON_X, kPadPickUp, kActPickUp},
    {SDL_CONTROLLER_BUTTON_Y, kPadSwitchWeapon, kActSwitchWeapon},
    {SDL_CONTROLLER_BUTTON_START, kPadShop, kActShop},
    {SDL_CONTROLLER_BUTTON_BACK, kPadCloseChat, kNoAction},
};

std::vector<SDL_GameController*> pads;

// Keeps the value of larger magnitude, and on a tie the earlier one stays, so an idle pad never
// cancels an active pad's tilt.
float strongest(float a, float b) { return std::fabs(b) > std::fabs(a) ? b : a; }

}  // namespace

PadCommand padButtonCommand(int button) {
    for (const PadButton& b : kPadButtons)
        if (b.button == button) return b.command;
    return kPadNone;
}

int padCommandAction(PadCommand c) {
    for (const PadButton& b : kPadButtons)
        if (b.command == c) return b.action;
    return kNoAction;
}

void padDeviceAdded(int deviceIndex) {
    // Gone again before its event was read.
    if (deviceIndex < 0 || deviceIndex >= SDL_NumJoysticks()) return;
    if (!SDL_IsGameController(deviceIndex)) {
        fprintf(stderr, "[PAD] \"%s\" has no known button layout; it is not used\n",
                SDL_JoystickNameForIndex(deviceIndex) ? SDL_JoystickNameForIndex(deviceIndex) : "?");
        return;
    }
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    for (SDL_GameController* p : pads)
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(p)) == id) return;   // reported twice
    SDL_GameController* p = SDL_GameControllerOpen(deviceIndex);
    if (!p) {
        fprintf(stderr, "[PAD] Cannot open the gamepad: %s\n", SDL_GetError());
        return;
    }
    pads.push_back(p);
    const char* name = SDL_GameControllerName(p);
    fprintf(stderr, "[PAD] Gamepad connected: %s\n", name ? name : "?");
}

void padDeviceRemoved(SDL_JoystickID instance) {
    for (size_t i = 0; i < pads.size(); i++) {
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pads[i])) != instance) continue;
        const char* name = SDL_GameControllerName(pads[i]);
        fprintf(stderr, "[PAD] Gamepad disconnected: %s\n", name ? name : "?");
        SDL_GameControllerClose(pads[i]);
        // Only the first pad with that instance id is closed and erased.
        pads.erase(pads.begin() + (long)i);
        return;
    }
}

int padCount() { return (int)pads.size(); }

void padCloseAll() {
    for (SDL_GameController* p : pads) SDL_GameControllerClose(p);
    pads.clear();
}

PadAxes padAxesNow() {
    PadAxes a = {};
    for (SDL_GameController* p : pads) {
        auto axis = [p](SDL_GameControllerAxis ax) { return padAxisUnit(SDL_GameControllerGetAxis(p, ax)); };
        a.leftX = strongest(a.leftX, axis(SDL_CONTROLLER_AXIS_LEFTX));
        a.leftY = strongest(a.leftY, axis(SDL_CONTROLLER_AXIS_LEFTY));
        a.rightX = strongest(a.rightX, axis(SDL_CONTROLLER_AXIS_RIGHTX));
        a.rightY = strongest(a.rightY, axis(SDL_CONTROLLER_AXIS_RIGHTY));
        a.leftTrigger = strongest(a.leftTrigger, axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        a.rightTrigger = strongest(a.rightTrigger, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    }
    return a;
}

int padPlayFrame(LoopState& s, const PadAxes& axes, PadTriggers& held, float dt) {
    // held is updated before the state check. So a trigger pulled while a menu is up is no fresh
    // pull when play resumes, though a still-held trigger keeps the AK-47 firing.
    bool shoot = triggerHeld(axes.rightTrigger, held.shoot);
    bool grenade = triggerHeld(axes.leftTrigger, held.grenade);
    bool pressedShoot = shoot && !held.shoot, pressedGrenade = grenade && !held.grenade;
    held = {shoot, grenade};
    if (gameState != kStatePlaying || settingsOpen) return 0;
    // Only turning is held back by the shop and chat here; the shooting and throwing below are
    // not.
    if (!shopOpen && !chatOpen) {
        PadLook look = padLook(axes.rightX, axes.rightY, settings.padDeadZone, settings.padLookSensitivity,
                               settings.invertY, dt);
        playerTurn(s, look.yaw, look.pitch);
    }
    int fired = 0;
    // One pistol shot per pull; the AK-47 for as long as the trigger is held.
    if (pressedShoot && firePistol(s)) fired++;
    if (shoot && fireAK(s)) fired++;
    if (pressedGrenade && throwGrenade(s)) fired++;
    // Their sounds are the fight's: each is heard from its event.
    return fired;
}

bool padNavWanted() { return gameState != kStatePlaying || shopOpen || settingsOpen; }

void padNavApply() {
    ImGuiIO& io = ImGui::GetIO();
    // Runs every frame, so the flag follows the screen as it changes.
    if (padNavWanted()) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
}
