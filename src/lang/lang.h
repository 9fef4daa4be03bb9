// The player's language: every text a player reads is looked up here by its
// English original (gettext's message catalogs, domain "brakvel"), in the
// language last set. English is the default and the fallback: a text with no
// translation, or no catalog at all, shows as written.
#pragma once

#include <string>

// Marks a text in a static table for extraction; the table's user passes it
// through tr() when it shows it.
#define N_(text) text

// The languages the game speaks, as catalogs are named.
extern const char kLangEnglish[];   // "en"
extern const char kLangRussian[];   // "ru"

// Binds the catalogs found in localeDir (<dir>/<lang>/LC_MESSAGES/brakvel.mo)
// and sets English. Without catalogs every text shows in English.
void langInit(const std::string& localeDir);

// Switches every later lookup to code (kLangEnglish or kLangRussian); any
// other code gives English. Takes effect at the next lookup.
void langSet(const char* code);

// The language set now: kLangEnglish or kLangRussian.
const char* langCurrent();

// The language a system locale name speaks ("ru_RU.UTF-8", "ru", a
// LANGUAGE list such as "uk:ru:en" by its first entry): Russian for
// Russian, English for anything else or nothing.
const char* langFromLocaleName(const std::string& name);

// The language the player's system asks for (platformSystemLanguage()), as
// langInit found it: langSet's own LANGUAGE does not count.
const char* langOfSystem();

// The directory holding the catalogs: the first of the working directory's
// "locale", exeDir's "locale" and exeDir's "../share/locale" that holds the
// Russian catalog; "" when none does. exeDir ends in '/' or is empty.
std::string langFindLocaleDir(const char* exeDir);

// What tr() returns is a format exactly when its argument is one, so printf
// checking reaches through it.
#if defined(__GNUC__)
#define LANG_FORMAT_ARG(i) __attribute__((format_arg(i)))
#else
#define LANG_FORMAT_ARG(i)
#endif

// msgid in the language set now.
const char* tr(const char* msgid) LANG_FORMAT_ARG(1);

// The form of a text that counts n things (ngettext): singular and plural
// are the English forms; Russian has three.
const char* trPlural(const char* singular, const char* plural, long n) LANG_FORMAT_ARG(1) LANG_FORMAT_ARG(2);
