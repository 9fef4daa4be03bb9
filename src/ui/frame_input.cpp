#include "ui/frame_input.h"

// The modifiers the UI tells apart (not Num Lock, Caps Lock and the like).
static const Uint16 kModifiers = KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI;

// ImGui's button index for an SDL button, or -1.
static int imguiButton(Uint8 sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

void frameInputBegin(FrameInput& f) {
    f.heldBackBefore = f.heldBack;
    f.heldBack = false;
    f.mouseButton = false;
    f.keyCount = 0;
    for (bool& p : f.pressed) p = false;
}

static bool keyChanged(const FrameInput& f, SDL_Scancode sc) {
    for (int i = 0; i < f.keyCount; i++)
        if (f.keys[i] == sc) return true;
    return false;
}

static bool holdBack(FrameInput& f) {
    f.heldBack = true;
    return false;
}

bool frameInputTakes(FrameInput& f, const SDL_Event& e) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // A second press or release would be folded into the first.
        if (f.mouseButton) return holdBack(f);
        f.mouseButton = true;
        f.mouseKnown = true;
        f.x = e.button.x;
        f.y = e.button.y;
        int b = imguiButton(e.button.button);
        if (b >= 0) {
            bool isDown = e.type == SDL_MOUSEBUTTONDOWN;
            f.down[b] = isDown;
            if (isDown) f.pressed[b] = true;
        }
        return true;
    }
    case SDL_MOUSEMOTION:
        // The press must be seen where it happened.
        if (f.mouseButton) return holdBack(f);
        f.mouseKnown = true;
        f.x = e.motion.x;
        f.y = e.motion.y;
        return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        SDL_Scancode sc = e.key.keysym.scancode;
        Uint16 mods = e.key.keysym.mod & kModifiers;
        // After a click the keys go to what it chose; a key down and up
        // within one frame would never be seen held; and the UI sees one
        // set of modifiers a frame, so Ctrl let go right after A waits for
        // the frame after Ctrl+A.
        if (f.mouseButton || keyChanged(f, sc) || f.keyCount == kFrameInputKeys ||
            (f.keyCount > 0 && mods != f.mods))
            return holdBack(f);
        f.keys[f.keyCount++] = sc;
        f.modsKnown = true;
        f.mods = mods;
        return true;
    }
    case SDL_TEXTINPUT:
        if (f.mouseButton) return holdBack(f);
        return true;
    default: return true;
    }
}

bool frameInputTrickling(const FrameInput& f) { return f.heldBack || f.heldBackBefore; }
