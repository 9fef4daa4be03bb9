#include "server/throttle.h"

#include <iterator>

namespace {

void forgetOldRegistrations(const SignInThrottle& t, ThrottleEntry& e, ThrottleTime now) {
    while (!e.registrations.empty() && now - e.registrations.front() >= t.registrationWindow)
        e.registrations.pop_front();
}

void forgetOldFailures(const SignInThrottle& t, ThrottleEntry& e, ThrottleTime now) {
    if (e.failures > 0 && now - e.firstFailure >= t.window) e.failures = 0;
}

bool stale(const SignInThrottle& t, ThrottleEntry& e, ThrottleTime now) {
    forgetOldRegistrations(t, e, now);
    forgetOldFailures(t, e, now);
    return e.inFlight == 0 && now >= e.blockedUntil && e.failures == 0 && e.registrations.empty();
}

// Keeps the table small when many addresses come once and go away. If
// every entry is live (a flood of fresh addresses), the oldest windows go,
// but never one with a check in flight, whose return must find it.
void sweep(SignInThrottle& t, ThrottleTime now) {
    for (auto it = t.byAddress.begin(); it != t.byAddress.end();)
        it = stale(t, it->second, now) ? t.byAddress.erase(it) : std::next(it);
    while (t.byAddress.size() >= t.maxEntries) {
        auto oldest = t.byAddress.end();
        for (auto it = t.byAddress.begin(); it != t.byAddress.end(); ++it)
            if (it->second.inFlight == 0 &&
                (oldest == t.byAddress.end() || it->second.firstFailure < oldest->second.firstFailure))
                oldest = it;
        if (oldest == t.byAddress.end()) break;
        t.byAddress.erase(oldest);
    }
}

ThrottleEntry& entryFor(SignInThrottle& t, const std::string& address, ThrottleTime now) {
    auto it = t.byAddress.find(address);
    if (it != t.byAddress.end()) return it->second;
    if (t.byAddress.size() >= t.maxEntries) sweep(t, now);
    return t.byAddress[address];
}

// A limit of one address, as a key with that share has it.
long long shareOf(int limit, int share) { return static_cast<long long>(limit) * share; }

ThrottleVerdict checkKey(SignInThrottle& t, const AddressKey& k, bool isRegister, ThrottleTime now) {
    auto it = t.byAddress.find(k.key);
    if (it == t.byAddress.end()) return kThrottleAllow;
    ThrottleEntry& e = it->second;
    if (now < e.blockedUntil) return kThrottleLockedOut;
    forgetOldFailures(t, e, now);
    if (e.inFlight >= shareOf(t.maxInFlight, k.share)) return kThrottleBusy;
    if (!isRegister && t.maxFailures >= 1 && e.failures + e.guessesInFlight >= shareOf(t.maxFailures, k.share))
        return kThrottleLockedOut;
    if (isRegister) {
        forgetOldRegistrations(t, e, now);
        if (static_cast<long long>(e.registrations.size()) >= shareOf(t.maxRegistrations, k.share))
            return kThrottleRegistrations;
    }
    return kThrottleAllow;
}

}  // namespace

ThrottleVerdict throttleCheck(SignInThrottle& t, const AddressKeys& keys, bool isRegister, ThrottleTime now) {
    for (const AddressKey& k : keys) {
        ThrottleVerdict v = checkKey(t, k, isRegister, now);
        if (v != kThrottleAllow) return v;
    }
    return kThrottleAllow;
}

void throttleStarted(SignInThrottle& t, const AddressKeys& keys, bool isRegister, ThrottleTime now) {
    for (const AddressKey& k : keys) {
        ThrottleEntry& e = entryFor(t, k.key, now);
        e.inFlight++;
        if (isRegister)
            e.registrations.push_back(now);
        else
            e.guessesInFlight++;
    }
}

void throttleFinished(SignInThrottle& t, const AddressKeys& keys, bool isRegister, bool wrongPassword,
                      ThrottleTime now) {
    for (const AddressKey& k : keys) {
        ThrottleEntry& e = entryFor(t, k.key, now);
        if (e.inFlight > 0) e.inFlight--;
        if (!isRegister && e.guessesInFlight > 0) e.guessesInFlight--;
        if (!wrongPassword) continue;
        forgetOldFailures(t, e, now);
        if (e.failures == 0) e.firstFailure = now;
        e.failures++;
        if (t.maxFailures >= 1 && e.failures >= shareOf(t.maxFailures, k.share)) {
            e.blockedUntil = now + t.lockout;
            // A new window starts with the lockout, so the next failure after it
            // does not lock again at once.
            e.failures = 0;
            e.firstFailure = now;
        }
    }
}

const char* throttleMessage(ThrottleVerdict v) {
    switch (v) {
    case kThrottleLockedOut: return "Too many failed sign-ins, try again later";
    case kThrottleBusy: return "Too many sign-ins at once, try again in a moment";
    case kThrottleRegistrations: return "Too many new accounts from this address, try again later";
    case kThrottleAllow: break;
    }
    return "";
}
