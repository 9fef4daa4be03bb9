// What the server reads from one connection: bytes and lines a second, each
// a token bucket. Parsing is the loop's work, so a connection that sends
// faster than its budget is simply not read until the budget has grown
// back; its bytes wait in the kernel, whose window then slows the sender.
//
// Budgets over time rather than per turn of the loop: a turn has no fixed
// length (an idle server turns thousands of times a second, a busy one a
// few), so a budget per turn would give a flood the most exactly when
// players need the loop, and many connections would still fill every turn.
// A rate bounds what each connection costs a second whatever the loop does,
// and with the per-address cap, what one host costs; the burst bounds what
// it can cost the loop at once.
// Pure functions; the caller passes the clock in.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/limits.h"

// Each bucket holds this many seconds of its rate: a player's backlog after
// a stall goes through at once, a flood's first burst stays small.
const double kReadBurstSec = 2;
// Fewer bytes than this in the bucket (or than the whole burst, if smaller)
// and the connection waits: reads of a few bytes would cost more in system
// calls than they spare.
const size_t kMinReadBytes = 512;

struct ReadRates {
    double bytesPerSec;
    double linesPerSec;
};

struct ReadBudget {
    double bytes = -1;   // tokens; below 0: not started, starts full
    double lines = -1;
    LimitTime last;
};

// Adds what the time since the last call earned, up to the burst.
void budgetRefill(ReadBudget& b, const ReadRates& r, LimitTime now);

// How many bytes the next read may ask for, at most max; 0 when the
// connection must wait (too few bytes, or no line left to handle).
size_t budgetReadSize(const ReadBudget& b, const ReadRates& r, size_t max);

// Bytes a read took.
void budgetSpendBytes(ReadBudget& b, size_t n);

// True and one line spent when a line may be handled now.
bool budgetTakeLine(ReadBudget& b);

// How long until budgetReadSize allows a read again (zero if it does now).
std::chrono::steady_clock::duration budgetWait(const ReadBudget& b, const ReadRates& r);
