#include "platform/win32/language.h"

#include <windows.h>

std::string languageOfLangId(unsigned short langId) {
    // Two letters, three for the few languages ISO 639-1 has no code for.
    wchar_t name[16] = {};
    LCID lcid = MAKELCID(langId, SORT_DEFAULT);
    int got = langId ? GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, name, (int)(sizeof name / sizeof name[0])) : 0;
    if (got <= 0) return "";
    std::string code;
    for (const wchar_t* c = name; *c; c++) {
        wchar_t lower = *c >= L'A' && *c <= L'Z' ? (wchar_t)(*c - L'A' + L'a') : *c;
        if (lower < L'a' || lower > L'z') return "";
        code += (char)lower;
    }
    return code;
}

// The interface's language, not the formats': an English Windows set to
// Russian dates and money still reads English.
std::string windowsUiLanguage() { return languageOfLangId(GetUserDefaultUILanguage()); }
