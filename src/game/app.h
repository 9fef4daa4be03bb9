// The running game as a process has it: start-up in its fixed order, one
// frame of the loop with its four screen states, and shutdown in reverse.
// main() and the frame benchmark start and stop the game through these
// same functions.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "game/loop.h"
#include "game/player.h"

// What the game holds from start-up to shutdown beyond the globals of game/
// and ui/: the window, its GL context, the loop's state and the frame
// pacing, and the work left for after the first frames.
struct GameApp {
    SDL_Window* win;
    SDL_GLContext ctx;
    LoopState loop;
    FramePacer pacer;
    int64_t pacePeriod;   // the display's refresh period, µs
    int framesDrawn;
    bool worldShaderBuilt, worldWarmedUp;
};

// Everything from the platform's set-up to the first frame's readiness,
// each failure reported on its tagged console line. False when the game
// cannot run; whatever was started is then already stopped.
bool gameStartUp(GameApp& app);

// One frame: events, sign-in and session, the screen or the playing frame,
// pacing. False once the player has quit.
bool gameFrame(GameApp& app);

// Ends the run, saves what is to be kept and stops everything gameStartUp
// started.
void gameShutDown(GameApp& app);
