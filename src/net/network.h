// The client side of the game server connection: one TCP connection, a
// receive thread that cuts the stream into lines and files each message
// into inboxes, and one send per outgoing message. The main loop never
// waits on the network: it sends from its own thread and drains the
// inboxes under mtx once per playing frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "net/address.h"
#include "platform/socket.h"

// The server the game looks for first; set by the build.
#ifndef BRAKVEL_DEFAULT_SERVER_HOST
#define BRAKVEL_DEFAULT_SERVER_HOST "127.0.0.1"
#endif

const int kServerPort = 5002;

// The longest line the client keeps collecting. A longer one is dropped
// up to its line feed and the connection carries on with the next line.
const size_t kNetMaxLine = 64 * 1024;

// The most entries an inbox holds while no playing frame drains it. The
// player inboxes keep one entry per name (the newest); past the cap the
// oldest entry goes first.
const size_t kNetMaxInbox = 256;

class Network;

// Lets the connection task find out, after a blocking connect, whether the
// Network it connects is still there. Destroying the Network clears owner;
// the task holds its own reference, so the gate outlives both.
struct NetGate {
    std::mutex mtx;
    Network* owner;
};

class Network {
public:
    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Connection task only, while no receive thread runs. Opens the
    // connection, starts the receive thread; true on success.
    bool connect(const char* host, int port);

    // Main thread. Ends the connection and joins its receive thread; the
    // Network may connect again afterwards. Harmless when not connected.
    void disconnect();

    // Main thread. Sends text plus a line feed while connected; otherwise,
    // and on a failed send, nothing happens.
    void send(const std::string& text);
    void reg(const char* user, const char* password);
    void login(const char* user, const char* password);
    void joinGame();                              // with username
    void sendChat(const char* text);
    void sendMove(float x, float y, float z, float ry);

    // Receive thread.
    void recvLoop();
    // Appends received bytes to recvBuf and handles every finished line.
    void takeBytes(const char* data, size_t len);
    void handleMsg(const std::string& line);

    SocketHandle sock;
    std::atomic<bool> connected;
    char username[64];          // main thread only

    std::mutex mtx;             // guards the seven fields below
    std::vector<NetPlayer> joinedPlayers;
    std::vector<std::string> leftNames;
    std::vector<NetPlayer> movedPlayers;
    std::vector<ChatMsg> chatLines;
    bool loginOk;
    bool loginDone;
    std::string loginMessage;

    std::string recvBuf;        // receive thread only
    bool recvSkipping;          // dropping an overlong line up to its line feed
    std::thread recvThread;
    std::shared_ptr<NetGate> gate;
};

extern Network net;

// The start-up connection task on a detached thread: host, then (with
// fallBack) "127.0.0.1" when host fails and differs, at port; no retries. The
// outcome goes to up, which must outlive n. The game does not wait for the
// task: once n is destroyed the task leaves n and up alone and closes its
// own socket when its connect returns.
void startConnectionTask(Network& n, std::atomic<bool>& up, const char* host, int port, bool fallBack = true);

// The game's task on net: the chosen server alone when there is one, else
// BRAKVEL_DEFAULT_SERVER_HOST then "127.0.0.1", port 5002. From the moment
// exit begins it touches neither net nor netUp (netUp must have static
// storage, e.g. a static std::atomic<bool> of the main loop).
void startConnectionTask(std::atomic<bool>& netUp, const ServerAddress* chosen = nullptr);
