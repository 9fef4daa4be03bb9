// The client side of the game server connection. One network thread owns
// the socket: it dials, reads the stream into lines and files each message
// into inboxes, writes the outbox, notices a lost connection and dials
// again with back-off. The main loop never waits on the network: it only
// queues into the outbox and drains the inboxes under mtx.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "net/address.h"
#include "net/protocol.h"
#include "platform/socket.h"
#include "platform/tls.h"

// The server the game looks for first; set by the build.
#ifndef BRAKVEL_DEFAULT_SERVER_HOST
#define BRAKVEL_DEFAULT_SERVER_HOST "127.0.0.1"
#endif

const int kServerPort = 5002;
// A "tls://" server without a port.
const int kServerTlsPort = 5003;
// Beside the game's configuration: PEM certificates the player trusts on top
// of the system's authorities, for servers with a certificate of their own.
const char kTrustedCertsDir[] = "trusted";
// Tried when the default host cannot be reached: a server on this machine.
const char kFallbackServerHost[] = "127.0.0.1";

// The longest line the client keeps collecting. A longer one is dropped
// up to its line feed and the connection carries on with the next line.
const size_t kNetMaxLine = 64 * 1024;

// The most entries an inbox holds while no playing frame drains it. The
// player inboxes keep one entry per name (the newest); past the cap the
// oldest entry goes first.
const size_t kNetMaxInbox = 256;

// The outbox while the server reads slowly: sign-in lines and chat wait up
// to these counts (past them a send is refused), moves keep only the newest.
const size_t kNetMaxOutboxControl = 16;
const size_t kNetMaxOutboxChat = 16;

// A connect, with a TLS server its handshake too, that has not finished by
// then counts as failed.
const int kNetConnectTimeoutMs = 3000;
// Data the server has not taken for this long means the connection is lost.
const int kNetSendStallMs = 10000;
// The kernel's share of the send queue. The game sends well under a
// kilobyte a second; a short kernel queue keeps stale moves in the outbox,
// where the newest replaces them, and makes a stalled server show soon.
const int kNetSendQueueBytes = 4096;

// Waits between attempts to reach the server again: 1 s, 2 s, 4 s, ... and
// never more than 30 s. attempt counts from 0.
const int kReconnectFirstMs = 1000;
const int kReconnectMaxMs = 30000;
int reconnectDelayMs(int attempt);

// How the outbox treats a line when the server is slow.
enum NetSendKind { kSendControl, kSendChat, kSendMove };

class Network {
public:
    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Main thread. Ends any connection, then dials servers in order on the
    // network thread. Once a connection has been made, a lost one is dialled
    // again (the whole list) with back-off until stop(); a first round that
    // reaches nobody leaves the game offline.
    void start(const std::vector<ServerAddress>& servers);
    // start() with one server, then waits for that round: true when
    // connected. For tools and tests; the game never waits.
    bool connect(const char* host, int port);
    // Main thread. Ends the connection and joins the network thread; the
    // Network may start again afterwards. Harmless when not started.
    void stop();
    void disconnect() { stop(); }
    // Main thread. Gives the current connection up as lost (a server that
    // takes the connection but does not answer); the back-off dials again.
    void drop();

    // Main thread. Queues text plus a line feed while connected. False when
    // it will not go out: not connected, or that kind's outbox is full.
    bool send(const std::string& text, NetSendKind kind = kSendControl);
    bool reg(const char* user, const char* password);
    bool login(const char* user, const char* password);
    bool joinGame();                              // with username
    bool sendChat(const char* text);
    bool sendMove(float x, float y, float z, float ry);
    bool roomJoin(const char* code, bool solo = false);   // empty code: any room with a free place
    bool roomLeave();
    bool roomList();
    bool buy(int good);                           // a Good
    bool serverList();

    // Network thread (and tests): appends received bytes to recvBuf and
    // handles every finished line.
    void takeBytes(const char* data, size_t len);
    void handleMsg(const std::string& line);

    std::atomic<bool> connected;
    // Not connected, and an attempt is under way or due: the first round,
    // or the back-off after a lost connection.
    std::atomic<bool> dialling;
    // Connections made so far: a new value means a new connection, which
    // knows nothing of an earlier sign-in.
    std::atomic<uint32_t> epoch;
    char username[64];          // main thread only

    std::mutex mtx;             // guards the fields below up to peer
    std::vector<NetPlayer> joinedPlayers;
    std::vector<std::string> leftNames;
    std::vector<NetPlayer> movedPlayers;
    std::vector<ChatMsg> chatLines;
    bool loginOk;
    bool loginDone;
    std::string loginMessage;
    ServerNotice loginNotice;   // the same answer, its code and fields
    // Why a TLS server's certificate was refused since start(), OpenSSL's
    // words; empty when none was, or a connection has been made since.
    std::string untrustedWhy;
    // The server ended the session for good ("replaced": the account signed
    // in elsewhere); empty until it does. The game must not sign in again.
    std::string signedOutWhy;
    // The lobby's answers, newest kept: a ticket to a room, a refusal (the
    // server's own words), the list of rooms. A ticket line that is not
    // well formed is filed as a refusal, so that nobody waits on it.
    bool roomTicketIn;
    LobbyTicket roomTicket;
    bool roomRefusedIn;
    std::string roomRefusedMessage;
    ServerNotice roomRefusedNotice;   // the same refusal: its reason is the code
    bool roomListIn;
    std::vector<LobbyRoom> roomListing;
    uint32_t roomListsIn;       // room_list lines so far
    // roomListsIn when the last successful sign-in answer came: a room list
    // since, with no progress line before it, is from a server that keeps none.
    uint32_t roomListsAtSignIn;
    // The account's progress as the server keeps it, newest kept; a line
    // that is not well formed is left out (and said on stderr).
    bool progressIn;
    Progress progress;
    // The answer to a buy, newest kept.
    bool buyResultIn;
    BuyResult buyResult;
    // The servers the player may choose from, newest list kept.
    bool serverListIn;
    std::vector<ServerEntry> serverListing;
    // The server of the current or the last connection: of the servers
    // dialled, the one that answered.
    ServerAddress peer;

    // Network thread's side.
    void run(std::vector<ServerAddress> servers);
    SocketHandle dial(const ServerAddress& a);
    // Sets up tls over s within the connect budget; false when refused.
    bool handshake(SocketHandle s, const ServerAddress& a, int budgetMs);
    bool serve(SocketHandle s, const ServerAddress& a);   // true when the server sent anything
    bool fillWire();
    void wake();
    bool pause(int ms);

    std::string recvBuf;        // network thread only
    bool recvSkipping;          // dropping an overlong line up to its line feed
    std::string wire;           // network thread only: bytes being written
    TlsLink* tls;               // network thread only: null on a plain link

    std::mutex outMtx;          // guards the outbox
    std::deque<std::string> outControl, outChat;
    std::string outMove;

    std::mutex ctlMtx;          // guards stopping, for the back-off wait
    std::condition_variable ctlCv;
    std::atomic<bool> stopping;
    std::atomic<bool> dropAsked;
    SocketHandle wakeRead, wakeWrite;
    std::thread thread;
};

extern Network net;

// The servers the game dials: the chosen one alone when there is one, else
// BRAKVEL_DEFAULT_SERVER_HOST then kFallbackServerHost, port kServerPort.
std::vector<ServerAddress> serversToDial(const ServerAddress* chosen);
