/*
 * Reads the message language from the environment and sets variables through setenv.
 */
#include "platform/locale.h"

#include <cstdlib>

std::string platformSystemLanguage() {
    // Gettext's own order of precedence.
    static const char* const kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : kVars) {
        const char* v = getenv(name);
        // An empty variable is skipped, so a blank LANGUAGE falls through to LC_ALL.
        if (v && v[0]) return v;
    }
    return "";
}

bool platformSetEnv(const char* name, const char* value) { return setenv(name, value, 1) == 0; }
