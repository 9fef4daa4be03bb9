#include <gtest/gtest.h>

#include <sqlite3.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game/presence.h"
#include "game/progress.h"
#include "game/room.h"
#include "game/shop_buy.h"
#include "core/goods.h"
#include "game/world.h"
#include "lang/lang.h"
#include "store/server_choice.h"
#include "platform/seal.h"
#include "store/base64.h"
#include "store/db.h"
#include "store/db_worker.h"
#include "net/network.h"
#include "net/protocol.h"
#include "game/signin.h"
#include "store/autologin.h"
#include "unit/store_scratch.h"
#include "tls_peer.h"

namespace {

const char kName32[] = "abcdefghijklmnopqrstuvwxyz012345";

std::string fixture(const char* name) {
    return std::string(FIXTURES_DIR) + "/autologin/" + name;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int modeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 07777;
}

// Line n (0-based) of a text, without its line feed.
std::string lineOf(const std::string& text, int n) {
    size_t start = 0;
    for (int i = 0; i < n; i++) {
        size_t p = text.find('\n', start);
        if (p == std::string::npos) return std::string();
        start = p + 1;
    }
    size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? end : end - start);
}

void resetForm() {
    loginUser[0] = loginPass[0] = loginMsg[0] = 0;
    loginIsRegister = false;
    loginWaiting = false;
    gameState = kStateSignIn;
    net.username[0] = 0;
}

// Each test runs inside its own scratch directory (the game's working
// directory, where "autoLogin.dat" and "brakvel.db" live) with the user's
// configuration directory pointed at a scratch "config-a" beside it.
class StoreScratch : public ::testing::Test {
public:
    void SetUp() override {
        xdg = saveEnv("XDG_CONFIG_HOME");
        home = saveEnv("HOME");
        char here[4096];
        ASSERT_NE(nullptr, getcwd(here, sizeof here));
        oldCwd = here;
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        work = dir + "/work";
        ASSERT_EQ(0, mkdir(work.c_str(), 0700));
        ASSERT_EQ(0, chdir(work.c_str()));
        useConfig("config-a");
        dbSetIterations(1000);
        resetForm();
    }
    void TearDown() override {
        dbClose();
        dbSetIterations(kDbIterations);
        resetForm();
        if (!oldCwd.empty()) {
            EXPECT_EQ(0, chdir(oldCwd.c_str()));
        }
        removeScratchDir(dir);
        restoreEnv(xdg);
        restoreEnv(home);
    }
    // Stands for the same game run under another user account.
    void useConfig(const char* name) {
        setenv("XDG_CONFIG_HOME", (dir + "/" + name).c_str(), 1);
    }
    std::string keyFile(const char* config = "config-a") {
        return dir + "/" + config + "/brakvel/seal.key";
    }
    void openDb() {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dbInit("brakvel.db"));
        testing::internal::GetCapturedStdout();
    }
    void addAccount(const char* user, const char* password) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dbRegister(user, password));
        testing::internal::GetCapturedStdout();
    }
    // What the start-up does: read the remembered file, and when it gave both
    // values, submit the form once.
    void startUp() {
        if (loadAutoLogin(loginUser, loginPass)) loginSubmitRemembered(0);
    }

    SavedEnv xdg, home;
    std::string oldCwd, dir, work;
};

class PasswordSeal : public StoreScratch {};
class RememberedSignIn : public StoreScratch {};
class OfflineSignIn : public StoreScratch {};

}  // namespace

TEST_F(PasswordSeal, RoundTrips) {
    const std::string cases[] = {
        "",
        "a",
        "hunter2",
        kName32,
        "пароль-с-юникодом",
        std::string("nul\0inside", 10),
        std::string(1000, 'x'),
    };
    for (const std::string& plain : cases) {
        std::string sealed, back = "stale";
        ASSERT_TRUE(sealData(plain, sealed)) << plain;
        EXPECT_EQ(1 + 12 + plain.size() + 16, sealed.size());
        if (plain.size() >= 4) {
            EXPECT_EQ(std::string::npos, sealed.find(plain));
        }
        ASSERT_TRUE(unsealData(sealed, back)) << plain;
        EXPECT_EQ(plain, back);
    }
}

TEST_F(PasswordSeal, EverySealIsDifferent) {
    std::string a, b;
    ASSERT_TRUE(sealData("hunter2", a));
    ASSERT_TRUE(sealData("hunter2", b));
    EXPECT_NE(a, b);
}

TEST_F(PasswordSeal, KeyIsPrivateToTheUserAndOutsideTheWorkingDirectory) {
    std::string sealed;
    ASSERT_TRUE(sealData("hunter2", sealed));
    EXPECT_EQ(0700, modeOf(dir + "/config-a/brakvel"));
    EXPECT_EQ(0600, modeOf(keyFile()));
    EXPECT_EQ(32u, readBytes(keyFile()).size());
    EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST_F(PasswordSeal, HomeConfigWhenNoUsableXdgDirectory) {
    std::string h = dir + "/home";
    ASSERT_EQ(0, mkdir(h.c_str(), 0700));
    setenv("HOME", h.c_str(), 1);
    for (const char* xdgValue : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        if (xdgValue) setenv("XDG_CONFIG_HOME", xdgValue, 1);
        else unsetenv("XDG_CONFIG_HOME");
        std::string sealed, back;
        ASSERT_TRUE(sealData("hunter2", sealed));
        ASSERT_TRUE(unsealData(sealed, back));
        EXPECT_EQ("hunter2", back);
        EXPECT_EQ(0600, modeOf(h + "/.config/brakvel/seal.key"));
        EXPECT_TRUE(std::filesystem::is_empty(work));
    }
}

TEST_F(PasswordSeal, AnotherAccountCannotUnseal) {
    std::string sealed, back;
    ASSERT_TRUE(sealData("hunter2", sealed));
    useConfig("config-b");
    EXPECT_FALSE(unsealData(sealed, back));
    EXPECT_FALSE(exists(keyFile("config-b")));   // trying to open makes no key

    std::string own;
    ASSERT_TRUE(sealData("other", own));
    EXPECT_NE(readBytes(keyFile("config-a")), readBytes(keyFile("config-b")));
    EXPECT_FALSE(unsealData(sealed, back));

    useConfig("config-a");
    ASSERT_TRUE(unsealData(sealed, back));
    EXPECT_EQ("hunter2", back);
    EXPECT_FALSE(unsealData(own, back));
}

TEST_F(PasswordSeal, LostOrDamagedKeyCannotUnseal) {
    std::string sealed, back;
    ASSERT_TRUE(sealData("hunter2", sealed));
    std::string key = readBytes(keyFile());

    writeBytes(keyFile(), key.substr(0, 10));
    EXPECT_FALSE(unsealData(sealed, back));
    ASSERT_EQ(0, unlink(keyFile().c_str()));
    EXPECT_FALSE(unsealData(sealed, back));

    // The next seal makes a fresh key; the old data stays closed.
    std::string again;
    ASSERT_TRUE(sealData("hunter2", again));
    EXPECT_FALSE(unsealData(sealed, back));
    ASSERT_TRUE(unsealData(again, back));
    EXPECT_EQ("hunter2", back);
}

TEST_F(PasswordSeal, DamagedKeyIsReplacedOnTheNextSeal) {
    std::string sealed, back;
    ASSERT_TRUE(sealData("x", sealed));
    writeBytes(keyFile(), "short");
    ASSERT_TRUE(sealData("hunter2", sealed));
    EXPECT_EQ(32u, readBytes(keyFile()).size());
    EXPECT_EQ(0600, modeOf(keyFile()));
    ASSERT_TRUE(unsealData(sealed, back));
    EXPECT_EQ("hunter2", back);
}

TEST_F(PasswordSeal, GarbageIsRefused) {
    std::string good;
    ASSERT_TRUE(sealData("hunter2", good));
    auto flipped = [&](size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    const std::string cases[] = {
        "",
        "x",
        std::string(29, '\0'),
        std::string(64, 'A'),
        good.substr(0, good.size() - 1),
        good.substr(0, 29),
        good + "x",
        flipped(0),                 // version byte
        flipped(1),                 // nonce
        flipped(14),                // ciphertext
        flipped(good.size() - 1),   // tag
    };
    for (const std::string& s : cases) {
        std::string back = "unchanged";
        EXPECT_FALSE(unsealData(s, back)) << s.size();
        EXPECT_EQ("unchanged", back);
    }
}

TEST_F(PasswordSeal, NoPlaceForTheKeyMeansNoSeal) {
    setenv("XDG_CONFIG_HOME", "/dev/null/config", 1);
    std::string sealed, back;
    EXPECT_FALSE(sealData("hunter2", sealed));
    EXPECT_FALSE(unsealData(std::string(40, '\x01'), back));
}

// Files a user might have on disk, read at start-up against an account
// database holding "alice" and the 32-byte name, both with "hunter2".
TEST_F(RememberedSignIn, RememberedFiles) {
    struct Case {
        const char* file;   // null: no file at all
        bool loaded;
        const char* user;
        const char* pass;
        bool signsIn;
    };
    const Case cases[] = {
        {"two_lines.dat", true, "alice", "hunter2", true},
        {"three_lines.dat", true, "alice", "hunter2", true},
        {"no_trailing_lf.dat", true, "alice", "hunter2", true},
        {"crlf.dat", true, "alice", "hunter2", true},
        {"name_32_bytes.dat", true, kName32, "hunter2", true},
        {"name_40_bytes.dat", true, kName32, "hunter2", true},
        {"empty_password.dat", false, "alice", "", false},
        {"plain_password_over_32.dat", true, "alice", "correct horse battery staple and", false},
        {"base64_not_sealed.dat", true, "alice", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", false},
        {"one_line.dat", false, "", "", false},
        {"empty.dat", false, "", "", false},
        {"garbage_binary.dat", false, "", "", false},
        {"garbage_png.dat", true, "\x89PNG", "\x1a", false},
        {nullptr, false, "", "", false},
    };
    openDb();
    addAccount("alice", "hunter2");
    addAccount(kName32, "hunter2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        resetForm();
        unlink("autoLogin.dat");
        if (c.file) writeBytes("autoLogin.dat", readBytes(fixture(c.file)));

        EXPECT_EQ(c.loaded, loadAutoLogin(loginUser, loginPass));
        EXPECT_STREQ(c.user, loginUser);
        EXPECT_STREQ(c.pass, loginPass);

        resetForm();
        testing::internal::CaptureStdout();
        startUp();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.signsIn ? kStateMenu : kStateSignIn, gameState);
        if (c.loaded && !c.signsIn) {
            EXPECT_STREQ(tr("Wrong username or password"), loginMsg);
        }
        if (!c.loaded) {
            EXPECT_STREQ("", loginMsg);   // the form simply waits
        }
    }
}

TEST_F(RememberedSignIn, SavedFileIsNameThenSealedPassword) {
    saveAutoLogin("alice", "hunter2");
    std::string text = readBytes("autoLogin.dat");
    EXPECT_EQ("alice", lineOf(text, 0));
    std::string line2 = lineOf(text, 1);
    EXPECT_EQ("alice\n" + line2 + "\n", text);
    EXPECT_GT(line2.size(), 32u);
    EXPECT_EQ(std::string::npos, text.find("hunter2"));
    std::string sealed;
    EXPECT_TRUE(base64Decode(line2, sealed));
    EXPECT_EQ(0600, modeOf("autoLogin.dat"));

    char user[33] = "", pass[33] = "";
    EXPECT_TRUE(loadAutoLogin(user, pass));
    EXPECT_STREQ("alice", user);
    EXPECT_STREQ("hunter2", pass);
}

TEST_F(RememberedSignIn, SavingReplacesTheEarlierFile) {
    saveAutoLogin("alice", "hunter2");
    saveAutoLogin(kName32, "0123456789abcdef0123456789abcdef");
    char user[33] = "", pass[33] = "";
    EXPECT_TRUE(loadAutoLogin(user, pass));
    EXPECT_STREQ(kName32, user);
    EXPECT_STREQ("0123456789abcdef0123456789abcdef", pass);
}

// With the database thread running, the check happens there: the form
// waits ("Подключение...") until its follow-up has run.
TEST_F(OfflineSignIn, AnOfflineSignInWaitsForTheDatabaseThread) {
    openDb();
    addAccount("alice", "hunter2");
    dbWorkerStart();
    copyText(loginUser, sizeof loginUser, "alice");
    copyText(loginPass, sizeof loginPass, "hunter2");
    loginSubmit(0);
    EXPECT_TRUE(loginWaiting);
    EXPECT_EQ(kStateSignIn, gameState);
    dbWorkerFlush();
    dbWorkerStop();
    EXPECT_FALSE(loginWaiting);
    EXPECT_EQ(kStateMenu, gameState);
    EXPECT_STREQ("alice", net.username);
    char user[33] = "", pass[33] = "";
    EXPECT_TRUE(loadAutoLogin(user, pass)) << "remembered on the database thread";
    EXPECT_STREQ("hunter2", pass);
}

// Files and folders made earlier under a lax umask, by hand or by an older
// game, are closed up to the owner alone the next time the game writes.
class RememberedSignInWrites : public StoreScratch {
protected:
    mode_t oldMask = 0;
    void SetUp() override {
        StoreScratch::SetUp();
        oldMask = umask(022);
    }
    void TearDown() override {
        umask(oldMask);
        StoreScratch::TearDown();
    }
};

TEST_F(RememberedSignInWrites, AnOpenAutoLoginFileIsClosedUp) {
    writeBytes("autoLogin.dat", "bob\nsecret\n");
    ASSERT_EQ(0, chmod("autoLogin.dat", 0644));
    saveAutoLogin("alice", "hunter2");
    EXPECT_EQ(0600, modeOf("autoLogin.dat"));
    char user[33] = "", pass[33] = "";
    EXPECT_TRUE(loadAutoLogin(user, pass));
    EXPECT_STREQ("alice", user);
    EXPECT_STREQ("hunter2", pass);
}

// A key others could read may be known to them: it opens nothing, and the
// next seal puts a new key in its place rather than closing the old one up.
TEST_F(RememberedSignInWrites, AnOpenConfigFolderIsClosedUpAndAnOpenKeyReplaced) {
    std::string sealed;
    ASSERT_TRUE(sealData("hunter2", sealed));
    const std::string exposed = readBytes(keyFile());
    ASSERT_EQ(0, chmod((dir + "/config-a/brakvel").c_str(), 0755));
    ASSERT_EQ(0, chmod(keyFile().c_str(), 0644));
    std::string again, back;
    EXPECT_FALSE(unsealData(sealed, back));
    ASSERT_TRUE(sealData("hunter3", again));
    EXPECT_EQ(0700, modeOf(dir + "/config-a/brakvel"));
    EXPECT_EQ(0600, modeOf(keyFile()));
    EXPECT_NE(exposed, readBytes(keyFile())) << "a new key, not the exposed one closed up";
    EXPECT_FALSE(unsealData(sealed, back));
    ASSERT_TRUE(unsealData(again, back));
    EXPECT_EQ("hunter3", back);

    // A folder the game makes itself is private whatever the umask.
    useConfig("config-b");
    ASSERT_TRUE(sealData("hunter2", sealed));
    EXPECT_EQ(0700, modeOf(dir + "/config-b/brakvel"));
    EXPECT_EQ(0600, modeOf(keyFile("config-b")));
}

TEST_F(RememberedSignInWrites, ALinkInThePlaceOfTheFileIsReplacedNotFollowed) {
    writeBytes(dir + "/elsewhere", "untouched\n");
    ASSERT_EQ(0, symlink((dir + "/elsewhere").c_str(), "autoLogin.dat"));
    saveAutoLogin("alice", "hunter2");
    EXPECT_EQ("untouched\n", readBytes(dir + "/elsewhere"));
    struct stat st;
    ASSERT_EQ(0, lstat("autoLogin.dat", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600, modeOf("autoLogin.dat"));
}

// A write cut short (here by a file-size limit, as a full disk would) leaves
// the earlier file whole.
TEST_F(RememberedSignInWrites, AWriteCutShortLeavesTheEarlierFileWhole) {
    saveAutoLogin("alice", "hunter2");
    std::string before = readBytes("autoLogin.dat");
    ASSERT_GT(before.size(), 40u);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    saveAutoLogin("bob", "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(before, readBytes("autoLogin.dat"));
    char user[33] = "", pass[33] = "";
    EXPECT_TRUE(loadAutoLogin(user, pass));
    EXPECT_STREQ("alice", user);
    EXPECT_STREQ("hunter2", pass);
}

TEST_F(RememberedSignIn, LongValuesComeBackAt32Bytes) {
    saveAutoLogin("alice", "0123456789abcdef0123456789abcdefXYZ");
    char user[33] = "", pass[33] = "";
    EXPECT_TRUE(loadAutoLogin(user, pass));
    EXPECT_STREQ("0123456789abcdef0123456789abcdef", pass);
}

TEST_F(RememberedSignIn, NameWithALineBreakIsNotSaved) {
    saveAutoLogin("alice", "hunter2");
    std::string before = readBytes("autoLogin.dat");
    saveAutoLogin("eve\nmallory", "pw");
    saveAutoLogin("eve\r", "pw");
    EXPECT_EQ(before, readBytes("autoLogin.dat"));
}

TEST_F(RememberedSignIn, NoSealNoFile) {
    setenv("XDG_CONFIG_HOME", "/dev/null/config", 1);
    saveAutoLogin("alice", "hunter2");
    EXPECT_FALSE(exists("autoLogin.dat"));

    writeBytes("autoLogin.dat", "bob\nold\n");
    saveAutoLogin("alice", "hunter2");
    EXPECT_EQ("bob\nold\n", readBytes("autoLogin.dat"));
}

// The file copied to another account, or read after the key is lost, or cut
// short: line 2 is then only text, which does not sign in, and the form
// shows the failure.
TEST_F(RememberedSignIn, UnopenableSecondLineLeavesTheForm) {
    struct Case {
        const char* label;
        void (*spoil)(RememberedSignIn&);
    };
    const Case cases[] = {
        {"another account", [](RememberedSignIn& t) { t.useConfig("config-b"); }},
        {"key lost", [](RememberedSignIn& t) { unlink(t.keyFile().c_str()); }},
        {"key readable by others", [](RememberedSignIn& t) { chmod(t.keyFile().c_str(), 0644); }},
        {"line cut short",
         [](RememberedSignIn&) {
             std::string text = readBytes("autoLogin.dat");   // "alice\n" + line 2 + "\n"
             writeBytes("autoLogin.dat", text.substr(0, text.size() - 1 - 8) + "\n");
         }},
        {"line altered",
         [](RememberedSignIn&) {
             std::string text = readBytes("autoLogin.dat");
             text[10] = text[10] == 'A' ? 'B' : 'A';
             writeBytes("autoLogin.dat", text);
         }},
    };
    openDb();
    addAccount("alice", "hunter2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        useConfig("config-a");
        saveAutoLogin("alice", "hunter2");
        c.spoil(*this);
        std::string line2 = lineOf(readBytes("autoLogin.dat"), 1);

        resetForm();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        startUp();
        std::string console =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_STREQ("alice", loginUser);
        EXPECT_EQ(line2.substr(0, 32), loginPass);
        EXPECT_EQ(kStateSignIn, gameState);
        EXPECT_STREQ(tr("Wrong username or password"), loginMsg);
        EXPECT_EQ(std::string::npos, console.find("hunter2"));
    }
}

TEST_F(RememberedSignIn, PlainTextPasswordIsSealedAfterTheNextSignIn) {
    openDb();
    addAccount("alice", "hunter2");
    writeBytes("autoLogin.dat", readBytes(fixture("two_lines.dat")));
    testing::internal::CaptureStdout();
    startUp();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kStateMenu, gameState);
    std::string text = readBytes("autoLogin.dat");
    EXPECT_EQ(std::string::npos, text.find("hunter2"));
    EXPECT_GT(lineOf(text, 1).size(), 32u);

    resetForm();
    EXPECT_TRUE(loadAutoLogin(loginUser, loginPass));
    EXPECT_STREQ("hunter2", loginPass);
}

TEST_F(OfflineSignIn, FormCases) {
    enum Store { kUsable, kNotADatabase, kReadOnly };
    struct Case {
        const char* label;
        Store store;
        bool reg;
        const char* user;
        const char* pass;
        const char* msg;
        int state;
    };
    const Case cases[] = {
        {"empty password", kUsable, false, "alice", "", "Enter username and password", kStateSignIn},
        {"empty name", kUsable, true, "", "hunter2", "Enter username and password", kStateSignIn},
        {"both empty", kUsable, false, "", "", "Enter username and password", kStateSignIn},
        {"new account", kUsable, true, "dave", "pw-dave", "", kStateMenu},
        {"new account, 32-byte name", kUsable, true, kName32, "pw-long", "", kStateMenu},
        {"name taken", kUsable, true, "alice", "pw-other", "Username already taken", kStateSignIn},
        {"name differs in case", kUsable, true, "Alice", "pw-other", "", kStateMenu},
        {"sign in", kUsable, false, "alice", "hunter2", "", kStateMenu},
        {"wrong password", kUsable, false, "alice", "hunter3", "Wrong username or password", kStateSignIn},
        {"no such account", kUsable, false, "zoe", "hunter2", "Wrong username or password", kStateSignIn},
        {"plain-text account", kUsable, false, "carol", "plain-pw", "", kStateMenu},
        {"register, no database", kNotADatabase, true, "dave", "pw-dave", "Registration failed", kStateSignIn},
        {"sign in, no database", kNotADatabase, false, "alice", "hunter2",
         "Wrong username or password", kStateSignIn},
        {"register, read-only", kReadOnly, true, "dave", "pw-dave", "Registration failed", kStateSignIn},
        {"sign in, read-only", kReadOnly, false, "alice", "hunter2", "", kStateMenu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dbClose();
        unlink("brakvel.db");
        unlink("autoLogin.dat");
        openDb();
        addAccount("alice", "hunter2");
        sqlite3_exec(db, "INSERT INTO users (username, password) VALUES ('carol', 'plain-pw')",
                     nullptr, nullptr, nullptr);
        if (c.store == kNotADatabase) {
            dbClose();
            writeBytes("brakvel.db", std::string(2048, 'z'));
            testing::internal::CaptureStderr();
            EXPECT_FALSE(dbInit("brakvel.db"));
            testing::internal::GetCapturedStderr();
        } else if (c.store == kReadOnly) {
            dbClose();
            ASSERT_EQ(SQLITE_OK, sqlite3_open_v2("brakvel.db", &db, SQLITE_OPEN_READONLY, nullptr));
        }

        resetForm();
        loginIsRegister = c.reg;
        copyText(loginUser, sizeof loginUser, c.user);
        copyText(loginPass, sizeof loginPass, c.pass);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        loginSubmit(0);
        std::string console =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

        EXPECT_STREQ(tr(c.msg), loginMsg);
        EXPECT_EQ(c.state, gameState);
        EXPECT_FALSE(loginWaiting);
        if (c.pass[0]) {
            EXPECT_EQ(std::string::npos, console.find(c.pass));
        }
        if (c.state == 1) {
            EXPECT_STREQ(c.user, net.username);
            char user[33] = "", pass[33] = "";
            EXPECT_TRUE(loadAutoLogin(user, pass));   // remembered for the next start
            EXPECT_STREQ(c.user, user);
            EXPECT_STREQ(c.pass, pass);
        } else {
            EXPECT_STREQ("", net.username);
            EXPECT_FALSE(exists("autoLogin.dat"));
        }
    }
}

TEST_F(OfflineSignIn, NewAccountSignsInAtOnceAndTheNameIsThenTaken) {
    openDb();
    loginIsRegister = true;
    copyText(loginUser, sizeof loginUser, "dave");
    copyText(loginPass, sizeof loginPass, "pw-dave");
    testing::internal::CaptureStdout();
    loginSubmit(0);
    EXPECT_EQ("[DB] Зарегистрирован: dave\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(kStateMenu, gameState);

    gameState = kStateSignIn;
    loginSubmit(0);
    EXPECT_STREQ(tr("Username already taken"), loginMsg);
    EXPECT_EQ(kStateSignIn, gameState);

    // The next start signs the new account in without a click.
    resetForm();
    startUp();
    EXPECT_EQ(kStateMenu, gameState);
    EXPECT_STREQ("dave", net.username);
}

// ---- Signing in against a server -------------------------------------------

namespace {

const int kPeerWaitMs = 5000;

// A listening loopback socket that plays the server's part line by line.
struct ScriptedServer {
    int listenFd = -1, fd = -1, port = 0;
    std::string pending;
    bool listenOn(int backlog = 4) {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listenFd, (sockaddr*)&a, sizeof a) != 0 || listen(listenFd, backlog) != 0 ||
            getsockname(listenFd, (sockaddr*)&a, &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    bool acceptOne(int ms = kPeerWaitMs) {
        if (fd >= 0) close(fd);
        fd = -1;
        pending.clear();
        pollfd p = {listenFd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        return fd >= 0;
    }
    // The next line the game sent, or "" when none came within ms.
    std::string readLine(int ms = kPeerWaitMs) {
        char buf[1024];
        for (;;) {
            size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                return line;
            }
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) != 1) return "";
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return "";
            pending.append(buf, (size_t)n);
        }
    }
    bool say(const std::string& line) {
        std::string l = line + "\n";
        return send(fd, l.data(), l.size(), MSG_NOSIGNAL) == (ssize_t)l.size();
    }
    void hangUp() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~ScriptedServer() {
        hangUp();
        if (listenFd >= 0) close(listenFd);
    }
};

const char kSignedIn[] = "{\"type\":\"login_result\",\"data\":{\"ok\":true,\"message\":\"Welcome\"}}";
// What a server that keeps no progress says to the probe after a sign-in:
// the room list, with no progress line before it.
const char kNoProgressKept[] = "{\"type\":\"room_list\",\"data\":{\"rooms\":[]}}";
// A server that keeps the account's progress says it right after the sign-in.
const char kServerProgress[] =
    "{\"type\":\"progress\",\"data\":{\"hips\":120,\"ak\":true,\"armor\":false,\"kills\":345,\"best_wave\":7,"
    "\"runs\":12,\"won\":1}}";

bool within(int ms, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class OnlineSignIn : public StoreScratch {
protected:
    ScriptedServer server;
    LoopState s = loopStart();
    void SetUp() override {
        StoreScratch::SetUp();
        openDb();
        session = NetSession();
        localChatMsgs.clear();
        ASSERT_TRUE(server.listenOn());
    }
    void TearDown() override {
        net.stop();
        session = NetSession();
        localChatMsgs.clear();
        progressKeeper = kKeptHere;
        StoreScratch::TearDown();
    }
    void fill(const char* user, const char* pass) {
        copyText(loginUser, sizeof loginUser, user);
        copyText(loginPass, sizeof loginPass, pass);
    }
    // Signs "ann" in through the scripted server and takes her join; the
    // game dials servers in turn, the scripted one first.
    void signInOnline(std::vector<ServerAddress> servers = {}) {
        if (servers.empty()) servers = {{"127.0.0.1", server.port}};
        net.start(servers);
        ASSERT_TRUE(within(kPeerWaitMs, [] { return net.connected.load(); }));
        ASSERT_TRUE(server.acceptOne());
        fill("ann", "annpass");
        loginSubmit(0);
        EXPECT_EQ("{\"type\":\"login\",\"data\":{\"username\":\"ann\",\"password\":\"annpass\"}}", server.readLine());
        ASSERT_TRUE(server.say(kSignedIn));
        ASSERT_TRUE(answerTaken());
        EXPECT_EQ(msgRoomList(), server.readLine()) << "the probe for a server that keeps no progress";
        ASSERT_TRUE(server.say(keptByServer ? kServerProgress : kNoProgressKept));
        ASSERT_TRUE(within(kPeerWaitMs, [] {
            dbWorkerPoll();
            loginPoll(1);
            return gameState == kStateMenu;
        }));
        EXPECT_TRUE(session.online);
        EXPECT_EQ("{\"type\":\"join_game\",\"data\":{\"username\":\"ann\"}}", server.readLine());
    }
    // The game has taken the server's yes (and sent its probe).
    bool answerTaken() {
        return within(kPeerWaitMs, [] {
            loginPoll(1);
            std::lock_guard<std::mutex> lock(net.mtx);
            return net.loginOk && !net.loginDone;
        });
    }
    // How the scripted server answers after the sign-in: as one that keeps
    // the account's progress, or as an older one.
    bool keptByServer = false;
};

}  // namespace

// While the start-up connection attempts run, a sign-in waits for them, but
// never past three seconds: then it is decided offline.
TEST_F(OnlineSignIn, WaitsForTheConnectionAttemptsAtMostThreeSeconds) {
    addAccount("ann", "annpass");
    // A full accept queue drops the SYN: the attempt hangs for its time-out.
    ScriptedServer full;
    ASSERT_TRUE(full.listenOn(0));
    int filler = socketOpenTcp();
    ASSERT_TRUE(socketConnect(filler, "127.0.0.1", full.port));
    net.start({{"127.0.0.1", full.port}});
    ASSERT_TRUE(net.dialling);

    fill("ann", "annpass");
    const uint32_t t0 = 5000;
    loginSubmit(t0);
    EXPECT_TRUE(loginWaiting);
    loginPoll(t0 + kSignInConnectWaitMs - 1);
    EXPECT_EQ(kStateSignIn, gameState) << "still waiting for the connection";
    loginPoll(t0 + kSignInConnectWaitMs);
    EXPECT_EQ(kStateMenu, gameState) << "decided offline after three seconds";
    EXPECT_FALSE(session.online);
    socketClose(filler);
}

TEST_F(OnlineSignIn, NoAnswerGivesUpAfterTenSecondsAndTheFormIsUsableAgain) {
    ASSERT_TRUE(net.connect("127.0.0.1", server.port));
    ASSERT_TRUE(server.acceptOne());
    fill("ann", "annpass");
    loginSubmit(100);
    EXPECT_NE("", server.readLine()) << "the form went to the server";
    loginPoll(100 + kSignInAnswerMs - 1);
    EXPECT_TRUE(loginWaiting);
    loginPoll(100 + kSignInAnswerMs);
    EXPECT_FALSE(loginWaiting);
    EXPECT_STREQ(tr("No answer from the server"), loginMsg);
    EXPECT_EQ(kStateSignIn, gameState);
}

TEST_F(OnlineSignIn, ADroppedConnectionEndsTheWait) {
    ASSERT_TRUE(net.connect("127.0.0.1", server.port));
    ASSERT_TRUE(server.acceptOne());
    fill("ann", "annpass");
    loginSubmit(0);
    EXPECT_NE("", server.readLine());
    server.hangUp();
    ASSERT_TRUE(within(kPeerWaitMs, [] {
        loginPoll(1);
        return !loginWaiting;
    }));
    EXPECT_STREQ(tr("Connection to the server lost"), loginMsg);
}

// A player signed in against the local database is never reported to a
// server, even one that is reachable later on.
TEST_F(OnlineSignIn, AnOfflineSignInSendsNothing) {
    addAccount("ann", "annpass");
    fill("ann", "annpass");
    loginSubmit(0);
    ASSERT_EQ(kStateMenu, gameState);
    ASSERT_FALSE(session.online);

    ASSERT_TRUE(net.connect("127.0.0.1", server.port));
    ASSERT_TRUE(server.acceptOne());
    gameState = kStatePlaying;
    for (uint32_t t = 0; t < 2000; t += 16) {
        sessionFrame(s, t);
        presenceFrame(s, sessionLive(), t);
    }
    copyText(chatInput, sizeof chatInput, "hello?");
    chatSendLine();
    EXPECT_EQ("", server.readLine(300)) << "no move, join or chat went out";
    ASSERT_EQ(1u, localChatMsgs.size());
    EXPECT_FALSE(localChatMsgs[0].undelivered) << "offline chat is local, not lost";
}

// The connection drops mid-game: the figures go, chat is marked, and the
// next connection signs in with the same account and rejoins.
TEST_F(OnlineSignIn, ALostConnectionSignsInAgainAndRejoins) {
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    gameState = kStatePlaying;
    s.remotePlayers["ben"];
    server.hangUp();
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 10);
        return session.lost;
    }));
    EXPECT_TRUE(s.remotePlayers.empty()) << "other players' figures are removed";
    EXPECT_FALSE(sessionLive());
    copyText(chatInput, sizeof chatInput, "anyone?");
    chatSendLine();
    ASSERT_EQ(1u, localChatMsgs.size());
    EXPECT_TRUE(localChatMsgs[0].undelivered);

    // The back-off dials again; the game signs in anew on that connection.
    ASSERT_TRUE(server.acceptOne());
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 20);
        return session.relogging;
    }));
    EXPECT_EQ("{\"type\":\"login\",\"data\":{\"username\":\"ann\",\"password\":\"annpass\"}}", server.readLine());
    ASSERT_TRUE(server.say(kSignedIn));
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 30);
        return !session.lost && !session.relogging;
    }));
    EXPECT_EQ("{\"type\":\"join_game\",\"data\":{\"username\":\"ann\"}}", server.readLine());
    EXPECT_TRUE(sessionLive());
}

// A server that keeps the account's progress: what it says is shown, later
// lines replace it, a room's reward adds to it, and nothing of it is ever
// written to this machine, whose own row of the account stays as it was.
TEST_F(OnlineSignIn, TheServersProgressIsShownAndNeverWrittenHere) {
    addAccount("ann", "annpass");
    const Progress here = {5, false, true, 9, 2, 3, 0};
    ASSERT_TRUE(dbSaveProgress("ann", here));
    keptByServer = true;
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    EXPECT_EQ(kKeptByServer, progressKeeper);
    Progress shown = progressNow();
    EXPECT_EQ(120, shown.hips);
    EXPECT_TRUE(shown.hasAK);
    EXPECT_FALSE(shown.hasArmor);
    EXPECT_EQ(345, shown.kills);
    EXPECT_EQ(7, shown.bestWave);
    EXPECT_EQ(12, shown.runsPlayed);
    EXPECT_EQ(1, shown.runsWon);

    // A room's reward adds to what is shown at once.
    RoomEvent reward = {};
    reward.kind = kEventReward;
    reward.value = 10;
    reward.value2 = 2;
    roomOnEvent(reward);
    EXPECT_EQ(130, hips);
    EXPECT_EQ(347, profileKills);

    // A later line is the truth.
    ASSERT_TRUE(server.say("{\"type\":\"progress\",\"data\":{\"hips\":80,\"ak\":true,\"armor\":true,\"kills\":350,"
                           "\"best_wave\":8,\"runs\":13,\"won\":1}}"));
    ASSERT_TRUE(within(kPeerWaitMs, [] {
        progressFrame();
        return hips == 80;
    }));
    EXPECT_TRUE(localPlayer().hasArmor);
    EXPECT_EQ(350, profileKills);

    // Saving and ending a run write nothing here.
    runOpen = true;
    endRun();
    saveProgress();
    Progress kept = {};
    ASSERT_EQ(kProgressLoaded, dbLoadProgress("ann", kept));
    EXPECT_EQ(here.hips, kept.hips);
    EXPECT_EQ(here.hasArmor, kept.hasArmor);
    EXPECT_EQ(here.kills, kept.kills);
    EXPECT_EQ(here.runsPlayed, kept.runsPlayed);
}

// The shop of an account the server keeps: a buy goes to the server, the
// shop waits for its answer, and HIP and goods change only with the
// server's progress line; a grenade bought is one more at once.
TEST_F(OnlineSignIn, AShopBuyIsTheServersToAnswer) {
    keptByServer = true;
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    shopOrder = ShopOrder{};
    localPlayer().grenadeCount = 0;

    shopApply(kShopAK, 1000);
    EXPECT_EQ(msgBuy(kGoodAK), server.readLine());
    EXPECT_STREQ(tr(kShopWaitingText), shopMsg);
    EXPECT_EQ(120, hips) << "nothing is taken before the server says so";
    ASSERT_TRUE(server.say("{\"type\":\"buy_result\",\"data\":{\"ok\":true,\"item\":\"ak\",\"reason\":\"done\"}}"));
    ASSERT_TRUE(server.say("{\"type\":\"progress\",\"data\":{\"hips\":20,\"ak\":true,\"armor\":false,\"kills\":345,"
                           "\"best_wave\":7,\"runs\":12,\"won\":1}}"));
    ASSERT_TRUE(within(kPeerWaitMs, [] {
        shopFrame(1001);
        progressFrame();
        return hips == 20;
    }));
    EXPECT_STREQ("AK-47 разблокирован! Q — сменить.", shopMsg);
    EXPECT_TRUE(localPlayer().hasAK);
    EXPECT_FALSE(shopOrder.waiting);

    shopApply(kShopGrenade, 2000);
    EXPECT_EQ(msgBuy(kGoodGrenade), server.readLine());
    ASSERT_TRUE(server.say("{\"type\":\"buy_result\",\"data\":{\"ok\":true,\"item\":\"grenade\",\"reason\":\"done\"}}"));
    ASSERT_TRUE(within(kPeerWaitMs, [] {
        shopFrame(2001);
        return !shopOrder.waiting;
    }));
    EXPECT_EQ(1, localPlayer().grenadeCount);
    EXPECT_STREQ("Граната добавлена!", shopMsg);

    // Unanswered, the buy is given up as unavailable.
    shopApply(kShopArmor, 3000);
    EXPECT_EQ(msgBuy(kGoodArmor), server.readLine());
    shopFrame(3000 + kShopAnswerWaitMs - 1);
    EXPECT_STREQ(tr(kShopWaitingText), shopMsg);
    shopFrame(3000 + kShopAnswerWaitMs);
    EXPECT_STREQ(tr(kShopUnavailableText), shopMsg);
    EXPECT_FALSE(localPlayer().hasArmor);
    EXPECT_EQ(20, hips);
    shopOrder = ShopOrder{};
}

// "Одному" for an account the server keeps asks for a room of one.
TEST_F(OnlineSignIn, ASoloRoomIsAskedAsARoomOfOne) {
    if (!roomLinkAvailable()) GTEST_SKIP() << "this build has no rooms";
    keptByServer = true;
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    ASSERT_EQ(kSoloRoom, soloKind(session.online, progressKeeper, roomLinkAvailable()));
    roomAsk("", 0, true);
    EXPECT_EQ("{\"type\":\"room_join\",\"data\":{\"code\":\"\",\"solo\":true}}", server.readLine());
    EXPECT_TRUE(room.waitingTicket);
    room = roomSessionNone();
}

// A server that keeps no progress answers the probe with nothing before it:
// the account plays on this machine's progress, saved here as before.
TEST_F(OnlineSignIn, AServerThatKeepsNoProgressLeavesItHere) {
    addAccount("ann", "annpass");
    ASSERT_TRUE(dbSaveProgress("ann", Progress{5, false, true, 9, 2, 3, 0}));
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    EXPECT_EQ(kKeptHere, progressKeeper);
    EXPECT_EQ(5, hips);
    EXPECT_TRUE(localPlayer().hasArmor);
    hips = 7;
    saveProgress();
    Progress kept = {};
    ASSERT_EQ(kProgressLoaded, dbLoadProgress("ann", kept));
    EXPECT_EQ(7, kept.hips);
}

// A server that says nothing after the sign-in: the sign-in's own time-out
// ends the wait, on this machine's progress.
TEST_F(OnlineSignIn, SilenceAfterTheSignInEndsAtTheSignInsTimeOut) {
    addAccount("ann", "annpass");
    ASSERT_TRUE(dbSaveProgress("ann", Progress{5, false, false, 0, 0, 0, 0}));
    ASSERT_TRUE(net.connect("127.0.0.1", server.port));
    ASSERT_TRUE(server.acceptOne());
    fill("ann", "annpass");
    loginSubmit(100);
    EXPECT_NE("", server.readLine());
    ASSERT_TRUE(server.say(kSignedIn));
    ASSERT_TRUE(within(kPeerWaitMs, [] {
        loginPoll(100 + kSignInAnswerMs - 1);
        std::lock_guard<std::mutex> lock(net.mtx);
        return net.loginOk && !net.loginDone;
    }));
    EXPECT_EQ(msgRoomList(), server.readLine());
    loginPoll(100 + kSignInAnswerMs - 1);
    EXPECT_TRUE(loginWaiting) << "still waiting for the progress line";
    EXPECT_EQ(kStateSignIn, gameState);
    loginPoll(100 + kSignInAnswerMs);
    EXPECT_EQ(kStateMenu, gameState);
    EXPECT_EQ(kKeptHere, progressKeeper);
    EXPECT_EQ(5, hips);
}

// A server that takes the new connection but never answers the sign-in is
// given up after ten seconds, and dialled again.
TEST_F(OnlineSignIn, AMuteServerAfterAReconnectIsDropped) {
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    server.hangUp();
    ASSERT_TRUE(server.acceptOne());
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 1000);
        return session.relogging;
    }));
    EXPECT_NE("", server.readLine());
    sessionFrame(s, 1000 + kSignInAnswerMs - 1);
    EXPECT_TRUE(net.connected);
    sessionFrame(s, 1000 + kSignInAnswerMs);
    EXPECT_EQ("", server.readLine()) << "the game hung up";
    EXPECT_TRUE(server.acceptOne()) << "and dialled again";
}

// The account signed in on another machine: the server says so and hangs
// up. The game shows why and plays on offline, and does not dial back, which
// would push the other machine out in turn.
TEST_F(OnlineSignIn, SignedOutByTheServerStaysOfflineAndDoesNotDialBack) {
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    gameState = kStatePlaying;
    s.remotePlayers["ben"];
    ASSERT_TRUE(server.say("{\"type\":\"chat_msg\",\"data\":{\"username\":\"server\",\"msg\":\"Signed in from "
                           "another place; this connection is closed\"}}"));
    ASSERT_TRUE(server.say("{\"type\":\"signed_out\",\"data\":{\"reason\":\"replaced\"}}"));
    server.hangUp();
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 10);
        return !session.online;
    }));
    ASSERT_EQ(1u, localChatMsgs.size());
    EXPECT_STREQ("server", localChatMsgs[0].username);
    EXPECT_STREQ("Signed in from another place; this connection is closed", localChatMsgs[0].msg);
    EXPECT_TRUE(s.remotePlayers.empty());
    EXPECT_FALSE(sessionLive());
    EXPECT_FALSE(net.dialling);
    // The back-off would have dialled after a second; nobody comes.
    EXPECT_FALSE(server.acceptOne(2 * kReconnectFirstMs)) << "the game dialled back";
    // Play goes on: chat is local now, not "not delivered".
    copyText(chatInput, sizeof chatInput, "solo");
    chatSendLine();
    ASSERT_EQ(2u, localChatMsgs.size());
    EXPECT_FALSE(localChatMsgs[1].undelivered);
}

// The server that accepted the password is gone for good, and the back-off
// reaches the next on the list: a stand-in anyone on this machine may have
// opened. It is hung up on before it hears the password.
TEST_F(OnlineSignIn, AfterALossThePasswordGoesOnlyToTheServerThatAcceptedIt) {
    ScriptedServer standIn;
    ASSERT_TRUE(standIn.listenOn());
    ASSERT_NO_FATAL_FAILURE(signInOnline({{"127.0.0.1", server.port}, {"127.0.0.1", standIn.port}}));
    server.hangUp();
    close(server.listenFd);
    server.listenFd = -1;
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 10);
        return session.lost;
    }));
    ASSERT_TRUE(standIn.acceptOne());
    // Frames go on until the game has said something to the stand-in or hung up.
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 20);
        pollfd p = {standIn.fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }));
    EXPECT_EQ("", standIn.readLine()) << "the stand-in heard the sign-in";
    EXPECT_EQ("", standIn.pending);
    EXPECT_FALSE(session.relogging);
    EXPECT_TRUE(session.online) << "still the server's player, waiting for it";
}

// The server's words on refusing a sign-in reach the console escaped: an
// escape sequence in them retitles or clears no one's terminal.
TEST_F(OnlineSignIn, ARefusalIsPrintedWithItsControlsEscaped) {
    ASSERT_NO_FATAL_FAILURE(signInOnline());
    server.hangUp();
    ASSERT_TRUE(server.acceptOne());
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        sessionFrame(s, 10);
        return session.relogging;
    }));
    EXPECT_EQ(msgLogin("ann", "annpass"), server.readLine());
    ASSERT_TRUE(server.say("{\"type\":\"login_result\",\"data\":{\"ok\":false,\"message\":"
                           "\"\\u001b]0;owned\\u0007\\u001b[2Jgone\"}}"));
    testing::internal::CaptureStdout();
    bool refused = within(kPeerWaitMs, [&] {
        sessionFrame(s, 20);
        return !session.online;
    });
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(refused);
    // Shown escaped here too, should the check fail.
    const std::string shown = consoleText(console.c_str());
    EXPECT_EQ(std::string::npos, console.find('\x1b')) << shown;
    EXPECT_EQ(std::string::npos, console.find('\x07')) << shown;
    EXPECT_NE(std::string::npos, console.find("refused the sign-in again (\\x1b]0;owned\\x07\\x1b[2Jgone)"))
        << shown;
}

// The remembered sign-in at start-up, when the server the field names cannot
// be reached and a stand-in answers in its place (as the loopback does for
// the default host), is decided offline; the named server itself gets it.
class RememberedSignInOnline : public OnlineSignIn, public ::testing::WithParamInterface<bool> {};

TEST_P(RememberedSignInOnline, GoesOnlyToTheNamedServer) {
    const bool namedAnswers = GetParam();
    addAccount("ann", "annpass");
    saveAutoLogin("ann", "annpass");
    ScriptedServer standIn;
    ASSERT_TRUE(standIn.listenOn());
    std::string named = "127.0.0.1:" + std::to_string(server.port);
    if (!namedAnswers) {
        close(server.listenFd);
        server.listenFd = -1;
    }
    serverStartUp(named.c_str());
    ASSERT_TRUE(within(kPeerWaitMs, [] { return !net.dialling; }));
    if (namedAnswers) {
        ASSERT_TRUE(server.acceptOne()) << "the start-up's own connection, ended below";
    }
    // The named server, then the stand-in, as the default host and its fall-back.
    net.start({{"127.0.0.1", server.port}, {"127.0.0.1", standIn.port}});
    // Connected before the form goes, so that it goes at once.
    ASSERT_TRUE(within(kPeerWaitMs, [] { return !net.dialling; }));
    ASSERT_TRUE(net.connected);
    ScriptedServer& reached = namedAnswers ? server : standIn;
    // Nothing between the capture's start and end may return early.
    testing::internal::CaptureStdout();
    startUp();
    bool accepted = reached.acceptOne();
    std::string login = accepted && namedAnswers ? reached.readLine() : "";
    bool answered = !namedAnswers || (reached.say(kSignedIn) && reached.say(kNoProgressKept));
    bool settled = within(kPeerWaitMs, [] {
        dbWorkerPoll();
        loginPoll(1);
        return !loginWaiting;
    });
    std::string console = testing::internal::GetCapturedStdout();
    if (!namedAnswers) {
        EXPECT_EQ("", standIn.readLine(300)) << "the stand-in heard the password";
    }
    ASSERT_TRUE(accepted);
    if (namedAnswers) {
        EXPECT_EQ(msgLogin("ann", "annpass"), login);
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(settled) << console;
    EXPECT_EQ(kStateMenu, gameState);
    EXPECT_EQ(namedAnswers, session.online);
    if (!namedAnswers) {
        EXPECT_NE(std::string::npos, console.find("not sent to 127.0.0.1:" + std::to_string(standIn.port))) << console;
    }
}

INSTANTIATE_TEST_SUITE_P(NamedServerOrStandIn, RememberedSignInOnline, ::testing::Bool());

// ---- A TLS server -------------------------------------------------------------

// A server with a certificate of its own (openssl s_server), and what the
// game's field says to reach it.
class TlsSignIn : public OnlineSignIn {
protected:
    TlsPeer peer;
    std::string address;
    void SetUp() override {
        OnlineSignIn::SetUp();
        ASSERT_TRUE(makeSelfSignedCert(dir, "server", "localhost", "IP:127.0.0.1,DNS:localhost"));
        ASSERT_TRUE(tlsPeerStart(peer, dir, "server")) << tlsPeerHeard(peer);
        address = "tls://127.0.0.1:" + std::to_string(peer.port);
        // Ann has a local account too: an offline sign-in would succeed.
        addAccount("ann", "annpass");
    }
    void trustServer() {
        std::string folder = dir + "/config-a/brakvel/" + kTrustedCertsDir;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(dir + "/server.pem", folder + "/server.pem");
    }
    // Polls the form until it is no longer waiting.
    static bool formSettles() {
        return within(kPeerWaitMs, [] {
            dbWorkerPoll();
            loginPoll(1);
            return !loginWaiting;
        });
    }
    bool peerHeardPassword() { return tlsPeerHeard(peer).find("annpass") != std::string::npos; }
};

// A chosen TLS server whose certificate is not trusted: a red message, no
// sign-in anywhere, and once the player trusts it the same form goes through.
TEST_F(TlsSignIn, AnUntrustedServerGetsARedMessageNotAnOfflineSignIn) {
    copyText(loginServer, sizeof loginServer, address.c_str());
    fill("ann", "annpass");
    loginSubmit(0);
    ASSERT_TRUE(formSettles());
    EXPECT_EQ(std::string(tr("Server certificate not trusted: ")) + "self-signed certificate", loginMsg);
    EXPECT_EQ(kStateSignIn, gameState) << "not signed in offline";
    EXPECT_FALSE(session.online);
    EXPECT_FALSE(peerHeardPassword()) << tlsPeerHeard(peer);
    EXPECT_EQ(address + "\n", readBytes(dir + "/config-a/brakvel/server.txt")) << "remembered with its scheme";

    trustServer();
    loginSubmit(100);
    EXPECT_STREQ("", loginMsg);
    ASSERT_TRUE(within(kPeerWaitMs, [&] {
        loginPoll(200);
        return tlsPeerHeard(peer).find(msgLogin("ann", "annpass")) != std::string::npos;
    })) << tlsPeerHeard(peer);
    ASSERT_TRUE(tlsPeerSay(peer, kSignedIn));
    ASSERT_TRUE(tlsPeerSay(peer, kNoProgressKept));
    ASSERT_TRUE(within(kPeerWaitMs, [] {
        dbWorkerPoll();
        loginPoll(300);
        return gameState == kStateMenu;
    }));
    EXPECT_TRUE(session.online);
}

// The remembered sign-in with a remembered TLS server that is not trusted
// stays on the form with the same message: it never falls back offline.
TEST_F(TlsSignIn, TheRememberedSignInAgainstAnUntrustedServerStaysOnTheForm) {
    ASSERT_TRUE(saveServerChoice(address));
    saveAutoLogin("ann", "annpass");
    serverStartUp(nullptr);
    EXPECT_EQ(address, std::string(loginServer)) << "the field shows the scheme";
    startUp();
    ASSERT_TRUE(formSettles());
    EXPECT_EQ(std::string(tr("Server certificate not trusted: ")) + "self-signed certificate", loginMsg);
    EXPECT_EQ(kStateSignIn, gameState);
    EXPECT_FALSE(session.online);
    EXPECT_FALSE(peerHeardPassword()) << tlsPeerHeard(peer);
}

// BRAKVEL_SERVER may name a TLS server too; trusted, it is reached.
TEST_F(TlsSignIn, TheEnvironmentMayNameATrustedServer) {
    trustServer();
    std::string named = "tls://localhost:" + std::to_string(peer.port);
    serverStartUp(named.c_str());
    EXPECT_EQ(named, std::string(loginServer));
    ASSERT_TRUE(within(kPeerWaitMs, [] { return net.connected.load(); })) << tlsPeerHeard(peer);
    fill("ann", "annpass");
    loginSubmit(0);
    EXPECT_TRUE(within(kPeerWaitMs, [&] { return tlsPeerHeard(peer).find(msgLogin("ann", "annpass")) != std::string::npos; }));
}

// The server the player chose is kept whole in the configuration directory.
TEST_F(RememberedSignIn, ServerChoiceIsRememberedInTheConfigDirectory) {
    std::string text;
    EXPECT_FALSE(loadServerChoice(text)) << "nothing chosen yet";
    ASSERT_TRUE(saveServerChoice("play.example.org:6000"));
    EXPECT_TRUE(exists(dir + "/config-a/brakvel/server.txt"));
    EXPECT_FALSE(exists(work + "/server.txt")) << "not in the working directory";
    ASSERT_TRUE(loadServerChoice(text));
    EXPECT_EQ("play.example.org:6000", text);
    EXPECT_FALSE(saveServerChoice("two\nlines"));
    EXPECT_FALSE(saveServerChoice(std::string(kServerChoiceMax + 1, 'h')));
    EXPECT_FALSE(saveServerChoice(""));
    ASSERT_TRUE(loadServerChoice(text));
    EXPECT_EQ("play.example.org:6000", text) << "a refused choice leaves the old one";
}
