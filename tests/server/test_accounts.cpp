// Server accounts as an operator and the players see them: which names a
// new account may take, names that differ only in case or normal form,
// older databases, the database file itself and rows that claim absurd work.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/accounts.h"
#include "server/names.h"
#include "server_harness.h"
#include "store/verifier.h"

namespace {

const int kTestIterations = 1000;   // what startTestServer configures
// Includes the setuid, setgid and sticky bits, so a file with any of them set fails an equality
// check against kOwnerOnly.
const mode_t kPermissionBits = 07777;
const mode_t kOwnerOnly = 0600;

// Exact texts of the server's answers. The tests compare whole strings, so rewording a message on
// the server breaks them.
const char kLength[] = "Username must be 1 to 32 bytes long";
const char kBytes[] = "Username may not contain quotes, backslashes or control characters";
const char kUtf8[] = "Username must be valid UTF-8";
const char kEdge[] = "Username may not start or end with a space";
const char kInvisible[] = "Username may not contain invisible or control characters";
const char kTaken[] = "Username already taken";
const char kWrong[] = "Wrong username or password";

// n copies of s back to back; empty when n is 0 or less.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

std::string passwordOf(const std::string& user) {
    // A distinct password per user. Sent through send(), it is recorded so TearDown can check that
    // it never appears in the server's output.
    return "Secr3t-" + user + "-pw";
}

// ---- Names, without a server ---------------------------------------------------

struct NameCase {
    std::string name;
    const char* problem;   // nullptr: a new account may take it
};

TEST(AccountNames, WhichNamesANewAccountMayTake) {
    // Byte lengths count UTF-8: U+042F takes 2 bytes, so 16 copies make 32 and 17 make 34. U+0958
    // takes 3 bytes and becomes two 3-byte characters under NFC, so 10 copies grow from 30 to 60
    // bytes.
    const std::vector<NameCase> cases = {
        {"ann", nullptr},
        {"Ann Lee", nullptr},                                   // a space inside is fine
        {"Аня", nullptr},                                       // Cyrillic
        {"Ёжик_42", nullptr},
        {"server", "That name is reserved"},                    // the server's own notices
        {"SERVER", "That name is reserved"},
        {"servers", nullptr},
        {"zo\u00eb", nullptr},
        {"zoe\u0308", nullptr},                                 // decomposed; stored composed
        {"\u65e5\u672c\u8a9e", nullptr},
        {repeat("\u042f", 16), nullptr},                        // 32 bytes
        {repeat("\u042f", 17), kLength},                        // 34 bytes
        {"", kLength},
        {std::string(33, 'a'), kLength},
        // NFC spells U+0958 with two characters, doubling it past 32 bytes.
        {repeat("\u0958", 10), kLength},
        {"a\"b", kBytes},
        {"a\x01" "b", kBytes},
        {"a\x7f" "b", kBytes},
        {" ann", kEdge},
        {"ann ", kEdge},
        {"\u00a0ann", kEdge},                                   // no-break space
        {"ann\u3000", kEdge},                                   // ideographic space
        {"\u2003ann", kEdge},                                   // em space
        {"ann\u2028", kEdge},                                   // line separator at the end
        {"ann\u0085", kEdge},                                   // NEL at the end
        {"a\u202enn", kInvisible},                              // right-to-left override
        {"ann\u202e", kInvisible},
        {"a\u200bnn", kInvisible},                              // zero-width space
        {"a\u200dnn", kInvisible},                              // zero-width joiner
        {"a\u200fnn", kInvisible},                              // right-to-left mark
        {"\ufeffann", kInvisible},                              // byte order mark
        {"a\u00adnn", kInvisible},                              // soft hyphen
        {"a\u2028nn", kInvisible},                              // line separator inside
        {"a\u2029nn", kInvisible},                              // paragraph separator
        {"a\u0085nn", kInvisible},                              // NEL inside
        {"\xff", kUtf8},
        {"ann\xc3", kUtf8},                                     // cut short
        {"\xc0\xaf" "ann", kUtf8},                              // overlong '/'
        {"\xed\xa0\x80" "ann", kUtf8},                          // a surrogate
        {"\xf4\x90\x80\x80", kUtf8},                            // past U+10FFFF
    };
    for (const NameCase& c : cases) {
        // usernameProblem returns nullptr for an acceptable name. EXPECT_STREQ treats two nulls as
        // equal and a null against text as different.
        const char* got = usernameProblem(c.name);
        EXPECT_STREQ(c.problem, got) << "name: " << c.name;
    }
}

TEST(AccountNames, KeysJoinCaseAndNormalFormsAndNothingElse) {
    // Every name in these groups is valid, so nameKey must succeed on each and yield the key in k.
    auto key = [](const std::string& name) {
        std::string k;
        EXPECT_TRUE(nameKey(name, k)) << name;
        return k;
    };
    // Each group must reduce to one key. The last group needs full case folding, where "ß" becomes
    // "ss".
    const std::vector<std::vector<std::string>> same = {
        {"ann", "Ann", "ANN", "aNn"},
        {"Аня", "аня", "АНЯ"},
        {"\u00e9mile", "e\u0301mile", "\u00c9mile", "E\u0301MILE"},
        {"stra\u00dfe", "STRASSE", "strasse"},
    };
    for (const std::vector<std::string>& group : same) {
        std::string k = key(group[0]);
        EXPECT_FALSE(k.empty());
        // Keys are idempotent: a key run through nameKey again comes back unchanged.
        EXPECT_EQ(k, key(k)) << "a key is its own key";
        for (const std::string& other : group) EXPECT_EQ(k, key(other)) << group[0] << " / " << other;
    }
    EXPECT_NE(key("ann"), key("anna"));
    EXPECT_NE(key("ann"), key("ann lee"));
    // Latin "Ann" and Cyrillic "Аnn" look alike but are different letters.
    EXPECT_NE(key("Ann"), key("\u0410nn"));

    std::string nfc;
    // nameNfc composes without folding case, and fails on invalid UTF-8 such as a lead byte cut
    // short.
    ASSERT_TRUE(nameNfc("zoe\u0308", nfc));
    EXPECT_EQ("zo\u00eb", nfc);
    ASSERT_TRUE(nameNfc("Ann", nfc));
    EXPECT_EQ("Ann", nfc) << "NFC keeps the case";
    EXPECT_FALSE(nameNfc("ann\xc3", nfc));
    std::string k;
    EXPECT_FALSE(nameKey("\xff", k));
}

TEST(AccountNames, AStoredVerifierTellsItsIterationCount) {
    char v[kVerifierCap];
    // dbMakeVerifier writes a NUL-terminated verifier of at most sizeof v bytes into v and returns
    // false if it cannot.
    ASSERT_TRUE(dbMakeVerifier("pw", kTestIterations, v, sizeof v));
    EXPECT_EQ(kTestIterations, dbVerifierIterations(v));
    // Anything that is not a well-formed verifier, a null pointer included, reports 0 iterations.
    // That holds even when an iteration field can be read, as in the second string.
    EXPECT_EQ(0, dbVerifierIterations("plain text password"));
    EXPECT_EQ(0, dbVerifierIterations("pbkdf2-sha256$12$bad"));
    EXPECT_EQ(0, dbVerifierIterations(nullptr));
}

// ---- Races, in this process --------------------------------------------------------

// Many workers hash at once, so registrations of one name in different
// cases all pass the early check; the one under the lock must decide.
TEST(AccountRaces, ParallelRegistrationsOfOneNameInDifferentCasesLetOneIn) {
    std::string dir = makeScratchDir();
    ASSERT_FALSE(dir.empty());
    const std::vector<std::string> spellings = {"ann", "Ann", "ANN", "aNN", "AnN", "anN", "ANn", "aNn"};
    const int rounds = 10;
    Accounts a;
    // One worker per spelling, so all eight registrations of a round can be hashing at once.
    a.workerCount = static_cast<unsigned>(spellings.size());
    std::string error;
    ASSERT_TRUE(accountsOpen(a, dir + "/race.db", kTestIterations, error)) << error;

    std::mutex mtx;
    std::condition_variable done;
    std::vector<AuthResult> results;
    for (int round = 0; round < rounds; round++) {
        // The round number is appended to every spelling, so "ann3" and "ANN3" race in round 3.
        // Each round starts on a name no earlier round took, and ten accounts result in all.
        std::string suffix = std::to_string(round);
        results.clear();
        for (const std::string& s : spellings) {
            AuthJob job;
            job.isRegister = true;
            job.user = s + suffix;
            job.password = passwordOf(s);
            // The callback is shared by every job and may run on worker threads. It appends under
            // mtx and wakes the waiter below.
            job.done = [&](const AuthResult& r) {
                std::lock_guard<std::mutex> lock(mtx);
                results.push_back(r);
                done.notify_all();
            };
            ASSERT_TRUE(accountsSubmit(a, std::move(job)));
        }
        std::unique_lock<std::mutex> lock(mtx);
        // kWaitMs comes from the harness. wait_for with a predicate returns false if not every
        // result has arrived in time.
        ASSERT_TRUE(done.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return results.size() == spellings.size(); }));
        int created = 0;
        for (const AuthResult& r : results) {
            if (r.ok) {
                created++;
                EXPECT_EQ("Account created", r.message);
            } else {
                EXPECT_EQ(kTaken, r.message);
            }
        }
        EXPECT_EQ(1, created) << "round " << round;
    }
    // The accounts are closed before the file is opened again, read-only and with a connection of
    // the test's own.
    accountsClose(a);

    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((dir + "/race.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* st = nullptr;
    // Both counts must equal rounds: one row per round, and no two rows sharing a name key.
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT COUNT(*), COUNT(DISTINCT name_key) FROM users", -1,
                                            &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_EQ(rounds, sqlite3_column_int(st, 0));
    EXPECT_EQ(rounds, sqlite3_column_int(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing.
    std::filesystem::remove_all(dir, ec);
}

// Past the table's bound, the address served longest ago is forgotten, not
// every address: a flooding one stays behind one served before it.
TEST(AccountTurns, PastTheBoundTheFloodStaysBehindThoseServedBefore) {
    // A default Accounts that is never opened. Only its jobs queue and its lastServed table are
    // used.
    Accounts a;
    // With one job queued, fairestJob must pick it. The test relies on fairestJob noting each
    // address it picks in lastServed, and the queue is emptied after every pick.
    auto serve = [&a](const std::string& address) {
        AuthJob job;
        job.address = address;
        a.jobs.push_back(job);
        std::string served = fairestJob(a)->address;
        a.jobs.clear();
        return served;
    };
    // With N = kMaxAuthJobs, a0 to a(N-2) fill N-1 entries. "flood" makes N, and "new" would make
    // N+1, so one address has to be forgotten: a0, served longest ago.
    const size_t kEarlier = kMaxAuthJobs - 1;
    for (size_t i = 0; i < kEarlier; i++) ASSERT_EQ("a" + std::to_string(i), serve("a" + std::to_string(i)));
    // The last of the earlier addresses, served just before "flood".
    const std::string recent = "a" + std::to_string(kEarlier - 1);
    ASSERT_EQ("flood", serve("flood"));
    ASSERT_EQ("new", serve("new"));   // the table is full here
    EXPECT_LE(a.lastServed.size(), kMaxAuthJobs);
    // The flood asks first, but was served after `recent`.
    AuthJob flood, legit;
    flood.address = "flood";
    legit.address = recent;
    // flood is queued ahead of recent, so going by queue order alone would pick it.
    a.jobs.push_back(flood);
    a.jobs.push_back(legit);
    EXPECT_EQ(recent, fairestJob(a)->address);
    EXPECT_EQ(0u, a.lastServed.count("a0")) << "the address served longest ago is the one forgotten";
}

// ---- The real server ---------------------------------------------------------------

struct Answer {
    // ok stays false when the answer is missing or is not a JSON object.
    bool ok = false;
    std::string message, line;
};

// nlohmann::json escapes quotes, backslashes and control characters, NUL included. Any name or
// password reaches the server intact inside a JSON string.
std::string credentialsLine(bool isRegister, const std::string& user, const std::string& pw) {
    nlohmann::json j;
    j["type"] = isRegister ? "register" : "login";
    j["data"]["username"] = user;
    j["data"]["password"] = pw;
    return j.dump();
}

bool sqlExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing file. sqlite3_exec runs every statement in sql, and the
    // handle is closed even when the open failed.
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The first column of each row, read with a connection of our own.
std::vector<std::string> sqlColumn(const std::string& path, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Read-only, so a missing file is not created. A failed open or prepare gives an empty vector,
    // and a NULL value reads as "<null>".
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

std::string verifierFor(const std::string& pw, int iterations) {
    char v[kVerifierCap];
    // Empty when the verifier cannot be made.
    if (!dbMakeVerifier(pw.c_str(), iterations, v, sizeof v)) return std::string();
    return v;
}

// A database as servers before name keys made it.
const char kOldSchema[] =
    "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE NOT NULL,"
    " password TEXT NOT NULL);";

bool addOldRow(const std::string& path, const std::string& user, const std::string& verifier) {
    // The values go into the SQL as they are, between single quotes, so neither may contain a
    // single quote.
    return sqlExec(path, "INSERT INTO users (username, password) VALUES ('" + user + "', '" + verifier + "');");
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character past each hit, so overlapping occurrences each count.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    // Gives 0 when stat fails, a mode no expectation here equals.
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & kPermissionBits;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the file's bytes unchanged; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    // Truncates or creates the file; the result is the stream's state after the write.
    return static_cast<bool>(f);
}

class AccountsTest : public ServerFixture {
protected:
    // Besides a clean stop: no password the test gave ever reached the log.
    void TearDown() override {
        // The test's connections are closed before the base TearDown runs.
        for (Client& c : clients) closeClient(c);
        // Taken before the base TearDown runs. A test that never started the server has no output
        // to check.
        bool wasUp = proc.pid >= 0;
        ServerFixture::TearDown();
        if (wasUp) {
            std::string out = procOutput(proc);
            for (const std::string& pw : passwords) EXPECT_EQ(std::string::npos, out.find(pw)) << pw;
        }
    }

    // clients is a deque, so the reference returned stays valid while later connectNew calls push
    // more clients.
    Client& connectNew() {
        clients.push_back(connectClient(port));
        EXPECT_GE(clients.back().fd, 0);
        return clients.back();
    }

    bool send(Client& c, bool isRegister, const std::string& user, const std::string& pw) {
        // The password is recorded before sending, so TearDown checks it even if sending fails.
        passwords.push_back(pw);
        return sendLine(c, credentialsLine(isRegister, user, pw));
    }

    Answer answer(Client& c, bool isRegister) {
        Answer a;
        EXPECT_TRUE(nextLine(c, a.line)) << "no answer";
        // The non-throwing parse gives a discarded value on bad JSON. is_object is then false, and
        // the Answer is returned with its defaults.
        nlohmann::json j = nlohmann::json::parse(a.line, nullptr, false);
        EXPECT_TRUE(j.is_object()) << a.line;
        if (!j.is_object()) return a;
        EXPECT_EQ(isRegister ? "register_result" : "login_result", j.value("type", "")) << a.line;
        a.ok = j["data"].value("ok", false);
        a.message = j["data"].value("message", "");
        return a;
    }

    void expectAnswer(Client& c, bool isRegister, const std::string& user, const std::string& pw,
                      bool ok, const std::string& message) {
        ASSERT_TRUE(send(c, isRegister, user, pw));
        Answer a = answer(c, isRegister);
        EXPECT_EQ(ok, a.ok) << user << ": " << a.line;
        EXPECT_EQ(message, a.message) << user;
    }

    // Runs the server on what is at dbPath, expecting it to refuse: exit 1,
    // the reason on the error stream, and the file left as it was.
    void expectRefused(const std::string& why) {
        // The file's bytes before the run, compared byte for byte at the end.
        std::string before = readFile(dbPath);
        Launch l;
        l.argv = {BRAKVEL_SERVER_BIN, "--config", kNoConfig, "--host", "127.0.0.1", "--port", "0", "--db", dbPath,
                  "--iterations", std::to_string(kTestIterations)};
        l.outPath = dir + "/out.txt";
        l.errPath = dir + "/err.txt";
        Proc p;
        ASSERT_TRUE(procStart(p, l));
        // Exit code 1 within kWaitMs. A server that starts listening would not exit, and this
        // would fail.
        EXPECT_EQ(1, procWait(p, kWaitMs)) << why;
        std::string err = readFile(l.errPath), out = readFile(l.outPath);
        EXPECT_NE(std::string::npos, err.find("[Server] Cannot open the database " + dbPath + ": " + why))
            << err;
        // Every line tagged, none cut in two.
        size_t lines = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
        EXPECT_EQ(lines, countOf(err, "[Server] ")) << err;
        EXPECT_EQ(std::string::npos, out.find("Listening")) << out;
        EXPECT_TRUE(before == readFile(dbPath)) << "the refused file was changed";
    }

    // A deque rather than a vector: connectNew hands out references that must survive later
    // additions.
    std::deque<Client> clients;
    std::vector<std::string> passwords;
};

TEST_F(AccountsTest, AccountsNamesAreUniqueWhateverTheirCaseOrNormalForm) {
    startServer();
    Client& c = connectNew();
    expectAnswer(c, true, "ann", passwordOf("ann"), true, "Account created");
    Client& other = connectNew();
    // A second connection, since c is signed in as ann after registering.
    expectAnswer(other, true, "Ann", "Other-pw-1", false, kTaken);
    expectAnswer(other, true, "ANN", "Other-pw-2", false, kTaken);
    expectAnswer(other, true, "ann ", "Other-pw-3", false, kEdge);
    expectAnswer(other, true, "\u00a0ann", "Other-pw-4", false, kEdge);
    expectAnswer(other, true, "a\u202enn", "Other-pw-5", false, kInvisible);
    expectAnswer(other, true, "a\u200bnn", "Other-pw-6", false, kInvisible);
    // A case-different name is not another way into ann's account.
    expectAnswer(other, false, "Ann", passwordOf("ann"), false, kWrong);

    Client& anya = connectNew();
    expectAnswer(anya, true, "Аня", passwordOf("anya"), true, "Account created");
    // The lower-case form of the Cyrillic name registered just before, so it is taken.
    expectAnswer(other, true, "аня", "Other-pw-7", false, kTaken);

    // Typed decomposed, stored composed, and signed in whichever way it is typed.
    Client& zoe = connectNew();
    expectAnswer(zoe, true, "zoe\u0308", passwordOf("zoe"), true, "Account created");
    // The decomposed spelling was typed, but the table holds the composed one.
    EXPECT_EQ(std::vector<std::string>{"zo\u00eb"},
              sqlColumn(dbPath, "SELECT username FROM users WHERE username LIKE 'zo%'"));
    expectAnswer(other, true, "zo\u00eb", "Other-pw-8", false, kTaken);
    expectAnswer(other, true, "ZOE\u0308", "Other-pw-9", false, kTaken);
    // One account under its stored name, whichever spelling signs it in:
    // the composed spelling takes over the session the decomposed one made.
    expectAnswer(other, false, "zo\u00eb", passwordOf("zoe"), true, "Welcome");
    EXPECT_TRUE(closedByServer(zoe));
    Client& again = connectNew();
    Answer a;
    // The decomposed spelling signs in too. The log names the account by its stored, composed name
    // in both lines.
    ASSERT_TRUE(send(again, false, "zoe\u0308", passwordOf("zoe")));
    a = answer(again, false);
    EXPECT_TRUE(a.ok) << a.line;
    EXPECT_EQ("Welcome", a.message);
    EXPECT_TRUE(procWaitOutput(proc, "Replacing the session of zo\u00eb", kWaitMs)) << procOutput(proc);
    EXPECT_TRUE(procWaitOutput(proc, "Signed in: zo\u00eb from", kWaitMs)) << procOutput(proc);
}

TEST_F(AccountsTest, AccountsParallelRegistrationsOfOneNameLetOneIn) {
    startServer();
    const std::vector<std::string> spellings = {"bob", "Bob", "BOB", "bOB", "BoB", "boB"};
    std::vector<Client*> cs;
    // The pointers stay valid because clients is a deque.
    for (size_t i = 0; i < spellings.size(); i++) cs.push_back(&connectNew());
    // All six requests go out before any answer is read, so the registrations can overlap on the
    // server.
    for (size_t i = 0; i < spellings.size(); i++) ASSERT_TRUE(send(*cs[i], true, spellings[i], passwordOf(spellings[i])));
    int created = 0;
    std::string winner;
    for (size_t i = 0; i < spellings.size(); i++) {
        Answer a = answer(*cs[i], true);
        if (a.ok) {
            created++;
            winner = spellings[i];
        } else {
            EXPECT_EQ(kTaken, a.message) << a.line;
        }
    }
    EXPECT_EQ(1, created);
    // Only the winning spelling was stored, exactly as it was sent.
    EXPECT_EQ(std::vector<std::string>{winner}, sqlColumn(dbPath, "SELECT username FROM users"));
}

TEST_F(AccountsTest, AccountsAnOlderDatabaseKeepsNamesThatDifferOnlyInCase) {
    ASSERT_TRUE(sqlExec(dbPath, kOldSchema));
    ASSERT_TRUE(addOldRow(dbPath, "ann", verifierFor(passwordOf("ann"), kTestIterations)));
    ASSERT_TRUE(addOldRow(dbPath, "Ann", verifierFor(passwordOf("Ann"), kTestIterations)));
    // The first start meets rows without name keys. The second start reopens the same file with
    // them.
    for (int start = 0; start < 2; start++) {   // the second time, the keys are there
        startServer();
        Client& lower = connectNew();
        expectAnswer(lower, false, "ann", passwordOf("ann"), true, "Welcome");
        Client& upper = connectNew();
        // Each old row stays its own account: Ann's password signs in Ann, and ann's does not.
        expectAnswer(upper, false, "Ann", passwordOf("ann"), false, kWrong);
        expectAnswer(upper, false, "Ann", passwordOf("Ann"), true, "Welcome");
        Client& newcomer = connectNew();
        // A new name that folds to a key the old rows share is taken, whatever its case.
        expectAnswer(newcomer, true, "ANN", passwordOf("ANN"), false, kTaken);
        expectAnswer(newcomer, true, "aNn", passwordOf("aNn"), false, kTaken);
        closeClient(lower);
        closeClient(upper);
        closeClient(newcomer);
        // The server must stop cleanly before the next start reopens the file.
        ASSERT_EQ(0, procStop(proc, kStopMs)) << procOutput(proc);
    }
    EXPECT_EQ((std::vector<std::string>{"ann", "Ann"}),
              sqlColumn(dbPath, "SELECT username FROM users ORDER BY id"));
    // Both old rows get the same key, so the key is not required to be unique for old rows.
    EXPECT_EQ((std::vector<std::string>{"ann", "ann"}),
              sqlColumn(dbPath, "SELECT name_key FROM users ORDER BY id"));
}

TEST_F(AccountsTest, AccountsTheDatabaseIsOwnerOnlyAndInWalMode) {
    // Even with a umask that would let everyone read it.
    mode_t old = umask(0);
    startServer();
    umask(old);
    EXPECT_EQ(kOwnerOnly, modeOf(dbPath));
    Client& c = connectNew();
    expectAnswer(c, true, "ann", passwordOf("ann"), true, "Account created");
    // WAL mode is kept in the database file, so a read-only connection reports "wal".
    EXPECT_EQ(std::vector<std::string>{"wal"}, sqlColumn(dbPath, "PRAGMA journal_mode"));
    // SQLite's side files hold the same rows and get the same mode.
    EXPECT_EQ(kOwnerOnly, modeOf(dbPath + "-wal"));
    EXPECT_EQ(kOwnerOnly, modeOf(dbPath + "-shm"));
}

TEST_F(AccountsTest, AccountsAnExistingFileKeepsItsModeWithAWarning) {
    const mode_t shared = 0640;
    // An empty file, which SQLite opens as an empty database. The server keeps its existing 0640
    // mode and only warns.
    ASSERT_TRUE(writeFile(dbPath, ""));
    ASSERT_EQ(0, chmod(dbPath.c_str(), shared));
    startServer();
    EXPECT_EQ(shared, modeOf(dbPath));
    // The warning gives the mode in octal without a leading zero.
    EXPECT_NE(std::string::npos, procOutput(proc).find("[Server] Warning: the database " + dbPath + " has mode 640"))
        << procOutput(proc);
    Client& c = connectNew();
    expectAnswer(c, true, "ann", passwordOf("ann"), true, "Account created");
}

// The server hashes passwords as C strings: a NUL inside one cut it short,
// so "ab\0cd" let "ab" in. Refused at registration; a sign-in holding one
// is a wrong password, whatever the stored verifier was made of.
TEST_F(AccountsTest, AccountsAPasswordHoldingNulIsRefused) {
    using std::string;
    struct Row {
        const char* user;
        string registered, tried;
        bool registerOk, signInOk;
    };
    const Row rows[] = {
        {"lead", string("\0qzpw-lead", 10), "", false, false},
        {"middle", string("qzpw-middle\0cd", 14), "qzpw-middle", false, false},
        {"tail", "qzpw-tail", string("qzpw-tail\0xyz", 13), true, false},
        {"whole", "qzpw-whole", "qzpw-whole", true, true},
    };
    startServer();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.user);
        Client& c = connectNew();
        expectAnswer(c, true, r.user, r.registered, r.registerOk,
                     r.registerOk ? "Account created" : kNulPasswordProblem);
        Client& again = connectNew();
        // The empty password is in every log; it is not one the test keeps out.
        ASSERT_TRUE(r.tried.empty() ? sendLine(again, credentialsLine(false, r.user, r.tried))
                                    : send(again, false, r.user, r.tried));
        Answer a = answer(again, false);
        EXPECT_EQ(r.signInOk, a.ok) << a.line;
        EXPECT_EQ(r.signInOk ? "Welcome" : kWrong, a.message);
    }
}

// People type passwords into the name field: a name refused at sign-in is
// logged as a tag, the same for the same name, never as typed.
TEST_F(AccountsTest, AccountsARefusedNameIsLoggedAsATag) {
    startServer();
    Client& c = connectNew();
    const std::string typed = "Typed-in-the-name-55";
    // Recorded so TearDown checks that this name never appears in the server's output.
    passwords.push_back(typed);
    expectAnswer(c, false, typed, "whatever", false, kWrong);
    // A different refused name, with a quote appended; the test expects it to log a refused line
    // with its own tag.
    expectAnswer(c, true, typed + "\"", "whatever", false,
                 "Username may not contain quotes, backslashes or control characters");
    expectAnswer(c, false, typed, "whatever", false, kWrong);
    // Three refusal lines are expected: one for each attempt, the registration included.
    ASSERT_TRUE(waitFor([&] { return countOf(procOutput(proc), "Sign-in refused for name #") == 3; }))
        << procOutput(proc);
    std::string out = procOutput(proc);
    size_t first = out.find("Sign-in refused for name #"), second = out.find("Sign-in refused for name #", first + 1);
    size_t third = out.find("Sign-in refused for name #", second + 1);
    // The tag is "name #" plus 8 characters, 14 in all.
    const size_t kTagChars = std::string("name #12345678").size();
    std::string tag = out.substr(first + std::string("Sign-in refused for ").size(), kTagChars);
    // The same name gives the same tag, and the other name a different one.
    EXPECT_EQ(tag, out.substr(third + std::string("Sign-in refused for ").size(), kTagChars)) << out;
    EXPECT_NE(tag, out.substr(second + std::string("Sign-in refused for ").size(), kTagChars)) << out;
}

// A database with enough rows to span many pages, for damaging.
void fillDatabase(const std::string& path) {
    // 500 rows with 100-byte passwords spread over many pages, and one transaction keeps the
    // inserts quick.
    std::string sql = std::string(kOldSchema) + "BEGIN;";
    for (int i = 0; i < 500; i++)
        sql += "INSERT INTO users (username, password) VALUES ('player" + std::to_string(i) + "', '" +
               std::string(100, 'p') + "');";
    sql += "COMMIT;";
    ASSERT_TRUE(sqlExec(path, sql));
}

// What the operator's file looks like, and what the server says about it.
struct RefusedFile {
    const char* name;
    void (*make)(const std::string& path);
    const char* why;
};

void notADatabase(const std::string& path) {
    // Text where SQLite's file header should be, padded past one page.
    ASSERT_TRUE(writeFile(path, std::string("This is not a database. ") + std::string(4096, 'z')));
}

void truncatedDatabase(const std::string& path) {
    fillDatabase(path);
    std::string bytes = readFile(path);
    // Over 16 KB, the file spans several pages, so cutting it in half still leaves the header page
    // whole.
    ASSERT_GT(bytes.size(), 16384u);
    ASSERT_TRUE(writeFile(path, bytes.substr(0, bytes.size() / 2)));
}

void garbledDatabase(const std::string& path) {
    fillDatabase(path);
    std::string bytes = readFile(path);
    ASSERT_GT(bytes.size(), 16384u);
    // Scribble over the second half, page headers and all, past the file header.
    for (size_t i = bytes.size() / 2; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(writeFile(path, bytes));
}

void usersTableWithoutTheNeededColumns(const std::string& path) {
    // A users table exists, but it has no username or password column.
    ASSERT_TRUE(sqlExec(path, "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);"));
}

void aSymbolicLink(const std::string& path) {
    // A valid old-schema database behind a link; the server is expected to refuse the link itself.
    std::string real = path + ".real";
    ASSERT_TRUE(sqlExec(real, kOldSchema));
    ASSERT_EQ(0, symlink(real.c_str(), path.c_str()));
}

// Another user's file: only root can make one, and the tests run as root.
void aFileOfAnotherUser(const std::string& path) {
    const uid_t kNobody = 65534;
    ASSERT_TRUE(sqlExec(path, kOldSchema));
    // 65534 is the uid that appears in the expected refusal.
    ASSERT_EQ(0, chown(path.c_str(), kNobody, kNobody)) << strerror(errno);
}

const RefusedFile kRefusedFiles[] = {
    {"ADamagedDatabase", notADatabase, "it is not an SQLite database"},
    {"ATruncatedDatabase", truncatedDatabase, "it is damaged"},
    {"AGarbledDatabase", garbledDatabase, "it is damaged"},
    {"AUsersTableWithoutTheNeededColumns", usersTableWithoutTheNeededColumns,
     "its users table lacks the username and password columns"},
    {"ASymbolicLink", aSymbolicLink, "it is a symbolic link; name the file itself"},
    {"AFileOfAnotherUser", aFileOfAnotherUser, "it belongs to another user (uid 65534)"},
};

// gtest prints a parameter with this, so failures name the case instead of dumping the struct's
// bytes.
void PrintTo(const RefusedFile& f, std::ostream* os) { *os << f.name; }

class AccountsRefused : public AccountsTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(AccountsRefused, StopsTheServer) {
    // The make helpers use ASSERT, which only returns from the helper. ASSERT_NO_FATAL_FAILURE
    // stops the test here when one of them failed.
    ASSERT_NO_FATAL_FAILURE(GetParam().make(dbPath));
    expectRefused(GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(Accounts, AccountsRefused, ::testing::ValuesIn(kRefusedFiles),
                         [](const ::testing::TestParamInfo<RefusedFile>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AccountsTest, AccountsARowClaimingFarMoreIterationsSignsNobodyIn) {
    // 100 times the configured count, 100000, which the test expects to lie beyond what the server
    // accepts. highest is exactly the limit kMaxIterationsFactor sets.
    const int absurd = 100 * kTestIterations;
    const int highest = kMaxIterationsFactor * kTestIterations;
    ASSERT_TRUE(sqlExec(dbPath, kOldSchema));
    ASSERT_TRUE(addOldRow(dbPath, "greedy", verifierFor(passwordOf("greedy"), absurd)));
    ASSERT_TRUE(addOldRow(dbPath, "patient", verifierFor(passwordOf("patient"), highest)));
    startServer();
    Client& c = connectNew();
    // The damaged entry answers like a wrong password, and the server logs the claimed count.
    expectAnswer(c, false, "greedy", passwordOf("greedy"), false, kWrong);
    EXPECT_TRUE(procWaitOutput(proc, "[Server] The password entry of greedy is damaged: it claims " +
                                         std::to_string(absurd) + " PBKDF2 iterations",
                               kWaitMs))
        << procOutput(proc);
    // Right at the limit is still an account.
    Client& p = connectNew();
    expectAnswer(p, false, "patient", passwordOf("patient"), true, "Welcome");
}

}  // namespace
