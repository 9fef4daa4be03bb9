#include "ui/hud.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/text.h"
#include "game/world.h"
#include "imgui.h"
#include "ui/ui.h"

static const float kRadarSide = 130, kRadarScale = 2.8f;

float hudHealthFrac(float hp, float maxHp) { return maxHp > 0 ? hp / maxHp : 0; }
float hudUpgradeFrac(int killsLvl, int killsNeeded) {
    return killsNeeded >= 1 ? (float)killsLvl / (float)killsNeeded : 0;
}
float hudDashFrac(float dashCooldown) { return dashCooldown <= 0 ? 1 : 1 - dashCooldown / 2; }

void radarPoint(float dotX, float dotZ, float px, float pz, int w, float& outX, float& outY) {
    float L = (float)w - 140, T = 10;
    float cx = L + 65, cy = T + 65;
    outX = std::fmin(std::fmax(cx + kRadarScale * (dotX - px), L + 2), L + kRadarSide - 2);
    outY = std::fmin(std::fmax(cy + kRadarScale * (dotZ - pz), T + 2), T + kRadarSide - 2);
}

int chatFirstLine(int chatCount) { return chatCount > 8 ? chatCount - 8 : 0; }

void waveBreakLine(char* out, int cap, int nextWave, float secondsLeft) {
    snprintf(out, (size_t)cap, "Следующая волна %d через %.1f сек", nextWave, secondsLeft);
}

namespace {

struct Hud {
    ImDrawList* dl;
    ImFont* font;
    float width(const char* text, float size) const { return font->CalcTextSizeA(size, FLT_MAX, 0, text).x; }
    void text(float x, float y, float size, ImU32 col, const char* t) const {
        dl->AddText(font, size, ImVec2(x, y), col, t);
    }
    void centred(float y, float size, ImU32 col, const char* t, float w) const {
        text((w - width(t, size)) / 2, y, size, col, t);
    }
    void rect(float x0, float y0, float x1, float y1, ImU32 col, float rounding = 0) const {
        dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), col, rounding);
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
    float L = (float)w - 140, T = 10, cx = L + 65, cy = T + 65;
    u.rect(L, T, L + kRadarSide, T + kRadarSide, IM_COL32(0, 0, 0, 170), 4);
    u.dl->AddRect(ImVec2(L, T), ImVec2(L + kRadarSide, T + kRadarSide), IM_COL32(55, 80, 130, 255), 4, 0, 1);
    for (int i = 0; i < dotCount; i++) {
        float x, y;
        radarPoint(dots[i].x, dots[i].z, px, pz, w, x, y);
        if (dots[i].boss) u.dl->AddCircleFilled(ImVec2(x, y), 7, IM_COL32(255, 80, 0, 255));
        else u.dl->AddCircleFilled(ImVec2(x, y), 2.5f, IM_COL32(220, 50, 50, 230));
    }
    u.dl->AddCircleFilled(ImVec2(cx, cy), 4.5f, IM_COL32(80, 200, 255, 255));
    u.dl->AddCircle(ImVec2(cx, cy), 4.5f, IM_COL32(255, 255, 255, 180), 0, 1);
    char label[kHudLineCap];
    snprintf(label, sizeof label, "Волна %d", wave);
    u.text(L + 4, T + 114, 12, IM_COL32(130, 170, 255, 200), label);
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
    Hud u = {ImGui::GetWindowDrawList(), gFontBody ? gFontBody : ImGui::GetFont()};
    char buf[kHudLineCap];

    leftColumn(u, hp, maxHp, kills, killsLvl, killsNeeded, gunDamage, level, grenades, weaponNow, ownsAK, ownsArmor,
               hipBalance, dashCooldown, wave, waveBreakNow);
    radar(u, w, px, pz, dots, dotCount, wave);

    if (waveBreakNow) {
        snprintf(buf, sizeof buf, "Волна %d завершена!  +%d HIP", wave, wave);
        u.centred(H / 2 - 70, 26, IM_COL32(100, 210, 255, 255), buf, W);
        waveBreakLine(buf, sizeof buf, wave + 1, breakLeft);
        u.centred(H / 2 - 38, 18, IM_COL32(180, 225, 255, 230), buf, W);
        if ((wave + 1) % 5 == 0) {
            int g = (int)(80 * (0.7f + 0.3f * std::sin(6 * breakLeft)));
            u.centred(H / 2 - 6, 22, IM_COL32(255, g, 0, 255), "ВНИМАНИЕ: ВОЛНА БОССА!", W);
        }
    }

    float cx = W / 2, cy = H / 2;
    ImU32 white = IM_COL32(255, 255, 255, 200);
    u.dl->AddLine(ImVec2(cx - 14, cy), ImVec2(cx - 4, cy), white, 1.5f);
    u.dl->AddLine(ImVec2(cx + 4, cy), ImVec2(cx + 14, cy), white, 1.5f);
    u.dl->AddLine(ImVec2(cx, cy - 14), ImVec2(cx, cy - 4), white, 1.5f);
    u.dl->AddLine(ImVec2(cx, cy + 4), ImVec2(cx, cy + 14), white, 1.5f);

    const char* help = chatShown ? "Enter — отправить   Esc — отмена"
                       : shopShown ? hudKeys.shopClose
                                   : hudKeys.help;
    float tw = u.width(help, 13);
    u.rect((W - tw) / 2 - 6, H - 28, (W + tw) / 2 + 6, H - 6, IM_COL32(0, 0, 0, 140), 3);
    u.text((W - tw) / 2, H - 24, 13, IM_COL32(120, 120, 130, 200), help);

    if (flash > 0) {
        float a = flash > 1 ? 0.45f : 0.45f * flash;
        u.rect(0, 0, W, H, IM_COL32(50, 220, 60, (int)(255 * a)));
        ImVec2 sz = u.font->CalcTextSizeA(40, FLT_MAX, 0, "АПГРЕЙД!");
        u.text((W - sz.x) / 2, (H - sz.y) / 2 - 10, 40, IM_COL32(30, 255, 30, 255), "АПГРЕЙД!");
    }

    if (lost) {
        u.rect(0, 0, W, H, IM_COL32(0, 0, 0, 185));
        ImVec2 sz = u.font->CalcTextSizeA(52, FLT_MAX, 0, "GAME OVER");
        u.text((W - sz.x) / 2, (H - sz.y) / 2 - 60, 52, IM_COL32(255, 45, 45, 255), "GAME OVER");
        snprintf(buf, sizeof buf, "Убийств: %d   Уровень: %d   Урон: %d", kills, level, gunDamage);
        u.centred(H / 2 + 10, 18, IM_COL32(180, 180, 180, 255), buf, W);
        u.centred(H / 2 + 40, 15, IM_COL32(110, 110, 130, 220), "ESC — вернуться в меню", W);
    }

    if (pickupT > 0 && pickup && pickup[0]) {
        float a = std::fmin(2 * pickupT, 1.0f);
        u.centred(0.38f * H, 24, IM_COL32(120, 255, 120, (int)(255 * a)), pickup, W);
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
        u.rect(0, 0, W, H, IM_COL32(0, 0, 0, 185));
        ImVec2 sz = u.font->CalcTextSizeA(52, FLT_MAX, 0, "ПОБЕДА!");
        u.text((W - sz.x) / 2, (H - sz.y) / 2 - 70, 52, IM_COL32(255, 220, 0, 255), "ПОБЕДА!");
        u.centred(H / 2 + 5, 20, IM_COL32(80, 255, 80, 255), "Макс. пушка: 70 урона!", W);
    }
    ImGui::End();

    if (chatShown) {
        ImGui::SetNextWindowPos(ImVec2(0, H - 38), ImGuiCond_Always, ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 38), ImGuiCond_Always);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.75f));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.08f, 0.10f, 0.16f, 0.95f));
        ImGui::Begin("##chat_in", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
        ImGui::PopStyleColor(2);
        ImGui::SetNextItemWidth(388);
        ImGui::SetKeyboardFocusHere();
        if (ImGui::InputText("##chatfield", chatText, 256, ImGuiInputTextFlags_EnterReturnsTrue) && chatText[0])
            chatSendNow = true;
        ImGui::End();
    }
}

void imguiConnectionLost(int w) {
    static const char kLine[] = "Connection lost — offline, reconnecting...";
    static const float kSize = 18, kTop = 12, kPad = 8;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    ImFont* font = gFontBody ? gFontBody : ImGui::GetFont();
    float tw = font->CalcTextSizeA(kSize, FLT_MAX, 0, kLine).x;
    float x = ((float)w - tw) / 2;
    dl->AddRectFilled(ImVec2(x - kPad, kTop - kPad / 2), ImVec2(x + tw + kPad, kTop + kSize + kPad / 2),
                      IM_COL32(60, 10, 10, 210), 4);
    dl->AddText(font, kSize, ImVec2(x, kTop), IM_COL32(255, 170, 60, 255), kLine);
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
