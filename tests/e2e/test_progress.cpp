// What lasts between sessions, and what the shop overlay keeps to itself:
// the real game, offline, quit or killed and started again in the same
// directory with its remembered sign-in.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/online_fixture.h"

namespace {

const Rgb kGreyButton = {56, 56, 56};      // a buy button the balance does not cover
const Rgb kOwnedGreen = {102, 255, 102};   // "КУПЛЕНО" / "НАДЕТА"
const Rgb kMessageGreen = {77, 255, 77};   // a purchase's message
const Rgb kGrenadeButton = {26, 112, 36}, kGrenadeButtonHovered = {36, 148, 51};

// Rows of the buy buttons on the menu's shop page; the button's left part.
const int kButtonX = 40;
const int kGrenadeY = 146, kAKY = 287, kArmorY = 403;
// The grenade button of the same window as an overlay in play.
const int kOverlayGrenadeX = 392, kOverlayGrenadeY = 261;
const int kOverlayButtonLeft = 272;   // left of the button's label
const int kOverlayX0 = 210, kOverlayY0 = 115, kOverlayX1 = 590, kOverlayY1 = 485;
// A column of sky and grass clear of the HUD, the radar and the overlay.
const int kHorizonX = 600;

bool grey(const Shot& s, int y) { return near(s.at(kButtonX, y), kGreyButton, 3); }
// "КУПЛЕНО" / "НАДЕТА" takes the button's place, a line higher when the
// section above has lost its button too: its green in those rows.
bool owned(const Shot& s, int y) { return countNear(s, kOwnedGreen, 40, 20, y - 30, 200, y + 8) > 10; }

// The first row from the top of the column that is no longer sky (below
// the HUD window's one-pixel frame).
int horizonRow(const Shot& s, int x) {
    for (int y = 2; y < s.h; y++)
        if (!near(s.at(x, y), kSky, 12)) return y;
    return s.h;
}

const int kSilence = 16;     // below this, nothing played
const int kHeard = 2000;     // a shot's sound peaks far above this
const double kAudioWaitSeconds = 30;   // the driver keeps time, a loaded machine may not

struct KeptProgress {
    int hips = -1, hasAK = -1, hasArmor = -1, runsPlayed = -1;
};

const char kLocalProgress[] = "SELECT hips, has_ak, has_armor, runs_played FROM progress WHERE username=?";
const char kServerProgress[] = "SELECT hips, ak, armor, runs FROM progress WHERE account=?";

// The game's own database by default; kServerProgress reads the server's.
KeptProgress readProgress(const std::string& dbPath, const char* user, const char* query = kLocalProgress) {
    KeptProgress k;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW)
            k = {sqlite3_column_int(st, 0), sqlite3_column_int(st, 1), sqlite3_column_int(st, 2),
                 sqlite3_column_int(st, 3)};
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return k;
}

class ProgressTest : public PlayTest {
protected:
    // Starts the game again in the same directory: the remembered sign-in
    // must land on the menu by itself.
    void relaunchToMenu(const char* name) {
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_TRUE(waitFor(onMenu, name)) << "the remembered sign-in lands on the menu";
    }
    void openShopPage(const char* name) {
        ASSERT_TRUE(click(741, 34));   // "[ SHOP ]"
        ASSERT_TRUE(waitForPred([](const Shot& s) { return !onMenu(s); }, name, 10));
    }
    // 100 HIP from the developer key in a short run, back on the menu.
    void earnHipInARun(const char* name) {
        ASSERT_NO_FATAL_FAILURE(menuToPlay());
        ASSERT_TRUE(input("key F2"));
        ASSERT_TRUE(input("key Escape"));
        ASSERT_TRUE(waitFor(onMenu, name));
    }
};

TEST_F(ProgressTest, PurchasesAndHipOutliveQuittingAndAKill) {
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("keeper", "pw"));
    ASSERT_NO_FATAL_FAILURE(earnHipInARun("menu-100"));
    ASSERT_NO_FATAL_FAILURE(openShopPage("shop-100"));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return !grey(s, kArmorY); }, "armour-affordable", 10));
    ASSERT_TRUE(click(400, kArmorY));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return owned(s, kArmorY); }, "armour-bought", 10));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-after-shop"));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);

    // 50 HIP left: a grenade is affordable, the AK-47 is not, the armour is worn.
    ASSERT_NO_FATAL_FAILURE(relaunchToMenu("menu-again"));
    ASSERT_NO_FATAL_FAILURE(openShopPage("shop-again"));
    EXPECT_TRUE(waitForPred(
        [](const Shot& s) { return owned(s, kArmorY) && !grey(s, kGrenadeY) && grey(s, kAKY); }, "shop-kept", 10))
        << "the armour is still worn and 50 HIP are left";

    // Buy the AK-47 and kill the game the moment it shows as bought.
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-before-run"));
    ASSERT_NO_FATAL_FAILURE(earnHipInARun("menu-150"));
    ASSERT_NO_FATAL_FAILURE(openShopPage("shop-150"));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return !grey(s, kAKY); }, "ak-affordable", 10));
    ASSERT_TRUE(click(400, kAKY));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return owned(s, kAKY); }, "ak-bought", 10));
    procKill(game.proc);

    ASSERT_NO_FATAL_FAILURE(relaunchToMenu("menu-after-kill"));
    ASSERT_NO_FATAL_FAILURE(openShopPage("shop-after-kill"));
    EXPECT_TRUE(waitForPred([](const Shot& s) { return owned(s, kAKY) && owned(s, kArmorY); }, "shop-survived", 10))
        << "the purchase just before the kill is still there";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-last"));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);

    KeptProgress k = readProgress(dir + "/brakvel.db", "keeper");
    EXPECT_EQ(k.hips, 50);
    EXPECT_EQ(k.hasAK, 1);
    EXPECT_EQ(k.hasArmor, 1);
    EXPECT_EQ(k.runsPlayed, 2) << "two runs, each left for the menu";
}

// Signed in to a server, the developer's F2 gives no HIP: an online
// account's progress is the server's, not the game's to change (offline it
// gives 100, as the test above relies on).
TEST_F(ProgressTest, TheDeveloperKeysGiveNothingOnline) {
    Server server;
    ASSERT_TRUE(startServer(server, dir)) << procOutput(server.proc);
    env.push_back(serverAt(server.port));
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("devonline", "pw", true));
    ASSERT_NO_FATAL_FAILURE(earnHipInARun("menu-after-f2"));
    ASSERT_NO_FATAL_FAILURE(openShopPage("shop-online"));
    EXPECT_TRUE(waitForPred([](const Shot& s) { return grey(s, kGrenadeY) && grey(s, kAKY) && grey(s, kArmorY); },
                            "nothing-affordable", 10))
        << "F2 gave no HIP: nothing in the shop is affordable";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-last"));
    ASSERT_TRUE(input("key Escape"));
    ASSERT_EQ(waitExit(game, 15), 0);
    // The server holds no HIP for the account (a row only once it has
    // earned or bought); this machine keeps no progress of it at all.
    EXPECT_LE(readProgress(dir + "/server.db", "devonline", kServerProgress).hips, 0);
    EXPECT_EQ(-1, readProgress(dir + "/brakvel.db", "devonline").hips);
}

// With the shop overlay open the cursor belongs to the shop: moving it turns
// nothing, and clicking a button buys without firing. The zombies' and the
// interface's sounds are turned off, so only the player's own are heard.
TEST_F(ProgressTest, TheShopOverlayKeepsTheMouseToItself) {
    std::string audio = dir + "/audio.raw";
    env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio};
    ASSERT_EQ(system(("mkdir -p '" + dir + "/config/brakvel'").c_str()), 0);
    FILE* ini = fopen((dir + "/config/brakvel/settings.ini").c_str(), "w");
    ASSERT_NE(ini, nullptr);
    fputs("[sound]\nworld_volume = 0\nui_volume = 0\n", ini);
    fclose(ini);
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());
    ASSERT_NO_FATAL_FAILURE(registerToMenu("shopper", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    ASSERT_TRUE(input("key F2"));
    // A second of play written out, so the landing's sound lies behind us.
    size_t playStart = fileSize(audio);
    ASSERT_TRUE(waitUntil(kAudioWaitSeconds, [&] { return fileSize(audio) > playStart + kAudioBytesPerSecond; }));
    size_t quiet = fileSize(audio);

    ASSERT_TRUE(input("key b"));
    Shot open;
    ASSERT_TRUE(waitForShot(display, game.window, open, 10, [](const Shot& s) {
        return near(s.at(kOverlayButtonLeft, kOverlayGrenadeY), kGrenadeButton, 4);
    })) << "the overlay's grenade button";
    open.save(dir + "/overlay.ppm");
    int horizon = horizonRow(open, kHorizonX);
    ASSERT_GT(horizon, 50);
    ASSERT_LT(horizon, 550);

    // Down and up, then onto the button: its hover shows the motion was seen.
    ASSERT_TRUE(input("mousemove_relative -- 0 150 mousemove_relative -- 0 -300 mousemove --window %1 " +
                      std::to_string(kOverlayGrenadeX) + " " + std::to_string(kOverlayGrenadeY)));
    ASSERT_TRUE(waitForPred([](const Shot& s) {
        return near(s.at(kOverlayButtonLeft, kOverlayGrenadeY), kGrenadeButtonHovered, 6);
    }, "hovered", 10)) << "the pointer reached the button";
    Shot hovered;
    ASSERT_TRUE(grabWindow(display, game.window, hovered));
    EXPECT_EQ(horizonRow(hovered, kHorizonX), horizon) << "the view did not turn";

    ASSERT_TRUE(click(kOverlayGrenadeX, kOverlayGrenadeY));
    ASSERT_TRUE(waitForPred([](const Shot& s) {
        return countNear(s, kMessageGreen, 30, kOverlayX0, kOverlayY0, kOverlayX1, kOverlayY1) > 20;
    }, "bought-in-play", 10)) << "the grenade was bought";
    size_t afterClick = fileSize(audio);
    ASSERT_TRUE(waitUntil(kAudioWaitSeconds, [&] { return fileSize(audio) > afterClick + kAudioBytesPerSecond / 2; }));
    EXPECT_LT(loudestSample(audio, quiet), kSilence) << "the click bought, and fired nothing";

    // With the shop closed the same click is a shot, and it is heard.
    ASSERT_TRUE(input("key b"));
    ASSERT_TRUE(waitFor(inPlay, "shop-closed"));
    size_t beforeShot = fileSize(audio);
    ASSERT_TRUE(input("click 1"));
    EXPECT_TRUE(waitUntil(kAudioWaitSeconds, [&] { return loudestSample(audio, beforeShot) > kHeard; }))
        << "a shot with the shop closed is heard";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

}  // namespace
