/*
 * Checks the pure sizing helpers behind the interface and the window: the UI scale picked for a
 * display's dpi, and where each panel, button and HUD piece lands for a window size and scale. It
 * also covers the 3D projection's aspect ratio and the first window's placement. The sweeping
 * tests run every size in kSizes against several scales and compare against the 800 x 600 numbers
 * pinned down first. Each helper takes its sizes as arguments, so the tests call them directly
 * with no shared state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/window.h"
#include "render/view.h"
#include "sim/world.h"
#include "ui/layout.h"

namespace {

struct Size {
    int w, h;
};
// From the smallest window allowed to a 4K screen, wide and not.
const Size kSizes[] = {{800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// Builds the failure tag, such as "1280x720 @1.500000", since std::to_string prints a float with
// six decimals.
std::string label(Size z, float scale) {
    return std::to_string(z.w) + "x" + std::to_string(z.h) + " @" + std::to_string(scale);
}

// True when the rect lies wholly within a window of size z and has positive width and height, so a
// zero-sized piece also fails.
bool inside(const UiRect& r, Size z) {
    return r.x >= 0 && r.y >= 0 && r.x + r.w <= (float)z.w && r.y + r.h <= (float)z.h && r.w > 0 && r.h > 0;
}

TEST(UiScale, FollowsTheDisplayDpiInQuarterSteps) {
    struct Case { float dpi, scale; } cases[] = {
        {0, 1},      // SDL could not tell
        {-5, 1},
        {NAN, 1},
        {72, 1},     // never below the 800 x 600 look
        {96, 1},
        {100, 1},    // Xvfb's
        {120, 1.25f},
        {144, 1.5f},
        {192, 2},
        {288, 3},
        {500, 3},    // never past the largest
    };
    for (const Case& c : cases) EXPECT_EQ(uiScaleForDpi(c.dpi), c.scale) << c.dpi;
}

// Pins the scale-1, 800 x 600 layout, which the scaled tests below treat as the base look.
TEST(Layout, At800x600EverythingIsWhereItAlwaysWas) {
    UiRect form = loginFormRect(800, 600, 1);
    // 220 and 130 are (800 - 360) / 2 and (600 - 340) / 2, so the form is centred.
    EXPECT_EQ(form.x, 220);
    EXPECT_EQ(form.y, 130);
    EXPECT_EQ(form.w, 360);
    EXPECT_EQ(form.h, 340);
    UiRect shop = gameShopRect(800, 600, 1);
    // With the centring checked below, x 210 and y 115 imply a shop 380 wide and 370 high.
    EXPECT_EQ(shop.x, 210);
    EXPECT_EQ(shop.y, 115);
    UiRect list = shopListRect(800, 600, 1);
    EXPECT_EQ(list.x, 14);
    EXPECT_EQ(list.y, 56);
    // 14 + 772 leaves the same 14 on the right, so the list is centred.
    EXPECT_EQ(list.w, 772);
    EXPECT_EQ(list.h, 528);
    EXPECT_EQ(designLeft(800, 1), 0);
    EXPECT_EQ(designTop(600, 1), 0);
    UiRect radar = radarRect(800, 1);
    EXPECT_EQ(radar.x, 660);
    EXPECT_EQ(radar.y, 10);
    EXPECT_EQ(radar.w, 130);
    // The hotbar spans 159 to 641, which mirror each other about 400. Nine 50-wide slots 54 apart
    // give 159 + 8 * 54 + 50 = 641.
    EXPECT_EQ(hotbarSlotRect(0, 800, 600, 1).x, 159);
    EXPECT_EQ(hotbarSlotRect(8, 800, 600, 1).x + 50, 641);
    // With the bottom-margin check below, 542 + 50 = 592, which is 8 above the bottom.
    EXPECT_EQ(hotbarSlotRect(0, 800, 600, 1).y, 542);
}

TEST(Layout, CentredPiecesStayCentredAtEverySize) {
    for (Size z : kSizes)
        for (float scale : {1.0f, 1.5f, 2.0f}) {
            // Midpoints are compared as floats because odd scaled sizes put centres on fractions.
            float midX = (float)z.w / 2, midY = (float)z.h / 2;
            UiRect form = loginFormRect(z.w, z.h, scale);
            EXPECT_FLOAT_EQ(form.x + form.w / 2, midX) << label(z, scale);
            EXPECT_FLOAT_EQ(form.y + form.h / 2, midY) << label(z, scale);
            EXPECT_FLOAT_EQ(form.w, 360 * scale) << label(z, scale);
            UiRect shop = gameShopRect(z.w, z.h, scale);
            EXPECT_FLOAT_EQ(shop.x + shop.w / 2, midX) << label(z, scale);
            EXPECT_FLOAT_EQ(shop.y + shop.h / 2, midY) << label(z, scale);
            UiRect list = shopListRect(z.w, z.h, scale);
            EXPECT_FLOAT_EQ(list.x + list.w / 2, midX) << label(z, scale);
            // The list may shrink in a small window but never grows past its scaled 800 x 600
            // width.
            EXPECT_LE(list.w, 772 * scale) << "no wider than at 800 x 600";

            // The hotbar: first and last slot mirror each other about the
            // middle, all nine on the bottom margin, evenly spaced.
            UiRect first = hotbarSlotRect(0, z.w, z.h, scale), last = hotbarSlotRect(8, z.w, z.h, scale);
            // The left gap of slot 0 equals the right gap of slot 8 exactly when these sum to the
            // window width.
            EXPECT_FLOAT_EQ(first.x + (last.x + last.w), (float)z.w) << label(z, scale);
            EXPECT_FLOAT_EQ(first.y + first.h, (float)z.h - 8 * scale) << label(z, scale);
            EXPECT_FLOAT_EQ(first.w, 50 * scale);
            for (int i = 1; i < 9; i++)
                EXPECT_FLOAT_EQ(hotbarSlotRect(i, z.w, z.h, scale).x - hotbarSlotRect(i - 1, z.w, z.h, scale).x,
                                54 * scale);

            // The 800 x 600 block of a page: centred while it fits.
            float left = designLeft(z.w, scale), top = designTop(z.h, scale);
            // While the scaled 800 x 600 block fits, the two equal margins plus the block fill the
            // width. Otherwise the block is pinned to the left edge. The same holds for height and
            // the top.
            if (800 * scale <= (float)z.w) EXPECT_FLOAT_EQ(left * 2 + 800 * scale, (float)z.w) << label(z, scale);
            else EXPECT_EQ(left, 0) << label(z, scale);
            if (600 * scale <= (float)z.h) EXPECT_FLOAT_EQ(top * 2 + 600 * scale, (float)z.h) << label(z, scale);
            else EXPECT_EQ(top, 0) << label(z, scale);
        }
}

TEST(Layout, CornerPiecesKeepTheirMargins) {
    for (Size z : kSizes)
        for (float scale : {1.0f, 2.0f}) {
            UiRect radar = radarRect(z.w, scale);
            // The radar hugs the top-right corner and the health bar the top-left, each 10 scaled
            // units in. Neither depends on the window height.
            EXPECT_FLOAT_EQ(radar.x + radar.w, (float)z.w - 10 * scale) << label(z, scale);
            EXPECT_FLOAT_EQ(radar.y, 10 * scale);
            UiRect health = healthBarRect(scale);
            EXPECT_FLOAT_EQ(health.x, 10 * scale);
            EXPECT_FLOAT_EQ(health.y, 10 * scale);
            EXPECT_FLOAT_EQ(health.w, 212 * scale);
        }
}

// Whatever the window, at the scale its 96-dpi share gives, nothing hangs
// off it.
TEST(Layout, EveryPieceFitsItsWindow) {
    // Scale 2 is tried only for windows at least 1440 high. Below that, both list entries are 1.
    for (Size z : kSizes)
        for (float scale : {1.0f, z.h >= 1440 ? 2.0f : 1.0f}) {
            EXPECT_TRUE(inside(loginFormRect(z.w, z.h, scale), z)) << label(z, scale);
            EXPECT_TRUE(inside(gameShopRect(z.w, z.h, scale), z)) << label(z, scale);
            EXPECT_TRUE(inside(shopListRect(z.w, z.h, scale), z)) << label(z, scale);
            EXPECT_TRUE(inside(radarRect(z.w, scale), z)) << label(z, scale);
            EXPECT_TRUE(inside(healthBarRect(scale), z)) << label(z, scale);
            for (int i = 0; i < 9; i++) EXPECT_TRUE(inside(hotbarSlotRect(i, z.w, z.h, scale), z)) << i;
        }
}

// True when in lies fully inside out and has positive size. Shared edges count as inside.
bool within(const UiRect& in, const UiRect& out) {
    return in.x >= out.x && in.y >= out.y && in.x + in.w <= out.x + out.w && in.y + in.h <= out.y + out.h &&
           in.w > 0 && in.h > 0;
}

// True when the rects are separated along x or along y. Touching edges count as apart, so adjacent
// buttons pass.
bool apart(const UiRect& a, const UiRect& b) {
    return a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
}

// Where "ИГРАТЬ" always stood, online ("Одному") or not.
TEST(Layout, PlayStaysWhereItWas) {
    for (bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        // The card and the play button must sit at the same scale-1 spot whether or not the online
        // controls are shown.
        GameCardPlaces g = gameCardPlaces(800, 600, 1, online);
        EXPECT_EQ(g.card.x, 248);
        EXPECT_EQ(g.card.y, 66);
        EXPECT_EQ(g.card.w, 260);
        EXPECT_EQ(g.play.x, 400);
        EXPECT_EQ(g.play.y, 194);
        EXPECT_EQ(g.play.w, 100);
        EXPECT_EQ(g.play.h, 30);
    }
    // The card's height is pinned only offline. Online it may grow to hold the extra controls.
    EXPECT_EQ(gameCardPlaces(800, 600, 1, false).card.h, 170) << "offline the card is as it was";
}

// Every size with every scale whose 800 x 600 block fits it, the room's
// pieces included: the menu card's buttons apart on the card, a column of
// teammates clear of the radar, the code line, a full room's results.
TEST(Layout, TheRoomsPiecesFitEveryWindow) {
    // Walks every allowed scale step. Combinations whose design block does not fit the window are
    // skipped, so 800 x 600 is tested only at the lowest scale.
    for (Size z : kSizes)
        for (float scale = kMinUiScale; scale <= kMaxUiScale; scale += kUiScaleStep) {
            if (kDesignWidth * scale > (float)z.w || kDesignHeight * scale > (float)z.h) continue;
            SCOPED_TRACE(label(z, scale));
            UiRect window = {0, 0, (float)z.w, (float)z.h};
            for (bool online : {false, true}) {
                GameCardPlaces g = gameCardPlaces(z.w, z.h, scale, online);
                EXPECT_TRUE(within(g.card, window));
                EXPECT_TRUE(within(g.play, g.card));
                if (!online) continue;
                // Online, the card's five controls must each lie inside it and be pairwise apart.
                // The 5 in the loops below is this array's length.
                const UiRect parts[] = {g.play, g.together, g.code, g.join, g.message};
                for (const UiRect& p : parts) EXPECT_TRUE(within(p, g.card));
                for (int i = 0; i < 5; i++)
                    for (int j = i + 1; j < 5; j++) EXPECT_TRUE(apart(parts[i], parts[j])) << i << " " << j;
            }
            UiRect radar = radarRect(z.w, scale), health = healthBarRect(scale);
            // Only kMaxPlayers - 1 teammate rows exist, since the local player is shown by the
            // health bar.
            for (int i = 0; i < kMaxPlayers - 1; i++) {
                UiRect name = mateNameRect(i, scale), bar = mateBarRect(i, scale);
                EXPECT_TRUE(within(name, window) && within(bar, window)) << i;
                EXPECT_TRUE(apart(name, bar) && apart(name, health) && apart(bar, health)) << i;
                EXPECT_TRUE(apart(name, radar) && apart(bar, radar)) << i;
                if (i > 0) {
                    // Each teammate bar must also clear the one above it.
                    EXPECT_TRUE(apart(bar, mateBarRect(i - 1, scale))) << i;
                }
            }
            UiRect code = roomCodeRect(z.w, scale);
            EXPECT_TRUE(within(code, window));
            EXPECT_TRUE(apart(code, radar));
            // The results table is sized for a full room and must stay above the bottom 28 scaled
            // units.
            UiRect table = resultsTableRect(kMaxPlayers, z.w, z.h, scale);
            EXPECT_TRUE(within(table, window));
            EXPECT_FLOAT_EQ(table.x * 2 + table.w, (float)z.w) << "centred";
            EXPECT_LT(table.y + table.h, (float)z.h - 28 * scale) << "clear of the help line";
        }
}

TEST(WorldProjection, AspectFollowsTheWindow) {
    for (Size z : kSizes) {
        float p[16];
        // The field of view is in degrees. fov * pi / 360 is half of it in radians, so p[5] is the
        // cotangent of the half-angle.
        worldProjection((float)kFieldOfViewDefault, z.w, z.h, p);
        // Column-major: x and y scales sit at 0 and 5; their ratio is the aspect.
        EXPECT_NEAR(p[5] / p[0], (float)z.w / (float)z.h, 1e-4) << z.w << "x" << z.h;
        EXPECT_NEAR(p[5], 1 / std::tan((float)kFieldOfViewDefault * 3.14159265f / 360), 1e-4);
    }
    float wide[16], narrow[16];
    worldProjection(90, 800, 600, wide);
    worldProjection(60, 800, 600, narrow);
    EXPECT_LT(wide[5], narrow[5]) << "a wider field of view shows more";
    float none[16];
    // A zero height must not give an infinite or NaN aspect.
    worldProjection(60, 800, 0, none);
    EXPECT_TRUE(std::isfinite(none[0]) && std::isfinite(none[5])) << "a window with no height yet";
}

TEST(WindowPlacement, AFirstWindowGrowsWithTheUiScale) {
    // The first window is the 800 x 600 design size times the scale, never fullscreen. At 1.25
    // that is 1000 x 750.
    struct Case { float scale; int w, h; } cases[] = {{1, 800, 600}, {1.25f, 1000, 750}, {2, 1600, 1200}, {3, 2400, 1800}};
    for (const Case& c : cases) {
        WindowPlacement p = windowPlacementDefault(c.scale);
        EXPECT_EQ(p.width, c.w) << c.scale;
        EXPECT_EQ(p.height, c.h) << c.scale;
        EXPECT_FALSE(p.fullscreen);
    }
}

TEST(WindowPlacement, FitsBetweenTheSmallestWindowAndTheScreen) {
    struct Case { WindowPlacement in; int maxW, maxH; int w, h; } cases[] = {
        {{1280, 720, false}, 1920, 1080, 1280, 720},
        {{640, 480, false}, 1920, 1080, 800, 600},     // below the smallest
        {{5000, 3000, true}, 1920, 1080, 1920, 1080},  // a screen since swapped for a smaller one
        {{5000, 3000, false}, 0, 0, 5000, 3000},       // screen size unknown
    };
    for (const Case& c : cases) {
        // The width and height are raised to 800 x 600 and cut to the screen size when it is
        // known. A 0 x 0 screen means unknown and leaves large sizes as they are. The fullscreen
        // flag is passed through.
        WindowPlacement p = windowPlacementFit(c.in, c.maxW, c.maxH);
        EXPECT_EQ(p.width, c.w) << c.in.width;
        EXPECT_EQ(p.height, c.h) << c.in.height;
        EXPECT_EQ(p.fullscreen, c.in.fullscreen);
    }
}

}  // namespace
