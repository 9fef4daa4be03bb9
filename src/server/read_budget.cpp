/*
 * Token buckets for one connection's reads. budgetRefill comes first, then budgetReadSize sizes a
 * read, budgetSpendBytes takes what came, budgetTakeLine is called per line handled, and
 * budgetWait says when to try again. Both buckets start full on the first refill.
 */
#include "server/read_budget.h"

#include <algorithm>
#include <cmath>

namespace {

double burstOf(double rate) { return rate * kReadBurstSec; }

// Bytes the bucket must hold before a read.
double minRead(const ReadRates& r) { return std::min(static_cast<double>(kMinReadBytes), burstOf(r.bytesPerSec)); }

}  // namespace

void budgetRefill(ReadBudget& b, const ReadRates& r, LimitTime now) {
    // A negative count marks a new budget, which starts with the whole burst rather than with what
    // time earned.
    if (b.bytes < 0 || b.lines < 0) {
        b.bytes = burstOf(r.bytesPerSec);
        b.lines = burstOf(r.linesPerSec);
    } else if (now > b.last) {
        double secs = std::chrono::duration<double>(now - b.last).count();
        // A bucket over a smaller burst (the rates changed) keeps what it has.
        b.bytes = std::max(b.bytes, std::min(burstOf(r.bytesPerSec), b.bytes + secs * r.bytesPerSec));
        b.lines = std::max(b.lines, std::min(burstOf(r.linesPerSec), b.lines + secs * r.linesPerSec));
    }
    // last only moves forward, so a reading earlier than it earns nothing.
    b.last = std::max(b.last, now);
}

size_t budgetReadSize(const ReadBudget& b, const ReadRates& r, size_t max) {
    // At 1000 bytes a second the burst is 2000 and the floor 512: a bucket of 400 allows no read,
    // one of 1500.7 a read of up to 1500.
    if (b.lines < 1 || b.bytes < minRead(r)) return 0;
    return static_cast<size_t>(std::min(static_cast<double>(max), std::floor(b.bytes)));
}

void budgetSpendBytes(ReadBudget& b, size_t n) { b.bytes = std::max(0.0, b.bytes - static_cast<double>(n)); }

bool budgetTakeLine(ReadBudget& b) {
    if (b.lines < 1) return false;
    b.lines -= 1;
    return true;
}

std::chrono::steady_clock::duration budgetWait(const ReadBudget& b, const ReadRates& r) {
    double bytesShort = std::max(0.0, minRead(r) - b.bytes);
    double linesShort = std::max(0.0, 1 - b.lines);
    // The emptier bucket sets the wait: 312 bytes short at 1000 a second is 0.312 s, half a line
    // short at 10 a second is 0.05 s, so 0.312 s, rounded up to the clock's tick.
    double secs = std::max(bytesShort / r.bytesPerSec, linesShort / r.linesPerSec);
    return std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
}
