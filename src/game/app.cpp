// Start-up in its fixed order, one frame of the loop with its four screen
// states, and shutdown in reverse.
#include "game/app.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/effects.h"
#include "audio/mixer.h"
#include "backends/imgui_impl_sdl.h"
#include "game/frame.h"
#include "game/feel.h"
#include "game/fight_feed.h"
#include "game/fight_sounds.h"
#include "game/framelog.h"
#include "game/gamepad.h"
#include "game/loop.h"
#include "game/options.h"
#include "game/play.h"
#include "game/player.h"
#include "game/presence.h"
#include "game/progress.h"
#include "game/room.h"
#include "game/shop_buy.h"
#include "game/signin.h"
#include "game/window.h"
#include "game/world.h"
#include "imgui.h"
#include "lang/lang.h"
#include "net/network.h"
#include "net/room_wire.h"
#include "platform/files.h"
#include "platform/gl.h"
#include "platform/system.h"
#include "render/boxes.h"
#include "render/mesh.h"
#include "render/scene.h"
#include "render/shader.h"
#include "render/textures.h"
#include "script/lua_host.h"
#include "sim/waves.h"
#include "sim/weapons.h"
#include "store/autologin.h"
#include "store/db.h"
#include "store/db_worker.h"
#include "ui/layout.h"
#include "ui/screens.h"
#include "ui/shop.h"
#include "ui/ui.h"

// The game's name for its directories, and the file that tells its files' home.
static const char kGameDirName[] = "brakvel";
// The game's own files; each is optional (a built-in layout, the fixed-function
// path), so a directory holding any one of them is where they live.
static const char* const kAssetFiles[] = {"scenes/farm.json", "shaders/phong.vert", "shaders/phong.frag",
                                          "scripts/init.lua", "scripts/anim.lua", "models/cube.obj"};
static const int kAssetFileCount = sizeof kAssetFiles / sizeof kAssetFiles[0];

// Where the game's files are read from ("" or a directory ending in '/').
static std::string assetDir;

static std::string assetPath(const char* rel) { return assetDir + rel; }

// Run where its files are (the staged build, a test's scratch directory),
// the game reads and writes there as it always has. Run from elsewhere (an
// installed copy), it reads beside or under its executable and writes its
// database and remembered sign-in in the user's data directory, never
// where it is installed; with its files nowhere, it plays on what it has
// built in. False when there is nowhere to write.
static bool chooseGameDirs() {
    char* base = SDL_GetBasePath();
    DataDirSource src = gameDataDir(base, kGameDirName, kAssetFiles, kAssetFileCount, assetDir);
    SDL_free(base);
    if (src == kDataInWorkingDir) {
        printf("[FS] Game files and saves in the working directory\n");
        return true;
    }
    if (src == kDataNotFound)
        fprintf(stderr, "[FS] Game files not found here, beside the executable or in ../share/%s; "
                        "playing on the built-in ones\n", kGameDirName);
    std::string saves;
    if (!gameUserDataDir(kGameDirName, saves, true) || !enterDir(saves.c_str())) {
        fprintf(stderr, "[FS] Cannot make or enter the save directory %s\n",
                saves.empty() ? "(no home directory)" : saves.c_str());
        return false;
    }
    if (src != kDataNotFound)
        printf("[FS] Game files from %s (%s); saves in %s\n", assetDir.c_str(),
               src == kDataBesideExe ? "beside the executable" : "installed", saves.c_str());
    else
        printf("[FS] Saves in %s\n", saves.c_str());
    return true;
}

// The friend's room code as typed on the menu.
static char menuRoomCode[kRoomCodeLength + 1];

// The lobby's word under the menu's buttons.
static const char kRoomSearching[] = N_("Looking for a room...");

static void screenFrame(SDL_Window* win, uint32_t now) {
    glClearColor(0.04f, 0.05f, 0.09f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    imguiBeginFrame();
    if (gameState == kStateSignIn) {
        bool serverEdited = false;
        std::vector<ServerListRow> servers = serverListRows();
        bool submit = imguiLogin(loginUser, loginPass, loginServer, kServerFieldCap, loginIsRegister, loginWaiting,
                                 net.connected, loginMsg, serverEdited, sw, sh, servers.data(), (int)servers.size());
        if (submit) loginSubmit(SDL_GetTicks());
        else if (serverEdited) serverFieldApply();
    } else if (gameState == kStateMenu && settingsOpen) {
        settingsScreenFrame();
    } else if (gameState == kStateMenu) {
        int solo = soloKind(session.online, progressKeeper, roomLinkAvailable());
        const char* roomMsg = room.waitingTicket              ? tr(kRoomSearching)
                              : !room.refusedMessage.empty() ? room.refusedMessage.c_str()
                              : solo == kSoloPractice        ? tr(kPracticeNote)
                                                             : "";
        int r = imguiMenu(net.username, localPlayer().kills, localPlayer().gunDmg, hips, progressNow(), session.online,
                          menuRoomCode, sizeof menuRoomCode, roomMsg, sw, sh);
        if (r == kMenuSettings) {
            settingsShow(true);
        } else if (r == kMenuPlay && solo == kSoloRoom) {
            roomAsk("", now, true);
        } else if (r == kMenuPlay) {
            startGame();
            practiceRun = solo == kSoloPractice;
        } else if (r == kMenuTogether) {
            roomAsk("", now);
        } else if (r == kMenuJoinCode) {
            roomAsk(menuRoomCode, now);
        } else if (r == kMenuShop) {
            shopMsg[0] = 0;
            gameState = kStateMenuShop;
        }
    } else if (gameState == kStateMenuShop) {
        int r = imguiShop(hips, localPlayer().hasAK, localPlayer().hasArmor, shopMsg, sw, sh, false);
        if (r == kShopClose) {
            shopMsg[0] = 0;
            gameState = kStateMenu;
        } else if (r != kShopNothing) {
            shopApply(r, now);
            saveProgress();
        }
    }
    imguiEndFrame();
    frameLogMark(kPhaseDraw);
    SDL_GL_SwapWindow(win);
    frameLogMark(kPhaseSwap);
}

static int64_t microsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The refresh period of the display the window is on.
static int64_t displayRefreshPeriod(SDL_Window* win) {
    SDL_DisplayMode mode = {};
    int hz = SDL_GetWindowDisplayMode(win, &mode) == 0 ? mode.refresh_rate : 0;
    return refreshPeriodUs(hz);
}

// The frame after which the world is drawn unseen once (see warmUpWorldDrawing).
static const int kWarmUpAtFrame = 4;

// The pad's triggers as last seen: shots and throws go on their pulls.
static PadTriggers padTriggers = {};

static void playingFrame(SDL_Window* win, LoopState& s, uint32_t now) {
    float dt = s.dt;

    int mdx = 0, mdy = 0;
    SDL_GetRelativeMouseState(&mdx, &mdy);
    // A free cursor is for pointing at the UI, not for turning.
    if (!SDL_GetRelativeMouseMode()) mdx = mdy = 0;
    padPlayFrame(s, padAxesNow(), padTriggers, dt);
    if (room.active) roomPlayFrame(s, readMoveInput(), (float)mdx, (float)mdy, dt, now);
    else simulateFrame(s, readMoveInput(), (float)mdx, (float)mdy, dt);
    groansFrame(world, dt);
    if (world.gameOverZ || world.gameWon) endRun();

    const Player& player = localPlayer().body;
    luaSetPlayer(player.vx, player.vy, player.vz, player.onGround);
    AnimResult anim = playerAnimate(s, luaAnimTick(dt) == "walk", dt);
    if (anim.landed) playLand();
    if (anim.step) playStep();

    // Down in a room: the camera follows a teammate still up.
    Camera cam = room.active && room.watching >= 0 ? cameraUpdateFor(s, world.players[room.watching].body)
                                                   : cameraUpdate(s);
    cam = cameraShaken(cam, shakeOffset(fightFeel, s.worldTime, settings.reduceMotion));
    // A shared room's players are the room's: no position reports beside them.
    if (roomShared()) {
        if (sessionLive()) presenceIntake(s, now);
    } else {
        presenceFrame(s, sessionLive(), SDL_GetTicks());
    }
    frameLogMark(kPhaseUpdate);

    drawPlayingFrame(cam, s);
    frameLogMark(kPhaseDraw);
    SDL_GL_SwapWindow(win);
    frameLogMark(kPhaseSwap);
}

bool gameStartUp(GameApp& app) {
    platformStartup();
    // Read before the game may change into its save directory, so that a
    // relative path is where it was started.
    frameLogStart(SDL_getenv("BRAKVEL_FRAMELOG"));

    if (FILE* dev = fopen("dev.txt", "r")) {
        devMode = true;
        std::string text;
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, dev)) > 0;) text.append(buf, n);
        fclose(dev);
        world.devCrowd = devCrowdSize(text);
        if (world.devCrowd > 0) printf("[DEV] Every wave brings %d zombies at once\n", world.devCrowd);
    }

    // Found before the game may change into its save directory, so that a
    // catalog in the working directory is the one it was started beside.
    char* exeDir = SDL_GetBasePath();
    langInit(langFindLocaleDir(exeDir));
    SDL_free(exeDir);
    if (!chooseGameDirs()) return false;

    imguiPrepareFonts();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // With no display reachable SDL settles for its offscreen driver, and
    // the game would run on unseen. That driver only when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && strcmp(driver, "offscreen") == 0 && !(asked && *asked)) {
        fprintf(stderr, "[SDL] No display to open the window on (DISPLAY is \"%s\")\n",
                SDL_getenv("DISPLAY") ? SDL_getenv("DISPLAY") : "");
        SDL_Quit();
        return false;
    }
    // A machine without a sound device still plays, silently.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        fprintf(stderr, "[SDL] Audio unavailable (%s); continuing without sound\n", SDL_GetError());
    // Pads already plugged in arrive as plug-in events on the first frame.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        fprintf(stderr, "[PAD] Gamepads unavailable (%s); keyboard and mouse only\n", SDL_GetError());

    // A high-DPI screen grows the UI, and a first window with it.
    float uiScale = uiScaleForDpi(displayDpi(0));
    WindowPlacement opened = windowPlacementDefault(uiScale);
    windowPlacementLoad(opened);
    SDL_Window* win = windowOpen("Brakvel", opened);
    if (!win) {
        fprintf(stderr, "[SDL] Cannot create the window: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    SDL_GLContext ctx = SDL_GL_CreateContext(win);
    if (!ctx) {
        fprintf(stderr, "[GL] Cannot create the OpenGL context: %s\n", SDL_GetError());
        SDL_DestroyWindow(win);
        SDL_Quit();
        return false;
    }
    app.win = win;
    app.ctx = ctx;
    SDL_GL_SetSwapInterval(1);
    windowFitView(win);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);

    srand(42);
    createTextures();
    createFontTexture();
    initGrass(grassTufts);
    loadScene(assetPath("scenes/farm.json").c_str(), world.boxes.data(), world.boxCount);
    snd.init();
    sndBuild();
    fightReaderAdd(fightSoundsRead);
    dbInit("brakvel.db");
    dbWorkerStart();

    LoopState& s = app.loop;
    s = loopStart();
    s.autoLoginPending = loadAutoLogin(loginUser, loginPass);

    glextLoad();
    imguiInit(win, ctx);
    settingsStartUp(uiScale);
    luaInit();
    luaRunFile(assetPath("scripts/init.lua").c_str());
    luaRunFile(assetPath("scripts/anim.lua").c_str());
    meshCube = loadOBJ(assetPath("models/cube.obj").c_str());
    assignBuiltinBoxTextures();
    feelListen();
    // BRAKVEL_SERVER=host[:port] names the one server to dial (a test's own,
    // a LAN game's), ahead of the player's choice.
    serverStartUp(SDL_getenv("BRAKVEL_SERVER"));

    s.lastTicks = SDL_GetTicks();
    SDL_StartTextInput();
    app.worldShaderBuilt = app.worldWarmedUp = false;
    app.framesDrawn = 0;
    app.pacer = {};
    app.pacePeriod = displayRefreshPeriod(win);
    return true;
}

bool gameFrame(GameApp& app) {
    SDL_Window* win = app.win;
    LoopState& s = app.loop;
    s.uiWantsMouse = ImGui::GetIO().WantCaptureMouse;
    SDL_Event e;
    imguiPumpEvents();
    while (imguiTakeEvent(e)) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
            app.pacePeriod = displayRefreshPeriod(win);
        if (!windowHandleEvent(win, e)) handleEvent(e, s);
    }

    // The AK-47 fires for as long as the button is held; the fight's
    // reader plays the shot.
    if (gameState == kStatePlaying && !s.uiWantsMouse && !settingsOpen &&
        (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(SDL_BUTTON_LEFT)))
        fireAK(s);
    frameLogMark(kPhaseEvents);

    uint32_t now = SDL_GetTicks();
    // The remembered sign-in starts on the first frame and waits there
    // for the connection attempts.
    if (s.autoLoginPending && gameState == kStateSignIn && !loginWaiting) {
        s.autoLoginPending = false;
        loginSubmitRemembered(now);
    }
    dbWorkerPoll();
    loginPoll(now);
    sessionFrame(s, now);
    progressFrame();
    shopFrame(now);
    serverListFrame(now);
    roomLobbyFrame(s, now);

    s.dt = frameDt(now, s.lastTicks);
    s.lastTicks = now;

    padNavApply();
    if (gameState == kStatePlaying) {
        playingFrame(win, s, now);
    } else {
        frameLogMark(kPhaseUpdate);
        screenFrame(win, now);
    }
    // With vsync on, the frame ends one refresh after the last, as the
    // display would have it, also where the driver does not wait.
    if (settings.vsync) {
        int64_t wait = paceWait(app.pacer, microsNow(), app.pacePeriod);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    } else {
        app.pacer.started = false;
    }
    frameLogMark(kPhasePace);

    // Only the world pass uses the lit shader, and no game can start
    // before the first frame: compiling it once that frame is up keeps
    // the compile (tens of ms on a software renderer) out of start-up.
    // So does drawing the world once unseen, which builds what a
    // software GL would otherwise build at the first zombie or shot; it
    // waits a few frames more, for the X server to have put the first
    // frame on the screen (it needs a CPU for that too).
    app.framesDrawn++;
    if (!app.worldShaderBuilt) {
        shaderPhong = shaderLoadFiles(assetPath("shaders/phong.vert").c_str(), assetPath("shaders/phong.frag").c_str());
        app.worldShaderBuilt = true;
    } else if (!app.worldWarmedUp && app.framesDrawn >= kWarmUpAtFrame) {
        warmUpWorldDrawing(s);
        app.worldWarmedUp = true;
    }
    if (frameLogOn()) frameLogEndFrame(frameWorldNow());
    return s.running;
}

void gameShutDown(GameApp& app) {
    frameLogStop();

    net.stop();
    serverListStop();
    // Quitting mid-run ends the run; whatever the state, the progress is saved.
    endRun();
    // A room keeps our place for a while, as for any lost link.
    roomLinkClose(room.link);
    saveProgress();
    // Written only when something changed: a run that touched nothing
    // leaves no file behind.
    windowPlacementSave(windowPlacementNow(app.win));
    settingsSaveWhenIdle(false);
    dbWorkerStop();

    imguiShutdown();
    padCloseAll();
    luaClose();
    dbClose();
    snd.close();
    SDL_GL_DeleteContext(app.ctx);
    SDL_DestroyWindow(app.win);
    SDL_Quit();
}
