#include <sqlite3.h>

#include "e2e/play_fixture.h"

namespace {

const Rgb kWaveBanner = {100, 210, 255};
const Rgb kGreyButton = {56, 56, 56};
const Rgb kGreyPressed = {20, 61, 140};   // a grey button held down
const Rgb kSlotSelected = {77, 89, 128};
const Rgb kGameOverRed = {255, 45, 45};

const double kWaveSeconds = 120;   // the first wave spawns its ten in about 15 s
// The kill count's line of the HUD, and the balance on the menu's shop page.
const int kHudKillsRect[4] = {10, 56, 220, 76};
const int kShopHipRect[4] = {700, 12, 795, 38};

bool waveBanner(const Shot& s) { return countNear(s, kWaveBanner, 10, 100, 225, 700, 262) > 30; }

bool changedIn(const Shot& a, const Shot& b, const int (&r)[4]) { return countChanged(a, b, r[0], r[1], r[2], r[3]) > 0; }

// Dots are small antialiased circles: look for their red, not an exact shade.
bool radarHasZombies(const Shot& s) {
    for (int y = 12; y < 138; y++)
        for (int x = 662; x < 788; x++) {
            Rgb c = s.at(x, y);
            if (c.r > 150 && c.g < 80 && c.b < 80) return true;
        }
    return false;
}

// First-wave zombies are a yellowish green under any light: red about two
// thirds of green, where grass and leaves are far greener.
int zombieGreenPixels(const Shot& s) {
    int n = 0;
    for (int y = 150; y < 530; y++)
        for (int x = 0; x < 800; x++) {
            Rgb c = s.at(x, y);
            if (c.g < 60) continue;
            float rg = (float)c.r / c.g, bg = (float)c.b / c.g;
            n += rg > 0.55f && rg < 0.78f && bg > 0.28f && bg < 0.5f;
        }
    return n;
}

class FightTest : public PlayTest {
protected:
    // Clicks a shop button and waits for the balance to change.
    void buySeen(int x, int y, const char* name) {
        Shot before;
        ASSERT_TRUE(grabWindow(display, game.window, before));
        ASSERT_TRUE(click(x, y));
        ASSERT_TRUE(waitForPred([&before](const Shot& s) { return changedIn(before, s, kShopHipRect); }, name, 10))
            << name << " changes the balance";
    }

    // Holds the left button down at (x, y) until the button there shows the
    // press at (40, y), then lets go; pressed is that shot.
    void pressSeen(int x, int y, Rgb pressedLook, const char* name, Shot& pressed) {
        ASSERT_TRUE(input("mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"));
        bool seen = waitForShot(display, game.window, pressed, 10,
                                [&](const Shot& s) { return near(s.at(40, y), pressedLook, 3); });
        pressed.save(dir + "/" + name + ".ppm");
        ASSERT_TRUE(input("mouseup 1"));
        ASSERT_TRUE(seen) << "the button shows the press";
    }

    // A whole click, seen pressed and then released: the frame that shows the
    // release is the one in which the click was handled.
    void clickSeen(int x, int y, Rgb pressedLook, const char* name) {
        Shot pressed;
        ASSERT_NO_FATAL_FAILURE(pressSeen(x, y, pressedLook, name, pressed));
        ASSERT_TRUE(waitForPred([&](const Shot& s) { return !near(s.at(40, y), pressedLook, 3); }, name, 10))
            << "the button shows the release";
    }
};

TEST_F(FightTest, ZombiesArriveAndTheDeveloperKeysClearTheWave) {
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("hunter", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    ASSERT_TRUE(waitForPred(radarHasZombies, "radar", 15)) << "the first zombies show on the radar";
    bool seen = waitForPred([](const Shot& s) { return inPlay(s) && zombieGreenPixels(s) > 200; }, "zombies", 40);
    EXPECT_TRUE(seen) << "green first-wave zombies close in on the player";

    // F3 kills whatever stands; the rest of the wave still spawns, so each
    // zombie on the radar gets a press, and each press shows in the kill
    // count, until the wave-complete banner comes up.
    bool banner = false;
    for (double end = nowSeconds() + kWaveSeconds; !banner && nowSeconds() < end;) {
        Shot s;
        ASSERT_TRUE(waitForPred([](const Shot& s) { return waveBanner(s) || radarHasZombies(s); }, "wave", 30))
            << "more zombies come until the wave is over";
        ASSERT_TRUE(grabWindow(display, game.window, s));
        banner = waveBanner(s);
        if (banner) break;
        ASSERT_TRUE(input("key F3"));
        ASSERT_TRUE(waitForPred([&s](const Shot& now) { return changedIn(s, now, kHudKillsRect); },
                                "kill", 10))
            << "F3 kills what stands and the kill count goes up";
    }
    EXPECT_TRUE(banner) << "\"Волна 1 завершена!\" after the last zombie of the wave";

    // The AK-47 is out of reach until F2 pays 100 HIP.
    ASSERT_TRUE(input("key b"));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return near(s.at(240, 403), kGreyButton, 3); }, "shop-poor", 10))
        << "the AK-47 button is grey while HIP is short";
    ASSERT_TRUE(input("key b"));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return !near(s.at(240, 403), kGreyButton, 3); }, "shop-closed", 10));
    ASSERT_TRUE(input("key F2"));
    ASSERT_TRUE(input("key b"));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return near(s.at(240, 403), {128, 82, 13}, 3) ||
                                                      near(s.at(240, 403), {168, 112, 20}, 3); },
                            "shop-rich", 10))
        << "F2 made the AK-47 affordable";
    ASSERT_TRUE(click(240, 403));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return countNear(s, {77, 255, 77}, 30, 224, 380, 576, 470) > 0 &&
                                                      countNear(s, {128, 82, 13}, 3, 230, 390, 570, 416) == 0; },
                            "bought", 10))
        << "the AK-47 shows as bought";

    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-after"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

TEST_F(FightTest, MenuShopGreysWhatIsTooDearAndBuysWhatIsNot) {
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("buyer", "pw"));
    ASSERT_TRUE(click(741, 34));   // "[ SHOP ]"
    ASSERT_TRUE(waitForPred([](const Shot& s) { return near(s.at(40, 146), kGreyButton, 3); }, "shop-empty", 10))
        << "no grenade for 0 HIP";
    Shot poor;
    ASSERT_TRUE(grabWindow(display, game.window, poor));
    // What a click buys shows in the frame after the one that handled it; a
    // second press can only show in a frame after that.
    ASSERT_NO_FATAL_FAILURE(clickSeen(400, 146, kGreyPressed, "grey-click"));
    Shot s;
    ASSERT_NO_FATAL_FAILURE(pressSeen(400, 146, kGreyPressed, "grey-click-after", s));
    EXPECT_EQ(countNear(s, {77, 255, 77}, 30, 20, 430, 780, 580), 0) << "a grey button buys nothing";
    EXPECT_EQ(countNear(s, {255, 89, 89}, 30, 20, 430, 780, 580), 0);
    EXPECT_FALSE(changedIn(poor, s, kShopHipRect)) << "the balance stays as it was";
    ASSERT_TRUE(waitForPred([](const Shot& s) { return near(s.at(40, 146), kGreyButton, 3); }, "grey-again", 10));

    // Earn HIP with the developer key in play, then buy a grenade.
    ASSERT_TRUE(click(50, 26));    // "< Назад"
    ASSERT_TRUE(waitFor(onMenu, "menu-back"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    ASSERT_TRUE(input("key F2"));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-rich"));
    ASSERT_TRUE(click(741, 34));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return !near(s.at(40, 146), kGreyButton, 3); }, "shop-rich", 10));

    // 100 HIP: armour for 50, then grenades for 10 each down to exactly 10,
    // which still buys one; after that the button turns grey. Each purchase
    // shows in the balance before the next click.
    ASSERT_NO_FATAL_FAILURE(buySeen(400, 407, "armour"));
    for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(buySeen(400, 146, "grenade"));
    ASSERT_TRUE(grabWindow(display, game.window, s));
    s.save(dir + "/shop-ten.ppm");
    EXPECT_FALSE(near(s.at(40, 146), kGreyButton, 3)) << "10 HIP still buys a grenade";
    EXPECT_GT(countNear(s, {77, 255, 77}, 30, 20, 430, 780, 580), 0) << "a green purchase message";
    ASSERT_TRUE(click(400, 146));
    EXPECT_TRUE(waitForPred([](const Shot& s) { return near(s.at(40, 146), kGreyButton, 3); }, "shop-spent", 10))
        << "at 0 HIP the grenade button is grey again";
    // Esc on the shop page goes back to the menu; only the menu's Esc quits.
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-after-shop"));
    EXPECT_TRUE(procRunning(game.proc)) << "Esc on the shop page does not quit";
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

TEST_F(FightTest, PickingUpACrateFillsTheFirstSlotAndTheInventory) {
    ASSERT_NO_FATAL_FAILURE(registerToMenu("picker", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    Shot before;
    ASSERT_TRUE(grabWindow(display, game.window, before));
    EXPECT_GT(countNear(before, kSlotSelected, 2, 165, 548, 203, 586), 800) << "slot 1 starts empty";
    // The bar spans x 159..641 with its top at y 542: the selected slot's
    // white frame starts there, the last slot's grey frame ends there.
    EXPECT_TRUE(near(before.at(159, 560), {255, 255, 255}, 2));
    EXPECT_TRUE(near(before.at(170, 542), {255, 255, 255}, 2));
    EXPECT_FALSE(near(before.at(170, 541), {255, 255, 255}, 2));
    EXPECT_TRUE(near(before.at(640, 560), {115, 115, 115}, 2));
    EXPECT_FALSE(near(before.at(641, 560), {115, 115, 115}, 2));
    ASSERT_TRUE(input("key e"));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return countNear(s, kSlotSelected, 2, 165, 548, 203, 586) < 100; },
                            "picked", 10))
        << "the block's icon fills slot 1";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu"));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir + "/brakvel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT username, item, amount FROM inventory", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << "one inventory row";
    EXPECT_STREQ((const char*)sqlite3_column_text(st, 0), "picker");
    EXPECT_STREQ((const char*)sqlite3_column_text(st, 1), "crate") << "an untextured block is named after its object";
    EXPECT_EQ(sqlite3_column_int(st, 2), 1);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(FightTest, DefeatDarkensTheScreen) {
    ASSERT_NO_FATAL_FAILURE(registerToMenu("victim", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    // Standing still, the first wave bites the player down.
    bool over = waitForPred([](const Shot& s) {
        return near(s.at(400, 8), {35, 49, 70}, 8) && countNear(s, kGameOverRed, 10, 250, 180, 550, 260) > 50;
    }, "game-over", 150);
    EXPECT_TRUE(over) << "the defeat overlay darkens the sky and shows GAME OVER";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

}  // namespace
