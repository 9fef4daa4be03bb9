#include "server/accounts.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "server/log.h"
#include "server/messages.h"
#include "server/metrics.h"
#include "server/names.h"

namespace {

const char kWrong[] = "Wrong username or password";
const char kTaken[] = "Username already taken";
const char kRegisterFailed[] = "Registration failed";

AuthResult result(bool ok, bool wrongPassword, const char* message, const std::string& name = "") {
    AuthResult r;
    r.ok = ok;
    r.wrongPassword = wrongPassword;
    r.message = message;
    r.name = name;
    return r;
}

AuthResult refusal(const char* code, const char* message, bool wrongPassword = false) {
    AuthResult r = result(false, wrongPassword, message);
    r.code = code;
    return r;
}

// Nothing was checked: not a wrong password, and the player may try again.
AuthResult unavailable() {
    AuthResult r = refusal(kCodeUnavailable, kStoreUnavailableMessage);
    r.unavailable = true;
    return r;
}

AuthResult takenResult() {
    AuthResult r = refusal(kCodeNameTaken, kTaken);
    r.taken = true;
    return r;
}

AuthResult doRegister(Accounts& a, const AuthJob& job) {
    // Stored in NFC, so an account has one spelling whatever keyboard or
    // system made the name; sign-in accepts either form.
    std::string name, key;
    const char* problem = usernameProblem(job.user);
    if (problem) return refusal(usernameProblemCode(problem), problem);
    if (!nameNfc(job.user, name) || !nameKey(name, key)) return refusal(kCodeRegisterFailed, kRegisterFailed);
    // Asked before the costly hash; asked again with the insert.
    bool taken = false;
    StoreStatus st = storeNameTaken(*a.store, name, key, taken);
    if (st == kStoreUnavailable) return unavailable();
    if (st != kStoreOk) return refusal(kCodeRegisterFailed, kRegisterFailed);
    if (taken) return takenResult();
    char verifier[kVerifierCap];
    if (!dbMakeVerifier(job.password.c_str(), a.iterations, verifier, sizeof verifier)) {
        logError("Could not make a password verifier for %s", printable(name).c_str());
        return refusal(kCodeRegisterFailed, kRegisterFailed);
    }
    st = storeAddUser(*a.store, name, key, verifier, taken);
    OPENSSL_cleanse(verifier, sizeof verifier);
    if (st == kStoreUnavailable) return unavailable();
    if (st != kStoreOk) {
        logError("Could not store the account %s", printable(name).c_str());
        return refusal(kCodeRegisterFailed, kRegisterFailed);
    }
    if (taken) return takenResult();
    logInfo("Registered: %s", printable(name).c_str());
    return result(true, false, "Account created", name);
}

// Whether checking stored would cost far more than a verifier this server
// makes; such a row is logged and signs nobody in.
bool tooCostly(const Accounts& a, const std::string& name, const std::string& stored) {
    int claimed = dbVerifierIterations(stored.c_str());
    long long limit = static_cast<long long>(kMaxIterationsFactor) * a.iterations;
    if (claimed <= limit) return false;
    logError("The password entry of %s is damaged: it claims %d PBKDF2 iterations, over %d times "
             "--iterations %d; nobody can sign in to it until it is reset",
             printable(name).c_str(), claimed, kMaxIterationsFactor, a.iterations);
    return true;
}

AuthResult doLogin(Accounts& a, const AuthJob& job) {
    // The name exactly as stored, else its NFC form (new accounts are
    // stored that way). Never by case: "Ann" is not ann's account.
    std::string name = job.user, stored, nfc;
    bool found = false;
    StoreStatus st = storeReadVerifier(*a.store, name, found, stored);
    if (st == kStoreOk && !found && nameNfc(job.user, nfc) && nfc != job.user) {
        name = nfc;
        st = storeReadVerifier(*a.store, name, found, stored);
    }
    if (st == kStoreUnavailable) return unavailable();
    if (st != kStoreOk) return refusal(kCodeSignInFailed, "Sign-in failed, try again later");
    bool usable = found && stored.size() == strlen(stored.c_str()) && !passwordHoldsNul(job.password) &&
                  !tooCostly(a, name, stored);
    // An unknown name or an unusable row costs the same hashing as a known
    // one, so the answer time does not tell which names exist.
    bool ok = false;
    if (usable)
        ok = dbCheckVerifier(stored.c_str(), job.password.c_str());
    else
        dbCheckVerifier(a.unknownUserVerifier, job.password.c_str());
    wipe(stored);
    if (!ok) return refusal(kCodeWrongCredentials, kWrong, true);
    return result(true, false, "Welcome", name);
}

void workerLoop(Accounts* a) {
    for (;;) {
        AuthJob job;
        {
            std::unique_lock<std::mutex> lock(a->mtx);
            a->wake.wait(lock, [a] { return a->stopping || !a->jobs.empty(); });
            if (a->stopping) return;
            // Copied, then the queued password wiped where it lay.
            auto next = fairestJob(*a);
            job = *next;
            wipe(next->password);
            a->jobs.erase(next);
            metrics().hashQueue.store(static_cast<int64_t>(a->jobs.size()), std::memory_order_relaxed);
        }
        histogramSince(metrics().hashWait, job.queued);
        AuthResult r = refusal(kCodeServerError, "Server error");
        try {
            r = job.isRegister ? doRegister(*a, job) : doLogin(*a, job);
            // Read here, so the loop has it with the answer and never waits.
            if (r.ok && storeLoadProgress(*a->store, r.name, r.progress) != kStoreOk) r = unavailable();
            if (r.ok && readStanding(*a->store, r.name, job.ip, r.standing) != kStoreOk) r = unavailable();
        } catch (...) {
            logError("Sign-in of %s failed inside the server", refusedName(job.user).c_str());
        }
        wipe(job.password);
        try {
            if (job.done) job.done(r);
        } catch (...) {
            logError("Could not hand a sign-in result back");
        }
    }
}

}  // namespace

void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

std::deque<AuthJob>::iterator fairestJob(Accounts& a) {
    auto best = a.jobs.begin();
    uint64_t bestTurn = UINT64_MAX;
    for (auto it = a.jobs.begin(); it != a.jobs.end(); ++it) {
        auto seen = a.lastServed.find(it->address);
        uint64_t turn = seen == a.lastServed.end() ? 0 : seen->second;
        if (turn < bestTurn) {
            best = it;
            bestTurn = turn;
        }
    }
    // Bounded like the queue. The address served longest ago goes: it comes
    // back as never served, first in line, where it was anyway. Forgetting
    // them all would put a flooding address level with everyone again.
    if (a.lastServed.size() >= kMaxAuthJobs && !a.lastServed.count(best->address)) {
        auto oldest = std::min_element(a.lastServed.begin(), a.lastServed.end(),
                                       [](const std::pair<const std::string, uint64_t>& x,
                                          const std::pair<const std::string, uint64_t>& y) {
                                           return x.second < y.second;
                                       });
        a.lastServed.erase(oldest);
    }
    a.lastServed[best->address] = ++a.turns;
    return best;
}

const char* usernameProblem(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) return "Username must be 1 to 32 bytes long";
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
            return "Username may not contain quotes, backslashes or control characters";
    }
    return nameProblem(name);
}

bool accountsOpen(Accounts& a, Store& store, int iterations, std::string& error) {
    a.store = &store;
    a.iterations = iterations;
    // What unknown names are checked against: the cost of a new account.
    if (!dbMakeVerifier("unknown user", iterations, a.unknownUserVerifier, sizeof a.unknownUserVerifier)) {
        error = "no random source for password salts";
        return false;
    }
    unsigned cores = std::thread::hardware_concurrency();
    // One core stays with the event loop.
    unsigned count = std::max(1u, std::min(4u, cores > 1 ? cores - 1 : 1u));
    if (a.workerCount > 0) count = a.workerCount;
    try {
        for (unsigned i = 0; i < count; i++) a.workers.emplace_back(workerLoop, &a);
    } catch (...) {
        if (a.workers.empty()) {
            error = "cannot start a worker thread";
            return false;
        }
    }
    return true;
}

bool accountsOpen(Accounts& a, const std::string& target, int iterations, std::string& error) {
    a.own.reset(new Store());
    if (storeOpen(*a.own, target, error) && accountsOpen(a, *a.own, iterations, error)) return true;
    storeClose(*a.own);
    a.own.reset();
    return false;
}

bool accountsSubmit(Accounts& a, AuthJob job) {
    {
        std::lock_guard<std::mutex> lock(a.mtx);
        if (a.stopping || a.jobs.size() >= kMaxAuthJobs) {
            wipe(job.password);
            return false;
        }
        job.queued = std::chrono::steady_clock::now();
        a.jobs.push_back(std::move(job));
        metrics().hashQueue.store(static_cast<int64_t>(a.jobs.size()), std::memory_order_relaxed);
    }
    a.wake.notify_one();
    return true;
}

void accountsClose(Accounts& a) {
    {
        std::lock_guard<std::mutex> lock(a.mtx);
        a.stopping = true;
        for (AuthJob& j : a.jobs) wipe(j.password);
        a.jobs.clear();
        metrics().hashQueue.store(0, std::memory_order_relaxed);
    }
    a.wake.notify_all();
    for (std::thread& t : a.workers)
        if (t.joinable()) t.join();
    a.workers.clear();
    if (a.own) storeClose(*a.own);
    a.own.reset();
    a.store = nullptr;
}

const char* usernameProblemCode(const char* problem) {
    return problem && strcmp(problem, kNameReservedProblem) == 0 ? kCodeNameReserved : kCodeBadName;
}
