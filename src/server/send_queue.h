// What waits to be written to one client, bounded in bytes. A move from a
// sender whose previous move still waits takes that move's place, so a
// client that falls behind gets where everyone is now, and a crowd cannot
// grow a queue past one move per sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef std::shared_ptr<const std::string> Line;

struct SendQueue {
    std::deque<Line> lines;           // not yet handed to a write
    size_t bytes = 0;                 // queued plus in the write under way
    uint64_t popped = 0;              // lines ever taken into a write
    // Bytes of lines.front() a write straight from the queue has already
    // sent: the rest of that line must follow, so it is no longer replaced.
    size_t frontSent = 0;
    // Sender id -> where that sender's last move went, counted like popped;
    // still waiting while it is >= popped.
    std::unordered_map<uint64_t, uint64_t> moveAt;
};

// Appends a line. False, queueing nothing, when the bytes not yet written
// plus the line would pass bound: the client is not reading.
bool queueLine(SendQueue& q, const Line& line, size_t bound);

// A move from sender: replaces that sender's move still waiting, else is
// queued as queueLine would. False only when it would pass the bound.
bool queueMove(SendQueue& q, uint64_t sender, const Line& line, size_t bound);

// Moves up to max lines into batch (cleared first) for one write; their
// bytes stay counted until lineBytesWritten.
size_t takeLines(SendQueue& q, size_t max, std::vector<Line>& batch);
void lineBytesWritten(SendQueue& q, size_t bytes);

// A write straight from the front of the queue sent `bytes`: the whole lines
// among them leave it, and a line cut short stays at the front, pinned.
void sentFromFront(SendQueue& q, size_t bytes);

// The sender left: a later move of a reused id must not replace anything.
void forgetSender(SendQueue& q, uint64_t sender);
