// Slows password guessing and keeps the hashing fair between addresses.
// An address may have only a few sign-ins being checked at once; those in
// flight count with the failures of the last minute, so a burst of
// parallel guesses gets no more checked than a slow one; too many
// failures lock the address out for a while, without any hashing spent
// on it. New accounts have their own hourly budget per address. Every
// rule holds for each key of a connection (addressKeys), a coarser key
// with its share of the limits.
// Guesses at one account are slowed whatever addresses they come from:
// see AccountThrottle below.
// Event-loop thread only; the caller passes the clock in.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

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

// A check allowed by throttleCheck goes to the hashing workers (or waits
// for its turn at the account, which counts the same).
void throttleStarted(SignInThrottle& t, const AddressKeys& keys, bool isRegister, ThrottleTime now);

// It came back, or was given up; wrongPassword counts it as a failure.
void throttleFinished(SignInThrottle& t, const AddressKeys& keys, bool isRegister, bool wrongPassword,
                      ThrottleTime now);

// The player-facing words for a refusal.
const char* throttleMessage(ThrottleVerdict v);
// The code of that refusal on the wire (server/messages.h); "" for kThrottleAllow.
const char* throttleCode(ThrottleVerdict v);

// ---- Guesses at one account ----------------------------------------------------
// After a few free failures at a name, each further sign-in at it waits for
// its turn: a delay after the last failure, doubling with each failure up to
// a cap, and one check at a time, so guesses sent in parallel from many
// addresses are checked no faster than guesses sent one by one. Nobody is
// refused: the owner's sign-in waits at most the delay in force, since at
// each turn the waiting sign-in from the address served longest ago (never,
// for the owner's) goes first, the newest among equals: an attacker's
// waiting guesses are older than the owner's. Failures are forgotten after
// a quiet spell. Keyed by the name as typed, whether an account has it or
// not, so a delay tells nothing about which names exist; the table is
// bounded, and a full one forgets the names with the fewest failures first.

struct AccountWaiter {
    uint64_t ticket;         // the caller's name for this sign-in
    std::string from;        // the key it is served by
    ThrottleTime since;
};

struct AccountEntry {
    int failures = 0;
    ThrottleTime lastFailure;
    bool checking = false;                    // a password at this name is being hashed
    std::vector<AccountWaiter> waiting;
    std::map<std::string, uint64_t> served;   // key -> the turn its last check started at
};

struct AccountThrottle {
    int freeFailures = 3;
    std::chrono::seconds firstDelay{4};
    std::chrono::seconds maxDelay{60};
    std::chrono::seconds forgetAfter{900};   // without a failure
    size_t maxEntries = 4096;
    uint64_t turns = 0;
    std::map<std::string, AccountEntry> byName;
};

// Keys remembered per name for the order of turns; the one served longest
// ago goes first.
const size_t kMaxServedPerName = 64;

enum AccountOutcome { kAccountRightPassword, kAccountWrongPassword, kAccountNotChecked };

// The wait after `failures` failures at a name: none for the free ones,
// then firstDelay, doubling with each failure, at most maxDelay.
std::chrono::seconds accountDelay(const AccountThrottle& t, int failures);

// A sign-in at name: true when it may be checked now (the name is then
// busy until accountFinished); false when it waits under ticket for
// accountDue to give it its turn. from is the key turns are shared by.
bool accountAsk(AccountThrottle& t, const std::string& name, uint64_t ticket, const std::string& from,
                ThrottleTime now);

// When the next check at name may start; a time already past when now.
ThrottleTime accountNextTurn(AccountThrottle& t, const std::string& name, ThrottleTime now);

struct AccountCall {
    std::string name;
    uint64_t ticket;
};

// The waiting sign-ins whose turn has come, at most one a name, each name
// now busy until accountFinished.
std::vector<AccountCall> accountDue(AccountThrottle& t, ThrottleTime now);

// The check at name came back, or was never made.
void accountFinished(AccountThrottle& t, const std::string& name, AccountOutcome outcome, ThrottleTime now);

// A waiting sign-in given up (its connection went).
void accountWithdraw(AccountThrottle& t, const std::string& name, uint64_t ticket);
