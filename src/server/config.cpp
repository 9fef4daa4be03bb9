#include "server/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool parseInt(const char* text, long lo, long hi, int& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

void printUsage(const char* program) {
    printf("Usage: %s [options]\n"
           "The Brakvel game server: accounts, presence and chat over line-delimited JSON.\n"
           "\n"
           "  --host ADDR        address to listen on (default 0.0.0.0)\n"
           "  --port N           TCP port (default 5002; 0 picks a free one and prints it)\n"
           "  --db PATH          accounts database file (default brakvel-server.db)\n"
           "  --iterations N     PBKDF2 iterations for new passwords (default 600000)\n"
           "  --help             this text\n",
           program);
}

int parseArgs(int argc, char** argv, ServerConfig& cfg) {
    // Every option but --help takes a value: two arguments a step.
    for (int i = 1; i < argc; i += 2) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            printUsage(argv[0]);
            return 1;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (!strcmp(a, "--host")) {
            if (ok) cfg.host = value;
        } else if (!strcmp(a, "--port")) {
            ok = ok && parseInt(value, 0, 65535, cfg.port);
        } else if (!strcmp(a, "--db")) {
            ok = ok && *value;
            if (ok) cfg.dbPath = value;
        } else if (!strcmp(a, "--iterations")) {
            ok = ok && parseInt(value, 1, 0x7fffffff, cfg.iterations);
        } else {
            fprintf(stderr, "[Server] Unknown option: %s (see --help)\n", a);
            return 2;
        }
        if (!ok) {
            fprintf(stderr, "[Server] Bad or missing value for %s (see --help)\n", a);
            return 2;
        }
    }
    return 0;
}
