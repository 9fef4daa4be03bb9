// Slows password guessing: an address with too many failed sign-ins in a
// short time is refused for a while, without any hashing spent on it.
// Event-loop thread only; the caller passes the clock in.
#pragma once

#include <chrono>
#include <map>
#include <string>

typedef std::chrono::steady_clock::time_point ThrottleTime;

struct ThrottleEntry {
    int failures;
    ThrottleTime firstFailure;    // start of the counting window
    ThrottleTime blockedUntil;    // refused before this
};

struct SignInThrottle {
    int maxFailures = 5;
    std::chrono::seconds window{60};
    std::chrono::seconds lockout{60};
    size_t maxEntries = 4096;     // beyond this, stale entries are swept
    std::map<std::string, ThrottleEntry> byAddress;
};

// False while the address is locked out.
bool throttleAllows(SignInThrottle& t, const std::string& address, ThrottleTime now);

// Counts one failed sign-in; the maxFailures-th within the window locks
// the address out.
void throttleFailed(SignInThrottle& t, const std::string& address, ThrottleTime now);
