#include "platform/system.h"

#include <time.h>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void platformStartup() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
#if defined(__GLIBC__)
    // Every frame the software GL driver allocates and frees megabytes of
    // scene and vertex memory. Left to itself, glibc hands the freed top of
    // the heap back to the system after each frame and takes it again, page
    // by page, in the next: hundreds of page faults a frame with a crowd in
    // view. Freed memory up to 64 MiB is kept for reuse instead, and blocks
    // up to 32 MiB come from the heap rather than from fresh mappings.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

int64_t threadCpuMicros() {
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}
