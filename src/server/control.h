// The operator's control socket: a Unix socket only the server's user and
// root may open (mode 0600 in a directory of mode 0700, and the peer's uid
// checked), one command a connection, and `brakvel-server ctl`, which
// speaks to it. A command goes as a JSON array of its words, so no word is
// ever split or quoted again; the answer is {"ok":..,"text":".."}.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "server/config.h"

// A command's answer, once; ok false makes ctl exit non-zero.
typedef std::function<void(bool ok, const std::string& text)> ControlAnswer;
typedef std::function<void(const std::vector<std::string>& args, ControlAnswer answer)> ControlHandler;

const size_t kMaxControlRequest = 64 * 1024;
const int kControlDeadlineMs = 10000;   // for the command to come, and for ctl to get its answer
const char kControlSocketName[] = "control.sock";
const char kControlDirName[] = "brakvel-server-control";

struct Control {
    std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor;
    std::string path;
    ControlHandler handler;
    uid_t owner = 0;   // the server's user; root may also come
};

// Where the socket is: control.sock in $RUNTIME_DIRECTORY under systemd,
// else --control-socket, else kControlDirName/control.sock beside the
// database (in $STATE_DIRECTORY when set; the working directory for
// PostgreSQL).
std::string controlSocketPath(const ServerConfig& cfg);

// Makes the directory (0700) and the socket (0600) and starts accepting.
// False with the reason when it cannot: the directory belongs to another
// user or is open to others, or another server answers on the socket.
bool controlOpen(Control& c, asio::io_context& io, const std::string& path, ControlHandler handler,
                 std::string& error);
void controlClose(Control& c);

// `brakvel-server ctl ...`, argv[0] being "ctl"; the process's exit code.
int ctlMain(const char* program, int argc, char** argv);
