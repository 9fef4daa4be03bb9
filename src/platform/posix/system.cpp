#include "platform/system.h"

#include <time.h>

#include <cstdio>

void platformStartup() { setvbuf(stdout, nullptr, _IOLBF, 0); }

int64_t threadCpuMicros() {
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}
