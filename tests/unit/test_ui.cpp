/*
 * Exercises the game's ImGui screens without a window. Fonts are loaded with fallbacks when the
 * files are missing, and Cyrillic glyphs are checked. The main menu card and sign-in form are
 * drawn through frame, and mouseAt and typed characters drive them. inkRuns then shows what text
 * was inked and where, and that is checked against gameCardPlaces rectangles and against the
 * results the screens return. Several tests draw twice before looking, because a child window
 * settles on its first frame. Pure helpers, menuInitial and roomCodeChar, get table tests of their
 * own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "imgui.h"
#include "net/room_wire.h"
#include "platform/fonts.h"
#include "ui/layout.h"
#include "ui/screens.h"
#include "ui/ui.h"
#include "unit/ui_ink.h"

namespace {

// A UI context without a window: enough for the font atlas.
class UiFontTest : public ::testing::Test {
protected:
    void SetUp() override { ImGui::CreateContext(); }
    // The font pointers point into the destroyed context's atlas; clearing them keeps the next
    // test from seeing stale fonts.
    void TearDown() override {
        ImGui::DestroyContext();
        gFontBody = gFontTitle = nullptr;
    }
};

// Each combination of readable and missing files. A readable body file gives 17 px and a missing
// one the 13 px built-in. A readable title file gives its own 26 px font; a missing one makes the
// title the very same font object as the body.
TEST_F(UiFontTest, FallBacksFollowWhichFilesAreReadable) {
    const char* missing = "/nonexistent/font.ttf";
    struct Case { const char* body; const char* title; float bodyPx; bool titleIsBody; float titlePx; } cases[] = {
        {platformFontBody(), platformFontTitle(), 17, false, 26},
        {platformFontBody(), missing, 17, true, 17},     // titles in the 17 px regular face
        {missing, platformFontTitle(), 13, false, 26},   // built-in body, bold titles
        {missing, missing, 13, true, 13},                // built-in for both
    };
    for (const Case& c : cases) {
        // A fresh context per case, so each atlas starts empty.
        ImGui::DestroyContext();
        ImGui::CreateContext();
        imguiLoadFonts(c.body, c.title);
        // Building the atlas is what gives the loaded fonts their sizes.
        ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
        ASSERT_NE(gFontBody, nullptr);
        ASSERT_NE(gFontTitle, nullptr);
        EXPECT_EQ(gFontBody->FontSize, c.bodyPx) << c.body;
        EXPECT_EQ(gFontTitle == gFontBody, c.titleIsBody) << c.title;
        EXPECT_EQ(gFontTitle->FontSize, c.titlePx) << c.title;
        // ImGui draws with FontDefault when it is set and with the atlas's first font otherwise;
        // either way that must be the body font.
        ImFont* def = ImGui::GetIO().FontDefault ? ImGui::GetIO().FontDefault : ImGui::GetIO().Fonts->Fonts[0];
        EXPECT_EQ(def, gFontBody) << "body text uses the body font";
    }
}

TEST_F(UiFontTest, CyrillicLabelsHaveGlyphs) {
    imguiLoadFonts(platformFontBody(), platformFontTitle());
    unsigned char* px;
    int w, h;
    // Fetching the texture data builds the atlas, and glyph lookups need that.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    // 0x41 is the Latin A, checked alongside the Cyrillic letters. FindGlyphNoFallback returns
    // null for a missing code point instead of a substitute, so a gap in the glyph ranges is
    // caught; Visible means the glyph has pixels.
    for (ImWchar c : {(ImWchar)0x0418 /* И */, (ImWchar)0x0436 /* ж */, (ImWchar)0x0451 /* ё */, (ImWchar)0x41}) {
        const ImFontGlyph* g = gFontBody->FindGlyphNoFallback(c);
        ASSERT_NE(g, nullptr) << std::hex << c;
        EXPECT_TRUE(g->Visible);
    }
    EXPECT_NE(gFontTitle->FindGlyphNoFallback(0x0413 /* Г */), nullptr);
    EXPECT_NE(gFontBody->FindGlyphNoFallback(0x2014), nullptr) << "the em dash of \"Волна 3 — пауза\"";
}

TEST(MenuInitial, FirstCharacterOfTheName) {
    // Null and empty names give "?". Digits and punctuation are kept as they are, and Latin
    // letters are upper-cased.
    struct Case { const char* name; const char* initial; } cases[] = {
        {"alice", "A"}, {"Bob", "B"}, {"", "?"}, {nullptr, "?"}, {"42x", "4"},
        {"ёжик", "ё"},    // a Cyrillic name keeps its whole first letter
        {"_x", "_"},
    };
    for (const Case& c : cases) {
        // Eight bytes hold a multi-byte UTF-8 letter and its terminator.
        char out[8];
        menuInitial(c.name, out);
        EXPECT_STREQ(out, c.initial) << (c.name ? c.name : "(null)");
    }
}

// The menu as the game draws it, in one window-sized frame.
class MenuTest : public UiFrameTest {
protected:
    // Draws one frame of the menu with fixed player values and returns what the menu reports. code
    // is a fixture member, so typing builds up across frames.
    int menu(int w, int h, float scale, bool online, const char* msg = "") {
        int r = kMenuNothing;
        Progress profile = {};
        frame(w, h, scale, [&] { r = imguiMenu("ann", 3, 12, 40, profile, online, code, sizeof code, msg, w, h); });
        return r;
    }
    // Room for a full code and its terminator.
    char code[kRoomCodeLength + 1] = {};
};

struct Window {
    int w, h;
    float scale;
};
// The smallest window, a wide one, and a large one at twice the size.
const Window kMenuWindows[] = {{800, 600, 1}, {1920, 1080, 1}, {1920, 1440, 2}};

// Used in SCOPED_TRACE so a failure names the window it happened in.
std::string windowLabel(const Window& z) {
    return std::to_string(z.w) + "x" + std::to_string(z.h) + " @" + std::to_string(z.scale);
}

// Online, the card offers three choices; offline it offers one play button. A lobby message shows
// only when online.
TEST_F(MenuTest, OnlineTheCardOffersPlayingTogetherOfflineOnlyPlay) {
    struct Case {
        bool online;
        const char* msg;
        std::set<std::string> shown, hidden;
    } cases[] = {
        {true, "", {"Одному", "Вместе", "Войти в комнату"}, {"ИГРАТЬ", "Комната заполнена"}},
        {true, "Комната заполнена", {"Одному", "Вместе", "Войти в комнату"}, {"ИГРАТЬ"}},
        {true, "Сервер занят, попробуйте позже", {"Одному", "Вместе", "Войти в комнату"}, {"ИГРАТЬ"}},
        {false, "", {"ИГРАТЬ"}, {"Одному", "Вместе", "Войти в комнату"}},
        // Offline there is no lobby to have said anything.
        {false, "Комната заполнена", {"ИГРАТЬ"}, {"Одному", "Вместе", "Войти в комнату", "Комната заполнена"}},
    };
    for (const Window& z : kMenuWindows)
        for (const Case& c : cases) {
            SCOPED_TRACE(windowLabel(z) + (c.online ? " online" : " offline") + " msg=" + c.msg);
            menu(z.w, z.h, z.scale, c.online, c.msg);
            menu(z.w, z.h, z.scale, c.online, c.msg);   // the card's child window settles on the first
            std::vector<InkRun> runs = inkRuns();
            for (const std::string& t : c.shown) EXPECT_NE(findRun(runs, t), nullptr) << t << " in " << allText(runs);
            for (const std::string& t : c.hidden) EXPECT_FALSE(anyRunHolds(runs, t)) << t;

            // Each label on its place, the places on the card, the card in the window.
            GameCardPlaces g = gameCardPlaces(z.w, z.h, z.scale, c.online);
            struct Label { const char* text; UiRect place; } labels[] = {
                {c.online ? "Одному" : "ИГРАТЬ", g.play}, {"Вместе", g.together},
                {"Войти в комнату", g.join}};
            for (const Label& l : labels) {
                const InkRun* r = findRun(runs, l.text);
                // A label that was not drawn is skipped here; the shown and hidden checks above
                // decide which labels must exist.
                if (r) {
                    EXPECT_TRUE(runInside(*r, l.place)) << l.text;
                }
            }
            // The lobby's word, wrapped if it must, whole on its line.
            std::string said;
            // Joining every run inside the message rectangle with spaces rebuilds a message that
            // wrapped onto several lines.
            for (const InkRun& r : runs)
                if (runInside(r, g.message)) said += (said.empty() ? "" : " ") + r.text;
            EXPECT_EQ(said, c.online ? c.msg : "") << allText(runs);
        }
}

TEST_F(MenuTest, ButtonsAndTheTypedCodeComeBack) {
    enum Target { kPlay, kTogether, kJoin, kNone };
    struct Case {
        const char* what;
        bool online;
        const char* typed;     // into the code field, clicked first
        bool enter;            // Enter pressed in the field after typing
        Target click;
        int result;
        const char* field;
    } cases[] = {
        {"offline play", false, nullptr, false, kPlay, kMenuPlay, ""},
        {"alone", true, nullptr, false, kPlay, kMenuPlay, ""},
        {"together", true, nullptr, false, kTogether, kMenuTogether, ""},
        {"a code, upper-cased as typed", true, "k7qx", false, kJoin, kMenuJoinCode, "K7QX"},
        {"a code in capitals", true, "K7QX", false, kJoin, kMenuJoinCode, "K7QX"},
        {"only letters and digits go in", true, "k7-q x!", false, kJoin, kMenuJoinCode, "K7QX"},
        {"no more than a code's length", true, "abcdefg", false, kJoin, kMenuJoinCode, "ABCD"},
        {"Enter in the field joins", true, "zz99", true, kNone, kMenuJoinCode, "ZZ99"},
        {"a code cut short joins nothing", true, "k7q", false, kJoin, kMenuNothing, "K7Q"},
        {"nor does Enter on it", true, "k7q", true, kNone, kMenuNothing, "K7Q"},
        {"an empty field joins nothing", true, nullptr, false, kJoin, kMenuNothing, ""},
    };
    for (const Window& z : kMenuWindows)
        for (const Case& c : cases) {
            SCOPED_TRACE(windowLabel(z) + " " + c.what);
            // The fixture's buffer outlives each case, so it is cleared before every one.
            memset(code, 0, sizeof code);
            ImGuiIO& io = ImGui::GetIO();
            GameCardPlaces g = gameCardPlaces(z.w, z.h, z.scale, c.online);
            // A multiset, so a result reported twice in one case, such as on both press and
            // release, fails the comparison.
            std::multiset<int> results;
            auto run = [&] {
                int r = menu(z.w, z.h, z.scale, c.online);
                if (r != kMenuNothing) results.insert(r);
            };
            // Hover, press and release over three frames, since an ImGui button reports its click
            // on the release.
            auto click = [&](const UiRect& at) {
                mouseAt(at, false);
                run();
                mouseAt(at, true);
                run();
                mouseAt(at, false);
                run();
            };
            // The mouse is parked in the corner for two frames so the card settles with nothing
            // hovered.
            mouseAt({0, 0, 1, 1}, false);
            run();
            run();
            if (c.typed) {
                click(g.code);
                // Characters queued on ImGuiIO are taken by the focused field on the next frame.
                for (const char* p = c.typed; *p; p++) io.AddInputCharacter((unsigned)*p);
                run();
                if (c.enter) {
                    // Enter is held for one frame and let go on the next.
                    io.KeysDown[kEnterKey] = true;
                    run();
                    io.KeysDown[kEnterKey] = false;
                    run();
                }
            }
            const UiRect targets[] = {g.play, g.together, g.join};
            if (c.click != kNone) click(targets[c.click]);
            std::multiset<int> expected;
            if (c.result != kMenuNothing) expected.insert(c.result);
            EXPECT_EQ(results, expected);
            EXPECT_STREQ(code, c.field);
        }
}

// The sign-in form with the servers the connected one listed under its
// "Сервер" field.
class LoginTest : public UiFrameTest {
protected:
    // The size of server, passed to imguiLogin as its capacity.
    static const int kServerCap = 256;
    // One frame; true when the form was submitted. edited says the field
    // was left changed in it.
    bool login(bool waiting, const ServerListRow* rows, int count, bool& edited) {
        bool submit = false;
        frame(kMenuW, kMenuH, 1, [&] {
            submit = imguiLogin(user, pass, server, kServerCap, reg, waiting, true, "", edited, kMenuW, kMenuH, rows,
                                count);
        });
        return submit;
    }
    static const int kMenuW = 800, kMenuH = 600;
    // The server field starts at a local address, so a listed choice visibly replaces it.
    char user[33] = "", pass[33] = "", server[kServerCap] = "127.0.0.1";
    bool reg = false;
};

// Rows give a name, an address, a player count and a number shown with the ms label (Alpha's 12
// appears as "12 мс").
const ServerListRow kListed[] = {{"Alpha", "alpha.example:5002", 3, 12}, {"Beta", "tls://beta.example:5003", 1, -2}};

// With no rows, no player-count text may appear at all.
TEST_F(LoginTest, TheListedServersShowOnlyWhenThereAreAny) {
    bool edited = false;
    login(false, nullptr, 0, edited);
    login(false, nullptr, 0, edited);
    EXPECT_FALSE(anyRunHolds(inkRuns(), "игрок")) << allText(inkRuns());
    login(false, kListed, 2, edited);
    login(false, kListed, 2, edited);
    std::vector<InkRun> runs = inkRuns();
    EXPECT_TRUE(anyRunHolds(runs, "Alpha")) << allText(runs);
    EXPECT_TRUE(anyRunHolds(runs, "12 мс")) << allText(runs);
    EXPECT_TRUE(anyRunHolds(runs, "Beta")) << allText(runs);
    // Each count of players in the form its number takes.
    EXPECT_TRUE(anyRunHolds(runs, "3 игрока")) << allText(runs);
    // The trailing space keeps this from matching the start of the plural form of the same word.
    EXPECT_TRUE(anyRunHolds(runs, "1 игрок ")) << allText(runs);
}

// A click on a listed server fills the field with its address and counts as
// an edit, as typing it would; while the form waits nothing changes.
TEST_F(LoginTest, AListedServerIsChosenAsIfTyped) {
    struct Case {
        bool waiting;
        const char* field;
        bool edited;
    } cases[] = {
        {false, "tls://beta.example:5003", true},
        {true, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waiting ? "waiting" : "not waiting");
        snprintf(server, sizeof server, "127.0.0.1");
        bool edited = false, anyEdit = false;
        mouseAt({0, 0, 1, 1}, false);
        login(c.waiting, kListed, 2, edited);
        login(c.waiting, kListed, 2, edited);
        std::vector<InkRun> runs = inkRuns();
        const InkRun* beta = nullptr;
        for (const InkRun& r : runs)
            if (r.text.find("Beta") != std::string::npos) beta = &r;
        ASSERT_NE(nullptr, beta) << allText(runs);
        UiRect at = {beta->x0, beta->y0, beta->x1 - beta->x0, beta->y1 - beta->y0};
        for (bool down : {false, true, false}) {
            mouseAt(at, down);
            login(c.waiting, kListed, 2, edited);
            // Gathered over the three frames, because edited reports each frame alone.
            anyEdit = anyEdit || edited;
        }
        EXPECT_STREQ(c.field, server);
        EXPECT_EQ(c.edited, anyEdit);
    }
}

// ASCII letters are upper-cased and digits kept. Every other code point maps to 0, non-ASCII
// letters included.
TEST(RoomCodeChar, LettersUpperDigitsKeptTheRestLeftOut) {
    struct Case { unsigned in, out; } cases[] = {
        {'a', 'A'}, {'z', 'Z'}, {'K', 'K'}, {'0', '0'}, {'9', '9'},
        {' ', 0}, {'-', 0}, {'_', 0}, {0x0416 /* Ж */, 0}, {'\t', 0},
    };
    for (const Case& c : cases) EXPECT_EQ(roomCodeChar(c.in), c.out) << c.in;
}

}  // namespace
