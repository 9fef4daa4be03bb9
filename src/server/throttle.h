// Slows password guessing and keeps the hashing fair between addresses.
// An address may have only a few sign-ins being checked at once; those in
// flight count with the failures of the last minute, so a burst of
// parallel guesses gets no more checked than a slow one; too many
// failures lock the address out for a while, without any hashing spent
// on it. New accounts have their own hourly budget per address. Every
// rule holds for each key of a connection (addressKeys), a coarser key
// with its share of the limits.
// Event-loop thread only; the caller passes the clock in.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <string>

#include "server/limits.h"

typedef std::chrono::steady_clock::time_point ThrottleTime;

struct ThrottleEntry {
    int failures = 0;
    ThrottleTime firstFailure;            // start of the counting window
    ThrottleTime blockedUntil;            // refused before this
    int inFlight = 0;                     // passwords being checked now...
    int guessesInFlight = 0;              // ...of which sign-ins (not registrations)
    std::deque<ThrottleTime> registrations;   // started within the last hour
};

struct SignInThrottle {
    int maxFailures = 5;                  // failures plus sign-ins in flight, per window
    int maxInFlight = 2;                  // hashing jobs at once per address
    int maxRegistrations = 5;             // per registrationWindow
    std::chrono::seconds window{60};
    std::chrono::seconds lockout{60};
    std::chrono::seconds registrationWindow{3600};
    size_t maxEntries = 4096;             // beyond this, stale entries are swept
    std::map<std::string, ThrottleEntry> byAddress;   // by key
};

enum ThrottleVerdict {
    kThrottleAllow,
    kThrottleLockedOut,          // too many failures (or guesses in flight)
    kThrottleBusy,               // already as many checks in flight as allowed
    kThrottleRegistrations,      // the hourly budget of new accounts is spent
};

// Whether a sign-in (or registration) from the keys' connection may be
// checked now: the first refusal among its keys.
ThrottleVerdict throttleCheck(SignInThrottle& t, const AddressKeys& keys, bool isRegister, ThrottleTime now);

// A check allowed by throttleCheck goes to the hashing workers.
void throttleStarted(SignInThrottle& t, const AddressKeys& keys, bool isRegister, ThrottleTime now);

// It came back; wrongPassword counts it as a failure.
void throttleFinished(SignInThrottle& t, const AddressKeys& keys, bool isRegister, bool wrongPassword,
                      ThrottleTime now);

// The player-facing words for a refusal.
const char* throttleMessage(ThrottleVerdict v);
