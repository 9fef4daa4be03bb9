/*
 * Tests the HUD in two ways: first its pure helpers for text advance, bar fractions, the radar,
 * the chat window, control-byte filtering, the wave-break line, shop message colour and the
 * hotbar, then whole HUD frames drawn through imguiHUD and read back. HudRoomTest builds a solo
 * mid-wave HudView. Each room test sets one room field on that view, draws a frame at each of
 * three window sizes and scales, and reads the result as ink runs and coloured vertex boxes. Text
 * is found by its content and checked against layout rectangles, and colours by their vertices.
 * The feel tests reuse the same fixture to check the hit mark around the crosshair and the red rim
 * against the window's edges.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/text.h"
#include "render/overlay.h"
#include "ui/hotbar.h"
#include "ui/hud.h"
#include "ui/layout.h"
#include "ui/shop.h"
#include "unit/ui_ink.h"
#include "unit/world_fixture.h"

namespace {

// The table gives 7 pixels of advance for each whole 8 of font size: 12 gives 7, 24 gives 21, and
// 7, short of one 8, gives 0.
TEST(Overlay, TextAdvanceIsAWholeMultipleOfSeven) {
    struct Case { float size, step; } cases[] = {{8, 7}, {12, 7}, {16, 14}, {24, 21}, {7, 0}};
    for (const Case& c : cases) EXPECT_EQ(textStep(c.size), c.step) << c.size;
    EXPECT_EQ(textWidth("", 16), 0);
    // Three letters at size 16 are three advances of 14, so 42.
    EXPECT_EQ(textWidth("log", 16), 42);
    // Two letters that take four UTF-8 bytes measure 4 × 7 = 28 at size 8, not 14.
    EXPECT_EQ(textWidth("ёж", 8), 4 * 7) << "one advance per UTF-8 byte";
}

// Health and upgrade fractions are value over maximum, for example 3 / 5 = 0.6, and both give 0
// when the maximum is 0. The dash fraction is 1 at or below zero cooldown and 0.5 at a cooldown of
// 1.
TEST(HudBars, FractionsGuardTheirZeroMaxima) {
    EXPECT_EQ(hudHealthFrac(50, 100), 0.5f);
    EXPECT_EQ(hudHealthFrac(50, 0), 0) << "no division by a zero maximum";
    EXPECT_EQ(hudUpgradeFrac(3, 5), 0.6f);
    EXPECT_EQ(hudUpgradeFrac(3, 0), 0);
    EXPECT_EQ(hudDashFrac(0), 1);
    EXPECT_EQ(hudDashFrac(-3), 1);
    EXPECT_EQ(hudDashFrac(1), 0.5f);
    // At 2.5 only an upper bound is pinned, so a negative fraction passes.
    EXPECT_LE(hudDashFrac(2.5f), 0) << "a long cooldown draws no fill";
}

// Each axis is clamped on its own to 63 pixels from the centre, so (-100, 100) lands on the corner
// (662, 138) rather than on a circle.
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
        // Offsets are added to a player at (3, -4) so the mapping is shown to be relative. 10
        // world units move the dot 28 pixels (2.8 per unit), and -5 on Z moves it 14 pixels up.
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
    // Bytes 0x01 to 0x1F and 0x7F are dropped while spaces, quotes and backslashes stay. Multibyte
    // UTF-8 sequences pass through whole, and a null pointer gives an empty string.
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
    // The null case is printed as "null" because streaming a null char pointer is undefined.
    for (const Case& c : cases) EXPECT_EQ(c.shown, printableText(c.text)) << (c.text ? c.text : "null");
}

// The break line once lost its unit to a buffer too small for its Cyrillic.
TEST(HudWaveBreak, LineKeepsItsUnitAtAnyWave) {
    char buf[kHudLineCap];
    // 2147483647 is the widest wave an int can carry, so the digits and the Cyrillic text together
    // must still fit kHudLineCap bytes.
    for (int wave : {2, 25, 2147483647}) {
        // 4.96 seconds must be shown with one decimal as 5.0.
        waveBreakLine(buf, sizeof buf, wave, 4.96f);
        std::string line = buf;
        // rfind landing at size minus the suffix length means the line ends with the unit, not
        // just contains it somewhere.
        EXPECT_EQ(line.rfind(" 5.0 сек"), line.size() - strlen(" 5.0 сек")) << line;
        EXPECT_EQ(line.find("Следующая волна " + std::to_string(wave)), 0u) << line;
    }
}

// The colour is chosen from the message text alone, and an empty message counts as a success.
TEST(ShopMessage, RefusalsAreRedSuccessesGreen) {
    EXPECT_TRUE(shopMsgIsRefusal("Нужно 10 HIP"));
    EXPECT_TRUE(shopMsgIsRefusal("Уже куплено"));
    EXPECT_FALSE(shopMsgIsRefusal("Броня надета! -30% урона"));
    EXPECT_FALSE(shopMsgIsRefusal(""));
}

class HotbarTest : public WorldTest {};

// Slot 0 starts at 159 and slot 8 ends at its start plus 50, at 641. 159 + 641 = 800, so the bar
// is centred on x 400.
TEST_F(HotbarTest, BarSpansTheBottomCentre) {
    EXPECT_EQ(hotbarSlotX(0), 159);
    EXPECT_EQ(hotbarSlotX(8) + 50, 641);
    EXPECT_EQ(hotbarTop(), 542);
}

TEST_F(HotbarTest, IconsFollowTheItemName) {
    // The texture ids are global and set distinct here so each case can tell them apart.
    texCrate = 1; texStone = 2; texLog = 3; texLeaves = 4; texGrass = 5;
    struct Case { const char* name; uint32_t tex; } cases[] = {
        {"crate", 1}, {"stone", 2}, {"log", 3}, {"leaves", 4}, {"grass", 5}, {"anything", 1}, {"Log", 1},
    };
    // Matching is exact and case-sensitive: "Log" and an unknown name both fall back to the crate
    // texture.
    for (const Case& c : cases) EXPECT_EQ(itemTexOf(c.name), c.tex) << c.name;
}

// The HUD of a fight in a room, drawn in one frame and read back.
class HudRoomTest : public UiFrameTest {
protected:
    // A fighter mid-wave with nothing of a room: today's HUD.
    static HudView soloView(int w, int h) {
        // Value-initialised, so every field not set below is zero or null and the view carries no
        // room.
        HudView v = {};
        v.hp = v.maxHp = 100;
        v.killsNeeded = 5;
        v.gunDamage = 4;
        v.wave = 2;
        // chatText points at the static buffer so it outlives each frame drawn from the view.
        v.chatText = chatField;
        v.w = w;
        v.h = h;
        return v;
    }
    void hud(const HudView& v, float scale) {
        // frame draws one frame at this size and scale through the callback; inkRuns and inkBox
        // then read what that frame drew.
        frame(v.w, v.h, scale, [&] { imguiHUD(v); });
    }
    static char chatField[256];
};
char HudRoomTest::chatField[256];

struct HudWindow {
    int w, h;
    float scale;
};
// The last window is drawn at scale 2, so every rectangle helper below is checked with scaling.
const HudWindow kHudWindows[] = {{800, 600, 1}, {1920, 1080, 1}, {2560, 1440, 2}};

std::string hudLabel(const HudWindow& z) {
    // Used with SCOPED_TRACE; std::to_string prints the float with six decimals, as in "800x600
    // @1.000000".
    return std::to_string(z.w) + "x" + std::to_string(z.h) + " @" + std::to_string(z.scale);
}

// What only a room puts on the HUD.
const char* const kRoomOnlyText[] = {"Комната", "лежит", "нет связи", "Связь с сервером потеряна", "Вы выбыли",
                                     "Игрок", "Убийства"};

// Mid-wave, lost and won are each drawn without room data; no room-only word, teammate colour or
// results band may appear.
TEST_F(HudRoomTest, WithoutARoomNothingNewShows) {
    struct Case { const char* what; bool lost, won; } cases[] = {
        {"mid-wave", false, false}, {"lost", true, false}, {"won", false, true}};
    for (const HudWindow& z : kHudWindows)
        for (const Case& c : cases) {
            SCOPED_TRACE(hudLabel(z) + " " + c.what);
            HudView v = soloView(z.w, z.h);
            v.lost = c.lost;
            v.won = c.won;
            hud(v, z.scale);
            std::vector<InkRun> runs = inkRuns();
            // The HP line is asserted first to prove the frame was drawn and read, so the absence
            // checks after it cannot pass on an empty read.
            ASSERT_NE(findRun(runs, "HP 100 / 100"), nullptr) << "the HUD was drawn and read: " << allText(runs);
            for (const char* t : kRoomOnlyText) EXPECT_FALSE(anyRunHolds(runs, t)) << t << " in " << allText(runs);
            EXPECT_EQ(inkBox(kHudMateFill).vertices, 0) << "no teammate's bar";
            EXPECT_EQ(inkBox(kHudMateGrey).vertices, 0) << "no greyed teammate";
            EXPECT_EQ(inkBox(kHudResultYouBand).vertices, 0) << "no results";
        }
}

TEST_F(HudRoomTest, TheRoomsCodeUnderTheRadar) {
    for (const HudWindow& z : kHudWindows) {
        SCOPED_TRACE(hudLabel(z));
        HudView v = soloView(z.w, z.h);
        v.roomCode = "K7QX";
        hud(v, z.scale);
        std::vector<InkRun> runs = inkRuns();
        const InkRun* line = findRun(runs, "Комната: K7QX");
        ASSERT_NE(line, nullptr) << allText(runs);
        // roomCodeRect gives the place the code line must fall in for this width and scale.
        EXPECT_TRUE(runInside(*line, roomCodeRect(z.w, z.scale)));
    }
}

// The expected fill is hp over maximum, clamped: 90 / 120 = 0.75, and 150 / 100 stops at 1. A
// maximum of 0 fills nothing, and a downed teammate (the first flag) fills nothing at any hp.
TEST_F(HudRoomTest, EachTeammateHasABarThatFollowsTheirHealth) {
    struct Row {
        MateView mate;
        float fill;            // share of the bar filled
        const char* state;     // the word on the bar, if any
    } rows[] = {
        {{"ann", 100, 100, false, true}, 1, nullptr},
        {{"bob", 25, 100, false, true}, 0.25f, nullptr},
        {{"Вова", 90, 120, false, true}, 0.75f, nullptr},
        {{"cid", 40, 100, true, true}, 0, "лежит"},          // down: empty whatever the hp
        {{"dan", 50, 100, false, false}, 0.5f, "нет связи"},  // greyed
        {{"eve", 150, 100, false, true}, 1, nullptr},         // never past the bar's end
        {{"fay", 0, 0, false, true}, 0, nullptr},             // no maximum: nothing to fill
    };
    const int n = sizeof rows / sizeof rows[0];
    // The plain array that v.mates points at must stay alive while hud draws from it.
    MateView mates[n];
    for (int i = 0; i < n; i++) mates[i] = rows[i].mate;
    for (const HudWindow& z : kHudWindows) {
        HudView v = soloView(z.w, z.h);
        v.mates = mates;
        v.mateCount = n;
        hud(v, z.scale);
        std::vector<InkRun> runs = inkRuns();
        for (int i = 0; i < n; i++) {
            const Row& r = rows[i];
            SCOPED_TRACE(hudLabel(z) + " " + r.mate.name);
            // The name and bar rectangles move with the teammate's index and the scale.
            UiRect name = mateNameRect(i, z.scale), bar = mateBarRect(i, z.scale);
            const InkRun* shown = findRun(runs, r.mate.name);
            ASSERT_NE(shown, nullptr) << allText(runs);
            EXPECT_TRUE(runInside(*shown, name));
            // The name is grey exactly when the teammate is not connected.
            EXPECT_EQ(shown->col == kHudMateGrey, !r.mate.connected) << "the name greyed only without a link";

            // The fill is looked up inside the bar in the colour its link state picks, so dan's
            // grey 50 / 100 is measured as half the bar, like a live fill.
            InkBox fill = inkBox(r.mate.connected ? kHudMateFill : kHudMateGrey, bar);
            if (r.fill == 0) {
                EXPECT_EQ(fill.vertices, 0);
            } else {
                ASSERT_GT(fill.vertices, 0);
                // The fill starts at the bar's left edge within 1 px, and its width is fraction ×
                // bar width within 1.5 px over the bar's full height.
                EXPECT_NEAR(fill.x0, bar.x, 1.0f);
                EXPECT_NEAR(fill.x1 - fill.x0, r.fill * bar.w, 1.5f);
                EXPECT_NEAR(fill.y1 - fill.y0, bar.h, 1.5f);
            }
            if (r.state) {
                const InkRun* word = findRun(runs, r.state);
                ASSERT_NE(word, nullptr) << allText(runs);
                bool onThisBar = false;
                // findRun may return another teammate's copy of the same word, so every run is
                // scanned for one inside this bar.
                for (const InkRun& w : runs)
                    if (w.text == r.state && runInside(w, bar)) onThisBar = true;
                EXPECT_TRUE(onThisBar) << r.state;
            }
        }
        // No word for a teammate who is up and connected.
        int words = 0;
        // Only cid's and dan's bars carry a word, so exactly two are expected.
        for (const InkRun& w : runs) words += w.text == "лежит" || w.text == "нет связи";
        EXPECT_EQ(words, 2) << hudLabel(z);
    }
}

TEST_F(HudRoomTest, TheLostLinkLineOnlyWhileTheRoomIsSilent) {
    for (const HudWindow& z : kHudWindows)
        for (bool lost : {false, true}) {
            SCOPED_TRACE(hudLabel(z) + (lost ? " lost" : " linked"));
            HudView v = soloView(z.w, z.h);
            v.roomCode = "K7QX";
            // The line may show only with a room code set and the link lost.
            v.linkLost = lost;
            hud(v, z.scale);
            std::vector<InkRun> runs = inkRuns();
            const InkRun* line = findRun(runs, "Связь с сервером потеряна");
            ASSERT_EQ(line != nullptr, lost) << allText(runs);
            if (!line) continue;
            // Its centre must be within 2 px of the window's middle, and the whole line within the
            // top half.
            EXPECT_NEAR((line->x0 + line->x1) / 2, z.w / 2.0f, 2) << "mid-screen";
            EXPECT_TRUE(line->y0 > 0 && line->y1 < z.h / 2.0f) << "above the crosshair, on screen";
        }
}

// A null or empty name gives no line. When lost, the line is left out even with a name.
TEST_F(HudRoomTest, WhileDownTheLineNamesWhoIsWatched) {
    struct Case { const char* watching; bool lost; const char* line; } cases[] = {
        {"ann", false, "Вы выбыли — смотрите за ann до следующей волны"},
        {"Вова", false, "Вы выбыли — смотрите за Вова до следующей волны"},
        {nullptr, false, nullptr},
        {"", false, nullptr},
        {"ann", true, nullptr},   // the end panel says it all
    };
    for (const HudWindow& z : kHudWindows)
        for (const Case& c : cases) {
            SCOPED_TRACE(hudLabel(z) + " " + (c.watching ? c.watching : "(null)") + (c.lost ? " lost" : ""));
            HudView v = soloView(z.w, z.h);
            v.watching = c.watching;
            v.lost = c.lost;
            hud(v, z.scale);
            std::vector<InkRun> runs = inkRuns();
            if (c.line) {
                const InkRun* line = findRun(runs, c.line);
                ASSERT_NE(line, nullptr) << allText(runs);
                // The whole line, longest with a Cyrillic name, must stay inside the window at
                // every size.
                EXPECT_TRUE(line->x0 >= 0 && line->x1 <= z.w && line->y1 <= z.h);
            } else {
                EXPECT_FALSE(anyRunHolds(runs, "Вы выбыли")) << allText(runs);
            }
        }
}

// The table shows only when lost or won. dan's 1250 and 480 check that wide numbers still land in
// their columns.
TEST_F(HudRoomTest, AtTheEndEveryPlayersKillsAndHip) {
    const ResultView results[] = {
        {"ann", 31, 12, false}, {"bob", 7, 3, true}, {"Вова", 0, 0, false}, {"dan", 1250, 480, false}};
    const int n = sizeof results / sizeof results[0];
    struct Case { const char* what; bool lost, won, table; } cases[] = {
        {"lost", true, false, true}, {"won", false, true, true}, {"mid-wave", false, false, false}};
    for (const HudWindow& z : kHudWindows)
        for (const Case& c : cases) {
            SCOPED_TRACE(hudLabel(z) + " " + c.what);
            HudView v = soloView(z.w, z.h);
            v.lost = c.lost;
            v.won = c.won;
            v.results = results;
            v.resultCount = n;
            hud(v, z.scale);
            std::vector<InkRun> runs = inkRuns();
            if (!c.table) {
                EXPECT_FALSE(anyRunHolds(runs, "Игрок")) << allText(runs);
                EXPECT_EQ(inkBox(kHudResultYouBand).vertices, 0);
                continue;
            }
            // The table rectangle is sized for n players and must fit within the window.
            UiRect table = resultsTableRect(n, z.w, z.h, z.scale);
            EXPECT_TRUE(table.x >= 0 && table.y >= 0 && table.x + table.w <= z.w && table.y + table.h <= z.h);
            // A row: its name, then its two numbers to the right, in order.
            auto rowOf = [&](const char* first) {
                std::vector<std::string> cells;
                const InkRun* head = findRun(runs, first);
                if (!head) return cells;
                cells.push_back(head->text);
                // A cell is on the same row when its baseline is within 1 px and it starts right
                // of the name's end. Cells are added in the order the runs come back, and the
                // expectations compare that order.
                for (const InkRun& r : runs)
                    if (&r != head && std::fabs(r.originY - head->originY) < 1 && r.x0 > head->x1) cells.push_back(r.text);
                return cells;
            };
            EXPECT_EQ(rowOf("Игрок"), (std::vector<std::string>{"Игрок", "Убийства", "HIP"})) << allText(runs);
            float youY = -1;
            for (const ResultView& p : results) {
                SCOPED_TRACE(p.name);
                std::vector<std::string> row = rowOf(p.name);
                EXPECT_EQ(row, (std::vector<std::string>{p.name, std::to_string(p.kills), std::to_string(p.hips)}));
                const InkRun* name = findRun(runs, p.name);
                ASSERT_NE(name, nullptr);
                EXPECT_TRUE(runInside(*name, table));
                // bob is the only row marked as the player, so youY is his row's middle.
                if (p.you) youY = (name->y0 + name->y1) / 2;
            }
            // The player's own row, and only it, on the marking band.
            InkBox band = inkBox(kHudResultYouBand);
            ASSERT_GT(band.vertices, 0);
            EXPECT_TRUE(band.y0 < youY && band.y1 > youY) << "the band behind the player's row";
            // With the header the table holds n + 1 rows, so one row is table.h / (n + 1) high; 4
            // players give a fifth of the table, plus 2 px slack.
            EXPECT_LT(band.y1 - band.y0, table.h / (n + 1) + 2) << "one row high";
        }
}

}  // namespace

namespace {

// The fight's feel on the HUD: the crosshair's mark and a bite's red rim.
using HudFeelTest = HudRoomTest;

// Whether every triangle of colour col in the last rendered frame is drawn
// under a clip rectangle that takes in the whole w x h window; false when
// there is none of that colour.
bool drawnUnclipped(ImU32 col, int w, int h) {
    ImDrawData* data = ImGui::GetDrawData();
    bool any = false;
    for (int l = 0; data && l < data->CmdListsCount; l++) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            for (unsigned i = 0; i < cmd.ElemCount; i++) {
                // Each index is resolved through IdxOffset and VtxOffset to its vertex, so a
                // vertex shared by triangles is checked once per use.
                const ImDrawVert& v = list->VtxBuffer[(int)(list->IdxBuffer[(int)(cmd.IdxOffset + i)] + cmd.VtxOffset)];
                if (v.col != col) continue;
                any = true;
                // ClipRect holds min x, min y, max x, max y; any edge inside the window means that
                // command is clipped, and the first such vertex ends the walk.
                if (cmd.ClipRect.x > 0 || cmd.ClipRect.y > 0 || cmd.ClipRect.z < (float)w || cmd.ClipRect.w < (float)h)
                    return false;
            }
    }
    // any stays false when the colour is never drawn, so an absent rim fails here too.
    return any;
}

TEST_F(HudFeelTest, TheCrosshairShowsTheMarkOfItsKindAroundTheCentre) {
    struct Row { const char* name; int mark; } rows[] = {
        {"none", kMarkNone}, {"hit", kMarkHit}, {"kill", kMarkKill}};
    for (const HudWindow& z : kHudWindows)
        for (const Row& r : rows) {
            SCOPED_TRACE(hudLabel(z) + " " + r.name);
            HudView v = soloView(z.w, z.h);
            v.hitMark = r.mark;
            v.hitMarkFade = 1;
            hud(v, z.scale);
            float reach = hitMarkReach(kMarkKill) * z.scale;
            UiRect centre = {z.w / 2.0f - reach, z.h / 2.0f - reach, 2 * reach, 2 * reach};
            InkBox hit = inkBox(hitMarkColour(kMarkHit, 1), centre);
            InkBox kill = inkBox(hitMarkColour(kMarkKill, 1), centre);
            // Each mark shows only its own colour, and no mark shows neither.
            EXPECT_EQ(hit.vertices > 0, r.mark == kMarkHit);
            EXPECT_EQ(kill.vertices > 0, r.mark == kMarkKill);
            if (r.mark == kMarkNone) continue;
            InkBox& k = r.mark == kMarkHit ? hit : kill;
            // Four diagonals: the mark reaches every side of the centre.
            EXPECT_LT(k.x0, z.w / 2.0f);
            EXPECT_GT(k.x1, z.w / 2.0f);
            EXPECT_LT(k.y0, z.h / 2.0f);
            EXPECT_GT(k.y1, z.h / 2.0f);
        }
    EXPECT_NE(hitMarkColour(kMarkHit, 1), hitMarkColour(kMarkKill, 1)) << "a kill looks unlike a hit";
    EXPECT_GT(hitMarkReach(kMarkKill), hitMarkReach(kMarkHit));
}

// Each window is drawn twice from one view: once without a bite to see no rim, then with 0.6. The
// lookup always uses the colour made for 0.6.
TEST_F(HudFeelTest, ABiteReddensEveryEdgeOfTheWindow) {
    const float kOpacity = 0.6f;
    for (const HudWindow& z : kHudWindows) {
        SCOPED_TRACE(hudLabel(z));
        HudView v = soloView(z.w, z.h);
        hud(v, z.scale);
        EXPECT_EQ(inkBox(biteEdgeColour(kOpacity)).vertices, 0) << "no rim without a bite";
        v.biteEdge = kOpacity;
        hud(v, z.scale);
        InkBox rim = inkBox(biteEdgeColour(kOpacity));
        ASSERT_GT(rim.vertices, 0);
        // The rim's box must reach or pass all four edges of the window.
        EXPECT_LE(rim.x0, 0);
        EXPECT_GE(rim.x1, (float)z.w);
        EXPECT_LE(rim.y0, 0);
        EXPECT_GE(rim.y1, (float)z.h);
        EXPECT_TRUE(drawnUnclipped(biteEdgeColour(kOpacity), z.w, z.h)) << "the rim reaches the window's very edge";
        // The middle is left clear: the rim is a band at the edges.
        float band = kBiteEdgeBand * (float)std::min(z.w, z.h);
        UiRect middle = {band + 1, band + 1, (float)z.w - 2 * band - 2, (float)z.h - 2 * band - 2};
        EXPECT_EQ(inkBox(biteEdgeColour(kOpacity), middle).vertices, 0);
    }
}

}  // namespace
