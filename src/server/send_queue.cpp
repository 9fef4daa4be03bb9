/*
 * Keeps one client's byte-bounded queue of lines, drained two ways: takeLines hands whole lines to
 * a write, whose bytes leave the count later through lineBytesWritten, while sentFromFront removes
 * bytes as a direct write progresses and leaves a partly sent line at the front. queueMove finds a
 * sender's waiting move by absolute position, popped plus index.
 */
#include "server/send_queue.h"

bool queueLine(SendQueue& q, const Line& line, size_t bound) {
    if (q.bytes + line->size() > bound) return false;
    q.lines.push_back(line);
    q.bytes += line->size();
    return true;
}

bool queueMove(SendQueue& q, uint64_t sender, const Line& line, size_t bound) {
    auto it = q.moveAt.find(sender);
    // A front line already partly written must finish unchanged, so it is not replaced even though
    // it still matches.
    bool pinned = it != q.moveAt.end() && it->second == q.popped && q.frontSent > 0;
    if (it != q.moveAt.end() && it->second >= q.popped && !pinned) {
        Line& waiting = q.lines[it->second - q.popped];
        q.bytes = q.bytes - waiting->size() + line->size();
        waiting = line;
        return true;
    }
    // The absolute position, e.g. popped 7 with 3 queued gives 10.
    uint64_t at = q.popped + q.lines.size();
    if (!queueLine(q, line, bound)) return false;
    q.moveAt[sender] = at;
    return true;
}

size_t takeLines(SendQueue& q, size_t max, std::vector<Line>& batch) {
    batch.clear();
    size_t bytes = 0;
    while (batch.size() < max && !q.lines.empty()) {
        batch.push_back(std::move(q.lines.front()));
        q.lines.pop_front();
        // Raising popped moves taken lines below it, so their moveAt entries no longer match.
        q.popped++;
        bytes += batch.back()->size();
    }
    return bytes;
}

void lineBytesWritten(SendQueue& q, size_t bytes) { q.bytes -= bytes; }

void forgetSender(SendQueue& q, uint64_t sender) { q.moveAt.erase(sender); }

void sentFromFront(SendQueue& q, size_t bytes) {
    q.bytes -= bytes;
    while (bytes > 0 && !q.lines.empty()) {
        size_t left = q.lines.front()->size() - q.frontSent;
        if (bytes < left) {
            q.frontSent += bytes;
            return;
        }
        bytes -= left;
        q.frontSent = 0;
        q.lines.pop_front();
        q.popped++;
    }
}
