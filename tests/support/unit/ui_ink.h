// The screens drawn without a window: a UI context with the game's fonts,
// frames run one at a time with the mouse and keys the test sets, and what
// a frame drew read back from ImGui's draw lists, as lines of text (each
// glyph found again by where it sits in the font atlas) and as vertices of
// one colour.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imgui.h"
#include "platform/fonts.h"
#include "ui/hud.h"
#include "ui/layout.h"
#include "ui/ui.h"

// Text drawn in one colour along one line, the spaces between its words
// put back; its box in window pixels.
struct InkRun {
    std::string text;
    ImU32 col;
    float x0, y0, x1, y1;
    // Where the next glyph would start, and the line's origin.
    float penX, originY, size;
    const ImFont* font;
};

// Vertices of one colour: how many, and their extent.
struct InkBox {
    int vertices = 0;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
};

inline void appendUtf8(std::string& s, unsigned c) {
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
}

// Every run of text in the last rendered frame, in drawing order.
inline std::vector<InkRun> inkRuns() {
    struct Glyph { const ImFont* font; const ImFontGlyph* glyph; };
    std::map<std::tuple<float, float, float, float>, Glyph> byUv;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (ImFont* f : atlas->Fonts)
        for (const ImFontGlyph& g : f->Glyphs)
            if (g.Visible) byUv[std::make_tuple(g.U0, g.V0, g.U1, g.V1)] = {f, &g};
    std::vector<InkRun> runs;
    ImDrawData* data = ImGui::GetDrawData();
    if (!data) return runs;
    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size;) {
            auto it = byUv.find(std::make_tuple(v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y));
            if (it == byUv.end() || v[i + 1].uv.x != v[i + 2].uv.x || v[i + 3].uv.x != v[i].uv.x) {
                i++;
                continue;
            }
            const ImFontGlyph& g = *it->second.glyph;
            const ImFont* font = it->second.font;
            float x0 = v[i].pos.x, y0 = v[i].pos.y, x1 = v[i + 2].pos.x, y1 = v[i + 2].pos.y;
            float scale = g.Y1 > g.Y0 ? (y1 - y0) / (g.Y1 - g.Y0) : (x1 - x0) / (g.X1 - g.X0);
            float originX = x0 - g.X0 * scale, originY = y0 - g.Y0 * scale, size = font->FontSize * scale;
            ImU32 col = v[i].col;
            i += 4;
            // The HUD's dark rim repeats each line under it: not text of its own.
            if ((col & ~IM_COL32_A_MASK) == (kHudTextRim & ~IM_COL32_A_MASK)) continue;
            InkRun* run = runs.empty() ? nullptr : &runs.back();
            bool sameLine = run && run->col == col && run->font == font && std::fabs(run->size - size) < 0.01f &&
                            std::fabs(run->originY - originY) < 0.5f;
            int spaces = -1;
            if (sameLine) {
                float dx = originX - run->penX;
                const ImFontGlyph* sp = font->FindGlyphNoFallback(' ');
                float spaceW = sp ? sp->AdvanceX * scale : 0;
                if (std::fabs(dx) < 0.5f) spaces = 0;
                else if (spaceW > 0 && dx > 0) {
                    int n = (int)std::lround(dx / spaceW);
                    if (n >= 1 && n <= 3 && std::fabs(dx - (float)n * spaceW) < 0.5f) spaces = n;
                }
            }
            if (spaces < 0) {
                runs.push_back({"", col, x0, y0, x1, y1, originX, originY, size, font});
                run = &runs.back();
            }
            for (int s = 0; s < spaces; s++) run->text += ' ';
            appendUtf8(run->text, g.Codepoint);
            run->penX = originX + g.AdvanceX * scale;
            run->x0 = std::fmin(run->x0, x0);
            run->y0 = std::fmin(run->y0, y0);
            run->x1 = std::fmax(run->x1, x1);
            run->y1 = std::fmax(run->y1, y1);
        }
    }
    return runs;
}

// The first run reading exactly text; null when none does.
inline const InkRun* findRun(const std::vector<InkRun>& runs, const std::string& text) {
    for (const InkRun& r : runs)
        if (r.text == text) return &r;
    return nullptr;
}

// Whether some run holds text anywhere in it.
inline bool anyRunHolds(const std::vector<InkRun>& runs, const std::string& text) {
    for (const InkRun& r : runs)
        if (r.text.find(text) != std::string::npos) return true;
    return false;
}

inline std::string allText(const std::vector<InkRun>& runs) {
    std::string s;
    for (const InkRun& r : runs) s += "[" + r.text + "]";
    return s;
}

// The vertices of colour col in the last rendered frame that lie within
// within (grown by a pixel for anti-aliasing), over every draw list.
inline InkBox inkBox(ImU32 col, UiRect within = {-1e9f, -1e9f, 2e9f, 2e9f}) {
    InkBox k;
    ImDrawData* data = ImGui::GetDrawData();
    if (!data) return k;
    for (int l = 0; l < data->CmdListsCount; l++)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.col != col || v.pos.x < within.x - 1 || v.pos.y < within.y - 1 || v.pos.x > within.x + within.w + 1 ||
                v.pos.y > within.y + within.h + 1)
                continue;
            k.vertices++;
            k.x0 = std::fmin(k.x0, v.pos.x);
            k.y0 = std::fmin(k.y0, v.pos.y);
            k.x1 = std::fmax(k.x1, v.pos.x);
            k.y1 = std::fmax(k.y1, v.pos.y);
        }
    return k;
}

inline bool runInside(const InkRun& r, const UiRect& box) {
    return r.x0 >= box.x - 1 && r.y0 >= box.y - 1 && r.x1 <= box.x + box.w + 1 && r.y1 <= box.y + box.h + 1;
}

// A UI context with the game's two fonts and no window. Each frame() runs
// one UI frame of draw at the window size and UI scale set, with the mouse
// where the test put it, and renders it so the draw lists can be read.
class UiFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60;
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        io.KeyMap[ImGuiKey_Backspace] = kBackspaceKey;
        imguiLoadFonts(platformFontBody(), platformFontTitle());
        unsigned char* px;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        savedScale = gUiScale;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        gFontBody = gFontTitle = nullptr;
        gUiScale = savedScale;
    }

    // One frame at w x h; draw is called between NewFrame and Render.
    template <class Draw>
    void frame(int w, int h, float scale, Draw draw) {
        gUiScale = scale;
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2((float)w, (float)h);
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }

    // The mouse over the middle of r, pressed or not, for the next frame.
    void mouseAt(const UiRect& r, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(r.x + r.w / 2, r.y + r.h / 2);
        io.MouseDown[0] = down;
    }

    static const int kEnterKey = 1, kBackspaceKey = 2;
    float savedScale = 1;
};
