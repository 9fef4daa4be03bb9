/*
 * Tests the language layer. tr and trPlural follow whatever langSet chose last, locale names and
 * the environment pick a starting language, and server notices keep their code and fields so their
 * text is made in the language current when noticeText runs. LangTest puts Russian back after each
 * test because the set language persists across tests. The environment test saves and restores the
 * locale variables itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/records.h"
#include "game/notices.h"
#include "lang/lang.h"
#include "net/protocol.h"
#include "platform/locale.h"

namespace {

// Switches the language for one test and back to the suite's Russian after.
class LangTest : public ::testing::Test {
protected:
    // Without this a test that ends in English would change what later tests in the suite look up.
    void TearDown() override { langSet(kLangRussian); }
};

// Each switch takes effect on the very next tr. "de" falls back to English, and langCurrent then
// reports English, not "de".
TEST_F(LangTest, SwitchingTakesEffectAtTheNextLookup) {
    struct Step { const char* lang; const char* settings; const char* kills; } steps[] = {
        {kLangEnglish, "Settings", "Kills: %d"},
        {kLangRussian, "Настройки", "Убийств: %d"},
        {kLangEnglish, "Settings", "Kills: %d"},
        {"de", "Settings", "Kills: %d"},   // a language the game does not speak: English
        {kLangRussian, "Настройки", "Убийств: %d"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.lang);
        langSet(s.lang);
        EXPECT_STREQ(tr("Settings"), s.settings);
        EXPECT_STREQ(tr("Kills: %d"), s.kills);
        EXPECT_STREQ(langCurrent(), std::string(s.lang) == kLangRussian ? kLangRussian : kLangEnglish);
    }
}

TEST_F(LangTest, PluralFormsFollowEachLanguagesRules) {
    // Keys are English singular and plural pairs. Russian picks from three forms: 1, 21 and 101
    // take one; 2 and 22 take a second; 0, 5, 11 and 25 take a third. English uses the singular
    // only for 1.
    const char* const players[2] = {"%s   %d player   %s", "%s   %d players   %s"};
    const char* const grenades[2] = {"+%d grenade", "+%d grenades"};
    // n is a long, so the count reaches trPlural as long.
    struct Row { const char* const* text; const char* lang; long n; const char* want; } rows[] = {
        {players, kLangRussian, 0, "%s   %d игроков   %s"}, {players, kLangRussian, 1, "%s   %d игрок   %s"},
        {players, kLangRussian, 2, "%s   %d игрока   %s"}, {players, kLangRussian, 5, "%s   %d игроков   %s"},
        {players, kLangRussian, 11, "%s   %d игроков   %s"}, {players, kLangRussian, 21, "%s   %d игрок   %s"},
        {players, kLangRussian, 22, "%s   %d игрока   %s"}, {players, kLangRussian, 25, "%s   %d игроков   %s"},
        {players, kLangRussian, 101, "%s   %d игрок   %s"},
        {players, kLangEnglish, 0, "%s   %d players   %s"}, {players, kLangEnglish, 1, "%s   %d player   %s"},
        {players, kLangEnglish, 2, "%s   %d players   %s"}, {players, kLangEnglish, 5, "%s   %d players   %s"},
        {players, kLangEnglish, 11, "%s   %d players   %s"}, {players, kLangEnglish, 21, "%s   %d players   %s"},
        {players, kLangEnglish, 22, "%s   %d players   %s"}, {players, kLangEnglish, 25, "%s   %d players   %s"},
        {players, kLangEnglish, 101, "%s   %d players   %s"},
        {grenades, kLangRussian, 0, "+%d гранат"}, {grenades, kLangRussian, 1, "+%d граната"},
        {grenades, kLangRussian, 2, "+%d гранаты"}, {grenades, kLangRussian, 5, "+%d гранат"},
        {grenades, kLangRussian, 11, "+%d гранат"}, {grenades, kLangRussian, 21, "+%d граната"},
        {grenades, kLangRussian, 22, "+%d гранаты"}, {grenades, kLangRussian, 25, "+%d гранат"},
        {grenades, kLangRussian, 101, "+%d граната"},
        {grenades, kLangEnglish, 0, "+%d grenades"}, {grenades, kLangEnglish, 1, "+%d grenade"},
        {grenades, kLangEnglish, 2, "+%d grenades"}, {grenades, kLangEnglish, 5, "+%d grenades"},
        {grenades, kLangEnglish, 11, "+%d grenades"}, {grenades, kLangEnglish, 21, "+%d grenades"},
        {grenades, kLangEnglish, 22, "+%d grenades"}, {grenades, kLangEnglish, 25, "+%d grenades"},
        {grenades, kLangEnglish, 101, "+%d grenades"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text[0]) + " " + r.lang + " n=" + std::to_string(r.n));
        // langSet is called on every row, so the rows do not rely on the language left by the
        // previous one.
        langSet(r.lang);
        EXPECT_STREQ(trPlural(r.text[0], r.text[1], r.n), r.want);
    }
}

// In this table only a leading "ru" ended by nothing, '_' or ':' counts. Region and modifier after
// it are ignored, "rus" is English, and so is "uk:ru", where Russian is not first.
TEST(LangOfLocale, RussianForRussianEnglishOtherwise) {
    struct Row { const char* name; const char* want; } rows[] = {
        {"ru_RU.UTF-8", kLangRussian}, {"ru", kLangRussian}, {"ru_UA.UTF-8@euro", kLangRussian},
        {"ru:en", kLangRussian}, {"en_US.UTF-8", kLangEnglish}, {"en", kLangEnglish}, {"de_DE.UTF-8", kLangEnglish},
        {"uk:ru", kLangEnglish}, {"C", kLangEnglish}, {"C.UTF-8", kLangEnglish}, {"POSIX", kLangEnglish},
        {"", kLangEnglish}, {"rus", kLangEnglish},
    };
    for (const Row& r : rows) EXPECT_STREQ(langFromLocaleName(r.name), r.want) << r.name;
}

#ifndef _WIN32
// The variables gettext reads, first first; each test row sets some.
const char* const kLocaleVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

TEST(SystemLanguage, TheFirstSetOfLanguageLcAllLcMessagesAndLang) {
    // The four variables are saved first and put back after the rows; EXPECT failures are
    // non-fatal, so the restore always runs.
    std::string saved[4];
    bool had[4];
    for (int i = 0; i < 4; i++) {
        const char* v = getenv(kLocaleVars[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    // An empty LANGUAGE counts as unset and falls through to LC_ALL. A value is returned whole, as
    // "ru" stays "ru", and with all four unset the result is empty.
    struct Row { const char* values[4]; const char* want; } rows[] = {
        {{"ru", "en_US.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, "ru"},
        {{"", "ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, "ru_RU.UTF-8"},
        {{nullptr, nullptr, "ru_RU.UTF-8", "en_US.UTF-8"}, "ru_RU.UTF-8"},
        {{nullptr, nullptr, nullptr, "en_GB.UTF-8"}, "en_GB.UTF-8"},
        {{nullptr, nullptr, nullptr, nullptr}, ""},
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 4; i++) {
            if (r.values[i]) setenv(kLocaleVars[i], r.values[i], 1);
            else unsetenv(kLocaleVars[i]);
        }
        EXPECT_EQ(platformSystemLanguage(), r.want);
    }
    for (int i = 0; i < 4; i++) {
        if (had[i]) setenv(kLocaleVars[i], saved[i].c_str(), 1);
        else unsetenv(kLocaleVars[i]);
    }
    // LANGUAGE is also the switch langSet turns: put the suite's back.
    langSet(kLangRussian);
}
#endif

TEST_F(LangTest, ServerNoticesShowTheCodesTextInTheLanguageSet) {
    // textKey names the data field holding the server's own text: "message" in login and register
    // results, "msg" in chat.
    struct Row { const char* line; const char* textKey; const char* ru; const char* en; } rows[] = {
        {R"({"type":"login_result","data":{"ok":false,"code":"wrong_credentials","message":"Wrong username or password"}})",
         "message", "Неверный логин или пароль", "Wrong username or password"},
        {R"({"type":"login_result","data":{"ok":false,"code":"banned","message":"Banned until 2026-12-20 10:00 UTC: cheating","reason":"cheating","until":"2026-12-20 10:00"}})",
         "message", "Вы заблокированы до 2026-12-20 10:00 UTC. Причина: cheating",
         "You are banned until 2026-12-20 10:00 UTC. Reason: cheating"},
        {R"({"type":"login_result","data":{"ok":false,"code":"banned","message":"Banned"}})", "message",
         "Вы заблокированы навсегда", "You are banned for good"},
        {R"({"type":"register_result","data":{"ok":false,"code":"name_taken","message":"Username already taken"}})",
         "message", "Этот логин уже занят", "Username already taken"},
        {R"({"type":"register_result","data":{"ok":false,"code":"unavailable","message":"x"}})", "message",
         "Сервис недоступен, попробуйте позже", "Service unavailable, try again later"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"kicked","msg":"Kicked: spam","reason":"spam"}})",
         "msg", "Вас отключили от сервера. Причина: spam", "You were kicked from the server. Reason: spam"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"muted","msg":"Muted until 2026-12-16 18:00 UTC","until":"2026-12-16 18:00"}})",
         "msg", "Вам запрещено писать в чат до 2026-12-16 18:00 UTC", "You may not chat: muted until 2026-12-16 18:00 UTC"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"muted","msg":"Muted"}})", "msg",
         "Вам запрещено писать в чат навсегда", "You may not chat: muted for good"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"no_such_player","msg":"No such player: bob","name":"bob"}})",
         "msg", "Нет игрока с именем bob", "No player named bob"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"not_allowed","msg":"No"}})", "msg",
         "Вам это не разрешено", "You are not allowed to do that"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"report_taken","msg":"Thanks"}})", "msg",
         "Жалоба принята, спасибо", "Report received, thank you"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"report_limit","msg":"Slow"}})", "msg",
         "Слишком много жалоб, попробуйте позже", "Too many reports, try again later"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"bad_command","msg":"What?"}})", "msg",
         "Неизвестная команда", "Unknown command"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"chat_limit","msg":"Too many"}})", "msg",
         "Слишком много сообщений: не доставлено, не так быстро", "Too many messages: not delivered, slow down"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"shutdown","msg":"Server shutting down"}})", "msg",
         "Сервер выключается", "Server shutting down"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"replaced","msg":"Signed in elsewhere"}})", "msg",
         "Вход выполнен из другого места; это подключение закрыто",
         "Signed in from another place; this connection is closed"},
        // The operator's words, and a code this game does not know: the server's text as it is.
        {R"({"type":"chat_msg","data":{"username":"server","code":"operator","msg":"Restart at 18:00"}})", "msg",
         "Restart at 18:00", "Restart at 18:00"},
        {R"({"type":"chat_msg","data":{"username":"server","code":"frozen","msg":"Frozen solid"}})", "msg",
         "Frozen solid", "Frozen solid"},
        // An older server's line, without a code.
        {R"({"type":"login_result","data":{"ok":false,"message":"Старый текст"}})", "message", "Старый текст",
         "Старый текст"},
    };
    // Each line is parsed once and then rendered in both languages, which shows the notice keeps
    // the code and its fields and the text is chosen at noticeText. Dated bans and mutes carry
    // their until field, and without it they read as for good. "unavailable" ignores its message.
    // "operator", an unknown code and a line without a code show the server's text unchanged.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        ServerNotice n = serverNoticeFrom(r.line, r.textKey);
        langSet(kLangRussian);
        EXPECT_EQ(noticeText(n), r.ru);
        langSet(kLangEnglish);
        EXPECT_EQ(noticeText(n), r.en);
    }
}

TEST_F(LangTest, AChatLineCarriesItsNoticeFields) {
    // ChatMsg's text fields are fixed char arrays, so snprintf with sizeof keeps each value within
    // its field.
    ChatMsg m = {};
    snprintf(m.msg, sizeof m.msg, "Kicked: spam");
    snprintf(m.code, sizeof m.code, "kicked");
    snprintf(m.reason, sizeof m.reason, "spam");
    langSet(kLangEnglish);
    // chatNotice builds the notice from the chat line's msg, code and reason, giving the same
    // kicked text as a parsed notice.
    EXPECT_EQ(noticeText(chatNotice(m)), "You were kicked from the server. Reason: spam");
}

}  // namespace
