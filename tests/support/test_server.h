// The real brakvel-server for the tests: on a free loopback port with its own
// database. It is ready once it says so itself, and its port is the one in
// that line, so a server that some other program left on a well-known port
// can never pass for it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"

const int kServerStartMs = 20000;   // generous: it listens within a second
const char kServerListening[] = "[Server] Listening on 127.0.0.1:";

// An empty config file: the machine's /etc/brakvel-server.conf, if any,
// never changes a test's server.
const char kNoConfig[] = "/dev/null";

// The rooms' UDP port: any free one, so that servers of tests running at
// once never meet on the shipped port. A test that names one comes later and wins.
const char kAnyRoomPort[] = "0";

// Each server's own control socket, in a directory of this test process's
// (closed to others, as the server wants it), so that two servers sharing
// a scratch directory or a working directory never meet on the default
// one. A test that names one comes later and wins.
inline std::string ownControlSocket() {
    static std::string dir;
    static int next = 0;
    if (dir.empty()) {
        char templ[] = "/tmp/brakvel-ctl-XXXXXX";
        if (mkdtemp(templ)) dir = templ;
    }
    return dir + "/" + std::to_string(next++) + ".sock";
}

// The server binary with just these arguments, its output collected.
inline bool launchServer(Proc& p, const std::vector<std::string>& args) {
    Launch l;
    l.argv = {BRAKVEL_SERVER_BIN, "--config", kNoConfig, "--room-port", kAnyRoomPort,
              "--control-socket", ownControlSocket()};
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.collect = true;
    return procStart(p, l);
}

// Every test client comes from 127.0.0.1, so the per-address limits are
// lifted for the tests that are not about them, and so is the wait after
// failures at one account name; those that are pass the limit they test in
// extra, which comes later and wins.
const char kLiftedLimit[] = "100000";
// The input budgets count bytes, of which tests send millions at once.
const char kLiftedBytes[] = "1000000000";

// The server on a free loopback port with its own database and a quick
// password hash (the real count would make every sign-in take a second).
// Its port once it listens, or 0.
inline int startTestServer(Proc& p, const std::string& dbPath, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0", "--db", dbPath, "--iterations", "1000",
                                     "--per-address", kLiftedLimit, "--accept-rate", kLiftedLimit,
                                     "--accept-burst", kLiftedLimit, "--handshake-rate", kLiftedLimit,
                                     "--handshake-burst", kLiftedLimit, "--registrations", kLiftedLimit,
                                     "--move-rate", kLiftedLimit, "--chat-rate", kLiftedLimit,
                                     "--chat-burst", kLiftedLimit, "--signins-at-once", kLiftedLimit,
                                     "--account-free", kLiftedLimit,
                                     "--guest-bytes", kLiftedBytes, "--guest-lines", kLiftedLimit,
                                     "--player-bytes", kLiftedBytes, "--player-lines", kLiftedLimit};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!launchServer(p, args)) return 0;
    if (!procWaitOutput(p, kServerListening, kServerStartMs)) return 0;
    std::string out = procOutput(p);
    return atoi(out.c_str() + out.find(kServerListening) + sizeof kServerListening - 1);
}
