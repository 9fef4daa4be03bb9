#include "lang/lang.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/locale.h"

#if BRAKVEL_HAVE_GETTEXT
#include <libintl.h>
#endif

const char kLangEnglish[] = "en";
const char kLangRussian[] = "ru";

namespace {

const char kDomain[] = "brakvel";
const char kCatalogProbe[] = "ru/LC_MESSAGES/brakvel.mo";

const char* gCurrent = kLangEnglish;
// The system's language as it was before langSet ever set LANGUAGE, our switch.
const char* gSystem = kLangEnglish;

#if BRAKVEL_HAVE_GETTEXT
// The messages locale the lookups run under. Gettext ignores LANGUAGE, our
// switch, under the plain "C" locale; C.UTF-8 is always there and is not it.
std::string gMessagesLocale = "C.UTF-8";

void chooseMessagesLocale() {
    const char* got = setlocale(LC_MESSAGES, "");
    if (got && strcmp(got, "C") != 0 && strcmp(got, "POSIX") != 0) {
        gMessagesLocale = got;
        return;
    }
    if (setlocale(LC_MESSAGES, "C.UTF-8")) gMessagesLocale = "C.UTF-8";
}
#endif

}  // namespace

void langInit(const std::string& localeDir) {
    gSystem = langFromLocaleName(platformSystemLanguage());
#if BRAKVEL_HAVE_GETTEXT
    chooseMessagesLocale();
    if (!localeDir.empty()) bindtextdomain(kDomain, localeDir.c_str());
    else printf("[Lang] No message catalogs found: texts in English\n");
    bind_textdomain_codeset(kDomain, "UTF-8");
    textdomain(kDomain);
#else
    (void)localeDir;
#endif
    langSet(kLangEnglish);
}

void langSet(const char* code) {
    gCurrent = code && strcmp(code, kLangRussian) == 0 ? kLangRussian : kLangEnglish;
#if BRAKVEL_HAVE_GETTEXT
    if (!platformSetEnv("LANGUAGE", gCurrent)) fprintf(stderr, "[Lang] Could not set LANGUAGE=%s\n", gCurrent);
    // Naming the domain again is gettext's way to hear that the environment
    // changed: its cached lookups go stale. (Setting the same locale again
    // is a no-op in glibc and would not do.)
    setlocale(LC_MESSAGES, gMessagesLocale.c_str());
    textdomain(kDomain);
#endif
}

const char* langCurrent() { return gCurrent; }

const char* langFromLocaleName(const std::string& name) {
    std::string first = name.substr(0, name.find(':'));
    std::string lang = first.substr(0, first.find_first_of("_.@"));
    return lang == kLangRussian ? kLangRussian : kLangEnglish;
}

const char* langOfSystem() { return gSystem; }

std::string langFindLocaleDir(const char* exeDir) {
    std::string exe = exeDir ? exeDir : "";
    const std::string candidates[] = {"locale/", exe + "locale/", exe + "../share/locale/"};
    for (const std::string& dir : candidates) {
        if (dir.empty() || !pathExists((dir + kCatalogProbe).c_str())) continue;
        return dir;
    }
    return "";
}

const char* tr(const char* msgid) {
#if BRAKVEL_HAVE_GETTEXT
    // "" would fetch the catalog's header.
    return msgid[0] ? gettext(msgid) : msgid;
#else
    return msgid;
#endif
}

const char* trPlural(const char* singular, const char* plural, long n) {
#if BRAKVEL_HAVE_GETTEXT
    return ngettext(singular, plural, (unsigned long)(n < 0 ? -n : n));
#else
    return n == 1 ? singular : plural;
#endif
}
