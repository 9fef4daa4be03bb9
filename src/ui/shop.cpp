/*
 * Draws the shop with Dear ImGui and returns the one action taken this frame as a ShopCode. Over
 * the game the window takes the rectangle from gameShopRect; from the menu it fills the whole w by
 * h window and adds a header band. imguiShop draws a header row (close or back, title, balance),
 * then a framed list of three goods, each bought through buyButton. A good that is already owned
 * shows a label instead of its button. Every length passes through px, so the layout follows
 * gUiScale.
 */
#include "ui/shop.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "imgui.h"
#include "lang/lang.h"
#include "ui/layout.h"
#include "ui/ui.h"

static const ImVec4 kGold(1, 0.85f, 0.2f, 1);
static const ImVec4 kGrey(0.22f, 0.22f, 0.22f, 1);
static const ImVec4 kOwned(0.4f, 1, 0.4f, 1);

// The first word of a refusal's text, in the language shown: the answer
// itself says no more than its words.
static bool startsWithFirstWord(const char* msg, const char* text) {
    // strcspn stops at the first space or '%', so "Need %d HIP!" gives n of 4 and only "Need" is
    // compared; a text that starts with a space or '%' gives 0 and never matches.
    size_t n = strcspn(text, " %");
    return n > 0 && strncmp(msg, text, n) == 0;
}

bool shopMsgIsRefusal(const char* msg) {
    return startsWithFirstWord(msg, tr("Need %d HIP!")) || startsWithFirstWord(msg, tr("Already owned!"));
}

// A length of the 800 x 600 layout at the current UI scale.
static float px(float v) { return v * gUiScale; }

static void heading(const char* text, const ImVec4& col) {
    ImGui::PushFont(gFontTitle);
    ImGui::TextColored(col, "%s", text);
    ImGui::PopFont();
}

// A grey button still reacts to the mouse but never reports a purchase.
static bool buyButton(const char* label, bool affordable, const ImVec4& normal, const ImVec4& hovered) {
    ImGui::PushStyleColor(ImGuiCol_Button, affordable ? normal : kGrey);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, affordable ? hovered : kGrey);
    // A width of -1 stretches the button to the remaining width of the item list.
    bool clicked = ImGui::Button(label, ImVec2(-1, px(34)));
    ImGui::PopStyleColor(2);
    // ImGui::Button reports a click on a grey button too, so masking it with affordable is what
    // keeps a short balance from buying.
    return clicked && affordable;
}

static void sectionBreak() {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

int imguiShop(int hipBalance, bool ownsAK, bool ownsArmor, const char* msg, int w, int h, bool inGame) {
    // Each button assigns result as it is drawn, so a later button in drawing order would override
    // an earlier one in the same frame.
    int result = kShopNothing;
    UiRect over = gameShopRect(w, h, gUiScale);
    ImVec2 size = inGame ? ImVec2(over.w, over.h) : ImVec2((float)w, (float)h);
    ImVec2 pos = inGame ? ImVec2(over.x, over.y) : ImVec2(0, 0);
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    // The background is read when Begin opens the window, so popping the colour right after Begin
    // only affects later windows.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.04f, 0.05f, 0.09f, inGame ? 0.95f : 1.0f));
    ImGui::Begin("##shop", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleColor();

    if (!inGame) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImVec2 o = ImGui::GetWindowPos();
        float right = o.x + ImGui::GetWindowWidth();
        dl->AddRectFilled(o, ImVec2(right, o.y + px(52)), IM_COL32(16, 18, 30, 255));
        dl->AddRectFilled(ImVec2(o.x, o.y + px(50)), ImVec2(right, o.y + px(53)), IM_COL32(45, 77, 140, 255));
    }

    ImGui::SetCursorPos(ImVec2(px(10), px(12)));
    if (inGame ? ImGui::Button(tr("< Close [B]"), ImVec2(px(120), px(28))) : ImGui::Button(tr("< Back"), ImVec2(px(80), px(28))))
        result = kShopClose;

    float winW = ImGui::GetWindowWidth();
    ImGui::PushFont(gFontTitle);
    // Centred: half of what the window width leaves after the title's own width.
    ImGui::SetCursorPos(ImVec2((winW - ImGui::CalcTextSize(tr("SHOP")).x) / 2, px(12)));
    ImGui::TextColored(kGold, "%s", tr("SHOP"));
    ImGui::PopFont();

    char balance[32];
    // The 32-byte buffer truncates a longer translation rather than overflowing it.
    snprintf(balance, sizeof balance, tr("HIP: %d"), hipBalance);
    // Right-aligned, ending 14 scaled pixels from the window's right edge.
    ImGui::SetCursorPos(ImVec2(winW - ImGui::CalcTextSize(balance).x - px(14), px(16)));
    ImGui::TextColored(kGold, "%s", balance);

    // The page's list keeps its 800 x 600 width, centred; over the game the
    // list fills the small window.
    UiRect list = inGame ? UiRect{px(14), px(56), winW - px(28), ImGui::GetWindowHeight() - px(72)}
                         : shopListRect(w, h, gUiScale);
    ImGui::SetCursorPos(ImVec2(list.x, list.y));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.08f, 0.09f, 0.14f, 1));
    ImGui::BeginChild("##items", ImVec2(list.w, list.h), true);
    ImGui::PopStyleColor();

    heading(tr("Grenade"), ImVec4(0.4f, 0.9f, 0.4f, 1));
    ImGui::Text(tr("Price: %d HIP  —  +1 grenade"), kPriceGrenade);
    ImGui::Spacing();
    // The text after ## is hidden but still part of the ID, which keeps the three buttons distinct
    // even if their translated labels match.
    if (buyButton((std::string(tr("Buy a grenade")) + "##g").c_str(), hipBalance >= kPriceGrenade, ImVec4(0.1f, 0.44f, 0.14f, 1),
                  ImVec4(0.14f, 0.58f, 0.2f, 1)))
        result = kShopGrenade;
    sectionBreak();

    heading("AK-47", ImVec4(1, 0.7f, 0.2f, 1));
    ImGui::Text(tr("Price: %d HIP"), kPriceAK);
    ImGui::TextUnformatted(tr("3x fire rate, x0.5 damage. Q — switch."));
    ImGui::Spacing();
    if (ownsAK) ImGui::TextColored(kOwned, "%s", tr("OWNED"));
    else if (buyButton((std::string(tr("Buy the AK-47")) + "##ak").c_str(), hipBalance >= kPriceAK, ImVec4(0.5f, 0.32f, 0.05f, 1),
                       ImVec4(0.66f, 0.44f, 0.08f, 1)))
        result = kShopAK;
    sectionBreak();

    heading(tr("Armor"), ImVec4(0.4f, 0.7f, 1, 1));
    ImGui::Text(tr("Price: %d HIP — damage taken -30%%"), kPriceArmor);
    ImGui::Spacing();
    if (ownsArmor) ImGui::TextColored(kOwned, "%s", tr("WORN"));
    else if (buyButton((std::string(tr("Buy armor")) + "##arm").c_str(), hipBalance >= kPriceArmor, ImVec4(0.1f, 0.35f, 0.7f, 1),
                       ImVec4(0.15f, 0.46f, 0.88f, 1)))
        result = kShopArmor;

    // A null or empty message draws neither the separator nor any text.
    if (msg && msg[0]) {
        sectionBreak();
        ImVec4 col = shopMsgIsRefusal(msg) ? ImVec4(1, 0.35f, 0.35f, 1) : ImVec4(0.3f, 1, 0.3f, 1);
        ImGui::TextColored(col, "%s", msg);
    }
    ImGui::EndChild();
    ImGui::End();
    return result;
}
