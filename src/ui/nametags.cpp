#include "ui/nametags.h"

#include <cfloat>
#include <cmath>

#include "imgui.h"
#include "render/shader.h"
#include "ui/ui.h"

// Room for a whole name: usernames are kept in 64 bytes.
static const int kNameTagCap = 64;
static const float kNameTagOutline = 1.0f;   // pixels
static const ImU32 kNameTagInk = IM_COL32(255, 255, 255, 255);
static const ImU32 kNameTagEdge = IM_COL32(0, 0, 0, 210);

bool nameTagAnchor(const Camera& cam, const float proj[16], Vec3 feet, int w, int h, float& x, float& y) {
    Vec3 tag = {feet.x, feet.y + kNameTagLift, feet.z};
    float dx = tag.x - cam.eye.x, dy = tag.y - cam.eye.y, dz = tag.z - cam.eye.z;
    // The fog is measured from the eye, as the lit program does it.
    if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <= kFogDistance)) return false;
    return projectToWindow(cam.view, proj, tag, w, h, x, y);
}

// Bytes in the UTF-8 sequence that starts with lead; a stray byte counts
// as one.
static int sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    return 1;
}

void nameTagText(char* out, int cap, const char* name) {
    if (cap <= 0) return;
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : "");
    while (*p) {
        int len = sequenceLength(*p);
        // Only continuation bytes belong to it: a line feed after a lead
        // byte is a character of its own.
        int have = 1;
        while (have < len && (p[have] & 0xC0) == 0x80) have++;
        // C1 controls are U+0080..U+009F: C2 80..C2 9F.
        bool control = *p < 0x20 || *p == 0x7F || (have == 2 && p[0] == 0xC2 && p[1] < 0xA0);
        if (!control) {
            if (n + have > cap - 1) break;
            for (int i = 0; i < have; i++) out[n++] = static_cast<char>(p[i]);
        }
        p += have;
    }
    out[n] = 0;
}

static const ImU32 kNameTagBarBack = IM_COL32(0, 0, 0, 190);
static const ImU32 kNameTagBarFill = IM_COL32(70, 210, 90, 255);
static const ImU32 kNameTagBarLow = IM_COL32(220, 60, 50, 255);
// Below this share the fill turns red.
static const float kNameTagLowHealth = 0.3f;

// The bar's top edge at top, centred on x; health clamped to 0..1.
static void nameTagBar(ImDrawList* dl, float x, float top, float health) {
    float w = std::round(kNameTagBarWidth * gUiScale), h = std::round(kNameTagBarHeight * gUiScale);
    float left = std::floor(x - w / 2);
    float f = std::fmin(std::fmax(health, 0.0f), 1.0f);
    dl->AddRectFilled(ImVec2(left - 1, top - 1), ImVec2(left + w + 1, top + h + 1), kNameTagBarBack);
    if (f > 0) dl->AddRectFilled(ImVec2(left, top), ImVec2(left + w * f, top + h),
                                 f < kNameTagLowHealth ? kNameTagBarLow : kNameTagBarFill);
}

void drawNameTag(const char* name, float x, float y, float health) {
    char text[kNameTagCap];
    nameTagText(text, sizeof text, name);
    if (!text[0]) return;
    ImFont* font = gFontBody ? gFontBody : ImGui::GetFont();
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    float px = kNameTagSize * gUiScale;
    ImVec2 size = font->CalcTextSizeA(px, FLT_MAX, 0, text);
    // Whole pixels keep the outline as crisp as the letters.
    // NaN and anything below zero draw no bar.
    bool bar = health >= 0;
    float lift = bar ? std::round((kNameTagBarHeight + kNameTagBarGap) * gUiScale) + 1 : 0;
    float left = std::floor(x - size.x / 2), top = std::floor(y - lift - size.y);
    if (bar) nameTagBar(dl, x, std::floor(y) - lift + std::round(kNameTagBarGap * gUiScale), health);
    const float o = std::round(kNameTagOutline * gUiScale);
    const ImVec2 around[] = {{-o, -o}, {0, -o}, {o, -o}, {-o, 0}, {o, 0}, {-o, o}, {0, o}, {o, o}};
    for (const ImVec2& d : around) dl->AddText(font, px, ImVec2(left + d.x, top + d.y), kNameTagEdge, text);
    dl->AddText(font, px, ImVec2(left, top), kNameTagInk, text);
}
