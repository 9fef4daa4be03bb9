/*
 * Exercises the main loop's input handling and timing together with the world rules it drives.
 * These cover frame time and pacing, Esc, quit and the game keys in each state, and the reset done
 * by startGame. They also cover box pickup, item naming and carryability, the hotbar, grass
 * placement and face normals. The event tests feed synthetic SDL events to handleEvent with a
 * LoopState from loopStart. They then read back both that state and the game globals it changes,
 * such as gameState, chatOpen, hotbar and world. Several of these cases need the state set up
 * first, such as gameState, devMode or onGround.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "game/hotbar.h"
#include "game/loop.h"
#include "render/boxes.h"
#include "render/scene.h"
#include "unit/world_fixture.h"

namespace {

// Makes a bare key-down event. Zeroed fields mean no modifiers and no repeat.
SDL_Event keyDown(SDL_Keycode key) {
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    return e;
}

// Makes a wheel event. Positive y is the wheel turned away from the user, as SDL defines it.
SDL_Event wheel(int y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    return e;
}

// Starts each test from the world fixture and a fresh loop state.
class LoopTest : public WorldTest {
protected:
    LoopState s;
    void SetUp() override {
        WorldTest::SetUp();
        s = loopStart();
        // Clears SDL's modifier state, because one test holds Ctrl and it would otherwise carry
        // into the next test's wheel handling.
        SDL_SetModState(KMOD_NONE);
    }
    // Sends one key through the same entry point the event loop uses.
    void press(SDL_Keycode key) { handleEvent(keyDown(key), s); }
};

TEST(FrameTime, UsesTheUnsignedTickDifferenceAndCapsAtFiftyMilliseconds) {
    // Ticks are milliseconds and the result is seconds, so 16 ms gives 0.016.
    EXPECT_FLOAT_EQ(frameDt(1016, 1000), 0.016f);
    EXPECT_FLOAT_EQ(frameDt(1000, 1000), 0.0f);
    EXPECT_FLOAT_EQ(frameDt(5000, 1000), 0.05f);
    // 5 - 0xFFFFFFF0 wraps in unsigned arithmetic to 21, so a counter rollover gives 0.021 s and
    // not a huge or negative step.
    EXPECT_FLOAT_EQ(frameDt(5, 0xFFFFFFF0u), 0.021f) << "tick counter wrapped";
}

TEST(FramePacing, FramesEndOnePeriodApart) {
    FramePacer p = {};
    // Times are in microseconds. The first call returns no wait and sets the next due time to 1000
    // + 16666 = 17666.
    EXPECT_EQ(paceWait(p, 1000, 16666), 0) << "the first frame sets the beat";
    // 17666 - 6000 = 11666. The due time then moves on to 34332.
    EXPECT_EQ(paceWait(p, 1000 + 5000, 16666), 11666) << "a quick frame waits out the rest of the period";
    // 34332 - 21666 = 12666. Measuring from the wake-up instead would give 16666 - 4000 and drift.
    EXPECT_EQ(paceWait(p, 1000 + 16666 + 4000, 16666), 12666) << "the beat is kept from the due time, not the wake-up";
}

TEST(FramePacing, ALateFrameIsDueWhenItEndsAndTheNextGetsAWholePeriod) {
    FramePacer p = {};
    paceWait(p, 0, 16666);
    // At 40000 the frame is past due, so no wait is returned and the next due time becomes 40000 +
    // 16666.
    EXPECT_EQ(paceWait(p, 40000, 16666), 0);
    EXPECT_EQ(paceWait(p, 40000 + 3000, 16666), 13666) << "no short catch-up frame after a long one";
}

TEST(FramePacing, AWaitTooShortToBeWorthASleepIsLeftOut) {
    FramePacer p = {};
    paceWait(p, 0, 16666);
    // A wait of kPaceMinSleepUs - 1 is dropped and returned as 0. The due time still advances by a
    // period, to 33332.
    EXPECT_EQ(paceWait(p, 16666 - kPaceMinSleepUs + 1, 16666), 0) << "a driver that waits for the display ends here";
    // From 33332, a frame ending kPaceMinSleepUs early waits exactly that long.
    EXPECT_EQ(paceWait(p, 2 * 16666 - kPaceMinSleepUs, 16666), kPaceMinSleepUs) << "and the beat goes on from the due time";
}

TEST(FramePacing, TheRefreshPeriodFallsBackTo60Hz) {
    // The period is one million microseconds divided by the rate and truncated: 1000000 / 144 =
    // 6944. Rates outside the accepted range fall back to 60 Hz.
    EXPECT_EQ(refreshPeriodUs(60), 16666);
    EXPECT_EQ(refreshPeriodUs(144), 6944);
    EXPECT_EQ(refreshPeriodUs(0), 16666) << "the system does not say";
    EXPECT_EQ(refreshPeriodUs(5), 16666);
    EXPECT_EQ(refreshPeriodUs(100000), 16666);
}

// Each Esc peels off one layer. An open chat goes first and also loses its half-typed text.
TEST_F(LoopTest, EscapeLeavesChatThenPlayThenTheProgram) {
    gameState = kStatePlaying;
    chatOpen = true;
    strcpy(chatInput, "half a line");
    press(SDLK_ESCAPE);
    EXPECT_FALSE(chatOpen);
    EXPECT_STREQ(chatInput, "");
    EXPECT_EQ(gameState, kStatePlaying);
    press(SDLK_ESCAPE);
    EXPECT_EQ(gameState, kStateMenu);
    EXPECT_TRUE(s.running);
    press(SDLK_ESCAPE);
    EXPECT_FALSE(s.running);
}

// Esc goes back a step; only where there is no step back does it quit.
TEST_F(LoopTest, EscapeGoesBackAndQuitsOnlyFromTheMenuAndSignIn) {
    struct Case {
        int state;
        bool running;
        int after;
    } cases[] = {
        {kStateSignIn, false, kStateSignIn},
        {kStateMenu, false, kStateMenu},
        {kStateMenuShop, true, kStateMenu},
        {kStatePlaying, true, kStateMenu},
    };
    // Each case restarts the loop state so that a previous Esc's quit does not carry over.
    for (const Case& c : cases) {
        s = loopStart();
        gameState = c.state;
        copyText(shopMsg, sizeof shopMsg, "old");
        press(SDLK_ESCAPE);
        EXPECT_EQ(s.running, c.running) << "state " << c.state;
        EXPECT_EQ(gameState, c.after) << "state " << c.state;
        if (c.state == kStateMenuShop) {
            EXPECT_STREQ(shopMsg, "") << "back from the shop, as its button does";
        }
    }
}

// A window close stops the loop but does not change gameState.
TEST_F(LoopTest, CloseRequestEndsTheProgramEvenInPlay) {
    gameState = kStatePlaying;
    SDL_Event e = {};
    e.type = SDL_QUIT;
    handleEvent(e, s);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(gameState, kStatePlaying);
}

TEST_F(LoopTest, GameKeysDoNothingOutsidePlay) {
    // Dev mode is on so the F-keys would act if the state check were missing. Each of these key
    // and wheel inputs is sent in each listed state.
    devMode = true;
    for (int state : {0, 1, 2}) {
        gameState = state;
        for (SDL_Keycode k : {SDLK_t, SDLK_F5, SDLK_F1, SDLK_F2, SDLK_b, SDLK_3, SDLK_e}) press(k);
        handleEvent(wheel(1), s);
    }
    EXPECT_FALSE(chatOpen);
    EXPECT_FALSE(fpsMode);
    EXPECT_FALSE(flyMode);
    EXPECT_EQ(hips, 0);
    EXPECT_FALSE(shopOpen);
    EXPECT_EQ(hotbarSel, 0);
    // 16 is the fixture's box count, which an E pickup would have lowered. 5 is the camera
    // distance from loopStart, which a wheel would have changed.
    EXPECT_EQ(world.boxCount, 16);
    EXPECT_EQ(s.camDist, 5);
}

TEST_F(LoopTest, OpenChatSwallowsTheGameKeys) {
    gameState = kStatePlaying;
    localPlayer().body.onGround = true;
    press(SDLK_t);
    ASSERT_TRUE(chatOpen);
    // With chat open, these keys neither jump, toggle, open the shop, pick a slot nor dash.
    for (SDL_Keycode k : {SDLK_SPACE, SDLK_F5, SDLK_b, SDLK_5, SDLK_LSHIFT}) press(k);
    handleEvent(wheel(2), s);
    EXPECT_EQ(localPlayer().body.vy, 0) << "no jump";
    EXPECT_FALSE(fpsMode);
    EXPECT_FALSE(shopOpen);
    EXPECT_EQ(hotbarSel, 0);
    EXPECT_EQ(localPlayer().dashTime, 0);
    EXPECT_EQ(s.camDist, 5);
}

TEST_F(LoopTest, ChatDoesNotOpenOnTheEndScreens) {
    gameState = kStatePlaying;
    // Chat stays shut while a loss or a win is shown. Each flag is cleared after its check so that
    // only one is set at a time.
    world.gameOverZ = true;
    press(SDLK_t);
    EXPECT_FALSE(chatOpen);
    world.gameOverZ = false;
    world.gameWon = true;
    press(SDLK_t);
    EXPECT_FALSE(chatOpen);
    world.gameWon = false;
}

TEST_F(LoopTest, ToggleKeysAndTheirConditions) {
    gameState = kStatePlaying;
    press(SDLK_F5);
    EXPECT_TRUE(fpsMode);
    press(SDLK_F5);
    EXPECT_FALSE(fpsMode);

    // Q swaps weapons only once hasAK is set, and then toggles between the two.
    press(SDLK_q);
    EXPECT_EQ(localPlayer().weapon, kWeaponPistol) << "no AK-47 to switch to";
    localPlayer().hasAK = true;
    press(SDLK_q);
    EXPECT_EQ(localPlayer().weapon, kWeaponAK);
    press(SDLK_q);
    EXPECT_EQ(localPlayer().weapon, kWeaponPistol);

    press(SDLK_F1);
    press(SDLK_F2);
    press(SDLK_F3);
    EXPECT_FALSE(flyMode);
    EXPECT_EQ(hips, 0);
    EXPECT_FALSE(world.devKillAll);
    // F1 to F3 act only in dev mode. Two F2 presses take hips from 0 to 200.
    devMode = true;
    press(SDLK_F1);
    press(SDLK_F2);
    press(SDLK_F2);
    press(SDLK_F3);
    EXPECT_TRUE(flyMode);
    EXPECT_EQ(hips, 200);
    EXPECT_TRUE(world.devKillAll);

    press(SDLK_b);
    EXPECT_TRUE(shopOpen);
    press(SDLK_b);
    EXPECT_FALSE(shopOpen);
}

TEST_F(LoopTest, JumpNeedsGroundAndDashNeedsACooledDash) {
    gameState = kStatePlaying;
    // A jump needs onGround. It sets vy to 8 and clears onGround, so a second press mid-air does
    // nothing.
    press(SDLK_SPACE);
    EXPECT_EQ(localPlayer().body.vy, 0);
    localPlayer().body.onGround = true;
    press(SDLK_SPACE);
    EXPECT_EQ(localPlayer().body.vy, 8);
    EXPECT_FALSE(localPlayer().body.onGround);

    // Dashing needs dashCool at or below 0. A dash sets a 0.18 s dash and a 2 s cooldown.
    localPlayer().dashCool = 0.5f;
    press(SDLK_RSHIFT);
    EXPECT_EQ(localPlayer().dashTime, 0);
    localPlayer().dashCool = 0;
    press(SDLK_RSHIFT);
    EXPECT_FLOAT_EQ(localPlayer().dashTime, 0.18f);
    EXPECT_FLOAT_EQ(localPlayer().dashCool, 2.0f);
}

TEST_F(LoopTest, DigitsAndWheelPickTheHotbarSlot) {
    gameState = kStatePlaying;
    // Digit keys are 1-based and slots 0-based, so 7 selects slot 6.
    press(SDLK_7);
    EXPECT_EQ(hotbarSel, 6);
    press(SDLK_1);
    EXPECT_EQ(hotbarSel, 0);

    SDL_SetModState(KMOD_RCTRL);
    // With Ctrl held, each positive notch moves the selection back a slot, wrapping over nine.
    // From 0: +1 → 8, +1 → 7, -1 → 8, -1 → 0. -20 → 20 mod 9 = 2, and +30 from 2 → -28 mod 9 = 8.
    struct Case { int wheelY, expect; } cases[] = {{1, 8}, {1, 7}, {-1, 8}, {-1, 0}, {-20, 2}, {30, 8}};
    for (const Case& c : cases) {
        handleEvent(wheel(c.wheelY), s);
        EXPECT_EQ(hotbarSel, c.expect) << "wheel " << c.wheelY;
    }
    EXPECT_EQ(s.camDist, 5) << "Ctrl+wheel leaves the camera alone";
}

TEST_F(LoopTest, WheelZoomsTheCameraWithinItsRange) {
    gameState = kStatePlaying;
    // Without Ctrl the wheel zooms. Positive y moves in, and two notches from 5 give 4. The
    // distance is held between 1 and 15.
    handleEvent(wheel(2), s);
    EXPECT_EQ(s.camDist, 4);
    handleEvent(wheel(100), s);
    EXPECT_EQ(s.camDist, 1);
    handleEvent(wheel(-100), s);
    EXPECT_EQ(s.camDist, 15);
}

// Fills every per-run field with non-start values, then checks that startGame resets the run and
// leaves the carried-over fields alone.
TEST_F(LoopTest, StartingAGameResetsTheRunAndKeepsTheRest) {
    gameState = kStateMenu;
    world.zombies.push_back(Zombie{});
    world.bullets.push_back(Bullet{});
    world.grenades.push_back(Grenade{});
    world.drops.push_back(Drop{});
    strcpy(pickupMsg, "+25 HP");
    strcpy(shopMsg, "Куплено");
    Fighter& me = localPlayer();
    me.maxHp = 120; me.hp = 3;
    me.gunDmg = 9; me.gunLevel = 4; me.killsLvl = 2; me.killsNeeded = 11; me.kills = 40;
    world.zombieSpawnT = 1; me.shootCool = 1; me.upgradeFlash = 1; me.grenadeCount = 0; me.grenCool = 1;
    world.gameWon = true; world.gameOverZ = true; world.waveNum = 7; world.zombiesLeftToSpawn = 2;
    world.inWaveBreak = true; world.waveBreak = 3;
    // Carried over:
    me.body.x = 12; me.body.yaw = 33;
    hips = 250; me.hasAK = true; me.hasArmor = true; me.weapon = kWeaponAK; shopOpen = true; fpsMode = true;
    me.dashCool = -4; pickupMsgT = 1.5f;
    hotbarAdd("crate");
    world.boxCount = 9;

    startGame();

    EXPECT_EQ(gameState, kStatePlaying);
    EXPECT_TRUE(world.zombies.empty() && world.bullets.empty() && world.grenades.empty() && world.drops.empty());
    EXPECT_STREQ(pickupMsg, "");
    EXPECT_STREQ(shopMsg, "");
    // hp refills to maxHp, which is 120 here, so the refill follows maxHp.
    EXPECT_EQ(localPlayer().hp, 120);
    EXPECT_EQ(localPlayer().gunDmg, 4);
    EXPECT_EQ(localPlayer().gunLevel, 1);
    EXPECT_EQ(localPlayer().killsLvl, 0);
    EXPECT_EQ(localPlayer().killsNeeded, 5);
    EXPECT_EQ(localPlayer().kills, 0);
    EXPECT_EQ(world.zombieSpawnT, 0);
    EXPECT_EQ(localPlayer().shootCool, 0);
    EXPECT_EQ(localPlayer().upgradeFlash, 0);
    EXPECT_EQ(localPlayer().grenadeCount, 3);
    EXPECT_EQ(localPlayer().grenCool, 0);
    EXPECT_FALSE(world.gameWon);
    EXPECT_FALSE(world.gameOverZ);
    EXPECT_EQ(world.waveNum, 1);
    EXPECT_EQ(world.zombiesLeftToSpawn, 10);
    EXPECT_FALSE(world.inWaveBreak);
    EXPECT_EQ(world.waveBreak, 0);

    EXPECT_EQ(localPlayer().body.x, 12);
    EXPECT_EQ(localPlayer().body.yaw, 33);
    EXPECT_EQ(hips, 250);
    EXPECT_TRUE(localPlayer().hasAK && localPlayer().hasArmor && shopOpen && fpsMode);
    EXPECT_EQ(localPlayer().weapon, kWeaponAK);
    EXPECT_EQ(localPlayer().dashCool, -4);
    EXPECT_EQ(pickupMsgT, 1.5f);
    EXPECT_STREQ(hotbar[0].item, "crate");
    EXPECT_EQ(world.boxCount, 9);
    // Restores the maxHp raised above for this test.
    localPlayer().maxHp = 100;
}

TEST_F(LoopTest, PickUpTakesTheNearestBoxWithinReach) {
    gameState = kStatePlaying;
    texLog = 1; texCrate = 2; texStone = 3; texLeaves = 4;
    // Gives the four builtin textures distinct ids so that a box's item name comes from its
    // texture.
    assignBuiltinBoxTextures();
    // Box 14 (a crate at 5, 5) is 2.83 away; box 7 (the stone at 12, 8) is far.
    localPlayer().body.x = 7; localPlayer().body.z = 7;
    // Removal moves the last box into the freed slot, so the last box is saved first for
    // comparison.
    int last = world.boxCount - 1;
    Box lastBox = world.boxes[last];
    press(SDLK_e);
    EXPECT_EQ(world.boxCount, 15);
    EXPECT_STREQ(hotbar[0].item, "crate");
    EXPECT_EQ(hotbar[0].count, 1);
    EXPECT_EQ(world.boxes[14].x, lastBox.x) << "the last box moves into the freed slot";
    EXPECT_EQ(world.boxes[14].z, lastBox.z);

    // Nothing within 3.5: nothing happens.
    localPlayer().body.x = 40; localPlayer().body.z = 40;
    press(SDLK_e);
    EXPECT_EQ(world.boxCount, 15);
}

TEST_F(LoopTest, PickUpReachIsStrictAndTiesGoToTheEarlierBox) {
    world.boxCount = 3;
    world.boxes[0] = world.boxes[1] = world.boxes[2] = Box{};
    // Measured from the origin, box 1 and box 2 are both 2 away at first. That is already a tie,
    // and it goes to the lower index.
    world.boxes[0].x = 3.5f;          // exactly at the limit: out of reach
    world.boxes[1].x = -2; world.boxes[1].tex = 7;
    world.boxes[2].z = 2;  world.boxes[2].tex = 8;
    EXPECT_EQ(nearestBox(), 1);
    // Box 1 moves to 3 away, so box 2 at 2 wins.
    world.boxes[1].x = -3;
    EXPECT_EQ(nearestBox(), 2);
    world.boxes[2].z = 3;
    EXPECT_EQ(nearestBox(), 1) << "equal distance: the earlier box";
}

TEST_F(LoopTest, ItemNamesFollowTheTextureElseTheSceneName) {
    // A known texture decides the name. An unknown nonzero texture gives stone. Texture 0 falls
    // back to the scene name, but only an exact match of one of the four names counts, so crate_1
    // is stone.
    texCrate = 2; texStone = 3; texLog = 4; texLeaves = 5;
    struct Case { uint32_t tex; const char* sceneName; const char* item; } cases[] = {
        {2, "", "crate"}, {3, "", "stone"}, {4, "", "log"}, {5, "", "leaves"}, {99, "", "stone"},
        {2, "log", "crate"},                      // the texture wins
        {0, "crate", "crate"}, {0, "log", "log"}, {0, "leaves", "leaves"}, {0, "stone", "stone"},
        {0, "", "stone"}, {0, "hay_bale", "stone"}, {0, "crate_1", "stone"}, {0, "grass", "stone"},
    };
    for (const Case& c : cases) {
        Box b = {};
        b.tex = c.tex;
        copyText(b.name, sizeof b.name, c.sceneName);
        EXPECT_STREQ(boxItemName(b), c.item) << c.tex << " " << c.sceneName;
    }
}

// On the shipped farm: crates, stones and hay bales can be carried off;
// buildings, anything with a block resting on it, and long pieces cannot.
TEST_F(LoopTest, OnlyBlocksAPersonCouldCarryCanBeTaken) {
    // Captures stdout only to keep the scene loader's output out of the test log. The captured
    // text is discarded.
    testing::internal::CaptureStdout();
    loadScene(ASSETS_DIR "/scenes/farm.json", world.boxes.data(), world.boxCount);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(world.boxCount, 41);
    // Indices in the file's order.
    const std::set<int> takeable = {
        8,  9,                  // the upper hay bale, the lone one
        12, 13, 14, 15,         // the crate on top of two, two free crates, the one by the start
        16, 17,                 // the stones
    };
    const char* reasons[41] = {
        "barn wall", "barn wall", "barn lintel (the roof rests on it)", "barn wall", "barn wall", "barn wall",
        "barn roof", "hay bale under another", "", "", "crate under another", "crate under another", "", "", "",
        "", "", "", "fence post under a rail", "fence post under a rail", "fence post under a rail",
        "fence post under a rail", "fence post under a rail", "fence post under a rail", "fence rail",
        "fence rail", "fence post under a rail", "fence post under a rail", "fence rail", "well base",
        "well post under the roof", "well post under the roof", "well roof", "trough",
        "cart bed", "cart wheel under the bed", "log pile", "log pile", "log pile", "silo", "silo cap",
    };
    // Each mismatch prints the box's index, its scene name and why it should or should not be
    // carryable.
    for (int i = 0; i < world.boxCount; i++)
        EXPECT_EQ(boxCarryable(i), takeable.count(i) == 1) << i << " " << world.boxes[i].name << ": " << reasons[i];

    EXPECT_STREQ(boxItemName(world.boxes[15]), "crate");
    EXPECT_STREQ(boxItemName(world.boxes[17]), "stone");
    // Hay bales have no texture or name match, so they become stone.
    EXPECT_STREQ(boxItemName(world.boxes[8]), "stone") << "no item is called hay";

    // Beside the silo, within reach of it and of nothing carryable: E takes nothing.
    gameState = kStatePlaying;
    // This spot is within reach of the silo but of no carryable box, so E leaves both the world
    // and the hotbar as they were.
    localPlayer().body.x = -23; localPlayer().body.z = -21;
    int before = world.boxCount;
    press(SDLK_e);
    EXPECT_EQ(world.boxCount, before);
    EXPECT_STREQ(hotbar[0].item, "");

    // Taking the crate on top frees the two under it.
    EXPECT_FALSE(boxCarryable(10));
    // Removing the crate on top makes both crates beneath it carryable.
    removeBox(12);
    EXPECT_TRUE(boxCarryable(10));
    EXPECT_TRUE(boxCarryable(11));
}

TEST_F(LoopTest, HotbarStacksNamesAndRefusesATenthKind) {
    // A repeated name stacks in its slot and does not take a new one.
    EXPECT_TRUE(hotbarAdd("log"));
    EXPECT_TRUE(hotbarAdd("log"));
    EXPECT_EQ(hotbar[0].count, 2);
    EXPECT_STREQ(hotbar[1].item, "");
    for (int i = 1; i < 9; i++) EXPECT_TRUE(hotbarAdd(std::to_string(i).c_str()));
    // All nine slots hold distinct kinds, so a new kind is refused but an existing one still
    // stacks.
    EXPECT_FALSE(hotbarAdd("stone"));
    EXPECT_TRUE(hotbarAdd("log"));
    EXPECT_EQ(hotbar[0].count, 3);

    for (HotbarSlot& h : hotbar) h = {};
    std::string longName(40, 'x');
    EXPECT_TRUE(hotbarAdd(longName.c_str()));
    // A 40-character name is cut to 31 characters.
    EXPECT_EQ(strlen(hotbar[0].item), 31u);
}

TEST(Grass, PlacementRule) {
    grassTufts.clear();
    initGrass(grassTufts);
    std::vector<GrassTuft> first = grassTufts;
    // Checks that after initGrass the next rand() matches the first value after srand(42).
    int afterSeed = rand();
    srand(42);
    EXPECT_EQ(afterSeed, rand()) << "leaves the generator seeded with 42";

    EXPECT_LE(first.size(), 600u);
    std::set<int> shades;
    for (const GrassTuft& t : first) {
        // Tufts skip the 3 x 3 square around the origin. x lies on a 0.1 grid from -45 to 44.9,
        // the angle is in [0, pi), and the shade is 0.75 to 0.95 in 0.05 steps, with all five
        // shades appearing.
        EXPECT_FALSE(std::fabs(t.x) < 1.5f && std::fabs(t.z) < 1.5f) << "tuft in the bare square";
        EXPECT_GE(t.x, -45.0f);
        EXPECT_LE(t.x, 44.9f + 1e-4f);
        EXPECT_NEAR(t.x * 10, std::round(t.x * 10), 1e-3) << "on the 0.1 grid";
        EXPECT_GE(t.angle, 0);
        EXPECT_LT(t.angle, kPi);
        shades.insert((int)std::lround(t.shade * 100));
    }
    EXPECT_EQ(shades, (std::set<int>{75, 80, 85, 90, 95}));

    grassTufts.clear();
    initGrass(grassTufts);
    // The same seed must give the same count and the same positions.
    ASSERT_EQ(grassTufts.size(), first.size()) << "same seed, same field";
    EXPECT_EQ(grassTufts[10].x, first[10].x);

    // A candidate in the bare square is dropped, not retried: across a few
    // seeds some fields come out short of 600.
    bool someShort = false;
    for (unsigned seed = 1; seed <= 20; seed++) {
        grassTufts.clear();
        // Seeds 1 to 20 are tried directly. At least one field must come out below 600, and none
        // may place a tuft in the bare square.
        placeGrass(seed, grassTufts);
        someShort |= grassTufts.size() < 600;
        for (const GrassTuft& t : grassTufts)
            ASSERT_FALSE(std::fabs(t.x) < 1.5f && std::fabs(t.z) < 1.5f) << "seed " << seed;
    }
    EXPECT_TRUE(someShort);
    grassTufts.clear();
}

TEST(BoxFace, DegenerateFaceKeepsItsTinyNormal) {
    float p1[3] = {0, 0, 0}, p2[3] = {1, 0, 0}, p4[3] = {0, 1, 0};
    float n[3];
    // The edges (1, 0, 0) and (0, 1, 0) from p1 cross to (0, 0, 1).
    faceNormal(p1, p2, p4, n);
    EXPECT_FLOAT_EQ(n[2], 1);
    float q2[3] = {0, 0, 0}, q4[3] = {0, 0, 0};
    // With zero-length edges the cross product is zero. That zero is returned as is, without a
    // divide that would give NaN.
    faceNormal(p1, q2, q4, n);
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], 0);
    EXPECT_EQ(n[2], 0);
    EXPECT_FALSE(std::isnan(n[0]));
}

}  // namespace
