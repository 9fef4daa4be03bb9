// One frame's share of the SDL event queue. Dear ImGui 1.86's SDL backend
// (the Debian one) looks at the mouse once a frame: where it is then and
// whether a button went down since the last look. Input that comes faster
// than the frames, as it does after any long frame (a slow machine, the
// start-up's one-off work, a test's xdotool), would be lost: a click and a
// move to a second click within one frame merge into one click where the
// mouse ended up, and a key pressed and released within one frame is never
// seen held. So an event that would merge with one already taken this frame
// is left for the next frame, and while events wait, the UI sees the mouse
// and the modifier keys as the events taken so far left them (the backend
// reads both as they are at the end of the queue).
#pragma once

#include <SDL.h>

const int kFrameInputKeys = 16;   // keys changed in one frame before the rest wait

struct FrameInput {
    // This frame.
    bool mouseButton;        // a mouse button event was taken
    bool heldBack;           // an event was left for the next frame
    bool heldBackBefore;     // the previous frame left one
    bool pressed[3];         // ImGui's buttons (left, right, middle) that went down
    int keyCount;
    SDL_Scancode keys[kFrameInputKeys];   // keys that went down or up
    // The mouse as the events taken so far left it, in window pixels.
    bool mouseKnown;
    int x, y;
    bool down[3];
    // Shift, Ctrl, Alt and the system key as the key events taken this
    // frame had them (one set a frame).
    bool modsKnown;
    Uint16 mods;
};

// A new frame: forgets what this frame took, keeps where the mouse is.
void frameInputBegin(FrameInput& f);

// True when e may be taken this frame, and then records it; false when it
// must wait for the next frame (and every event after it with it). The
// first event of a frame is always taken.
bool frameInputTakes(FrameInput& f, const SDL_Event& e);

// Events are waiting, or were at the last frame: the UI should see the
// mouse and the modifiers as f has them (where f knows them) rather than as
// they are now.
bool frameInputTrickling(const FrameInput& f);
