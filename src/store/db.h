// The local account, inventory and progress database ("brakvel.db").
// One thread at a time: the database thread once it runs (db_worker.h),
// the main thread before and after; one short statement at a time.
#pragma once

// dbMakeVerifier and dbCheckVerifier live there, shared with the server.
#include "core/records.h"
#include "store/verifier.h"

#include <string>

struct sqlite3;

// The one connection; null while closed. A failed open still leaves the
// library's handle here, and every operation then simply fails.
extern sqlite3* db;

// PBKDF2 work factor for new password verifiers.
const int kDbIterations = 600000;

// Opens (creating when missing) and makes sure the four tables exist.
// Prints the ready line, or the open / table error line, and reports it.
bool dbInit(const char* path);
void dbClose();

// Stores a salted PBKDF2-HMAC-SHA-256 verifier, never the password.
// False when the name is taken, the password holds a NUL byte, or the
// database refuses the row.
bool dbRegister(const char* user, const std::string& password);

// True when the account exists and the password matches its verifier
// (a row kept in plain text matches that exact text); never for a password
// holding a NUL byte.
bool dbLogin(const char* user, const std::string& password);

bool dbUserExists(const char* user);

// Adds amount to the user's count of item, creating the row when new.
void dbAddItem(const char* user, const char* item, int amount);

enum ProgressLoad {
    kProgressNew,           // no row yet: a new account's zero progress
    kProgressLoaded,
    kProgressDamaged,       // a row that does not parse: zero progress, and a "[DB] " line
};

// The account's kept progress; out is zero unless loaded.
ProgressLoad dbLoadProgress(const char* user, Progress& out);

// Writes the account's progress in one transaction. False when refused.
bool dbSaveProgress(const char* user, const Progress& p);

// Work factor for verifiers made from now on (tests use a small one);
// values below 1 are ignored.
void dbSetIterations(int iterations);
