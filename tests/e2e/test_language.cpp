#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/play_fixture.h"

namespace {

// The settings screen centred in the 800 x 600 window at UI scale 1: the
// language row's combo, and its list's items as they open under it
// (ImGui's list: the frame's bottom, the popup's padding, then a line and
// its spacing per item).
const int kSettingsTop = (600 - 564) / 2, kSettingsLeft = (800 - 560) / 2;
const int kGearX = 27, kGearY = 26;
const int kLanguageComboX = kSettingsLeft + 300 + 115, kLanguageComboY = kSettingsTop + 48 + 11 * 24 + 11;
inline int languageItemY(int item) { return kSettingsTop + 48 + 11 * 24 + 23 + 12 + 8 + item * 23; }
const int kRussianItem = 1;

// The settings' labels, where the words of a language are.
const int kLabelsX0 = kSettingsLeft + 20, kLabelsY0 = kSettingsTop + 40, kLabelsX1 = kSettingsLeft + 290,
          kLabelsY1 = kSettingsTop + 320;
// The sign-in form's tabs, labels and button; the menu's cards.
const int kFormX0 = 234, kFormY0 = 170, kFormX1 = 566, kFormY1 = 400;
const int kCardsX0 = 0, kCardsY0 = 60, kCardsX1 = 800, kCardsY1 = 360;
// Enough changed pixels for another language's words, not a caret's blink.
const int kOtherWords = 400;

// The game's language from its own console line.
std::string languageSaid(const std::string& out) {
    size_t at = out.rfind("[UI] Language: ");
    if (at == std::string::npos) return "";
    size_t from = at + 15;
    return out.substr(from, out.find('\n', from) - from);
}

// LANG alone says the system's language: the variables that come before it are unset.
std::vector<std::string> systemLanguage(const char* lang) {
    return {"LANGUAGE", "LC_ALL", "LC_MESSAGES", std::string("LANG=") + lang};
}

class LanguageTest : public PlayTest {
protected:
    std::vector<std::string> dirs;   // earlier scratch directories of the test
    void TearDown() override {
        if (!HasFailure())
            for (const std::string& d : dirs) system(("rm -rf '" + d + "'").c_str());
        PlayTest::TearDown();
    }
    std::string out() { return readFile(game.outPath); }
    bool says(const char* lang) {
        return waitUntil(20, [&] { return languageSaid(out()) == lang; });
    }
    void quit() {
        ASSERT_TRUE(input("key Escape"));
        EXPECT_EQ(waitExit(game, 15), 0);
    }
};

TEST_F(LanguageTest, TheSystemsLanguageChoosesTheSignInAndTheMenusWords) {
    struct Case { const char* lang; const char* said; } cases[] = {{"en_US.UTF-8", "en"}, {"ru_RU.UTF-8", "ru"}};
    Shot signIn[2], menu[2];
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(cases[i].lang);
        // The same player on a fresh start each time: only the words differ.
        if (i > 0) {
            killGame(game);
            dirs.push_back(dir);
            dir = makeScratchDir();
            ASSERT_FALSE(dir.empty());
        }
        env = systemLanguage(cases[i].lang);
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_TRUE(waitForShot(display, game.window, signIn[i], 20, onSignIn));
        signIn[i].save(dir + "/signin.ppm");
        EXPECT_TRUE(says(cases[i].said)) << out();
        ASSERT_TRUE(click(485, 194));   // the register tab
        ASSERT_NO_FATAL_FAILURE(fillForm("polyglot", "pw"));
        ASSERT_TRUE(pressUntil("Return", onMenu, "menu"));
        ASSERT_TRUE(grabWindow(display, game.window, menu[i]));
    }
    EXPECT_GT(countChanged(signIn[0], signIn[1], kFormX0, kFormY0, kFormX1, kFormY1), kOtherWords)
        << "the sign-in forms differ in their words";
    EXPECT_GT(countChanged(menu[0], menu[1], kCardsX0, kCardsY0, kCardsX1, kCardsY1), kOtherWords)
        << "the menus differ in their words";
}

TEST_F(LanguageTest, ChosenOnTheSettingsScreenItShowsAtOnceAndHoldsAfterARestart) {
    env = systemLanguage("en_US.UTF-8");
    ASSERT_NO_FATAL_FAILURE(registerToMenu("polyglot", "pw"));
    ASSERT_TRUE(says("en")) << out();
    ASSERT_TRUE(click(kGearX, kGearY));
    Shot english;
    ASSERT_TRUE(waitForShot(display, game.window, english, 20,
                            [](const Shot& s) { return !near(s.at(300, 20), kMenuTopBar, 2); }));
    english.save(dir + "/settings-en.ppm");
    ASSERT_TRUE(click(kLanguageComboX, kLanguageComboY));
    // The list opens over what is under the row.
    ASSERT_TRUE(waitForPred(
        [&](const Shot& s) {
            return countChanged(english, s, kLanguageComboX - 110, languageItemY(0) - 10, kLanguageComboX + 110,
                                languageItemY(2) + 10) > kOtherWords;
        },
        "language-list"));
    ASSERT_TRUE(click(kLanguageComboX, languageItemY(kRussianItem)));
    ASSERT_TRUE(says("ru")) << out();
    EXPECT_TRUE(waitForPred(
        [&](const Shot& s) {
            return countChanged(english, s, kLabelsX0, kLabelsY0, kLabelsX1, kLabelsY1) > kOtherWords;
        },
        "settings-ru"))
        << "the open screen's labels change at once";
    std::string file = dir + "/config/brakvel/settings.ini";
    EXPECT_TRUE(waitUntil(10, [&] { return readFile(file).find("language = ru\n") != std::string::npos; }))
        << readFile(file);
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-ru"));
    ASSERT_NO_FATAL_FAILURE(quit());

    // The system still speaks English; the player's choice holds.
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_TRUE(says("ru")) << out();
    EXPECT_TRUE(waitFor(onMenu, "menu-restarted"));
}

}  // namespace
