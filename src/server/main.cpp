#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "server/config.h"
#include "server/control.h"
#include "server/log.h"
#include "server/server.h"

int main(int argc, char** argv) {
    // A pipe or a file keeps each line as it comes.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A client gone mid-send is an error code, not the end of the server.
    signal(SIGPIPE, SIG_IGN);
    // The operator's commands to a running server.
    if (argc >= 2 && !strcmp(argv[1], "ctl")) {
        try {
            return ctlMain(argv[0], argc - 1, argv + 1);
        } catch (...) {
            fprintf(stderr, "%s ctl: out of memory\n", argv[0]);
            return 1;
        }
    }
    ServerConfig cfg;
    int args = parseArgs(argc, argv, cfg);
    if (args == 1) return 0;
    if (args == 2) return 2;
    LogFormat format = kLogText;
    if (logFormatOf(cfg.logFormat, format)) logSetFormat(format);
    try {
        return runServer(cfg);
    } catch (const std::exception& e) {
        logError("Fatal: %s", e.what());
    } catch (...) {
        logError("Fatal error");
    }
    return 1;
}
