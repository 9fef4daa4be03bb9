#include "server/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server/bus.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/metrics_http.h"

namespace {

const long kMaxInt = 0x7fffffff;
const long kMaxPort = 65535;

bool parseInt(const char* text, long lo, long hi, int& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

struct IntFlag {
    const char* name;
    long lo, hi;
    int ServerConfig::*field;
};

const IntFlag kIntFlags[] = {
    {"--port", 0, kMaxPort, &ServerConfig::port},
    {"--iterations", 1, kMaxInt, &ServerConfig::iterations},
    {"--max-connections", 0, kMaxInt, &ServerConfig::maxConnections},
    {"--per-address", 1, kMaxInt, &ServerConfig::perAddress},
    {"--accept-rate", 1, kMaxInt, &ServerConfig::acceptRate},
    {"--accept-burst", 1, kMaxInt, &ServerConfig::acceptBurst},
    {"--handshake-rate", 1, kMaxInt, &ServerConfig::handshakeRate},
    {"--handshake-burst", 1, kMaxInt, &ServerConfig::handshakeBurst},
    {"--signin-deadline", 1, kMaxInt, &ServerConfig::signInDeadlineSec},
    {"--line-deadline", 1, kMaxInt, &ServerConfig::lineDeadlineSec},
    {"--handshake-deadline", 1, kMaxInt, &ServerConfig::handshakeDeadlineSec},
    {"--move-rate", 1, kMaxInt, &ServerConfig::moveRate},
    {"--chat-rate", 1, kMaxInt, &ServerConfig::chatRate},
    {"--chat-burst", 1, kMaxInt, &ServerConfig::chatBurst},
    {"--registrations", 0, kMaxInt, &ServerConfig::registrationsPerHour},
    {"--signins-at-once", 1, kMaxInt, &ServerConfig::signInsAtOnce},
    {"--account-free", 0, kMaxInt, &ServerConfig::accountFreeFailures},
    {"--account-delay", 1, kMaxInt, &ServerConfig::accountDelaySec},
    {"--account-delay-max", 1, kMaxInt, &ServerConfig::accountDelayMaxSec},
    {"--account-forget", 1, kMaxInt, &ServerConfig::accountForgetSec},
    {"--guest-bytes", 1, kMaxInt, &ServerConfig::guestBytes},
    {"--guest-lines", 1, kMaxInt, &ServerConfig::guestLines},
    {"--player-bytes", 1, kMaxInt, &ServerConfig::playerBytes},
    {"--player-lines", 1, kMaxInt, &ServerConfig::playerLines},
    {"--tls-port", 0, kMaxPort, &ServerConfig::tlsPort},
    {"--room-port", 0, kMaxPort, &ServerConfig::roomPort},
    {"--room-public-port", 1, kMaxPort, &ServerConfig::roomPublicPort},
    {"--room-size", 1, kRoomSizeMax, &ServerConfig::roomSize},
    {"--rooms-max", 1, kRoomsMaxMost, &ServerConfig::roomsMax},
};

// Why a value was refused, when the range says more than --help's line.
std::string rangeHint(const char* name) {
    for (const IntFlag& f : kIntFlags)
        if (!strcmp(name, f.name) && f.field == &ServerConfig::roomSize)
            return ": a room has " + std::to_string(f.lo) + " to " + std::to_string(f.hi) + " places";
    return "";
}

struct TextFlag {
    const char* name;
    std::string ServerConfig::*field;
};

const TextFlag kTextFlags[] = {
    {"--host", &ServerConfig::host},
    {"--db", &ServerConfig::dbPath},
    {"--tls-cert", &ServerConfig::tlsCert},
    {"--tls-key", &ServerConfig::tlsKey},
    {"--redis", &ServerConfig::redis},
    {"--server-name", &ServerConfig::serverName},
    {"--public-address", &ServerConfig::publicAddress},
    {"--metrics", &ServerConfig::metrics},
    {"--log-format", &ServerConfig::logFormat},
    {"--control-socket", &ServerConfig::controlSocket},
    {"--motd", &ServerConfig::motd},
};

const char kDbFileName[] = "brakvel-server.db";

enum OptionResult { kOptionOk, kOptionUnknown, kOptionBadValue };

// One setting by its flag's name; value may be null (missing).
OptionResult applyOption(const char* name, const char* value, ServerConfig& cfg) {
    for (const IntFlag& f : kIntFlags)
        if (!strcmp(name, f.name)) return parseInt(value, f.lo, f.hi, cfg.*f.field) ? kOptionOk : kOptionBadValue;
    for (const TextFlag& f : kTextFlags)
        if (!strcmp(name, f.name)) {
            if (!value || !*value) return kOptionBadValue;
            cfg.*f.field = value;
            return kOptionOk;
        }
    return kOptionUnknown;
}

// A switch in the file says which way it goes.
bool parseSwitch(const std::string& v, bool& out) {
    if (v == "yes" || v == "true" || v == "1") out = true;
    else if (v == "no" || v == "false" || v == "0") out = false;
    else return false;
    return true;
}

std::string trimmed(const std::string& s) {
    const char* space = " \t\r";
    size_t b = s.find_first_not_of(space);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// systemd's STATE_DIRECTORY lists one directory per StateDirectory=, split by ':'.
std::string firstDirectory(const char* list) {
    std::string s = list;
    return s.substr(0, s.find(':'));
}

// 0, or 2 when the file was named and cannot be read, or has a bad line.
int loadConfigFile(const char* path, bool named, ServerConfig& cfg) {
    std::ifstream in(path);
    if (!in) {
        if (!named) return 0;
        fprintf(stderr, "[Server] Cannot read the config file %s: %s\n", path, strerror(errno));
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parseConfigText(text.str(), path, cfg);
}

}  // namespace

const char kDefaultConfigPath[] = "/etc/brakvel-server.conf";

int parseConfigText(const std::string& text, const char* source, ServerConfig& cfg) {
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        number++;
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "[Server] %s:%d: expected \"key = value\", got \"%s\"\n", source, number, line.c_str());
            return 2;
        }
        std::string key = trimmed(line.substr(0, eq));
        std::string value = trimmed(line.substr(eq + 1));
        std::string flag = "--" + key;
        OptionResult r = kOptionUnknown;
        if (key == "no-plain") r = parseSwitch(value, cfg.noPlain) ? kOptionOk : kOptionBadValue;
        else if (key == "dev") r = parseSwitch(value, cfg.dev) ? kOptionOk : kOptionBadValue;
        else if (key != "config" && key != "help") r = applyOption(flag.c_str(), value.c_str(), cfg);
        if (r == kOptionUnknown) {
            fprintf(stderr, "[Server] %s:%d: unknown key \"%s\" (the keys are the options of --help)\n", source,
                    number, key.c_str());
            return 2;
        }
        if (r == kOptionBadValue) {
            fprintf(stderr, "[Server] %s:%d: bad value for %s: \"%s\"%s\n", source, number, key.c_str(),
                    value.c_str(), rangeHint(flag.c_str()).c_str());
            return 2;
        }
    }
    return 0;
}

void printUsage(const char* program) {
    const ServerConfig shipped;
    printf("Usage: %s [options]\n"
           "The Brakvel game server: accounts, presence and chat over line-delimited JSON.\n"
           "\n"
           "Where it listens and keeps its accounts:\n"
           "  --host ADDR             address to listen on (default 0.0.0.0)\n"
           "  --port N                plain TCP port (default 5002; 0 picks a free one and prints it)\n"
           "  --db PATH|URL           where accounts and their progress are kept: an SQLite file, created\n"
           "                          mode 0600 (default brakvel-server.db, in $STATE_DIRECTORY when\n"
           "                          systemd sets it), or a PostgreSQL database that several servers may\n"
           "                          share, as postgresql://user:password@host:port/dbname (the log\n"
           "                          leaves the password out); the tables are made at start\n"
           "  --config FILE           read settings from FILE (default /etc/brakvel-server.conf, if\n"
           "                          present): \"key = value\" lines, keys named as these options\n"
           "                          without the dashes (\"no-plain = yes\"), '#' starts a comment\n"
           "                          line; options on the command line win over the file\n"
           "  --iterations N          PBKDF2 iterations for new passwords (default 600000); a stored\n"
           "                          password claiming over ten times this is treated as damaged\n"
           "\n"
           "Encryption (TLS 1.2 or later):\n"
           "  --tls-cert FILE         PEM certificate chain; with --tls-key, serves TLS as well\n"
           "  --tls-key FILE          PEM private key for --tls-cert\n"
           "  --tls-port N            TLS port (default 5003; 0 picks a free one and prints it)\n"
           "  --no-plain              serve TLS only, no plain port\n"
           "\n"
           "Rooms (players fighting the same waves together, over UDP on --host's address):\n"
           "  --room-port N           UDP port of the rooms (default %d; 0 picks a free one and prints it)\n"
           "  --room-public-port N    the UDP port tickets tell the players, when a forwarder in front\n"
           "                          listens on another (default: --room-port's)\n"
           "  --room-size N           places in a room, %d to %d (default %d)\n"
           "  --rooms-max N           rooms open at once, 1 to %d (default %d); past it a join is refused as busy\n"
           "  --dev                   a developer's server: players' developer keys act in its rooms\n"
           "\n"
           "Several servers as one network (one session per account, presence, chat and the server\n"
           "list shared through Redis; without --redis this server is a network of its own):\n"
           "  --redis HOST:PORT       the Redis server to share through (default: none); when it is\n"
           "                          unreachable every server keeps serving its own players\n"
           "  --server-name NAME      this server's name in the server list (default: the host name)\n"
           "  --public-address HOST   the host the server list tells players to dial (default: --host\n"
           "                          when it is one address, else the host name)\n"
           "\n"
           "Limits (a connection over a cap is closed at once):\n"
           "  --max-connections N     connections in all (default 0: as many as the open-file\n"
           "                          limit leaves room for; a larger N is lowered to that)\n"
           "  --per-address N         connections from one IPv4 address or IPv6 /64 (default 8)\n"
           "  --accept-rate N         new connections a second from one address (default 5)...\n"
           "  --accept-burst N        ...with up to N at once (default 20); the rest are closed unread\n"
           "  --handshake-rate N      TLS handshakes a second from one address (default 2)...\n"
           "  --handshake-burst N     ...with up to N at once (default 8); the rest are closed unread\n"
           "  --signin-deadline S     seconds to sign in after connecting (default 60)\n"
           "  --line-deadline S       seconds to finish a line once begun (default 10)\n"
           "  --handshake-deadline S  seconds to finish the TLS handshake after connecting (default 10)\n"
           "  --move-rate N           moves a second relayed per player, the rest dropped (default 30)\n"
           "  --chat-rate N           chat lines a second per player (default 3)...\n"
           "  --chat-burst N          ...with up to N at once (default 5); the rest are refused,\n"
           "                          and the sender is told by a chat line from \"server\"\n"
           "  --registrations N       new accounts an hour per address (default 5)\n"
           "  --signins-at-once N     passwords being checked at once per address (default 2); those\n"
           "                          count with the failures, five a minute before a minute's lockout\n"
           "  Every limit per address above also holds for the IPv6 /56 around a /64 at %d times\n"
           "  its number, and for the /48 at %d times (a /56 and a /48 hold many /64s).\n"
           "\n"
           "Guesses at one account, from any number of addresses (a wait, never a refusal):\n"
           "  --account-free N        failed sign-ins at one name before its sign-ins wait (default %d)\n"
           "  --account-delay S       then each waits S seconds after the last failure (default %d),\n"
           "                          doubling with each further failure...\n"
           "  --account-delay-max S   ...up to S (default %d); one check at a time per name, the\n"
           "                          address served longest ago first, so the owner waits at most\n"
           "                          the wait in force however many guesses wait\n"
           "  --account-forget S      failures at a name forgotten after S seconds without one\n"
           "                          (default %d)\n"
           "\n"
           "Input (what is read from one connection a second, with up to 2 s of it at once; the rest\n"
           "waits unread, so one connection cannot hold up the others):\n"
           "  --guest-bytes N         bytes a second before signing in (default 2048)\n"
           "  --guest-lines N         lines a second before signing in (default 4)\n"
           "  --player-bytes N        bytes a second from a signed-in player (default 16384)\n"
           "  --player-lines N        lines a second from a signed-in player (default 100)\n"
           "\n"
           "Running it:\n"
           "  --metrics HOST:PORT     serve Prometheus metrics over plain HTTP at\n"
           "                          http://HOST:PORT/metrics (default: none); IPv6 in brackets,\n"
           "                          [::1]:9108; keep it on loopback or a private network\n"
           "  --log-format FORMAT     text (default: \"[Server] message\" lines) or json (one object a\n"
           "                          line: time, level, tag, msg)\n"
           "  Under systemd (Type=notify) the server tells it READY=1 once it listens, and\n"
           "  STOPPING=1 as it stops.\n"
           "The operator (see brakvel-server(6)):\n"
           "  --control-socket PATH   the control socket `%s ctl` speaks to, mode 0600 in a\n"
           "                          directory of mode 0700 made for it (default: control.sock in\n"
           "                          $RUNTIME_DIRECTORY under systemd, else\n"
           "                          brakvel-server-control/control.sock beside the database,\n"
           "                          in $STATE_DIRECTORY when set, else in the working directory\n"
           "                          for PostgreSQL); only this user and root may use it\n"
           "  --motd TEXT             message of the day, told to each player after signing in\n"
           "  %s ctl [--socket PATH] COMMAND...: players, rooms, status, kick NAME [REASON],\n"
           "    ban NAME|ADDRESS[/PREFIX] [DURATION] [REASON], unban NAME|ADDRESS[/PREFIX], bans,\n"
           "    mute NAME [DURATION], unmute NAME, say TEXT, role NAME moderator|player, reports,\n"
           "    reload (the config file again: limits, rates and motd at once; the rest at the\n"
           "    next start). DURATION: 45s, 30m, 2h, 7d; none: for good.\n"
           "\n"
           "  --help                  this text\n"
           "\n"
           "SIGTERM or SIGINT: stop accepting, tell the players, and exit 0 within 2 s.\n",
           program, kRoomPort, 1, kRoomSizeMax, kRoomSizeDefault, kRoomsMaxMost, kRoomsMaxDefault, kShare56, kShare48, shipped.accountFreeFailures, shipped.accountDelaySec,
           shipped.accountDelayMaxSec, shipped.accountForgetSec, program, program);
}

std::vector<std::string> configChangedKeys(const ServerConfig& a, const ServerConfig& b) {
    std::vector<std::string> keys;
    for (const IntFlag& f : kIntFlags)
        if (a.*f.field != b.*f.field) keys.push_back(f.name + 2);
    for (const TextFlag& f : kTextFlags)
        if (a.*f.field != b.*f.field) keys.push_back(f.name + 2);
    if (a.noPlain != b.noPlain) keys.push_back("no-plain");
    if (a.dev != b.dev) keys.push_back("dev");
    return keys;
}

int parseArgs(int argc, char** argv, ServerConfig& cfg) {
    cfg.commandLine.assign(argv + 1, argv + argc);
    // --help and --config first: the file lays down what the flags then override.
    const char* configPath = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            printUsage(argv[0]);
            return 1;
        }
        if (!strcmp(argv[i], "--config")) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                fprintf(stderr, "[Server] Bad or missing value for --config (see --help)\n");
                return 2;
            }
            configPath = argv[++i];
        }
    }
    const char* state = getenv("STATE_DIRECTORY");
    if (state && *state) cfg.dbPath = firstDirectory(state) + "/" + kDbFileName;
    int loaded = loadConfigFile(configPath ? configPath : kDefaultConfigPath, configPath != nullptr, cfg);
    if (loaded != 0) return loaded;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--config")) {
            i++;
            continue;
        }
        if (!strcmp(a, "--no-plain")) {
            cfg.noPlain = true;
            continue;
        }
        if (!strcmp(a, "--dev")) {
            cfg.dev = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        OptionResult r = applyOption(a, value, cfg);
        if (r == kOptionUnknown) {
            fprintf(stderr, "[Server] Unknown option: %s (see --help)\n", a);
            return 2;
        }
        if (r == kOptionBadValue) {
            fprintf(stderr, "[Server] Bad or missing value for %s%s (see --help)\n", a, rangeHint(a).c_str());
            return 2;
        }
        i++;
    }
    if (cfg.tlsCert.empty() != cfg.tlsKey.empty()) {
        fprintf(stderr, "[Server] --tls-cert and --tls-key go together (see --help)\n");
        return 2;
    }
    std::string redisHost;
    int redisPort = 0;
    if (!cfg.redis.empty() && !busParseTarget(cfg.redis, redisHost, redisPort)) {
        fprintf(stderr, "[Server] --redis takes HOST:PORT, not \"%s\" (see --help)\n", cfg.redis.c_str());
        return 2;
    }
    std::string metricsHost;
    int metricsPort = 0;
    if (!cfg.metrics.empty() && !metricsParseAddress(cfg.metrics, metricsHost, metricsPort)) {
        fprintf(stderr, "[Server] --metrics takes HOST:PORT with HOST an IP address, not \"%s\" (see --help)\n",
                cfg.metrics.c_str());
        return 2;
    }
    LogFormat format = kLogText;
    if (!logFormatOf(cfg.logFormat, format)) {
        fprintf(stderr, "[Server] --log-format takes text or json, not \"%s\" (see --help)\n", cfg.logFormat.c_str());
        return 2;
    }
    if (cfg.noPlain && cfg.tlsCert.empty()) {
        fprintf(stderr, "[Server] --no-plain needs --tls-cert and --tls-key (see --help)\n");
        return 2;
    }
    return 0;
}
