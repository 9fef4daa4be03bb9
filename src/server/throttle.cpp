#include "server/throttle.h"

#include <iterator>

namespace {

bool stale(const SignInThrottle& t, const ThrottleEntry& e, ThrottleTime now) {
    return now >= e.blockedUntil && now - e.firstFailure >= t.window;
}

// Keeps the table small when many addresses fail once and go away. If
// every entry is live (a flood of fresh addresses), the oldest windows go.
void sweep(SignInThrottle& t, ThrottleTime now) {
    for (auto it = t.byAddress.begin(); it != t.byAddress.end();)
        it = stale(t, it->second, now) ? t.byAddress.erase(it) : std::next(it);
    while (!t.byAddress.empty() && t.byAddress.size() >= t.maxEntries) {
        auto oldest = t.byAddress.begin();
        for (auto it = t.byAddress.begin(); it != t.byAddress.end(); ++it)
            if (it->second.firstFailure < oldest->second.firstFailure) oldest = it;
        t.byAddress.erase(oldest);
    }
}

}  // namespace

bool throttleAllows(SignInThrottle& t, const std::string& address, ThrottleTime now) {
    auto it = t.byAddress.find(address);
    return it == t.byAddress.end() || now >= it->second.blockedUntil;
}

void throttleFailed(SignInThrottle& t, const std::string& address, ThrottleTime now) {
    auto it = t.byAddress.find(address);
    if (it == t.byAddress.end()) {
        if (t.byAddress.size() >= t.maxEntries) sweep(t, now);
        t.byAddress[address] = ThrottleEntry{1, now, ThrottleTime()};
        it = t.byAddress.find(address);
    } else if (now - it->second.firstFailure >= t.window) {
        it->second.failures = 1;
        it->second.firstFailure = now;
    } else {
        it->second.failures++;
    }
    if (t.maxFailures >= 1 && it->second.failures >= t.maxFailures) {
        it->second.blockedUntil = now + t.lockout;
        // A new window starts with the lockout, so the next failure after it
        // does not lock again at once.
        it->second.failures = 0;
        it->second.firstFailure = now;
    }
}
