// Running the server under a supervisor: the JSON log a collector reads,
// and systemd's readiness protocol, both against the real server.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/protocol.h"
#include "server/log.h"
#include "server_harness.h"

namespace {

typedef nlohmann::json Json;

// Prefix of the server's startup line: the tests wait for it, and listeningPort reads the port
// that follows it.
const char kListeningText[] = "Listening on 127.0.0.1:";

// The server's arguments as startTestServer gives them, and its environment.
bool launchWith(Proc& p, const std::string& dbPath, const std::vector<std::string>& extra,
                const std::vector<std::string>& env, int port = 0) {
    // The flags mirror startTestServer's, and extra is appended after them; collect is set because
    // every caller reads the server's output afterwards.
    Launch l;
    // With the default port 0 the server picks its own port, and the caller then reads it back
    // from the "Listening on" line.
    l.argv = {BRAKVEL_SERVER_BIN, "--config", kNoConfig, "--room-port", kAnyRoomPort, "--host", "127.0.0.1",
              "--port", std::to_string(port), "--db", dbPath, "--iterations", "1000"};
    l.argv.insert(l.argv.end(), extra.begin(), extra.end());
    l.env = env;
    l.collect = true;
    return procStart(p, l);
}

// A loopback port nothing listens on now.
int freeLoopbackPort() {
    // Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads that
    // choice back; the socket is then closed so the server can bind it. Any failure returns 0,
    // which callers reject with ASSERT_GT.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The port of the "Listening on" line, however it is dressed; 0 before it.
int listeningPort(const std::string& out) {
    size_t at = out.find(kListeningText);
    if (at == std::string::npos) return 0;
    return atoi(out.c_str() + at + sizeof kListeningText - 1);
}

// Splits on '\n'. A trailing newline adds no empty last line, because the loop ends when at
// reaches the size, but two newlines in a row yield an empty entry. "a\nb\n" gives {"a", "b"}.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(at, lf - at));
        at = lf + 1;
    }
    return lines;
}

}  // namespace

// The text format always keeps the "[Server] " prefix, whether or not error is set. In JSON, each
// byte that is not valid UTF-8 must come back as U+FFFD.
TEST(ServerLogLine, TextStaysAsItWasAndJsonEscapesAnything) {
    auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123LL));
    EXPECT_EQ(logLine(kLogText, false, "Listening on 127.0.0.1:5002", t), "[Server] Listening on 127.0.0.1:5002");
    EXPECT_EQ(logLine(kLogText, true, "Cannot start", t), "[Server] Cannot start");
    struct Case {
        const char* what;
        std::string msg;
        std::string expected;   // the message as a parser reads it back
    };
    const Case cases[] = {
        {"plain", "Signed in: ann", "Signed in: ann"},
        {"quotes and backslashes", "Signed in: \"ann\" \\o/", "Signed in: \"ann\" \\o/"},
        {"control bytes", std::string("a\x01" "b\tc\nd\x1f" "e"), std::string("a\x01" "b\tc\nd\x1f" "e")},
        {"non-ASCII", "Signed in: Ёжик 雪", "Signed in: Ёжик 雪"},
        {"bytes that are not UTF-8", "cut \xd0 and \xff here", "cut \xef\xbf\xbd and \xef\xbf\xbd here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool error : {false, true}) {
            std::string line = logLine(kLogJson, error, c.msg.c_str(), t);
            // A collector reads one object per line, so even the "\n" inside the control-bytes
            // case must be escaped rather than written raw.
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
            // With exceptions off, bad JSON becomes a discarded value instead of a throw, so the
            // assertion can print the offending line.
            Json j = Json::parse(line, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << line;
            EXPECT_EQ(j.value("msg", ""), c.expected);
            EXPECT_EQ(j.value("level", ""), error ? "error" : "info");
            EXPECT_EQ(j.value("tag", ""), "Server");
            EXPECT_EQ(j.value("time", ""), "2023-11-14T22:13:20.123Z");
        }
    }
}

class ServerOps : public ServerFixture {};

TEST_F(ServerOps, JsonLogIsOneValidObjectPerLine) {
    // A larger connection cap than the file limit allows: a line at the error level.
    ASSERT_TRUE(launchWith(proc, dbPath, {"--log-format", "json", "--max-connections", "2000000000"}, {}));
    ASSERT_TRUE(procWaitOutput(proc, kListeningText, kServerStartMs)) << procOutput(proc);
    // The server was started on port 0, so its port is only known from its log.
    port = listeningPort(procOutput(proc));
    ASSERT_GT(port, 0);
    // A name with more than ASCII reaches the log as the player typed it.
    const std::string name = "Ёжик";
    Client c = connectClient(port);
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(sendLine(c, msgRegister(name.c_str(), "a long enough password")));
    std::string answer;
    // Waiting for the answer and then for the "Signed in: " log line ensures the line is in the
    // output before the stop.
    ASSERT_TRUE(nextLine(c, answer));
    ASSERT_TRUE(procWaitOutput(proc, "Signed in: ", kWaitMs));
    closeClient(c);
    ASSERT_EQ(0, procStop(proc, kStopMs));
    std::string out = procOutput(proc);
    size_t objects = 0;
    bool sawError = false, sawName = false, sawStopped = false;
    // Every line of output, from start to "Stopped", must be an object with exactly the four
    // string fields.
    for (const std::string& line : linesOf(out)) {
        SCOPED_TRACE(line);
        Json j = Json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded());
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j.size(), 4u);
        for (const char* key : {"time", "level", "tag", "msg"}) EXPECT_TRUE(j[key].is_string()) << key;
        EXPECT_EQ(j["tag"], "Server");
        std::string level = j["level"], msg = j["msg"];
        EXPECT_TRUE(level == "info" || level == "error");
        sawError = sawError || (level == "error" && msg.find("--max-connections") != std::string::npos);
        // rfind with position 0 acts as a prefix test.
        sawName = sawName || msg.rfind("Signed in: " + name + " from 127.0.0.1:", 0) == 0;
        sawStopped = sawStopped || msg == "Stopped";
        objects++;
    }
    EXPECT_GT(objects, 5u);
    EXPECT_TRUE(sawError) << out;
    EXPECT_TRUE(sawName) << out;
    EXPECT_TRUE(sawStopped) << out;
    // No text-format line may be mixed into the JSON output.
    EXPECT_EQ(out.find("[Server]"), std::string::npos) << out;
}

namespace {

// The datagram socket a test holds for the server to notify: a file in the
// scratch directory or an abstract name.
struct NotifySocket {
    // -1 while the socket is not open; notifyClose resets it.
    int fd = -1;
    std::string name;   // as NOTIFY_SOCKET names it
};

bool notifyOpen(NotifySocket& n, const std::string& name) {
    n.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (n.fd < 0) return false;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The name must leave room in sun_path for the terminator used by path sockets.
    if (name.size() >= sizeof a.sun_path) return false;
    memcpy(a.sun_path, name.data(), name.size());
    // A leading '@' marks an abstract name. Its first byte becomes '\0' and the length excludes
    // any terminator, since abstract names are counted bytes. For "@brakvel-notify-42", len is
    // offsetof(sun_path) plus 18; a path name adds 1 for its '\0'.
    bool abstract = name[0] == '@';
    if (abstract) a.sun_path[0] = '\0';
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
    // If bind fails, fd stays set in n, so notifyClose can still release it.
    if (bind(n.fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return false;
    n.name = name;
    return true;
}

void notifyClose(NotifySocket& n) {
    if (n.fd >= 0) close(n.fd);
    n.fd = -1;
}

// The next datagram, or "" when none came in time.
std::string notifyNext(NotifySocket& n, int ms) {
    pollfd p = {n.fd, POLLIN, 0};
    // A timeout or a poll error both give "", as does an empty or failed recv; each call takes a
    // single datagram of up to 4096 bytes.
    if (poll(&p, 1, ms) != 1) return "";
    char buf[4096];
    ssize_t got = recv(n.fd, buf, sizeof buf, 0);
    return got > 0 ? std::string(buf, static_cast<size_t>(got)) : "";
}

}  // namespace

TEST_F(ServerOps, ReadyIsToldOnlyOnceThePortTakesConnectionsAndStoppingAtTheEnd) {
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"a socket file", dir + "/notify"},
        {"an abstract socket", "@brakvel-notify-" + std::to_string(getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NotifySocket n;
        ASSERT_TRUE(notifyOpen(n, c.name)) << strerror(errno);
        // The port is chosen here, so that the moment READY=1 comes the
        // test can dial it without waiting for the log.
        int readyPort = freeLoopbackPort();
        ASSERT_GT(readyPort, 0);
        Proc p;
        // NOTIFY_SOCKET is passed in the server's environment, naming the socket exactly as it was
        // bound.
        ASSERT_TRUE(launchWith(p, dir + "/ready.db", {}, {"NOTIFY_SOCKET=" + n.name}, readyPort));
        std::string said = notifyNext(n, kServerStartMs);
        // The first datagram must be exactly READY=1, with nothing bundled into it.
        ASSERT_EQ(said, "READY=1") << procOutput(p);
        // The test dials with no wait on the log, so a refused connection means READY=1 was sent
        // before the port was listening.
        Client player = connectClient(readyPort);
        ASSERT_GE(player.fd, 0) << "READY=1 before the port took connections: " << strerror(errno) << "\n"
                                << procOutput(p);
        ASSERT_TRUE(sendLine(player, msgServerList()));
        std::string answer;
        EXPECT_TRUE(nextLine(player, answer));
        closeClient(player);
        ASSERT_EQ(0, procStop(p, kStopMs));
        // After a stop that returns 0, the next datagram must be STOPPING=1.
        EXPECT_EQ(notifyNext(n, kWaitMs), "STOPPING=1");
        notifyClose(n);
        // A socket file left behind would make the next bind to the same path fail; an abstract
        // name disappears when its socket closes.
        if (c.name[0] != '@') unlink(c.name.c_str());
    }
}

TEST_F(ServerOps, NoOrUnreachableNotifySocketChangesNothing) {
    // The first entry has no '=' at all; the second names a path where no socket is bound. In both
    // cases the server must start and serve as usual.
    const std::vector<std::string> envs[] = {{"NOTIFY_SOCKET"}, {"NOTIFY_SOCKET=" + dir + "/nobody-listens"}};
    for (const std::vector<std::string>& env : envs) {
        SCOPED_TRACE(env[0]);
        Proc p;
        ASSERT_TRUE(launchWith(p, dir + "/ready.db", {}, env));
        ASSERT_TRUE(procWaitOutput(p, kListeningText, kServerStartMs)) << procOutput(p);
        // The port is taken from the log because launchWith defaults to port 0.
        Client player = connectClient(listeningPort(procOutput(p)));
        ASSERT_GE(player.fd, 0);
        ASSERT_TRUE(sendLine(player, msgServerList()));
        std::string answer;
        EXPECT_TRUE(nextLine(player, answer)) << procOutput(p);
        closeClient(player);
        EXPECT_EQ(0, procStop(p, kStopMs));
    }
}
