// The language of the Windows interface, as an ISO 639 code: what the
// system's language is on Windows.
#pragma once

#include <string>

// The user's interface language ("ru", "en", "de"...); "" when Windows
// does not say.
std::string windowsUiLanguage();

// The code of any Windows language id: lowercase, "ru" for any Russian and
// "en" for any English; "" for an id Windows does not know.
std::string languageOfLangId(unsigned short langId);
