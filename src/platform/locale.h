// The language the player's system speaks, as the system names it.
#pragma once

#include <string>

// The system's language for messages: on POSIX the first set of LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG ("ru_RU.UTF-8", "en:ru"...); on Windows the
// user's interface language. "" when nothing says.
std::string platformSystemLanguage();

// Sets an environment variable of this process (the message catalogs'
// lookup reads one); false when the system refused.
bool platformSetEnv(const char* name, const char* value);
