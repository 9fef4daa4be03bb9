// The server's config file and its place among the defaults, systemd's
// state directory and the command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "server/config.h"

namespace {

// Exit code for refused input: parseConfigText and parseArgs both return it for a bad line, an
// unreadable file or a flag missing its value.
const int kBadInput = 2;

// One config text and what it should yield; the host, port and switch fields are checked only when
// expected is 0.
struct FileCase {
    const char* what;
    const char* text;
    int expected;
    const char* expectedHost;
    int expectedPort;
    bool expectedNoPlain;
};

const FileCase kFiles[] = {
    {"empty file", "", 0, "0.0.0.0", 5002, false},
    {"comments and blank lines", "# a comment\n\n   # indented comment\n\t\n", 0, "0.0.0.0", 5002, false},
    {"two settings", "host = 127.0.0.1\nport = 6000\n", 0, "127.0.0.1", 6000, false},
    {"spaces around and a CRLF", "  port=6001  \r\n", 0, "0.0.0.0", 6001, false},
    {"a switch on", "no-plain = yes\n", 0, "0.0.0.0", 5002, true},
    {"a switch off", "no-plain = false\n", 0, "0.0.0.0", 5002, false},
    {"the last of a key wins", "port = 1\nport = 2\n", 0, "0.0.0.0", 2, false},
    {"no equals sign", "port 6000\n", kBadInput, "0.0.0.0", 5002, false},
    {"unknown key", "colour = red\n", kBadInput, "0.0.0.0", 5002, false},
    {"flag spelling is not a key", "--port = 6000\n", kBadInput, "0.0.0.0", 5002, false},
    {"config cannot name another file", "config = /etc/other.conf\n", kBadInput, "0.0.0.0", 5002, false},
    {"port out of range", "port = 70000\n", kBadInput, "0.0.0.0", 5002, false},
    {"number with trailing junk", "port = 12ab\n", kBadInput, "0.0.0.0", 5002, false},
    {"empty value", "host =\n", kBadInput, "0.0.0.0", 5002, false},
    {"switch neither way", "no-plain = maybe\n", kBadInput, "0.0.0.0", 5002, false},
};

// mkstemp fills in the XXXXXX and creates the file, so parallel runs get distinct paths. Its
// descriptor is closed, and the temporary ofstream then writes the text and flushes it by the end
// of the statement. Returns "" if no file could be made; callers unlink the path.
std::string scratchFile(const std::string& text) {
    char path[] = "/tmp/brakvel-server-conf-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    std::ofstream(path) << text;
    return path;
}

// args is taken by value so that each string stays alive and writable while parseArgs holds
// pointers into it. The program name goes first, as argv[0] would in main.
int parse(std::vector<std::string> args, ServerConfig& cfg) {
    args.insert(args.begin(), "brakvel-server");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    return parseArgs(static_cast<int>(argv.size()), argv.data(), cfg);
}

}  // namespace

// Stderr is captured per case so that a successful parse is shown to print nothing and a refusal
// to print its message.
TEST(ServerConfigFile, EachLineReadOrRefused) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.what);
        ServerConfig cfg;
        testing::internal::CaptureStderr();
        int r = parseConfigText(c.text, "test.conf", cfg);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.expected);
        if (r == 0) {
            EXPECT_EQ(cfg.host, c.expectedHost);
            EXPECT_EQ(cfg.port, c.expectedPort);
            EXPECT_EQ(cfg.noPlain, c.expectedNoPlain);
            EXPECT_EQ(err, "");
        } else {
            // The operator is told which file and line, on the server's stream.
            EXPECT_EQ(err.rfind("[Server] test.conf:", 0), 0u) << err;
        }
    }
}

// Lines are counted from 1, comment lines included, so "bogus" on the third line is reported as
// my.conf:3:.
TEST(ServerConfigFile, BadLineIsNamedByNumber) {
    ServerConfig cfg;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseConfigText("# ok\nport = 6000\nbogus\n", "my.conf", cfg), kBadInput);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("my.conf:3:"), std::string::npos) << err;
}

// --port comes before --config and still wins, so the file's values do not override the command
// line whatever their order. chatRate, set by neither, keeps its default.
TEST(ServerConfigFile, CommandLineWinsOverTheFileWhichWinsOverTheDefaults) {
    std::string conf = scratchFile("port = 6000\nper-address = 3\ndb = /from/file.db\n");
    ASSERT_FALSE(conf.empty());
    ServerConfig cfg;
    ASSERT_EQ(parse({"--port", "7000", "--config", conf}, cfg), 0);
    EXPECT_EQ(cfg.port, 7000);
    EXPECT_EQ(cfg.perAddress, 3);
    EXPECT_EQ(cfg.dbPath, "/from/file.db");
    EXPECT_EQ(cfg.chatRate, ServerConfig().chatRate);
    unlink(conf.c_str());
}

// Three refusals: a file that cannot be read, a bad value reported with its line number, and
// --config with no argument after it. The last call's stderr is read only to end the capture.
TEST(ServerConfigFile, NamedFileMissingOrBadStopsWithTwo) {
    ServerConfig cfg;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"--config", "/no/such/brakvel-server.conf"}, cfg), kBadInput);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Server] Cannot read the config file /no/such/brakvel-server.conf"), std::string::npos)
        << err;

    std::string conf = scratchFile("port = lots\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"--config", conf}, cfg), kBadInput);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(":1: bad value for port"), std::string::npos) << err;
    unlink(conf.c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"--config"}, cfg), kBadInput);
    testing::internal::GetCapturedStderr();
}

// Only the first entry of the colon-separated list is used:
// "/var/lib/brakvel-server:/var/lib/other" gives "/var/lib/brakvel-server/brakvel-server.db". An
// explicit --db takes precedence. The variable is restored afterwards so that later tests see the
// environment unchanged.
TEST(ServerConfigFile, StateDirectoryHoldsTheDefaultDatabase) {
    const char* before = getenv("STATE_DIRECTORY");
    std::string saved = before ? before : "";
    setenv("STATE_DIRECTORY", "/var/lib/brakvel-server:/var/lib/other", 1);
    ServerConfig cfg;
    ASSERT_EQ(parse({}, cfg), 0);
    EXPECT_EQ(cfg.dbPath, "/var/lib/brakvel-server/brakvel-server.db");
    ServerConfig given;
    ASSERT_EQ(parse({"--db", "/elsewhere.db"}, given), 0);
    EXPECT_EQ(given.dbPath, "/elsewhere.db");
    if (before) setenv("STATE_DIRECTORY", saved.c_str(), 1);
    else unsetenv("STATE_DIRECTORY");
}

// --help returns 1 rather than 0 and writes to stdout, not stderr.
TEST(ServerConfigFile, HelpDocumentsTheConfigFile) {
    ServerConfig cfg;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse({"--help"}, cfg), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("--config FILE"), std::string::npos);
    EXPECT_NE(out.find("/etc/brakvel-server.conf"), std::string::npos);
    EXPECT_NE(out.find("STATE_DIRECTORY"), std::string::npos);
}
