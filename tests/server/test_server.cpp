#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/protocol.h"
#include "server/limits.h"
#include "server/messages.h"
#include "server/read_budget.h"
#include "server_harness.h"

namespace {

typedef nlohmann::ordered_json OJson;

struct Msg {
    std::string line;
    std::string type;
    OJson data;
};

// Text the game's field search reads whole: no quote, backslash or control byte.
bool plainText(const std::string& s) {
    for (char ch : s)
        if (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) return false;
    return true;
}

// The next line, which must be compact JSON with "type" first and read by
// the game's own field search exactly as a strict parser reads it.
::testing::AssertionResult readMsg(Client& c, Msg& m, int ms = kWaitMs) {
    if (!nextLine(c, m.line, ms)) return ::testing::AssertionFailure() << "no line from the server";
    OJson j = OJson::parse(m.line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return ::testing::AssertionFailure() << "not JSON: " << m.line;
    if (j.dump() != m.line) return ::testing::AssertionFailure() << "not compact: " << m.line;
    if (j.begin().key() != "type" || !j["type"].is_string() || !j["data"].is_object())
        return ::testing::AssertionFailure() << "bad envelope: " << m.line;
    m.type = j["type"].get<std::string>();
    m.data = j["data"];
    if (jsonGet(m.line, "type") != m.type) return ::testing::AssertionFailure() << "type misread: " << m.line;
    if (m.type == "login_result" || m.type == "register_result") {
        if ((jsonGet(m.line, "ok") == "true") != m.data["ok"].get<bool>() ||
            jsonGet(m.line, "message") != m.data["message"].get<std::string>())
            return ::testing::AssertionFailure() << "result misread: " << m.line;
    } else if (m.type == "player_joined" || m.type == "player_moved") {
        NetPlayer p = netPlayerFrom(m.line);
        if (p.username != m.data["username"].get<std::string>() ||
            p.x != static_cast<float>(m.data["x"].get<double>()) ||
            p.z != static_cast<float>(m.data["z"].get<double>()) ||
            p.ry != static_cast<float>(m.data["ry"].get<double>()))
            return ::testing::AssertionFailure() << "player misread: " << m.line;
    } else if (m.type == "player_left") {
        if (jsonGet(m.line, "username") != m.data["username"].get<std::string>())
            return ::testing::AssertionFailure() << "name misread: " << m.line;
    } else if (m.type == "chat_msg") {
        std::string text = m.data["msg"].get<std::string>();
        if (jsonGet(m.line, "username") != m.data["username"].get<std::string>() ||
            (plainText(text) && jsonGet(m.line, "msg") != text))
            return ::testing::AssertionFailure() << "chat misread: " << m.line;
    } else if (m.type == "players_list") {
        std::vector<NetPlayer> got = jsonPlayers(m.line);
        const OJson& list = m.data["players"];
        if (got.size() != list.size()) return ::testing::AssertionFailure() << "list misread: " << m.line;
        for (size_t i = 0; i < got.size(); i++)
            if (got[i].username != list[i]["username"].get<std::string>() ||
                got[i].x != static_cast<float>(list[i]["x"].get<double>()))
                return ::testing::AssertionFailure() << "list misread: " << m.line;
    } else if (m.type == "progress") {
        if (jsonGet(m.line, "hips") != std::to_string(m.data["hips"].get<int>()))
            return ::testing::AssertionFailure() << "progress misread: " << m.line;
    } else {
        return ::testing::AssertionFailure() << "unknown type: " << m.line;
    }
    return ::testing::AssertionSuccess();
}

std::string passwordOf(const std::string& user) {
    return "Secr3t-" + user + "-pw";
}

std::vector<std::string> names(const OJson& players) {
    std::vector<std::string> out;
    for (const OJson& p : players) out.push_back(p["username"].get<std::string>());
    return out;
}

class ServerTest : public ServerFixture {
protected:
    // Besides a clean stop: the server says it stopped, and never printed a
    // password it was given.
    void TearDown() override {
        for (Client& c : clients) closeClient(c);
        bool wasUp = proc.pid >= 0;
        ServerFixture::TearDown();
        if (wasUp) {
            std::string out = procOutput(proc);
            EXPECT_NE(std::string::npos, out.find("[Server] Stopped")) << out;
            for (const std::string& pw : passwords) {
                if (pw.size() >= 8) {
                    EXPECT_EQ(std::string::npos, out.find(pw)) << "a password was printed";
                }
            }
        }
    }

    // A connection kept until the end of the test.
    Client& connectNew(int rcvbuf = 0) {
        clients.push_back(connectClient(port, rcvbuf));
        EXPECT_GE(clients.back().fd, 0);
        return clients.back();
    }

    Msg signIn(Client& c, bool isRegister, const std::string& user, const std::string& pw) {
        passwords.insert(pw);
        sendLine(c, isRegister ? msgRegister(user.c_str(), pw.c_str()) : msgLogin(user.c_str(), pw.c_str()));
        Msg m;
        EXPECT_TRUE(readMsg(c, m));
        EXPECT_EQ(isRegister ? "register_result" : "login_result", m.type) << m.line;
        // A sign-in that went through is followed by the account's progress.
        if (m.data.value("ok", false)) {
            Msg p;
            EXPECT_TRUE(readMsg(c, p));
            EXPECT_EQ("progress", p.type) << p.line;
        }
        return m;
    }

    void expectSignIn(Client& c, bool isRegister, const std::string& user, const std::string& pw,
                      bool ok, const std::string& message) {
        Msg m = signIn(c, isRegister, user, pw);
        EXPECT_EQ(ok, m.data.value("ok", !ok)) << user << ": " << m.line;
        EXPECT_EQ(message, m.data.value("message", std::string("<none>"))) << user;
        // A refusal says what it is, for the game to say it in its player's words.
        if (!ok) {
            EXPECT_EQ(refusalCode(message), m.data.value("code", std::string("<none>"))) << m.line;
        }
    }

    static std::string refusalCode(const std::string& message) {
        static const std::pair<const char*, const char*> kCodes[] = {
            {"Wrong username or password", kCodeWrongCredentials}, {"Username already taken", kCodeNameTaken},
            {"Already signed in", kCodeAlreadySignedIn}, {"Password must not be empty", kCodeBadPassword},
            {"Too many failed sign-ins, try again later", kCodeLockedOut},
            {"Too many sign-ins at once, try again in a moment", kCodeSignInsBusy},
            {"Too many new accounts from this address, try again later", kCodeTooManyAccounts},
            {"Service unavailable, try again later", kCodeUnavailable}};
        for (const auto& c : kCodes)
            if (message == c.first) return c.second;
        // Every other rule a name or a password breaks says which in its text.
        if (message.rfind("Username ", 0) == 0) return kCodeBadName;
        if (message.rfind("Password ", 0) == 0) return kCodeBadPassword;
        if (message == "That name is reserved") return kCodeNameReserved;
        return "<a code for: " + message + ">";
    }

    // Registers, joins and reads the players_list it gets. A small rcvbuf
    // makes a client whose unread lines pile up on the server sooner.
    Client& newPlayer(const std::string& user, std::vector<std::string>* others = nullptr, int rcvbuf = 0) {
        Client& c = connectNew(rcvbuf);
        Msg r = signIn(c, true, user, passwordOf(user));
        EXPECT_TRUE(r.data.value("ok", false)) << r.line;
        sendLine(c, msgJoinGame(user.c_str()));
        Msg list;
        EXPECT_TRUE(readMsg(c, list));
        EXPECT_EQ("players_list", list.type);
        if (others) *others = names(list.data["players"]);
        return c;
    }

    void expectNext(Client& c, const std::string& type, const std::string& user) {
        Msg m;
        ASSERT_TRUE(readMsg(c, m));
        EXPECT_EQ(type, m.type) << m.line;
        EXPECT_EQ(user, m.data.value("username", std::string())) << m.line;
    }

    std::deque<Client> clients;
    std::set<std::string> passwords;
};

std::string storedPassword(const std::string& dbPath, const std::string& user) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT password FROM users WHERE username=?", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW)
                out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace

// ---- Accounts ------------------------------------------------------------------

TEST_F(ServerTest, ServerAccountsRegisterAndSignInWithClearMessages) {
    startServer();
    Client& first = connectNew();
    struct Refused {
        std::string user, pw, message;
    };
    const std::vector<Refused> refused = {
        {"", "pw", "Username must be 1 to 32 bytes long"},
        {std::string(33, 'a'), "pw", "Username must be 1 to 32 bytes long"},
        {"a\"b", "pw", "Username may not contain quotes, backslashes or control characters"},
        {"a\\b", "pw", "Username may not contain quotes, backslashes or control characters"},
        {"a\tb", "pw", "Username may not contain quotes, backslashes or control characters"},
        {"ann", "", "Password must not be empty"},
    };
    for (const Refused& r : refused) expectSignIn(first, true, r.user, r.pw, false, r.message);
    expectSignIn(first, true, std::string(32, 'l'), passwordOf("long"), true, "Account created");

    Client& ann = connectNew();
    expectSignIn(ann, true, "ann", passwordOf("ann"), true, "Account created");
    expectSignIn(ann, false, "ann", passwordOf("ann"), false, "Already signed in");

    Client& other = connectNew();
    expectSignIn(other, true, "ann", "Another-pw-1", false, "Username already taken");
    expectSignIn(other, false, "ann", "Wrong-pw-2", false, "Wrong username or password");
    expectSignIn(other, false, "nobody", "Wrong-pw-3", false, "Wrong username or password");
    // Signing in goes by the name as it was registered.
    expectSignIn(other, false, "Ann", passwordOf("ann"), false, "Wrong username or password");
    // The right password while ann is on: the newer sign-in wins.
    expectSignIn(other, false, "ann", passwordOf("ann"), true, "Welcome");

    // Stored as a salted verifier with the configured work, never as typed.
    std::string stored = storedPassword(dbPath, "ann");
    EXPECT_EQ(0u, stored.find("pbkdf2-sha256$1000$")) << stored;
    EXPECT_EQ(std::string::npos, stored.find(passwordOf("ann")));
}

// A peer that resets at once has no address by the time it is asked for:
// the server takes it from accept(), so no line speaks of "0.0.0.0:0" and
// no connection goes uncounted.
TEST_F(ServerTest, ServerConnectionsThatResetAtOnceAreCountedByTheirAddress) {
    startServer({"--per-address", "100000"});
    const int kResets = 1000;
    for (int i = 0; i < kResets; i++) {
        Client c = connectClient(port);
        ASSERT_GE(c.fd, 0);
        linger reset = {1, 0};   // close sends a reset, not a goodbye
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        closeClient(c);
    }
    // A player after them is still served, which also means every reset was taken.
    Client& after = connectNew();
    expectSignIn(after, true, "after", passwordOf("after"), true, "Account created");
    std::string out = procOutput(proc);
    EXPECT_EQ(std::string::npos, out.find("0.0.0.0:0")) << out.substr(0, 2000);
    EXPECT_EQ(std::string::npos, out.find("[::]:0")) << out.substr(0, 2000);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A peer that connects and resets over and over gets its burst, then is
// closed unread, and the log says so in a line every few seconds with a
// count instead of two lines a connection. Another address is served.
TEST_F(ServerTest, ServerConnectionChurnFromOneAddressIsRateLimitedAndLoggedInBrief) {
    const int kRate = 5, kBurst = 20, kResets = 1000, kLogGapSec = 5;
    startServer({"--accept-rate", std::to_string(kRate), "--accept-burst", std::to_string(kBurst)});
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kResets; i++) {
        Client c = connectClient(port);
        ASSERT_GE(c.fd, 0);
        linger reset = {1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        closeClient(c);
    }
    // The churn is over once its refusals are in the log.
    ASSERT_TRUE(procWaitOutput(proc, "[Server] Limit: refused 1 connections from 127.0.0.1: too many new connections",
                               kWaitMs))
        << procOutput(proc).substr(0, 2000);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // A player from another loopback address is not held up by it.
    Client other;
    other.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {}, to = {};
    local.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(other.fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
    ASSERT_EQ(0, connect(other.fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
    clients.push_back(other);
    expectSignIn(clients.back(), true, "other", passwordOf("other"), true, "Account created");
    // Stopped, the server tells what its log still held back.
    ASSERT_EQ(0, procStop(proc, kStopMs));
    std::string out = procOutput(proc);
    size_t connected = connectionsLogged(out, "Connected", "127.0.0.1");
    size_t allowed = static_cast<size_t>(kBurst + kRate * (secs + 1));
    EXPECT_GE(connected, static_cast<size_t>(kBurst)) << out.substr(0, 2000);
    EXPECT_LE(connected, allowed) << out.substr(0, 2000);
    size_t refusalLines = occurrences(out, "Limit: refused ");
    EXPECT_GE(refusalLines, 1u);
    EXPECT_LE(refusalLines, static_cast<size_t>(2 + secs / kLogGapSec)) << out.substr(0, 4000);
}

// Connections that open and close over and over are logged in brief: a
// line for the first, then one every few seconds with how many more, for
// the connections and for their closes. A player among them still has
// lines of his own: his sign-in, and his close with his name.
TEST_F(ServerTest, ServerConnectionChurnIsLoggedInBriefWithItsCount) {
    const int kChurn = 1000, kLogGapSec = 5;
    startServer();   // the rates lifted: every connection is let in
    auto churn = [&] {
        for (int i = 0; i < kChurn / 2; i++) {
            Client c = connectClient(port);
            ASSERT_GE(c.fd, 0);
            closeClient(c);
        }
    };
    auto began = std::chrono::steady_clock::now();
    churn();
    // Answered, the player shows that every connection before his was taken.
    Client& ann = connectNew();
    expectSignIn(ann, true, "ann", passwordOf("ann"), true, "Account created");
    closeClient(ann);
    ASSERT_TRUE(procWaitOutput(proc, " ann (closed by the client)", kWaitMs)) << procOutput(proc).substr(0, 2000);
    churn();
    Client& last = connectNew();
    expectSignIn(last, true, "last", passwordOf("last"), true, "Account created");
    // Stopped, the server tells what its log still held back.
    ASSERT_EQ(0, procStop(proc, kStopMs));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::string out = procOutput(proc);
    const size_t all = kChurn + 2;
    EXPECT_EQ(all, connectionsLogged(out, "Connected", "127.0.0.1")) << out.substr(0, 4000);
    EXPECT_EQ(all, connectionsLogged(out, "Disconnected", "127.0.0.1")) << out.substr(0, 4000);
    // Each gap at most: the first connection alone and its close, a line
    // summing up the rest, one summing up their closes. Beside those, the
    // players' closes, and one more gap for the lines told at the stop.
    size_t lines = occurrences(out, "[Server] Connected: ") + occurrences(out, "[Server] Disconnected: ");
    size_t gaps = static_cast<size_t>(secs / kLogGapSec) + 2;
    EXPECT_LE(lines, 4 * gaps + 2) << out.substr(0, 4000);
    EXPECT_NE(std::string::npos, out.find("Signed in: ann from 127.0.0.1:")) << out.substr(0, 4000);
    EXPECT_NE(std::string::npos, out.find("more from 127.0.0.1 that never signed in (the last: closed by the client)"))
        << out.substr(0, 4000);
}

TEST_F(ServerTest, ServerAccountsSurviveARestart) {
    startServer();
    Client& c = connectNew();
    expectSignIn(c, true, "ann", passwordOf("ann"), true, "Account created");
    closeClient(c);
    ASSERT_EQ(0, procStop(proc, kStopMs));

    startServer();
    Client& again = connectNew();
    expectSignIn(again, true, "ann", "Other-pw-9", false, "Username already taken");
    expectSignIn(again, false, "ann", passwordOf("ann"), true, "Welcome");
}

TEST_F(ServerTest, ServerSignInRepeatedFailuresFromOneAddressAreRefusedForAWhile) {
    startServer();
    Client& owner = connectNew();
    expectSignIn(owner, true, "ann", passwordOf("ann"), true, "Account created");
    closeClient(owner);

    Client& guesser = connectNew();
    for (int i = 0; i < 5; i++)
        expectSignIn(guesser, false, "ann", "Guess-" + std::to_string(i), false,
                     "Wrong username or password");
    // Even the right password is not tried now, nor a registration.
    expectSignIn(guesser, false, "ann", passwordOf("ann"), false,
                 "Too many failed sign-ins, try again later");
    Client& fresh = connectNew();
    expectSignIn(fresh, true, "newcomer", passwordOf("newcomer"), false,
                 "Too many failed sign-ins, try again later");
    EXPECT_TRUE(procWaitOutput(proc, "Too many failed sign-ins", kWaitMs));
}

// A sign-in whose hashing takes seconds (an account stored with a huge
// work factor) must not hold up the moves of the players in the game.
TEST_F(ServerTest, ServerSignInHashingDoesNotHoldUpTheRelay) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(dbPath.c_str(), &db));
        const char* sql =
            "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE NOT NULL,"
            " password TEXT NOT NULL);"
            "INSERT INTO users (username, password) VALUES ('slow', "
            "'pbkdf2-sha256$12000000$c2FsdHNhbHRzYWx0c2FsdA==$a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U=');";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }
    // A row claiming over kMaxIterationsFactor times the configured count is
    // refused as damaged, so configure a tenth of the slow row's.
    startServer({"--iterations", "1200000"});
    Client& ann = newPlayer("ann");
    Client& bob = newPlayer("bob");
    expectNext(ann, "player_joined", "bob");

    Client& slow = connectNew();
    passwords.insert("Slow-guess-1");
    ASSERT_TRUE(sendLine(slow, msgLogin("slow", "Slow-guess-1")));
    ASSERT_TRUE(procWaitOutput(proc, "Connected", kWaitMs));
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(sendLine(ann, msgMove(float(i), 0, 0, 0)));
        Msg m;
        ASSERT_TRUE(readMsg(bob, m));
        EXPECT_EQ("player_moved", m.type);
        EXPECT_EQ(double(i), m.data["x"].get<double>());
    }
    EXPECT_FALSE(anythingWaiting(slow)) << "the slow answer came before the moves";
    Msg answer;
    ASSERT_TRUE(readMsg(slow, answer, 240000));
    EXPECT_EQ("login_result", answer.type);
    EXPECT_FALSE(answer.data["ok"].get<bool>());
}

// ---- Relaying --------------------------------------------------------------------

TEST_F(ServerTest, ServerRelayGoesToTheOtherPlayersUnderTheirSignedInNames) {
    startServer();
    std::vector<std::string> others;
    Client& ann = newPlayer("ann", &others);
    EXPECT_TRUE(others.empty());
    Client& bob = newPlayer("bob", &others);
    EXPECT_EQ(std::vector<std::string>{"ann"}, others);
    expectNext(ann, "player_joined", "bob");

    // Signed in but not in the game, and not signed in at all.
    Client& carl = connectNew();
    expectSignIn(carl, true, "carl", passwordOf("carl"), true, "Account created");
    Client& mallory = connectNew();

    // Names carried in messages are ignored.
    ASSERT_TRUE(sendLine(ann, "{\"type\":\"move\",\"data\":{\"username\":\"bob\",\"x\":1.50,\"y\":0.00,"
                              "\"z\":-3.25,\"ry\":90.00}}"));
    Msg m;
    ASSERT_TRUE(readMsg(bob, m));
    EXPECT_EQ("player_moved", m.type);
    EXPECT_EQ("ann", m.data["username"]);
    EXPECT_EQ(1.5, m.data["x"]);
    EXPECT_EQ(0.0, m.data["y"]);
    EXPECT_EQ(-3.25, m.data["z"]);
    EXPECT_EQ(90.0, m.data["ry"]);

    ASSERT_TRUE(sendLine(bob, "{\"type\":\"chat\",\"data\":{\"username\":\"ann\",\"msg\":\"say \\\"hi\\\" \\\\o/\"}}"));
    ASSERT_TRUE(readMsg(ann, m));
    EXPECT_EQ("chat_msg", m.type);
    EXPECT_EQ("bob", m.data["username"]);
    EXPECT_EQ("say \"hi\" \\o/", m.data["msg"]);

    // Nothing from someone who has not signed in, nor from carl, who is
    // signed in but not in the game. Their answer to a later sign-in
    // shows that every line before it was read.
    ASSERT_TRUE(sendLine(mallory, msgJoinGame("mallory")));
    for (Client* c : {&mallory, &carl}) {
        ASSERT_TRUE(sendLine(*c, msgMove(9, 9, 9, 9)));
        ASSERT_TRUE(sendLine(*c, msgChat("spoofed")));
    }
    expectSignIn(mallory, false, "mallory", "Nope-pw-1", false, "Wrong username or password");
    expectSignIn(carl, false, "carl", passwordOf("carl"), false, "Already signed in");
    // Nor does a player get their own lines back.
    ASSERT_TRUE(sendLine(ann, msgChat("from ann")));
    ASSERT_TRUE(readMsg(bob, m));
    EXPECT_EQ("chat_msg", m.type);
    EXPECT_EQ("from ann", m.data["msg"]);
    ASSERT_TRUE(sendLine(bob, msgChat("from bob")));
    ASSERT_TRUE(readMsg(ann, m));
    EXPECT_EQ("chat_msg", m.type);
    EXPECT_EQ("from bob", m.data["msg"]);

    // carl joins: he gets the others where they are, they get him.
    ASSERT_TRUE(sendLine(carl, msgJoinGame("someone else")));
    ASSERT_TRUE(readMsg(carl, m));
    ASSERT_EQ("players_list", m.type) << m.line;
    ASSERT_EQ(2u, m.data["players"].size());
    std::map<std::string, OJson> byName;
    for (const OJson& p : m.data["players"]) byName[p["username"].get<std::string>()] = p;
    ASSERT_EQ(2u, byName.size());
    EXPECT_EQ(1.5, byName["ann"]["x"]);
    EXPECT_EQ(-3.25, byName["ann"]["z"]);
    EXPECT_EQ(90.0, byName["ann"]["ry"]);
    EXPECT_EQ(0.0, byName["bob"]["x"]);
    expectNext(ann, "player_joined", "carl");
    expectNext(bob, "player_joined", "carl");

    // A second join_game changes nothing; the next line ann sees is carl's chat.
    ASSERT_TRUE(sendLine(carl, msgJoinGame("carl")));
    ASSERT_TRUE(sendLine(carl, msgChat("hello all")));
    ASSERT_TRUE(readMsg(ann, m));
    EXPECT_EQ("chat_msg", m.type);
    EXPECT_EQ("carl", m.data["username"]);
    EXPECT_EQ("hello all", m.data["msg"]);

    // Leaving: the others hear it under the signed-in name.
    closeClient(bob);
    expectNext(ann, "player_left", "bob");
    expectNext(carl, "player_left", "bob");
    EXPECT_FALSE(anythingWaiting(ann));
}

// ---- Bad input ---------------------------------------------------------------------

TEST_F(ServerTest, ServerInputMalformedAndUnknownLinesAreIgnored) {
    startServer();
    Client& watcher = newPlayer("watcher");
    Client& c = connectNew();
    const std::vector<std::string> junk = {
        "",
        "\r",
        "not json",
        "{",
        "[]",
        "42",
        "{\"type\":5,\"data\":{}}",
        "{\"type\":\"dance\",\"data\":{}}",
        "{\"type\":\"login\"}",
        "{\"type\":\"login\",\"data\":\"ann\"}",
        "{\"type\":\"login\",\"data\":{\"username\":5,\"password\":\"x\"}}",
        "{\"type\":\"register\",\"data\":{\"username\":\"ann\"}}",
        "{\"type\":\"join_game\",\"data\":{}}",
        "{\"type\":\"move\",\"data\":{\"x\":1,\"y\":2,\"z\":3,\"ry\":4}}",
        "{\"type\":\"chat\",\"data\":{\"msg\":\"before sign-in\"}}",
        std::string(1500, '[') + std::string(1500, ']'),
        "{\"type\":\"chat\",\"data\":{\"msg\":\"\xff\xfe\"}}",
        std::string("{\"type\":\"chat\"\0,\"data\":{}}", 26),
        "{\"type\":\"login\",\"data\":{\"username\":\"ann\",\"password\":\"x\"}} trailing",
    };
    for (const std::string& line : junk) ASSERT_TRUE(sendLine(c, line));
    // The connection is as good as new.
    expectSignIn(c, true, "ann", passwordOf("ann"), true, "Account created");
    ASSERT_TRUE(sendLine(c, msgJoinGame("ann")));
    Msg m;
    ASSERT_TRUE(readMsg(c, m));
    EXPECT_EQ("players_list", m.type);
    expectNext(watcher, "player_joined", "ann");

    // In the game, too: bad moves and chats go nowhere.
    const std::vector<std::string> badInGame = {
        "{\"type\":\"move\",\"data\":{\"x\":\"1\",\"y\":0,\"z\":0,\"ry\":0}}",
        "{\"type\":\"move\",\"data\":{\"x\":1,\"y\":0,\"z\":0}}",
        "{\"type\":\"move\",\"data\":{\"x\":1e400,\"y\":0,\"z\":0,\"ry\":0}}",
        "{\"type\":\"move\",\"data\":{\"x\":1e39,\"y\":0,\"z\":0,\"ry\":0}}",
        "{\"type\":\"move\",\"data\":{\"x\":null,\"y\":0,\"z\":0,\"ry\":0}}",
        "{\"type\":\"chat\",\"data\":{\"msg\":5}}",
        "{\"type\":\"chat\",\"data\":{\"msg\":\"\"}}",
        "{\"type\":\"chat\",\"data\":{}}",
        "{\"type\":\"player_left\",\"data\":{\"username\":\"watcher\"}}",
        "{\"type\":\"chat_msg\",\"data\":{\"username\":\"watcher\",\"msg\":\"fake\"}}",
    };
    for (const std::string& line : badInGame) ASSERT_TRUE(sendLine(c, line));
    ASSERT_TRUE(sendLine(c, msgChat("after")));
    ASSERT_TRUE(readMsg(watcher, m));
    EXPECT_EQ("chat_msg", m.type);
    EXPECT_EQ("ann", m.data["username"]);
    EXPECT_EQ("after", m.data["msg"]);
}

TEST_F(ServerTest, ServerInputAnOverlongLineClosesThatConnectionOnly) {
    startServer();
    Client& ann = newPlayer("ann");
    Client& bob = newPlayer("bob");
    expectNext(ann, "player_joined", "bob");

    // A line of exactly 4096 bytes is fine; the chat it carries is cut to
    // what the game keeps.
    std::string head = "{\"type\":\"chat\",\"data\":{\"msg\":\"";
    std::string tail = "\"}}";
    std::string text(4096 - head.size() - tail.size(), 'k');
    ASSERT_TRUE(sendLine(ann, head + text + tail));
    Msg m;
    ASSERT_TRUE(readMsg(bob, m));
    EXPECT_EQ(text.substr(0, kMaxChatBytes), m.data["msg"]);

    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"4097 bytes and a line feed", head + text + "k" + tail + "\n"},
        {"5000 bytes and no line feed yet", std::string(5000, 'a')},
        {"a good line, then too much", msgChat("ok") + "\n" + std::string(4200, 'b')},
    };
    for (const Case& cs : cases) {
        Client& c = connectNew();
        ASSERT_TRUE(sendRaw(c, cs.bytes));
        EXPECT_TRUE(closedByServer(c)) << cs.what;
    }
    // A player in the game is dropped the same way, and the others hear it.
    ASSERT_TRUE(sendRaw(bob, std::string(8000, 'x')));
    EXPECT_TRUE(closedByServer(bob));
    expectNext(ann, "player_left", "bob");
    EXPECT_TRUE(procWaitOutput(proc, "line over 4096 bytes", kWaitMs));

    // The rest carry on.
    Client& carl = newPlayer("carl");
    expectNext(ann, "player_joined", "carl");
    ASSERT_TRUE(sendLine(ann, msgChat("still here")));
    ASSERT_TRUE(readMsg(carl, m));
    EXPECT_EQ("still here", m.data["msg"]);
}

// A stranger's lines past its budget are not lost: they wait, unread,
// and are handled at the budget's rate, each answered in turn.
TEST_F(ServerTest, ServerInputLinesPastTheBudgetWaitTheirTurn) {
    startServer(shippedInputBudgets());
    const ServerConfig d;
    const int burst = static_cast<int>(d.guestLines * kReadBurstSec);
    const int later = 2 * d.guestLines;   // two seconds' worth past the burst
    const long long kEarlyMs = 100;       // the clock's and the bucket's rounding
    Client& c = connectNew();
    // Refused at once, without the sign-in throttle or the hashing.
    std::string all;
    for (int i = 0; i < burst + later; i++) all += msgRegister(("user" + std::to_string(i)).c_str(), "") + "\n";
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendRaw(c, all));
    for (int i = 0; i < burst + later; i++) {
        Msg m;
        ASSERT_TRUE(readMsg(c, m)) << "answer " << i;
        EXPECT_EQ("register_result", m.type);
        EXPECT_EQ("Password must not be empty", m.data.value("message", std::string())) << i;
        EXPECT_EQ(kCodeBadPassword, m.data.value("code", std::string())) << i;
    }
    long long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(took, 1000LL * later / d.guestLines - kEarlyMs) << "the lines past the burst came at once";
    EXPECT_TRUE(procWaitOutput(proc, "reads held back by the input budget", kWaitMs));
    // The same connection signs in as usual.
    expectSignIn(c, true, "ann", passwordOf("ann"), true, "Account created");
}

// A long line that the byte budget reads slowly is the server's doing, not
// the client's: the line deadline does not cut it off.
TEST_F(ServerTest, ServerInputALineTheBudgetHoldsBackIsNotLate) {
    const int kBytesPerSec = 512;
    const int kLineDeadlineSec = 1;
    startServer({"--guest-bytes", std::to_string(kBytesPerSec), "--line-deadline", std::to_string(kLineDeadlineSec)});
    // Twice the burst: read over about two seconds.
    const size_t lineBytes = static_cast<size_t>(2 * kBytesPerSec * kReadBurstSec);
    std::string line = msgRegister("ann", "");
    std::string password(lineBytes - line.size() - 1, 'p');
    line = msgRegister("ann", password.c_str());
    ASSERT_EQ(lineBytes, line.size() + 1);
    Client& c = connectNew();
    passwords.insert(password);
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendLine(c, line));
    Msg m;
    bool answered = readMsg(c, m);
    long long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_FALSE(procWaitOutput(proc, "line left unfinished", 0));
    ASSERT_TRUE(answered) << "closed after " << took << " ms";
    EXPECT_EQ("register_result", m.type);
    EXPECT_TRUE(m.data.value("ok", false)) << m.line;
    EXPECT_GT(took, kLineDeadlineSec * 1000) << "the budget did not hold the line back";
}

TEST_F(ServerTest, ServerInputAClientThatDoesNotReadIsDropped) {
    startServer();
    Client& loud = newPlayer("loud");
    Client& deaf = newPlayer("deaf", nullptr, 4096);
    expectNext(loud, "player_joined", "deaf");
    Msg m;

    // loud talks; only deaf hears it, and deaf never reads.
    std::string chat = msgChat(std::string(3500, 'z').c_str()) + "\n";
    std::string batch;
    for (int i = 0; i < 16; i++) batch += chat;
    bool dropped = false;
    size_t sent = 0;
    auto end = deadline(120000);
    while (!dropped && sent < 400u * 1024 * 1024 && msLeft(end) > 0) {
        ASSERT_TRUE(sendRaw(loud, batch));
        sent += batch.size();
        while (anythingWaiting(loud)) {
            ASSERT_TRUE(readMsg(loud, m));
            if (m.type == "player_left" && m.data["username"] == "deaf") dropped = true;
        }
    }
    ASSERT_TRUE(dropped) << "still connected after " << sent << " bytes";
    EXPECT_TRUE(procWaitOutput(proc, "not reading", kWaitMs));
    EXPECT_TRUE(closedByServer(deaf, 60000));

    // loud is still served, and deaf's name is free again. The answer to a
    // sign-in shows that loud's last chats have been dealt with.
    expectSignIn(loud, false, "loud", passwordOf("loud"), false, "Already signed in");
    std::vector<std::string> others;
    Client& late = newPlayer("late", &others);
    EXPECT_EQ(std::vector<std::string>{"loud"}, others);
    expectNext(loud, "player_joined", "late");
    Client& back = connectNew();
    m = signIn(back, false, "deaf", passwordOf("deaf"));
    EXPECT_TRUE(m.data.value("ok", false)) << m.line;
    ASSERT_TRUE(sendLine(loud, msgChat("hi late")));
    ASSERT_TRUE(readMsg(late, m));
    EXPECT_EQ("hi late", m.data["msg"]);
}

// A player who falls behind is not buried under stale positions: moves made
// while he was not reading collapse into the newest one per player, while
// every chat line still arrives, in order.
TEST_F(ServerTest, ServerRelayAPlayerWhoFallsBehindGetsTheNewestPositions) {
    startServer();
    Client& ann = newPlayer("ann");
    Client& bob = newPlayer("bob", nullptr, 4096);
    expectNext(ann, "player_joined", "bob");

    // Well over the send bound of moves, which bob does not read meanwhile.
    const int moves = 30000;
    const std::vector<std::string> chats = {"one", "two", "three", "done"};
    std::string batch;
    for (int i = 1; i <= moves; i++) {
        batch += msgMove(float(i), 0, 0, 0) + "\n";
        if (i % 10000 == 0) batch += msgChat(chats[i / 10000 - 1].c_str()) + "\n";
        if (batch.size() > 64 * 1024 || i == moves) {
            ASSERT_TRUE(sendRaw(ann, batch));
            batch.clear();
        }
    }
    ASSERT_TRUE(sendLine(ann, msgChat("done")));

    Msg m;
    std::vector<std::string> heard;
    float last = 0;
    int got = 0;
    while (heard.size() < chats.size()) {
        ASSERT_TRUE(readMsg(bob, m)) << "after " << got << " moves and " << heard.size() << " chats";
        if (m.type == "chat_msg") {
            heard.push_back(m.data["msg"]);
        } else {
            ASSERT_EQ("player_moved", m.type) << m.line;
            float x = m.data["x"];
            EXPECT_GT(x, last) << "a position went back";
            last = x;
            got++;
        }
    }
    EXPECT_EQ(chats, heard);
    EXPECT_EQ(float(moves), last) << "the newest position came before the last chat";
    EXPECT_LT(got, moves);
    EXPECT_FALSE(anythingWaiting(bob));
}

// ---- Many players ------------------------------------------------------------------

// 100 clients come and go in four ways; the one who stays hears exactly the
// right joins and leaves, and nothing of them is left on the server.
TEST_F(ServerTest, ServerLoadAHundredClientsJoinAndLeave) {
    startServer();
    Client& stayer = newPlayer("stayer");

    enum Kind { kJoinLeave, kJoinTalkLeave, kSignInOnly, kHangUpWhileHashing };
    const int total = 100;
    auto kindOf = [](int i) { return static_cast<Kind>(i % 4); };
    auto nameOf = [](int i) {
        char buf[16];
        snprintf(buf, sizeof buf, "p%03d", i);
        return std::string(buf);
    };

    for (int wave = 0; wave < total; wave += 25) {
        std::vector<Client> wc;
        for (int i = wave; i < wave + 25; i++) {
            wc.push_back(connectClient(port));
            ASSERT_GE(wc.back().fd, 0);
            passwords.insert(passwordOf(nameOf(i)));
            ASSERT_TRUE(sendLine(wc.back(), msgRegister(nameOf(i).c_str(), passwordOf(nameOf(i)).c_str())));
        }
        for (int i = wave; i < wave + 25; i++) {
            Client& c = wc[i - wave];
            if (kindOf(i) == kHangUpWhileHashing) continue;
            Msg m;
            ASSERT_TRUE(readMsg(c, m));
            ASSERT_TRUE(m.data.value("ok", false)) << m.line;
            ASSERT_TRUE(readMsg(c, m));
            ASSERT_EQ("progress", m.type);
            if (kindOf(i) == kSignInOnly) continue;
            ASSERT_TRUE(sendLine(c, msgJoinGame(nameOf(i).c_str())));
            ASSERT_TRUE(readMsg(c, m));
            ASSERT_EQ("players_list", m.type);
            if (kindOf(i) == kJoinTalkLeave) {
                ASSERT_TRUE(sendLine(c, msgMove(float(i), 0, 0, 0)));
                ASSERT_TRUE(sendLine(c, msgChat(("bye from " + nameOf(i)).c_str())));
            }
        }
        for (Client& c : wc) closeClient(c);
    }

    std::map<std::string, int> joined, left, moved, chats;
    int wantLeft = total / 2;
    int gotLeft = 0;
    while (gotLeft < wantLeft) {
        Msg m;
        ASSERT_TRUE(readMsg(stayer, m)) << gotLeft << " leaves so far";
        std::string who = m.data.value("username", std::string());
        if (m.type == "player_joined") joined[who]++;
        else if (m.type == "player_left") {
            left[who]++;
            gotLeft++;
        } else if (m.type == "player_moved") {
            moved[who]++;
            EXPECT_EQ(double(atoi(who.c_str() + 1)), m.data["x"].get<double>());
        } else if (m.type == "chat_msg") {
            chats[who]++;
            EXPECT_EQ("bye from " + who, m.data["msg"]);
        } else {
            ADD_FAILURE() << m.line;
        }
    }
    EXPECT_EQ(size_t(total / 2), joined.size());
    EXPECT_EQ(size_t(total / 2), left.size());
    for (int i = 0; i < total; i++) {
        bool played = kindOf(i) == kJoinLeave || kindOf(i) == kJoinTalkLeave;
        bool talked = kindOf(i) == kJoinTalkLeave;
        EXPECT_EQ(played ? 1 : 0, joined[nameOf(i)]) << nameOf(i);
        EXPECT_EQ(played ? 1 : 0, left[nameOf(i)]) << nameOf(i);
        EXPECT_EQ(talked ? 1 : 0, moved[nameOf(i)]) << nameOf(i);
        EXPECT_EQ(talked ? 1 : 0, chats[nameOf(i)]) << nameOf(i);
    }

    // Nobody is left in the game but the stayer...
    std::vector<std::string> others;
    Client& last = newPlayer("last", &others);
    EXPECT_EQ(std::vector<std::string>{"stayer"}, others);
    expectNext(stayer, "player_joined", "last");
    EXPECT_FALSE(anythingWaiting(stayer));
    // ...and no account is held by a connection that is gone, including the
    // ones that hung up before their registration was answered.
    Client& check = connectNew();
    for (int i = 0; i < total; i++) {
        Msg m = kindOf(i) == kHangUpWhileHashing
                    ? signIn(check, true, nameOf(i), passwordOf(nameOf(i)))
                    : signIn(check, false, nameOf(i), passwordOf(nameOf(i)));
        std::string msg = m.data.value("message", std::string());
        if (m.data.value("ok", false)) {
            closeClient(check);
            check = connectClient(port);
            ASSERT_GE(check.fd, 0);
        } else {
            EXPECT_EQ("Username already taken", msg) << nameOf(i);
        }
    }
    ASSERT_TRUE(sendLine(last, msgChat("done")));
    Msg m;
    ASSERT_TRUE(readMsg(stayer, m));
    EXPECT_EQ("done", m.data["msg"]);
}

// ---- Command line --------------------------------------------------------------------

TEST(ServerFlags, HelpBadOptionsAndUnusablePlacesEndTheProcess) {
    std::string dir = makeScratchDir();
    ASSERT_FALSE(dir.empty());
    // Something already listening, to be refused.
    int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(busy, 1));
    ASSERT_EQ(0, getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len));
    std::string busyPort = std::to_string(ntohs(a.sin_port));
    std::string db = dir + "/f.db";

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage:"},
        {{"-h"}, 0, "--iterations N"},
        {{"--bogus"}, 2, "[Server] Unknown option: --bogus"},
        {{"--port"}, 2, "[Server] Bad or missing value for --port"},
        {{"--port", "http"}, 2, "[Server] Bad or missing value for --port"},
        {{"--port", "65536"}, 2, "[Server] Bad or missing value for --port"},
        {{"--iterations", "0"}, 2, "[Server] Bad or missing value for --iterations"},
        {{"--per-address", "0"}, 2, "[Server] Bad or missing value for --per-address"},
        {{"--signin-deadline", "-1"}, 2, "[Server] Bad or missing value for --signin-deadline"},
        {{"--guest-bytes", "0"}, 2, "[Server] Bad or missing value for --guest-bytes"},
        {{"--db", ""}, 2, "[Server] Bad or missing value for --db"},
        {{"--host", "not-an-address", "--port", "0", "--db", db}, 1, "[Server] Cannot listen on"},
        {{"--host", "127.0.0.1", "--port", busyPort, "--db", db}, 1, "[Server] Cannot listen on"},
        {{"--host", "127.0.0.1", "--port", "0", "--db", dir + "/no/such/dir/x.db"}, 1,
         "[Server] Cannot open the database"},
        {{"--metrics", "localhost:9108"}, 2, "[Server] --metrics takes HOST:PORT"},
        {{"--log-format", "yaml"}, 2, "[Server] --log-format takes text or json"},
        {{"--host", "127.0.0.1", "--port", "0", "--db", db, "--metrics", "127.0.0.1:" + busyPort}, 1,
         "[Server] Cannot serve metrics on 127.0.0.1:" + busyPort},
    };
    for (const Case& c : cases) {
        Proc p;
        ASSERT_TRUE(launchServer(p, c.args));
        EXPECT_EQ(c.code, procWait(p, kWaitMs)) << c.args[0];
        EXPECT_NE(std::string::npos, procOutput(p).find(c.output)) << procOutput(p);
    }
    // Every flag is in the help, with what it takes.
    Proc help;
    ASSERT_TRUE(launchServer(help, {"--help"}));
    ASSERT_EQ(0, procWait(help, kWaitMs));
    for (const char* flag :
         {"--host ADDR", "--port N", "--db PATH", "--iterations N", "--tls-cert FILE", "--tls-key FILE",
          "--tls-port N", "--no-plain", "--max-connections N", "--per-address N", "--accept-rate N",
          "--accept-burst N", "--signin-deadline S", "--handshake-deadline S",
          "--handshake-rate N", "--handshake-burst N",
          "--line-deadline S", "--move-rate N", "--chat-rate N", "--chat-burst N", "--registrations N",
          "--signins-at-once N", "--account-free N", "--account-delay S", "--account-delay-max S",
          "--account-forget S",

          "--guest-bytes N", "--guest-lines N", "--player-bytes N", "--player-lines N", "--metrics HOST:PORT",
          "--log-format FORMAT", "--help"})
        EXPECT_NE(std::string::npos, procOutput(help).find(flag)) << flag;
    close(busy);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// ---- Pieces --------------------------------------------------------------------------

TEST(ServerMessages, LinesAreTheFormsTheGameReads) {
    struct Case {
        std::string line, want;
    };
    const std::vector<Case> cases = {
        {lineResult("login_result", true, "Welcome"),
         "{\"type\":\"login_result\",\"data\":{\"ok\":true,\"message\":\"Welcome\"}}"},
        {lineResult("register_result", false, "Username already taken"),
         "{\"type\":\"register_result\",\"data\":{\"ok\":false,\"message\":\"Username already taken\"}}"},
        {linePlayer("player_moved", "ann", PlayerPos{1.5, 0, -3.25, 90}),
         "{\"type\":\"player_moved\",\"data\":{\"username\":\"ann\",\"x\":1.5,\"y\":0.0,\"z\":-3.25,\"ry\":90.0}}"},
        {linePlayerLeft("ann"), "{\"type\":\"player_left\",\"data\":{\"username\":\"ann\"}}"},
        {lineChat("ann", "say \"hi\"\n"),
         "{\"type\":\"chat_msg\",\"data\":{\"username\":\"ann\",\"msg\":\"say \\\"hi\\\"\\n\"}}"},
        {linePlayersList({}), "{\"type\":\"players_list\",\"data\":{\"players\":[]}}"},
        {linePlayersList({{"ann", {1, 2, 3, 4}}, {"bob", {0, 0, 0, 0}}}),
         "{\"type\":\"players_list\",\"data\":{\"players\":[{\"username\":\"ann\",\"x\":1.0,\"y\":2.0,"
         "\"z\":3.0,\"ry\":4.0},{\"username\":\"bob\",\"x\":0.0,\"y\":0.0,\"z\":0.0,\"ry\":0.0}]}}"},
        {lineSignedOut("replaced"), "{\"type\":\"signed_out\",\"data\":{\"reason\":\"replaced\"}}"},
        // A refusal and the server's own words carry a code, and the fields
        // their text names only when there are any.
        {lineRefused("login_result", kCodeWrongCredentials, "Wrong username or password"),
         "{\"type\":\"login_result\",\"data\":{\"ok\":false,\"code\":\"wrong_credentials\","
         "\"message\":\"Wrong username or password\"}}"},
        {lineRefused("login_result", "banned", "Banned until 2026-12-20 10:00 UTC: cheating",
                     NoticeFields{"cheating", "2026-12-20 10:00", ""}),
         "{\"type\":\"login_result\",\"data\":{\"ok\":false,\"code\":\"banned\",\"message\":\"Banned until "
         "2026-12-20 10:00 UTC: cheating\",\"reason\":\"cheating\",\"until\":\"2026-12-20 10:00\"}}"},
        {lineNotice(kCodeShutdown, "Server shutting down"),
         "{\"type\":\"chat_msg\",\"data\":{\"username\":\"server\",\"code\":\"shutdown\","
         "\"msg\":\"Server shutting down\"}}"},
        {lineNotice("no_such_player", "No such player: bob", NoticeFields{"", "", "bob"}),
         "{\"type\":\"chat_msg\",\"data\":{\"username\":\"server\",\"code\":\"no_such_player\","
         "\"msg\":\"No such player: bob\",\"name\":\"bob\"}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, c.line);

    // What the game makes of them.
    NetPlayer p = netPlayerFrom(cases[2].line);
    EXPECT_STREQ("ann", p.username);
    EXPECT_FLOAT_EQ(-3.25f, p.z);
    EXPECT_FLOAT_EQ(90.0f, p.ry);
    std::vector<NetPlayer> list = jsonPlayers(cases[6].line);
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ("bob", list[1].username);
    EXPECT_FLOAT_EQ(4.0f, list[0].ry);
    EXPECT_EQ("true", jsonGet(cases[0].line, "ok"));
}

TEST(ServerMessages, ParsesWhatTheGameSends) {
    ClientMsg m;
    ASSERT_TRUE(parseClientLine(msgMove(1.5f, 0, -3.25f, 90), m));
    EXPECT_EQ("move", m.type);
    EXPECT_TRUE(m.hasPos);
    EXPECT_EQ(-3.25, m.pos.z);
    ASSERT_TRUE(parseClientLine(msgLogin("a\"b", "p\\w\n"), m));
    EXPECT_TRUE(m.hasCredentials);
    EXPECT_EQ("a\"b", m.username);
    EXPECT_EQ("p\\w\n", m.password);
    ASSERT_TRUE(parseClientLine(msgChat("say \"hi\""), m));
    EXPECT_TRUE(m.hasMsg);
    EXPECT_EQ("say \"hi\"", m.msg);
    ASSERT_TRUE(parseClientLine(msgJoinGame("ann"), m));
    EXPECT_EQ("join_game", m.type);
    EXPECT_FALSE(m.hasPos);
    EXPECT_FALSE(parseClientLine("{\"type\":\"chat\"}", m));
    EXPECT_FALSE(parseClientLine("{\"data\":{}}", m));
    EXPECT_FALSE(parseClientLine("nope", m));
}

TEST_F(ServerTest, ServerLoadACrowdComesInListsTheGameCanHold) {
    startServer();
    const int crowd = 130;
    std::set<std::string> expected;
    for (int i = 0; i < crowd; i++) {
        std::string name = "c" + std::to_string(i);
        newPlayer(name);
        expected.insert(name);
    }
    Client& joiner = connectNew();
    Msg m = signIn(joiner, true, "joiner", passwordOf("joiner"));
    ASSERT_TRUE(m.data.value("ok", false));
    ASSERT_TRUE(sendLine(joiner, msgJoinGame("joiner")));
    std::set<std::string> seen;
    int lists = 0;
    while (seen.size() < expected.size()) {
        ASSERT_TRUE(readMsg(joiner, m));
        ASSERT_EQ("players_list", m.type);
        EXPECT_LT(m.line.size(), 20000u);
        lists++;
        for (const NetPlayer& p : jsonPlayers(m.line)) EXPECT_TRUE(seen.insert(p.username).second);
    }
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(2, lists);
}
