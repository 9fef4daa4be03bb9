#include "net/network.h"

#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "net/protocol.h"

Network net;

namespace {

const int kRecvChunk = 4096;

// The blocking part of a connection runs on a socket of its own and
// touches nothing shared; only with the gate held, and only while the
// Network still exists, is the result handed over.
bool connectThrough(const std::shared_ptr<NetGate>& gate, const char* host, int port) {
    {
        std::lock_guard<std::mutex> lock(gate->mtx);
        if (!gate->owner || gate->owner->recvThread.joinable()) return false;
    }
    socketStartup();
    SocketHandle s = socketOpenTcp();
    if (s == kNoSocket) return false;
    if (!socketConnect(s, host, port)) {
        socketClose(s);
        return false;
    }
    std::lock_guard<std::mutex> lock(gate->mtx);
    Network* n = gate->owner;
    if (!n || n->recvThread.joinable()) {
        socketClose(s);
        return false;
    }
    n->sock = s;
    n->connected = true;
    try {
        n->recvThread = std::thread(&Network::recvLoop, n);
    } catch (...) {
        n->connected = false;
        n->sock = kNoSocket;
        socketClose(s);
        return false;
    }
    return true;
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
    if (box.size() >= kNetMaxInbox) box.erase(box.begin());
    box.push_back(item);
}

bool samePlayer(const NetPlayer& a, const NetPlayer& b) {
    return strcmp(a.username, b.username) == 0;
}

bool sameName(const std::string& a, const std::string& b) { return a == b; }

}  // namespace

Network::Network()
    : sock(kNoSocket), connected(false), username(), loginOk(false), loginDone(false),
      recvSkipping(false), gate(std::make_shared<NetGate>()) {
    gate->owner = this;
}

Network::~Network() {
    // From here on no connection task hands anything to this object; one
    // still connecting closes its own socket when it gets through.
    {
        std::lock_guard<std::mutex> lock(gate->mtx);
        gate->owner = nullptr;
    }
    disconnect();
}

void Network::disconnect() {
    // Under the gate, so that a connection task sees either the old
    // connection or none, never half of one.
    std::lock_guard<std::mutex> lock(gate->mtx);
    connected = false;
    socketShutdown(sock);
    if (recvThread.joinable()) recvThread.join();
    // Closed only after the receive thread is gone, so that it never
    // receives on a descriptor number that has been handed out again.
    socketClose(sock);
    sock = kNoSocket;
    recvBuf.clear();
    recvSkipping = false;
}

bool Network::connect(const char* host, int port) {
    std::shared_ptr<NetGate> g = gate;
    return connectThrough(g, host, port);
}

void Network::send(const std::string& text) {
    if (!connected) return;
    std::string line = text;
    line += '\n';
    socketSendAll(sock, line.data(), line.size());
}

void Network::reg(const char* user, const char* password) {
    send(msgRegister(user, password));
}

void Network::login(const char* user, const char* password) {
    send(msgLogin(user, password));
}

void Network::joinGame() {
    send(msgJoinGame(username));
}

void Network::sendChat(const char* text) {
    send(msgChat(text));
}

void Network::sendMove(float x, float y, float z, float ry) {
    send(msgMove(x, y, z, ry));
}

void Network::recvLoop() {
    try {
        char buf[kRecvChunk];
        while (connected) {
            long n = socketRecv(sock, buf, sizeof buf - 1);
            if (n <= 0) break;
            takeBytes(buf, static_cast<size_t>(n));
        }
    } catch (...) {
        // Out of memory mid-line: give the connection up rather than the game.
    }
    connected = false;
}

void Network::takeBytes(const char* data, size_t len) {
    while (len > 0) {
        if (recvSkipping) {
            const void* lf = memchr(data, '\n', len);
            if (!lf) return;
            size_t used = static_cast<size_t>(static_cast<const char*>(lf) - data) + 1;
            data += used;
            len -= used;
            recvSkipping = false;
            continue;
        }
        recvBuf.append(data, len);
        len = 0;
        size_t start = 0;
        for (;;) {
            size_t lf = recvBuf.find('\n', start);
            if (lf == std::string::npos) break;
            if (lf - start <= kNetMaxLine) handleMsg(recvBuf.substr(start, lf - start));
            start = lf + 1;
        }
        recvBuf.erase(0, start);
        if (recvBuf.size() > kNetMaxLine) {
            recvBuf.clear();
            recvBuf.shrink_to_fit();
            recvSkipping = true;
        }
    }
}

void Network::handleMsg(const std::string& line) {
    std::string type = jsonGet(line, "type");
    std::lock_guard<std::mutex> lock(mtx);
    if (type == "login_result" || type == "register_result") {
        loginOk = jsonGet(line, "ok") == "true";
        loginMessage = jsonGet(line, "message");
        loginDone = true;
    } else if (type == "players_list") {
        for (const NetPlayer& p : jsonPlayers(line)) putByName(joinedPlayers, p, samePlayer);
    } else if (type == "player_joined") {
        putByName(joinedPlayers, netPlayerFrom(line), samePlayer);
    } else if (type == "player_left") {
        putByName(leftNames, jsonGet(line, "username"), sameName);
    } else if (type == "player_moved") {
        putByName(movedPlayers, netPlayerFrom(line), samePlayer);
    } else if (type == "chat_msg") {
        ChatMsg m = {};
        copyText(m.username, sizeof m.username, jsonGet(line, "username").c_str());
        copyText(m.msg, sizeof m.msg, jsonGet(line, "msg").c_str());
        if (chatLines.size() >= kNetMaxInbox) chatLines.erase(chatLines.begin());
        chatLines.push_back(m);
    }
}

void startConnectionTask(Network& n, std::atomic<bool>& up, const char* host, int port, bool fallBack) {
    std::shared_ptr<NetGate> g = n.gate;
    std::atomic<bool>* flag = &up;
    std::string first = host ? host : "";
    try {
        std::thread([g, flag, first, port, fallBack] {
            try {
                bool ok = connectThrough(g, first.c_str(), port);
                if (!ok && fallBack && first != "127.0.0.1") ok = connectThrough(g, "127.0.0.1", port);
                std::lock_guard<std::mutex> lock(g->mtx);
                if (g->owner) flag->store(ok);
            } catch (...) {
                // Offline, then: the flag keeps its false.
            }
        }).detach();
    } catch (...) {
        // No thread to be had: the game plays offline.
    }
}

namespace {

// Closes the gate as exit begins. Registered after the caller's flag was
// initialised, so it runs before that flag and net are destroyed.
void closeNetGate() {
    std::lock_guard<std::mutex> lock(net.gate->mtx);
    net.gate->owner = nullptr;
}

}  // namespace

void startConnectionTask(std::atomic<bool>& netUp, const ServerAddress* chosen) {
    static const bool gateClosesAtExit = std::atexit(closeNetGate) == 0;
    (void)gateClosesAtExit;
    if (chosen) startConnectionTask(net, netUp, chosen->host.c_str(), chosen->port, false);
    else startConnectionTask(net, netUp, BRAKVEL_DEFAULT_SERVER_HOST, kServerPort);
}
