#include <cmath>
#include <cstring>
#include <string>

#include "core/text.h"
#include "render/overlay.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "ui/shop.h"
#include "unit/world_fixture.h"

namespace {

TEST(Overlay, TextAdvanceIsAWholeMultipleOfSeven) {
    struct Case { float size, step; } cases[] = {{8, 7}, {12, 7}, {16, 14}, {24, 21}, {7, 0}};
    for (const Case& c : cases) EXPECT_EQ(textStep(c.size), c.step) << c.size;
    EXPECT_EQ(textWidth("", 16), 0);
    EXPECT_EQ(textWidth("log", 16), 42);
    EXPECT_EQ(textWidth("ёж", 8), 4 * 7) << "one advance per UTF-8 byte";
}

TEST(HudBars, FractionsGuardTheirZeroMaxima) {
    EXPECT_EQ(hudHealthFrac(50, 100), 0.5f);
    EXPECT_EQ(hudHealthFrac(50, 0), 0) << "no division by a zero maximum";
    EXPECT_EQ(hudUpgradeFrac(3, 5), 0.6f);
    EXPECT_EQ(hudUpgradeFrac(3, 0), 0);
    EXPECT_EQ(hudDashFrac(0), 1);
    EXPECT_EQ(hudDashFrac(-3), 1);
    EXPECT_EQ(hudDashFrac(1), 0.5f);
    EXPECT_LE(hudDashFrac(2.5f), 0) << "a long cooldown draws no fill";
}

TEST(HudRadar, DotsMapAroundThePlayerAndStayOnTheRim) {
    // 800-wide window: the radar spans x 660..790, y 10..140, centre (725, 75).
    struct Case { float dx, dz, x, y; } cases[] = {
        {0, 0, 725, 75},
        {10, 0, 753, 75},          // +X to the right
        {0, -5, 725, 61},          // -Z up
        {100, 0, 788, 75},         // far: clamped to the rim
        {-100, 100, 662, 138},
    };
    for (const Case& c : cases) {
        float x, y;
        radarPoint(3 + c.dx, -4 + c.dz, 3, -4, 800, 1, x, y);
        EXPECT_NEAR(x, c.x, 1e-3) << c.dx << "," << c.dz;
        EXPECT_NEAR(y, c.y, 1e-3) << c.dx << "," << c.dz;
    }
}

TEST(HudChat, ShowsTheNewestEightLines) {
    EXPECT_EQ(chatFirstLine(0), 0);
    EXPECT_EQ(chatFirstLine(3), 0);
    EXPECT_EQ(chatFirstLine(8), 0);
    EXPECT_EQ(chatFirstLine(9), 1);
    EXPECT_EQ(chatFirstLine(20), 12);
}

// Chat names and lines are drawn through this: what the server sent as \n
// or \t must not start a new line or draw a box, and letters stay.
TEST(HudChat, ControlBytesAreDroppedLettersStay) {
    struct Case { const char* text; std::string shown; } cases[] = {
        {"plain line", "plain line"},
        {"one\ntwo\r\n\tthree", "onetwothree"},
        {"\x01\x1f bell\a del\x7f", " bell del"},
        {"привет, ёж", "привет, ёж"},
        {"\xF0\x9F\x98\x80 \xEF\xBF\xBD \xC2\xA0", "\xF0\x9F\x98\x80 \xEF\xBF\xBD \xC2\xA0"},
        {"say \"hi\" C:\\dir ~", "say \"hi\" C:\\dir ~"},
        {"\n\t", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, printableText(c.text)) << (c.text ? c.text : "null");
}

// The break line once lost its unit to a buffer too small for its Cyrillic.
TEST(HudWaveBreak, LineKeepsItsUnitAtAnyWave) {
    char buf[kHudLineCap];
    for (int wave : {2, 25, 2147483647}) {
        waveBreakLine(buf, sizeof buf, wave, 4.96f);
        std::string line = buf;
        EXPECT_EQ(line.rfind(" 5.0 сек"), line.size() - strlen(" 5.0 сек")) << line;
        EXPECT_EQ(line.find("Следующая волна " + std::to_string(wave)), 0u) << line;
    }
}

TEST(ShopMessage, RefusalsAreRedSuccessesGreen) {
    EXPECT_TRUE(shopMsgIsRefusal("Нужно 10 HIP"));
    EXPECT_TRUE(shopMsgIsRefusal("Уже куплено"));
    EXPECT_FALSE(shopMsgIsRefusal("Броня надета! -30% урона"));
    EXPECT_FALSE(shopMsgIsRefusal(""));
}

class HotbarTest : public WorldTest {};

TEST_F(HotbarTest, BarSpansTheBottomCentre) {
    EXPECT_EQ(hotbarSlotX(0), 159);
    EXPECT_EQ(hotbarSlotX(8) + 50, 641);
    EXPECT_EQ(hotbarTop(), 542);
}

TEST_F(HotbarTest, IconsFollowTheItemName) {
    texCrate = 1; texStone = 2; texLog = 3; texLeaves = 4; texGrass = 5;
    struct Case { const char* name; uint32_t tex; } cases[] = {
        {"crate", 1}, {"stone", 2}, {"log", 3}, {"leaves", 4}, {"grass", 5}, {"anything", 1}, {"Log", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(itemTexOf(c.name), c.tex) << c.name;
}

}  // namespace
