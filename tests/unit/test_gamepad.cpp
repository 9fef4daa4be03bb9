// The gamepad: the dead zone and mapping as tables, then a virtual pad
// (no device attached) driving the game through SDL's GameController, and
// plug-in and pull-out events.
#include <SDL.h>

#include <cmath>

#include "game/gamepad.h"
#include "game/loop.h"
#include "game/options.h"
#include "game/player.h"
#include "game/shop_buy.h"
#include "imgui.h"
#include "sim/rewards.h"
#include "ui/settings_screen.h"
#include "ui/shop.h"
#include "unit/world_fixture.h"

namespace {

// Tests gamepad input at three levels. Pure functions turn raw axes and buttons into walking,
// turning, trigger state and game actions. A virtual SDL joystick, attached fresh for each test,
// sends real device, axis and button events through handleEvent the way the frame loop does. Dear
// ImGui frames check that the pad steers the settings and shop screens. Every setter in
// VirtualPadTest pumps right after changing the pad, so the game has seen the change before the
// next assertion. All tests share game state such as gameState, shopOpen, chatOpen and settings,
// which each test sets up itself.
const float kTol = 1e-4f;
// The table expectations are derived from this zone. A tilt of 0.6 is 0.4 past the zone out of the
// 0.8 left, which gives 0.5.
const float kDeadZone = 0.2f;
// One frame at 60 fps, so 60 steps make one second and 30 steps half a second.
const float kDt = 1.0f / 60;
// The raw minimum, -32768, is the resting value of a trigger axis.
const Sint16 kTriggerLetGo = SDL_JOYSTICK_AXIS_MIN;

// ------------------------------------------------------------ pure mapping

TEST(PadAxis, RawValuesSpanMinusOneToOne) {
    // The raw range is lopsided, yet both ends must map exactly to ±1. The midpoint 16384 lands
    // within 1e-3 of 0.5 either way.
    EXPECT_FLOAT_EQ(padAxisUnit(0), 0.0f);
    EXPECT_FLOAT_EQ(padAxisUnit(32767), 1.0f);
    EXPECT_FLOAT_EQ(padAxisUnit(-32768), -1.0f);
    EXPECT_NEAR(padAxisUnit(16384), 0.5f, 1e-3f);
}

// The zone is round and measured on the stick's length. A length of exactly dz still gives zero.
// Past the zone the length is stretched to (len - dz) / (1 - dz) and capped at 1, so the (1, 1)
// corner comes out as (0.70711, 0.70711), not faster than full tilt. With dz 0 the stick passes
// unchanged.
TEST(PadDeadZone, TiltsWithinTheZoneAreNoneAndTheRestIsStretched) {
    struct Case {
        const char* what;
        float x, y, dz;
        float outX, outY;
    } cases[] = {
        {"centre", 0, 0, kDeadZone, 0, 0},
        {"a resting stick just off centre", 0.15f, -0.1f, kDeadZone, 0, 0},
        {"diagonal inside the round zone", 0.14f, 0.14f, kDeadZone, 0, 0},
        {"on the zone's edge", 0.2f, 0, kDeadZone, 0, 0},
        {"half way past the zone", 0.6f, 0, kDeadZone, 0.5f, 0},
        {"full tilt left", -1, 0, kDeadZone, -1, 0},
        {"full tilt down", 0, 1, kDeadZone, 0, 1},
        {"a square corner is no faster than full tilt", 1, 1, kDeadZone, 0.70711f, 0.70711f},
        {"no zone passes the stick as it is", 0.3f, -0.4f, 0, 0.3f, -0.4f},
        {"a wide zone", 0.5f, 0, 0.9f, 0, 0},
    };
    for (const Case& c : cases) {
        StickVec v = stickPastDeadZone(c.x, c.y, c.dz);
        EXPECT_NEAR(v.x, c.outX, kTol) << c.what;
        EXPECT_NEAR(v.y, c.outY, kTol) << c.what;
    }
}

TEST(PadMove, LeftStickWalksWhereItLeans) {
    struct Case {
        const char* what;
        float x, y;
        float strafe, ahead;
    } cases[] = {
        {"up is forward", 0, -1, 0, 1},
        {"down is back", 0, 1, 0, -1},
        {"right strafes right", 1, 0, 1, 0},
        {"left strafes left", -1, 0, -1, 0},
        {"a slight lean walks slowly", 0, -0.6f, 0, 0.5f},
        {"inside the dead zone stands still", 0.1f, -0.1f, 0, 0},
    };
    for (const Case& c : cases) {
        PadMove m = padMove(c.x, c.y, kDeadZone);
        EXPECT_NEAR(m.strafe, c.strafe, kTol) << c.what;
        EXPECT_NEAR(m.ahead, c.ahead, kTol) << c.what;
    }
}

// The last argument to padLook is the frame time, 0.5 s here. Yaw is x times kPadLookDegPerSec
// times sensitivity times that time: full right at sensitivity 1 turns half the per-second rate.
// Invert flips the pitch sign. The dead zone applies before sensitivity, so even 5x gives no turn
// inside it.
TEST(PadLook, RightStickTurnsAtItsOwnSensitivity) {
    struct Case {
        const char* what;
        float x, y, sensitivity;
        bool invert;
        float yaw, pitch;
    } cases[] = {
        {"full right for half a second", 1, 0, 1, false, kPadLookDegPerSec / 2, 0},
        {"twice the sensitivity, twice the turn", 1, 0, 2, false, kPadLookDegPerSec, 0},
        {"full left", -1, 0, 1, false, -kPadLookDegPerSec / 2, 0},
        {"stick up looks up", 0, -1, 1, false, 0, kPadLookDegPerSec / 2},
        {"inverted, stick up looks down", 0, -1, 1, true, 0, -kPadLookDegPerSec / 2},
        {"inside the dead zone no turn", 0.15f, 0.1f, 5, false, 0, 0},
    };
    for (const Case& c : cases) {
        PadLook l = padLook(c.x, c.y, kDeadZone, c.sensitivity, c.invert, 0.5f);
        EXPECT_NEAR(l.yaw, c.yaw, 1e-3f) << c.what;
        EXPECT_NEAR(l.pitch, c.pitch, 1e-3f) << c.what;
    }
}

// Hysteresis: a free trigger must pass a level somewhere above 0.45 and at or below 0.6 to press.
// A held one lets go only below a lower level, between 0.2 and 0.4. Without the lower level, a
// trigger wavering around one threshold would press and release every frame.
TEST(PadTrigger, PressAndReleaseAtTwoLevels) {
    struct Case {
        float value;
        bool wasHeld, held;
    } cases[] = {
        {0, false, false},
        {0.45f, false, false},   // not yet
        {0.6f, false, true},
        {0.4f, true, true},      // a trigger easing off a little still holds
        {0.2f, true, false},
        {1, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(triggerHeld(c.value, c.wasHeld), c.held) << c.value << (c.wasHeld ? " held" : " free");
}

// Mapping runs in two steps, button to PadCommand and then command to a bindable action. Back has
// a command but no action. D-pad up and Guide map to neither.
TEST(PadButtons, EachButtonHasItsAction) {
    struct Case {
        SDL_GameControllerButton button;
        PadCommand command;
        int action;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_A, kPadJump, kActJump},
        {SDL_CONTROLLER_BUTTON_B, kPadDash, kActDash},
        {SDL_CONTROLLER_BUTTON_X, kPadPickUp, kActPickUp},
        {SDL_CONTROLLER_BUTTON_Y, kPadSwitchWeapon, kActSwitchWeapon},
        {SDL_CONTROLLER_BUTTON_START, kPadShop, kActShop},
        {SDL_CONTROLLER_BUTTON_BACK, kPadCloseChat, kNoAction},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadNone, kNoAction},
        {SDL_CONTROLLER_BUTTON_GUIDE, kPadNone, kNoAction},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(padButtonCommand(c.button), c.command) << c.button;
        EXPECT_EQ(padCommandAction(c.command), c.action) << c.button;
    }
}

class PadWalkTest : public WorldTest {};

// Each run resets the world and clears the boxes, so nothing blocks the walk. It then takes 60
// frames (one second) and measures the horizontal distance from the origin. Analog padAhead must
// scale speed linearly: full tilt matches a held key, and half tilt covers half the distance.
TEST_F(PadWalkTest, APartlyLeaningStickWalksSlowerThanAKeyAndADashIsFullLength) {
    auto walked = [](const MoveInput& in) {
        resetWorld();
        world.boxCount = 0;
        for (int i = 0; i < 60; i++) playerMove(in, kDt);
        return std::hypot(localPlayer().body.x, localPlayer().body.z);
    };
    MoveInput key = {}, full = {}, half = {};
    key.forward = true;
    full.padAhead = 1;
    half.padAhead = 0.5f;
    float byKey = walked(key);
    ASSERT_GT(byKey, 4.0f);
    EXPECT_NEAR(walked(full), byKey, 1e-3f);
    EXPECT_NEAR(walked(half), byKey / 2, 1e-2f);

    // A dash started from a half-tilted stick must still reach the full dash speed of 18.
    resetWorld();
    ASSERT_TRUE(playerDash(half));
    const Fighter& me = localPlayer();
    EXPECT_NEAR(std::hypot(me.dashVX, me.dashVZ), 18.0f, 1e-3f) << "the dash speed, not half of it";
}

// ------------------------------------------------------------ a virtual pad

// SDL's joystick and controller subsystems with a pad that has no device
// behind it, the game in play.
class VirtualPadTest : public WorldTest {
protected:
    // Loop state handed to handleEvent by pump, as the frame loop would.
    LoopState s;
    // -1 means no virtual device is attached, so TearDown skips the detach.
    int device = -1;
    SDL_Joystick* joy = nullptr;

    void SetUp() override {
        WorldTest::SetUp();
        // Lets joystick events arrive without a focused window, which a headless test never has.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        s = loopStart();
        settings = defaultSettings();
        gameState = kStatePlaying;
        // Drains events left by an earlier test before this test's pad exists.
        pump();   // anything left from an earlier test
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // The axis and button helpers pass controller enum values straight as joystick indices.
        // The pad therefore gets exactly that many axes and buttons.
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "Test pad";
        // The returned device index is used both to open the pad here and to detach it in
        // TearDown.
        device = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(device, 0) << SDL_GetError();
        joy = SDL_JoystickOpen(device);
        ASSERT_NE(joy, nullptr) << SDL_GetError();
        // A trigger's raw axis spans the whole range: its rest is the low end.
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, kTriggerLetGo);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kTriggerLetGo);
    }
    void TearDown() override {
        // Order matters: close the handle, detach the device, then pump so the game handles the
        // removal event. padCloseAll then releases anything the game still holds before the
        // subsystem quits.
        if (joy) SDL_JoystickClose(joy);
        if (device >= 0) SDL_JoystickDetachVirtual(device);
        pump();
        padCloseAll();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        WorldTest::TearDown();
    }
    // Every pending event through the game, as the frame loop does.
    int pump() {
        // Makes SDL process the virtual pad's new state into events before they are polled.
        SDL_GameControllerUpdate();
        int n = 0;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            handleEvent(e, s);
            n++;
        }
        return n;
    }
    // A failed ASSERT here only returns from the helper; the calling test goes on.
    void axis(SDL_GameControllerAxis a, Sint16 v) {
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(joy, a, v), 0) << SDL_GetError();
        pump();
    }
    void button(SDL_GameControllerButton b, bool down) {
        ASSERT_EQ(SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0), 0) << SDL_GetError();
        pump();
    }
    // Down and up are pumped separately, so the game sees the press and then the release as two
    // frames of events.
    void tap(SDL_GameControllerButton b) {
        button(b, true);
        button(b, false);
    }
};

// The pump handles the device-added event queued by the attach in SetUp.
TEST_F(VirtualPadTest, PluggedInItIsOpenedAndItsSticksWalkAndTurn) {
    pump();
    ASSERT_EQ(padCount(), 1) << "the plug-in event opened the pad";
    ASSERT_TRUE(SDL_IsGameController(device));

    // -32768 is full tilt up, read back by readMoveInput as padAhead 1.
    axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    MoveInput in = readMoveInput();
    EXPECT_NEAR(in.padAhead, 1, kTol) << "stick pushed up walks forward";
    EXPECT_NEAR(in.padStrafe, 0, kTol);
    float yaw0 = localPlayer().body.yaw;
    world.boxCount = 0;
    for (int i = 0; i < 30; i++) playerMove(readMoveInput(), kDt);
    // The walk is projected onto the facing at the start, so any sideways drift is left out.
    // Thirty frames at kDt is half a second at kWalkSpeed.
    Vec3 f = forwardDir(yaw0);
    float along = localPlayer().body.x * f.x + localPlayer().body.z * f.z;
    EXPECT_NEAR(along, kWalkSpeed * 30 * kDt, 0.05f) << "walked forward at walking speed";

    axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    PadTriggers held = {};
    // One 0.1 s frame at full right and the default sensitivity turns kPadLookDegPerSec × 0.1.
    padPlayFrame(s, padAxesNow(), held, 0.1f);
    EXPECT_NEAR(localPlayer().body.yaw - yaw0, kPadLookDegPerSec * 0.1f, 1e-3f) << "turned right";

    // The sensitivity is read from settings each frame, so the change shows on the very next
    // frame.
    settings.padLookSensitivity = 2;
    float yaw1 = localPlayer().body.yaw;
    padPlayFrame(s, padAxesNow(), held, 0.1f);
    EXPECT_NEAR(localPlayer().body.yaw - yaw1, 2 * kPadLookDegPerSec * 0.1f, 1e-3f) << "the new sensitivity at once";

    // A stick resting a little off centre inside the dead zone does nothing.
    axis(SDL_CONTROLLER_AXIS_RIGHTX, 5000);
    axis(SDL_CONTROLLER_AXIS_LEFTX, -5000);
    float yaw2 = localPlayer().body.yaw;
    padPlayFrame(s, padAxesNow(), held, 0.1f);
    EXPECT_FLOAT_EQ(localPlayer().body.yaw, yaw2);
    EXPECT_FLOAT_EQ(readMoveInput().padStrafe, 0);
}

TEST_F(VirtualPadTest, ButtonsJumpDashPickUpSwitchAndOpenTheShop) {
    pump();
    ASSERT_EQ(padCount(), 1);
    // Jumping needs the player on the ground.
    localPlayer().body.onGround = true;
    tap(SDL_CONTROLLER_BUTTON_A);
    EXPECT_FLOAT_EQ(localPlayer().body.vy, kJumpSpeed) << "A jumps";

    // Precondition: a dash still cooling down would make the B check meaningless.
    ASSERT_LE(localPlayer().dashCool, 0);
    tap(SDL_CONTROLLER_BUTTON_B);
    EXPECT_GT(localPlayer().dashTime, 0) << "B dashes";

    // Y can only switch to the AK when the player owns one.
    localPlayer().hasAK = true;
    localPlayer().weapon = kWeaponPistol;
    tap(SDL_CONTROLLER_BUTTON_Y);
    EXPECT_EQ(localPlayer().weapon, kWeaponAK) << "Y switches the weapon";

    tap(SDL_CONTROLLER_BUTTON_START);
    EXPECT_TRUE(shopOpen) << "Start opens the shop";
    // Reset to the pistol so that a switch made while the shop is open would show.
    localPlayer().weapon = kWeaponPistol;
    tap(SDL_CONTROLLER_BUTTON_Y);
    EXPECT_EQ(localPlayer().weapon, kWeaponPistol) << "with the shop up the buttons steer its page";
    tap(SDL_CONTROLLER_BUTTON_START);
    EXPECT_FALSE(shopOpen) << "Start closes it again";

    // With chat open, pad buttons must not act in the game, but Back must still close the chat.
    chatOpen = true;
    localPlayer().body.onGround = true;
    localPlayer().body.vy = 0;
    tap(SDL_CONTROLLER_BUTTON_A);
    EXPECT_FLOAT_EQ(localPlayer().body.vy, 0) << "no jumping while typing";
    tap(SDL_CONTROLLER_BUTTON_BACK);
    EXPECT_FALSE(chatOpen) << "Back closes the chat";
}

TEST_F(VirtualPadTest, TheRightTriggerShootsThePistolPerPullAndTheAkWhileHeld) {
    pump();
    ASSERT_EQ(padCount(), 1);
    PadTriggers held = {};
    // Cooldowns are cleared each frame, so only trigger edges and holding limit the shots. `held`
    // carries trigger state across frames for the press and release levels.
    auto frame = [&] {
        localPlayer().shootCool = 0;   // the cooldown is not what is tested here
        localPlayer().grenCool = 0;
        padPlayFrame(s, padAxesNow(), held, kDt);
    };
    // Pistol: five frames of one pull fire once. Releasing for one frame and pulling again fires a
    // second shot, making 2.
    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    for (int i = 0; i < 5; i++) frame();
    EXPECT_EQ(world.bullets.size(), 1u) << "one pistol shot for one pull";
    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kTriggerLetGo);
    frame();
    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    frame();
    EXPECT_EQ(world.bullets.size(), 2u) << "a second pull, a second shot";

    localPlayer().hasAK = true;
    localPlayer().weapon = kWeaponAK;
    // The trigger is still pulled, so the AK fires on each of five frames: 2 + 5 = 7 bullets.
    for (int i = 0; i < 5; i++) frame();
    EXPECT_EQ(world.bullets.size(), 7u) << "the AK-47 fires while the trigger is held";
    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kTriggerLetGo);
    frame();
    EXPECT_EQ(world.bullets.size(), 7u) << "and stops when it is let go";

    int grenadesBefore = localPlayer().grenadeCount;
    // The left trigger is a separate pull with its own held state. Five frames still throw one
    // grenade and take one from the count.
    axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    for (int i = 0; i < 5; i++) frame();
    EXPECT_EQ(world.grenades.size(), 1u) << "the left trigger throws one grenade per pull";
    EXPECT_EQ(localPlayer().grenadeCount, grenadesBefore - 1);
}

TEST_F(VirtualPadTest, UnpluggedDuringPlayItIsClosedAndTheSticksGoQuiet) {
    pump();
    ASSERT_EQ(padCount(), 1);
    axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    ASSERT_NEAR(readMoveInput().padAhead, 1, kTol);

    // Clearing joy and device keeps TearDown from closing and detaching a second time.
    SDL_JoystickClose(joy);
    joy = nullptr;
    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0) << SDL_GetError();
    device = -1;
    pump();
    EXPECT_EQ(padCount(), 0) << "the pull-out event closed it";
    // Once the pad is gone, its last axis value must not keep the player walking.
    EXPECT_FLOAT_EQ(readMoveInput().padAhead, 0) << "no walking on from a pad that is gone";
}

TEST_F(VirtualPadTest, SyntheticPlugAndPullEventsOpenOnceAndClose) {
    pump();
    // Starts from zero open pads, so the pushed events alone decide the count.
    padCloseAll();
    ASSERT_EQ(padCount(), 0);

    SDL_Event e = {};
    e.type = SDL_CONTROLLERDEVICEADDED;
    e.cdevice.which = device;
    // The same add event is pushed twice. The game must open the pad once and log the connection
    // once.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    testing::internal::CaptureStderr();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PAD] Gamepad connected: Test pad\n") << "said once";
    EXPECT_EQ(padCount(), 1) << "plugged in, and reported twice, it is opened once";

    SDL_Event stale = {};
    stale.type = SDL_CONTROLLERDEVICEADDED;
    // SDL_NumJoysticks() is one past the last valid device index, so no device is there. The event
    // must be ignored quietly.
    stale.cdevice.which = SDL_NumJoysticks();
    ASSERT_EQ(SDL_PushEvent(&stale), 1);
    testing::internal::CaptureStderr();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a pad gone before its event was read: nothing to say";
    EXPECT_EQ(padCount(), 1);

    SDL_Event other = {};
    other.type = SDL_CONTROLLERDEVICEREMOVED;
    // Removal events carry an instance ID, not a device index. Adding 1000 gives an ID no open pad
    // has.
    other.cdevice.which = SDL_JoystickGetDeviceInstanceID(device) + 1000;
    ASSERT_EQ(SDL_PushEvent(&other), 1);
    pump();
    EXPECT_EQ(padCount(), 1) << "another pad's pull-out leaves this one";

    SDL_Event pad = {};
    // A button event pushed by hand goes through the same path as one from the pad.
    pad.type = SDL_CONTROLLERBUTTONDOWN;
    pad.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    localPlayer().body.onGround = true;
    ASSERT_EQ(SDL_PushEvent(&pad), 1);
    pump();
    EXPECT_FLOAT_EQ(localPlayer().body.vy, kJumpSpeed) << "a button event jumps";

    SDL_Event gone = {};
    gone.type = SDL_CONTROLLERDEVICEREMOVED;
    // The real instance ID closes the pad and logs it by name.
    gone.cdevice.which = SDL_JoystickGetDeviceInstanceID(device);
    ASSERT_EQ(SDL_PushEvent(&gone), 1);
    testing::internal::CaptureStderr();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PAD] Gamepad disconnected: Test pad\n");
    EXPECT_EQ(padCount(), 0) << "pulled out, it is closed";
}

// A plain test with no fixture, so it calls resetWorld itself at both ends. The UI wants the pad
// in the menu and over the shop, but not in bare play.
TEST(PadNavigation, TheUiTakesThePadOutsidePlayAndOverTheShop) {
    resetWorld();
    gameState = kStateMenu;
    EXPECT_TRUE(padNavWanted());
    gameState = kStatePlaying;
    EXPECT_FALSE(padNavWanted()) << "in play A jumps rather than pressing a button";
    shopOpen = true;
    EXPECT_TRUE(padNavWanted());
    resetWorld();
}

// ------------------------------------------------------------ the UI with a pad

// The settings screen in a UI context without a window, as the menu shows
// it with the pad steering the UI.
class PadNavScreenTest : public WorldTest {
protected:
    // The screen size the settings and shop layouts are centred in.
    static const int kW = 800, kH = 600;
    Settings s = defaultSettings();
    // Index of the action waiting for a key, or kNoAction when none is.
    int waiting = kNoAction;

    void SetUp() override {
        WorldTest::SetUp();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from writing an ini file.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2((float)kW, (float)kH);
        io.DeltaTime = 1.0f / 60;
        // Tells ImGui there is a gamepad, so its navigation inputs are used.
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
        // These keys are indexed by SDL scancode in io.KeysDown. Space and the two Enters are the
        // keys that could activate a focused button.
        io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
        unsigned char* px;
        int w, h;
        // NewFrame needs a built font atlas; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        gameState = kStateMenu;
        settingsOpen = true;
    }
    void TearDown() override {
        // The UI context goes first, then the shared game state is reset and the settings screen
        // closed.
        ImGui::DestroyContext();
        resetWorld();
        settingsOpen = false;
        WorldTest::TearDown();
    }
    // One UI frame of the screen; its code, and the action now waiting.
    int frame() {
        // padNavApply runs before NewFrame so this frame already has the navigation flags for the
        // current state.
        padNavApply();
        ImGui::NewFrame();
        int r = imguiSettings(s, waiting, "", kW, kH);
        ImGui::EndFrame();
        // Codes at or above kSettingsBindFirst mean a binding button was pressed. The offset is
        // the action now waiting for a key.
        if (r >= kSettingsBindFirst) waiting = r - kSettingsBindFirst;
        return r;
    }
};

TEST_F(PadNavScreenTest, TheKeyPressedForABindingDoesNotPressTheButtonAgain) {
    ImGuiIO& io = ImGui::GetIO();
    frame();
    ASSERT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) << "the menu's screens take the pad";

    // The "Назад" key's button, clicked: it waits for a key.
    const int row = kActBack;
    // Aims at the centre of the key button in the Back row of the centred settings window.
    io.MousePos = ImVec2((kW - kSettingsW) / 2 + kSettingsKeyButtonX + kSettingsKeyButtonW / 2,
                         (kH - kSettingsH) / 2 + kSettingsKeysTop + row * kSettingsKeyRowH + kSettingsKeyRowH / 2);
    // Hover, press and release take one frame each; an ImGui button reports the click on the
    // release frame.
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    ASSERT_EQ(frame(), kSettingsBindFirst + row);

    // The game takes the next key for the binding; the UI sees it too, and
    // it must not press the focused button (the screen would wait again).
    auto keysPressNothing = [&](const char* after) {
        // For each activating key, waiting is cleared as if the game had taken the key for the
        // binding. Neither the key-down nor the key-up frame may press the button again.
        for (SDL_Scancode key : {SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}) {
            waiting = kNoAction;
            io.KeysDown[key] = true;
            EXPECT_EQ(frame(), kSettingsNothing) << SDL_GetScancodeName(key) << after;
            io.KeysDown[key] = false;
            EXPECT_EQ(frame(), kSettingsNothing) << SDL_GetScancodeName(key) << after;
            EXPECT_EQ(waiting, kNoAction) << SDL_GetScancodeName(key) << after;
        }
    };
    keysPressNothing(" after a click");

    // The pad steers this screen: up a row and back down, then A.
    auto padPress = [&](ImGuiNavInput_ in) {
        io.NavInputs[in] = 1;
        frame();
        io.NavInputs[in] = 0;
        frame();
    };
    // Up and back down returns focus to the same button without pressing it.
    padPress(ImGuiNavInput_DpadUp);
    padPress(ImGuiNavInput_DpadDown);
    ASSERT_EQ(waiting, kNoAction);
    // Activate on the focused binding button starts waiting for that row's key.
    padPress(ImGuiNavInput_Activate);
    ASSERT_EQ(waiting, row) << "A on the focused button";
    keysPressNothing(" after the pad's A");
}

TEST_F(PadNavScreenTest, StartOpensTheShopInPlayAndThePadBuysFromIt) {
    ImGuiIO& io = ImGui::GetIO();
    settingsOpen = false;
    gameState = kStatePlaying;
    // This local loop state hides the fixture's Settings s; neither is used by the shop frames.
    LoopState s = loopStart();
    SDL_Event start = {};
    start.type = SDL_CONTROLLERBUTTONDOWN;
    start.cbutton.button = SDL_CONTROLLER_BUTTON_START;
    handleEvent(start, s);
    ASSERT_TRUE(shopOpen);

    // The shop overlay, one UI frame at a time, with the pad on the UI.
    auto shopFrame = [&] {
        padNavApply();
        ImGui::NewFrame();
        int r = imguiShop(1000, false, false, "", kW, kH, true);
        ImGui::EndFrame();
        return r;
    };
    // The result is taken from the press frame if it has one, otherwise from the release frame.
    auto padPress = [&](ImGuiNavInput_ in) {
        io.NavInputs[in] = 1;
        int r = shopFrame();
        io.NavInputs[in] = 0;
        int after = shopFrame();
        return r != kShopNothing ? r : after;
    };
    // The first frame applies the pad navigation flags before they are checked.
    EXPECT_EQ(shopFrame(), kShopNothing);
    ASSERT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) << "the shop takes the pad";
    // Down from the close button to the list of goods, A to go into it,
    // then up and down its buy buttons; moving alone buys nothing.
    EXPECT_EQ(padPress(ImGuiNavInput_DpadDown), kShopNothing);
    EXPECT_EQ(padPress(ImGuiNavInput_Activate), kShopNothing) << "into the list";
    EXPECT_EQ(padPress(ImGuiNavInput_Activate), kShopGrenade) << "its first item";
    EXPECT_EQ(padPress(ImGuiNavInput_DpadDown), kShopNothing);
    EXPECT_EQ(padPress(ImGuiNavInput_Activate), kShopAK) << "the next one";
    EXPECT_EQ(padPress(ImGuiNavInput_DpadDown), kShopNothing);
    EXPECT_EQ(padPress(ImGuiNavInput_Activate), kShopArmor) << "the last one";
    // Two steps up from the last item reach the first one again.
    EXPECT_EQ(padPress(ImGuiNavInput_DpadUp), kShopNothing);
    EXPECT_EQ(padPress(ImGuiNavInput_DpadUp), kShopNothing);
    EXPECT_EQ(padPress(ImGuiNavInput_Activate), kShopGrenade) << "back up to the first";

    // The same Start event toggles the shop shut and hands the pad back to play.
    handleEvent(start, s);
    EXPECT_FALSE(shopOpen) << "Start closes it";
    EXPECT_FALSE(padNavWanted()) << "and the pad is the player's again";
}

}  // namespace
