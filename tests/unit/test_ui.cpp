#include <gtest/gtest.h>

#include "imgui.h"
#include "platform/fonts.h"
#include "ui/screens.h"
#include "ui/ui.h"

namespace {

// A UI context without a window: enough for the font atlas.
class UiFontTest : public ::testing::Test {
protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override {
        ImGui::DestroyContext();
        gFontBody = gFontTitle = nullptr;
    }
};

TEST_F(UiFontTest, FallBacksFollowWhichFilesAreReadable) {
    const char* missing = "/nonexistent/font.ttf";
    struct Case { const char* body; const char* title; float bodyPx; bool titleIsBody; float titlePx; } cases[] = {
        {platformFontBody(), platformFontTitle(), 17, false, 26},
        {platformFontBody(), missing, 17, true, 17},     // titles in the 17 px regular face
        {missing, platformFontTitle(), 13, false, 26},   // built-in body, bold titles
        {missing, missing, 13, true, 13},                // built-in for both
    };
    for (const Case& c : cases) {
        ImGui::DestroyContext();
        ImGui::CreateContext();
        imguiLoadFonts(c.body, c.title);
        ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
        ASSERT_NE(gFontBody, nullptr);
        ASSERT_NE(gFontTitle, nullptr);
        EXPECT_EQ(gFontBody->FontSize, c.bodyPx) << c.body;
        EXPECT_EQ(gFontTitle == gFontBody, c.titleIsBody) << c.title;
        EXPECT_EQ(gFontTitle->FontSize, c.titlePx) << c.title;
        ImFont* def = ImGui::GetIO().FontDefault ? ImGui::GetIO().FontDefault : ImGui::GetIO().Fonts->Fonts[0];
        EXPECT_EQ(def, gFontBody) << "body text uses the body font";
    }
}

TEST_F(UiFontTest, CyrillicLabelsHaveGlyphs) {
    imguiLoadFonts(platformFontBody(), platformFontTitle());
    unsigned char* px;
    int w, h;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    for (ImWchar c : {(ImWchar)0x0418 /* И */, (ImWchar)0x0436 /* ж */, (ImWchar)0x0451 /* ё */, (ImWchar)0x41}) {
        const ImFontGlyph* g = gFontBody->FindGlyphNoFallback(c);
        ASSERT_NE(g, nullptr) << std::hex << c;
        EXPECT_TRUE(g->Visible);
    }
    EXPECT_NE(gFontTitle->FindGlyphNoFallback(0x0413 /* Г */), nullptr);
    EXPECT_NE(gFontBody->FindGlyphNoFallback(0x2014), nullptr) << "the em dash of \"Волна 3 — пауза\"";
}

TEST(MenuInitial, FirstCharacterOfTheName) {
    struct Case { const char* name; const char* initial; } cases[] = {
        {"alice", "A"}, {"Bob", "B"}, {"", "?"}, {nullptr, "?"}, {"42x", "4"},
        {"ёжик", "ё"},    // a Cyrillic name keeps its whole first letter
        {"_x", "_"},
    };
    for (const Case& c : cases) {
        char out[8];
        menuInitial(c.name, out);
        EXPECT_STREQ(out, c.initial) << (c.name ? c.name : "(null)");
    }
}

}  // namespace
