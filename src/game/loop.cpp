#include "game/loop.h"

#include <cmath>
#include <string>

#include "audio/effects.h"
#include "game/gamepad.h"
#include "game/hotbar.h"
#include "game/options.h"
#include "game/progress.h"
#include "game/room.h"
#include "net/network.h"
#include "sim/weapons.h"
#include "store/db.h"
#include "store/db_worker.h"

static const float kPickUpReach = 3.5f;    // horizontal, centre to centre
static const float kCarryMaxSide = 2.0f;   // what one person can carry
static const float kRestTolerance = 0.05f;
static const int kDevHipsGift = 100;       // the developer's F2

float frameDt(uint32_t now, uint32_t last) {
    float dt = (float)(uint32_t)(now - last) / 1000.0f;
    return dt > 0.05f ? 0.05f : dt;
}

int64_t refreshPeriodUs(int refreshHz) {
    if (refreshHz < 24 || refreshHz > 1000) refreshHz = 60;
    return 1000000 / refreshHz;
}

int64_t paceWait(FramePacer& p, int64_t nowUs, int64_t periodUs) {
    if (!p.started || periodUs <= 0) {
        p.started = true;
        p.dueUs = nowUs;
        return 0;
    }
    int64_t due = p.dueUs + periodUs;
    if (nowUs >= due) {
        p.dueUs = nowUs;
        return 0;
    }
    p.dueUs = due;
    int64_t wait = due - nowUs;
    return wait >= kPaceMinSleepUs ? wait : 0;
}

void setMouseCapture(bool on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }

MoveInput readMoveInput() {
    MoveInput in = {};
    // The settings screen keeps the keys for itself while it is up.
    if (settingsOpen) return in;
    in.forward = actionHeld(kActForward);
    in.back = actionHeld(kActBack);
    in.left = actionHeld(kActLeft);
    in.right = actionHeld(kActRight);
    in.up = actionHeld(kActJump);
    in.down = actionHeld(kActFlyDown);
    PadAxes pad = padAxesNow();
    PadMove walk = padMove(pad.leftX, pad.leftY, settings.padDeadZone);
    in.padStrafe = walk.strafe;
    in.padAhead = walk.ahead;
    return in;
}

int devKeyEffect(int action, bool devMode, bool online, bool inRoom) {
    if (!devMode) return kDevKeyNothing;
    if (inRoom) return action == kActDevKillAll ? kDevKeyAskRoom : kDevKeyNothing;
    return online ? kDevKeyNothing : kDevKeyHere;
}

void startGame() {
    resetRun();
    runOpen = true;
    // A shop overlay left open by the last run keeps its cursor.
    setMouseCapture(!shopOpen);
    gameState = kStatePlaying;
}

bool boxCarryable(int i) {
    const Box& b = world.boxes[(std::size_t)i];
    if (b.w > kCarryMaxSide || b.h > kCarryMaxSide || b.d > kCarryMaxSide) return false;
    float top = b.y + b.h;
    for (int j = 0; j < world.boxCount; j++) {
        if (j == i) continue;
        const Box& o = world.boxes[(std::size_t)j];
        bool over = o.x - o.w / 2 < b.x + b.w / 2 && b.x - b.w / 2 < o.x + o.w / 2 &&
                    o.z - o.d / 2 < b.z + b.d / 2 && b.z - b.d / 2 < o.z + o.d / 2;
        // Standing on it, or leaning into its upper part: taking it would
        // leave that block hanging in the air.
        if (over && o.y > b.y && o.y <= top + kRestTolerance) return false;
    }
    return true;
}

int nearestBox() {
    int best = -1;
    float bestDist = kPickUpReach;
    const Player& player = localPlayer().body;
    for (int i = 0; i < world.boxCount; i++) {
        if (!boxCarryable(i)) continue;
        const Box& b = world.boxes[(std::size_t)i];
        float dx = b.x - player.x, dz = b.z - player.z;
        float dist = std::sqrt(dx * dx + dz * dz);
        if (dist < bestDist) {
            best = i;
            bestDist = dist;
        }
    }
    return best;
}

void removeBox(int i) {
    world.boxes[(std::size_t)i] = world.boxes[(std::size_t)world.boxCount - 1];
    world.boxCount--;
}

bool pickUpBox() {
    int i = nearestBox();
    if (i < 0) return false;
    const char* item = boxItemName(world.boxes[(std::size_t)i]);
    if (!hotbarAdd(item)) return false;
    // Counted on the database thread: a commit must not stall the frame.
    std::string user = net.username, name = item;
    dbPost([user, name] { dbAddItem(user.c_str(), name.c_str(), 1); });
    removeBox(i);
    playStep();
    return true;
}

static void closeChat() {
    chatOpen = false;
    chatInput[0] = 0;
    setMouseCapture(!shopOpen);
}

// An action of play, from its key or a pad button.
static void doAction(int action, LoopState& s);

static void handlePadButton(int button, LoopState& s) {
    if (gameState != kStatePlaying || settingsOpen) return;
    PadCommand c = padButtonCommand(button);
    if (chatOpen) {
        if (c == kPadCloseChat) closeChat();
        return;
    }
    // With the shop up the other buttons steer its page; Start closes it.
    if (shopOpen && c != kPadShop) return;
    doAction(padCommandAction(c), s);
}

static void handleKeyDown(SDL_Keycode key, LoopState& s) {
    // A key the settings screen waits for is that screen's alone, Esc too.
    if (settingsKeyDown(key)) return;
    if (key == SDLK_ESCAPE) {
        if (settingsOpen) {
            settingsShow(false);
        } else if (chatOpen) {
            closeChat();
        } else if (gameState == kStatePlaying && room.active) {
            roomLeave();
        } else if (gameState == kStatePlaying) {
            setMouseCapture(false);
            endRun();
            gameState = kStateMenu;
        } else if (gameState == kStateMenuShop) {
            // Back, as the page's own button does: only the menu quits.
            shopMsg[0] = 0;
            gameState = kStateMenu;
        } else {
            s.running = false;
        }
        return;
    }
    // Outside play the keys belong to the UI alone.
    if (gameState != kStatePlaying) return;
    int action = actionOfKey(settings, key);
    if (action == kActSettings && !chatOpen) {
        settingsShow(!settingsOpen);
        return;
    }
    if (settingsOpen) return;
    if (action == kActChat && !chatOpen && !world.gameOverZ && !world.gameWon) {
        chatOpen = true;
        chatInput[0] = 0;
        setMouseCapture(false);
        return;
    }
    if (chatOpen) return;
    doAction(action, s);
}

static void doAction(int action, LoopState& s) {
    switch (action) {
    case kActJump:
        if (playerJump()) playJump();
        break;
    case kActDash:
        if (playerDash(readMoveInput())) playStep();
        break;
    case kActView: fpsMode = !fpsMode; break;
    case kActSwitchWeapon:
        if (localPlayer().hasAK) {
            localPlayer().weapon = localPlayer().weapon == kWeaponAK ? kWeaponPistol : kWeaponAK;
            if (room.active) roomWeapon(localPlayer().weapon);
        }
        break;
    case kActDevFly:
        if (devKeyEffect(action, devMode, session.online, room.active) == kDevKeyHere) flyMode = !flyMode;
        break;
    case kActDevHips:
        if (devKeyEffect(action, devMode, session.online, room.active) == kDevKeyHere) hips += kDevHipsGift;
        break;
    case kActDevKillAll: {
        int effect = devKeyEffect(action, devMode, session.online, room.active);
        if (effect == kDevKeyAskRoom) roomDevKillAll();
        else if (effect == kDevKeyHere) world.devKillAll = true;
        break;
    }
    case kActShop:
        shopOpen = !shopOpen;
        setMouseCapture(!shopOpen);
        break;
    case kActCursor:
        // The shop needs its cursor for as long as it is open.
        if (!shopOpen) setMouseCapture(!SDL_GetRelativeMouseMode());
        break;
    case kActPickUp:
        // The room's arena is the server's: a box taken here would stand there.
        if (!room.active) pickUpBox();
        break;
    case kActGrenade: throwGrenade(s); break;
    default:
        if (action >= kActSlot1 && action <= kActSlot9) hotbarSel = action - kActSlot1;
        break;
    }
}

static void handleWheel(int wheelY, LoopState& s) {
    if (SDL_GetModState() & KMOD_CTRL) {
        int v = (hotbarSel - wheelY + kHotbarSlots) % kHotbarSlots;
        hotbarSel = v < 0 ? v + kHotbarSlots : v;
    } else {
        s.camDist = std::fmax(std::fmin(s.camDist - 0.5f * (float)wheelY, 15.0f), 1.0f);
    }
}

void handleEvent(const SDL_Event& e, LoopState& s) {
    switch (e.type) {
    case SDL_QUIT: s.running = false; break;
    case SDL_KEYDOWN: handleKeyDown(e.key.keysym.sym, s); break;
    case SDL_CONTROLLERBUTTONDOWN: handlePadButton(e.cbutton.button, s); break;
    case SDL_CONTROLLERDEVICEADDED: padDeviceAdded(e.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: padDeviceRemoved(e.cdevice.which); break;
    case SDL_MOUSEWHEEL:
        if (gameState == kStatePlaying && !chatOpen && !settingsOpen) handleWheel(e.wheel.y, s);
        break;
    case SDL_MOUSEBUTTONDOWN:
        // One pistol shot per press; a click the UI takes is the UI's alone.
        // The fight's reader plays the shot.
        if (gameState == kStatePlaying && !s.uiWantsMouse && !settingsOpen && e.button.button == SDL_BUTTON_LEFT)
            firePistol(s);
        break;
    default: break;
    }
}
