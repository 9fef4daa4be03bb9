#include "server/accounts.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <sqlite3.h>

#include "server/log.h"

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS users (  id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT UNIQUE NOT NULL,  password TEXT NOT NULL);";

const char kWrong[] = "Wrong username or password";
const char kTaken[] = "Username already taken";

void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

// 1: found (stored filled), 0: no such user, -1: database error.
int readVerifier(Accounts& a, const std::string& user, std::string& stored) {
    std::lock_guard<std::mutex> lock(a.dbMtx);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(a.db, "SELECT password FROM users WHERE username=?", -1, &st, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(st);
        return -1;
    }
    int found = -1;
    if (sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC) ==
        SQLITE_OK) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(st, 0);
            int len = sqlite3_column_bytes(st, 0);
            stored.assign(text ? reinterpret_cast<const char*>(text) : "", text ? len : 0);
            found = 1;
        } else if (rc == SQLITE_DONE) {
            found = 0;
        }
    }
    sqlite3_finalize(st);
    return found;
}

// SQLITE_DONE when inserted, SQLITE_CONSTRAINT when the name is taken.
int insertUser(Accounts& a, const std::string& user, const char* verifier) {
    std::lock_guard<std::mutex> lock(a.dbMtx);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(a.db, "INSERT INTO users (username, password) VALUES (?, ?)", -1, &st,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return SQLITE_ERROR;
    }
    int rc = SQLITE_ERROR;
    if (sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC) ==
            SQLITE_OK &&
        sqlite3_bind_text(st, 2, verifier, -1, SQLITE_STATIC) == SQLITE_OK)
        rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return (rc & 0xff) == SQLITE_CONSTRAINT ? SQLITE_CONSTRAINT : rc;
}

AuthResult doRegister(Accounts& a, const AuthJob& job) {
    std::string existing;
    int found = readVerifier(a, job.user, existing);
    wipe(existing);
    if (found == 1) return AuthResult{false, false, kTaken};
    if (found < 0) return AuthResult{false, false, "Registration failed"};
    char verifier[kVerifierCap];
    if (!dbMakeVerifier(job.password.c_str(), a.iterations, verifier, sizeof verifier)) {
        logError("Could not make a password verifier for %s", printable(job.user).c_str());
        return AuthResult{false, false, "Registration failed"};
    }
    int rc = insertUser(a, job.user, verifier);
    OPENSSL_cleanse(verifier, sizeof verifier);
    if (rc == SQLITE_CONSTRAINT) return AuthResult{false, false, kTaken};
    if (rc != SQLITE_DONE) {
        logError("Could not store the account %s: %s", printable(job.user).c_str(), sqlite3_errstr(rc));
        return AuthResult{false, false, "Registration failed"};
    }
    logInfo("Registered: %s", printable(job.user).c_str());
    return AuthResult{true, false, "Account created"};
}

AuthResult doLogin(Accounts& a, const AuthJob& job) {
    std::string stored;
    int found = readVerifier(a, job.user, stored);
    if (found < 0) return AuthResult{false, false, "Sign-in failed, try again later"};
    // An unknown name costs the same hashing as a known one, so the answer
    // time does not tell which names exist.
    bool ok = false;
    if (found == 1 && stored.size() == strlen(stored.c_str()))
        ok = dbCheckVerifier(stored.c_str(), job.password.c_str());
    else
        dbCheckVerifier(a.unknownUserVerifier, job.password.c_str());
    wipe(stored);
    if (!ok) return AuthResult{false, true, kWrong};
    return AuthResult{true, false, "Welcome"};
}

// The waiting job of the address served longest ago, the oldest of its
// jobs: one address flooding sign-ins waits its turn behind everyone else
// rather than pushing them back. Under a.mtx.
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
    // Bounded like the queue: forgetting the turns only costs one round of fairness.
    if (a.lastServed.size() >= kMaxAuthJobs) a.lastServed.clear();
    a.lastServed[best->address] = ++a.turns;
    return best;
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
        }
        AuthResult r{false, false, "Server error"};
        try {
            r = job.isRegister ? doRegister(*a, job) : doLogin(*a, job);
        } catch (...) {
            logError("Sign-in of %s failed inside the server", printable(job.user).c_str());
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

const char* usernameProblem(const std::string& name) {
    if (name.empty() || name.size() > 32) return "Username must be 1 to 32 bytes long";
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
            return "Username may not contain quotes, backslashes or control characters";
    }
    return nullptr;
}

bool accountsOpen(Accounts& a, const std::string& path, int iterations, std::string& error) {
    a.iterations = iterations;
    if (sqlite3_open_v2(path.c_str(), &a.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = a.db ? sqlite3_errmsg(a.db) : "out of memory";
        sqlite3_close_v2(a.db);
        a.db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(a.db, 5000);
    char* err = nullptr;
    if (sqlite3_exec(a.db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
        error = err ? err : sqlite3_errmsg(a.db);
        sqlite3_free(err);
        sqlite3_close_v2(a.db);
        a.db = nullptr;
        return false;
    }
    // What unknown names are checked against: the cost of a new account.
    if (!dbMakeVerifier("unknown user", iterations, a.unknownUserVerifier,
                        sizeof a.unknownUserVerifier)) {
        error = "no random source for password salts";
        sqlite3_close_v2(a.db);
        a.db = nullptr;
        return false;
    }
    unsigned cores = std::thread::hardware_concurrency();
    // One core stays with the event loop.
    unsigned count = std::max(1u, std::min(4u, cores > 1 ? cores - 1 : 1u));
    try {
        for (unsigned i = 0; i < count; i++) a.workers.emplace_back(workerLoop, &a);
    } catch (...) {
        if (a.workers.empty()) {
            error = "cannot start a worker thread";
            sqlite3_close_v2(a.db);
            a.db = nullptr;
            return false;
        }
    }
    return true;
}

bool accountsSubmit(Accounts& a, AuthJob job) {
    {
        std::lock_guard<std::mutex> lock(a.mtx);
        if (a.stopping || a.jobs.size() >= kMaxAuthJobs) {
            wipe(job.password);
            return false;
        }
        a.jobs.push_back(std::move(job));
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
    }
    a.wake.notify_all();
    for (std::thread& t : a.workers)
        if (t.joinable()) t.join();
    a.workers.clear();
    if (a.db) sqlite3_close_v2(a.db);
    a.db = nullptr;
}
