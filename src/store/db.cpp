#include "store/db.h"

#include <cstdio>
#include <cstring>

#include <sqlite3.h>

#include "store/verifier.h"

sqlite3* db = nullptr;

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS users (  id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT UNIQUE NOT NULL,  password TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS saves (  username TEXT PRIMARY KEY,"
    "  x REAL DEFAULT 0, y REAL DEFAULT 0, z REAL DEFAULT 0,  yaw REAL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS inventory (  username TEXT,  item     TEXT,"
    "  amount   INTEGER DEFAULT 1,  PRIMARY KEY (username, item));";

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
    char* err = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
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

bool dbRegister(const char* user, const char* password) {
    if (!user || !password) return false;
    sqlite3_stmt* st = prepare("INSERT INTO users (username, password) VALUES (?, ?)");
    if (!st) return false;
    char verifier[kVerifierCap];
    bool ok = dbMakeVerifier(password, iterationCount, verifier, sizeof verifier) &&
              sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_bind_text(st, 2, verifier, -1, SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    if (ok) printf("[DB] Зарегистрирован: %s\n", user);
    return ok;
}

bool dbLogin(const char* user, const char* password) {
    if (!user || !password) return false;
    sqlite3_stmt* st = prepare("SELECT password FROM users WHERE username=?");
    if (!st) return false;
    bool ok = false;
    if (sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* stored = sqlite3_column_text(st, 0);
        // A stored value with a NUL inside is not what it seems: refuse it
        // rather than compare only the part before the NUL.
        if (stored && strlen(reinterpret_cast<const char*>(stored)) ==
                          static_cast<size_t>(sqlite3_column_bytes(st, 0)))
            ok = dbCheckVerifier(reinterpret_cast<const char*>(stored), password);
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
    if (sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text(st, 2, item, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_int(st, 3, amount) == SQLITE_OK &&
        sqlite3_bind_int(st, 4, amount) == SQLITE_OK)
        sqlite3_step(st);
    sqlite3_finalize(st);
}
