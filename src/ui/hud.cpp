/*
 * Draws the in-game HUD into Dear ImGui draw lists. hudViewOf copies one player's state and the
 * world's wave state into a HudView; the caller fills the other fields. imguiHUD opens a
 * transparent full-window ImGui window that takes no mouse input. It draws the damage edge, stats
 * column, teammates, radar, room code, wave banner, crosshair, hit mark, help line, overlays, chat
 * lines and end screens in that order, then opens a separate window for chat input. Every element
 * is drawn through Hud, which maps 800 x 600 layout units from an anchor by the UI scale and gives
 * each line of text a dark rim. hudSetKeys rebuilds the global hudKeys hints from the current
 * bindings.
 */
#include "ui/hud.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/text.h"
#include "lang/lang.h"
#include "sim/waves.h"
#include "sim/world.h"
#include "imgui.h"
#include "ui/layout.h"
#include "ui/ui.h"

// Radar units: window pixels per metre at scale 1.
static const float kRadarScale = 2.8f;

// A maxHp of zero or less gives 0 instead of a division.
float hudHealthFrac(float hp, float maxHp) { return maxHp > 0 ? hp / maxHp : 0; }
// A killsNeeded below 1 gives 0. For example, 3 of 12 kills gives 0.25.
float hudUpgradeFrac(int killsLvl, int killsNeeded) {
    return killsNeeded >= 1 ? (float)killsLvl / (float)killsNeeded : 0;
}
// A cooldown of zero or less gives a full bar (1). For example, 0.5 gives 0.75 and 2 gives 0.
// Larger values give a negative result, for which the stats column draws no fill.
float hudDashFrac(float dashCooldown) { return dashCooldown <= 0 ? 1 : 1 - dashCooldown / 2; }

// Places world point (dotX, dotZ) relative to the player at (px, pz), at kRadarScale * scale
// pixels per metre from the square's centre. The point is clamped inside a rim of 2 * scale, so
// distant enemies sit on the border. For example, at scale 1 an enemy 10 m along x lands 28 px
// right of the centre.
void radarPoint(float dotX, float dotZ, float px, float pz, int w, float scale, float& outX, float& outY) {
    UiRect r = radarRect(w, scale);
    float rim = 2 * scale, cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    outX = std::fmin(std::fmax(cx + kRadarScale * scale * (dotX - px), r.x + rim), r.x + r.w - rim);
    outY = std::fmin(std::fmax(cy + kRadarScale * scale * (dotZ - pz), r.y + rim), r.y + r.h - rim);
}

// A hit mark is four short diagonals about the crosshair, clear of its own
// straight strokes; white for a hit, red for a kill.
static const float kMarkInner = 6, kHitReach = 12, kKillReach = 16, kMarkWidth = 2.5f;

unsigned hitMarkColour(int mark, float fade) {
    // fade is clamped to 0..1 and then scaled to an alpha of 0..255. Any mark other than hit or
    // kill gives a fully transparent colour.
    int a = (int)(255 * std::fmin(std::fmax(fade, 0.0f), 1.0f));
    if (mark == kMarkKill) return IM_COL32(255, 40, 40, a);
    if (mark == kMarkHit) return IM_COL32(255, 255, 255, a);
    return IM_COL32(0, 0, 0, 0);
}

unsigned biteEdgeColour(float opacity) {
    return IM_COL32(255, 0, 0, (int)(255 * std::fmin(std::fmax(opacity, 0.0f), 1.0f)));
}

// A kill's diagonals reach further (16) than a hit's (12); no mark has a reach of 0.
float hitMarkReach(int mark) { return mark == kMarkKill ? kKillReach : mark == kMarkHit ? kHitReach : 0; }

// Only the last eight chat lines are shown. For example, with 11 messages the lines from index 3
// to 10 are drawn.
int chatFirstLine(int chatCount) { return chatCount > 8 ? chatCount - 8 : 0; }

void waveBreakLine(char* out, int cap, int nextWave, float secondsLeft) {
    snprintf(out, (size_t)cap, tr("Next wave %d in %.1f s"), nextWave, secondsLeft);
}

const unsigned kHudTextRim = IM_COL32(8, 10, 16, 255);
// How opaque the rim is against its line's own opacity.
static const float kRimOpacity = 0.85f;

// Keeps the rim's RGB and replaces its alpha with the line's alpha times 0.85. For example, a line
// with alpha 200 gets a rim with alpha 170.
unsigned hudTextRimOf(unsigned col) {
    float a = (float)((col >> IM_COL32_A_SHIFT) & 0xFF) * kRimOpacity;
    return (kHudTextRim & ~IM_COL32_A_MASK) | ((unsigned)std::lround(a) << IM_COL32_A_SHIFT);
}

namespace {

// The rim's copies, one a step each way around the line, in pixels at scale 1.
const ImVec2 kRimSteps[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Draws in the units of the 800 x 600 layout, from an anchor in window
// pixels (a corner, an edge's middle, the centre) and grown by the UI scale.
struct Hud {
    // The draw list that every call of this Hud adds to.
    ImDrawList* dl;
    ImFont* font;
    float scale;
    // Origin in window pixels; offsets are in layout units.
    ImVec2 anchor;
    // A copy with the same list, font and scale but a new anchor.
    Hud at(float ax, float ay) const { return {dl, font, scale, ImVec2(ax, ay)}; }
    ImVec2 px(float x, float y) const { return ImVec2(anchor.x + x * scale, anchor.y + y * scale); }
    // The width is measured at the unscaled size, so it comes out in layout units and can be
    // passed straight back to px and text.
    float width(const char* text, float size) const { return font->CalcTextSizeA(size, FLT_MAX, 0, text).x; }
    // Every line sits on a dark rim of itself, so its colour reads over a
    // pale sky as well as over the ground.
    void text(float x, float y, float size, ImU32 col, const char* t) const {
        ImVec2 p = px(x, y);
        // The rim's offset is at least one pixel and grows with the rounded scale; for example,
        // scale 2.4 gives 2 px. Eight rim copies are drawn first, then the line on top of them.
        float reach = std::fmax(1.0f, std::round(scale));
        ImU32 rim = hudTextRimOf(col);
        for (const ImVec2& d : kRimSteps)
            dl->AddText(font, size * scale, ImVec2(p.x + d.x * reach, p.y + d.y * reach), rim, t);
        dl->AddText(font, size * scale, p, col, t);
    }
    // Centred on the anchor's x.
    void centred(float y, float size, ImU32 col, const char* t) const { text(-width(t, size) / 2, y, size, col, t); }
    void rect(float x0, float y0, float x1, float y1, ImU32 col, float rounding = 0) const {
        // The corner rounding is scaled along with the corners.
        dl->AddRectFilled(px(x0, y0), px(x1, y1), col, rounding * scale);
    }
};

void leftColumn(const Hud& u, const HudView& v) {
    char buf[kHudLineCap];
    float f = hudHealthFrac(v.hp, v.maxHp);
    // The health bar spans layout x 10 to 222, 212 units wide. Its fill turns green above 0.5,
    // amber above 0.25 and red otherwise. For example, 30 of 100 HP gives an amber fill 63.6 units
    // wide.
    u.rect(10, 10, 222, 34, IM_COL32(15, 15, 20, 200), 4);
    if (f > 0) {
        ImU32 col = f > 0.5f ? IM_COL32(34, 170, 68, 255) : f > 0.25f ? IM_COL32(180, 130, 30, 255)
                                                              : IM_COL32(185, 40, 40, 255);
        u.rect(10, 10, 10 + 212 * f, 34, col, 4);
    }
    snprintf(buf, sizeof buf, tr("HP %.0f / %.0f"), v.hp, v.maxHp);
    u.text(16, 14, 15, IM_COL32(255, 255, 255, 230), buf);

    float k = hudUpgradeFrac(v.killsLvl, v.killsNeeded);
    u.rect(10, 38, 222, 52, IM_COL32(15, 15, 30, 180), 2);
    if (k > 0) u.rect(10, 38, 10 + 212 * k, 52, IM_COL32(55, 90, 220, 255), 2);
    snprintf(buf, sizeof buf, tr("LVL %d   %d / %d to upgrade"), v.level, v.killsLvl, v.killsNeeded);
    u.text(14, 39, 13, IM_COL32(160, 180, 255, 220), buf);

    snprintf(buf, sizeof buf, tr("Kills: %d"), v.kills);
    u.text(10, 58, 15, IM_COL32(255, 210, 55, 255), buf);
    // The AK-47 name shows only when the AK is both held and owned; otherwise the translated
    // pistol label shows.
    snprintf(buf, sizeof buf, tr("[%s]  damage: %d"), v.weapon == kWeaponAK && v.ownsAK ? "AK-47" : tr("PISTOL"),
             v.gunDamage);
    u.text(10, 76, 15, IM_COL32(190, 215, 255, 255), buf);
    snprintf(buf, sizeof buf, tr("Grenades: %d  [%s]"), v.grenades, hudKeys.grenade);
    u.text(10, 94, 15, IM_COL32(100, 220, 110, 255), buf);

    bool ready = v.dashCooldown <= 0;
    if (ready) snprintf(buf, sizeof buf, tr("Dash [%s] READY"), hudKeys.dash);
    else snprintf(buf, sizeof buf, tr("Dash [%s] %.1fs"), hudKeys.dash, v.dashCooldown);
    u.text(10, 112, 15, ready ? IM_COL32(120, 200, 255, 255) : IM_COL32(100, 100, 130, 200), buf);
    float q = hudDashFrac(v.dashCooldown);
    u.rect(10, 130, 160, 136, IM_COL32(20, 20, 30, 180), 2);
    // A 150-unit bar under the dash line, filled by hudDashFrac; a negative fraction draws no
    // fill.
    if (q > 0) u.rect(10, 130, 10 + 150 * q, 136, ready ? IM_COL32(80, 180, 255, 255) : IM_COL32(80, 130, 200, 200), 2);

    snprintf(buf, sizeof buf, tr("HIP: %d"), v.hipBalance);
    u.text(10, 142, 15, IM_COL32(255, 220, 70, 255), buf);
    // xgettext:no-c-format
    if (v.ownsArmor) u.text(10, 160, 14, IM_COL32(80, 170, 255, 255), tr("[ARMOR] -30% damage"));
    if (v.waveBreakNow) snprintf(buf, sizeof buf, tr("Wave %d — break"), v.wave);
    else snprintf(buf, sizeof buf, tr("Wave %d"), v.wave);
    // The wave line moves down 18 units when the armour line takes its place.
    u.text(10, v.ownsArmor ? 178 : 160, 14, IM_COL32(160, 200, 255, 220), buf);
}

void radar(const Hud& u, const HudView& v) {
    // radarRect is in window pixels. Dividing by the scale turns the side into layout units for
    // box, whose anchor is the square's corner.
    UiRect r = radarRect(v.w, u.scale);
    // Drawn from the square's own corner; the dots come in window pixels.
    Hud box = u.at(r.x, r.y);
    float side = r.w / u.scale, mid = side / 2;
    box.rect(0, 0, side, side, IM_COL32(0, 0, 0, 170), 4);
    u.dl->AddRect(box.px(0, 0), box.px(side, side), IM_COL32(55, 80, 130, 255), 4 * u.scale, 0, u.scale);
    for (int i = 0; i < v.dotCount; i++) {
        float x, y;
        // radarPoint returns window pixels, so the dots are drawn on the list directly, not
        // through px.
        radarPoint(v.dots[i].x, v.dots[i].z, v.px, v.pz, v.w, u.scale, x, y);
        if (v.dots[i].boss) u.dl->AddCircleFilled(ImVec2(x, y), 7 * u.scale, IM_COL32(255, 80, 0, 255));
        else u.dl->AddCircleFilled(ImVec2(x, y), 2.5f * u.scale, IM_COL32(220, 50, 50, 230));
    }
    // The player's own dot always sits at the square's centre, with a thin white ring around it.
    u.dl->AddCircleFilled(box.px(mid, mid), 4.5f * u.scale, IM_COL32(80, 200, 255, 255));
    u.dl->AddCircle(box.px(mid, mid), 4.5f * u.scale, IM_COL32(255, 255, 255, 180), 0, u.scale);
    char label[kHudLineCap];
    snprintf(label, sizeof label, tr("Wave %d"), v.wave);
    box.text(4, 114, 12, IM_COL32(130, 170, 255, 200), label);
}

// Teammates beside the player's own bar: name, and a bar that follows their
// health; down shows it empty, a lost connection greys the row.
void mates(const Hud& u, const HudView& v) {
    // A null mates array draws nothing, whatever mateCount says.
    if (!v.mates) return;
    for (int i = 0; i < v.mateCount; i++) {
        const MateView& m = v.mates[i];
        UiRect nr = mateNameRect(i, u.scale), br = mateBarRect(i, u.scale);
        Hud name = u.at(nr.x, nr.y), bar = u.at(br.x, br.y);
        float bw = br.w / u.scale, bh = br.h / u.scale;
        ImU32 ink = m.connected ? IM_COL32(220, 230, 255, 230) : kHudMateGrey;
        // The name is clipped 4 px short of its rect, so a long name cannot run into the bar
        // beside it.
        u.dl->PushClipRect(ImVec2(nr.x, nr.y), ImVec2(nr.x + nr.w - 4 * u.scale, nr.y + nr.h), true);
        name.text(0, 1, 13, ink, printableText(m.name).c_str());
        u.dl->PopClipRect();
        bar.rect(0, 0, bw, bh, IM_COL32(15, 15, 20, 200), 2);
        // A downed mate shows an empty bar; otherwise the fraction is clamped to 0..1.
        float f = m.down ? 0 : std::fmin(std::fmax(hudHealthFrac(m.hp, m.maxHp), 0.0f), 1.0f);
        if (f > 0) bar.rect(0, 0, bw * f, bh, m.connected ? kHudMateFill : kHudMateGrey, 2);
        // Offline takes precedence over down; a connected mate who is up shows no label.
        const char* state = !m.connected ? tr("offline") : m.down ? tr("down") : nullptr;
        if (state) bar.text((bw - u.width(state, 11)) / 2, (bh - 11) / 2 - 1, 11,
                            m.connected ? IM_COL32(255, 110, 90, 255) : IM_COL32(200, 200, 200, 230), state);
    }
}

void hitMark(const Hud& mid, const HudView& v) {
    if (v.hitMark == kMarkNone || v.hitMarkFade <= 0) return;
    ImU32 col = hitMarkColour(v.hitMark, v.hitMarkFade);
    float r = hitMarkReach(v.hitMark);
    // One diagonal in each quadrant, from kMarkInner out to the reach, so the marks stay clear of
    // the crosshair's straight strokes.
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
            mid.dl->AddLine(mid.px(sx * kMarkInner, sy * kMarkInner), mid.px(sx * r, sy * r), col,
                            kMarkWidth * mid.scale);
}

// Red fading inwards from each side of the window. On the background list:
// the HUD window's own is clipped a few pixels short of the window's edge.
void biteEdge(ImDrawList* dl, const HudView& v) {
    if (v.biteEdge <= 0) return;
    // The band's depth is a fraction of the window's shorter side.
    float W = (float)v.w, H = (float)v.h, band = kBiteEdgeBand * std::fmin(W, H);
    ImU32 red = biteEdgeColour(v.biteEdge), clear = biteEdgeColour(0);
    // ImGui gives the corner colours in the order upper-left, upper-right, bottom-right,
    // bottom-left. The left band is red on its outer side and clear on its inner side; the other
    // three calls mirror this.
    dl->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(band, H), red, clear, clear, red);
    dl->AddRectFilledMultiColor(ImVec2(W - band, 0), ImVec2(W, H), clear, red, red, clear);
    dl->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(W, band), red, red, clear, clear);
    dl->AddRectFilledMultiColor(ImVec2(0, H - band), ImVec2(W, H), clear, clear, red, red);
}

void roomLine(const Hud& u, const HudView& v) {
    // A null or empty room code draws nothing.
    if (!v.roomCode || !v.roomCode[0]) return;
    char buf[kHudLineCap];
    snprintf(buf, sizeof buf, tr("Room: %s"), printableText(v.roomCode).c_str());
    UiRect r = roomCodeRect(v.w, u.scale);
    u.at(r.x, r.y).text(4, 0, 14, IM_COL32(160, 200, 255, 230), buf);
}

// Every player's kills and HIP, the player's own row marked.
void results(const Hud& u, const HudView& v) {
    if (!v.results || v.resultCount <= 0) return;
    static const float kRow = 20, kNameW = 180, kKillsW = 90, kSize = 15;
    UiRect r = resultsTableRect(v.resultCount, v.w, v.h, u.scale);
    Hud t = u.at(r.x, r.y);
    float tw = r.w / u.scale;
    // Numbers are right-aligned to their column's end.
    auto row = [&](float y, ImU32 col, const char* name, const char* kills, const char* hips) {
        // Names are clipped 6 units before the kills column begins.
        u.dl->PushClipRect(t.px(0, y), t.px(kNameW - 6, y + kRow), true);
        t.text(6, y + 2, kSize, col, name);
        u.dl->PopClipRect();
        // Kills are right-aligned to the end of their column and HIP to the table's right edge,
        // each 6 units in.
        t.text(kNameW + kKillsW - 6 - t.width(kills, kSize), y + 2, kSize, col, kills);
        t.text(tw - 6 - t.width(hips, kSize), y + 2, kSize, col, hips);
    };
    // The background is tall enough for the header row plus one row per player.
    t.rect(0, 0, tw, kRow * (float)(v.resultCount + 1), IM_COL32(10, 12, 20, 220), 4);
    row(0, IM_COL32(140, 160, 200, 255), tr("Player"), tr("Kills"), tr("HIP"));
    for (int i = 0; i < v.resultCount; i++) {
        const ResultView& p = v.results[i];
        float y = kRow * (float)(i + 1);
        if (p.you) t.rect(0, y, tw, y + kRow, kHudResultYouBand, 3);
        char kills[16], hips[16];
        snprintf(kills, sizeof kills, "%d", p.kills);
        snprintf(hips, sizeof hips, "%d", p.hips);
        row(y, p.you ? IM_COL32(255, 225, 90, 255) : IM_COL32(225, 225, 235, 255), printableText(p.name).c_str(),
            kills, hips);
    }
}

}  // namespace

const unsigned kHudMateFill = IM_COL32(60, 190, 110, 255);
const unsigned kHudMateGrey = IM_COL32(110, 110, 120, 200);
const unsigned kHudResultYouBand = IM_COL32(70, 60, 20, 230);

HudView hudViewOf(const World& w, int player) {
    const Fighter& f = w.players[player];
    // The empty initialiser zeroes every field not set below (window size, dots, mates, chat and
    // the rest), so the caller must fill those.
    HudView v = {};
    v.hp = f.hp;
    v.maxHp = f.maxHp;
    v.kills = f.kills;
    v.killsLvl = f.killsLvl;
    v.killsNeeded = f.killsNeeded;
    v.gunDamage = f.gunDmg;
    v.level = f.gunLevel;
    v.grenades = f.grenadeCount;
    v.weapon = f.weapon;
    v.ownsAK = f.hasAK;
    v.ownsArmor = f.hasArmor;
    v.flash = f.upgradeFlash;
    v.dashCooldown = f.dashCool;
    v.px = f.body.x;
    v.pz = f.body.z;
    v.wave = w.waveNum;
    v.waveBreakNow = w.inWaveBreak;
    v.breakLeft = w.waveBreak;
    // The next wave's boss flag, so the warning can show during the break before that wave.
    v.bossNext = bossWave(w.waveNum + 1);
    v.lost = w.gameOverZ;
    v.won = w.gameWon;
    return v;
}

bool imguiHUD(const HudView& v) {
    float W = (float)v.w, H = (float)v.h;
    // The window covers the whole screen, has a transparent background and takes no mouse input,
    // so clicks pass through to the game.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##hud", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMouseInputs |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleColor();
    float k = gUiScale;
    // Falls back to ImGui's current font when the body font is not loaded.
    Hud u = {ImGui::GetWindowDrawList(), gFontBody ? gFontBody : ImGui::GetFont(), k, ImVec2(0, 0)};
    // mid is anchored at the window's centre and bottom at the middle of its bottom edge.
    Hud mid = u.at(W / 2, H / 2), bottom = u.at(W / 2, H);
    char buf[kHudLineCap];

    // Under the HUD's lines, which stay readable through it.
    biteEdge(ImGui::GetBackgroundDrawList(), v);
    leftColumn(u, v);
    mates(u, v);
    radar(u, v);
    roomLine(u, v);

    if (v.waveBreakNow) {
        // The bonus shown equals the wave number: clearing wave 3 reads "+3 HIP".
        snprintf(buf, sizeof buf, tr("Wave %d cleared!  +%d HIP"), v.wave, v.wave);
        mid.centred(-70, 26, IM_COL32(100, 210, 255, 255), buf);
        waveBreakLine(buf, sizeof buf, v.wave + 1, v.breakLeft);
        mid.centred(-38, 18, IM_COL32(180, 225, 255, 230), buf);
        if (v.bossNext) {
            // The green channel pulses with the time left: sin's -1..1 maps to 0.4..1.0, so g runs
            // from 32 to 80, shifting the warning between red and orange.
            int g = (int)(80 * (0.7f + 0.3f * std::sin(6 * v.breakLeft)));
            mid.centred(-6, 22, IM_COL32(255, g, 0, 255), tr("WARNING: BOSS WAVE!"));
        }
    }

    ImU32 white = IM_COL32(255, 255, 255, 200);
    // Four strokes from 4 to 14 units out from the centre, leaving a gap at the middle.
    u.dl->AddLine(mid.px(-14, 0), mid.px(-4, 0), white, 1.5f * k);
    u.dl->AddLine(mid.px(4, 0), mid.px(14, 0), white, 1.5f * k);
    u.dl->AddLine(mid.px(0, -14), mid.px(0, -4), white, 1.5f * k);
    u.dl->AddLine(mid.px(0, 4), mid.px(0, 14), white, 1.5f * k);
    hitMark(mid, v);

    // The chat hint wins over the shop hint, and the shop hint over the general help.
    const char* help = v.chatShown   ? tr("Enter — send   Esc — cancel")
                       : v.shopShown ? hudKeys.shopClose
                                     : hudKeys.help;
    float tw = u.width(help, 13);
    bottom.rect(-tw / 2 - 6, -28, tw / 2 + 6, -6, IM_COL32(0, 0, 0, 140), 3);
    bottom.text(-tw / 2, -24, 13, IM_COL32(120, 120, 130, 200), help);

    if (v.flash > 0) {
        // A flash above 1 holds an alpha of 0.45; below 1 it fades linearly. For example, 0.5
        // gives 0.225, an alpha byte of 57.
        float a = v.flash > 1 ? 0.45f : 0.45f * v.flash;
        u.dl->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), IM_COL32(50, 220, 60, (int)(255 * a)));
        ImVec2 sz = u.font->CalcTextSizeA(40, FLT_MAX, 0, tr("UPGRADE!"));
        mid.text(-sz.x / 2, -sz.y / 2 - 10, 40, IM_COL32(30, 255, 30, 255), tr("UPGRADE!"));
    }

    // The game-over screen darkens everything drawn before it and then lists the results.
    if (v.lost) {
        u.dl->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), IM_COL32(0, 0, 0, 185));
        ImVec2 sz = u.font->CalcTextSizeA(52, FLT_MAX, 0, tr("GAME OVER"));
        mid.text(-sz.x / 2, -sz.y / 2 - 60, 52, IM_COL32(255, 45, 45, 255), tr("GAME OVER"));
        snprintf(buf, sizeof buf, tr("Kills: %d   Level: %d   Damage: %d"), v.kills, v.level, v.gunDamage);
        mid.centred(10, 18, IM_COL32(180, 180, 180, 255), buf);
        mid.centred(40, 15, IM_COL32(110, 110, 130, 220), tr("ESC — back to menu"));
        results(u, v);
    }

    if (v.pickupT > 0 && v.pickup && v.pickup[0]) {
        // The line stays fully opaque until pickupT falls to 0.5, then fades out. For example,
        // 0.25 gives half opacity.
        float a = std::fmin(2 * v.pickupT, 1.0f);
        u.at(W / 2, 0.38f * H).centred(0, 24, IM_COL32(120, 255, 120, (int)(255 * a)), v.pickup);
    }

    for (int j = chatFirstLine(v.chatCount); j < v.chatCount; j++) {
        // Shown lines start at layout y 205 and are 20 units apart; the oldest shown line is at
        // the top.
        float y = 205 + 20 * (float)(j - chatFirstLine(v.chatCount));
        // A decoded \n or \t from the server must not break the line.
        std::string msg = printableText(v.chat[j].msg);
        char prefix[80];
        // A name too long for the 80-byte prefix is cut off by snprintf.
        snprintf(prefix, sizeof prefix, "%s: ", printableText(v.chat[j].username).c_str());
        const char* kUndelivered = tr("  (not delivered)");
        float pw = u.width(prefix, 14), mw = u.width(msg.c_str(), 14);
        float nw = v.chat[j].undelivered ? u.width(kUndelivered, 14) : 0;
        // The backing strip fits the prefix, the message and, if present, the undelivered note.
        u.rect(8, y - 1, 10 + pw + mw + nw + 6, y + 16, IM_COL32(0, 0, 0, 130), 2);
        u.text(10, y, 14, IM_COL32(100, 200, 255, 230), prefix);
        u.text(10 + pw, y, 14, IM_COL32(230, 230, 230, 215), msg.c_str());
        if (v.chat[j].undelivered) u.text(10 + pw + mw, y, 14, IM_COL32(255, 120, 90, 230), kUndelivered);
    }

    if (v.won) {
        u.dl->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), IM_COL32(0, 0, 0, 185));
        ImVec2 sz = u.font->CalcTextSizeA(52, FLT_MAX, 0, tr("VICTORY!"));
        mid.text(-sz.x / 2, -sz.y / 2 - 70, 52, IM_COL32(255, 220, 0, 255), tr("VICTORY!"));
        mid.centred(5, 20, IM_COL32(80, 255, 80, 255), tr("Gun maxed out: 70 damage!"));
        results(u, v);
    }

    // The spectating line shows only while neither end screen is up.
    if (v.watching && v.watching[0] && !v.lost && !v.won) {
        snprintf(buf, sizeof buf, tr("You're out — watching %s until the next wave"), printableText(v.watching).c_str());
        float ww = u.width(buf, 17);
        bottom.rect(-ww / 2 - 8, -66, ww / 2 + 8, -40, IM_COL32(0, 0, 0, 160), 4);
        bottom.text(-ww / 2, -62, 17, IM_COL32(255, 200, 120, 255), buf);
    }

    if (v.linkLost) {
        const char* kLinkLost = tr("Connection to the server lost");
        float lw = u.width(kLinkLost, 24);
        mid.rect(-lw / 2 - 12, -118, lw / 2 + 12, -82, IM_COL32(60, 10, 10, 220), 5);
        mid.text(-lw / 2, -114, 24, IM_COL32(255, 110, 80, 255), kLinkLost);
    }
    // The HUD window closes before the chat field, which needs its own window because this one
    // takes no mouse input.
    ImGui::End();

    bool send = false;
    if (v.chatShown) {
        static const float kChatW = 400, kChatH = 38, kChatFieldW = 388;
        // The chat field's window sits at the bottom-left, 400 x 38 layout units scaled by k.
        ImGui::SetNextWindowPos(ImVec2(0, H - kChatH * k), ImGuiCond_Always, ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kChatW * k, kChatH * k), ImGuiCond_Always);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.75f));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.08f, 0.10f, 0.16f, 0.95f));
        ImGui::Begin("##chat_in", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
        ImGui::PopStyleColor(2);
        ImGui::SetNextItemWidth(kChatFieldW * k);
        // Focus is requested every frame, so typing keeps going into the field.
        ImGui::SetKeyboardFocusHere();
        // Enter returns true; empty text is not sent. chatText is treated as a 256-byte buffer.
        if (ImGui::InputText("##chatfield", v.chatText, 256, ImGuiInputTextFlags_EnterReturnsTrue) && v.chatText[0])
            send = true;
        ImGui::End();
    }
    return send;
}

void imguiConnectionLost(int w) {
    static const char kLine[] = "Connection lost — offline, reconnecting...";
    static const float kSize = 18, kTop = 12, kPad = 8;
    ImFont* font = gFontBody ? gFontBody : ImGui::GetFont();
    // The foreground list draws above every window, centred on half the given width.
    Hud u = {ImGui::GetForegroundDrawList(), font, gUiScale, ImVec2((float)w / 2, 0)};
    float tw = u.width(kLine, kSize);
    // The box is padded by kPad on each side and by half of kPad above and below the text.
    u.rect(-tw / 2 - kPad, kTop - kPad / 2, tw / 2 + kPad, kTop + kSize + kPad / 2, IM_COL32(60, 10, 10, 210), 4);
    u.text(-tw / 2, kTop, kSize, IM_COL32(255, 170, 60, 255), kLine);
}

// A modifier is named without its side: either one does.
static std::string shortKeyName(SDL_Keycode k) {
    switch (k) {
    // An unbound key shows as a dash; Shift, Ctrl and Alt are named without their side.
    case SDLK_UNKNOWN: return "—";
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return "Shift";
    case SDLK_LCTRL:
    case SDLK_RCTRL: return "Ctrl";
    case SDLK_LALT:
    case SDLK_RALT: return "Alt";
    default: return keyName(k);
    }
}

static std::string upper(std::string s) {
    // Uppercases ASCII letters only; every other byte, including UTF-8 sequences, stays as it is.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// The hints shown before hudSetKeys has run, matching the default bindings.
HudKeys hudKeys = {
    "WASD move  SHIFT dash  SPACE jump  G grenade  Q weapon  B shop  T chat  ESC menu",
    "Shift",
    "G",
    "B — close shop",
};

void hudSetKeys(const Settings& s) {
    // Four one-letter keys read as one word, as WASD does; others apart.
    std::string move;
    bool letters = true;
    const int walk[] = {kActForward, kActLeft, kActBack, kActRight};
    // letters stays true only if all four walking keys have one-character names.
    for (int a : walk) letters = letters && shortKeyName(s.keys[a]).size() == 1;
    // With all four as letters they join as one word: W, A, S, D gives "WASD". Otherwise a slash
    // goes before every name but the first: W, A, S and Right gives "W/A/S/RIGHT".
    for (int a : walk) move += (move.empty() || letters ? "" : "/") + upper(shortKeyName(s.keys[a]));
    // The help line uppercases its key names; the dash and grenade hints below keep the names' own
    // case.
    snprintf(hudKeys.help, sizeof hudKeys.help,
             tr("%s move  %s dash  %s jump  %s grenade  %s weapon  %s shop  %s chat  ESC menu"), move.c_str(),
             upper(shortKeyName(s.keys[kActDash])).c_str(), upper(shortKeyName(s.keys[kActJump])).c_str(),
             upper(shortKeyName(s.keys[kActGrenade])).c_str(), upper(shortKeyName(s.keys[kActSwitchWeapon])).c_str(),
             upper(shortKeyName(s.keys[kActShop])).c_str(), upper(shortKeyName(s.keys[kActChat])).c_str());
    snprintf(hudKeys.dash, sizeof hudKeys.dash, "%s", shortKeyName(s.keys[kActDash]).c_str());
    snprintf(hudKeys.grenade, sizeof hudKeys.grenade, "%s", shortKeyName(s.keys[kActGrenade]).c_str());
    // The shop-closing hint goes through tr, so its wording follows the language while the key's
    // name does not.
    snprintf(hudKeys.shopClose, sizeof hudKeys.shopClose, tr("%s — close shop"),
             shortKeyName(s.keys[kActShop]).c_str());
}
