// The window at other sizes than 800 x 600: dragged larger, fullscreen on
// F11, and reopened as it was left.
#include "e2e/fullscreen_granter.h"
#include "e2e/play_fixture.h"

namespace {

// Larger than every window size tried, and of neither's shape, so a window
// that fills it can only have gone fullscreen.
const int kScreenW = 2048, kScreenH = 1280;
const char kScreen[] = "2048x1280x24";

// The hotbar at the UI scale a 100-dpi Xvfb gives (1): nine 50-pixel slots
// 4 apart, 8 above the bottom edge; the first one selected.
const int kSlot = 50, kSlotGap = 4, kBarWidth = 9 * kSlot + 8 * kSlotGap, kBarBottom = 8;
const Rgb kSlotSelected = {77, 89, 128}, kSlotEmpty = {26, 26, 31};
const Rgb kSelectedEdge = {255, 255, 255}, kSlotEdge = {115, 115, 115};
// The full health bar's green, top left.
const Rgb kHealthGreen = {34, 170, 68};
const Rgb kSignInDark = {10, 13, 23};

bool isSky(Rgb c) { return near(c, kSky, 3); }
// The farm's ground: grass and earth, lit; never the sky's blue, never the
// black of a part of the window nothing was drawn on.
bool isGround(Rgb c) { return c.g > c.b + 10 && c.r + c.g + c.b > 60; }

bool sized(const Shot& s, int w, int h) { return s.w == w && s.h == h; }

// The "Логин" tab when the other one is chosen.
const Rgb kTabOff = {33, 41, 66};

// The sign-in form centred in a w x h window: its "Логин" tab (in colour
// tab) where the 800 x 600 form has it, moved by half the growth.
bool signInCentred(const Shot& s, int w, int h, Rgb tab = kTabOn) {
    return sized(s, w, h) && near(s.at(240 + (w - 800) / 2, 184 + (h - 600) / 2), tab, 3) &&
           near(s.at(5, 5), kSignInDark, 2) && near(s.at(w - 5, h - 5), kSignInDark, 2);
}

// The world fills the window up to its new edges, the hotbar stands centred
// at the bottom and the health bar where it always is. why names what fails.
bool playFills(const Shot& s, int w, int h, std::string& why) {
    if (!sized(s, w, h)) return why = "size " + std::to_string(s.w) + "x" + std::to_string(s.h), false;
    // Clear of the HUD's rounded corners, at both ends of the top and bottom rows.
    const int in = 30, row = 4;
    if (!isSky(s.at(in, row)) || !isSky(s.at(w / 2, row)) || !isSky(s.at(w - in, row)))
        return why = "sky at the top", false;
    if (!isGround(s.at(in, h - row)) || !isGround(s.at(w - in, h - row)) || !isGround(s.at(w / 4, h - 60)) ||
        !isGround(s.at(w - w / 4, h - 60)))
        return why = "ground at the bottom", false;
    int left = (w - kBarWidth) / 2, top = h - kBarBottom - kSlot, right = left + kBarWidth;
    if (!near(s.at(left + kSlot / 2, top + kSlot / 2), kSlotSelected, 3) ||
        !near(s.at(right - kSlot / 2, top + kSlot / 2), kSlotEmpty, 3))
        return why = "hotbar slots", false;
    // Both ends of the bar on the pixel, and nothing of it beyond them.
    int mid = top + kSlot / 2;
    if (!near(s.at(left, mid), kSelectedEdge, 3) || !near(s.at(right - 1, mid), kSlotEdge, 3) ||
        near(s.at(left - 3, mid), kSelectedEdge, 3) || near(s.at(right + 2, mid), kSlotEdge, 3))
        return why = "hotbar edges", false;
    if (!near(s.at(200, 30), kHealthGreen, 3) || !near(s.at(12, 12), kHealthGreen, 3))
        return why = "health bar", false;
    return true;
}

class ResizeTest : public PlayTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(xvfbStart(display, kScreen)) << "Xvfb did not start"; }
    void SetUp() override {
        PlayTest::SetUp();
        ASSERT_TRUE(fullscreenGranterStart(display.name));
    }
    void TearDown() override {
        fullscreenGranterStop();
        PlayTest::TearDown();
    }

    // Grows from where the window stands; from the screen's corner when it
    // would reach past the screen (a window partly off the screen cannot be
    // read back whole).
    bool resize(int w, int h, bool fromCorner = false) {
        std::string size = "windowsize %1 " + std::to_string(w) + " " + std::to_string(h);
        return input(fromCorner ? "windowmove %1 0 0 " + size : size);
    }
    bool waitForSignInAt(int w, int h, const char* name, Rgb tab = kTabOn) {
        return waitForPred([w, h, tab](const Shot& s) { return signInCentred(s, w, h, tab); }, name);
    }
    // Leaves from the sign-in screen and starts the game again, with the
    // same configuration directory.
    void restart() {
        ASSERT_TRUE(input("key Escape"));
        ASSERT_EQ(waitExit(game, 15), 0);
        launch();
    }
};

TEST_F(ResizeTest, TheMenuTheWorldAndTheHudFollowALargerWindow) {
    registerToMenu("stretch", "longpass1");

    // The menu's cards keep their 800 x 600 places inside a centred block,
    // and the top bar spans the whole width.
    const int w = 1280, h = 720, dx = (w - 800) / 2, dy = (h - 600) / 2;
    ASSERT_TRUE(resize(w, h));
    bool menu = waitForPred(
        [&](const Shot& s) {
            return sized(s, w, h) && near(s.at(350 + dx, 68 + dy), kGameCardStripe, 3) &&
                   near(s.at(w - 150, 20), kMenuTopBar, 2) && near(s.at(w - 150, 51), kMenuAccent, 2);
        },
        "menu_1280");
    ASSERT_TRUE(menu) << "the menu centred at 1280x720";

    // The shop page: its list of goods as wide as at 800 x 600, centred.
    const Rgb kPage = {10, 13, 23}, kList = {20, 23, 36};
    const int listLeft = (w - 772) / 2, listRight = listLeft + 772;
    ASSERT_TRUE(click(w - 59, 34)) << "\"[ SHOP ]\" at the top bar's right end";
    bool shop = waitForPred(
        [&](const Shot& s) {
            return near(s.at(listLeft + 4, 300), kList, 3) && near(s.at(listRight - 4, 300), kList, 3) &&
                   near(s.at(listLeft - 8, 300), kPage, 3) && near(s.at(listRight + 8, 300), kPage, 3);
        },
        "shop_1280");
    ASSERT_TRUE(shop) << "the goods centred on the page";
    ASSERT_TRUE(click(50, 26)) << "\"< Назад\"";
    ASSERT_TRUE(waitForPred([&](const Shot& s) { return near(s.at(350 + dx, 68 + dy), kGameCardStripe, 3); },
                            "menu_again"));
    ASSERT_TRUE(click(450 + dx, 209 + dy)) << "ИГРАТЬ where it now stands";

    struct Size { int w, h; bool fromCorner; } sizes[] = {{1280, 720, false}, {1920, 1080, true}};
    for (const Size& z : sizes) {
        ASSERT_TRUE(resize(z.w, z.h, z.fromCorner));
        std::string why, name = "play_" + std::to_string(z.w);
        bool ok = waitForPred([&](const Shot& s) { return playFills(s, z.w, z.h, why); }, name.c_str());
        EXPECT_TRUE(ok) << z.w << "x" << z.h << ": " << why;
    }
}

TEST_F(ResizeTest, F11FillsTheScreenAndGivesTheWindowBack) {
    launch();
    ASSERT_TRUE(waitFor(onSignIn, "signin"));
    ASSERT_TRUE(input("key F11"));
    ASSERT_TRUE(waitForSignInAt(kScreenW, kScreenH, "fullscreen")) << "the form centred on the whole screen";
    // The mouse finds the form where it is drawn: the other tab takes a click.
    const int dx = (kScreenW - 800) / 2, dy = (kScreenH - 600) / 2;
    ASSERT_TRUE(click(485 + dx, 194 + dy));
    EXPECT_TRUE(waitForSignInAt(kScreenW, kScreenH, "register_tab", kTabOff)) << "\"Регистрация\" chosen";
    ASSERT_TRUE(input("key F11"));
    EXPECT_TRUE(waitForSignInAt(800, 600, "windowed", kTabOff)) << "back to the window it was";
}

TEST_F(ResizeTest, TheWindowReopensAtItsLastSizeAndMode) {
    launch();
    ASSERT_TRUE(waitFor(onSignIn, "signin"));
    ASSERT_TRUE(resize(1280, 720));
    ASSERT_TRUE(waitForSignInAt(1280, 720, "resized"));
    restart();
    EXPECT_TRUE(waitForSignInAt(1280, 720, "reopened")) << "the size it was left at";

    ASSERT_TRUE(input("key F11"));
    ASSERT_TRUE(waitForSignInAt(kScreenW, kScreenH, "fullscreen"));
    restart();
    EXPECT_TRUE(waitForSignInAt(kScreenW, kScreenH, "reopened_full")) << "fullscreen, as it was left";
    ASSERT_TRUE(input("key F11"));
    EXPECT_TRUE(waitForSignInAt(1280, 720, "windowed")) << "leaving fullscreen gives the remembered size";
}

// A screen of twice the usual dots per inch: the first window and its UI
// are twice the size.
class HighDpiTest : public PlayTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(xvfbStart(display, kScreen, "192")) << "Xvfb did not start"; }
};

TEST_F(HighDpiTest, AFirstWindowAndItsFormGrowTwice) {
    // Xvfb's RandR output has no physical size; the core protocol's does.
    env.push_back("SDL_VIDEO_X11_XRANDR=0");
    launch();
    // The 800 x 600 sign-in screen, every length doubled: its tabs where
    // they were, twice as far from the corner.
    auto doubled = [](Rgb loginTab) {
        return [=](const Shot& s) {
            return s.w == 1600 && s.h == 1200 && near(s.at(5, 5), kSignInDark, 2) &&
                   near(s.at(2 * 240, 2 * 184), loginTab, 3);
        };
    };
    Rgb registerTab = {0, 0, 0};
    ASSERT_TRUE(waitForPred(
        [&](const Shot& s) { return doubled(kTabOn)(s) && (registerTab = s.at(2 * 440, 2 * 184), true); },
        "signin_2x"))
        << "1600x1200 with the form at twice the size";
    EXPECT_TRUE(near(registerTab, kTabOff, 3)) << "the other tab, twice as far along";
    ASSERT_TRUE(click(2 * 485, 2 * 194));
    EXPECT_TRUE(waitForPred(doubled(kTabOff), "register_2x")) << "\"Регистрация\" takes the click";
}

TEST_F(HighDpiTest, TheHudAndHotbarGrowTwice) {
    env.push_back("SDL_VIDEO_X11_XRANDR=0");
    launch();
    auto at2x = [](const Shot& s) { return s.w == 1600 && s.h == 1200 && near(s.at(5, 5), kSignInDark, 2); };
    ASSERT_TRUE(waitForPred(at2x, "signin_2x"));
    // The same steps as at 800 x 600, at twice the distance from the corner.
    ASSERT_TRUE(click(2 * 485, 2 * 194));
    ASSERT_TRUE(click(2 * 400, 2 * 266));
    ASSERT_TRUE(input("type --delay 25 bigscreen"));
    ASSERT_TRUE(click(2 * 400, 2 * 324));
    ASSERT_TRUE(input("type --delay 25 bigpass12"));
    auto menu2x = [](const Shot& s) { return s.w == 1600 && near(s.at(2 * 350, 2 * 68), kGameCardStripe, 3); };
    ASSERT_TRUE(pressUntil("Return", menu2x, "menu_2x")) << "the menu, its cards twice the size";
    ASSERT_TRUE(click(2 * 450, 2 * 209));

    // Slots of 100 pixels, 8 apart, 16 above the bottom; the health bar's
    // green reaches twice as far along.
    const int w = 1600, h = 1200, slot = 2 * kSlot, bar = 9 * slot + 8 * 2 * kSlotGap;
    const int left = (w - bar) / 2, top = h - 2 * kBarBottom - slot;
    bool play = waitForPred(
        [&](const Shot& s) {
            return sized(s, w, h) && isSky(s.at(w / 2, 4)) && near(s.at(left + slot / 2, top + slot / 2), kSlotSelected, 3) &&
                   near(s.at(left + bar - slot / 2, top + slot / 2), kSlotEmpty, 3) &&
                   near(s.at(left, top + slot / 2), kSelectedEdge, 3) && near(s.at(2 * 200, 2 * 30), kHealthGreen, 3);
        },
        "play_2x");
    EXPECT_TRUE(play) << "the hotbar and health bar at twice the size";
}

}  // namespace
