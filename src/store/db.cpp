/*
 * Keeps one SQLite connection in the global db for account, inventory and progress data. Each
 * query is prepared by prepare, bound, stepped once and finalised before the call returns, so no
 * statement outlives a call. While db is null, prepare returns null and each call fails or does
 * nothing. New passwords become verifiers at the work factor held in iterationCount. Progress rows
 * are checked column by column on reading, so a row outside the Progress ranges is reported
 * instead of used.
 */
#include "store/db.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <sqlite3.h>

#include "store/verifier.h"

// Null until dbInit and again after dbClose; prepare checks it before every query.
sqlite3* db = nullptr;

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS users (  id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT UNIQUE NOT NULL,  password TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS saves (  username TEXT PRIMARY KEY,"
    "  x REAL DEFAULT 0, y REAL DEFAULT 0, z REAL DEFAULT 0,  yaw REAL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS inventory (  username TEXT,  item     TEXT,"
    "  amount   INTEGER DEFAULT 1,  PRIMARY KEY (username, item));";

// Beside the three tables above, which stay exactly as they are; a database
// from before it gains it on its next open.
const char* const kProgressSchema =
    "CREATE TABLE IF NOT EXISTS progress (  username TEXT PRIMARY KEY,"
    "  hips INTEGER NOT NULL DEFAULT 0,  has_ak INTEGER NOT NULL DEFAULT 0,"
    "  has_armor INTEGER NOT NULL DEFAULT 0,  kills INTEGER NOT NULL DEFAULT 0,"
    "  best_wave INTEGER NOT NULL DEFAULT 0,  runs_played INTEGER NOT NULL DEFAULT 0,"
    "  runs_won INTEGER NOT NULL DEFAULT 0);";

// A commit is a write to the log, with no wait for the disk: a crash of the
// game loses nothing committed, a power cut at most the last moments.
const char* const kJournal = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

int iterationCount = kDbIterations;

// Prepared, bound by the caller, stepped once, finalised.
sqlite3_stmt* prepare(const char* sql) {
    if (!db) return nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return st;
}

}  // namespace

void dbSetIterations(int iterations) {
    if (iterations >= 1) iterationCount = iterations;
}

bool dbInit(const char* path) {
    dbClose();   // a second init must not leak the first connection
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        fprintf(stderr, "[DB] Ошибка открытия: %s\n", sqlite3_errmsg(db));
        return false;
    }
    // A database that cannot switch its journal (read-only, say) keeps its own.
    sqlite3_exec(db, kJournal, nullptr, nullptr, nullptr);
    char* err = nullptr;
    // IF NOT EXISTS turns both execs into no-ops on a database that already has the tables, so
    // every start may run them. A failure in the first skips the second, and err then holds that
    // exec's message.
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK ||
        sqlite3_exec(db, kProgressSchema, nullptr, nullptr, &err) != SQLITE_OK) {
        fprintf(stderr, "[DB] Ошибка создания таблиц: %s\n", err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        return false;
    }
    printf("[DB] База данных готова: %s\n", path);
    return true;
}

void dbClose() {
    if (!db) return;
    sqlite3_close_v2(db);
    db = nullptr;
}

bool dbRegister(const char* user, const std::string& password) {
    if (!user) return false;
    if (passwordHoldsNul(password)) {
        fprintf(stderr, "[DB] Пароль с нулевым байтом не принят\n");
        return false;
    }
    sqlite3_stmt* st = prepare("INSERT INTO users (username, password) VALUES (?, ?)");
    if (!st) return false;
    char verifier[kVerifierCap];
    // The && chain stops at the first failure. The verifier is made before step runs, so a taken
    // name still costs a full hash; then the UNIQUE username constraint makes step fail.
    // SQLITE_STATIC tells SQLite not to copy user or verifier, and both live until the finalize
    // below.
    bool ok = dbMakeVerifier(password.c_str(), iterationCount, verifier, sizeof verifier) &&
              sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_bind_text(st, 2, verifier, -1, SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    if (ok) printf("[DB] Зарегистрирован: %s\n", user);
    return ok;
}

bool dbLogin(const char* user, const std::string& password) {
    if (!user || passwordHoldsNul(password)) return false;
    sqlite3_stmt* st = prepare("SELECT password FROM users WHERE username=?");
    if (!st) return false;
    bool ok = false;
    if (sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        // column_bytes counts every byte, while strlen stops at the first NUL: a stored "abc\0def"
        // gives 7 against 3 and is refused.
        const unsigned char* stored = sqlite3_column_text(st, 0);
        // A stored value with a NUL inside is not what it seems: refuse it
        // rather than compare only the part before the NUL.
        if (stored && strlen(reinterpret_cast<const char*>(stored)) ==
                          static_cast<size_t>(sqlite3_column_bytes(st, 0)))
            ok = dbCheckVerifier(reinterpret_cast<const char*>(stored), password.c_str());
    }
    sqlite3_finalize(st);
    return ok;
}

bool dbUserExists(const char* user) {
    if (!user) return false;
    sqlite3_stmt* st = prepare("SELECT 1 FROM users WHERE username=?");
    if (!st) return false;
    bool ok = sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return ok;
}

void dbAddItem(const char* user, const char* item, int amount) {
    if (!user || !item) return;
    sqlite3_stmt* st = prepare(
        "INSERT INTO inventory (username,item,amount) VALUES (?,?,?) "
        "ON CONFLICT(username,item) DO UPDATE SET amount=amount+?");
    if (!st) return;
    // amount is bound twice: parameter 3 is the count of a new row, and parameter 4 is the
    // increase of an existing one. With 3 already kept, adding 2 leaves 5.
    if (sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(st, 2, item, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int(st, 3, amount) == SQLITE_OK &&
        sqlite3_bind_int(st, 4, amount) == SQLITE_OK)
        sqlite3_step(st);
    sqlite3_finalize(st);
}

namespace {

// A kept count: an integer column from 0 up.
bool countColumn(sqlite3_stmt* st, int col, int& out) {
    // Only a value stored as an integer passes; NULL, text or a real such as 3.0 fails the whole
    // row.
    if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return false;
    sqlite3_int64 v = sqlite3_column_int64(st, col);
    // Read as 64 bits first, so a stored 5000000000 is refused instead of wrapped into an int.
    if (v < 0 || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool flagColumn(sqlite3_stmt* st, int col, bool& out) {
    int v = 0;
    // A flag is a count limited to 0 or 1; a stored 2 marks the row damaged instead of reading as
    // true.
    if (!countColumn(st, col, v) || v > 1) return false;
    out = v == 1;
    return true;
}

}  // namespace

ProgressLoad dbLoadProgress(const char* user, Progress& out) {
    // Zeroed first, so every return leaves out at zero unless the row parses. No row, or a failed
    // bind or step, reports kProgressNew.
    out = Progress();
    if (!user) return kProgressNew;
    sqlite3_stmt* st = prepare(
        "SELECT hips, has_ak, has_armor, kills, best_wave, runs_played, runs_won FROM progress WHERE username=?");
    if (!st) return kProgressNew;
    ProgressLoad result = kProgressNew;
    if (sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        // Filled in a local so that out never holds half a row. The chain stops at the first bad
        // column, and out is assigned only when all seven pass.
        Progress p = {};
        bool ok = countColumn(st, 0, p.hips) && flagColumn(st, 1, p.hasAK) && flagColumn(st, 2, p.hasArmor) &&
                  countColumn(st, 3, p.kills) && countColumn(st, 4, p.bestWave) &&
                  countColumn(st, 5, p.runsPlayed) && countColumn(st, 6, p.runsWon);
        if (ok) {
            out = p;
            result = kProgressLoaded;
        } else {
            fprintf(stderr, "[DB] Прогресс игрока %s повреждён; игрок начинает с нуля\n", user);
            result = kProgressDamaged;
        }
    }
    sqlite3_finalize(st);
    return result;
}

bool dbSaveProgress(const char* user, const Progress& p) {
    if (!user) return false;
    // One statement: the row changes whole or not at all.
    sqlite3_stmt* st = prepare(
        "INSERT INTO progress (username, hips, has_ak, has_armor, kills, best_wave, runs_played, runs_won) "
        "VALUES (?,?,?,?,?,?,?,?) ON CONFLICT(username) DO UPDATE SET hips=excluded.hips, "
        "has_ak=excluded.has_ak, has_armor=excluded.has_armor, kills=excluded.kills, "
        "best_wave=excluded.best_wave, runs_played=excluded.runs_played, runs_won=excluded.runs_won");
    if (!st) return false;
    // Ordered as the placeholders after username: values[0] binds to parameter 2, and so on up to
    // runs_won at 8. Bools go in as 0 or 1, the only values flagColumn reads back.
    const int values[] = {p.hips, p.hasAK ? 1 : 0, p.hasArmor ? 1 : 0, p.kills, p.bestWave, p.runsPlayed, p.runsWon};
    bool ok = sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK;
    for (int i = 0; ok && i < (int)(sizeof values / sizeof values[0]); i++)
        ok = sqlite3_bind_int(st, i + 2, values[i]) == SQLITE_OK;
    ok = ok && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}
