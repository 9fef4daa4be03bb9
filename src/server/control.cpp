/*
 * The server's end of the operator's control socket and the `ctl` client that talks to it.
 * controlOpen checks or makes the parent directory, removes a stale socket, then binds, sets the
 * mode and listens; acceptNext keeps accepting, giving each connection a ControlConn that serve
 * reads and checks, handing its words to the handler. The answered flag, shared by the deadline
 * timer, the read callback and reply, means each connection gets at most one answer line, after
 * which reply closes it. ctlMain finds the same socket path through parseArgs and
 * controlSocketPath, sends one JSON line, reads until the server closes, and prints the text.
 */
#include "server/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "server/log.h"

namespace {

typedef asio::local::stream_protocol Local;

// Set again with chmod after mkdir, since mkdir's mode is narrowed by the umask.
const mode_t kControlDirMode = S_IRWXU;
const mode_t kControlSocketMode = S_IRUSR | S_IWUSR;
// Any group or other permission bit on an existing directory makes prepareDirectory refuse it.
const mode_t kOpenToOthers = S_IRWXG | S_IRWXO;
const uid_t kRootUid = 0;

// ctlMain's exit codes: 0 ok, 1 refused or unreachable, 2 bad usage.
const int kCtlOk = 0;
const int kCtlFailed = 1;
const int kCtlUsage = 2;

// Takes the part before the first ':' of a colon-separated directory list, or the whole string
// when there is no colon.
std::string firstDirectory(const char* list) {
    std::string s = list;
    return s.substr(0, s.find(':'));
}

// Examples: "control.sock" gives ".", "/x" gives "/", "a/b/c" gives "a/b".
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string answerLine(bool ok, const std::string& text) {
    nlohmann::json j = nlohmann::json::object();
    j["ok"] = ok;
    j["text"] = text;
    // The replace handler turns bytes that are not UTF-8 into U+FFFD instead of throwing; the
    // newline ends the answer line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The directory is made 0700 when missing; one that exists must already be
// this user's and closed to others, for the socket's mode alone is not
// what guards it everywhere.
bool prepareDirectory(const std::string& dir, std::string& error) {
    if (mkdir(dir.c_str(), kControlDirMode) == 0) {
        // mkdir's mode is narrowed by the umask, so chmod makes it exactly 0700.
        if (chmod(dir.c_str(), kControlDirMode) != 0) {
            error = "cannot set the mode of " + dir + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    if (errno != EEXIST) {
        error = "cannot make the directory " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // lstat, so a symbolic link is not S_ISDIR and is refused even when it points to a directory.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & kOpenToOthers)) {
        char mode[8];
        snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        error = "the directory " + dir + " (uid " + std::to_string(st.st_uid) + ", mode " + mode +
                ") must belong to this user (uid " + std::to_string(geteuid()) + ") with mode 0700";
        return false;
    }
    return true;
}

// A socket left by a server that is gone is removed; one that answers is
// another server's.
bool clearOldSocket(const std::string& path, std::string& error) {
    struct stat st;
    // Nothing at the path means nothing to clear; any other lstat failure is left for bind to
    // report.
    if (lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    // Probes with a connect: a listener means a live server, a refusal means the file is stale.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // size-1 keeps the terminating zero; controlOpen has already refused paths that do not fit.
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bool answers = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (answers) {
        error = "another server answers on " + path;
        return false;
    }
    // A failed unlink is not checked here; bind then reports the path as in use.
    unlink(path.c_str());
    return true;
}

// One accepted connection, held by shared_ptr in every pending callback so it lives until the last
// one finishes.
struct ControlConn {
    explicit ControlConn(Local::socket s) : sock(std::move(s)), deadline(sock.get_executor()) {}
    Local::socket sock;
    asio::steady_timer deadline;
    // The buffer's limit makes async_read_until fail on a line longer than kMaxControlRequest,
    // which serve answers as no command.
    asio::streambuf in{kMaxControlRequest};
    // Set by reply or by the deadline; once true, reply writes nothing.
    bool answered = false;
};
typedef std::shared_ptr<ControlConn> ControlConnPtr;

void reply(const ControlConnPtr& c, bool ok, const std::string& text) {
    if (c->answered) return;
    c->answered = true;
    // The line is held by the write callback so its buffer outlives the asynchronous write.
    auto line = std::make_shared<std::string>(answerLine(ok, text));
    asio::async_write(c->sock, asio::buffer(*line), [c, line](std::error_code, size_t) {
        std::error_code ec;
        // Whatever the write's outcome, the connection is shut down and closed; ctl takes that end
        // of stream as the end of the answer.
        c->deadline.cancel();
        c->sock.shutdown(Local::socket::shutdown_both, ec);
        c->sock.close(ec);
    });
}

// The words of a request; false for anything but a JSON array of strings.
bool requestWords(const std::string& line, std::vector<std::string>& words) {
    // Without exceptions, bad JSON parses to a discarded value that is_array rejects; an empty
    // array is refused too.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_array() || j.empty()) return false;
    for (const auto& w : j) {
        if (!w.is_string()) return false;
        words.push_back(w.get<std::string>());
    }
    return true;
}

// The kernel's word on who connected: the socket's mode is not the only
// guard, for a directory or socket opened by mistake lets anyone reach it.
bool peerAllowed(const Control& c, const ControlConnPtr& conn) {
    ucred peer = {};
    socklen_t len = sizeof peer;
    // The peer must be the server's effective uid or root; if getsockopt fails the check fails and
    // the zeroed peer is logged.
    if (getsockopt(conn->sock.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
        (peer.uid == c.owner || peer.uid == kRootUid))
        return true;
    logInfo("Control: refused a command from uid %u (pid %d)", static_cast<unsigned>(peer.uid),
            static_cast<int>(peer.pid));
    reply(conn, false,
          "refused: uid " + std::to_string(peer.uid) + " is neither the server's user (uid " +
              std::to_string(c.owner) + ") nor root");
    return false;
}

// The command is read before anything is answered, refusals included, so
// the caller never finds its words unread and the answer lost.
void serve(Control& c, const ControlConnPtr& conn) {
    // Covers only the wait for the command; when it fires it marks the connection answered and
    // closes it, so the failed read's reply writes nothing.
    conn->deadline.expires_after(std::chrono::milliseconds(kControlDeadlineMs));
    conn->deadline.async_wait([conn](std::error_code ec) {
        if (ec) return;
        std::error_code ignored;
        conn->answered = true;
        conn->sock.close(ignored);
    });
    // The callbacks hold a raw pointer, so the Control has to stay alive while connections are
    // pending.
    Control* cp = &c;
    asio::async_read_until(conn->sock, conn->in, '\n', [cp, conn](std::error_code ec, size_t n) {
        if (ec || conn->answered) {
            reply(conn, false, "no command came (one line, at most 64 KiB)");
            return;
        }
        if (!peerAllowed(*cp, conn)) return;
        // n counts through the newline; bytes after it are ignored, one command a connection.
        std::string line(asio::buffers_begin(conn->in.data()), asio::buffers_begin(conn->in.data()) + n);
        std::vector<std::string> words;
        if (!requestWords(line, words)) {
            reply(conn, false, "not a command: send a JSON array of its words");
            return;
        }
        // Cancelled before the handler runs, so a slow command is not cut off; its answer may come
        // later through reply.
        conn->deadline.cancel();
        cp->handler(words, [conn](bool ok, const std::string& text) { reply(conn, ok, text); });
    });
}

// Re-arms after each accept, failed ones included, and stops once the acceptor is aborted, reset
// or closed.
void acceptNext(Control& c) {
    Control* cp = &c;
    c.acceptor->async_accept([cp](std::error_code ec, Local::socket sock) {
        if (ec == asio::error::operation_aborted || !cp->acceptor || !cp->acceptor->is_open()) return;
        if (!ec) serve(*cp, std::make_shared<ControlConn>(std::move(sock)));
        acceptNext(*cp);
    });
}

void ctlUsage(const char* program) {
    fprintf(stderr,
            "Usage: %s ctl [--socket PATH] [--config FILE] COMMAND [ARGUMENT...]\n"
            "Commands: players, rooms, status, kick NAME [REASON], ban NAME|ADDRESS[/PREFIX] [DURATION] [REASON],\n"
            "unban NAME|ADDRESS[/PREFIX], bans, mute NAME [DURATION], unmute NAME, say TEXT,\n"
            "role NAME moderator|player, reports, reload. DURATION: 45s, 30m, 2h, 7d; none: for good.\n",
            program);
}

// Reads the answer to its end within the deadline.
bool readAnswer(int fd, std::string& text) {
    // One deadline for the whole answer, not per read; true only at end of stream, false on
    // timeout, error or more than 1 MiB.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlDeadlineMs);
    char buf[4096];
    for (;;) {
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxControlRequest * 16) return false;
    }
}

}  // namespace

// RUNTIME_DIRECTORY wins over --control-socket and puts control.sock directly in it. With neither,
// dbPath "data/a.db" gives "data/brakvel-server-control/control.sock", and a dbPath with "://"
// gives "./brakvel-server-control/control.sock".
std::string controlSocketPath(const ServerConfig& cfg) {
    const char* runtime = getenv("RUNTIME_DIRECTORY");
    if (runtime && *runtime) return firstDirectory(runtime) + "/" + kControlSocketName;
    if (!cfg.controlSocket.empty()) return cfg.controlSocket;
    const char* state = getenv("STATE_DIRECTORY");
    std::string base;
    if (state && *state) base = firstDirectory(state);
    else if (cfg.dbPath.find("://") != std::string::npos) base = ".";
    else base = parentOf(cfg.dbPath);
    return base + "/" + kControlDirName + "/" + kControlSocketName;
}

bool controlOpen(Control& c, asio::io_context& io, const std::string& path, ControlHandler handler,
                 std::string& error) {
    // sun_path must also hold the terminating zero, so a path of exactly its size is refused.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "the path " + path + " is too long for a Unix socket";
        return false;
    }
    if (!prepareDirectory(parentOf(path), error) || !clearOldSocket(path, error)) return false;
    c.path = path;
    c.owner = geteuid();
    c.handler = std::move(handler);
    c.acceptor.reset(new Local::acceptor(io));
    std::error_code ec;
    c.acceptor->open(Local(), ec);
    if (!ec) c.acceptor->bind(Local::endpoint(path), ec);
    // chmod after bind makes the socket 0600 whatever the umask; its errno joins asio's errors in
    // ec.
    if (!ec && chmod(path.c_str(), kControlSocketMode) != 0) ec = std::error_code(errno, std::generic_category());
    if (!ec) c.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    // Any failed step drops the acceptor and removes the socket file that bind may have made.
    if (ec) {
        error = path + ": " + ec.message();
        c.acceptor.reset();
        unlink(path.c_str());
        return false;
    }
    acceptNext(c);
    return true;
}

// Closing cancels the pending accept, which acceptNext sees as aborted. Calling this when nothing
// is open does nothing.
void controlClose(Control& c) {
    if (!c.acceptor) return;
    std::error_code ec;
    c.acceptor->close(ec);
    c.acceptor.reset();
    unlink(c.path.c_str());
}

// argv[0] is "ctl", so options start at 1 and must come before the command. For `ctl --socket
// /tmp/s kick bob` the request is ["kick","bob"].
int ctlMain(const char* program, int argc, char** argv) {
    std::string socketPath, configPath;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        // A --socket or --config with no value or an empty one falls through to the unknown-option
        // error.
        if ((a == "--socket" || a == "--config") && i + 1 < argc && *argv[i + 1]) {
            (a == "--socket" ? socketPath : configPath) = argv[++i];
        } else if (a == "--help" || a == "-h") {
            ctlUsage(program);
            return kCtlOk;
        } else if (a.compare(0, 2, "--") == 0) {
            fprintf(stderr, "%s ctl: unknown option or missing value: %s\n", program, a.c_str());
            ctlUsage(program);
            return kCtlUsage;
        } else {
            break;
        }
    }
    if (i >= argc) {
        ctlUsage(program);
        return kCtlUsage;
    }
    // Builds an argv of only the program and --config, so parseArgs reads the same config file and
    // environment the server would.
    if (socketPath.empty()) {
        // The server's own settings say where it listens.
        ServerConfig cfg;
        std::vector<std::string> words = {program};
        if (!configPath.empty()) words.insert(words.end(), {"--config", configPath});
        std::vector<char*> args;
        // The pointers point into words, which stays alive until parseArgs returns.
        for (std::string& w : words) args.push_back(&w[0]);
        args.push_back(nullptr);
        if (parseArgs(static_cast<int>(words.size()), args.data(), cfg) != 0) return kCtlUsage;
        socketPath = controlSocketPath(cfg);
    }
    nlohmann::json request = nlohmann::json::array();
    for (int k = i; k < argc; k++) request.push_back(argv[k]);
    std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof a.sun_path) {
        fprintf(stderr, "%s ctl: the socket path %s is too long\n", program, socketPath.c_str());
        return kCtlUsage;
    }
    strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
    // EACCES gets a hint about who may connect; other errors suggest the server is not running.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        fprintf(stderr, "%s ctl: cannot open the control socket %s: %s%s\n", program, socketPath.c_str(),
                strerror(e),
                e == EACCES ? " (only the server's user and root may)"
                            : " (is the server running? --socket names another)");
        if (fd >= 0) close(fd);
        return kCtlFailed;
    }
    size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a server that closed early into an EPIPE error instead of a SIGPIPE
        // that would end ctl.
        ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    // A refusal may come before all was sent: the answer is read either way.
    bool whole = readAnswer(fd, answer);
    close(fd);
    nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
    // The answer must be an object with a boolean ok and a string text; otherwise, or if it was
    // cut short, ctl exits 1.
    if (!whole || !j.is_object() || !j.contains("ok") || !j["ok"].is_boolean() || !j.contains("text") ||
        !j["text"].is_string()) {
        fprintf(stderr, "%s ctl: no answer from the server on %s\n", program, socketPath.c_str());
        return kCtlFailed;
    }
    std::string text = j["text"].get<std::string>();
    bool ok = j["ok"].get<bool>();
    fprintf(ok ? stdout : stderr, "%s\n", text.c_str());
    return ok ? kCtlOk : kCtlFailed;
}
