#include "server/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <openssl/crypto.h>
#include <sqlite3.h>

#include "server/log.h"
#include "server/names.h"

namespace {

// name_key is casefold(NFC(username)). It is not UNIQUE: databases from
// before it may hold names that differ only in case, and those accounts
// stay. Registration refuses a key any row has instead.
const char kCreateUsers[] =
    "CREATE TABLE users (  id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT UNIQUE NOT NULL,  password TEXT NOT NULL,  name_key TEXT);";
const char kAddNameKey[] = "ALTER TABLE users ADD COLUMN name_key TEXT;";
const char kCreateKeyIndex[] = "CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key);";

// Owner-only: the file holds every player's password verifier.
const mode_t kDbMode = S_IRUSR | S_IWUSR;
const mode_t kOthersBits = S_IRWXG | S_IRWXO;
const int kBusyTimeoutMs = 5000;
const size_t kMaxReasonBytes = 200;   // of SQLite's account of a damaged file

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

bool bindText(sqlite3_stmt* st, int at, const std::string& text) {
    return sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) ==
           SQLITE_OK;
}

std::string columnText(sqlite3_stmt* st, int col) {
    const unsigned char* text = sqlite3_column_text(st, col);
    int len = sqlite3_column_bytes(st, col);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len))
                : std::string();
}

// The first column of every row sql gives; false, with the reason, on error.
bool queryColumn(sqlite3* db, const char* sql, int col, std::vector<std::string>& rows,
                 std::string& error) {
    rows.clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) rows.push_back(columnText(st, col));
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

bool exec(sqlite3* db, const char* sql, std::string& error) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    error = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return false;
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
    if (bindText(st, 1, user)) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            stored = columnText(st, 0);
            found = 1;
        } else if (rc == SQLITE_DONE) {
            found = 0;
        }
    }
    sqlite3_finalize(st);
    return found;
}

// 1: some row has this name or this key, 0: free, -1: database error.
// The caller holds dbMtx.
int nameTakenLocked(sqlite3* db, const std::string& name, const std::string& key) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM users WHERE name_key=? OR username=? LIMIT 1", -1, &st,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return -1;
    }
    int taken = -1;
    if (bindText(st, 1, key) && bindText(st, 2, name)) {
        int rc = sqlite3_step(st);
        taken = rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
    }
    sqlite3_finalize(st);
    return taken;
}

int nameTaken(Accounts& a, const std::string& name, const std::string& key) {
    std::lock_guard<std::mutex> lock(a.dbMtx);
    return nameTakenLocked(a.db, name, key);
}

// SQLITE_DONE when inserted, SQLITE_CONSTRAINT when the name or its key is
// taken. The check and the insert are one transaction under dbMtx, so of
// two registrations racing for "ann" and "Ann" only one gets in.
int insertUser(Accounts& a, const std::string& name, const std::string& key, const char* verifier) {
    std::lock_guard<std::mutex> lock(a.dbMtx);
    if (sqlite3_exec(a.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return SQLITE_ERROR;
    int rc = SQLITE_ERROR;
    int taken = nameTakenLocked(a.db, name, key);
    if (taken == 1) {
        rc = SQLITE_CONSTRAINT;
    } else if (taken == 0) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(a.db, "INSERT INTO users (username, password, name_key) VALUES (?, ?, ?)",
                               -1, &st, nullptr) == SQLITE_OK &&
            bindText(st, 1, name) && sqlite3_bind_text(st, 2, verifier, -1, SQLITE_STATIC) == SQLITE_OK &&
            bindText(st, 3, key))
            rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if ((rc & 0xff) == SQLITE_CONSTRAINT) rc = SQLITE_CONSTRAINT;
    }
    if (rc == SQLITE_DONE) {
        int commit = sqlite3_exec(a.db, "COMMIT", nullptr, nullptr, nullptr);
        if (commit == SQLITE_OK) return SQLITE_DONE;
        rc = commit;
    }
    sqlite3_exec(a.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

AuthResult doRegister(Accounts& a, const AuthJob& job) {
    // Stored in NFC, so an account has one spelling whatever keyboard or
    // system made the name; sign-in accepts either form.
    std::string name, key;
    const char* problem = usernameProblem(job.user);
    if (problem) return result(false, false, problem);
    if (!nameNfc(job.user, name) || !nameKey(name, key)) return result(false, false, kRegisterFailed);
    // Asked before the costly hash; asked again with the insert.
    int taken = nameTaken(a, name, key);
    if (taken == 1) return result(false, false, kTaken);
    if (taken < 0) return result(false, false, kRegisterFailed);
    char verifier[kVerifierCap];
    if (!dbMakeVerifier(job.password.c_str(), a.iterations, verifier, sizeof verifier)) {
        logError("Could not make a password verifier for %s", printable(name).c_str());
        return result(false, false, kRegisterFailed);
    }
    int rc = insertUser(a, name, key, verifier);
    OPENSSL_cleanse(verifier, sizeof verifier);
    if (rc == SQLITE_CONSTRAINT) return result(false, false, kTaken);
    if (rc != SQLITE_DONE) {
        logError("Could not store the account %s: %s", printable(name).c_str(), sqlite3_errstr(rc));
        return result(false, false, kRegisterFailed);
    }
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
    int found = readVerifier(a, name, stored);
    if (found == 0 && nameNfc(job.user, nfc) && nfc != job.user) {
        name = nfc;
        found = readVerifier(a, name, stored);
    }
    if (found < 0) return result(false, false, "Sign-in failed, try again later");
    bool usable = found == 1 && stored.size() == strlen(stored.c_str()) && !passwordHoldsNul(job.password) &&
                  !tooCostly(a, name, stored);
    // An unknown name or an unusable row costs the same hashing as a known
    // one, so the answer time does not tell which names exist.
    bool ok = false;
    if (usable)
        ok = dbCheckVerifier(stored.c_str(), job.password.c_str());
    else
        dbCheckVerifier(a.unknownUserVerifier, job.password.c_str());
    wipe(stored);
    if (!ok) return result(false, true, kWrong);
    return result(true, false, "Welcome", name);
}

// Makes the file owner-only before SQLite sees it, so it never exists with
// wider permissions; SQLite gives its -wal and -shm files the same mode.
// An existing file keeps its mode (the operator may share it with a backup
// group on purpose), with a warning when others may read it.
bool createPrivate(const std::string& path, std::string& error) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDbMode);
    if (fd >= 0) {
        // The umask may have taken bits away, never added; make it exact.
        bool ok = fchmod(fd, kDbMode) == 0;
        if (!ok) error = std::string("cannot set its mode: ") + strerror(errno);
        close(fd);
        if (ok) logInfo("Created the database %s, readable by its owner only", path.c_str());
        return ok;
    }
    if (errno != EEXIST) {
        error = strerror(errno);
        return false;
    }
    // A link could send the server's writes to a file it was never meant to
    // touch; a file of another user's is one that user can rewrite.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        error = strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        error = "it is a symbolic link; name the file itself";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & kOthersBits))
        logError("Warning: the database %s has mode %03o; it holds password verifiers, so "
                 "chmod 600 it unless others must read it",
                 path.c_str(), static_cast<unsigned>(st.st_mode & (S_IRWXU | kOthersBits)));
    return true;
}

// quick_check lists every fault on a line of its own; the log gets the
// first few on one line.
std::string oneLine(const std::string& text) {
    std::string out = text.substr(0, kMaxReasonBytes);
    std::replace(out.begin(), out.end(), '\n', ';');
    return out;
}

// A file SQLite cannot read, or one it reads with damage, stops the server
// here rather than losing registrations later.
bool checkIntact(sqlite3* db, std::string& error) {
    std::vector<std::string> rows;
    std::string why;
    if (queryColumn(db, "PRAGMA quick_check", 0, rows, why)) {
        if (rows.size() == 1 && rows[0] == "ok") return true;
        error = "it is damaged (quick_check: " + (rows.empty() ? std::string("no answer") : oneLine(rows[0])) + ")";
        return false;
    }
    int code = sqlite3_extended_errcode(db) & 0xff;
    if (code == SQLITE_NOTADB)
        error = "it is not an SQLite database (" + why + ")";
    else if (code == SQLITE_CORRUPT)
        error = "it is damaged (" + why + ")";
    else
        error = why;
    return false;
}

bool useWal(sqlite3* db, std::string& error) {
    std::vector<std::string> rows;
    if (!queryColumn(db, "PRAGMA journal_mode=WAL", 0, rows, error)) return false;
    if (rows.size() == 1 && rows[0] == "wal") return true;
    error = "cannot switch it to WAL mode (journal mode: " +
            (rows.empty() ? std::string("none") : rows[0]) + ")";
    return false;
}

// Fills the keys of rows stored before keys existed, or by an older server.
bool fillNameKeys(sqlite3* db, std::string& error) {
    std::vector<std::pair<sqlite3_int64, std::string>> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid, username FROM users WHERE name_key IS NULL", -1, &st,
                           nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(st, 0), columnText(st, 1));
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return false;
    if (rows.empty()) return true;
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    bool ok = sqlite3_prepare_v2(db, "UPDATE users SET name_key=? WHERE rowid=?", -1, &st, nullptr) ==
              SQLITE_OK;
    for (size_t i = 0; ok && i < rows.size(); i++) {
        // Bytes that are not UTF-8 key as themselves: no new name can
        // match them, and the row still signs in by its exact name.
        std::string key;
        if (!nameKey(rows[i].second, key)) key = rows[i].second;
        ok = bindText(st, 1, key) && sqlite3_bind_int64(st, 2, rows[i].first) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    }
    if (!ok) error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (ok && !exec(db, "COMMIT", error)) ok = false;
    if (!ok) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    logInfo("Filled the name keys of %zu older accounts", rows.size());
    return true;
}

// The columns of the users table, none when there is no such table yet;
// a table without the ones the server reads is refused. Only reads, so a
// refused file stays as it was.
bool readColumns(sqlite3* db, std::set<std::string>& have, std::string& error) {
    std::vector<std::string> columns;
    if (!queryColumn(db, "PRAGMA table_info(users)", 1, columns, error)) return false;
    have = std::set<std::string>(columns.begin(), columns.end());
    if (!have.empty() && (!have.count("username") || !have.count("password"))) {
        error = "its users table lacks the username and password columns";
        return false;
    }
    return true;
}

// The users table, made when missing and brought up to date when older.
bool prepareSchema(sqlite3* db, const std::set<std::string>& have, std::string& error) {
    if (have.empty()) {
        if (!exec(db, kCreateUsers, error)) return false;
    } else if (!have.count("name_key") && !exec(db, kAddNameKey, error)) {
        return false;
    }
    if (!exec(db, kCreateKeyIndex, error) || !fillNameKeys(db, error)) return false;
    std::vector<std::string> shared;
    if (!queryColumn(db, "SELECT name_key FROM users GROUP BY name_key HAVING COUNT(*) > 1", 0, shared,
                     error))
        return false;
    if (!shared.empty())
        logInfo("%zu names are held by more than one older account differing only in case; "
                "they all stay, and no new account can take them",
                shared.size());
    return true;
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
        AuthResult r = result(false, false, "Server error");
        try {
            r = job.isRegister ? doRegister(*a, job) : doLogin(*a, job);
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

bool closeWith(Accounts& a, std::string& error, const std::string& why) {
    error = why;
    sqlite3_close_v2(a.db);
    a.db = nullptr;
    return false;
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

bool accountsOpen(Accounts& a, const std::string& path, int iterations, std::string& error) {
    a.iterations = iterations;
    if (!createPrivate(path, error)) return false;
    // No SQLITE_OPEN_CREATE: the file exists by now, and SQLite would make
    // a missing one with the umask's wider mode.
    // NOFOLLOW: a link put there after the check above is refused all the same.
    if (sqlite3_open_v2(path.c_str(), &a.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return closeWith(a, error, a.db ? sqlite3_errmsg(a.db) : "out of memory");
    sqlite3_busy_timeout(a.db, kBusyTimeoutMs);
    std::string why;
    std::set<std::string> columns;
    if (!checkIntact(a.db, why) || !readColumns(a.db, columns, why) || !useWal(a.db, why) ||
        !prepareSchema(a.db, columns, why))
        return closeWith(a, error, why);
    // What unknown names are checked against: the cost of a new account.
    if (!dbMakeVerifier("unknown user", iterations, a.unknownUserVerifier,
                        sizeof a.unknownUserVerifier))
        return closeWith(a, error, "no random source for password salts");
    unsigned cores = std::thread::hardware_concurrency();
    // One core stays with the event loop.
    unsigned count = std::max(1u, std::min(4u, cores > 1 ? cores - 1 : 1u));
    if (a.workerCount > 0) count = a.workerCount;
    try {
        for (unsigned i = 0; i < count; i++) a.workers.emplace_back(workerLoop, &a);
    } catch (...) {
        if (a.workers.empty()) return closeWith(a, error, "cannot start a worker thread");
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
