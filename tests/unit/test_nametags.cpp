// Names over the other players' heads: where on the window they go, when
// they are hidden, and what of a name is drawn.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/math.h"
#include "imgui.h"
#include "render/shader.h"
#include "ui/nametags.h"
#include "ui/ui.h"

namespace {

// The window size used for the projection's 4:3 aspect and for every expected pixel, so the middle
// of the view is (400, 300).
const int kW = 800, kH = 600;

// The game's projection: 60 degrees vertical, 4:3, near 0.1, far 200.
void gameProjection(float out[16]) { perspectiveMatrix(degToRad(60), (float)kW / kH, 0.1f, 200.0f, out); }

// At eye height 1.6 looking down -Z.
Camera lookingNorth() {
    Camera c = {};
    c.eye = {0, 1.6f, 0};
    c.target = {0, 1.6f, -1};
    // The view matrix is derived from eye and target here. A test that moves either must call
    // lookAtMatrix again, as the fog test does.
    lookAtMatrix(c.eye, c.target, c.view);
    return c;
}

TEST(ProjectToWindow, WherePointsLandOnTheWindow) {
    float proj[16];
    gameProjection(proj);
    Camera cam = lookingNorth();
    // At 10 ahead the view is 2 * 10 tan(30) = 11.547 high, 4/3 of it wide.
    const float halfH = 10 * std::tan(degToRad(30)), halfW = halfH * kW / kH;
    // Window y grows downward, so the top of the view maps to y 0 and the bottom to 600. A point
    // outside the view but in front still projects, for example to x 1600. Points behind the
    // camera, level with the eye, past the far plane or not a number are refused.
    struct Case {
        const char* what;
        Vec3 p;
        bool shown;
        float x, y;
    } cases[] = {
        {"straight ahead: the middle", {0, 1.6f, -10}, true, 400, 300},
        {"the top right corner of the view", {halfW, 1.6f + halfH, -10}, true, 800, 0},
        {"the bottom left corner", {-halfW, 1.6f - halfH, -10}, true, 0, 600},
        {"off to the right: past the window's edge", {3 * halfW, 1.6f, -10}, true, 1600, 300},
        {"behind the camera", {0, 1.6f, 10}, false, 0, 0},
        {"behind and off to a side", {20, 1.6f, 5}, false, 0, 0},
        {"level with the eye, to the side", {5, 1.6f, 0}, false, 0, 0},
        {"beyond the far plane", {0, 1.6f, -250}, false, 0, 0},
        {"not a number", {NAN, 1.6f, -10}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Seeded with -1 so a refused point can be shown to leave both outputs unwritten.
        float x = -1, y = -1;
        ASSERT_EQ(projectToWindow(cam.view, proj, c.p, kW, kH, x, y), c.shown) << c.what;
        if (!c.shown) {
            EXPECT_TRUE(x == -1 && y == -1) << c.what << ": left untouched";
            continue;
        }
        EXPECT_NEAR(x, c.x, 0.01f) << c.what;
        EXPECT_NEAR(y, c.y, 0.01f) << c.what;
    }
}

TEST(NameTag, OverTheHeadWhileInFrontAndNotFoggedAway) {
    float proj[16];
    gameProjection(proj);
    // Eye level with the name, so the distance along the ground is the
    // distance from the eye.
    Camera cam = lookingNorth();
    // Eye and target both move to the tag's height, so feet at (0, 0, -d) give a name exactly d
    // from the eye. The fog cases then straddle kFogDistance by one unit each way.
    cam.eye.y = kNameTagLift;
    cam.target.y = kNameTagLift;
    lookAtMatrix(cam.eye, cam.target, cam.view);
    struct Case {
        const char* what;
        Vec3 feet;
        bool shown;
    } cases[] = {
        {"ahead", {0, 0, -10}, true},
        {"ahead, just inside the fog distance", {0, 0, -(kFogDistance - 1)}, true},
        {"ahead, beyond the fog distance", {0, 0, -(kFogDistance + 1)}, false},
        {"off to a side, beyond the fog distance", {60, 0, -60}, false},
        {"behind the camera", {0, 0, 10}, false},
        {"behind, close by", {0.5f, 0, 1}, false},
    };
    for (const Case& c : cases) {
        float x = -1, y = -1;
        EXPECT_EQ(nameTagAnchor(cam, proj, c.feet, kW, kH, x, y), c.shown) << c.what;
    }

    // Seen from eye height, a name 10 ahead sits above the middle, over
    // where the head is drawn.
    Camera standing = lookingNorth();
    // From normal eye height the anchor for feet 10 ahead stays on the middle column. It falls
    // between the projected top of a 1.85-high head and 30 pixels above it.
    float x, y, headX, headY;
    ASSERT_TRUE(nameTagAnchor(standing, proj, {0, 0, -10}, kW, kH, x, y));
    ASSERT_TRUE(projectToWindow(standing.view, proj, {0, 1.85f, -10}, kW, kH, headX, headY));
    EXPECT_NEAR(x, 400, 0.01f);
    EXPECT_LT(y, headY) << "above the top of the head";
    EXPECT_GT(y, headY - 30) << "but close over it";
}

TEST(NameTag, ControlCharactersAreNotDrawn) {
    // C0 controls, DEL and the two-byte C1 controls are dropped, while the no-break space and
    // Cyrillic are kept. Only the escape byte of a colour sequence goes, so "[31m" stays visible.
    // A lead byte followed by a line feed keeps the lead byte and drops the line feed. A null name
    // gives an empty string.
    struct Case {
        const char* what;
        const char* name;
        int cap;
        std::string shown;
    } cases[] = {
        {"a plain name", "ann", 64, "ann"},
        {"line feed, tab, carriage return", "a\nb\tc\r", 64, "abc"},
        {"escape sequence", "\x1b[31mred", 64, "[31mred"},
        {"delete", "x\x7fy", 64, "xy"},
        {"C1 controls (U+0085, U+009B)", "p\xc2\x85q\xc2\x9br", 64, "pqr"},
        {"no-break space stays (U+00A0)", "p\xc2\xa0q", 64, "p\xc2\xa0q"},
        {"Cyrillic", "Вова", 64, "Вова"},
        {"a line feed after a lead byte", "x\xe2\nA", 64, "x\xe2" "A"},
        {"only controls", "\n\n\t", 64, ""},
        {"null", nullptr, 64, ""},
        {"cut between whole letters", "Вова", 6, "Во"},
        {"cut with nothing lost in the middle", "abcdef", 4, "abc"},
    };
    for (const Case& c : cases) {
        // cap counts bytes including the terminator, and cuts fall between whole UTF-8 letters.
        // With cap 6, "Во" uses 4 bytes plus the terminator, and a third two-byte letter would
        // need 7. With cap 4, "abc" plus the terminator fills it.
        char out[64];
        nameTagText(out, c.cap, c.name);
        EXPECT_EQ(std::string(out), c.shown) << c.what;
    }
}

// A UI context without a window, one frame open.
class NameTagDrawTest : public ::testing::Test {
protected:
    // Leaving IniFilename null keeps ImGui from reading or writing a settings file. Building the
    // font atlas with GetTexDataAsRGBA32 is needed before NewFrame will run. TearDown ends the
    // frame without rendering it.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2((float)kW, (float)kH);
        io.DeltaTime = 1.0f / 60;
        unsigned char* px;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGui::NewFrame();
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
};

// Vertices of the background list in colour col: their count and extent.
struct Ink {
    // Bounds start at opposite extremes so the first matching vertex sets all four.
    int vertices = 0;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
};
// Scans every vertex of the background draw list, so it sees all that drawNameTag added this
// frame.
Ink inkOf(ImU32 col) {
    Ink k;
    for (const ImDrawVert& v : ImGui::GetBackgroundDrawList()->VtxBuffer) {
        if (v.col != col) continue;
        k.vertices++;
        k.x0 = std::fmin(k.x0, v.pos.x);
        k.y0 = std::fmin(k.y0, v.pos.y);
        k.x1 = std::fmax(k.x1, v.pos.x);
        k.y1 = std::fmax(k.y1, v.pos.y);
    }
    return k;
}

// Each glyph is one quad of 4 vertices, so "ann" gives 12 white vertices. The outline is eight
// offset copies in the dark colour, giving 8 × 12 = 96.
TEST_F(NameTagDrawTest, WhiteOverADarkOutlineCentredAboveTheAnchor) {
    drawNameTag("ann\n", 300, 200);
    Ink white = inkOf(IM_COL32(255, 255, 255, 255));
    Ink dark = inkOf(IM_COL32(0, 0, 0, 210));
    ASSERT_EQ(white.vertices, 3 * 4) << "three letters, the line feed left out";
    EXPECT_EQ(dark.vertices, 8 * white.vertices) << "an outline copy each way round";
    EXPECT_NEAR((white.x0 + white.x1) / 2, 300, 1.5f) << "centred on the anchor";
    EXPECT_LE(white.y1, 200) << "above it";
    EXPECT_GT(white.y1, 200 - kNameTagSize) << "just above it";
    EXPECT_TRUE(dark.x0 < white.x0 && dark.x1 > white.x1 && dark.y0 < white.y0 && dark.y1 > white.y1)
        << "the outline reaches round the letters";
}

// A name of controls alone comes out empty, and then nothing at all is added to the draw list, not
// even the outline.
TEST_F(NameTagDrawTest, NothingForANameOfControlsAlone) {
    drawNameTag("\t\n", 300, 200);
    EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);
}

// Ink of any colour but the letters' and their outline: the health bar.
Ink barInk() {
    // Counts only vertices whose colour is neither the letters' white nor the outline's dark,
    // which here means the bar's back and fill.
    Ink k;
    for (const ImDrawVert& v : ImGui::GetBackgroundDrawList()->VtxBuffer) {
        if (v.col == IM_COL32(255, 255, 255, 255) || v.col == IM_COL32(0, 0, 0, 210)) continue;
        k.vertices++;
        k.x0 = std::fmin(k.x0, v.pos.x);
        k.y0 = std::fmin(k.y0, v.pos.y);
        k.x1 = std::fmax(k.x1, v.pos.x);
        k.y1 = std::fmax(k.y1, v.pos.y);
    }
    return k;
}

// No bar is drawn for a missing, negative or NaN health, and the name then keeps its old position.
// A share above 1 is clamped to a full bar. A share of 0 still draws the bar's back.
TEST_F(NameTagDrawTest, AHealthBarUnderTheNameFollowsTheShare) {
    struct Case {
        const char* what;
        float health;
        bool bar;
        float fill;   // share of the bar's width filled
    } cases[] = {
        {"no health given", kNameTagNoHealth, false, 0},
        {"any negative share is none", -0.2f, false, 0},
        {"not a number is none", NAN, false, 0},
        {"full", 1, true, 1},
        {"half", 0.5f, true, 0.5f},
        {"low", 0.2f, true, 0.2f},
        {"empty: the bar's back alone", 0, true, 0},
        {"past full is full", 1.7f, true, 1},
    };
    const float w = kNameTagBarWidth, x = 300, y = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The background list is reset so each case counts only its own vertices. Resetting also
        // drops the clip rectangle, so it is pushed again before drawing.
        ImGui::GetBackgroundDrawList()->_ResetForNewFrame();
        ImGui::GetBackgroundDrawList()->PushClipRectFullScreen();
        drawNameTag("ann", x, y, c.health);
        Ink white = inkOf(IM_COL32(255, 255, 255, 255));
        ASSERT_EQ(white.vertices, 3 * 4) << "the name is drawn";
        Ink bar = barInk();
        if (!c.bar) {
            EXPECT_EQ(bar.vertices, 0);
            EXPECT_GT(white.y1, y - kNameTagSize) << "the name sits on the anchor as it always did";
            continue;
        }
        ASSERT_GT(bar.vertices, 0);
        EXPECT_GE(bar.y0, white.y1) << "under the name";
        EXPECT_LE(bar.y1, y + 0.01f) << "the tag's bottom edge stays on the anchor";
        EXPECT_LT(bar.y1 - bar.y0, 2 * kNameTagBarHeight) << "thin";
        EXPECT_NEAR((bar.x0 + bar.x1) / 2, x, 1.5f) << "centred under the name";
        // The fill is the colour the back is not; its width is the share.
        ImU32 back = 0;
        // The back's colour is taken from a bar vertex on the bar's left edge; every other bar
        // colour then counts as fill.
        for (const ImDrawVert& v : ImGui::GetBackgroundDrawList()->VtxBuffer)
            if (v.col != IM_COL32(255, 255, 255, 255) && v.col != IM_COL32(0, 0, 0, 210) && v.pos.x <= bar.x0) back = v.col;
        Ink fill;
        for (const ImDrawVert& v : ImGui::GetBackgroundDrawList()->VtxBuffer) {
            if (v.col == IM_COL32(255, 255, 255, 255) || v.col == IM_COL32(0, 0, 0, 210) || v.col == back) continue;
            fill.vertices++;
            fill.x0 = std::fmin(fill.x0, v.pos.x);
            fill.x1 = std::fmax(fill.x1, v.pos.x);
        }
        // An empty share draws no fill quad at all, not one of zero width.
        if (c.fill == 0) {
            EXPECT_EQ(fill.vertices, 0);
        } else {
            ASSERT_GT(fill.vertices, 0);
            // Fill width tracks the share within a pixel: for a half share it is 0.5 ×
            // kNameTagBarWidth.
            EXPECT_NEAR(fill.x1 - fill.x0, c.fill * w, 1.0f);
        }
    }
}

}  // namespace
