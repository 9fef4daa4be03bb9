#include "ui/hud.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/text.h"
#include "sim/waves.h"
#include "sim/world.h"
#include "imgui.h"
#include "ui/layout.h"
#include "ui/ui.h"

// Radar units: window pixels per metre at scale 1.
static const float kRadarScale = 2.8f;

float hudHealthFrac(float hp, float maxHp) { return maxHp > 0 ? hp / maxHp : 0; }
float hudUpgradeFrac(int killsLvl, int killsNeeded) {
    return killsNeeded >= 1 ? (float)killsLvl / (float)killsNeeded : 0;
}
float hudDashFrac(float dashCooldown) { return dashCooldown <= 0 ? 1 : 1 - dashCooldown / 2; }

void radarPoint(float dotX, float dotZ, float px, float pz, int w, float scale, float& outX, float& outY) {
    UiRect r = radarRect(w, scale);
    float rim = 2 * scale, cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    outX = std::fmin(std::fmax(cx + kRadarScale * scale * (dotX - px), r.x + rim), r.x + r.w - rim);
    outY = std::fmin(std::fmax(cy + kRadarScale * scale * (dotZ - pz), r.y + rim), r.y + r.h - rim);
}

int chatFirstLine(int chatCount) { return chatCount > 8 ? chatCount - 8 : 0; }

void waveBreakLine(char* out, int cap, int nextWave, float secondsLeft) {
    snprintf(out, (size_t)cap, "Следующая волна %d через %.1f сек", nextWave, secondsLeft);
}

namespace {

// Draws in the units of the 800 x 600 layout, from an anchor in window
// pixels (a corner, an edge's middle, the centre) and grown by the UI scale.
struct Hud {
    ImDrawList* dl;
    ImFont* font;
    float scale;
    ImVec2 anchor;
    Hud at(float ax, float ay) const { return {dl, font, scale, ImVec2(ax, ay)}; }
    ImVec2 px(float x, float y) const { return ImVec2(anchor.x + x * scale, anchor.y + y * scale); }
    float width(const char* text, float size) const { return font->CalcTextSizeA(size, FLT_MAX, 0, text).x; }
    void text(float x, float y, float size, ImU32 col, const char* t) const {
        dl->AddText(font, size * scale, px(x, y), col, t);
    }
    // Centred on the anchor's x.
    void centred(float y, float size, ImU32 col, const char* t) const { text(-width(t, size) / 2, y, size, col, t); }
    void rect(float x0, float y0, float x1, float y1, ImU32 col, float rounding = 0) const {
        dl->AddRectFilled(px(x0, y0), px(x1, y1), col, rounding * scale);
    }
};

void leftColumn(const Hud& u, float hp, float maxHp, int kills, int killsLvl, int killsNeeded, int gunDamage,
                int level, int grenades, int weaponNow, bool ownsAK, bool ownsArmor, int hipBalance,
                float dashCooldown, int wave, bool waveBreakNow) {
    char buf[kHudLineCap];
    float f = hudHealthFrac(hp, maxHp);
    u.rect(10, 10, 222, 34, IM_COL32(15, 15, 20, 200), 4);
    if (f > 0) {
        ImU32 col = f > 0.5f ? IM_COL32(34, 170, 68, 255) : f > 0.25f ? IM_COL32(180, 130, 30, 255)
                                                              : IM_COL32(185, 40, 40, 255);
        u.rect(10, 10, 10 + 212 * f, 34, col, 4);
    }
    snprintf(buf, sizeof buf, "HP %.0f / %.0f", hp, maxHp);
    u.text(16, 14, 15, IM_COL32(255, 255, 255, 230), buf);

    float k = hudUpgradeFrac(killsLvl, killsNeeded);
    u.rect(10, 38, 222, 52, IM_COL32(15, 15, 30, 180), 2);
    if (k > 0) u.rect(10, 38, 10 + 212 * k, 52, IM_COL32(55, 90, 220, 255), 2);
    snprintf(buf, sizeof buf, "LVL %d   %d / %d до апгрейда", level, killsLvl, killsNeeded);
    u.text(14, 39, 13, IM_COL32(160, 180, 255, 220), buf);

    snprintf(buf, sizeof buf, "Убийств: %d", kills);
    u.text(10, 58, 15, IM_COL32(255, 210, 55, 255), buf);
    snprintf(buf, sizeof buf, "[%s]  урон: %d", weaponNow == kWeaponAK && ownsAK ? "AK-47" : "ПИСТОЛЕТ", gunDamage);
    u.text(10, 76, 15, IM_COL32(190, 215, 255, 255), buf);
    snprintf(buf, sizeof buf, "Гранаты: %d  [%s]", grenades, hudKeys.grenade);
    u.text(10, 94, 15, IM_COL32(100, 220, 110, 255), buf);

    bool ready = dashCooldown <= 0;
    if (ready) snprintf(buf, sizeof buf, "Рывок [%s] ГОТОВ", hudKeys.dash);
    else snprintf(buf, sizeof buf, "Рывок [%s] %.1fs", hudKeys.dash, dashCooldown);
    u.text(10, 112, 15, ready ? IM_COL32(120, 200, 255, 255) : IM_COL32(100, 100, 130, 200), buf);
    float q = hudDashFrac(dashCooldown);
    u.rect(10, 130, 160, 136, IM_COL32(20, 20, 30, 180), 2);
    if (q > 0) u.rect(10, 130, 10 + 150 * q, 136, ready ? IM_COL32(80, 180, 255, 255) : IM_COL32(80, 130, 200, 200), 2);

    snprintf(buf, sizeof buf, "HIP: %d", hipBalance);
    u.text(10, 142, 15, IM_COL32(255, 220, 70, 255), buf);
    if (ownsArmor) u.text(10, 160, 14, IM_COL32(80, 170, 255, 255), "[БРОНЯ] -30% урон");
    if (waveBreakNow) snprintf(buf, sizeof buf, "Волна %d — пауза", wave);
    else snprintf(buf, sizeof buf, "Волна %d", wave);
    u.text(10, ownsArmor ? 178 : 160, 14, IM_COL32(160, 200, 255, 220), buf);
}

void radar(const Hud& u, int w, float px, float pz, const ZombieDot* dots, int dotCount, int wave) {
    UiRect r = radarRect(w, u.scale);
    // Drawn from the square's own corner; the dots come in window pixels.
    Hud box = u.at(r.x, r.y);
    float side = r.w / u.scale, mid = side / 2;
    box.rect(0, 0, side, side, IM_COL32(0, 0, 0, 170), 4);
    u.dl->AddRect(box.px(0, 0), box.px(side, side), IM_COL32(55, 80, 130, 255), 4 * u.scale, 0, u.scale);
    for (int i = 0; i < dotCount; i++) {
        float x, y;
        radarPoint(dots[i].x, dots[i].z, px, pz, w, u.scale, x, y);
        if (dots[i].boss) u.dl->AddCircleFilled(ImVec2(x, y), 7 * u.scale, IM_COL32(255, 80, 0, 255));
        else u.dl->AddCircleFilled(ImVec2(x, y), 2.5f * u.scale, IM_COL32(220, 50, 50, 230));
    }
    u.dl->AddCircleFilled(box.px(mid, mid), 4.5f * u.scale, IM_COL32(80, 200, 255, 255));
    u.dl->AddCircle(box.px(mid, mid), 4.5f * u.scale, IM_COL32(255, 255, 255, 180), 0, u.scale);
    char label[kHudLineCap];
    snprintf(label, sizeof label, "Волна %d", wave);
    box.text(4, 114, 12, IM_COL32(130, 170, 255, 200), label);
}

}  // namespace

void imguiHUD(float hp, float maxHp, int kills, int killsLvl, int killsNeeded, int gunDamage, int level,
              int grenades, int weaponNow, bool ownsAK, bool ownsArmor, int hipBalance, float flash, bool lost,
              bool won, bool shopShown, float dashCooldown, int wave, bool waveBreakNow, float breakLeft,
              float px, float pz, const ZombieDot* dots, int dotCount, const char* pickup, float pickupT,
              const ChatMsg* chat, int chatCount, bool chatShown, char* chatText, bool& chatSendNow, int w, int h) {
    float W = (float)w, H = (float)h;
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##hud", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMouseInputs |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleColor();
    float k = gUiScale;
    Hud u = {ImGui::GetWindowDrawList(), gFontBody ? gFontBody : ImGui::GetFont(), k, ImVec2(0, 0)};
    Hud mid = u.at(W / 2, H / 2), bottom = u.at(W / 2, H);
    char buf[kHudLineCap];

    leftColumn(u, hp, maxHp, kills, killsLvl, killsNeeded, gunDamage, level, grenades, weaponNow, ownsAK, ownsArmor,
               hipBalance, dashCooldown, wave, waveBreakNow);
    radar(u, w, px, pz, dots, dotCount, wave);

    if (waveBreakNow) {
        snprintf(buf, sizeof buf, "Волна %d завершена!  +%d HIP", wave, wave);
        mid.centred(-70, 26, IM_COL32(100, 210, 255, 255), buf);
        waveBreakLine(buf, sizeof buf, wave + 1, breakLeft);
        mid.centred(-38, 18, IM_COL32(180, 225, 255, 230), buf);
        if (bossWave(wave + 1)) {
            int g = (int)(80 * (0.7f + 0.3f * std::sin(6 * breakLeft)));
            mid.centred(-6, 22, IM_COL32(255, g, 0, 255), "ВНИМАНИЕ: ВОЛНА БОССА!");
        }
    }

    ImU32 white = IM_COL32(255, 255, 255, 200);
    u.dl->AddLine(mid.px(-14, 0), mid.px(-4, 0), white, 1.5f * k);
    u.dl->AddLine(mid.px(4, 0), mid.px(14, 0), white, 1.5f * k);
    u.dl->AddLine(mid.px(0, -14), mid.px(0, -4), white, 1.5f * k);
    u.dl->AddLine(mid.px(0, 4), mid.px(0, 14), white, 1.5f * k);

    const char* help = chatShown ? "Enter — отправить   Esc — отмена"
                       : shopShown ? hudKeys.shopClose
                                   : hudKeys.help;
    float tw = u.width(help, 13);
    bottom.rect(-tw / 2 - 6, -28, tw / 2 + 6, -6, IM_COL32(0, 0, 0, 140), 3);
    bottom.text(-tw / 2, -24, 13, IM_COL32(120, 120, 130, 200), help);

    if (flash > 0) {
        float a = flash > 1 ? 0.45f : 0.45f * flash;
        u.dl->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), IM_COL32(50, 220, 60, (int)(255 * a)));
        ImVec2 sz = u.font->CalcTextSizeA(40, FLT_MAX, 0, "АПГРЕЙД!");
        mid.text(-sz.x / 2, -sz.y / 2 - 10, 40, IM_COL32(30, 255, 30, 255), "АПГРЕЙД!");
    }

    if (lost) {
        u.dl->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), IM_COL32(0, 0, 0, 185));
        ImVec2 sz = u.font->CalcTextSizeA(52, FLT_MAX, 0, "GAME OVER");
        mid.text(-sz.x / 2, -sz.y / 2 - 60, 52, IM_COL32(255, 45, 45, 255), "GAME OVER");
        snprintf(buf, sizeof buf, "Убийств: %d   Уровень: %d   Урон: %d", kills, level, gunDamage);
        mid.centred(10, 18, IM_COL32(180, 180, 180, 255), buf);
        mid.centred(40, 15, IM_COL32(110, 110, 130, 220), "ESC — вернуться в меню");
    }

    if (pickupT > 0 && pickup && pickup[0]) {
        float a = std::fmin(2 * pickupT, 1.0f);
        u.at(W / 2, 0.38f * H).centred(0, 24, IM_COL32(120, 255, 120, (int)(255 * a)), pickup);
    }

    for (int j = chatFirstLine(chatCount); j < chatCount; j++) {
        float y = 205 + 20 * (float)(j - chatFirstLine(chatCount));
        // A decoded \n or \t from the server must not break the line.
        std::string msg = printableText(chat[j].msg);
        char prefix[80];
        snprintf(prefix, sizeof prefix, "%s: ", printableText(chat[j].username).c_str());
        static const char kUndelivered[] = "  (не доставлено)";
        float pw = u.width(prefix, 14), mw = u.width(msg.c_str(), 14);
        float nw = chat[j].undelivered ? u.width(kUndelivered, 14) : 0;
        u.rect(8, y - 1, 10 + pw + mw + nw + 6, y + 16, IM_COL32(0, 0, 0, 130), 2);
        u.text(10, y, 14, IM_COL32(100, 200, 255, 230), prefix);
        u.text(10 + pw, y, 14, IM_COL32(230, 230, 230, 215), msg.c_str());
        if (chat[j].undelivered) u.text(10 + pw + mw, y, 14, IM_COL32(255, 120, 90, 230), kUndelivered);
    }

    if (won) {
        u.dl->AddRectFilled(ImVec2(0, 0), ImVec2(W, H), IM_COL32(0, 0, 0, 185));
        ImVec2 sz = u.font->CalcTextSizeA(52, FLT_MAX, 0, "ПОБЕДА!");
        mid.text(-sz.x / 2, -sz.y / 2 - 70, 52, IM_COL32(255, 220, 0, 255), "ПОБЕДА!");
        mid.centred(5, 20, IM_COL32(80, 255, 80, 255), "Макс. пушка: 70 урона!");
    }
    ImGui::End();

    if (chatShown) {
        static const float kChatW = 400, kChatH = 38, kChatFieldW = 388;
        ImGui::SetNextWindowPos(ImVec2(0, H - kChatH * k), ImGuiCond_Always, ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kChatW * k, kChatH * k), ImGuiCond_Always);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.75f));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.08f, 0.10f, 0.16f, 0.95f));
        ImGui::Begin("##chat_in", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
        ImGui::PopStyleColor(2);
        ImGui::SetNextItemWidth(kChatFieldW * k);
        ImGui::SetKeyboardFocusHere();
        if (ImGui::InputText("##chatfield", chatText, 256, ImGuiInputTextFlags_EnterReturnsTrue) && chatText[0])
            chatSendNow = true;
        ImGui::End();
    }
}

void imguiConnectionLost(int w) {
    static const char kLine[] = "Connection lost — offline, reconnecting...";
    static const float kSize = 18, kTop = 12, kPad = 8;
    ImFont* font = gFontBody ? gFontBody : ImGui::GetFont();
    Hud u = {ImGui::GetForegroundDrawList(), font, gUiScale, ImVec2((float)w / 2, 0)};
    float tw = u.width(kLine, kSize);
    u.rect(-tw / 2 - kPad, kTop - kPad / 2, tw / 2 + kPad, kTop + kSize + kPad / 2, IM_COL32(60, 10, 10, 210), 4);
    u.text(-tw / 2, kTop, kSize, IM_COL32(255, 170, 60, 255), kLine);
}

// A modifier is named without its side: either one does.
static std::string shortKeyName(SDL_Keycode k) {
    switch (k) {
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
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

HudKeys hudKeys = {
    "WASD движение  SHIFT рывок  SPACE прыжок  G граната  Q оружие  B магазин  T чат  ESC меню",
    "Shift",
    "G",
    "B — закрыть магазин",
};

void hudSetKeys(const Settings& s) {
    // Four one-letter keys read as one word, as WASD does; others apart.
    std::string move;
    bool letters = true;
    const int walk[] = {kActForward, kActLeft, kActBack, kActRight};
    for (int a : walk) letters = letters && shortKeyName(s.keys[a]).size() == 1;
    for (int a : walk) move += (move.empty() || letters ? "" : "/") + upper(shortKeyName(s.keys[a]));
    snprintf(hudKeys.help, sizeof hudKeys.help,
             "%s движение  %s рывок  %s прыжок  %s граната  %s оружие  %s магазин  %s чат  ESC меню", move.c_str(),
             upper(shortKeyName(s.keys[kActDash])).c_str(), upper(shortKeyName(s.keys[kActJump])).c_str(),
             upper(shortKeyName(s.keys[kActGrenade])).c_str(), upper(shortKeyName(s.keys[kActSwitchWeapon])).c_str(),
             upper(shortKeyName(s.keys[kActShop])).c_str(), upper(shortKeyName(s.keys[kActChat])).c_str());
    snprintf(hudKeys.dash, sizeof hudKeys.dash, "%s", shortKeyName(s.keys[kActDash]).c_str());
    snprintf(hudKeys.grenade, sizeof hudKeys.grenade, "%s", shortKeyName(s.keys[kActGrenade]).c_str());
    snprintf(hudKeys.shopClose, sizeof hudKeys.shopClose, "%s — закрыть магазин",
             shortKeyName(s.keys[kActShop]).c_str());
}
