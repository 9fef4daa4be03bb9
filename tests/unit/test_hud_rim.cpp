// The HUD's lines drawn for real over the sky, under Mesa, and read back:
// each letter's edge must meet dark pixels, whatever the line's colour.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "backends/imgui_impl_opengl2.h"
#include "ui/hud.h"
#include "unit/gl_context.h"
#include "unit/ui_ink.h"

namespace {

// The game's clear colour, the pale blue the HUD is most often read over.
const unsigned char kSky[3] = {128, 179, 255};
const unsigned char kBlack[3] = {0, 0, 0};

float luminance(const unsigned char* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

// A pixel that edges a letter well: a third of the sky's luminance at most.
const float kDarkEdge = luminance(kSky) / 3;
// How many of a line's edge pixels must meet such a pixel close by.
const float kEdgedShare = 0.9f;
// Fewer edge pixels than this and the line was not found where it was drawn.
const int kFewestEdgePixels = 40;

using Picture = std::vector<unsigned char>;

// The lines that were hardest to read over the sky, found by how they start.
const char* const kSkyLines[] = {"Гранаты", "Рывок", "Волна"};

class HudRimTest : public UiFrameTest {
protected:
    void SetUp() override {
        UiFrameTest::SetUp();
        REQUIRE_GL_CONTEXT();
        ASSERT_TRUE(ImGui_ImplOpenGL2_Init());
        backend = true;
        ImGui_ImplOpenGL2_NewFrame();   // makes the font texture
    }
    void TearDown() override {
        if (backend) ImGui_ImplOpenGL2_Shutdown();
        UiFrameTest::TearDown();
    }

    // The last frame's kGlTestSize-square piece whose top left is window
    // pixel (x, y), drawn over the sky, top row first.
    Picture shoot(float x, float y) { return render(x, y, kSky); }

    // The same piece with only the vertices of colour col drawn, white on
    // black: where that colour's letters cover.
    Picture coverage(float x, float y, ImU32 col) {
        ImDrawData* d = ImGui::GetDrawData();
        std::vector<ImU32> kept;
        for (int l = 0; l < d->CmdListsCount; l++)
            for (ImDrawVert& v : d->CmdLists[l]->VtxBuffer) {
                kept.push_back(v.col);
                v.col = v.col == col ? IM_COL32_WHITE : 0;
            }
        Picture p = render(x, y, kBlack);
        size_t i = 0;
        for (int l = 0; l < d->CmdListsCount; l++)
            for (ImDrawVert& v : d->CmdLists[l]->VtxBuffer) v.col = kept[i++];
        return p;
    }

    Picture render(float x, float y, const unsigned char* clear) {
        ImDrawData* d = ImGui::GetDrawData();
        ImVec2 pos = d->DisplayPos, size = d->DisplaySize;
        d->DisplayPos = ImVec2(x, y);
        d->DisplaySize = ImVec2((float)kGlTestSize, (float)kGlTestSize);
        glClearColor(clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL2_RenderDrawData(d);
        d->DisplayPos = pos;
        d->DisplaySize = size;
        Picture px((size_t)kGlTestSize * kGlTestSize * 4), top(px.size());
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kGlTestSize, kGlTestSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        size_t row = (size_t)kGlTestSize * 4;
        for (int r = 0; r < kGlTestSize; r++)
            std::copy_n(px.begin() + (long)(row * (size_t)(kGlTestSize - 1 - r)), row,
                        top.begin() + (long)(row * (size_t)r));
        return top;
    }

    bool backend = false;
};

const unsigned char* at(const Picture& p, int x, int y) { return &p[4 * ((size_t)y * kGlTestSize + (size_t)x)]; }
bool inside(int x, int y) { return x >= 0 && y >= 0 && x < kGlTestSize && y < kGlTestSize; }
bool covered(const Picture& mask, int x, int y) { return inside(x, y) && at(mask, x, y)[0] >= 128; }

struct Edging {
    int edge = 0;      // letter pixels beside a pixel the letter leaves
    int edged = 0;     // of those, how many have a dark pixel within reach
    float darkest = 255;
};

// Over the letters' edge pixels: how many see a dark pixel within reach.
Edging edging(const Picture& shot, const Picture& mask, int reach) {
    Edging e;
    for (int y = 0; y < kGlTestSize; y++)
        for (int x = 0; x < kGlTestSize; x++) {
            if (!covered(mask, x, y)) continue;
            bool edge = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    edge = edge || (inside(x + dx, y + dy) && !covered(mask, x + dx, y + dy));
            if (!edge) continue;
            e.edge++;
            bool dark = false;
            for (int dy = -reach; dy <= reach; dy++)
                for (int dx = -reach; dx <= reach; dx++) {
                    if (!inside(x + dx, y + dy)) continue;
                    float l = luminance(at(shot, x + dx, y + dy));
                    e.darkest = std::min(e.darkest, l);
                    dark = dark || l <= kDarkEdge;
                }
            e.edged += dark;
        }
    return e;
}

HudView skyView(int w, int h) {
    static char chat[256];
    HudView v = {};
    v.hp = v.maxHp = 100;
    v.killsNeeded = 5;
    v.gunDamage = 4;
    v.grenades = 3;
    v.wave = 2;
    v.chatText = chat;
    v.w = w;
    v.h = h;
    return v;
}

TEST_F(HudRimTest, EveryLineIsEdgedDarkOverTheSkyInItsOwnColour) {
    struct Window { int w, h; float scale; } windows[] = {{800, 600, 1}, {2560, 1440, 2}};
    for (const Window& z : windows) {
        frame(z.w, z.h, z.scale, [&] { imguiHUD(skyView(z.w, z.h)); });
        std::vector<InkRun> runs = inkRuns();
        for (const char* start : kSkyLines) {
            SCOPED_TRACE(std::string(start) + " at scale " + std::to_string(z.scale));
            auto line = std::find_if(runs.begin(), runs.end(),
                                     [&](const InkRun& r) { return r.text.rfind(start, 0) == 0; });
            ASSERT_NE(line, runs.end()) << allText(runs);
            float x = std::floor(line->x0) - 4, y = std::floor(line->y0) - 4;
            Picture shot = shoot(x, y), mask = coverage(x, y, line->col);
            Edging e = edging(shot, mask, (int)std::lround(2 * z.scale));
            ASSERT_GE(e.edge, kFewestEdgePixels) << "the line's letters were drawn and found";
            EXPECT_GE((float)e.edged, kEdgedShare * (float)e.edge)
                << e.edged << " of " << e.edge << " edge pixels of \"" << line->text
                << "\" meet a dark pixel; the darkest near them has luminance " << e.darkest << ", the sky's "
                << 3 * kDarkEdge;
            // The letters keep their colour: some pixel of them shows it.
            ImU32 col = line->col;
            int want[3] = {(int)(col & 0xFF), (int)((col >> 8) & 0xFF), (int)((col >> 16) & 0xFF)};
            float a = (float)(col >> IM_COL32_A_SHIFT) / 255;
            int tol = (int)std::lround(255 * (1 - a)) + 8, near = 0;
            for (int py = 0; py < kGlTestSize; py++)
                for (int px = 0; px < kGlTestSize; px++) {
                    if (!covered(mask, px, py)) continue;
                    const unsigned char* p = at(shot, px, py);
                    bool same = true;
                    for (int c = 0; c < 3; c++) same = same && std::abs((int)p[c] - want[c]) <= tol;
                    near += same;
                }
            EXPECT_GT(near, 0) << "no pixel of \"" << line->text << "\" is near its colour";
        }
    }
}

}  // namespace
