#include "server/store.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include "core/goods.h"
#include "server/log.h"
#include "server/metrics.h"
#include "server/names.h"

namespace {

typedef std::chrono::steady_clock Clock;

// libpq's messages end in a line feed and may hold more.
std::string oneLineOf(const char* text) {
    std::string out = text ? text : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// ---- The tables ----------------------------------------------------------------

// name_key is casefold(NFC(username)). In SQLite it is not UNIQUE: files
// from before it may hold names that differ only in case, and those
// accounts stay. Registration refuses a key any row has instead. A
// PostgreSQL database is always new to this server, so there it is unique.
const char kCreateUsersSqlite[] =
    "CREATE TABLE users (  id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT UNIQUE NOT NULL,  password TEXT NOT NULL,  name_key TEXT);";
const char kAddNameKey[] = "ALTER TABLE users ADD COLUMN name_key TEXT;";
const char kCreateKeyIndex[] = "CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key);";
const char kCreateUsersPg[] =
    "CREATE TABLE IF NOT EXISTS users (id BIGSERIAL PRIMARY KEY, username TEXT UNIQUE NOT NULL,"
    " password TEXT NOT NULL, name_key TEXT UNIQUE)";
// Both kinds read these the same way.
const char kCreateProgress[] =
    "CREATE TABLE IF NOT EXISTS progress (account TEXT PRIMARY KEY, hips INTEGER NOT NULL DEFAULT 0,"
    " ak INTEGER NOT NULL DEFAULT 0, armor INTEGER NOT NULL DEFAULT 0, kills INTEGER NOT NULL DEFAULT 0,"
    " best_wave INTEGER NOT NULL DEFAULT 0, runs INTEGER NOT NULL DEFAULT 0, won INTEGER NOT NULL DEFAULT 0)";
// A credit's id, kept so that a credit tried again after a lost answer is
// not counted twice.
const char kCreateCredits[] = "CREATE TABLE IF NOT EXISTS credits (id TEXT PRIMARY KEY, account TEXT NOT NULL)";
// Bans and mutes, and who may moderate; a name is kept by its key.
const char kCreateSanctions[] =
    "CREATE TABLE IF NOT EXISTS sanctions (kind TEXT NOT NULL, target TEXT NOT NULL, issued_by TEXT NOT NULL,"
    " issued_at BIGINT NOT NULL, reason TEXT NOT NULL, ends_at BIGINT NOT NULL, PRIMARY KEY (kind, target))";
const char kCreateRoles[] = "CREATE TABLE IF NOT EXISTS roles (account_key TEXT PRIMARY KEY, role TEXT NOT NULL)";
const char kCreateReports[] =
    "CREATE TABLE IF NOT EXISTS reports (reporter TEXT NOT NULL, target TEXT NOT NULL, reason TEXT NOT NULL,"
    " made_at BIGINT NOT NULL)";
// Servers starting at once make the tables one at a time.
const char kSchemaLockPg[] = "SELECT pg_advisory_xact_lock(7203460129)";

// Placeholders are written $1, $2...; SQLite reads them as ?1, ?2.
const char kSelectProgress[] =
    "SELECT hips, ak, armor, kills, best_wave, runs, won FROM progress WHERE account = $1";
const char kInsertCredit[] = "INSERT INTO credits (id, account) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING";
const char kAddProgress[] =
    "INSERT INTO progress (account, hips, kills, best_wave, runs, won) VALUES ($1, $2, $3, $4, $5, $6)"
    " ON CONFLICT (account) DO UPDATE SET hips = progress.hips + excluded.hips,"
    " kills = progress.kills + excluded.kills,"
    " best_wave = CASE WHEN excluded.best_wave > progress.best_wave THEN excluded.best_wave"
    " ELSE progress.best_wave END,"
    " runs = progress.runs + excluded.runs, won = progress.won + excluded.won";
const char kEnsureProgress[] = "INSERT INTO progress (account) VALUES ($1) ON CONFLICT (account) DO NOTHING";
// The price is taken only while the balance covers it (and a kept good is
// not owned yet): the row's lock makes a second buyer see the first's result.
const char* const kBuySql[kGoodCount] = {
    "UPDATE progress SET hips = hips - $2 WHERE account = $1 AND hips >= $2",
    "UPDATE progress SET hips = hips - $2, ak = 1 WHERE account = $1 AND hips >= $2 AND ak = 0",
    "UPDATE progress SET hips = hips - $2, armor = 1 WHERE account = $1 AND hips >= $2 AND armor = 0",
};
const int kOwnedColumn[kGoodCount] = {-1, 1, 2};   // in kSelectProgress; -1: not kept
const char kSelectVerifier[] = "SELECT password FROM users WHERE username = $1";
const char kSelectTaken[] = "SELECT 1 FROM users WHERE name_key = $1 OR username = $2 LIMIT 1";
const char kInsertUser[] = "INSERT INTO users (username, password, name_key) VALUES ($1, $2, $3)";
const char kPutSanction[] =
    "INSERT INTO sanctions (kind, target, issued_by, issued_at, reason, ends_at) VALUES ($1, $2, $3, $4, $5, $6)"
    " ON CONFLICT (kind, target) DO UPDATE SET issued_by = excluded.issued_by, issued_at = excluded.issued_at,"
    " reason = excluded.reason, ends_at = excluded.ends_at";
const char kDropSanction[] = "DELETE FROM sanctions WHERE kind = $1 AND target = $2";
const char kActiveSanctions[] =
    "SELECT kind, target, issued_by, issued_at, reason, ends_at FROM sanctions WHERE ends_at = 0 OR ends_at > $1"
    " ORDER BY issued_at";
const char kPutRole[] =
    "INSERT INTO roles (account_key, role) VALUES ($1, $2) ON CONFLICT (account_key) DO UPDATE SET role = excluded.role";
const char kDropRole[] = "DELETE FROM roles WHERE account_key = $1";
const char kSelectRole[] = "SELECT role FROM roles WHERE account_key = $1";
const char kInsertReport[] = "INSERT INTO reports (reporter, target, reason, made_at) VALUES ($1, $2, $3, $4)";
const char kSelectReports[] =
    "SELECT reporter, target, reason, made_at FROM reports ORDER BY made_at DESC LIMIT $1";
const char kSelectAccount[] = "SELECT username FROM users WHERE name_key = $1 ORDER BY username LIMIT 1";

// ---- Statements over either kind -------------------------------------------------

enum RunResult { kRunOk = 0, kRunConflict, kRunDown, kRunError };

struct Arg {
    bool number;
    long long n;
    std::string text;
};
Arg num(long long n) { return Arg{true, n, std::to_string(n)}; }
Arg str(const std::string& s) { return Arg{false, 0, s}; }

typedef std::vector<std::vector<std::string>> Rows;

// One call's hold on a connection: the SQLite one under its lock, or a
// PostgreSQL one of the pool.
struct Conn {
    Store* store = nullptr;
    std::unique_lock<std::mutex> lock;
    PGconn* pg = nullptr;
    Clock::time_point deadline;
    bool broken = false;   // dropped rather than kept
};

const char kPostgresScheme[] = "postgresql://";
const char kPostgresShortScheme[] = "postgres://";

bool startsWith(const std::string& s, const char* head) { return s.compare(0, strlen(head), head) == 0; }

RunResult sqliteRun(sqlite3* db, const char* sql, const std::vector<Arg>& args, Rows* rows, long* changed) {
    std::string text = sql;
    std::replace(text.begin(), text.end(), '$', '?');
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        logError("Database statement refused: %s", sqlite3_errmsg(db));
        sqlite3_finalize(st);
        return kRunError;
    }
    for (size_t i = 0; i < args.size(); i++) {
        int at = static_cast<int>(i) + 1;
        int rc = args[i].number ? sqlite3_bind_int64(st, at, args[i].n)
                                : sqlite3_bind_text(st, at, args[i].text.data(),
                                                    static_cast<int>(args[i].text.size()), SQLITE_STATIC);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(st);
            return kRunError;
        }
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!rows) continue;
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); c++) {
            const unsigned char* t = sqlite3_column_text(st, c);
            int len = sqlite3_column_bytes(st, c);
            row.push_back(t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(len)) : "");
        }
        rows->push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) {
        if (changed) *changed = sqlite3_changes(db);
        return kRunOk;
    }
    int code = rc & 0xff;
    if (code == SQLITE_CONSTRAINT) return kRunConflict;
    // Another server holds the file past the busy wait: try later.
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return kRunDown;
    logError("Database error: %s", sqlite3_errstr(rc));
    return kRunError;
}

long long msUntil(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

// Waits for the socket within the call's deadline; false when it passed.
bool pgWait(PGconn* c, short events, Clock::time_point deadline) {
    for (;;) {
        long long left = msUntil(deadline);
        if (left <= 0) return false;
        pollfd p = {PQsocket(c), events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Connection faults, shutdowns, cancels (the statement timeout) and a full
// server mean "later"; the rest are errors of the statement.
RunResult pgClassify(const char* sqlstate) {
    if (!sqlstate) return kRunDown;
    if (!strcmp(sqlstate, "23505")) return kRunConflict;
    if (!strncmp(sqlstate, "08", 2) || !strncmp(sqlstate, "57", 2) || !strncmp(sqlstate, "53", 2) ||
        !strcmp(sqlstate, "40001") || !strcmp(sqlstate, "40P01"))
        return kRunDown;
    return kRunError;
}

// The statement sent and its answer read without blocking past the
// deadline: a stopped database cannot hold the caller.
RunResult pgRun(PGconn* c, Clock::time_point deadline, const char* sql, const std::vector<Arg>& args, Rows* rows,
                long* changed) {
    std::vector<const char*> values;
    for (const Arg& a : args) values.push_back(a.text.c_str());
    if (!PQsendQueryParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        return kRunDown;
    int f;
    while ((f = PQflush(c)) == 1)
        if (!pgWait(c, POLLOUT | POLLIN, deadline) || !PQconsumeInput(c)) return kRunDown;
    if (f < 0) return kRunDown;
    RunResult out = kRunOk;
    for (;;) {
        while (PQisBusy(c))
            if (!pgWait(c, POLLIN, deadline) || !PQconsumeInput(c)) return kRunDown;
        PGresult* r = PQgetResult(c);
        if (!r) break;
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
            if (rows)
                for (int i = 0; i < PQntuples(r); i++) {
                    std::vector<std::string> row;
                    for (int col = 0; col < PQnfields(r); col++) row.push_back(PQgetvalue(r, i, col));
                    rows->push_back(std::move(row));
                }
            if (changed) *changed = atol(PQcmdTuples(r));
        } else {
            out = pgClassify(PQresultErrorField(r, PG_DIAG_SQLSTATE));
            if (out == kRunError) logError("Database error: %s", oneLineOf(PQresultErrorMessage(r)).c_str());
        }
        PQclear(r);
    }
    if (PQstatus(c) != CONNECTION_OK) return kRunDown;
    return out;
}

RunResult run(Conn& k, const char* sql, const std::vector<Arg>& args, Rows* rows = nullptr,
              long* changed = nullptr) {
    if (k.store->kind == kStoreSqlite) return sqliteRun(k.store->db, sql, args, rows, changed);
    RunResult r = pgRun(k.pg, k.deadline, sql, args, rows, changed);
    if (r == kRunDown) k.broken = true;
    return r;
}

// ---- PostgreSQL connections ------------------------------------------------------

std::string pgTimeoutOption() { return "-c statement_timeout=" + std::to_string(kStoreCallMs); }

// Connects within the deadline; null (the reason in error) when it cannot.
PGconn* pgConnect(const std::string& url, Clock::time_point deadline, std::string& error) {
    // The URL first: the settings after it win over any it carries.
    std::string timeoutOption = pgTimeoutOption();
    const char* keys[] = {"dbname",         "connect_timeout", "keepalives",          "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "options", "application_name", nullptr};
    const char* values[] = {url.c_str(), "2", "1", "5", "2", "2", timeoutOption.c_str(), "brakvel-server", nullptr};
    PGconn* c = PQconnectStartParams(keys, values, 1);
    if (!c) {
        error = "out of memory";
        return nullptr;
    }
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (PQstatus(c) != CONNECTION_BAD && st != PGRES_POLLING_OK && st != PGRES_POLLING_FAILED) {
        if (!pgWait(c, st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
            error = "no answer within " + std::to_string(kStoreCallMs) + " ms";
            PQfinish(c);
            return nullptr;
        }
        st = PQconnectPoll(c);
    }
    if (PQstatus(c) != CONNECTION_OK) {
        error = oneLineOf(PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    // The server's notices ("already exists", "terminating connection")
    // are no news to the operator; errors come back with each call.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    if (PQsetnonblocking(c, 1) != 0) {
        error = "cannot make the connection non-blocking";
        PQfinish(c);
        return nullptr;
    }
    return c;
}

// A connection for one call: the SQLite one, or an idle PostgreSQL one, or
// a new one (so a database that came back is found on the next call).
bool acquire(Store& s, Conn& k) {
    k.store = &s;
    k.deadline = Clock::now() + std::chrono::milliseconds(kStoreCallMs);
    if (s.kind == kStoreSqlite) {
        k.lock = std::unique_lock<std::mutex>(s.dbMtx);
        return s.db != nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(s.poolMtx);
        if (!s.idle.empty()) {
            k.pg = s.idle.back();
            s.idle.pop_back();
            return true;
        }
    }
    std::string error;
    k.pg = pgConnect(s.target, k.deadline, error);
    return k.pg != nullptr;
}

void release(Conn& k) {
    if (!k.pg) return;
    Store& s = *k.store;
    if (!k.broken && PQstatus(k.pg) == CONNECTION_OK && PQtransactionStatus(k.pg) == PQTRANS_IDLE) {
        std::lock_guard<std::mutex> lock(s.poolMtx);
        if (s.idle.size() < kPgIdleMax) {
            s.idle.push_back(k.pg);
            k.pg = nullptr;
            return;
        }
    }
    PQfinish(k.pg);
    k.pg = nullptr;
}

struct Held {
    Conn k;
    bool ok;
    explicit Held(Store& s) { ok = acquire(s, k); }
    ~Held() { release(k); }
};

RunResult begin(Conn& k) {
    // IMMEDIATE: the write lock first, so two servers on one file take
    // turns instead of failing each other's upgrade.
    return run(k, k.store->kind == kStoreSqlite ? "BEGIN IMMEDIATE" : "BEGIN", {});
}

RunResult commit(Conn& k) { return run(k, "COMMIT", {}); }

void rollback(Conn& k) {
    if (run(k, "ROLLBACK", {}) != kRunOk && k.pg) k.broken = true;
}

StoreStatus statusOf(RunResult r) {
    if (r == kRunOk) return kStoreOk;
    return r == kRunDown ? kStoreUnavailable : kStoreError;
}

int intOf(const std::string& s) { return atoi(s.c_str()); }

// Rows of kSelectProgress.
RunResult readProgress(Conn& k, const std::string& account, Progress& out) {
    Rows rows;
    RunResult r = run(k, kSelectProgress, {str(account)}, &rows);
    out = Progress();
    if (r != kRunOk) return r;
    if (rows.empty() || rows[0].size() < 7) return kRunOk;
    const std::vector<std::string>& v = rows[0];
    out.hips = intOf(v[0]);
    out.hasAK = intOf(v[1]) != 0;
    out.hasArmor = intOf(v[2]) != 0;
    out.kills = intOf(v[3]);
    out.bestWave = intOf(v[4]);
    out.runsPlayed = intOf(v[5]);
    out.runsWon = intOf(v[6]);
    return kRunOk;
}

// ---- SQLite files ------------------------------------------------------------------

// Owner-only: the file holds every player's password verifier.
const mode_t kDbMode = S_IRUSR | S_IWUSR;
const mode_t kOthersBits = S_IRWXG | S_IRWXO;
const int kBusyTimeoutMs = 5000;
const size_t kMaxReasonBytes = 200;   // of SQLite's account of a damaged file

std::string columnText(sqlite3_stmt* st, int col) {
    const unsigned char* text = sqlite3_column_text(st, col);
    int len = sqlite3_column_bytes(st, col);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len)) : std::string();
}

// The first column of every row sql gives; false, with the reason, on error.
bool queryColumn(sqlite3* db, const char* sql, int col, std::vector<std::string>& rows, std::string& error) {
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
    error = "cannot switch it to WAL mode (journal mode: " + (rows.empty() ? std::string("none") : rows[0]) + ")";
    return false;
}

// Fills the keys of rows stored before keys existed, or by an older server.
bool fillNameKeys(sqlite3* db, std::string& error) {
    std::vector<std::pair<sqlite3_int64, std::string>> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid, username FROM users WHERE name_key IS NULL", -1, &st, nullptr) !=
        SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) rows.emplace_back(sqlite3_column_int64(st, 0), columnText(st, 1));
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return false;
    if (rows.empty()) return true;
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    bool ok = sqlite3_prepare_v2(db, "UPDATE users SET name_key=? WHERE rowid=?", -1, &st, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < rows.size(); i++) {
        // Bytes that are not UTF-8 key as themselves: no new name can
        // match them, and the row still signs in by its exact name.
        std::string key;
        if (!nameKey(rows[i].second, key)) key = rows[i].second;
        ok = sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_bind_int64(st, 2, rows[i].first) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE &&
             sqlite3_reset(st) == SQLITE_OK;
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

// The tables, made when missing and brought up to date when older.
bool prepareSqlite(sqlite3* db, const std::set<std::string>& have, std::string& error) {
    if (have.empty()) {
        if (!exec(db, kCreateUsersSqlite, error)) return false;
    } else if (!have.count("name_key") && !exec(db, kAddNameKey, error)) {
        return false;
    }
    if (!exec(db, kCreateKeyIndex, error) || !fillNameKeys(db, error) || !exec(db, kCreateProgress, error) ||
        !exec(db, kCreateCredits, error) || !exec(db, kCreateSanctions, error) || !exec(db, kCreateRoles, error) ||
        !exec(db, kCreateReports, error))
        return false;
    std::vector<std::string> shared;
    if (!queryColumn(db, "SELECT name_key FROM users GROUP BY name_key HAVING COUNT(*) > 1", 0, shared, error))
        return false;
    if (!shared.empty())
        logInfo("%zu names are held by more than one older account differing only in case; "
                "they all stay, and no new account can take them",
                shared.size());
    return true;
}

bool openSqlite(Store& s, const std::string& path, std::string& error) {
    if (!createPrivate(path, error)) return false;
    // No SQLITE_OPEN_CREATE: the file exists by now, and SQLite would make
    // a missing one with the umask's wider mode.
    // NOFOLLOW: a link put there after the check above is refused all the same.
    if (sqlite3_open_v2(path.c_str(), &s.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        error = s.db ? sqlite3_errmsg(s.db) : "out of memory";
        return false;
    }
    sqlite3_busy_timeout(s.db, kBusyTimeoutMs);
    std::set<std::string> columns;
    return checkIntact(s.db, error) && readColumns(s.db, columns, error) && useWal(s.db, error) &&
           prepareSqlite(s.db, columns, error);
}

bool openPostgres(Store& s, std::string& error) {
    Conn k;
    k.store = &s;
    k.deadline = Clock::now() + std::chrono::milliseconds(kStoreCallMs);
    k.pg = pgConnect(s.target, k.deadline, error);
    if (!k.pg) return false;
    // Making the tables may wait for another server doing the same.
    k.deadline = Clock::now() + std::chrono::milliseconds(kStoreCallMs * 4);
    RunResult r = begin(k);
    for (const char* sql : {kSchemaLockPg, kCreateUsersPg, kCreateProgress, kCreateCredits, kCreateSanctions,
                            kCreateRoles, kCreateReports})
        if (r == kRunOk) r = run(k, sql, {});
    if (r == kRunOk) r = commit(k);
    if (r != kRunOk) {
        error = r == kRunDown ? "no answer while making the tables" : "cannot make the tables";
        k.broken = true;
    }
    release(k);
    return r == kRunOk;
}

// Times one call into the database histogram of its operation, however
// the call returns.
struct DbTimed {
    explicit DbTimed(DbOp o) : op(o), start(MetricsClock::now()) {}
    ~DbTimed() { histogramSince(metrics().db[op], start); }
    DbOp op;
    MetricsClock::time_point start;
};

}  // namespace

std::string storeTargetTextOf(const std::string& target) {
    if (!startsWith(target, kPostgresScheme) && !startsWith(target, kPostgresShortScheme)) return target;
    // postgresql://user:password@host/db?password=...: both forms go.
    std::string out = target;
    size_t from = out.find("://") + 3;
    size_t at = out.find('@', from);
    size_t slash = out.find('/', from);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        size_t colon = out.find(':', from);
        if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
    size_t q = out.find('?');
    if (q != std::string::npos) {
        std::string query = out.substr(q + 1), kept;
        size_t pos = 0;
        while (pos <= query.size()) {
            size_t amp = query.find('&', pos);
            std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
            if (!part.empty() && part.compare(0, 9, "password=") != 0) kept += (kept.empty() ? "" : "&") + part;
            if (amp == std::string::npos) break;
            pos = amp + 1;
        }
        out = out.substr(0, q) + (kept.empty() ? "" : "?" + kept);
    }
    return out;
}

std::string storeTargetText(const Store& s) { return storeTargetTextOf(s.target); }

const char* storeKindName(const Store& s) { return s.kind == kStorePostgres ? "PostgreSQL" : "SQLite"; }

bool storeOpen(Store& s, const std::string& target, std::string& error) {
    s.target = target;
    bool pg = startsWith(target, kPostgresScheme) || startsWith(target, kPostgresShortScheme);
    s.kind = pg ? kStorePostgres : kStoreSqlite;
    bool ok = pg ? openPostgres(s, error) : openSqlite(s, target, error);
    if (!ok) storeClose(s);
    return ok;
}

void storeClose(Store& s) {
    if (s.db) sqlite3_close_v2(s.db);
    s.db = nullptr;
    std::lock_guard<std::mutex> lock(s.poolMtx);
    for (PGconn* c : s.idle) PQfinish(c);
    s.idle.clear();
}

StoreStatus storeLoadProgress(Store& s, const std::string& account, Progress& out) {
    DbTimed timed(kDbLoadProgress);
    out = Progress();
    Held h(s);
    if (!h.ok) return kStoreUnavailable;
    return statusOf(readProgress(h.k, account, out));
}

StoreStatus storeCredit(Store& s, const StoreCredit& c) {
    DbTimed timed(kDbCredit);
    Held h(s);
    if (!h.ok) return kStoreUnavailable;
    RunResult r = begin(h.k);
    long fresh = 0;
    if (r == kRunOk) r = run(h.k, kInsertCredit, {str(c.id), str(c.account)}, nullptr, &fresh);
    // Written before: its answer was lost, not the credit.
    if (r == kRunOk && fresh > 0)
        r = run(h.k, kAddProgress,
                {str(c.account), num(c.hips), num(c.kills), num(c.bestWave), num(c.runsPlayed), num(c.runsWon)});
    if (r == kRunOk) r = commit(h.k);
    if (r != kRunOk) rollback(h.k);
    return statusOf(r);
}

BuyOutcome storeBuy(Store& s, const std::string& account, int good, Progress& after) {
    DbTimed timed(kDbBuy);
    after = Progress();
    if (good < 0 || good >= kGoodCount) return kBuyBadItem;
    Held h(s);
    if (!h.ok) return kBuyUnavailable;
    RunResult r = begin(h.k);
    if (r == kRunOk) r = run(h.k, kEnsureProgress, {str(account)});
    long bought = 0;
    if (r == kRunOk) r = run(h.k, kBuySql[good], {str(account), num(kGoodPrice[good])}, nullptr, &bought);
    if (r == kRunOk) r = readProgress(h.k, account, after);
    if (r == kRunOk) r = commit(h.k);
    if (r != kRunOk) {
        rollback(h.k);
        after = Progress();
        return kBuyUnavailable;
    }
    if (bought > 0) return kBuyDone;
    int owned = kOwnedColumn[good];
    bool has = owned == 1 ? after.hasAK : owned == 2 ? after.hasArmor : false;
    return has ? kBuyOwned : kBuyNotEnough;
}

StoreStatus storeReadVerifier(Store& s, const std::string& name, bool& found, std::string& verifier) {
    DbTimed timed(kDbReadVerifier);
    found = false;
    Held h(s);
    if (!h.ok) return kStoreUnavailable;
    Rows rows;
    RunResult r = run(h.k, kSelectVerifier, {str(name)}, &rows);
    if (r == kRunOk && !rows.empty() && !rows[0].empty()) {
        found = true;
        verifier = rows[0][0];
    }
    for (auto& row : rows)
        for (std::string& v : row)
            if (!v.empty()) OPENSSL_cleanse(&v[0], v.size());
    return statusOf(r);
}

StoreStatus storeNameTaken(Store& s, const std::string& name, const std::string& key, bool& taken) {
    DbTimed timed(kDbNameTaken);
    taken = false;
    Held h(s);
    if (!h.ok) return kStoreUnavailable;
    Rows rows;
    RunResult r = run(h.k, kSelectTaken, {str(key), str(name)}, &rows);
    taken = !rows.empty();
    return statusOf(r);
}

StoreStatus storeAddUser(Store& s, const std::string& name, const std::string& key, const char* verifier,
                         bool& taken) {
    DbTimed timed(kDbAddUser);
    taken = false;
    Held h(s);
    if (!h.ok) return kStoreUnavailable;
    RunResult r = begin(h.k);
    Rows rows;
    if (r == kRunOk) r = run(h.k, kSelectTaken, {str(key), str(name)}, &rows);
    if (r == kRunOk && !rows.empty()) r = kRunConflict;
    if (r == kRunOk) r = run(h.k, kInsertUser, {str(name), str(verifier), str(key)});
    if (r == kRunOk) r = commit(h.k);
    if (r == kRunOk) return kStoreOk;
    rollback(h.k);
    // Of two registrations racing for "ann" and "Ann", one gets in.
    if (r == kRunConflict) {
        taken = true;
        return kStoreOk;
    }
    return statusOf(r);
}

const char kSanctionBanName[] = "ban_name";
const char kSanctionBanAddress[] = "ban_address";
const char kSanctionMute[] = "mute";

namespace {

long long int64Of(const std::string& s) { return atoll(s.c_str()); }

// One statement on its own connection.
StoreStatus runOnce(Store& s, const char* sql, const std::vector<Arg>& args, Rows* rows = nullptr,
                    long* changed = nullptr) {
    Held h(s);
    if (!h.ok) return kStoreUnavailable;
    return statusOf(run(h.k, sql, args, rows, changed));
}

}  // namespace

StoreStatus storePutSanction(Store& s, const StoreSanction& x) {
    return runOnce(s, kPutSanction,
                   {str(x.kind), str(x.target), str(x.issuedBy), num(x.issuedAt), str(x.reason), num(x.endsAt)});
}

StoreStatus storeDropSanction(Store& s, const std::string& kind, const std::string& target, bool& found) {
    long changed = 0;
    StoreStatus st = runOnce(s, kDropSanction, {str(kind), str(target)}, nullptr, &changed);
    found = changed > 0;
    return st;
}

StoreStatus storeActiveSanctions(Store& s, long long now, std::vector<StoreSanction>& out) {
    out.clear();
    Rows rows;
    StoreStatus st = runOnce(s, kActiveSanctions, {num(now)}, &rows);
    for (const auto& r : rows) {
        if (r.size() < 6) continue;
        StoreSanction x;
        x.kind = r[0];
        x.target = r[1];
        x.issuedBy = r[2];
        x.issuedAt = int64Of(r[3]);
        x.reason = r[4];
        x.endsAt = int64Of(r[5]);
        out.push_back(std::move(x));
    }
    return st;
}

StoreStatus storeSetRole(Store& s, const std::string& key, const std::string& role) {
    if (role.empty()) return runOnce(s, kDropRole, {str(key)});
    return runOnce(s, kPutRole, {str(key), str(role)});
}

StoreStatus storeRoleOf(Store& s, const std::string& key, std::string& role) {
    role.clear();
    Rows rows;
    StoreStatus st = runOnce(s, kSelectRole, {str(key)}, &rows);
    if (!rows.empty() && !rows[0].empty()) role = rows[0][0];
    return st;
}

StoreStatus storeAddReport(Store& s, const StoreReport& r) {
    return runOnce(s, kInsertReport, {str(r.reporter), str(r.target), str(r.reason), num(r.madeAt)});
}

StoreStatus storeReports(Store& s, size_t most, std::vector<StoreReport>& out) {
    out.clear();
    Rows rows;
    StoreStatus st = runOnce(s, kSelectReports, {num(static_cast<long long>(most))}, &rows);
    for (const auto& r : rows) {
        if (r.size() < 4) continue;
        out.push_back(StoreReport{r[0], r[1], r[2], int64Of(r[3])});
    }
    return st;
}

StoreStatus storeFindAccount(Store& s, const std::string& key, bool& found, std::string& name) {
    Rows rows;
    StoreStatus st = runOnce(s, kSelectAccount, {str(key)}, &rows);
    found = !rows.empty() && !rows[0].empty();
    if (found) name = rows[0][0];
    return st;
}

StoreStatus storePing(Store& s) { return runOnce(s, "SELECT 1", {}); }
