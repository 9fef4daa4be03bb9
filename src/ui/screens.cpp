/*
 * Draws the sign-in form and the main menu with Dear ImGui, each as one fixed, unmovable window
 * per frame, and reports what the player asked for through a return value and reference flags.
 * Lengths are given in units of an 800 x 600 layout and turned into pixels by px and gUiScale,
 * while the layout helpers (loginFormRect, gameCardPlaces, designLeft, designTop) supply the
 * rectangles. imguiMenu builds the top bar, then playerCard and gameCard as child windows, and
 * gameCard hands the online room controls to roomButtons. Every Push of a style, font or ID is
 * matched by a Pop before the next widget group, since ImGui's stacks are shared across the frame.
 */
#include "ui/screens.h"

#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "lang/lang.h"
#include "ui/layout.h"
#include "ui/ui.h"

// The sign-in title and the menu's top-bar title share this blue. kTabOn marks the selected
// sign-in tab and kTabOff the other.
static const ImVec4 kTitleBlue(0.35f, 0.72f, 1.0f, 1);
static const ImVec4 kTabOn(0.10f, 0.32f, 0.72f, 1);
static const ImVec4 kTabOff(0.13f, 0.16f, 0.26f, 1);

// The width is measured after PushFont, so it is the title font's width; measuring with the body
// font would put the title off centre. regionWidth is the width to centre within, counted from the
// window's left edge.
static void centredTitle(const char* text, float regionWidth) {
    ImGui::PushFont(gFontTitle);
    ImGui::SetCursorPosX((regionWidth - ImGui::CalcTextSize(text).x) / 2);
    ImGui::TextColored(kTitleBlue, "%s", text);
    ImGui::PopFont();
}

// A length of the 800 x 600 layout at the current UI scale.
static float px(float v) { return v * gUiScale; }
static ImVec2 px(float x, float y) { return ImVec2(x * gUiScale, y * gUiScale); }

// Both tabs are plain buttons, and the caller flips isRegister on a click. Clicking the tab
// already chosen sets the same value again.
static bool tabButton(const char* label, bool current) {
    ImGui::PushStyleColor(ImGuiCol_Button, current ? kTabOn : kTabOff);
    bool clicked = ImGui::Button(label, px(162, 28));
    ImGui::PopStyleColor();
    return clicked;
}

// The form proper is centred; the server row hangs below it, so that the
// fields stay where players have always found them.
static const float kServerRowH = 44;
// The offered servers take at most this many lines, so that the form
// still fits the smallest window (800 x 600); more scroll.
static const int kServerLinesShown = 3;
static const float kServerListPad = 4;

// A known round trip reads as translated milliseconds, otherwise as a dash, and snprintf cuts the
// whole line to cap bytes. trPlural picks the form by row.players, so 1 gives the singular and 3
// the plural. A null name prints as empty.
void serverRowText(const ServerListRow& row, char* out, int cap) {
    char rtt[16];
    if (row.rttMs >= 0) snprintf(rtt, sizeof rtt, tr("%d ms"), row.rttMs);
    else snprintf(rtt, sizeof rtt, "—");
    snprintf(out, (size_t)cap, trPlural("%s   %d player   %s", "%s   %d players   %s", row.players), row.name ? row.name : "", row.players, rtt);
}

bool imguiLogin(char* user, char* pass, char* server, int serverCap, bool& isRegister, bool waiting, bool online,
                const char* msg, bool& serverEdited, int w, int h, const ServerListRow* servers, int serverCount) {
    bool submit = false;
    serverEdited = false;
    UiRect form = loginFormRect(w, h, gUiScale);
    // The rows shown are min(serverCount, 3), or 0 with no list. With 5 servers, lines is 3 and
    // listH holds three line heights plus the pad; the other two scroll inside the child.
    int lines = servers && serverCount > 0 ? (serverCount < kServerLinesShown ? serverCount : kServerLinesShown) : 0;
    float listH = lines > 0 ? ImGui::GetTextLineHeightWithSpacing() * (float)lines + px(kServerListPad) : 0;
    ImGui::SetNextWindowPos(ImVec2(form.x, form.y));
    // The window grows downward by the server row and the list, so the form itself keeps the
    // rectangle loginFormRect gives.
    ImGui::SetNextWindowSize(ImVec2(form.w, form.h + px(kServerRowH) + listH));
    ImGui::Begin("##login", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);

    centredTitle("BRAKVEL", form.w);
    ImGui::Spacing();

    if (tabButton(tr("Log in"), !isRegister)) isRegister = false;
    ImGui::SameLine(0, px(8));
    if (tabButton(tr("Register"), isRegister)) isRegister = true;

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    ImGui::TextUnformatted(tr("Username:"));
    ImGui::SetNextItemWidth(-1);
    // 33 is the buffer size ImGui may write, so user and pass must each hold at least 33 bytes: 32
    // characters and the terminator. Enter in either field submits, except while waiting for a
    // reply.
    if (ImGui::InputText("##u", user, 33, ImGuiInputTextFlags_EnterReturnsTrue) && !waiting) submit = true;
    ImGui::Spacing();
    ImGui::TextUnformatted(tr("Password:"));
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText("##p", pass, 33, ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue) &&
        !waiting)
        submit = true;

    ImGui::Spacing();
    ImGui::Spacing();
    // While waiting, a status line replaces the submit button, so no second request can be sent
    // from here.
    if (waiting) {
        ImGui::TextColored(ImVec4(0.3f, 0.9f, 0.3f, 1), tr("Connecting..."));
    } else if (ImGui::Button(isRegister ? tr("Create account") : tr("Sign in"), ImVec2(-1, px(34)))) {
        submit = true;
    }

    if (msg && msg[0]) {
        ImGui::Spacing();
        // A refused certificate's reason runs wider than the form.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(ImVec4(1, 0.35f, 0.35f, 1), "%s", msg);
        ImGui::PopTextWrapPos();
    }
    if (!online) {
        ImGui::Spacing();
        ImGui::TextColored(ImVec4(0.45f, 0.45f, 0.45f, 1), tr("OFFLINE mode"));
    }

    // The cursor jumps to the form's own height, so the server row starts at the same place
    // whatever the message and offline lines above took.
    ImGui::SetCursorPosY(form.h);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Server:"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText("##server", server, (size_t)serverCap, ImGuiInputTextFlags_EnterReturnsTrue) && !waiting)
        submit = true;
    // serverEdited is raised once, when the field loses focus after a change, not on each
    // keystroke. It is reset to false at the top of every call.
    if (ImGui::IsItemDeactivatedAfterEdit() && !waiting) serverEdited = true;
    if (lines > 0) {
        ImGui::BeginChild("##servers", ImVec2(-1, listH), false);
        // Every offered server is listed, not only the visible lines, and the child window scrolls
        // the rest. text is 160 bytes, so a longer line is cut.
        for (int i = 0; i < serverCount; i++) {
            char text[160];
            serverRowText(servers[i], text, sizeof text);
            // PushID keeps two rows with identical text from sharing one ImGui ID.
            ImGui::PushID(i);
            // A chosen row writes its address into the field, cut to serverCap bytes, and counts
            // as an edit. A row with no address, or a click while waiting, does nothing.
            if (ImGui::Selectable(text, false) && !waiting && servers[i].address) {
                snprintf(server, (size_t)serverCap, "%s", servers[i].address);
                serverEdited = true;
            }
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    ImGui::End();
    return submit;
}

void menuInitial(const char* name, char* out) {
    if (!name || !name[0]) {
        out[0] = '?';
        out[1] = 0;
        return;
    }
    // The sequence length comes from the lead byte's high bits: 110xxxxx gives 2, 1110xxxx gives
    // 3, 11110xxx gives 4, and anything else gives 1. Copying stops early at the string's end, so
    // a name cut inside its first sequence yields only the bytes present.
    unsigned char c = (unsigned char)name[0];
    // A name may start with a multi-byte letter (Cyrillic): keep it whole.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    int n = 0;
    while (n < len && name[n]) {
        out[n] = name[n];
        n++;
    }
    out[n] = 0;
    // Only a lowercase ASCII first letter is upper-cased, so "ivan" gives "I"; a multi-byte letter
    // is kept as typed.
    if (c >= 'a' && c <= 'z') out[0] = (char)(c - 'a' + 'A');
}

// Corners in the units of the 800 x 600 layout from origin (window pixels).
static void fillRect(ImDrawList* dl, ImVec2 origin, float x0, float y0, float x1, float y1, int r, int g, int b) {
    dl->AddRectFilled(ImVec2(origin.x + px(x0), origin.y + px(y0)), ImVec2(origin.x + px(x1), origin.y + px(y1)),
                      IM_COL32(r, g, b, 255));
}

// The button is placed by absolute cursor position in the current window and is 98 x 16 layout
// units.
static bool goldButton(const char* label, float x, float y) {
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.45f, 0.32f, 0.05f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.65f, 0.46f, 0.08f, 1));
    bool clicked = ImGui::Button(label, px(98, 16));
    ImGui::PopStyleColor(2);
    return clicked;
}

// The cards keep their places inside the 800 x 600 block at page (window
// pixels), which stands centred in a larger window.
static void playerCard(ImVec2 page, const char* user, int kills, int gunDamage, const Progress& profile) {
    // cardW is already in pixels. The avatar square below is drawn in layout units relative to the
    // card's screen position o.
    const float cardW = px(200);
    ImGui::SetCursorPos(ImVec2(page.x + px(28), page.y + px(66)));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.08f, 0.10f, 0.16f, 1));
    ImGui::BeginChild("##charCard", ImVec2(cardW, px(280)), true);
    ImGui::PopStyleColor();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 o = ImGui::GetWindowPos();
    // Two rectangles make the avatar. The darker one is 64 units square and the lighter one is
    // inset by 2 on each side, leaving a 2-unit frame.
    fillRect(dl, o, 68, 12, 132, 76, 36, 71, 122);
    fillRect(dl, o, 70, 14, 130, 74, 45, 90, 152);

    char initial[8];
    menuInitial(user, initial);
    ImGui::PushFont(gFontTitle);
    // The initial is centred by the title font's width and set over the avatar square, which runs
    // from 12 to 76 units down.
    ImGui::SetCursorPos(ImVec2((cardW - ImGui::CalcTextSize(initial).x) / 2, px(22)));
    ImGui::TextUnformatted(initial);
    ImGui::PopFont();

    // The name line is skipped for an empty or null name, while the initial above still shows "?".
    if (user && user[0]) {
        ImGui::SetCursorPos(ImVec2((cardW - ImGui::CalcTextSize(user).x) / 2, px(80)));
        ImGui::TextColored(ImVec4(0.85f, 0.9f, 1.0f, 1), "%s", user);
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    char line[64];
    const ImVec4 green(0.6f, 0.9f, 0.6f, 1);
    snprintf(line, sizeof line, tr("Kills: %d"), kills);
    ImGui::TextColored(green, "%s", line);
    // The shown damage never goes below 4: 0 or 3 reads as 4, and 12 reads as 12.
    snprintf(line, sizeof line, tr("Max damage: %d"), gunDamage > 4 ? gunDamage : 4);
    ImGui::TextColored(green, "%s", line);

    // The account's record over every run, kept between sessions.
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    const ImVec4 blue(0.6f, 0.75f, 1.0f, 1);
    snprintf(line, sizeof line, tr("Total kills: %d"), profile.kills);
    ImGui::TextColored(blue, "%s", line);
    snprintf(line, sizeof line, tr("Best wave: %d"), profile.bestWave);
    ImGui::TextColored(blue, "%s", line);
    snprintf(line, sizeof line, tr("Runs: %d"), profile.runsPlayed);
    ImGui::TextColored(blue, "%s", line);
    snprintf(line, sizeof line, tr("Wins: %d"), profile.runsWon);
    ImGui::TextColored(blue, "%s", line);
    ImGui::EndChild();
}

// For example, 'q' gives 'Q', '7' stays '7', and '-' gives 0.
unsigned roomCodeChar(unsigned c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
}

// This is ImGui's character filter: returning 1 discards the typed character, and returning 0
// keeps EventChar, which now holds the upper-case form.
static int roomCodeFilter(ImGuiInputTextCallbackData* data) {
    unsigned c = roomCodeChar(data->EventChar);
    if (!c) return 1;
    data->EventChar = (ImWchar)c;
    return 0;
}

// Where r (window pixels) sits inside the card at origin.
static ImVec2 inCard(const UiRect& r, const UiRect& card) { return ImVec2(r.x - card.x, r.y - card.y); }

// r is in window pixels. inCard turns it into a cursor position inside the card child, which is
// the current window when this runs.
static bool greenButton(const char* label, const UiRect& r, const UiRect& card) {
    ImGui::SetCursorPos(inCard(r, card));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.10f, 0.44f, 0.14f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.14f, 0.58f, 0.20f, 1));
    bool clicked = ImGui::Button(label, ImVec2(r.w, r.h));
    ImGui::PopStyleColor(2);
    return clicked;
}

// The room's part of the card online: a MenuCode or kMenuNothing.
static int roomButtons(const GameCardPlaces& g, char* roomCode, int roomCodeCap, const char* roomMsg) {
    // Each clicked button overwrites result, so the last one clicked in the frame wins.
    int result = kMenuNothing;
    if (greenButton(tr("Solo"), g.play, g.card)) result = kMenuPlay;
    if (greenButton(tr("Together"), g.together, g.card)) result = kMenuTogether;

    // The caption sits one text line plus 2 layout units above the field's top.
    ImGui::SetCursorPos(ImVec2(g.code.x - g.card.x, g.code.y - g.card.y - ImGui::GetTextLineHeight() - px(2)));
    ImGui::TextColored(ImVec4(0.55f, 0.62f, 0.78f, 1), tr("Friend's room code:"));
    ImGui::SetCursorPos(inCard(g.code, g.card));
    ImGui::SetNextItemWidth(g.code.w);
    // A frame is the font size plus twice the vertical padding tall, so this padding makes the
    // field exactly g.code.h high.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, (g.code.h - ImGui::GetFontSize()) / 2));
    bool entered = ImGui::InputText("##roomCode", roomCode, (size_t)roomCodeCap,
                                    ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_EnterReturnsTrue,
                                    roomCodeFilter);
    ImGui::PopStyleVar();
    // A code is the whole field: anything shorter names no room.
    bool whole = roomCodeCap > 1 && (int)strlen(roomCode) == roomCodeCap - 1;
    // With roomCodeCap 7, the code needs 6 characters before the button is enabled.
    ImGui::BeginDisabled(!whole);
    ImGui::SetCursorPos(inCard(g.join, g.card));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.16f, 0.30f, 0.58f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.22f, 0.40f, 0.74f, 1));
    // entered comes from Enter in the field, which the disabled button cannot block, so whole is
    // tested again here.
    if ((ImGui::Button(tr("Join room"), ImVec2(g.join.w, g.join.h)) || entered) && whole) result = kMenuJoinCode;
    ImGui::PopStyleColor(2);
    ImGui::EndDisabled();

    if (roomMsg && roomMsg[0]) {
        ImGui::SetCursorPos(inCard(g.message, g.card));
        // Text wraps at the message rectangle's right edge, expressed in the card's local
        // coordinates.
        ImGui::PushTextWrapPos(g.message.x - g.card.x + g.message.w);
        ImGui::TextColored(ImVec4(1, 0.55f, 0.35f, 1), "%s", roomMsg);
        ImGui::PopTextWrapPos();
    }
    return result;
}

// The card's child window is placed at g.card within the menu window, and the buttons inside use
// card-local positions through inCard.
static int gameCard(int w, int h, bool online, char* roomCode, int roomCodeCap, const char* roomMsg) {
    GameCardPlaces g = gameCardPlaces(w, h, gUiScale, online);
    ImGui::SetCursorPos(ImVec2(g.card.x, g.card.y));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.10f, 0.12f, 0.19f, 1));
    ImGui::BeginChild("##gameCard", ImVec2(g.card.w, g.card.h), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    // fillRect scales by gUiScale, so the card's pixel width is divided back into layout units;
    // the 3-unit red strip then spans the card exactly.
    fillRect(ImGui::GetWindowDrawList(), ImGui::GetWindowPos(), 0, 0, g.card.w / gUiScale, 3, 200, 60, 35);

    ImGui::SetCursorPos(px(8, 10));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.5f, 0.08f, 0.08f, 1));
    // A bordered 44-unit square child holds the icon letter.
    ImGui::BeginChild("##zicon", px(44, 44), true);
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(px(6, 4));
    ImGui::PushFont(gFontTitle);
    ImGui::TextColored(ImVec4(1.0f, 0.9f, 0.2f, 1), "Z");
    ImGui::PopFont();
    ImGui::EndChild();

    ImGui::SetCursorPos(px(62, 10));
    ImGui::TextColored(ImVec4(1.0f, 0.85f, 0.85f, 1), "Grimhollow");
    ImGui::SetCursorPos(px(62, 28));
    ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.6f, 1), tr("Survive the zombies!"));
    const ImVec4 grey(0.45f, 0.5f, 0.62f, 1);
    ImGui::SetCursorPos(px(12, 64));
    ImGui::TextColored(grey, tr("Upgrade your gun to 70 damage."));
    ImGui::SetCursorPos(px(12, 80));
    ImGui::TextColored(grey, tr("5 kinds of zombies. Grenades [G]."));

    int result = kMenuNothing;
    // Online, the room controls replace the single play button. Both report through the same
    // MenuCode values.
    if (online) result = roomButtons(g, roomCode, roomCodeCap, roomMsg);
    else if (greenButton(tr("PLAY"), g.play, g.card)) result = kMenuPlay;
    ImGui::EndChild();
    return result;
}

int imguiMenu(const char* user, int kills, int gunDamage, int hipBalance, const Progress& profile, bool online,
              char* roomCode, int roomCodeCap, const char* roomMsg, int w, int h) {
    int result = kMenuNothing;
    float W = (float)w;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, (float)h));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.05f, 0.06f, 0.10f, 1));
    // The menu fills the whole window. With NoBringToFrontOnFocus, clicking it does not raise it
    // over other ImGui windows.
    ImGui::Begin("##menu", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 o = ImGui::GetWindowPos();
    // The top bar spans the window; the cards below keep to the centred block.
    float Wd = W / gUiScale;
    // W / gUiScale turns the window width into layout units, since fillRect scales them back up.
    // The 3-unit blue line from 50 overlaps the 52-unit bar by 2.
    fillRect(dl, o, 0, 0, Wd, 52, 16, 18, 30);
    fillRect(dl, o, 0, 50, Wd, 53, 45, 77, 140);
    // page is the top-left of the centred 800 x 600 block. The player card and the GAMES heading
    // are placed from it, while the top bar and its buttons are placed from the window's edges.
    ImVec2 page(designLeft(w, gUiScale), designTop(h, gUiScale));

    ImGui::SetCursorPos(px(10, 9));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.12f, 0.15f, 0.24f, 1));
    // The "##gear" suffix keeps the visible label "o" while giving the button its own ID.
    if (ImGui::Button("o##gear", px(34, 34))) result = kMenuSettings;
    ImGui::PopStyleColor();

    ImGui::PushFont(gFontTitle);
    ImGui::SetCursorPos(ImVec2((W - ImGui::CalcTextSize("BRAKVEL").x) / 2, px(12)));
    ImGui::TextColored(kTitleBlue, "BRAKVEL");
    ImGui::PopFont();

    char hip[32];
    snprintf(hip, sizeof hip, tr("HIP: %d"), hipBalance);
    // Both the balance and the shop label open the shop; they stack 18 units apart at the right
    // edge.
    if (goldButton(hip, W - px(108), px(8))) result = kMenuShop;
    if (goldButton(tr("[ SHOP ]"), W - px(108), px(26))) result = kMenuShop;

    playerCard(page, user, kills, gunDamage, profile);

    ImGui::SetCursorPos(ImVec2(page.x + px(246), page.y + px(44)));
    ImGui::TextColored(ImVec4(0.55f, 0.65f, 0.85f, 1), tr("GAMES"));

    // The game card's result is applied last, so it replaces any top-bar result from the same
    // frame. kMenuNothing leaves that earlier result standing.
    int card = gameCard(w, h, online, roomCode, roomCodeCap, roomMsg);
    if (card != kMenuNothing) result = card;

    ImGui::End();
    return result;
}
