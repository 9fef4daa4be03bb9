#include "store/db.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include "store/base64.h"

sqlite3* db = nullptr;

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS users (  id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT UNIQUE NOT NULL,  password TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS saves (  username TEXT PRIMARY KEY,"
    "  x REAL DEFAULT 0, y REAL DEFAULT 0, z REAL DEFAULT 0,  yaw REAL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS inventory (  username TEXT,  item     TEXT,"
    "  amount   INTEGER DEFAULT 1,  PRIMARY KEY (username, item));";

const char kScheme[] = "pbkdf2-sha256$";
const int kSaltBytes = 16;
const int kKeyBytes = 32;
const int kVerifierCap = 160;

int iterationCount = kDbIterations;

bool derive(const char* password, const std::string& salt, int iterations,
            unsigned char* key, int keyLen) {
    return PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             keyLen, key) == 1;
}

// Strict decimal, 1..INT_MAX, nothing else.
bool parseCount(const std::string& s, int& out) {
    if (s.empty() || s.size() > 10) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 0x7fffffff) return false;
    out = static_cast<int>(v);
    return true;
}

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

bool dbMakeVerifier(const char* password, int iterations, char* out, int cap) {
    if (!password || !out || cap <= 0 || iterations < 1) return false;
    out[0] = 0;
    unsigned char salt[kSaltBytes];
    unsigned char key[kKeyBytes];
    if (RAND_bytes(salt, kSaltBytes) != 1) return false;
    std::string saltText, keyText;
    std::string saltBin(reinterpret_cast<char*>(salt), kSaltBytes);
    bool ok = derive(password, saltBin, iterations, key, kKeyBytes) &&
              base64Encode(saltBin, saltText) &&
              base64Encode(std::string(reinterpret_cast<char*>(key), kKeyBytes), keyText);
    OPENSSL_cleanse(key, kKeyBytes);
    if (!ok) return false;
    int n = snprintf(out, cap, "%s%d$%s$%s", kScheme, iterations, saltText.c_str(),
                     keyText.c_str());
    if (n < 0 || n >= cap) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool dbCheckVerifier(const char* stored, const char* password) {
    if (!stored || !password) return false;
    size_t schemeLen = sizeof kScheme - 1;
    if (strncmp(stored, kScheme, schemeLen) != 0) {
        size_t n = strlen(stored);
        return n == strlen(password) && CRYPTO_memcmp(stored, password, n) == 0;
    }
    // A damaged hashed entry signs nobody in; treating it as plain text would
    // let its own visible text stand in for the password.
    std::string rest(stored + schemeLen);
    size_t a = rest.find('$');
    size_t b = a == std::string::npos ? a : rest.find('$', a + 1);
    if (b == std::string::npos || rest.find('$', b + 1) != std::string::npos) return false;
    int iterations = 0;
    std::string salt, want;
    if (!parseCount(rest.substr(0, a), iterations) ||
        !base64Decode(rest.substr(a + 1, b - a - 1), salt) ||
        !base64Decode(rest.substr(b + 1), want))
        return false;
    if (salt.empty() || want.size() < 16 || want.size() > 64) return false;
    unsigned char got[64];
    int keyLen = static_cast<int>(want.size());
    bool ok = derive(password, salt, iterations, got, keyLen) &&
              CRYPTO_memcmp(got, want.data(), keyLen) == 0;
    OPENSSL_cleanse(got, sizeof got);
    return ok;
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
