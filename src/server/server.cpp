#include "server/server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <asio.hpp>

#include "server/accounts.h"
#include "server/log.h"
#include "server/messages.h"
#include "server/send_queue.h"
#include "server/throttle.h"

namespace {

using asio::ip::tcp;

struct Session {
    explicit Session(tcp::socket s) : sock(std::move(s)) {}
    uint64_t id = 0;
    tcp::socket sock;
    std::string peer;                 // "address:port", for the console
    std::string address;              // for the sign-in throttle
    std::array<char, 4096> readBuf;
    std::string pending;              // bytes of an unfinished line
    SendQueue out;
    std::vector<Line> inflight;       // the lines of the write under way
    bool writing = false;
    bool flushQueued = false;         // in Server::dirty, its write not yet started
    bool dropping = false;            // over its send bound, closing soon
    bool closed = false;
    std::string name;                 // signed-in account; empty before
    bool authPending = false;
    bool inGame = false;
    PlayerPos pos = {0, 0, 0, 0};
};

typedef std::shared_ptr<Session> SessionPtr;

struct Server {
    explicit Server(const ServerConfig& c) : cfg(c), acceptor(io), signals(io), acceptRetry(io) {}
    ServerConfig cfg;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::signal_set signals;
    asio::steady_timer acceptRetry;
    std::map<uint64_t, SessionPtr> sessions;
    std::set<std::string> signedIn;   // one connection per account
    uint64_t nextId = 1;
    Accounts accounts;
    SignInThrottle throttle;
    bool stopping = false;
    std::vector<SessionPtr> dirty;    // sessions with lines queued since the last flush
};

void closeSession(Server& srv, const SessionPtr& s, const char* why);

// Lines wait for the next flush, even those queued while a write is under
// way: a write per tick per player, not one per line.
void markDirty(Server& srv, const SessionPtr& s) {
    if (s->flushQueued) return;
    s->flushQueued = true;
    srv.dirty.push_back(s);
}

// Everything queued goes out in one gathered write: with a crowd, a
// system call per line per player is what the loop would spend its time on.
const size_t kWriteBatchLines = 512;   // asio gathers at most 64 buffers a call; this is a few calls

void writeNext(Server& srv, const SessionPtr& s) {
    s->writing = true;
    size_t bytes = takeLines(s->out, kWriteBatchLines, s->inflight);
    std::vector<asio::const_buffer> bufs;
    bufs.reserve(s->inflight.size());
    for (const Line& l : s->inflight) bufs.push_back(asio::buffer(*l));
    asio::async_write(s->sock, bufs, [&srv, s, bytes](std::error_code ec, size_t) {
        if (s->closed) return;
        if (ec) {
            closeSession(srv, s, "send failed");
            return;
        }
        lineBytesWritten(s->out, bytes);
        s->inflight.clear();
        s->writing = false;
        if (!s->out.lines.empty()) markDirty(srv, s);
    });
}

// Starts the writes of every session that got lines since the last flush.
// The event loop calls it once everything ready has been handled, so one
// write carries what all of those reads relayed.
void flushDirty(Server& srv) {
    std::vector<SessionPtr> dirty;
    dirty.swap(srv.dirty);
    for (const SessionPtr& s : dirty) {
        s->flushQueued = false;
        if (!s->closed && !s->writing && !s->out.lines.empty()) writeNext(srv, s);
    }
}

// A client that lets its queue pass the bound is not reading; it is closed
// from a fresh handler, never in the middle of a walk over the session table.
void dropNonReader(Server& srv, const SessionPtr& s) {
    s->dropping = true;
    asio::post(srv.io, [&srv, s] { closeSession(srv, s, "not reading, send queue full"); });
}

// Queues one line; false if the session takes no more.
bool sendTo(Server& srv, const SessionPtr& s, const Line& line) {
    if (s->closed || s->dropping) return false;
    if (!queueLine(s->out, line, kMaxSendQueue)) {
        dropNonReader(srv, s);
        return false;
    }
    if (!s->writing) markDirty(srv, s);
    return true;
}

// The newer move takes the older one's place, so it still comes after that
// player's join.
void sendMove(Server& srv, const SessionPtr& s, uint64_t from, const Line& line) {
    if (s->closed || s->dropping) return;
    if (!queueMove(s->out, from, line, kMaxSendQueue)) {
        dropNonReader(srv, s);
        return;
    }
    if (!s->writing) markDirty(srv, s);
}

Line makeLine(std::string text) {
    text += '\n';
    return std::make_shared<const std::string>(std::move(text));
}

void sendText(Server& srv, const SessionPtr& s, std::string text) {
    sendTo(srv, s, makeLine(std::move(text)));
}

// To every other player in the game.
void relay(Server& srv, const SessionPtr& from, const Line& line) {
    for (auto& kv : srv.sessions) {
        const SessionPtr& o = kv.second;
        if (o != from && o->inGame && !o->closed) sendTo(srv, o, line);
    }
}

void relayMove(Server& srv, const SessionPtr& from, const Line& line) {
    for (auto& kv : srv.sessions) {
        const SessionPtr& o = kv.second;
        if (o != from && o->inGame && !o->closed) sendMove(srv, o, from->id, line);
    }
}

void closeSession(Server& srv, const SessionPtr& s, const char* why) {
    if (s->closed) return;
    s->closed = true;
    std::error_code ec;
    s->sock.shutdown(tcp::socket::shutdown_both, ec);
    s->sock.close(ec);
    s->out.lines.clear();
    srv.sessions.erase(s->id);
    for (auto& kv : srv.sessions) forgetSender(kv.second->out, s->id);
    if (!s->name.empty()) srv.signedIn.erase(s->name);
    if (s->inGame) {
        s->inGame = false;
        relay(srv, s, makeLine(linePlayerLeft(s->name)));
        logInfo("Left the game: %s", printable(s->name).c_str());
    }
    logInfo("Disconnected: %s%s%s (%s)", s->peer.c_str(), s->name.empty() ? "" : " ",
            printable(s->name).c_str(), why);
}

void refuseSignIn(Server& srv, const SessionPtr& s, const char* resultType, const std::string& user,
                  const char* message) {
    logInfo("Sign-in refused for %s from %s: %s", printable(user).c_str(), s->peer.c_str(), message);
    sendText(srv, s, lineResult(resultType, false, message));
}

void authDone(Server& srv, uint64_t id, bool isRegister, const std::string& user,
              const AuthResult& r) {
    auto found = srv.sessions.find(id);
    if (found == srv.sessions.end()) return;   // hung up meanwhile
    SessionPtr s = found->second;
    s->authPending = false;
    const char* type = isRegister ? "register_result" : "login_result";
    if (!r.ok) {
        if (r.wrongPassword) throttleFailed(srv.throttle, s->address, std::chrono::steady_clock::now());
        refuseSignIn(srv, s, type, user, r.message.c_str());
        return;
    }
    // The account's stored spelling, which may be the NFC form of the typed one.
    const std::string& name = r.name.empty() ? user : r.name;
    // Checked after the password, so a wrong one does not learn who is on.
    if (srv.signedIn.count(name)) {
        refuseSignIn(srv, s, type, name, "This account is already signed in");
        return;
    }
    s->name = name;
    srv.signedIn.insert(name);
    logInfo("Signed in: %s from %s", printable(name).c_str(), s->peer.c_str());
    sendText(srv, s, lineResult(type, true, r.message));
}

void signIn(Server& srv, const SessionPtr& s, bool isRegister, ClientMsg& m) {
    const char* type = isRegister ? "register_result" : "login_result";
    if (s->authPending) return;   // one answer at a time; the game never asks twice
    if (!s->name.empty()) {
        refuseSignIn(srv, s, type, m.username, "Already signed in");
        return;
    }
    if (!throttleAllows(srv.throttle, s->address, std::chrono::steady_clock::now())) {
        refuseSignIn(srv, s, type, m.username, "Too many failed sign-ins, try again later");
        return;
    }
    if (isRegister) {
        const char* problem = usernameProblem(m.username);
        if (!problem && m.password.empty()) problem = "Password must not be empty";
        if (problem) {
            refuseSignIn(srv, s, type, m.username, problem);
            return;
        }
    }
    AuthJob job;
    job.isRegister = isRegister;
    job.user = m.username;
    job.password.swap(m.password);
    std::string user = m.username;
    Server* sp = &srv;
    uint64_t id = s->id;
    // The worker holds only the id: sessions live and die on the loop thread.
    job.done = [sp, id, isRegister, user](const AuthResult& r) {
        asio::post(sp->io, [sp, id, isRegister, user, r] { authDone(*sp, id, isRegister, user, r); });
    };
    s->authPending = true;
    if (!accountsSubmit(srv.accounts, std::move(job))) {
        s->authPending = false;
        refuseSignIn(srv, s, type, user, "Server busy, try again later");
    }
}

void joinGame(Server& srv, const SessionPtr& s) {
    if (s->name.empty() || s->inGame) return;
    std::vector<PlayerEntry> others;
    for (auto& kv : srv.sessions) {
        const SessionPtr& o = kv.second;
        if (o != s && o->inGame && !o->closed) others.push_back(PlayerEntry{o->name, o->pos});
    }
    s->inGame = true;
    s->pos = PlayerPos{0, 0, 0, 0};
    // The game keeps at most 64 KiB of a line; a crowd comes in several
    // lists, which it adds up like joins.
    size_t at = 0;
    do {
        size_t n = std::min(kPlayersPerList, others.size() - at);
        sendText(srv, s, linePlayersList(std::vector<PlayerEntry>(others.begin() + at, others.begin() + at + n)));
        at += n;
    } while (at < others.size());
    relay(srv, s, makeLine(linePlayer("player_joined", s->name, s->pos)));
    logInfo("Joined the game: %s (%zu others)", printable(s->name).c_str(), others.size());
}

// Every name that goes out is the one the connection signed in with; the
// names a message carries are never looked at.
void handleLine(Server& srv, const SessionPtr& s, const std::string& line) {
    ClientMsg m;
    if (!parseClientLine(line, m)) return;
    if (m.type == "login" || m.type == "register") {
        if (m.hasCredentials) signIn(srv, s, m.type == "register", m);
    } else if (m.type == "join_game") {
        joinGame(srv, s);
    } else if (m.type == "move") {
        if (!s->inGame || !m.hasPos) return;
        s->pos = m.pos;
        relayMove(srv, s, makeLine(linePlayer("player_moved", s->name, s->pos)));
    } else if (m.type == "chat") {
        if (!s->inGame || !m.hasMsg || m.msg.empty()) return;
        relay(srv, s, makeLine(lineChat(s->name, m.msg)));
    }
}

void takeBytes(Server& srv, const SessionPtr& s, size_t n) {
    s->pending.append(s->readBuf.data(), n);
    size_t start = 0;
    for (;;) {
        size_t lf = s->pending.find('\n', start);
        if (lf == std::string::npos) break;
        if (lf - start > kMaxClientLine) {
            closeSession(srv, s, "line over 4096 bytes");
            return;
        }
        handleLine(srv, s, s->pending.substr(start, lf - start));
        if (s->closed) return;
        start = lf + 1;
    }
    s->pending.erase(0, start);
    if (s->pending.size() > kMaxClientLine) closeSession(srv, s, "line over 4096 bytes");
}

void startRead(Server& srv, const SessionPtr& s) {
    s->sock.async_read_some(asio::buffer(s->readBuf), [&srv, s](std::error_code ec, size_t n) {
        if (s->closed) return;
        if (ec) {
            closeSession(srv, s, ec == asio::error::eof ? "closed by the client" : "receive failed");
            return;
        }
        try {
            takeBytes(srv, s, n);
        } catch (const std::exception& e) {
            logError("Error on %s: %s", s->peer.c_str(), e.what());
            closeSession(srv, s, "server error");
        }
        if (!s->closed) startRead(srv, s);
    });
}

std::string endpointText(const tcp::endpoint& ep) {
    std::string a = ep.address().to_string();
    if (ep.address().is_v6()) a = "[" + a + "]";
    return a + ":" + std::to_string(ep.port());
}

void startAccept(Server& srv) {
    srv.acceptor.async_accept([&srv](std::error_code ec, tcp::socket sock) {
        if (srv.stopping) return;
        if (ec) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            logError("Accept failed: %s", ec.message().c_str());
            srv.acceptRetry.expires_after(std::chrono::milliseconds(200));
            srv.acceptRetry.async_wait([&srv](std::error_code e) {
                if (!e && !srv.stopping) startAccept(srv);
            });
            return;
        }
        std::error_code ignored;
        tcp::endpoint remote = sock.remote_endpoint(ignored);
        sock.set_option(tcp::no_delay(true), ignored);
        SessionPtr s = std::make_shared<Session>(std::move(sock));
        s->id = srv.nextId++;
        s->peer = endpointText(remote);
        s->address = remote.address().to_string();
        srv.sessions[s->id] = s;
        logInfo("Connected: %s", s->peer.c_str());
        startRead(srv, s);
        startAccept(srv);
    });
}

void stopServer(Server& srv) {
    if (srv.stopping) return;
    srv.stopping = true;
    logInfo("Stopping");
    std::error_code ec;
    srv.acceptor.close(ec);
    srv.acceptRetry.cancel();
    std::map<uint64_t, SessionPtr> all;
    all.swap(srv.sessions);
    for (auto& kv : all) {
        kv.second->closed = true;
        kv.second->sock.close(ec);
    }
    srv.signedIn.clear();
    srv.dirty.clear();
    srv.io.stop();
}

bool listenOn(Server& srv, std::string& error) {
    std::error_code ec;
    asio::ip::address addr = asio::ip::make_address(srv.cfg.host, ec);
    if (ec) {
        error = "not an IP address: " + srv.cfg.host;
        return false;
    }
    tcp::endpoint ep(addr, static_cast<unsigned short>(srv.cfg.port));
    srv.acceptor.open(ep.protocol(), ec);
    if (!ec) srv.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) srv.acceptor.bind(ep, ec);
    if (!ec) srv.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

}  // namespace

int runServer(const ServerConfig& cfg) {
    Server srv(cfg);
    std::string error;
    if (!accountsOpen(srv.accounts, cfg.dbPath, cfg.iterations, error)) {
        logError("Cannot open the database %s: %s", cfg.dbPath.c_str(), error.c_str());
        return 1;
    }
    logInfo("Database ready: %s (new passwords: %d PBKDF2 iterations)", cfg.dbPath.c_str(),
            cfg.iterations);
    int code = 0;
    try {
        if (!listenOn(srv, error)) {
            logError("Cannot listen on %s:%d: %s", cfg.host.c_str(), cfg.port, error.c_str());
            code = 1;
        } else {
            std::error_code ec;
            logInfo("Listening on %s", endpointText(srv.acceptor.local_endpoint(ec)).c_str());
            srv.signals.add(SIGINT, ec);
            srv.signals.add(SIGTERM, ec);
            srv.signals.async_wait([&srv](std::error_code e, int) {
                if (!e) stopServer(srv);
            });
            startAccept(srv);
            for (;;) {
                try {
                    // Like a game tick: everything ready is handled, then
                    // what it relayed goes out, one write per player.
                    while (srv.io.run_one()) {
                        for (int i = 0; i < 4096 && srv.io.poll_one(); i++) {
                        }
                        flushDirty(srv);
                    }
                    break;
                } catch (const std::exception& e) {
                    // A handler that threw: note it and keep serving.
                    logError("Event loop error: %s", e.what());
                }
            }
            if (!srv.stopping) code = 1;
        }
    } catch (...) {
        logError("Fatal error in the event loop");
        code = 1;
    }
    // The workers go before the loop they post to.
    accountsClose(srv.accounts);
    if (code == 0) logInfo("Stopped");
    return code;
}
