// Process entry: start-up in its fixed order, the frame loop with its four
// screen states, and shutdown in reverse.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "game/loop.h"
#include "game/player.h"
#include "game/world.h"
#include "platform/gl.h"
#include "render/boxes.h"
#include "render/scene.h"
#include "store/db.h"
#include "store/login.h"
#include "ui/screens.h"
#include "ui/ui.h"
#include "backends/imgui_impl_sdl.h"

static void screenFrame(SDL_Window* win) {
    glClearColor(0.04f, 0.05f, 0.09f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    imguiBeginFrame();
    if (gameState == 0) {
        if (imguiLogin(loginUser, loginPass, loginIsRegister, loginWaiting, false, loginMsg, sw, sh)) loginSubmit();
    } else if (gameState == 1) {
        if (imguiMenu(signedInUser, totalKills, gunDmg, hips, sw, sh) == 1) startGame();
    }
    imguiEndFrame();
    SDL_GL_SwapWindow(win);
}

static void playingFrame(SDL_Window* win, LoopState& s) {
    float dt = s.dt;

    int mdx = 0, mdy = 0;
    SDL_GetRelativeMouseState(&mdx, &mdy);
    playerLook(s, (float)mdx, (float)mdy);
    playerMove(readMoveInput(), dt);

    s.worldTime += dt;
    shootCool -= dt;
    if (upgradeFlash > 0) upgradeFlash -= dt;

    // Without an animation script the player never counts as walking.
    playerAnimate(s, false, dt);

    Camera cam = cameraUpdate(s);
    glClearColor(0.5f, 0.7f, 1.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(cam.view);

    drawGround();
    drawSceneBoxes();
    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    drawLeafBlocks();
    drawGrassTufts(s.worldTime);

    imguiBeginFrame();
    imguiEndFrame();
    SDL_GL_SwapWindow(win);
}

int main(int, char**) {
    // Console lines are progress reports: let them out as they happen.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    if (FILE* dev = fopen("dev.txt", "r")) {
        devMode = true;
        fclose(dev);
    }

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // A machine without a sound device still plays, silently.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        fprintf(stderr, "[SDL] Audio unavailable (%s); continuing without sound\n", SDL_GetError());

    SDL_Window* win = SDL_CreateWindow("Brakvel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800, 600,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!win) {
        fprintf(stderr, "[SDL] Cannot create the window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_GLContext ctx = SDL_GL_CreateContext(win);
    if (!ctx) {
        fprintf(stderr, "[GL] Cannot create the OpenGL context: %s\n", SDL_GetError());
        SDL_DestroyWindow(win);
        SDL_Quit();
        return 1;
    }
    SDL_GL_SetSwapInterval(1);
    SDL_GetWindowSize(win, &sw, &sh);

    float proj[16];
    perspectiveMatrix(1.0471976f, (float)sw / (float)sh, 0.1f, 200.0f, proj);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(proj);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);

    srand(42);
    initGrass();
    loadScene("scenes/farm.json");
    dbInit("brakvel.db");

    LoopState s = loopStart();
    s.autoLoginPending = loadAutoLogin(loginUser, loginPass);

    imguiInit(win, ctx);
    assignBuiltinBoxTextures();

    s.lastTicks = SDL_GetTicks();
    SDL_StartTextInput();

    while (s.running) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            ImGui_ImplSDL2_ProcessEvent(&e);
            handleEvent(e, s);
        }

        // The remembered sign-in happens on the first frame.
        if (s.autoLoginPending && gameState == 0 && !loginWaiting) {
            s.autoLoginPending = false;
            loginSubmit();
        }

        uint32_t now = SDL_GetTicks();
        s.dt = frameDt(now, s.lastTicks);
        s.lastTicks = now;

        if (gameState == 3) playingFrame(win, s);
        else screenFrame(win);
    }

    imguiShutdown();
    dbClose();
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
