// The settings screen and settings.ini as a player meets them: a key
// rebound on the screen walks the player and the old one no longer does,
// after a restart too; a damaged file still lets the game start.
#include <algorithm>
#include <cstdio>
#include <string>

#include "e2e/play_fixture.h"

namespace {

// The "Настройки" screen, centred in the 800 x 600 window at UI scale 1.
const int kScreenLeft = (800 - 560) / 2, kScreenTop = (600 - 564) / 2;
const int kGearX = 27, kGearY = 26;   // the menu's top-bar button
// The key button of a row of the keys list (rows from the top: forward, back...).
const int kKeyButtonX = kScreenLeft + 300 + 115;
inline int keyButtonY(int row) { return kScreenTop + 370 + row * 28 + 12; }
const int kBackRow = 1;

// The window's dark clear colour left of the screen, where the menu has its
// own darker blue, and the screen's panel in the middle.
const Rgb kClearDark = {10, 13, 23};
inline bool onSettings(const Shot& s) {
    return near(s.at(60, 300), kClearDark, 2) && near(s.at(740, 300), kClearDark, 2) &&
           !near(s.at(400, 300), kClearDark, 6) && !near(s.at(300, 20), kMenuTopBar, 2);
}

// In play: the panel over the world, the sky still above it.
const Rgb kPanel = {18, 20, 33};
inline bool settingsOverPlay(const Shot& s) { return inPlay(s) && near(s.at(400, 250), kPanel, 12); }
inline bool playWithoutPanel(const Shot& s) { return inPlay(s) && !near(s.at(400, 250), kPanel, 12); }

// The gold "Нажмите клавишу..." on the button waiting for a key.
const Rgb kWaitingGold = {255, 209, 64};
inline bool waitingForKey(const Shot& s, int row) {
    int y = keyButtonY(row);
    return countNear(s, kWaitingGold, 40, kKeyButtonX - 110, y - 10, kKeyButtonX + 110, y + 10) > 20;
}

// Pixels of the view that changed by more than the grass's sway: the scene
// seen from another place.
int movedPixels(const Shot& a, const Shot& b) {
    int n = 0;
    for (int y = 100; y < 480; y += 2)
        for (int x = 0; x < 300; x += 2) n += !near(a.at(x, y), b.at(x, y), 40);
    return n;
}

// Walking changes much of the view; standing still only the grass and
// whatever zombie passes.
const int kMovedPixels = 4000;
const int kStillPixels = 1500;
// The shortest hold of a key that should do nothing: longer than a walk
// that shows takes on a quiet machine.
const double kStillHoldSeconds = 1.5;

class SettingsTest : public PlayTest {
protected:
    std::string settingsFile() { return dir + "/config/brakvel/settings.ini"; }

    // Holds key until the view shows the player has walked; the seconds it
    // took, or a negative number when it never did.
    double holdUntilWalked(const char* key) {
        Shot before, shot;
        if (!grabWindow(display, game.window, before)) return -1;
        double start = nowSeconds();
        if (!input(std::string("keydown ") + key)) return -1;
        bool walked = waitForShot(display, game.window, shot, 20,
                                  [&](const Shot& s) { return movedPixels(before, s) > kMovedPixels; });
        double took = nowSeconds() - start;
        input(std::string("keyup ") + key);
        shot.save(dir + "/walked-" + key + ".ppm");
        return walked ? took : -1;
    }

    // Holds key as long as a walk took (at least kStillHoldSeconds) and says
    // how much of the view changed.
    int viewChangeHolding(const char* key, double seconds) {
        Shot before, after;
        if (!grabWindow(display, game.window, before)) return -1;
        if (!input(std::string("keydown ") + key)) return -1;
        sleepSeconds(std::max(seconds, kStillHoldSeconds));
        if (!input(std::string("keyup ") + key) || !grabWindow(display, game.window, after)) return -1;
        after.save(dir + "/held-" + key + ".ppm");
        return movedPixels(before, after);
    }

    // K walks the player and S, its old key, no longer does.
    void onlyTheNewKeyWalks() {
        double took = holdUntilWalked("k");
        EXPECT_GT(took, 0) << "K walks back";
        EXPECT_LT(viewChangeHolding("s", took), kStillPixels) << "S no longer walks back";
    }

    void leaveAndExit() {
        ASSERT_TRUE(input("key Escape"));
        ASSERT_TRUE(waitFor(onMenu, "back-to-menu"));
        ASSERT_TRUE(input("key Escape"));
        EXPECT_EQ(waitExit(game, 15), 0);
    }
};

TEST_F(SettingsTest, AKeyReboundOnTheScreenWalksThePlayerAndSurvivesARestart) {
    ASSERT_NO_FATAL_FAILURE(registerToMenu("binder", "pw"));
    ASSERT_TRUE(click(kGearX, kGearY));
    ASSERT_TRUE(waitFor(onSettings, "settings")) << "the gear opens the settings";
    ASSERT_TRUE(click(kKeyButtonX, keyButtonY(kBackRow)));
    ASSERT_TRUE(waitForPred([](const Shot& s) { return waitingForKey(s, kBackRow); }, "waiting"))
        << "the back row waits for a key";
    ASSERT_TRUE(input("key k"));
    ASSERT_TRUE(waitUntil(10, [&] { return readFile(settingsFile()).find("back = K\n") != std::string::npos; }))
        << readFile(settingsFile());
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-again")) << "Esc closes the settings, not the game";

    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    onlyTheNewKeyWalks();
    ASSERT_TRUE(input("key F10"));
    ASSERT_TRUE(waitFor(settingsOverPlay, "settings-in-play")) << "F10 opens the settings over the game";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(playWithoutPanel, "play-again")) << "Esc closes them and the game goes on";
    ASSERT_NO_FATAL_FAILURE(leaveAndExit());

    // The same player starts again: the remembered sign-in leads to the menu.
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(onMenu, "menu-restarted"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    onlyTheNewKeyWalks();
    ASSERT_NO_FATAL_FAILURE(leaveAndExit());
    EXPECT_EQ(readFile(game.errPath).find("[CFG] "), std::string::npos) << readFile(game.errPath);
}

TEST_F(SettingsTest, ADamagedFileStartsTheGameWithTheDefaultsAndSaysWhatIsWrong) {
    ASSERT_EQ(system(("mkdir -p '" + dir + "/config/brakvel'").c_str()), 0);
    const std::string damaged = std::string("[view]\nfield_of_view = 300\n\x01\x02garbage\xff\n[keys]\n") +
                                "forward = Nope\nback = Escape\n[mouse\nsensitivity = 9\n";
    FILE* f = fopen(settingsFile().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(damaged.data(), 1, damaged.size(), f);
    fclose(f);

    ASSERT_NO_FATAL_FAILURE(registerToMenu("damaged", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    // Neither key line took: W and S walk as they always have.
    EXPECT_GT(holdUntilWalked("w"), 0) << "W walks";
    EXPECT_GT(holdUntilWalked("s"), 0) << "S walks";
    ASSERT_NO_FATAL_FAILURE(leaveAndExit());

    std::string err = readFile(game.errPath);
    const char* expected[] = {
        "[CFG] line 2: field_of_view = \"300\"",
        "[CFG] line 3: \"??garbage",
        "[CFG] line 5: forward = \"Nope\" is not a key",
        "[CFG] line 6: back = \"Escape\" is not a key",
        "[CFG] line 7: \"[mouse\" is not a [section] line",
    };
    for (const char* line : expected) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    size_t lines = 0;
    for (size_t at = err.find("[CFG] line "); at != std::string::npos; at = err.find("[CFG] line ", at + 1)) lines++;
    EXPECT_EQ(lines, 5u) << "one line per problem\n" << err;
    EXPECT_EQ(readFile(settingsFile()), damaged) << "the player's file is left as it was until a setting changes";
}

}  // namespace
