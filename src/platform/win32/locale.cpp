#include "platform/locale.h"
#include "platform/win32/language.h"

#include <cstdlib>
#include <string>

std::string platformSystemLanguage() { return windowsUiLanguage(); }

// The C runtime's own environment, the one getenv (and libintl) reads; the
// runtime keeps a copy of the entry.
bool platformSetEnv(const char* name, const char* value) {
    return _putenv((std::string(name) + "=" + value).c_str()) == 0;
}
