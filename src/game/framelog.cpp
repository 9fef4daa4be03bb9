/*
 * Keeps the frame log's state in one file-local FrameLog, g. frameLogStart opens the file, writes
 * the header and starts the writer thread. frameLogMark adds the time since the previous mark to a
 * phase, and frameLogEndFrame closes the frame into a FrameRecord appended to the current block. A
 * block reaching kFrameLogBlock records moves under the mutex into the full queue, which
 * writerMain formats and writes. frameLogStop queues the partial block, sets stopping and joins
 * the writer, which drains the queue before it returns.
 */
#include "game/framelog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "game/world.h"
#include "platform/files.h"
#include "platform/system.h"

const char kFrameLogHeader[] =
    "# frame interval_us state wave break zombies boss bullets grenades events_us update_us draw_us swap_us pace_us other_us cpu_us";

namespace {

typedef std::chrono::steady_clock Clock;

// Indexed by FrameWorld::state; parseFrameRecord maps names back to indices through the same
// table.
const char* const kStateNames[] = {"signin", "menu", "shop", "play"};
const int kStateNameCount = sizeof kStateNames / sizeof kStateNames[0];

struct FrameLog {
    bool on = false;
    FILE* file = nullptr;
    uint32_t frames = 0;
    Clock::time_point lastEnd, lastMark;
    int64_t lastCpuUs = 0;
    uint32_t phaseUs[kPhaseCount] = {};
    std::vector<FrameRecord> block;   // being filled by the frame

    // Handed to the writer thread.
    std::mutex mtx;
    std::condition_variable wake;
    std::deque<std::vector<FrameRecord>> full;
    bool stopping = false;
    bool writeFailed = false;
    std::thread writer;
    // Leaving main early (no window) still writes the log and ends its thread.
    ~FrameLog();
};
// A static object, so its destructor runs frameLogStop when the program ends even if nothing
// stopped the log before.
FrameLog g;

FrameLog::~FrameLog() { frameLogStop(); }

uint32_t microsBetween(Clock::time_point a, Clock::time_point b) {
    long long us = std::chrono::duration_cast<std::chrono::microseconds>(b - a).count();
    // Clamps to 0..UINT32_MAX: a negative difference gives 0, and a gap past about 71.6 minutes
    // saturates rather than wrapping.
    return us < 0 ? 0 : us > 0xffffffffLL ? 0xffffffffu : (uint32_t)us;
}

// The writer: formats each block and writes it out; the frame never waits
// on it beyond taking the lock to queue a block.
void writerMain() {
    std::vector<char> text;
    for (;;) {
        std::vector<FrameRecord> records;
        {
            std::unique_lock<std::mutex> lock(g.mtx);
            // The predicate guards against spurious wakeups and against a notify sent before this
            // wait; stopping ends the loop only once full is empty, so every block queued before
            // the stop is still written.
            g.wake.wait(lock, [] { return g.stopping || !g.full.empty(); });
            if (g.full.empty()) return;   // stopping, nothing left
            // The block is taken out under the lock, but formatting and writing happen after it is
            // released, so handOver never waits on the disk.
            records = std::move(g.full.front());
            g.full.pop_front();
        }
        text.clear();
        char line[256];
        for (const FrameRecord& r : records) {
            int n = formatFrameRecord(r, line, sizeof line);
            // Skips a record whose formatting failed or left no spare byte: line[n] must still fit
            // inside the buffer to take the line feed.
            if (n <= 0 || n >= (int)sizeof line - 1) continue;
            line[n] = '\n';
            text.insert(text.end(), line, line + n + 1);
        }
        // One fwrite and fflush per block. Only the first failure prints a message, and later
        // blocks are still tried.
        if (!text.empty() && (fwrite(text.data(), 1, text.size(), g.file) != text.size() || fflush(g.file) != 0)) {
            std::lock_guard<std::mutex> lock(g.mtx);
            if (!g.writeFailed) fprintf(stderr, "[FRAMELOG] Cannot write the frame log: %s\n", strerror(errno));
            g.writeFailed = true;
        }
    }
}

// The caller's vector is left moved-from, so each caller replaces it with a fresh one.
void handOver(std::vector<FrameRecord>&& records) {
    {
        std::lock_guard<std::mutex> lock(g.mtx);
        g.full.push_back(std::move(records));
    }
    g.wake.notify_one();
}

}  // namespace

bool frameLogStart(const char* path) {
    // A second start while on is ignored and reports success.
    if (!path || !*path || g.on) return true;
    FILE* f = openFile(path, "w");
    if (!f) {
        fprintf(stderr, "[FRAMELOG] Cannot write the frame log to %s: %s; playing on without it\n", path,
                strerror(errno));
        return false;
    }
    if (fprintf(f, "%s\n", kFrameLogHeader) < 0 || fflush(f) != 0) {
        fprintf(stderr, "[FRAMELOG] Cannot write the frame log to %s: %s; playing on without it\n", path,
                strerror(errno));
        fclose(f);
        return false;
    }
    g.file = f;
    g.frames = 0;
    g.stopping = false;
    g.writeFailed = false;
    g.block.clear();
    g.block.reserve(kFrameLogBlock);
    for (uint32_t& p : g.phaseUs) p = 0;
    // Both timing points start here, as does the CPU reading below, so the first frame's interval
    // and phases count from the start.
    g.lastEnd = g.lastMark = Clock::now();
    g.lastCpuUs = threadCpuMicros();
    g.writer = std::thread(writerMain);
    // on is set only after every field is ready and the writer runs.
    g.on = true;
    printf("[FRAMELOG] Frame intervals to %s\n", path);
    return true;
}

bool frameLogOn() { return g.on; }

void frameLogMark(FramePhase phase) {
    if (!g.on) return;
    Clock::time_point now = Clock::now();
    // Marks add up. For example, an Events mark at 3 ms and an Update mark at 5 ms after the last
    // frame ended give Events 3000 and Update 2000.
    g.phaseUs[phase] += microsBetween(g.lastMark, now);
    g.lastMark = now;
}

void frameLogEndFrame(const FrameWorld& world) {
    if (!g.on) return;
    Clock::time_point now = Clock::now();
    FrameRecord r = {};
    r.frame = ++g.frames;
    r.intervalUs = microsBetween(g.lastEnd, now);
    // Whatever ran after the last mark goes to Other; then the totals are copied out and zeroed
    // for the next frame.
    g.phaseUs[kPhaseOther] += microsBetween(g.lastMark, now);
    for (int i = 0; i < kPhaseCount; i++) {
        r.phaseUs[i] = g.phaseUs[i];
        g.phaseUs[i] = 0;
    }
    r.world = world;
    int64_t cpu = threadCpuMicros();
    // A reading that did not advance counts as 0, and the difference saturates at 32 bits.
    r.cpuUs = cpu > g.lastCpuUs ? (uint32_t)std::min<int64_t>(cpu - g.lastCpuUs, 0xffffffffLL) : 0;
    g.lastCpuUs = cpu;
    g.lastEnd = g.lastMark = now;
    g.block.push_back(r);
    if ((int)g.block.size() >= kFrameLogBlock) {
        handOver(std::move(g.block));
        // A fresh vector with its capacity reserved, so the frame's push_back does not reallocate
        // in the middle of a block.
        g.block = std::vector<FrameRecord>();
        g.block.reserve(kFrameLogBlock);
    }
}

void frameLogStop() {
    if (!g.on) return;
    // Cleared first, so any later mark or end-frame call returns at once.
    g.on = false;
    if (!g.block.empty()) handOver(std::move(g.block));
    g.block = std::vector<FrameRecord>();
    {
        std::lock_guard<std::mutex> lock(g.mtx);
        g.stopping = true;
    }
    g.wake.notify_one();
    // join returns only after the writer has written every queued block, so the file is closed
    // after the last write.
    g.writer.join();
    // A close failure is reported only if no write failure was reported already.
    if (fclose(g.file) != 0 && !g.writeFailed)
        fprintf(stderr, "[FRAMELOG] Cannot write the frame log: %s\n", strerror(errno));
    g.file = nullptr;
}

// Counts only living zombies, bullets and grenades; boss is true if any living zombie is one.
FrameWorld frameWorldNow() {
    FrameWorld w = {};
    w.state = gameState;
    w.wave = world.waveNum;
    w.waveBreak = world.inWaveBreak;
    for (const Zombie& z : world.zombies) {
        if (!z.alive) continue;
        w.zombies++;
        if (z.boss) w.boss = true;
    }
    for (const Bullet& b : world.bullets) w.bullets += b.alive;
    for (const Grenade& gr : world.grenades) w.grenades += gr.alive;
    return w;
}

int formatFrameRecord(const FrameRecord& r, char* out, size_t cap) {
    const FrameWorld& w = r.world;
    // A state outside the name table prints as "?", which parseFrameRecord then rejects.
    const char* state = w.state >= 0 && w.state < kStateNameCount ? kStateNames[w.state] : "?";
    return snprintf(out, cap, "%u %u %s %d %d %d %d %d %d %u %u %u %u %u %u %u", r.frame, r.intervalUs, state, w.wave,
                    w.waveBreak ? 1 : 0, w.zombies, w.boss ? 1 : 0, w.bullets, w.grenades, r.phaseUs[kPhaseEvents],
                    r.phaseUs[kPhaseUpdate], r.phaseUs[kPhaseDraw], r.phaseUs[kPhaseSwap], r.phaseUs[kPhasePace], r.phaseUs[kPhaseOther], r.cpuUs);
}

bool parseFrameRecord(const char* line, FrameRecord& r) {
    char state[16];
    int brk = 0, boss = 0;
    FrameRecord p = {};
    int n = sscanf(line, "%u %u %15s %d %d %d %d %d %d %u %u %u %u %u %u %u", &p.frame, &p.intervalUs, state, &p.world.wave,
                   &brk, &p.world.zombies, &boss, &p.world.bullets, &p.world.grenades, &p.phaseUs[kPhaseEvents],
                   &p.phaseUs[kPhaseUpdate], &p.phaseUs[kPhaseDraw], &p.phaseUs[kPhaseSwap], &p.phaseUs[kPhasePace], &p.phaseUs[kPhaseOther], &p.cpuUs);
    // All sixteen fields must parse; the header fails at its leading '#', where sscanf returns 0.
    if (n != 16) return false;
    p.world.state = -1;
    for (int i = 0; i < kStateNameCount; i++)
        if (strcmp(state, kStateNames[i]) == 0) p.world.state = i;
    if (p.world.state < 0) return false;
    p.world.waveBreak = brk != 0;
    p.world.boss = boss != 0;
    // r is written only on success, so a rejected line leaves it as it was.
    r = p;
    return true;
}
