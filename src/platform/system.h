// What the process needs from its system before anything else runs, and
// the CPU time of a thread.
#pragma once

#include <cstdint>

// Called first thing in main. Console lines are progress reports, let out
// as they happen; on Windows the console is also switched to UTF-8, so the
// game's Russian lines read as they are written. On Linux (glibc) memory
// the process frees is kept for reuse rather than handed back to the
// system at once: the GL driver frees and takes again megabytes a frame.
void platformStartup();

// CPU time the calling thread has used so far, in microseconds (user and
// system); 0 where the system cannot say.
int64_t threadCpuMicros();
