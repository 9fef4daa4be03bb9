/*
 * Two separate limits on signing in. SignInThrottle keeps, per address key, the checks in flight,
 * a window of wrong passwords and recent registrations, each limit scaled by the key's share;
 * callers ask throttleCheck, call throttleStarted when a check begins and throttleFinished with
 * the same keys and isRegister when it ends. AccountThrottle lets one password check per account
 * name run at a time, makes later turns wait a delay that doubles with wrong guesses, and hands
 * queued tickets out through accountDue, fairly among sources. Both tables are capped at
 * maxEntries and evict idle entries to make room.
 */
#include "server/throttle.h"

#include <algorithm>
#include <iterator>

#include "server/messages.h"

namespace {

void forgetOldRegistrations(const SignInThrottle& t, ThrottleEntry& e, ThrottleTime now) {
    while (!e.registrations.empty() && now - e.registrations.front() >= t.registrationWindow)
        e.registrations.pop_front();
}

void forgetOldFailures(const SignInThrottle& t, ThrottleEntry& e, ThrottleTime now) {
    // The failure window is fixed from the first failure, not sliding: once window has passed
    // since it, the whole count goes at once.
    if (e.failures > 0 && now - e.firstFailure >= t.window) e.failures = 0;
}

bool stale(const SignInThrottle& t, ThrottleEntry& e, ThrottleTime now) {
    forgetOldRegistrations(t, e, now);
    forgetOldFailures(t, e, now);
    // Stale means nothing to remember: no check running, no lockout, no counted failures or
    // registrations in their windows.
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
        // Every remaining entry has a check in flight, so the table is allowed to grow past
        // maxEntries.
        if (oldest == t.byAddress.end()) break;
        t.byAddress.erase(oldest);
    }
}

ThrottleEntry& entryFor(SignInThrottle& t, const std::string& address, ThrottleTime now) {
    auto it = t.byAddress.find(address);
    if (it != t.byAddress.end()) return it->second;
    // The sweep only runs when a new key would be added to a full table.
    if (t.byAddress.size() >= t.maxEntries) sweep(t, now);
    return t.byAddress[address];
}

// A limit of one address, as a key with that share has it.
long long shareOf(int limit, int share) { return static_cast<long long>(limit) * share; }

// A key never seen allows everything; no entry is made here, only by throttleStarted. Guesses
// still in flight count with past failures, so parallel sign-ins cannot together exceed the limit:
// with maxFailures 5 and share 1, three failures and two running guesses lock out a third guess. A
// maxFailures below 1 turns the failure lockout off.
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
    // Keys are tried in order and the first refusal is the answer.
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
        // Entries with a check in flight are never swept, so this normally finds the entry
        // throttleStarted made.
        ThrottleEntry& e = entryFor(t, k.key, now);
        if (e.inFlight > 0) e.inFlight--;
        if (!isRegister && e.guessesInFlight > 0) e.guessesInFlight--;
        if (!wrongPassword) continue;
        forgetOldFailures(t, e, now);
        if (e.failures == 0) e.firstFailure = now;
        e.failures++;
        // Example: maxFailures 5 and share 2 lock the key on its 10th wrong password within the
        // window, until now plus lockout.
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
    // No verdict text for kThrottleAllow or any other value.
    return "";
}

const char* throttleCode(ThrottleVerdict v) {
    switch (v) {
    case kThrottleLockedOut: return kCodeLockedOut;
    case kThrottleBusy: return kCodeSignInsBusy;
    case kThrottleRegistrations: return kCodeTooManyAccounts;
    case kThrottleAllow: break;
    }
    return "";
}

// ---- Guesses at one account ----------------------------------------------------

namespace {

bool idle(const AccountEntry& e) { return !e.checking && e.waiting.empty(); }

void forgetQuietFailures(const AccountThrottle& t, AccountEntry& e, ThrottleTime now) {
    if (e.failures > 0 && now - e.lastFailure >= t.forgetAfter) e.failures = 0;
}

ThrottleTime turnOf(const AccountThrottle& t, const AccountEntry& e) {
    // No failures: the turn is open at any time.
    if (e.failures == 0) return ThrottleTime::min();
    return e.lastFailure + accountDelay(t, e.failures);
}

// A name that tells nothing any more goes at once.
void dropIfEmpty(AccountThrottle& t, std::map<std::string, AccountEntry>::iterator it) {
    // Erases it, so callers must not use the iterator afterwards.
    if (idle(it->second) && it->second.failures == 0) t.byName.erase(it);
}

// Room for one more name: forgotten ones go first, then the idle ones with
// the fewest failures, the oldest of those first: flooding the table with
// fresh names does not wipe out the failures at a name under attack. Names
// being checked or waited on stay (as many as there are connections).
void makeRoom(AccountThrottle& t, ThrottleTime now) {
    for (auto it = t.byName.begin(); it != t.byName.end();) {
        forgetQuietFailures(t, it->second, now);
        // The next iterator is taken first because dropIfEmpty may erase it.
        auto next = std::next(it);
        dropIfEmpty(t, it);
        it = next;
    }
    while (t.byName.size() >= t.maxEntries) {
        auto weakest = t.byName.end();
        for (auto it = t.byName.begin(); it != t.byName.end(); ++it) {
            const AccountEntry& e = it->second;
            if (!idle(e)) continue;
            if (weakest == t.byName.end() || e.failures < weakest->second.failures ||
                (e.failures == weakest->second.failures && e.lastFailure < weakest->second.lastFailure))
                weakest = it;
        }
        if (weakest == t.byName.end()) break;
        t.byName.erase(weakest);
    }
}

AccountEntry& accountEntry(AccountThrottle& t, const std::string& name, ThrottleTime now) {
    auto it = t.byName.find(name);
    if (it != t.byName.end()) return it->second;
    if (t.byName.size() >= t.maxEntries) makeRoom(t, now);
    return t.byName[name];
}

void startTurn(AccountThrottle& t, AccountEntry& e, const std::string& from) {
    e.checking = true;
    // served records, for the source, the number of this turn; turns only rises, so a higher
    // number means served more recently. Past kMaxServedPerName sources, the one served longest
    // ago is forgotten.
    e.served[from] = ++t.turns;
    if (e.served.size() <= kMaxServedPerName) return;
    auto oldest = e.served.begin();
    for (auto it = e.served.begin(); it != e.served.end(); ++it)
        if (it->second < oldest->second) oldest = it;
    e.served.erase(oldest);
}

// The waiter whose key was served longest ago (never beats any turn), the
// newest among equals.
std::vector<AccountWaiter>::iterator nextWaiter(AccountEntry& e) {
    // Needs a non-empty waiting list, as accountDue ensures. A source never served counts as turn
    // 0, so a source flooding one name cannot starve a new one.
    auto best = e.waiting.end();
    uint64_t bestTurn = 0;
    for (auto it = e.waiting.begin(); it != e.waiting.end(); ++it) {
        auto seen = e.served.find(it->from);
        uint64_t turn = seen == e.served.end() ? 0 : seen->second;
        if (best == e.waiting.end() || turn < bestTurn || (turn == bestTurn && it->since >= best->since)) {
            best = it;
            bestTurn = turn;
        }
    }
    return best;
}

}  // namespace

// Example with freeFailures 3, firstDelay 1 s and maxDelay 60 s: 2 failures wait 0 s, 3 wait 1 s,
// 4 wait 2 s, 9 double six times to 64 s and are capped at 60 s.
std::chrono::seconds accountDelay(const AccountThrottle& t, int failures) {
    if (failures < t.freeFailures) return std::chrono::seconds(0);
    std::chrono::seconds d = t.firstDelay;
    // Doubling stops at the cap, so a long run of failures cannot overflow.
    for (int i = t.freeFailures; i < failures && d < t.maxDelay; i++) d *= 2;
    return std::min(d, t.maxDelay);
}

// True means the caller may check now; false queues the ticket, which a later accountDue returns,
// or accountWithdraw removes.
bool accountAsk(AccountThrottle& t, const std::string& name, uint64_t ticket, const std::string& from,
                ThrottleTime now) {
    AccountEntry& e = accountEntry(t, name, now);
    forgetQuietFailures(t, e, now);
    if (idle(e) && now >= turnOf(t, e)) {
        startTurn(t, e, from);
        return true;
    }
    e.waiting.push_back(AccountWaiter{ticket, from, now});
    return false;
}

// For timing the next accountDue: now for an unknown name or an open turn, otherwise when the
// delay ends.
ThrottleTime accountNextTurn(AccountThrottle& t, const std::string& name, ThrottleTime now) {
    auto it = t.byName.find(name);
    if (it == t.byName.end()) return now;
    forgetQuietFailures(t, it->second, now);
    return std::max(now, turnOf(t, it->second));
}

// At most one ticket per name per call, and each name handed a turn is marked checking until
// accountFinished.
std::vector<AccountCall> accountDue(AccountThrottle& t, ThrottleTime now) {
    std::vector<AccountCall> due;
    for (auto& kv : t.byName) {
        AccountEntry& e = kv.second;
        if (e.checking || e.waiting.empty()) continue;
        forgetQuietFailures(t, e, now);
        if (now < turnOf(t, e)) continue;
        auto w = nextWaiter(e);
        due.push_back(AccountCall{kv.first, w->ticket});
        startTurn(t, e, w->from);
        e.waiting.erase(w);
    }
    return due;
}

void accountFinished(AccountThrottle& t, const std::string& name, AccountOutcome outcome, ThrottleTime now) {
    auto it = t.byName.find(name);
    if (it == t.byName.end()) return;
    AccountEntry& e = it->second;
    e.checking = false;
    // Only a wrong password changes the count; quiet failures are forgotten first, so the delay
    // restarts after forgetAfter.
    if (outcome == kAccountWrongPassword) {
        forgetQuietFailures(t, e, now);
        e.failures++;
        e.lastFailure = now;
    }
    dropIfEmpty(t, it);
}

void accountWithdraw(AccountThrottle& t, const std::string& name, uint64_t ticket) {
    auto it = t.byName.find(name);
    if (it == t.byName.end()) return;
    std::vector<AccountWaiter>& w = it->second.waiting;
    // Only the first waiter with this ticket is removed; an unknown ticket changes nothing.
    for (auto at = w.begin(); at != w.end(); ++at)
        if (at->ticket == ticket) {
            w.erase(at);
            break;
        }
    dropIfEmpty(t, it);
}
