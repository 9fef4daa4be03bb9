// The frame loop's rules that need no window: key and mouse bindings,
// frame time, starting a game and the box pick-up.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "game/player.h"
#include "game/world.h"

// Seconds since the previous frame from the unsigned tick difference (so a
// wrapped counter still gives a small step), capped at 0.05.
float frameDt(uint32_t now, uint32_t last);

// Frame pacing for when vsync is on but the driver does not wait for the
// display (software GL under Xvfb, some virtual machines): without it the
// game runs flat out, each frame as long as its content makes it, and
// spends a whole core on a menu.
struct FramePacer {
    int64_t dueUs;   // when the last frame was due to end
    bool started;
};

// A wait shorter than this is left out: a driver that does wait for the
// display ends its frames within it of their due time, and a sleep then
// could miss the next refresh.
const int64_t kPaceMinSleepUs = 2000;

// The display's refresh period in µs for a rate in Hz; 60 Hz when the
// system does not say (0) or says something unlikely.
int64_t refreshPeriodUs(int refreshHz);

// How long to wait (µs) after a frame that ended at nowUs so that frames end
// one period apart. A late frame is due when it ended: the next one gets a
// whole period, not a short catch-up. 0 for the first frame and for a wait
// under kPaceMinSleepUs.
int64_t paceWait(FramePacer& p, int64_t nowUs, int64_t periodUs);

// Acts on one SDL event for the bindings, gamepads included (their buttons
// and their plugging in and out); the UI has already seen it.
void handleEvent(const SDL_Event& e, LoopState& s);

// Movement keys held now, from the keyboard state, and the pads' left stick.
MoveInput readMoveInput();

void setMouseCapture(bool on);

// Menu "play": a fresh run, captured mouse, playing state.
void startGame();

// What a developer key (kActDevFly, kActDevHips, kActDevKillAll) does. Only
// with dev.txt, and never to an online account's fight or progress: those
// are the server's. In a room F3 is asked of the server (a --dev one obeys).
enum DevKeyEffect {
    kDevKeyNothing = 0,
    kDevKeyHere,        // the game does it itself
    kDevKeyAskRoom,     // sent to the room's server
};
int devKeyEffect(int action, bool devMode, bool online, bool inRoom);

// A block a person could carry: no side longer than 2.0, and nothing
// resting on it.
bool boxCarryable(int i);

// Index of the carryable live box whose footprint centre is nearest the
// player and strictly within 3.5 horizontally (earlier box on ties), or -1.
int nearestBox();

// The E key: the nearest box goes into the hotbar and leaves the world.
// True when a box was taken.
bool pickUpBox();

// Takes box i out of the table: the last live box moves into its slot.
void removeBox(int i);
