// A throwaway PostgreSQL cluster for the tests: made with initdb in a
// scratch directory, listening on a free loopback port with its socket in
// that directory, stopped and removed at the end. As root (CI runs as root)
// its programs run as nobody, for PostgreSQL refuses to run as root.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

const int kPgToolMs = 60000;        // initdb, pg_ctl start -w and createdb: seconds each, at worst
const char kPgUser[] = "brakvel";   // the cluster's superuser
const char kPgNobody[] = "nobody";
const char kPgNoGroup[] = "nogroup";

struct PgCluster {
    std::string bin;        // where initdb and pg_ctl are
    std::string dir;        // scratch: data/, the socket, the log
    int port = 0;
    bool running = false;
    std::string error;      // why the last step failed
};

// The newest installed PostgreSQL's programs, e.g. /usr/lib/postgresql/15/bin.
inline std::string pgFindBin() {
    const std::string root = "/usr/lib/postgresql";
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) {
        int v = atoi(e.path().filename().c_str());
        std::string bin = e.path().string() + "/bin";
        if (v > bestVersion && access((bin + "/initdb").c_str(), X_OK) == 0) {
            bestVersion = v;
            best = bin;
        }
    }
    return best;
}

inline int pgFreePort() {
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

// Runs one of the cluster's programs to its end, as nobody when we are
// root; its output goes to the cluster's tool log.
inline bool pgTool(PgCluster& c, const std::string& program, const std::vector<std::string>& args) {
    Launch l;
    if (geteuid() == 0)
        l.argv = {"/usr/bin/setpriv", std::string("--reuid=") + kPgNobody, std::string("--regid=") + kPgNoGroup,
                  "--clear-groups", "--"};
    l.argv.push_back(c.bin + "/" + program);
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.dir = c.dir;
    l.outPath = l.errPath = c.dir + "/" + program + ".out";
    Proc p;
    if (!procStart(p, l)) {
        c.error = "cannot start " + program;
        return false;
    }
    int code = procWait(p, kPgToolMs);
    if (code == 0) return true;
    c.error = program + " failed (" + std::to_string(code) + "), see " + l.outPath;
    return false;
}

inline std::string pgDataDir(const PgCluster& c) { return c.dir + "/data"; }

// The server of an initialised cluster, up and answering (pg_ctl -w waits
// until it takes connections).
inline bool pgClusterUp(PgCluster& c) {
    std::string opts = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(c.port) +
                       " -c unix_socket_directories=" + c.dir + " -c fsync=off";
    if (!pgTool(c, "pg_ctl", {"start", "-w", "-t", "60", "-D", pgDataDir(c), "-l", c.dir + "/server.log", "-o", opts}))
        return false;
    c.running = true;
    return true;
}

// Stopped at once, as a crash would leave it.
inline bool pgClusterDown(PgCluster& c) {
    if (!c.running) return true;
    bool ok = pgTool(c, "pg_ctl", {"stop", "-m", "immediate", "-w", "-D", pgDataDir(c)});
    if (ok) c.running = false;
    return ok;
}

// A new cluster, running. False, with the reason in error, when the
// PostgreSQL programs are missing or do not start: the tests fail then.
inline bool pgClusterStart(PgCluster& c) {
    c.bin = pgFindBin();
    if (c.bin.empty()) {
        c.error = "no PostgreSQL under /usr/lib/postgresql (scripts/install-deps.sh installs it)";
        return false;
    }
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/brakvel-pg-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        c.error = "no scratch directory";
        return false;
    }
    c.dir = tmpl;
    if (geteuid() == 0) {
        // The directory is the cluster's; nobody must own it.
        std::string chown = "chown " + std::string(kPgNobody) + ":" + kPgNoGroup + " '" + c.dir + "'";
        if (system(chown.c_str()) != 0) {
            c.error = "cannot give the scratch directory to nobody";
            return false;
        }
    }
    c.port = pgFreePort();
    if (c.port == 0) {
        c.error = "no free port";
        return false;
    }
    return pgTool(c, "initdb", {"-D", pgDataDir(c), "-U", kPgUser, "--auth=trust", "-E", "UTF8", "--no-sync",
                                "--no-instructions"}) &&
           pgClusterUp(c);
}

// A fresh database in the cluster.
inline bool pgCreateDatabase(PgCluster& c, const std::string& name) {
    return pgTool(c, "createdb", {"-h", c.dir, "-p", std::to_string(c.port), "-U", kPgUser, name});
}

// The URL of a database, over TCP on loopback, with a password the cluster
// does not ask for (trust) but the server must keep out of its log.
inline std::string pgUrl(const PgCluster& c, const std::string& db, const std::string& password = "") {
    return std::string("postgresql://") + kPgUser + (password.empty() ? "" : ":" + password) + "@127.0.0.1:" +
           std::to_string(c.port) + "/" + db;
}

inline void pgClusterRemove(PgCluster& c) {
    pgClusterDown(c);
    if (c.dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(c.dir, ec);
    c.dir.clear();
}
