// Every text a player reads goes through the language: drawn in the
// pseudo-language (each marked text as "[text]"), no screen shows a run of
// words without its brackets but for data. And each label fits its widget
// in both languages.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "lang/lang.h"
#include "net/room_wire.h"
#include "store/settings.h"
#include "ui/hud.h"
#include "ui/screens.h"
#include "ui/settings_screen.h"
#include "ui/shop.h"
#include "unit/ui_ink.h"

namespace {

// Drawn text that is data, never translated: names of the game and its
// map, the menu's icons (the gear, the zombie, the player's initial), the
// weapon's name, the language row (the same words in every language), the
// fixture's players, their chat and server, a password's dots, and key
// names as the keyboard labels them.
const char* const kDataTexts[] = {"BRAKVEL", "Grimhollow", "Z", "o", "A", "AK-47", "Язык / Language", "Русский",
                                  "English", "ann", "bob", "ann:", "bob:", "hello", "K7QX", "127.0.0.1:5002", "*"};

bool isData(const std::string& text) {
    for (const char* d : kDataTexts)
        if (text == d) return true;
    for (int a = 0; a < kActionCount; a++)
        if (text == keyName(defaultSettings().keys[a])) return true;
    // A number alone: a count, a slider's value, a percentage, an angle.
    std::string rest = text;
    for (size_t at; (at = rest.find("°")) != std::string::npos;) rest.erase(at, strlen("°"));
    bool digit = false;
    for (char c : rest) {
        if (c >= '0' && c <= '9') digit = true;
        else if (!strchr(" .,%-/", c)) return false;
    }
    return digit;
}

// A run may hold a marked text and data beside it in one colour ("[Server:]
// 127.0.0.1:5002"): what is left outside the brackets must be data.
bool marked(const std::string& text) {
    std::vector<std::string> outside(1);
    int depth = 0;
    for (char c : text) {
        if (c == '[') {
            if (depth++ == 0) outside.emplace_back();
        } else if (c == ']' && depth > 0) {
            depth--;
        } else if (depth == 0) {
            outside.back() += c;
        }
    }
    if (depth != 0) return false;
    for (std::string& part : outside) {
        size_t a = part.find_first_not_of(' '), b = part.find_last_not_of(' ');
        if (a != std::string::npos && !isData(part.substr(a, b - a + 1))) return false;
    }
    return true;
}

// The screens drawn in the pseudo-language.
class MarkedTextTest : public UiFrameTest {
protected:
    void SetUp() override {
        UiFrameTest::SetUp();
        langInit(PSEUDO_LOCALE_DIR);
        langSet(kLangEnglish);
        hudSetKeys(defaultSettings());
    }
    void TearDown() override {
        langInit(LOCALE_DIR);
        langSet(kLangRussian);
        hudSetKeys(defaultSettings());
        UiFrameTest::TearDown();
    }

    // Draws twice (child windows settle on the first) and checks every run.
    template <class Draw>
    void check(const char* screen, Draw draw) {
        SCOPED_TRACE(screen);
        frame(800, 600, 1, draw);
        frame(800, 600, 1, draw);
        std::vector<InkRun> runs = inkRuns();
        ASSERT_GT(runs.size(), 3u) << "the screen was drawn and read: " << allText(runs);
        for (const InkRun& r : runs)
            EXPECT_TRUE(marked(r.text)) << "not marked for translation: \"" << r.text << "\"";
    }
};

TEST_F(MarkedTextTest, TheSignInForm) {
    char user[33] = "ann", pass[33] = "x", server[64] = "127.0.0.1:5002";
    bool edited = false;
    ServerListRow rows[] = {{"bob", "127.0.0.1:5002", 3, 12}, {"ann", "127.0.0.1:5003", 1, -1}};
    struct Case { bool isRegister, waiting, online; } cases[] = {
        {false, false, false}, {true, false, true}, {false, true, true}};
    for (const Case& c : cases) {
        bool isRegister = c.isRegister;
        check("sign-in", [&] {
            imguiLogin(user, pass, server, sizeof server, isRegister, c.waiting, c.online,
                       tr("Enter username and password"), edited, 800, 600, rows, 2);
        });
    }
}

TEST_F(MarkedTextTest, TheMenuOfflineAndOnline) {
    char code[kRoomCodeLength + 1] = {};
    Progress profile = {};
    for (bool online : {false, true})
        check(online ? "menu online" : "menu offline", [&] {
            imguiMenu("ann", 3, 12, 40, profile, online, code, sizeof code, tr("No room with that code"), 800, 600);
        });
}

TEST_F(MarkedTextTest, TheShopOnItsPageAndOverTheGame) {
    struct Case { bool ownsAK, ownsArmor, inGame; const char* msg; } cases[] = {
        {false, false, false, "Need %d HIP!"}, {true, true, true, "Grenade added!"}};
    for (const Case& c : cases)
        check("shop", [&] { imguiShop(40, c.ownsAK, c.ownsArmor, tr(c.msg), 800, 600, c.inGame); });
}

TEST_F(MarkedTextTest, TheSettingsWithAKeyWaiting) {
    Settings s = defaultSettings();
    for (int waiting : {kNoAction, (int)kActDash})
        check("settings", [&] { imguiSettings(s, waiting, tr("Cancelled"), 800, 600); });
}

TEST_F(MarkedTextTest, TheHudInEveryState) {
    static char chatField[256];
    ChatMsg chat[2] = {};
    snprintf(chat[0].username, sizeof chat[0].username, "ann");
    snprintf(chat[0].msg, sizeof chat[0].msg, "hello");
    chat[1] = chat[0];
    snprintf(chat[1].username, sizeof chat[1].username, "bob");
    chat[1].undelivered = true;
    MateView mates[] = {{"bob", 50, 100, true, true}, {"ann", 50, 100, false, false}};
    ResultView results[] = {{"ann", 7, 40, true}, {"bob", 5, 30, false}};
    struct Case { const char* what; bool lost, won, waveBreak, armor, chatShown, shopShown; } cases[] = {
        {"mid-wave", false, false, false, true, false, false},
        {"break before a boss", false, false, true, false, true, false},
        {"lost", true, false, false, false, false, true},
        {"won", false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        HudView v = {};
        v.hp = v.maxHp = 100;
        v.killsNeeded = 5;
        v.gunDamage = 4;
        v.wave = 2;
        v.grenades = 3;
        v.dashCooldown = c.lost ? 1.5f : 0;
        v.flash = c.won ? 0.5f : 0;
        v.lost = c.lost;
        v.won = c.won;
        v.waveBreakNow = c.waveBreak;
        v.bossNext = c.waveBreak;
        v.breakLeft = 4;
        v.ownsArmor = c.armor;
        v.chatShown = c.chatShown;
        v.shopShown = c.shopShown;
        v.chat = chat;
        v.chatCount = 2;
        v.chatText = chatField;
        v.pickup = tr("+25 HP");
        v.pickupT = 1;
        v.roomCode = "K7QX";
        v.mates = mates;
        v.mateCount = 2;
        v.linkLost = c.waveBreak;
        v.watching = c.waveBreak ? "bob" : nullptr;
        v.results = results;
        v.resultCount = 2;
        v.w = 800;
        v.h = 600;
        check(c.what, [&] { imguiHUD(v); });
    }
}

// ---- Every label fits its widget in both languages ----

struct Fit {
    const char* text;     // the msgid, or data shown as it is
    float width;          // the widget's width at UI scale 1 in the 800 x 600 layout
    bool button;          // a button's frame pads the text on both sides
};

class LabelFitTest : public UiFrameTest {
protected:
    void TearDown() override {
        langSet(kLangRussian);
        UiFrameTest::TearDown();
    }
    // Width of text in the body font at UI scale k, the fonts rasterised for it.
    static float textWidth(const char* text, float k) {
        return k * gFontBody->CalcTextSizeA(gFontBody->FontSize, FLT_MAX, 0, text).x;
    }
    void expectFits(const char* text, float widthAtK, bool button, float k) {
        float pad = button ? 2 * ImGui::GetStyle().FramePadding.x * k : 0;
        const char* shown = tr(text);
        EXPECT_LE(textWidth(shown, k) + pad, widthAtK) << "\"" << shown << "\" at scale " << k;
    }
};

const float kScales[] = {1.0f, 1.25f, 1.5f, 2.0f, 3.0f};
struct WindowSize {
    int w, h;
};
const WindowSize kWindows[] = {{800, 600}, {1024, 768}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

TEST_F(LabelFitTest, TheSettingsScreensLabelsAndButtons) {
    const float label = kSettingsControlX - kSettingsPad - 8, keyLabel = kSettingsKeyButtonX - kSettingsPad - 8;
    std::vector<Fit> fits = {
        {"Mouse sensitivity", label, false}, {"Invert Y", label, false}, {"Field of view", label, false},
        {"Master volume", label, false}, {"Effects / world / interface", label, false},
        {"Fullscreen", label, false}, {"Vertical sync", label, false}, {"Interface scale", label, false},
        {"Gamepad: look speed", label, false}, {"Gamepad: stick dead zone", label, false},
        {"Reduce motion (no shaking)", label, false}, {kSettingsLanguageLabel, label, false},
        {"Controls — click a key, then press the new one (Esc — cancel)", kSettingsW - 2 * kSettingsPad, false},
        {"Press a key...", kSettingsKeyButtonW, true}, {"Reset to defaults", kSettingsResetW, true},
        {"Close", kSettingsCloseW, true},
        // The language's choices, beside the combo's arrow.
        {"System default", kSettingsControlW - kSettingsButtonH, true}, {"Русский", kSettingsControlW - kSettingsButtonH, true},
        {"English", kSettingsControlW - kSettingsButtonH, true},
    };
    for (const char* lang : {kLangEnglish, kLangRussian}) {
        langSet(lang);
        for (float k : kScales) {
            for (const Fit& f : fits) expectFits(f.text, f.width * k, f.button, k);
            for (int a = 0; a < kActionCount; a++) {
                float w = textWidth(actionLabel(a), k);
                EXPECT_LE(w, keyLabel * k) << actionLabel(a) << " at scale " << k;
            }
        }
    }
}

TEST_F(LabelFitTest, TheMenuSignInAndShopButtons) {
    for (const char* lang : {kLangEnglish, kLangRussian}) {
        langSet(lang);
        for (const WindowSize& z : kWindows)
            for (float k : kScales) {
                SCOPED_TRACE(std::string(lang) + " " + std::to_string(z.w) + "x" + std::to_string(z.h));
                GameCardPlaces on = gameCardPlaces(z.w, z.h, k, true), off = gameCardPlaces(z.w, z.h, k, false);
                expectFits("Solo", on.play.w, true, k);
                expectFits("Together", on.together.w, true, k);
                expectFits("Join room", on.join.w, true, k);
                expectFits("PLAY", off.play.w, true, k);
                expectFits("Friend's room code:", on.card.x + on.card.w - on.code.x, false, k);
                UiRect form = loginFormRect(z.w, z.h, k);
                expectFits("Log in", 162 * k, true, k);
                expectFits("Register", 162 * k, true, k);
                expectFits("Sign in", form.w - 16 * k, true, k);
                expectFits("Create account", form.w - 16 * k, true, k);
                expectFits("< Close [B]", 120 * k, true, k);
                expectFits("< Back", 80 * k, true, k);
                expectFits("[ SHOP ]", 98 * k, true, k);
            }
    }
}

}  // namespace
