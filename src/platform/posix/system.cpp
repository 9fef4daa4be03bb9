#include "platform/system.h"

#include <cstdio>

void platformStartup() { setvbuf(stdout, nullptr, _IOLBF, 0); }
