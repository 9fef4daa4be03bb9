#include "platform/system.h"

#include <cstdio>

#include <windows.h>

void platformStartup() {
    // The C runtime here has no line buffering (it would buffer fully).
    setvbuf(stdout, nullptr, _IONBF, 0);
    SetConsoleOutputCP(CP_UTF8);
    // A missing drive or file must not stop the game on a system dialog
    // that nobody may be there to close.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}
