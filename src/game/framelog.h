// The frame log: with BRAKVEL_FRAMELOG=path the game writes one line per
// frame to path: the frame's number, the time since the previous frame
// ended (µs; for the first frame, since the log started), the screen state, what the world holds and how long each part
// of the frame took, and the main thread's CPU time in it. For benchmarks and for finding hitches; off (and free)
// when the variable is unset.
//
// The frame only stores a small record in memory. Full blocks of records go
// to a thread of the log's own, which formats and writes them, so the frame
// never waits on the disk; the rest is written when the log stops.
#pragma once

#include <cstdint>
#include <cstdio>

// The parts of a frame, in the order the loop runs them. Whatever else the
// loop turn does (the world shader's one-off compile) is "other".
enum FramePhase {
    kPhaseEvents,   // SDL events, keys and clicks, the held trigger
    kPhaseUpdate,   // database and sign-in polls, the session, the simulation, camera
    kPhaseDraw,     // the world and the UI, handed to GL
    kPhaseSwap,     // SDL_GL_SwapWindow
    kPhasePace,     // waiting for the frame's due time (vsync the driver does not do)
    kPhaseOther,
    kPhaseCount
};

// What the world held at the end of a frame.
struct FrameWorld {
    int state;      // GameState
    int wave;
    bool waveBreak;
    int zombies;    // living
    bool boss;      // a living boss among them
    int bullets, grenades;
};

struct FrameRecord {
    uint32_t frame;
    uint32_t intervalUs;
    uint32_t phaseUs[kPhaseCount];
    // CPU time the main thread used in the frame: well under the interval
    // when the frame waited (on the display, on the pacing, or for the CPU
    // while other processes had it).
    uint32_t cpuUs;
    FrameWorld world;
};

// The first line of the file.
extern const char kFrameLogHeader[];

// Records per block handed to the writer.
const int kFrameLogBlock = 1024;

// Starts the log at path. Null or empty: no log, true. A path that cannot
// be opened: one "[FRAMELOG]" line on stderr, no log, false; the game plays on.
bool frameLogStart(const char* path);

// The log is recording.
bool frameLogOn();

// Ends the phase running since the last mark (or the last frame's end).
void frameLogMark(FramePhase phase);

// Ends the frame: its interval, the time since the last mark as "other",
// and the world as it stands now.
void frameLogEndFrame(const FrameWorld& world);

// The world's globals as they stand.
FrameWorld frameWorldNow();

// Writes what is left, waits for the writer and closes the file.
void frameLogStop();

// One record as the file has it, without the line feed; returns the length
// (snprintf's).
int formatFrameRecord(const FrameRecord& r, char* out, size_t cap);

// Reads one line of the file back; false for the header or a damaged line.
bool parseFrameRecord(const char* line, FrameRecord& r);
