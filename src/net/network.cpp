/*
 * Runs the client's link to the game server on a thread of its own. The game thread calls start,
 * or the blocking connect, and queues outgoing lines with send and its wrappers. It can also ask
 * for drop or stop. In run, the network thread dials the addresses in turn, serves one connection
 * until it ends, then backs off and dials again. Outgoing lines wait in three boxes under outMtx
 * and are joined into wire for sending. handleMsg parses incoming lines into fields under mtx,
 * where the game reads them. A socket pair wakes the thread's socketWait whenever the game queues,
 * drops or stops, and ctlMtx with ctlCv guards stopping for the back-off pause.
 */
#include "net/network.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "net/protocol.h"
#include "platform/files.h"

Network net;

namespace {

const int kRecvChunk = 4096;
// What one wake-up reads at most: a server that sends without pause still
// leaves the loop free to write, to drop and to stop between batches.
const size_t kRecvPerWake = 16 * kRecvChunk;
const int kConnectPollMs = 1;   // how often connect() looks at the round

typedef std::chrono::steady_clock Clock;

int msSince(Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Keeps one entry per name, the newest, at the back; past the cap the
// entry least recently heard of goes. Draining applies all joins, then all
// leaves, then all moves, the last record of a name winning, so one entry
// per name changes nothing of what is shown.
template <class T, class SameName>
void putByName(std::vector<T>& box, const T& item, SameName same) {
    for (size_t i = 0; i < box.size(); i++)
        if (same(box[i], item)) {
            box.erase(box.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    // For example, if the box is full and a new name arrives, the front entry (the one least
    // recently touched) is dropped. If the name is already present, removing its old entry makes
    // the room, so nothing else is dropped.
    if (box.size() >= kNetMaxInbox) box.erase(box.begin());
    box.push_back(item);
}

bool samePlayer(const NetPlayer& a, const NetPlayer& b) {
    return strcmp(a.username, b.username) == 0;
}

bool sameName(const std::string& a, const std::string& b) { return a == b; }

void drainWake(SocketHandle wake) {
    char drain[64];
    while (socketRecvSome(wake, drain, sizeof drain) > 0) {
    }
}

// The player's folder of trusted certificates; empty when there is no home.
std::string trustedCertsDir() {
    std::string dir;
    // When gameConfigDir fails, the function returns an empty path.
    if (!gameConfigDir(dir, false)) return std::string();
    return dir + "/" + kTrustedCertsDir;
}

}  // namespace

// The delay doubles once per attempt, starting from kReconnectFirstMs, and stops at
// kReconnectMaxMs. For example, attempt 2 gives four times kReconnectFirstMs, unless that passes
// the cap. Doubling stops once the cap is reached, so the value cannot keep growing.
int reconnectDelayMs(int attempt) {
    int ms = kReconnectFirstMs;
    for (int i = 0; i < attempt && ms < kReconnectMaxMs; i++) ms *= 2;
    return ms < kReconnectMaxMs ? ms : kReconnectMaxMs;
}

// A chosen address is dialled alone. Otherwise the build's default host is dialled, followed by
// the fallback host when the two differ, both on kServerPort.
std::vector<ServerAddress> serversToDial(const ServerAddress* chosen) {
    if (chosen) return {*chosen};
    std::vector<ServerAddress> list = {{BRAKVEL_DEFAULT_SERVER_HOST, kServerPort}};
    if (list[0].host != kFallbackServerHost) list.push_back({kFallbackServerHost, kServerPort});
    return list;
}

// The object starts idle: no thread, no wake pair and no TLS link. start creates the pair when it
// first runs.
Network::Network()
    : connected(false), dialling(false), epoch(0), username(), loginOk(false), loginDone(false), roomTicketIn(false),
      roomTicket(), roomRefusedIn(false), roomListIn(false), roomListsIn(0), roomListsAtSignIn(0), progressIn(false), progress(), buyResultIn(false),
      buyResult(), serverListIn(false), peer(),
      recvSkipping(false), tls(nullptr), stopping(false), dropAsked(false), wakeRead(kNoSocket), wakeWrite(kNoSocket) {}

// stop runs first, so the thread is joined before the wake pair it waits on is closed.
Network::~Network() {
    stop();
    socketClose(wakeRead);
    socketClose(wakeWrite);
}

void Network::start(const std::vector<ServerAddress>& servers) {
    stop();
    // The wake pair is made only once and then reused by every later start. If it cannot be made,
    // no thread starts, and dialling stays false from stop.
    if (wakeRead == kNoSocket && !socketPairOpen(wakeRead, wakeWrite)) {
        wakeRead = wakeWrite = kNoSocket;
        fprintf(stderr, "[NET] Cannot set up the network thread's wake-up: %s\n", socketLastError());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(ctlMtx);
        stopping = false;
    }
    {
        std::lock_guard<std::mutex> lock(mtx);
        untrustedWhy.clear();
        signedOutWhy.clear();
    }
    // dialling is set before the thread exists, so connect's wait loop cannot end before the
    // thread has even begun.
    dialling = true;
    try {
        thread = std::thread(&Network::run, this, servers);
    } catch (...) {
        dialling = false;
        fprintf(stderr, "[NET] No thread for the network; playing offline\n");
    }
}

bool Network::connect(const char* host, int port) {
    // Blocks the caller until the thread either connects or gives up. serve sets connected before
    // it clears dialling, so this loop never sees both flags false while a connection is coming
    // up.
    start({{host ? host : "", port}});
    while (dialling && !connected) std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPollMs));
    return connected;
}

// stopping is set under ctlMtx, and then both ways of waiting are woken: ctlCv ends a back-off
// pause and the wake byte ends a socketWait. Only after that can join return.
void Network::stop() {
    {
        std::lock_guard<std::mutex> lock(ctlMtx);
        stopping = true;
    }
    ctlCv.notify_all();
    wake();
    if (thread.joinable()) thread.join();
    connected = false;
    dialling = false;
    // The boxes are emptied only after the join, so the thread cannot be using them. Lines left
    // over from this run are not carried into the next start.
    std::lock_guard<std::mutex> lock(outMtx);
    outControl.clear();
    outChat.clear();
    outMove.clear();
}

bool Network::send(const std::string& text, NetSendKind kind) {
    // Lines are refused, and false returned, whenever no connection is up, including while
    // dialling.
    if (!connected) return false;
    {
        std::lock_guard<std::mutex> lock(outMtx);
        switch (kind) {
        case kSendControl:
            // When a control or chat box is full, the new line is refused rather than dropping an
            // older one.
            if (outControl.size() >= kNetMaxOutboxControl) return false;
            outControl.push_back(text + "\n");
            break;
        case kSendChat:
            if (outChat.size() >= kNetMaxOutboxChat) return false;
            outChat.push_back(text + "\n");
            break;
        case kSendMove:
            // Only the newest position is kept: a move that has not gone out yet is replaced, and
            // a move is never refused for lack of room.
            outMove = text + "\n";
            break;
        }
    }
    wake();
    return true;
}

bool Network::reg(const char* user, const char* password) { return send(msgRegister(user, password)); }

bool Network::login(const char* user, const char* password) { return send(msgLogin(user, password)); }

bool Network::joinGame() { return send(msgJoinGame(username)); }

bool Network::sendChat(const char* text) { return send(msgChat(text), kSendChat); }

bool Network::sendMove(float x, float y, float z, float ry) { return send(msgMove(x, y, z, ry), kSendMove); }

bool Network::roomJoin(const char* code, bool solo) { return send(msgRoomJoin(code, solo)); }

bool Network::roomLeave() { return send(msgRoomLeave()); }

bool Network::roomList() { return send(msgRoomList()); }

bool Network::buy(int good) {
    // An empty line from msgBuy is not queued, and the call returns false.
    std::string line = msgBuy(good);
    return !line.empty() && send(line);
}

bool Network::serverList() { return send(msgServerList()); }

void Network::drop() {
    // serve takes this request with exchange and clears it, so one drop ends at most one
    // connection. serve also clears it when each connection starts.
    dropAsked = true;
    wake();
}

void Network::wake() {
    // There is nothing to wake when no wake pair exists, that is, before start or after start
    // failed to make one.
    if (wakeWrite == kNoSocket) return;
    char b = 1;
    // A full pair already holds a wake-up: nothing is lost.
    socketSendSome(wakeWrite, &b, 1);
}

bool Network::pause(int ms) {
    std::unique_lock<std::mutex> lock(ctlMtx);
    // Sleeps for ms unless stop is asked. With a predicate, wait_for returns true when stopping
    // became true, so this returns true only if the whole delay passed.
    return !ctlCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
}

void Network::run(std::vector<ServerAddress> servers) {
    int attempt = 0;
    bool everConnected = false;
    try {
        while (!stopping) {
            // A connection the server said something on resets the back-off;
            // one that only accepts and stays mute does not.
            bool heard = false;
            // Each round tries the addresses in order and serves only the first one that dials.
            // When that connection ends, the next round begins again from the first address.
            for (const ServerAddress& a : servers) {
                if (stopping) break;
                SocketHandle s = dial(a);
                if (s == kNoSocket) continue;
                heard = serve(s, a);
                everConnected = true;
                break;
            }
            // A first round that reached nobody: the game plays offline.
            if (stopping || !everConnected) break;
            // Still dialling (serve left it so): a sign-in made now waits for
            // the next attempt rather than deciding offline.
            if (heard) attempt = 0;
            // attempt counts rounds since the last connection the server spoke on, so the wait
            // grows each time. A round that reaches nobody, after some earlier round did connect,
            // also adds to the count.
            int ms = reconnectDelayMs(attempt++);
            printf("[NET] Reconnecting in %d s\n", ms / 1000);
            // A false result from pause means stop was asked during the wait.
            if (!pause(ms)) break;
        }
    } catch (...) {
        // Out of memory mid-line: give the network up rather than the game.
        fprintf(stderr, "[NET] Network thread stopped on an error; playing offline\n");
    }
    // However the loop ended, both flags now show offline, which lets connect's wait loop finish.
    connected = false;
    dialling = false;
}

SocketHandle Network::dial(const ServerAddress& a) {
    socketStartup();
    SocketHandle s = socketOpenTcp();
    if (s == kNoSocket) return kNoSocket;
    SocketConnectState st = socketConnectStart(s, a.host.c_str(), a.port);
    Clock::time_point began = Clock::now();
    // The TCP connect and the TLS handshake share one budget of kNetConnectTimeoutMs, counted from
    // began. The handshake gets whatever time the connect left over.
    while (st == kConnectPending && !stopping) {
        int left = kNetConnectTimeoutMs - msSince(began);
        if (left <= 0) break;
        int bits = socketWait(s, false, true, wakeRead, left);
        if (bits & kReadyWake) drainWake(wakeRead);
        // A writable or failed socket only shows that the connect has finished;
        // socketConnectResult decides whether it succeeded.
        if (bits & (kReadyWrite | kReadyFailed)) st = socketConnectResult(s) ? kConnectDone : kConnectFailed;
    }
    // A timeout, or a stop, leaves the state pending, and that counts as failure here.
    if (st != kConnectDone) {
        if (!stopping) printf("[NET] No server at %s\n", serverAddressText(a).c_str());
        socketClose(s);
        return kNoSocket;
    }
    if (a.tls && !handshake(s, a, kNetConnectTimeoutMs - msSince(began))) {
        socketClose(s);
        return kNoSocket;
    }
    return s;
}

bool Network::handshake(SocketHandle s, const ServerAddress& a, int budgetMs) {
    std::string text = serverAddressText(a), why;
    std::vector<std::string> skipped;
    // Certificate files in the trusted directory that tlsOpen could not use are only logged; the
    // handshake goes ahead without them.
    TlsLink* t = tlsOpen(s, a.host.c_str(), trustedCertsDir(), skipped, why);
    for (const std::string& line : skipped) printf("[NET] Trusted certificate file skipped: %s\n", line.c_str());
    if (!t) {
        printf("[NET] No TLS for %s: %s\n", text.c_str(), why.c_str());
        return false;
    }
    Clock::time_point began = Clock::now();
    TlsStep st = tlsHandshake(t);
    // The handshake is driven by waiting in whichever direction it asks for. A wake-up only drains
    // the pair and checks stopping again. A budget of zero or less ends the loop with the step
    // still unfinished.
    while ((st == kTlsWantRead || st == kTlsWantWrite) && !stopping) {
        int left = budgetMs - msSince(began);
        if (left <= 0) break;
        int bits = socketWait(s, st == kTlsWantRead, st == kTlsWantWrite, wakeRead, left);
        if (bits & kReadyWake) drainWake(wakeRead);
        if (bits & (kReadyRead | kReadyWrite | kReadyFailed)) st = tlsHandshake(t);
    }
    if (st == kTlsDone) {
        // The link is kept in tls for serve to use, and serve closes it.
        tls = t;
        return true;
    }
    if (st == kTlsUntrusted) {
        // Refused before a byte of the game went out: no sign-in, no password.
        printf("[NET] Certificate of %s not trusted: %s; hung up\n", text.c_str(), tlsWhy(t));
        std::lock_guard<std::mutex> lock(mtx);
        // The reason is stored under mtx so the game can read it. start and each new connection
        // clear it.
        untrustedWhy = tlsWhy(t);
    } else if (!stopping) {
        printf("[NET] TLS with %s failed: %s\n", text.c_str(), st == kTlsFailed ? tlsWhy(t) : "no handshake in time");
    }
    tlsClose(t);
    return false;
}

bool Network::fillWire() {
    // Moves every queued line onto wire in this order: control lines, then chat lines, then the
    // one move line, and empties the boxes. serve calls this only when wire is empty, so that
    // order holds across batches.
    std::lock_guard<std::mutex> lock(outMtx);
    for (const std::string& l : outControl) wire += l;
    for (const std::string& l : outChat) wire += l;
    wire += outMove;
    outControl.clear();
    outChat.clear();
    outMove.clear();
    return !wire.empty();
}

bool Network::serve(SocketHandle s, const ServerAddress& a) {
    bool heard = false;
    // Anything queued before this connection is dropped rather than sent on it.
    socketTuneLink(s, kNetSendQueueBytes, kNetSendStallMs);
    {
        std::lock_guard<std::mutex> lock(outMtx);
        outControl.clear();
        outChat.clear();
        outMove.clear();
    }
    wire.clear();
    recvBuf.clear();
    recvSkipping = false;
    dropAsked = false;
    {
        std::lock_guard<std::mutex> lock(mtx);
        untrustedWhy.clear();
        peer = a;
    }
    // epoch counts connections, so a sign-in can be matched to the connection it was made on.
    epoch++;
    // Connected before no longer dialling, and dialling again before no
    // longer connected: whoever reads the two never sees neither while
    // the network is busy getting through.
    connected = true;
    dialling = false;
    if (tls) printf("[NET] Connected to %s (%s)\n", serverAddressText(a).c_str(), tlsVersion(tls));
    else printf("[NET] Connected to %s\n", serverAddressText(a).c_str());

    char buf[kRecvChunk];
    std::string why;
    Clock::time_point lastProgress = Clock::now();
    // TLS may need room to write before it can read on.
    bool readNeedsRoom = false;
    // The last wake-up stopped at its bound: more may wait, some of it
    // perhaps inside TLS where the socket does not show it.
    bool unread = false;
    try {
        while (!stopping && why.empty()) {
            // Fresh data starts the stall clock; only data that waits runs it.
            if (wire.empty() && fillWire()) lastProgress = Clock::now();
            bool pending = !wire.empty();
            // With nothing waiting to send, socketWait waits without a limit (-1) for data or a
            // wake-up. With data waiting, it waits only until kNetSendStallMs have passed since
            // the last progress.
            int timeout = pending ? kNetSendStallMs - msSince(lastProgress) : -1;
            if (pending && timeout <= 0) {
                why = "the server stopped taking data";
                break;
            }
            // When the last batch stopped at its bound, the wait becomes a poll that does not
            // block, so reading goes on straight away.
            if (unread) timeout = 0;
            int bits = socketWait(s, true, pending || readNeedsRoom, wakeRead, timeout);
            if (bits & kReadyWake) drainWake(wakeRead);
            if (stopping) break;
            // A drop request ends the connection here.
            if (dropAsked.exchange(false)) {
                why = "given up by the game";
                break;
            }
            // Reading happens when the socket is readable or failed, when the last batch stopped
            // at its bound, or when TLS needed room to write and now has it.
            if (unread || (bits & (kReadyRead | kReadyFailed)) || (readNeedsRoom && (bits & kReadyWrite))) {
                unread = false;
                for (size_t taken = 0; !stopping; taken += sizeof buf) {
                    // taken grows by one whole chunk per read, however many bytes arrived, so the
                    // bound is 16 reads of up to 4096 bytes per wake-up.
                    if (taken >= kRecvPerWake) {
                        unread = true;
                        break;
                    }
                    long n = tls ? tlsRecvSome(tls, buf, sizeof buf) : socketRecvSome(s, buf, sizeof buf);
                    // Would-block means everything available has been read.
                    if (n == kSocketWouldBlock) break;
                    // A result of 0 means the server closed the connection, and a negative result
                    // means an error. Either one ends the connection through why.
                    if (n == 0) why = "closed by the server";
                    if (n < 0) why = std::string("receive failed (") + (tls ? tlsWhy(tls) : socketLastError()) + ")";
                    if (n <= 0) break;
                    heard = true;
                    takeBytes(buf, static_cast<size_t>(n));
                }
                // TLS's need for room to write is checked again after each batch, and the next
                // wait watches for writability when it is set.
                readNeedsRoom = tls && tlsWantsWrite(tls);
            }
            // Sending happens only when the socket is writable and nothing has failed. A partial
            // send leaves the rest on wire, and any progress restarts the stall clock.
            if (why.empty() && pending && (bits & kReadyWrite)) {
                long n = tls ? tlsSendSome(tls, wire.data(), wire.size()) : socketSendSome(s, wire.data(), wire.size());
                if (n < 0) why = std::string("send failed (") + (tls ? tlsWhy(tls) : socketLastError()) + ")";
                if (n > 0) {
                    wire.erase(0, static_cast<size_t>(n));
                    lastProgress = Clock::now();
                }
            }
        }
    } catch (...) {
        // Out of memory mid-line: this connection goes, the game stays.
        why = "out of memory";
    }
    // Unless stop was asked, the thread goes on to dial again, and dialling is set before
    // connected is cleared.
    dialling = !stopping;
    connected = false;
    tlsClose(tls);
    // tls goes back to null, so the next connection uses TLS only if its own handshake sets it.
    tls = nullptr;
    socketClose(s);
    wire.clear();
    std::lock_guard<std::mutex> lock(outMtx);
    outControl.clear();
    outChat.clear();
    outMove.clear();
    if (!why.empty()) printf("[NET] Connection to %s lost: %s\n", serverAddressText(a).c_str(), why.c_str());
    return heard;
}

void Network::takeBytes(const char* data, size_t len) {
    while (len > 0) {
        // While skipping, the rest of an overlong line is thrown away up to and including its
        // newline. If this chunk holds no newline, the whole chunk is dropped and skipping goes
        // on.
        if (recvSkipping) {
            const void* lf = memchr(data, '\n', len);
            if (!lf) return;
            size_t used = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
            data += used;
            len -= used;
            recvSkipping = false;
            continue;
        }
        // Complete lines go to handleMsg in order. A line longer than kNetMaxLine that arrives
        // whole is passed over without a word.
        recvBuf.append(data, len);
        len = 0;
        size_t start = 0;
        for (;;) {
            size_t lf = recvBuf.find('\n', start);
            if (lf == std::string::npos) break;
            if (lf - start <= kNetMaxLine) handleMsg(recvBuf.substr(start, lf - start));
            start = lf + 1;
        }
        // Only the unfinished tail of a line stays in the buffer.
        recvBuf.erase(0, start);
        // An unfinished line that has grown past kNetMaxLine is discarded, and the bytes after it
        // are skipped up to its newline. This keeps the buffer near kNetMaxLine plus one chunk.
        if (recvBuf.size() > kNetMaxLine) {
            recvBuf.clear();
            recvBuf.shrink_to_fit();
            recvSkipping = true;
        }
    }
}

// Line types not named here are ignored, as is a line with no type.
void Network::handleMsg(const std::string& line) {
    // Everything is read from the line before the lock: the frame drains
    // under the same lock and must not wait on a long line's parsing.
    std::string type = jsonGet(line, "type");
    if (type == "login_result" || type == "register_result") {
        bool ok = jsonGet(line, "ok") == "true";
        std::string message = jsonGet(line, "message");
        ServerNotice notice = serverNoticeFrom(line, "message");
        std::lock_guard<std::mutex> lock(mtx);
        loginOk = ok;
        loginMessage.swap(message);
        loginNotice = notice;
        loginDone = true;
        // On a successful sign-in, this records how many room lists had arrived by then.
        if (ok) roomListsAtSignIn = roomListsIn;
    } else if (type == "players_list") {
        // More than an inbox holds would only push the list's own players out.
        std::vector<NetPlayer> players = jsonPlayers(line, kNetMaxInbox);
        std::lock_guard<std::mutex> lock(mtx);
        // Each listed player goes through putByName, so a name that is listed again replaces its
        // earlier entry.
        for (const NetPlayer& p : players) putByName(joinedPlayers, p, samePlayer);
    } else if (type == "player_joined") {
        NetPlayer p = netPlayerFrom(line);
        std::lock_guard<std::mutex> lock(mtx);
        putByName(joinedPlayers, p, samePlayer);
    } else if (type == "player_left") {
        std::string name = jsonGet(line, "username");
        std::lock_guard<std::mutex> lock(mtx);
        putByName(leftNames, name, sameName);
    } else if (type == "player_moved") {
        NetPlayer p = netPlayerFrom(line);
        std::lock_guard<std::mutex> lock(mtx);
        putByName(movedPlayers, p, samePlayer);
    } else if (type == "chat_msg") {
        ChatMsg m = {};
        copyText(m.username, sizeof m.username, jsonGet(line, "username").c_str());
        copyText(m.msg, sizeof m.msg, jsonGet(line, "msg").c_str());
        copyText(m.code, sizeof m.code, jsonGet(line, "code").c_str());
        copyText(m.reason, sizeof m.reason, jsonGet(line, "reason").c_str());
        copyText(m.until, sizeof m.until, jsonGet(line, "until").c_str());
        copyText(m.name, sizeof m.name, jsonGet(line, "name").c_str());
        std::lock_guard<std::mutex> lock(mtx);
        // Chat keeps the newest kNetMaxInbox lines and drops the oldest. Unlike the player boxes,
        // it does not merge lines by name.
        if (chatLines.size() >= kNetMaxInbox) chatLines.erase(chatLines.begin());
        chatLines.push_back(m);
    } else if (type == "room_ticket") {
        LobbyTicket t = {};
        std::string why;
        bool ok = roomTicketFrom(line, t, why);
        if (!ok) fprintf(stderr, "[NET] The server's room ticket is refused: %s\n", why.c_str());
        std::lock_guard<std::mutex> lock(mtx);
        // A ticket that roomTicketFrom rejects reaches the game as a refusal with kBadTicketCode,
        // through the same fields as a room_refused line.
        if (ok) {
            roomTicket = t;
            roomTicketIn = true;
        } else {
            roomRefusedMessage = "The server sent an unusable room ticket";
            roomRefusedNotice = ServerNotice{kBadTicketCode, roomRefusedMessage, "", "", ""};
            roomRefusedIn = true;
        }
    } else if (type == "room_refused") {
        std::string message = jsonGet(line, "message");
        // When the message is missing, the reason text stands in for it.
        if (message.empty()) message = jsonGet(line, "reason");
        // The refusal's reason is its code.
        ServerNotice notice{jsonGet(line, "reason"), message, "", "", ""};
        std::lock_guard<std::mutex> lock(mtx);
        roomRefusedMessage.swap(message);
        roomRefusedNotice = notice;
        roomRefusedIn = true;
    } else if (type == "room_list") {
        std::vector<LobbyRoom> rooms = jsonRooms(line, kNetMaxInbox);
        std::lock_guard<std::mutex> lock(mtx);
        // The whole listing is replaced, and roomListsIn counts every room list that arrives.
        roomListing.swap(rooms);
        roomListIn = true;
        roomListsIn++;
    } else if (type == "progress") {
        Progress p = {};
        std::string why;
        if (!progressFrom(line, p, why)) {
            fprintf(stderr, "[NET] The server's progress line is left out: %s\n", why.c_str());
            // A progress line that does not parse is only logged: the earlier progress and
            // progressIn stay as they were.
            return;
        }
        std::lock_guard<std::mutex> lock(mtx);
        progress = p;
        progressIn = true;
    } else if (type == "buy_result") {
        BuyResult r = {};
        std::string why;
        if (!buyResultFrom(line, r, why)) {
            fprintf(stderr, "[NET] The server's answer to a buy is left out: %s\n", why.c_str());
            return;
        }
        std::lock_guard<std::mutex> lock(mtx);
        buyResult = r;
        buyResultIn = true;
    } else if (type == "server_list") {
        std::vector<ServerEntry> servers = jsonServers(line);
        std::lock_guard<std::mutex> lock(mtx);
        serverListing.swap(servers);
        serverListIn = true;
    } else if (type == "signed_out") {
        std::string why = jsonGet(line, "reason");
        // A signed_out line with no reason still records a non-empty reason, "signed out".
        if (why.empty()) why = "signed out";
        std::lock_guard<std::mutex> lock(mtx);
        signedOutWhy.swap(why);
    }
}
