// What the fight shows on screen beyond the world itself: the crosshair's
// mark when the player's bullet strikes a zombie, and the red rim of a bite.
#include <cstdio>
#include <string>

#include "e2e/play_fixture.h"

namespace {

// Every wave brings this many zombies at once, all around the player: some
// soon stand in the line of fire, and the player is bitten soon after.
const char kCrowdLine[] = "crowd 30\n";
const double kCloseInSeconds = 90;   // the crowd walks up from 14 to 20 metres away
const double kShotWatchSeconds = 0.6;   // a hit's mark shows for 0.3 s of the game's time

const int kWindowW = 800, kWindowH = 600;

// The crosshair's centre in the window, and where the hit mark's
// four diagonals pass (9 pixels out on each axis). Between a diagonal and
// the crosshair's straight strokes lies a gap the mark leaves alone: a
// white zombie (one just hit flashes) fills that gap too, the mark does not.
const int kMidX = kWindowW / 2, kMidY = kWindowH / 2;
const int kOnMark = 9, kGapAlong = 9, kGapAcross = 3;
const Rgb kMarkWhite = {255, 255, 255};
const int kMarkTolerance = 20;

bool markAt(const Shot& s, int dx, int dy) { return near(s.at(kMidX + dx, kMidY + dy), kMarkWhite, kMarkTolerance); }

bool hitMarkShown(const Shot& s) {
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            if (!markAt(s, sx * kOnMark, sy * kOnMark)) return false;
            if (markAt(s, sx * kGapAlong, sy * kGapAcross) || markAt(s, sx * kGapAcross, sy * kGapAlong)) return false;
        }
    return true;
}

// The rim: along each side of the window, pixels where red stands clear of
// green and blue. Sky, grass and zombies are green or blue, the farm's red
// wood a small part of any edge. Sampled every few pixels along the two
// side columns and the top row, clear of the HUD, the radar and the hotbar.
const int kRimStep = 4, kRimInset = 2;
const int kRedMargin = 40;           // a half-opaque red over the sky leaves red 60 above blue
const double kRimShare = 0.75;       // some red wood at an edge does not make a rim

bool red(Rgb c) { return c.r >= c.g + kRedMargin && c.r >= c.b + kRedMargin; }

bool rimShown(const Shot& s) {
    int n = 0, reds = 0;
    for (int y = 0; y < kWindowH; y += kRimStep)
        for (int x : {kRimInset, kWindowW - 1 - kRimInset}) {
            n++;
            reds += red(s.at(x, y));
        }
    for (int x = 0; x < kWindowW; x += kRimStep) {
        n++;
        reds += red(s.at(x, kRimInset));
    }
    return reds >= kRimShare * n;
}

class FeelTest : public PlayTest {
protected:
    void crowdToPlay(const char* user) {
        FILE* f = fopen((dir + "/dev.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(kCrowdLine, f);
        fclose(f);
        ASSERT_NO_FATAL_FAILURE(registerToMenu(user, "pw"));
        ASSERT_NO_FATAL_FAILURE(menuToPlay());
    }
};

TEST_F(FeelTest, AHitOnAZombieShowsTheMarkOnTheCrosshair) {
    ASSERT_NO_FATAL_FAILURE(crowdToPlay("marksman"));
    Shot still;
    ASSERT_TRUE(grabWindow(display, game.window, still));
    still.save(dir + "/before-shots.ppm");
    EXPECT_FALSE(hitMarkShown(still)) << "no mark before a shot";
    // A shot at a time, each watched for its mark, until the crowd walks into
    // the line of fire.
    bool marked = false;
    for (double end = nowSeconds() + kCloseInSeconds; !marked && nowSeconds() < end;) {
        ASSERT_TRUE(input("click 1"));
        marked = waitForPred(hitMarkShown, "shot", kShotWatchSeconds);
    }
    EXPECT_TRUE(marked) << "a bullet that strikes a zombie marks the crosshair";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

TEST_F(FeelTest, ABiteReddensTheEdgesOfTheScreen) {
    ASSERT_NO_FATAL_FAILURE(crowdToPlay("bitten"));
    Shot before;
    ASSERT_TRUE(grabWindow(display, game.window, before));
    before.save(dir + "/before-bites.ppm");
    EXPECT_FALSE(rimShown(before)) << "no rim before a bite";
    // Standing still, the crowd closes in and bites.
    EXPECT_TRUE(waitForPred(rimShown, "bitten", kCloseInSeconds))
        << "a bite turns the window's edges red";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

}  // namespace
