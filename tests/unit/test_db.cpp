/*
 * Exercises the game's SQLite account store and its database thread through the public db* calls,
 * checking results by querying the tables directly through the store's global connection `db`.
 * DbTest points XDG_CONFIG_HOME into a scratch directory and lowers the PBKDF2 work factor for
 * each test. On teardown it closes the connection, restores the full factor, deletes the directory
 * and restores the environment. DbStore also opens the database before each test. Tests that
 * reopen must call dbClose first, and the read-only test installs its own connection in `db` so
 * that TearDown's dbClose releases it.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "store/base64.h"
#include "store/db.h"
#include "store/db_worker.h"
#include "unit/store_scratch.h"

namespace {

// A small work factor keeps the suite quick; one test below checks that the
// game itself uses the full one.
const int kTestIterations = 1000;

// Reads the stored password column for one user straight from the table, bypassing the store. It
// returns an empty string when the statement can't be prepared or no row matches.
std::string storedVerifier(const char* user) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT password FROM users WHERE username=?", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    // Reached on both paths; finalizing a statement that was never prepared (still nullptr) does
    // nothing in SQLite.
    sqlite3_finalize(st);
    return out;
}

// -1 when there is no such row.
int itemAmount(const char* user, const char* item) {
    // Also stays -1 when the statement can't be prepared, so a table that can't be read looks the
    // same as a missing row.
    int out = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT amount FROM inventory WHERE username=? AND item=?", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, item, -1, SQLITE_STATIC);
        // Both keys are bound, so the lookup finds the single row for that user and item pair.
        if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    return out;
}

// The table name is pasted into the SQL because identifiers can't be bound as parameters; callers
// pass only fixed literals. The result is -1 when the table doesn't exist, so a count of 0 also
// proves the table was created.
int rowCount(const char* table) {
    std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    int out = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return out;
}

// Writes the password text exactly as given, skipping dbRegister, to model a row that holds a
// plain password rather than a verifier. A failed ASSERT here returns only from this helper, not
// from the calling test.
void insertPlainRow(const char* user, const char* password) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO users (username, password) VALUES (?, ?)",
                                            -1, &st, nullptr));
    sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, password, -1, SQLITE_STATIC);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
    sqlite3_finalize(st);
}

// Splits "scheme$count$salt$key".
std::vector<std::string> fields(const std::string& v) {
    // Keeps empty pieces and never drops the last one: "a$$b" gives {"a", "", "b"}, and text with
    // no '$' gives a single piece.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = v.find('$', start);
        // When no '$' is left, p is npos and substr takes everything from start to the end.
        out.push_back(v.substr(start, p == std::string::npos ? p : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

class DbTest : public ::testing::Test {
protected:
    // The environment value is saved before it is overwritten so TearDown can put it back.
    // Anything reading XDG_CONFIG_HOME during the test then sees a path inside the scratch
    // directory.
    void SetUp() override {
        xdg = saveEnv("XDG_CONFIG_HOME");
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        path = dir + "/brakvel.db";
        // Verifiers made during the test use 1000 rounds, which keeps registration quick.
        dbSetIterations(kTestIterations);
    }
    // The connection is closed before the directory is removed. The factor goes back to
    // kDbIterations so a later test that skips this fixture never inherits the lowered value.
    void TearDown() override {
        dbClose();
        dbSetIterations(kDbIterations);
        removeScratchDir(dir);
        restoreEnv(xdg);
    }
    // Swallows the readiness line dbInit prints on stdout; stderr is left uncaptured, so open
    // errors still show.
    bool open() {
        testing::internal::CaptureStdout();
        bool ok = dbInit(path.c_str());
        testing::internal::GetCapturedStdout();
        return ok;
    }

    SavedEnv xdg;
    std::string dir, path;
};

// Identical to DbTest, except each test starts with the database open; if dbInit fails, the ASSERT
// stops that test before its body runs.
class DbStore : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(open());
    }
};

}  // namespace

// A first start on a fresh path prints exactly one stdout line naming the path and nothing on
// stderr. It creates the file and three empty tables.
TEST_F(DbTest, FirstStartCreatesTheFileAndSaysSo) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dbInit(path.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("[DB] База данных готова: " + path + "\n", out);
    EXPECT_EQ("", err);
    struct stat st;
    EXPECT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0, rowCount("users"));
    EXPECT_EQ(0, rowCount("saves"));
    EXPECT_EQ(0, rowCount("inventory"));
}

TEST_F(DbStore, RegisterSaysSoAndTheAccountSignsIn) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dbRegister("alice", "s3cret"));
    EXPECT_EQ("[DB] Зарегистрирован: alice\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(dbUserExists("alice"));
    EXPECT_TRUE(dbLogin("alice", "s3cret"));
}

// A taken name makes dbRegister return false without printing anything. The first password stays
// in force, and only one users row exists.
TEST_F(DbStore, SecondRegistrationOfANameFailsQuietly) {
    ASSERT_TRUE(dbRegister("alice", "s3cret"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dbRegister("alice", "other"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(dbLogin("alice", "s3cret"));
    EXPECT_FALSE(dbLogin("alice", "other"));
    EXPECT_EQ(1, rowCount("users"));
}

// Sign-in needs an exact match of both name and password: a trailing space, a prefix, an empty
// string or a case change all fail.
TEST_F(DbStore, SignInCases) {
    ASSERT_TRUE(dbRegister("alice", "s3cret"));
    struct Case {
        const char* user;
        const char* password;
        bool ok;
    };
    const Case cases[] = {
        {"alice", "s3cret", true},
        {"alice", "wrong", false},
        {"alice", "s3cret ", false},
        {"alice", "s3cre", false},
        {"alice", "", false},
        {"Alice", "s3cret", false},   // names differ by case: another account
        {"alice ", "s3cret", false},
        {"bob", "s3cret", false},
        {"", "s3cret", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, dbLogin(c.user, c.password)) << c.user << " / " << c.password;
    EXPECT_FALSE(dbUserExists("Alice"));
    EXPECT_TRUE(dbRegister("Alice", "another"));
    EXPECT_TRUE(dbLogin("Alice", "another"));
    EXPECT_TRUE(dbLogin("alice", "s3cret"));
}

// A password is hashed as a C string, so one holding a NUL would have been
// cut there: "ab\0cd" let "ab" in. Such a password is refused outright.
TEST_F(DbStore, APasswordHoldingNulIsRefused) {
    using std::string;
    // Each row gives the password used at registration, the password tried at sign-in, and the two
    // expected outcomes.
    struct Row {
        const char* user;
        string registered, tried;
        bool registerOk, signInOk;
    };
    // For "middle", registration fails with the stderr message, so "ab" finds no account. For
    // "tail", "abcd" registers, but "abcd\0xyz" is refused even though its C-string prefix
    // matches.
    const Row rows[] = {
        {"lead", string("\0abc", 4), "", false, false},
        {"middle", string("ab\0cd", 5), "ab", false, false},
        {"tail", "abcd", string("abcd\0xyz", 8), true, false},
        {"whole", "abcd", "abcd", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.user);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.registerOk, dbRegister(r.user, r.registered));
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.registerOk ? "" : "[DB] Пароль с нулевым байтом не принят\n", err);
        EXPECT_EQ(r.registerOk, dbUserExists(r.user));
        EXPECT_EQ(r.signInOk, dbLogin(r.user, r.tried));
        // A password with one trailing NUL added is refused for every row, including "abcd"
        // followed by NUL for "whole".
        EXPECT_FALSE(dbLogin(r.user, r.tried + string(1, '\0')));
    }
}

// A row holding the plain password still signs in by exact comparison, so length and case must
// match.
TEST_F(DbStore, PlainTextRowStillSignsIn) {
    insertPlainRow("carol", "hunter2");
    EXPECT_TRUE(dbUserExists("carol"));
    EXPECT_TRUE(dbLogin("carol", "hunter2"));
    EXPECT_FALSE(dbLogin("carol", "hunter"));
    EXPECT_FALSE(dbLogin("carol", "hunter22"));
    EXPECT_FALSE(dbLogin("carol", "HUNTER2"));
}

// Two accounts with one password must store different records. Each record must be longer than 32
// characters and must not contain the password text.
TEST_F(DbStore, SamePasswordStoresDifferentVerifiers) {
    ASSERT_TRUE(dbRegister("alice", "same-password"));
    ASSERT_TRUE(dbRegister("bob", "same-password"));
    std::string a = storedVerifier("alice"), b = storedVerifier("bob");
    EXPECT_NE(a, b);
    for (const std::string& v : {a, b}) {
        EXPECT_GT(v.size(), 32u);
        EXPECT_EQ(std::string::npos, v.find("same-password"));
    }
    EXPECT_TRUE(dbLogin("alice", "same-password"));
    EXPECT_TRUE(dbLogin("bob", "same-password"));
}

// Repeated pickups of one item by one user add to a single row. That gives alice/stone 3, and
// three rows in total: alice/stone, alice/log and bob/stone.
TEST_F(DbStore, ThreePickupsCountThree) {
    for (int i = 0; i < 3; i++) dbAddItem("alice", "stone", 1);
    dbAddItem("alice", "log", 1);
    dbAddItem("bob", "stone", 1);
    EXPECT_EQ(3, itemAmount("alice", "stone"));
    EXPECT_EQ(1, itemAmount("alice", "log"));
    EXPECT_EQ(1, itemAmount("bob", "stone"));
    EXPECT_EQ(3, rowCount("inventory"));
}

// dbClose clears `db`. Reopening the same path keeps hashed and plain rows alike, and inventory
// counting continues from 2 to 3.
TEST_F(DbStore, SecondStartKeepsEverything) {
    ASSERT_TRUE(dbRegister("alice", "s3cret"));
    insertPlainRow("carol", "hunter2");
    dbAddItem("alice", "crate", 1);
    dbAddItem("alice", "crate", 1);
    dbClose();
    EXPECT_EQ(nullptr, db);
    ASSERT_TRUE(open());
    EXPECT_EQ(2, rowCount("users"));
    EXPECT_TRUE(dbLogin("alice", "s3cret"));
    EXPECT_TRUE(dbLogin("carol", "hunter2"));
    EXPECT_EQ(2, itemAmount("alice", "crate"));
    dbAddItem("alice", "crate", 1);
    EXPECT_EQ(3, itemAmount("alice", "crate"));
}

// Quotes, SQL fragments and Cyrillic are stored and matched as plain text. Four users rows means
// no statement was changed by a name.
TEST_F(DbStore, NamesWithQuotesAreOnlyNames) {
    const char* names[] = {"o'brien", "x'); DROP TABLE users;--", "\" OR 1=1 --", "имя"};
    for (const char* n : names) {
        EXPECT_TRUE(dbRegister(n, "pw")) << n;
        EXPECT_TRUE(dbLogin(n, "pw")) << n;
        EXPECT_FALSE(dbLogin(n, "' OR '1'='1")) << n;
        dbAddItem(n, "leaves'--", 1);
        EXPECT_EQ(1, itemAmount(n, "leaves'--")) << n;
    }
    EXPECT_EQ(4, rowCount("users"));
}

// The password is registered twice, then tried right and wrong. Neither output stream may contain
// any part starting "Pa55".
TEST_F(DbStore, NoPasswordReachesTheConsole) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dbRegister("alice", "Pa55-console");
    dbRegister("alice", "Pa55-console");
    dbLogin("alice", "Pa55-console");
    dbLogin("alice", "Pa55-wrong");
    std::string all = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, all.find("Pa55"));
}

// Undoes the fixture's lowered factor, so the count in the record's second field must equal
// kDbIterations.
TEST_F(DbStore, TheGameUsesTheFullWorkFactor) {
    EXPECT_GE(kDbIterations, 600000);
    dbSetIterations(kDbIterations);
    ASSERT_TRUE(dbRegister("alice", "s3cret"));
    std::vector<std::string> f = fields(storedVerifier("alice"));
    ASSERT_EQ(4u, f.size());
    EXPECT_EQ(std::to_string(kDbIterations), f[1]);
}

// The record has the form "pbkdf2-sha256$count$salt$key", with base64 salt and key. The salt must
// be at least 16 bytes and the key exactly 32.
TEST(DbVerifier, FormNamesSchemeCountSaltAndKey) {
    char v[160];
    ASSERT_TRUE(dbMakeVerifier("s3cret", kTestIterations, v, sizeof v));
    std::vector<std::string> f = fields(v);
    ASSERT_EQ(4u, f.size()) << v;
    EXPECT_EQ("pbkdf2-sha256", f[0]);
    EXPECT_EQ(std::to_string(kTestIterations), f[1]);
    std::string salt, key;
    ASSERT_TRUE(base64Decode(f[2], salt));
    ASSERT_TRUE(base64Decode(f[3], key));
    EXPECT_GE(salt.size(), 16u);
    EXPECT_EQ(32u, key.size());
    EXPECT_GT(std::string(v).size(), 32u);
    EXPECT_TRUE(dbCheckVerifier(v, "s3cret"));
    EXPECT_FALSE(dbCheckVerifier(v, "s3creT"));
}

// Forty bytes cannot hold a record, so the call fails. The buffer is emptied rather than left
// holding "x".
TEST(DbVerifier, TooSmallABufferGivesNothing) {
    char v[40] = "x";
    EXPECT_FALSE(dbMakeVerifier("s3cret", kTestIterations, v, sizeof v));
    EXPECT_STREQ("", v);
}

// A record written by any standard PBKDF2-HMAC-SHA-256 (RFC 7914 vector:
// "passwd", salt "salt", one round, first 32 bytes) is read the same way.
TEST(DbVerifier, ReadsAStandardRecord) {
    const char* v = "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=";
    EXPECT_TRUE(dbCheckVerifier(v, "passwd"));
    EXPECT_FALSE(dbCheckVerifier(v, "passwe"));
    // An empty password must not match a real record.
    EXPECT_FALSE(dbCheckVerifier(v, ""));
}

// These records have missing fields; a count that is zero, negative, non-numeric or too large; an
// empty salt or key; a short key; a bad base64 character; missing padding; or an extra trailing
// field.
TEST(DbVerifier, DamagedRecordsSignNobodyIn) {
    const char* damaged[] = {
        "pbkdf2-sha256$",
        "pbkdf2-sha256$1$c2FsdA==",
        "pbkdf2-sha256$0$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$-1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$x$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$99999999999$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$1$$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$1$c2FsdA==$",
        "pbkdf2-sha256$1$c2FsdA==$VawE",
        "pbkdf2-sha256$1$c2F!dA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw",
        "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=$",
    };
    for (const char* v : damaged) {
        EXPECT_FALSE(dbCheckVerifier(v, "passwd")) << v;
        // Trying the record's own text checks that a malformed record is not compared as a plain
        // password, as PlainTextRowStillSignsIn would allow.
        EXPECT_FALSE(dbCheckVerifier(v, v)) << v;   // not taken as plain text either
    }
}

// The parent directories don't exist, so opening fails. Stdout stays empty, and stderr holds one
// line starting with the open-error prefix.
TEST_F(DbTest, UnopenableFileReportsAndEverythingFails) {
    path = dir + "/no/such/dir/brakvel.db";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dbInit(path.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", out);
    // rfind with position 0 returns 0 only when err begins with the prefix.
    EXPECT_EQ(0u, err.rfind("[DB] Ошибка открытия: ", 0)) << err;
    EXPECT_EQ('\n', err.back());
    EXPECT_FALSE(dbRegister("alice", "s3cret"));
    EXPECT_FALSE(dbUserExists("alice"));
    EXPECT_FALSE(dbLogin("alice", "s3cret"));
    // Called with no open connection; nothing is checked, only that the test carries on through
    // dbClose.
    dbAddItem("alice", "stone", 1);
    dbClose();
    EXPECT_EQ(nullptr, db);
}

// A file of 4096 'z' bytes is not a SQLite database. dbInit reports the table-creation error, and
// later calls fail.
TEST_F(DbTest, NotADatabaseReportsTablesAndEverythingFails) {
    writeBytes(path, std::string(4096, 'z'));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dbInit(path.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", out);
    EXPECT_EQ(0u, err.rfind("[DB] Ошибка создания таблиц: ", 0)) << err;
    EXPECT_FALSE(dbRegister("alice", "s3cret"));
    EXPECT_FALSE(dbLogin("alice", "s3cret"));
    dbAddItem("alice", "stone", 1);
    EXPECT_EQ(std::string(4096, 'z'), readBytes(path));   // the file is left as it was
}

// No dbInit has run, and the previous test's TearDown left `db` null. Each call reports failure or
// simply returns.
TEST_F(DbTest, NeverOpenedEverythingFails) {
    ASSERT_EQ(nullptr, db);
    EXPECT_FALSE(dbRegister("alice", "s3cret"));
    EXPECT_FALSE(dbUserExists("alice"));
    EXPECT_FALSE(dbLogin("alice", "s3cret"));
    dbAddItem("alice", "stone", 1);
    dbClose();
}

// Opening with SQLITE_OPEN_READONLY and assigning `db` directly bypasses dbInit. Writes then fail
// without stdout output, while reads and sign-in still work.
TEST_F(DbTest, ReadOnlyDatabaseStillSignsInButTakesNothingNew) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(dbRegister("alice", "s3cret"));
    dbAddItem("alice", "stone", 1);
    dbClose();
    chmod(path.c_str(), 0444);
    // A read-only connection stands in for the read-only file, which the
    // superuser running the suite could write anyway.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dbRegister("bob", "pw"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(dbUserExists("bob"));
    EXPECT_TRUE(dbLogin("alice", "s3cret"));
    dbAddItem("alice", "stone", 1);
    // The pickup after reopening read-only is not stored, so the amount stays at 1.
    EXPECT_EQ(1, itemAmount("alice", "stone"));
}

// ---- Kept progress ---------------------------------------------------------

namespace {

// The schema the game wrote before progress was kept: three tables.
const char* const kOldSchema =
    "CREATE TABLE users (  id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  username TEXT UNIQUE NOT NULL,  password TEXT NOT NULL);"
    "CREATE TABLE saves (  username TEXT PRIMARY KEY,"
    "  x REAL DEFAULT 0, y REAL DEFAULT 0, z REAL DEFAULT 0,  yaw REAL DEFAULT 0);"
    "CREATE TABLE inventory (  username TEXT,  item     TEXT,"
    "  amount   INTEGER DEFAULT 1,  PRIMARY KEY (username, item));"
    "INSERT INTO users (username, password) VALUES ('old', 'plain-pw');"
    "INSERT INTO inventory (username, item, amount) VALUES ('old', 'log', 4);";

// Compares Progress field by field; only the seven members listed here are checked.
bool sameProgress(const Progress& a, const Progress& b) {
    return a.hips == b.hips && a.hasAK == b.hasAK && a.hasArmor == b.hasArmor && a.kills == b.kills &&
           a.bestWave == b.bestWave && a.runsPlayed == b.runsPlayed && a.runsWon == b.runsWon;
}

}  // namespace

// An account with no row loads as kProgressNew and leaves p equal to a default Progress.
TEST_F(DbStore, ProgressIsKeptPerAccountAcrossStarts) {
    Progress p = {};
    EXPECT_EQ(kProgressNew, dbLoadProgress("alice", p));
    EXPECT_TRUE(sameProgress(p, Progress()));

    Progress alice = {250, true, false, 41, 7, 3, 0};
    Progress bob = {5, false, true, 2, 1, 1, 0};
    ASSERT_TRUE(dbSaveProgress("alice", alice));
    ASSERT_TRUE(dbSaveProgress("bob", bob));
    alice.hips = 150;
    alice.runsWon = 1;
    // Saving for alice again replaces her row, so two rows remain after reopening, not three.
    ASSERT_TRUE(dbSaveProgress("alice", alice));   // replaces, never adds a row
    dbClose();
    ASSERT_TRUE(open());
    EXPECT_EQ(2, rowCount("progress"));
    ASSERT_EQ(kProgressLoaded, dbLoadProgress("alice", p));
    EXPECT_TRUE(sameProgress(p, alice));
    ASSERT_EQ(kProgressLoaded, dbLoadProgress("bob", p));
    EXPECT_TRUE(sameProgress(p, bob));
}

// Builds the older three-table file with a raw connection first. dbInit must keep its rows and add
// an empty progress table.
TEST_F(DbTest, ADatabaseFromBeforeGainsTheTableAndKeepsItsRows) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, kOldSchema, nullptr, nullptr, nullptr));
    sqlite3_close(raw);

    ASSERT_TRUE(open());
    EXPECT_EQ(1, rowCount("users"));
    EXPECT_TRUE(dbLogin("old", "plain-pw"));
    EXPECT_EQ(4, itemAmount("old", "log"));
    EXPECT_EQ(0, rowCount("progress"));
    Progress p = {12, false, true, 3, 2, 1, 0};
    ASSERT_TRUE(dbSaveProgress("old", p));
    Progress back = {};
    EXPECT_EQ(kProgressLoaded, dbLoadProgress("old", back));
    EXPECT_TRUE(sameProgress(p, back));
}

// A damaged row costs that account its progress and nothing else.
TEST_F(DbStore, ADamagedRowStartsThatAccountFromZero) {
    // Bob's row is saved once and never damaged; every pass checks that his hips still load as 70.
    ASSERT_TRUE(dbSaveProgress("alice", Progress{300, true, true, 9, 4, 2, 0}));
    ASSERT_TRUE(dbSaveProgress("bob", Progress{70, false, true, 1, 1, 1, 0}));
    const char* damage[] = {
        "UPDATE progress SET hips='lots' WHERE username='alice'",
        "UPDATE progress SET hips=-5 WHERE username='alice'",
        "UPDATE progress SET has_ak=2 WHERE username='alice'",
        "UPDATE progress SET kills=X'00ff' WHERE username='alice'",
        "UPDATE progress SET runs_won=1.5 WHERE username='alice'",
        "UPDATE progress SET best_wave=4294967296 WHERE username='alice'",
    };
    // Each pass rewrites alice's good row, then damages one column: text, a negative value, 2 in a
    // flag, a blob, a fraction, or a value beyond 32 bits.
    for (const char* sql : damage) {
        SCOPED_TRACE(sql);
        ASSERT_TRUE(dbSaveProgress("alice", Progress{300, true, true, 9, 4, 2, 0}));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
        // p starts with non-default values, so the reset to default on damage can be seen.
        Progress p = {1, true, true, 1, 1, 1, 1};
        testing::internal::CaptureStderr();
        EXPECT_EQ(kProgressDamaged, dbLoadProgress("alice", p));
        std::string err = testing::internal::GetCapturedStderr();
        // The message must begin with "[DB] " and name the account.
        EXPECT_EQ(0u, err.find("[DB] ")) << err;
        EXPECT_NE(std::string::npos, err.find("alice")) << err;
        EXPECT_TRUE(sameProgress(p, Progress()));
        Progress b = {};
        EXPECT_EQ(kProgressLoaded, dbLoadProgress("bob", b));
        EXPECT_EQ(70, b.hips);
    }
}

// ---- The database thread ---------------------------------------------------

TEST(DbWorker, JobsRunInOrderOffTheMainThreadAndFollowUpsWaitForThePoll) {
    // Jobs run on the worker thread in the order posted. `order` is written only by that thread
    // and read after the flush.
    dbWorkerStart();
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> offTheCaller(true);
    int followed = 0;
    for (int i = 0; i < 10; i++)
        dbPost(
            [&, i] {
                order.push_back(i);
                if (std::this_thread::get_id() == caller) offTheCaller = false;
            },
            [&] { followed++; });
    // Checked right after posting, so no follow-up has run yet, however far the worker has got.
    EXPECT_EQ(followed, 0) << "follow-ups run only in a poll on the main thread";
    // dbWorkerFlush returns only after all ten jobs and their follow-ups have run.
    dbWorkerFlush();
    EXPECT_EQ(followed, 10);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(offTheCaller);

    // Stopping runs what is still queued: the last saves at exit are written.
    std::atomic<bool> slowRan(false);
    // A job with no follow-up; the 50 ms sleep makes it likely to still be pending when the stop
    // is requested.
    dbPost([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slowRan = true;
    });
    // Stopping waits for queued work, so slowRan is already true afterwards.
    dbWorkerStop();
    EXPECT_TRUE(slowRan);

    // With no thread, a job and its follow-up run on the spot.
    bool ran = false, done = false;
    // After the stop, dbPost runs both functions before returning. Plain bools are enough because
    // everything stays on this thread.
    dbPost([&] { ran = true; }, [&] { done = true; });
    EXPECT_TRUE(ran && done);
}
