#include "server/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <enet/enet.h>
#include <openssl/rand.h>

#include "core/goods.h"
#include "server/accounts.h"
#include "server/bus.h"
#include "server/control.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/messages.h"
#include "server/metrics.h"
#include "server/metrics_http.h"
#include "server/moderation.h"
#include "server/names.h"
#include "server/notify.h"
#include "server/read_budget.h"
#include "server/rooms.h"
#include "server/send_queue.h"
#include "server/store.h"
#include "server/store_jobs.h"
#include "server/throttle.h"

namespace {

using asio::ip::tcp;
typedef std::chrono::steady_clock Clock;
// The TLS layer borrows the session's socket, so closing and addressing
// work the same on both ports.
typedef asio::ssl::stream<tcp::socket&> TlsStream;

// Half-open connections (a player whose line died) go after about two
// minutes of silence from the far end.
const int kKeepAliveIdleSec = 60;
const int kKeepAliveIntervalSec = 10;
const int kKeepAliveProbes = 6;

// What the kernel may hold for one player. Lines past it wait in the
// session's queue, where a newer move replaces an older one: a player who
// reads slowly then gets fresh positions, not a kernel buffer of stale ones.
const int kSocketSendBuffer = 64 * 1024;
// Handlers run between two flushes. More would make each player's share of
// a tick (chat lines are never merged) a burst that a busy server may not
// hand to the kernel before the next.
const int kHandlersPerFlush = 256;

const int kSweepMs = 250;             // how often deadlines are looked at
const int kAcceptRetryMs = 200;       // after a failed accept (out of descriptors)
const int kRetireGraceMs = 1000;      // a replaced session's goodbye may take this long
const int kShutdownFlushMs = 1000;    // the players' goodbye on shutdown; exit well within 2 s
const int kLimitLogGapSec = 5;        // rate-limit log lines per session at most this often
const int kChatNoticeGapMs = 1000;    // "not delivered" notices to one sender at most this often

const char kShutdownNotice[] = "Server shutting down";
const char kReplacedNotice[] = "Signed in from another place; this connection is closed";
const char kSignedOutReplaced[] = "replaced";
const char kChatLimitNotice[] = "Too many messages: not delivered, slow down";
const int kServerListGapMs = 1000;    // server_list answered at most this often per connection
const int kAnnounceMs = 1000;         // this server's entry handed to the bus this often

struct Session {
    explicit Session(tcp::socket s) : sock(std::move(s)), readTimer(sock.get_executor()) {}
    uint64_t id = 0;
    tcp::socket sock;
    std::unique_ptr<TlsStream> tls;   // on the TLS port; null on the plain one
    bool handshaking = false;         // TLS handshake under way
    std::string peer;                 // "address:port", for the console
    std::string address;              // what the caps and the throttle count against...
    AddressKeys keys;                 // ...with, for IPv6, the wider prefixes around it
    bool loggedAlone = false;         // its "Connected" line was its own, not summed up with others
    Clock::time_point connectedAt;
    std::array<char, 4096> readBuf;
    std::string pending;              // bytes read and not yet handled
    Clock::time_point lineSince;      // when the unfinished line began
    ReadBudget budget;
    asio::steady_timer readTimer;     // until the budget allows the next read
    bool readPaused = false;          // over its budget: not read until the timer
    bool linesWaiting = false;        // pending holds whole lines the budget has not reached
    int readsHeld = 0;                // since the last log line about them
    Clock::time_point lastReadLog;
    SendQueue out;
    std::vector<Line> inflight;       // the lines of the TLS write under way
    std::vector<iovec> gather;        // kept between writes: no allocation per write
    std::string tlsWire;              // those lines in one piece, for a TLS write
    bool writing = false;
    bool flushQueued = false;         // in Server::dirty, its write not yet started
    bool dropping = false;            // over its send bound, closing soon
    bool closed = false;
    bool retiring = false;            // replaced or shutting down: goes once its lines are out
    Clock::time_point retireBy;
    std::string name;                 // signed-in account; empty before
    bool authPending = false;
    std::string account;              // the name its last sign-in is at (accountName)
    bool waitingTurn = false;         // that sign-in waits for its turn at the name...
    AuthJob waitingJob;               // ...to be checked thus
    bool inGame = false;
    Progress progress = {};           // the account's, as the store last told: the room body's goods
    bool buying = false;              // a buy is with the store; the next waits for its answer
    PlayerPos pos = {0, 0, 0, 0};
    bool movePending = false;         // pos not yet relayed: a later move in the same read may replace it
    RateBucket moves, chat;
    int movesDropped = 0, chatRefused = 0;   // since the last log line about them
    Clock::time_point lastChatLog, lastMoveLog, lastChatNotice;
    bool askedServers = false;        // has asked for the server list...
    asio::ip::address ip;             // the connection's own address, for bans
    bool moderator = false;           // may /kick and /mute
    long long muteEnds = -1;          // chat not delivered until then (kForGood: ever); -1: not muted
    const char* retireWhy = "replaced by a newer sign-in";   // told in the log when a retiring session goes
    Clock::time_point lastServerList; // ...last answered then
};

typedef std::shared_ptr<Session> SessionPtr;

// A churn of connections from one address: the first after a quiet spell
// is logged with its port, and so is its close; the rest are counted, and
// so are their closes when they never signed in, told with the last one's
// reason. A player who signs in still has lines of his own: his sign-in and
// his close.
struct ChurnLog {
    LogGroup connects, closes;
    const char* lastWhy = "";
};

// A room's UDP peer: unknown until its hello names a ticket, then the
// player of one slot.
struct RoomLink {
    uint64_t id = 0;
    bool hello = false;
    Clock::time_point connectedAt;
    std::string code;
    int slot = -1;
};

// The rooms' ENet host and who is on it.
struct RoomNet {
    ENetHost* host = nullptr;
    int port = 0;                              // bound
    int publicPort = 0;                        // what tickets name
    std::map<ENetPeer*, RoomLink> links;
    std::map<uint64_t, ENetPeer*> peers;       // by link id
    uint64_t nextLink = 1;
    Clock::time_point nextTick;
    uint64_t ticks = 0;
};

const int kRoomTicksCatchUp = 4;                   // ticks run at once by a late timer; then the clock slips
const int kRoomLinkTimeoutMinMs = 3000;            // a silent peer is lost after about this...
const int kRoomLinkTimeoutMaxMs = 10000;           // ...and at most this
const int kRoomSweepTicks = kRoomTickHz / 4;       // holds and tickets looked at four times a second

const char* const kRefusalReason[] = {"", "full", "unknown", "busy"};
const char* const kRefusalMessage[] = {"", "Комната заполнена", "Нет комнаты с таким кодом",
                                       "Сервер занят, попробуйте позже"};

struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    bool tls = false;
};

struct Server {
    explicit Server(const ServerConfig& c)
        : cfg(c), plain(io), secure(io), signals(io), sweep(io), shutdownTimer(io), roomTimer(io), roomWake(io) {}
    ServerConfig cfg;
    asio::io_context io;
    Listener plain, secure;
    asio::signal_set signals;
    asio::steady_timer sweep;
    asio::steady_timer shutdownTimer;
    std::unique_ptr<asio::ssl::context> tlsCtx;   // with --tls-cert only
    long maxConnections = 1;
    std::map<uint64_t, SessionPtr> sessions;
    std::map<std::string, int> perAddress;   // open connections by address key
    std::map<std::string, RateBucket> acceptRate;   // new connections by address
    std::map<std::string, RateBucket> handshakeRate;   // TLS handshakes by address
    std::map<std::string, LogGroup> refusals;      // connections refused, by address key
    std::map<std::string, ChurnLog> churn;          // by address
    std::map<std::string, uint64_t> signedIn;   // account -> its one session
    uint64_t nextId = 1;
    Store store;
    StoreJobs storeJobs;
    Accounts accounts;
    SignInThrottle throttle;
    AccountThrottle accountTurns;
    bool stopping = false;
    std::vector<SessionPtr> dirty;    // sessions with lines queued since the last flush
    Rooms rooms;
    RoomNet net;
    asio::steady_timer roomTimer;
    asio::posix::stream_descriptor roomWake;   // a copy of the ENet socket: inputs are read as they come
    // The network of servers through Redis (--redis).
    Bus bus;
    bool busOn = false;
    std::string serverId;                       // this run's name on the bus
    std::map<std::string, uint64_t> remoteSenders;   // another server's player -> its sender id for moves
    std::unique_ptr<asio::steady_timer> announceTimer;
    std::unique_ptr<MetricsHttp> metricsHttp;   // with --metrics only
    Control control;                            // the operator's socket
    Clock::time_point startedAt;
};

void closeSession(Server& srv, const SessionPtr& s, const char* why);
void finishStop(Server& srv);

// As the metrics count it: the first that holds, from the end of its life back.
ConnState connStateOf(const Session& s) {
    if (s.closed || s.retiring || s.dropping) return kConnClosing;
    if (s.handshaking) return kConnHandshake;
    if (!s.name.empty()) return s.inGame ? kConnInGame : kConnSignedIn;
    if (s.authPending || s.waitingTurn) return kConnSigningIn;
    return kConnSignedOut;
}

// Lines wait for the next flush, even those queued while a write is under
// way: a write per tick per player, not one per line.
void markDirty(Server& srv, const SessionPtr& s) {
    if (s->flushQueued) return;
    s->flushQueued = true;
    srv.dirty.push_back(s);
}

bool drained(const SessionPtr& s) { return !s->writing && s->out.lines.empty(); }

// Everyone told on shutdown has had the goodbye written: no need to wait
// out the whole grace.
bool allDrained(const Server& srv) {
    for (const auto& kv : srv.sessions)
        if (!drained(kv.second)) return false;
    return true;
}

// Everything queued goes out in one gathered write: with a crowd, a
// system call per line per player is what the loop would spend its time on.
const size_t kWriteBatchLines = 512;   // asio gathers at most 64 buffers a call; this is a few calls
// A plain write hands the kernel this many lines at once (IOV_MAX is 1024).
const size_t kGatherLines = 1024;

// After the last queued line went out: a replaced session may go, and a
// stopping server may stop once everyone had their goodbye.
void drainedOut(Server& srv, const SessionPtr& s) {
    if (s->retiring && !srv.stopping) {
        closeSession(srv, s, s->retireWhy);
    } else if (srv.stopping && allDrained(srv)) {
        asio::post(srv.io, [&srv] { finishStop(srv); });
    }
}

// The plain port writes straight from the queue, as much as the socket
// takes now. What it does not take stays queued, still replaceable by a
// newer move, until the socket can take more.
void writePlain(Server& srv, const SessionPtr& s) {
    SendQueue& q = s->out;
    while (!q.lines.empty()) {
        s->gather.clear();
        size_t offered = 0;
        for (const Line& l : q.lines) {
            if (s->gather.size() == kGatherLines) break;
            size_t skip = s->gather.empty() ? q.frontSent : 0;
            s->gather.push_back(iovec{const_cast<char*>(l->data()) + skip, l->size() - skip});
            offered += l->size() - skip;
        }
        msghdr msg = {};
        msg.msg_iov = s->gather.data();
        msg.msg_iovlen = s->gather.size();
        ssize_t n = sendmsg(s->sock.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            closeSession(srv, s, "send failed");
            return;
        }
        size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
        metrics().bytesOut.fetch_add(sent, std::memory_order_relaxed);
        sentFromFront(q, sent);
        if (sent == offered) continue;
        // The socket is full: wait until it takes more, then write what is
        // newest by then.
        s->writing = true;
        s->sock.async_wait(tcp::socket::wait_write, [&srv, s](std::error_code ec) {
            s->writing = false;
            if (s->closed) return;
            if (ec) {
                closeSession(srv, s, "send failed");
                return;
            }
            markDirty(srv, s);
        });
        return;
    }
    drainedOut(srv, s);
}

void writeNext(Server& srv, const SessionPtr& s) {
    if (!s->tls) {
        writePlain(srv, s);
        return;
    }
    s->writing = true;
    size_t bytes = takeLines(s->out, kWriteBatchLines, s->inflight);
    // A TLS record per buffer would be a record per line: one piece instead.
    for (const Line& l : s->inflight) s->tlsWire += *l;
    asio::async_write(*s->tls, asio::buffer(s->tlsWire), [&srv, s, bytes](std::error_code ec, size_t) {
        if (s->closed) return;
        if (ec) {
            closeSession(srv, s, "send failed");
            return;
        }
        lineBytesWritten(s->out, bytes);
        metrics().bytesOut.fetch_add(bytes, std::memory_order_relaxed);
        s->inflight.clear();
        s->tlsWire.clear();
        s->writing = false;
        if (!s->out.lines.empty()) markDirty(srv, s);
        else drainedOut(srv, s);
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
    metrics().sendQueueDrops.fetch_add(1, std::memory_order_relaxed);
    asio::post(srv.io, [&srv, s] { closeSession(srv, s, "not reading, send queue full"); });
}

// Queues one line; false if the session takes no more.
bool sendTo(Server& srv, const SessionPtr& s, const Line& line) {
    if (s->closed || s->dropping) return false;
    if (!queueLine(s->out, line, kMaxSendQueue)) {
        dropNonReader(srv, s);
        return false;
    }
    metrics().messagesOut.fetch_add(1, std::memory_order_relaxed);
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
    metrics().messagesOut.fetch_add(1, std::memory_order_relaxed);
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

// ---- Rooms over UDP ----

std::string peerText(const ENetPeer* peer) {
    char ip[64] = "?";
    enet_address_get_host_ip(&peer->address, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(peer->address.port);
}

void forgetLink(Server& srv, ENetPeer* peer) {
    auto it = srv.net.links.find(peer);
    if (it == srv.net.links.end()) return;
    srv.net.peers.erase(it->second.id);
    srv.net.links.erase(it);
}

// The slot the link plays, or null when it plays none (any more).
Room* linkRoom(Server& srv, const RoomLink& l) {
    if (!l.hello) return nullptr;
    auto it = srv.rooms.byCode.find(l.code);
    if (it == srv.rooms.byCode.end()) return nullptr;
    Room* r = it->second.get();
    const RoomSlot& s = r->slots[l.slot];
    return s.state == kSlotPlaying && s.link == l.id ? r : nullptr;
}

// Without a word: ENet's reset sends nothing, so a stranger learns nothing.
void resetPeer(Server& srv, ENetPeer* peer, const char* why) {
    auto it = srv.net.links.find(peer);
    if (it != srv.net.links.end()) {
        if (Room* r = linkRoom(srv, it->second)) roomLinkLost(*r, it->second.slot, Clock::now());
        logInfo("Limit: room peer %s reset: %s", peerText(peer).c_str(), why);
    }
    forgetLink(srv, peer);
    enet_peer_reset(peer);
}

// ENet's own goodbye to a player whose slot went (left, replaced, closed).
void endLink(Server& srv, uint64_t id) {
    auto it = srv.net.peers.find(id);
    if (it == srv.net.peers.end()) return;
    ENetPeer* peer = it->second;
    forgetLink(srv, peer);
    enet_peer_disconnect(peer, 0);
}

void roomMessage(Server& srv, ENetPeer* peer, RoomLink& l, const ENetEvent& ev) {
    const uint8_t* data = ev.packet->data;
    size_t len = ev.packet->dataLength;
    bool reliable = (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
    Clock::time_point now = Clock::now();
    uint8_t kind = roomMsgKind(data, len);
    if (!l.hello) {
        RoomHello hello;
        if (kind != kMsgHello || ev.channelID != kChanEvents || !reliable || !decodeHello(data, len, hello)) {
            resetPeer(srv, peer, "no hello first");
            return;
        }
        int slot = -1;
        uint64_t oldLink = 0;
        Room* r = roomHello(srv.rooms, hello, l.id, now, slot, oldLink);
        if (!r) {
            resetPeer(srv, peer, "no such ticket");
            return;
        }
        l.hello = true;
        l.code = r->code;
        l.slot = slot;
        if (oldLink != 0) endLink(srv, oldLink);
        return;
    }
    Room* r = linkRoom(srv, l);
    if (!r) return;   // its slot went: ENet's goodbye is on its way
    if (kind == kMsgInput) {
        RoomInput in;
        if (decodeInput(data, len, in)) {
            roomInput(*r, l.slot, in, now);
            return;
        }
    } else if (kind == kMsgAction) {
        RoomAction a;
        if (decodeAction(data, len, a)) {
            roomAction(*r, l.slot, a, now);
            return;
        }
    }
    resetPeer(srv, peer, "not a message of the room wire");
}

// Everything ENet has for us now.
void serviceRooms(Server& srv) {
    ENetEvent ev;
    while (srv.net.host && enet_host_service(srv.net.host, &ev, 0) > 0) {
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            RoomLink l;
            l.id = srv.net.nextLink++;
            l.connectedAt = Clock::now();
            srv.net.links[ev.peer] = l;
            srv.net.peers[l.id] = ev.peer;
            enet_peer_timeout(ev.peer, 0, kRoomLinkTimeoutMinMs, kRoomLinkTimeoutMaxMs);
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
            auto it = srv.net.links.find(ev.peer);
            if (it != srv.net.links.end())
                roomMessage(srv, ev.peer, it->second, ev);
            enet_packet_destroy(ev.packet);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            auto it = srv.net.links.find(ev.peer);
            if (it != srv.net.links.end()) {
                if (Room* r = linkRoom(srv, it->second)) roomLinkLost(*r, it->second.slot, Clock::now());
                forgetLink(srv, ev.peer);
            }
            break;
        }
        default:
            break;
        }
    }
}

void creditRooms(Server& srv);

void deliverRooms(Server& srv) {
    creditRooms(srv);
    for (RoomDelivery& d : roomTakeOutgoing(srv.rooms)) {
        auto it = srv.net.peers.find(d.link);
        if (it == srv.net.peers.end()) continue;
        for (const RoomPacket& p : d.packets) {
            ENetPacket* packet =
                enet_packet_create(p.bytes.data(), p.bytes.size(),
                                   // A big snapshot goes in unreliable fragments: ENet would
                                   // otherwise send it reliably, and a lost piece would hold
                                   // back every snapshot behind it.
                                   p.reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
            if (packet && enet_peer_send(it->second, static_cast<enet_uint8>(p.channel), packet) < 0)
                enet_packet_destroy(packet);
        }
    }
    enet_host_flush(srv.net.host);
}

// Peers that said no hello in time, and links whose slot is gone.
void sweepLinks(Server& srv, Clock::time_point now) {
    std::vector<ENetPeer*> silent;
    std::vector<uint64_t> gone;
    for (auto& kv : srv.net.links) {
        const RoomLink& l = kv.second;
        if (!l.hello && now - l.connectedAt >= std::chrono::milliseconds(kHelloDeadlineMs)) silent.push_back(kv.first);
        else if (l.hello && !linkRoom(srv, l)) gone.push_back(l.id);
    }
    for (ENetPeer* p : silent) resetPeer(srv, p, "no hello in time");
    for (uint64_t id : gone) endLink(srv, id);
}

void roomTickAll(Server& srv) {
    serviceRooms(srv);
    Clock::time_point now = Clock::now();
    for (auto& kv : srv.rooms.byCode) roomTick(*kv.second, now);
    if (++srv.net.ticks % kRoomSweepTicks == 0) {
        roomsSweep(srv.rooms, now);
        sweepLinks(srv, now);
        roomLogLimits(srv.rooms, now);
    }
    deliverRooms(srv);
}

void startRoomTimer(Server& srv) {
    srv.roomTimer.expires_at(srv.net.nextTick);
    srv.roomTimer.async_wait([&srv](std::error_code ec) {
        if (ec || srv.stopping) return;
        const auto tick = std::chrono::microseconds(1000000 / kRoomTickHz);
        for (int i = 0; Clock::now() >= srv.net.nextTick; i++) {
            if (i == kRoomTicksCatchUp) {
                srv.net.nextTick = Clock::now() + tick;
                break;
            }
            histogramSince(metrics().tickLateness, srv.net.nextTick);
            Clock::time_point started = Clock::now();
            roomTickAll(srv);
            histogramSince(metrics().tickDuration, started);
            srv.net.nextTick += tick;
        }
        startRoomTimer(srv);
    });
}

// Inputs are taken in as they arrive, between the ticks.
void startRoomWake(Server& srv) {
    srv.roomWake.async_wait(asio::posix::stream_descriptor::wait_read, [&srv](std::error_code ec) {
        if (ec || srv.stopping) return;
        serviceRooms(srv);
        deliverRooms(srv);
        startRoomWake(srv);
    });
}

bool openRooms(Server& srv, std::string& error) {
    // ENet speaks IPv4 only: every address of the host is the nearest to "::".
    ENetAddress a = {};
    a.host = ENET_HOST_ANY;
    if (srv.cfg.host != "::" && enet_address_set_host_ip(&a, srv.cfg.host.c_str()) != 0) {
        error = "ENet binds IPv4 addresses only, not " + srv.cfg.host;
        return false;
    }
    a.port = static_cast<enet_uint16>(srv.cfg.roomPort);
    srv.net.host = enet_host_create(&a, (size_t)(srv.cfg.roomsMax * kRoomSizeMax), kRoomChannels, 0, 0);
    if (!srv.net.host) {
        error = "cannot bind UDP port " + std::to_string(srv.cfg.roomPort);
        return false;
    }
    if (enet_host_compress_with_range_coder(srv.net.host) != 0) {
        error = "no range coder";
        return false;
    }
    srv.net.port = srv.net.host->address.port;
    srv.net.publicPort = srv.cfg.roomPublicPort ? srv.cfg.roomPublicPort : srv.net.port;
    srv.rooms.size = srv.cfg.roomSize;
    srv.rooms.most = srv.cfg.roomsMax;
    srv.rooms.dev = srv.cfg.dev;
    if (srv.cfg.dev) logInfo("Developer's server (--dev): players' developer keys act in its rooms");
    int fd = dup(srv.net.host->socket);
    std::error_code ec;
    if (fd >= 0) srv.roomWake.assign(fd, ec);
    if (fd < 0 || ec) {
        error = "cannot watch the UDP socket";
        return false;
    }
    return true;
}

void closeRooms(Server& srv) {
    std::error_code ec;
    srv.roomTimer.cancel();
    srv.roomWake.cancel(ec);
    srv.roomWake.close(ec);
    if (!srv.net.host) return;
    for (auto& kv : srv.net.links) enet_peer_disconnect_now(kv.first, 0);
    srv.net.links.clear();
    srv.net.peers.clear();
    enet_host_flush(srv.net.host);
}

// ---- The lobby over the line link ----

void roomJoinLine(Server& srv, const SessionPtr& s, const ClientMsg& m) {
    RoomTicket t;
    int refused = roomJoin(srv.rooms, s->name, m.code, m.solo, Clock::now(), t);
    if (refused != kRefuseNone) {
        sendText(srv, s, lineRoomRefused(kRefusalReason[refused], kRefusalMessage[refused]));
        return;
    }
    // The goods come from the store, whatever the game says.
    auto held = srv.rooms.tickets.find(s->name);
    if (held != srv.rooms.tickets.end()) {
        held->second.ownsAK = s->progress.hasAK;
        held->second.ownsArmor = s->progress.hasArmor;
    }
    sendText(srv, s, lineRoomTicket(t.code, tokenHex(t.token), srv.net.publicPort, roomSizeOf(srv.rooms, t.code), t.slot));
    // A slot given up elsewhere by this join goes with its peer.
    sweepLinks(srv, Clock::now());
}

void roomListLine(Server& srv, const SessionPtr& s) {
    std::vector<RoomEntry> list;
    for (const RoomListing& r : roomList(srv.rooms)) list.push_back(RoomEntry{r.code, r.players, r.size, r.wave});
    sendText(srv, s, lineRoomList(list));
}

// The account is free again and the other players see the player go; the
// connection itself may stay a moment longer to say goodbye.
void signOut(Server& srv, const SessionPtr& s) {
    auto held = srv.signedIn.find(s->name);
    if (held != srv.signedIn.end() && held->second == s->id) {
        srv.signedIn.erase(held);
        // Bought grenades wait for a body only as long as the sign-in.
        srv.rooms.heldGrenades.erase(s->name);
    }
    if (s->inGame) {
        s->inGame = false;
        std::string left = linePlayerLeft(s->name);
        relay(srv, s, makeLine(left));
        if (srv.busOn) busPresence(srv.bus, left, s->name, true);
        logInfo("Left the game: %s", printable(s->name).c_str());
    }
}

// A sign-in still waiting for its turn goes with its connection.
void giveUpWaiting(Server& srv, const SessionPtr& s) {
    if (!s->waitingTurn) return;
    s->waitingTurn = false;
    accountWithdraw(srv.accountTurns, s->account, s->id);
    throttleFinished(srv.throttle, s->keys, false, false, Clock::now());
    wipe(s->waitingJob.password);
}

void closeSession(Server& srv, const SessionPtr& s, const char* why) {
    if (s->closed) return;
    s->closed = true;
    s->readTimer.cancel();
    std::error_code ec;
    s->sock.shutdown(tcp::socket::shutdown_both, ec);
    s->sock.close(ec);
    s->out.lines.clear();
    srv.sessions.erase(s->id);
    for (const AddressKey& k : s->keys) {
        auto count = srv.perAddress.find(k.key);
        if (count != srv.perAddress.end() && --count->second <= 0) srv.perAddress.erase(count);
    }
    giveUpWaiting(srv, s);
    for (auto& kv : srv.sessions) forgetSender(kv.second->out, s->id);
    // The player's room peer goes with the session; a newer session of the
    // same account keeps its own.
    auto current = srv.signedIn.find(s->name);
    if (!s->name.empty() && current != srv.signedIn.end() && current->second == s->id)
        endLink(srv, roomAccountGone(srv.rooms, s->name, Clock::now()));
    signOut(srv, s);
    if (s->loggedAlone || !s->name.empty()) {
        logInfo("Disconnected: %s%s%s (%s)", s->peer.c_str(), s->name.empty() ? "" : " ",
                printable(s->name).c_str(), why);
        return;
    }
    ChurnLog& churn = srv.churn[s->address];
    logGroupHold(churn.closes);
    churn.lastWhy = why;
}

// Says a last line, then closes once it is written (or the grace is over,
// for a peer that is not reading).
void retireSession(Server& srv, const SessionPtr& s, const char* code, const char* notice, int graceMs) {
    if (s->closed || s->retiring) return;
    signOut(srv, s);
    s->retiring = true;
    s->retireBy = Clock::now() + std::chrono::milliseconds(graceMs);
    sendText(srv, s, lineNotice(code, notice));
}

// ---- The network of servers (--redis) ----

// The account signed in on another server: its session here ends as it
// would for a second sign-in here.
void busSignedInElsewhere(Server& srv, const std::string& name) {
    auto held = srv.signedIn.find(name);
    if (held == srv.signedIn.end() || srv.stopping) return;
    auto old = srv.sessions.find(held->second);
    srv.signedIn.erase(held);
    if (old == srv.sessions.end()) return;
    logInfo("Replacing the session of %s from %s: signed in on another server", printable(name).c_str(),
            old->second->peer.c_str());
    retireSession(srv, old->second, kCodeReplaced, kReplacedNotice, kRetireGraceMs);
    sendText(srv, old->second, lineSignedOut(kSignedOutReplaced));
    // No newer session here takes the account's place in a room: it goes.
    endLink(srv, roomAccountGone(srv.rooms, name, Clock::now()));
}

// The name a player line of this type names, read off its fixed head as
// the servers write it; false for any other line or a name with escapes.
bool playerLineName(const std::string& line, const char* type, std::string& name) {
    std::string head = std::string("{\"type\":\"") + type + "\",\"data\":{\"username\":\"";
    if (line.compare(0, head.size(), head) != 0) return false;
    size_t end = line.find_first_of("\"\\", head.size());
    if (end == std::string::npos || line[end] != '"') return false;
    name = line.substr(head.size(), end - head.size());
    return true;
}

// Another server's presence or chat, to everyone in the game here. Its
// players' moves replace their older ones in a slow reader's queue, as
// this server's players' moves do: each gets a sender id of its own.
void busRemoteLine(Server& srv, const std::string& line) {
    if (srv.stopping) return;
    Line l = makeLine(line);
    std::string name;
    if (playerLineName(line, "player_moved", name)) {
        auto it = srv.remoteSenders.find(name);
        if (it == srv.remoteSenders.end()) it = srv.remoteSenders.emplace(name, srv.nextId++).first;
        for (auto& kv : srv.sessions) {
            const SessionPtr& o = kv.second;
            if (o->inGame && !o->closed) sendMove(srv, o, it->second, l);
        }
        return;
    }
    relay(srv, nullptr, l);
    if (!playerLineName(line, "player_left", name)) return;
    auto it = srv.remoteSenders.find(name);
    if (it == srv.remoteSenders.end()) return;
    for (auto& kv : srv.sessions) forgetSender(kv.second->out, it->second);
    srv.remoteSenders.erase(it);
}

// What the server list tells players to dial: a specific listen address
// as it is, else the machine's name.
std::string publicHost(const ServerConfig& cfg) {
    if (!cfg.publicAddress.empty()) return cfg.publicAddress;
    std::error_code ec;
    asio::ip::address a = asio::ip::make_address(cfg.host, ec);
    if (!ec && !a.is_unspecified()) return a.is_v6() ? "[" + cfg.host + "]" : cfg.host;
    return asio::ip::host_name(ec);
}

BusServer selfEntry(Server& srv) {
    BusServer e;
    e.id = srv.serverId;
    std::error_code ec;
    e.name = srv.cfg.serverName.empty() ? asio::ip::host_name(ec) : srv.cfg.serverName;
    e.tls = !srv.cfg.tlsCert.empty();
    std::string host = publicHost(srv.cfg);
    if (srv.cfg.noPlain)
        e.address = "tls://" + host + ":" + std::to_string(srv.secure.acceptor.local_endpoint(ec).port());
    else
        e.address = host + ":" + std::to_string(srv.plain.acceptor.local_endpoint(ec).port());
    e.players = static_cast<int>(srv.signedIn.size());
    e.rooms = static_cast<int>(roomList(srv.rooms).size());
    e.roomSize = srv.rooms.size;
    return e;
}

void startAnnounce(Server& srv) {
    if (srv.stopping) return;
    busAnnounce(srv.bus, selfEntry(srv));
    srv.announceTimer->expires_after(std::chrono::milliseconds(kAnnounceMs));
    srv.announceTimer->async_wait([&srv](std::error_code ec) {
        if (!ec) startAnnounce(srv);
    });
}

// Allowed before signing in: the game asks before it picks a server.
void serverListLine(Server& srv, const SessionPtr& s) {
    Clock::time_point now = Clock::now();
    if (s->askedServers && now - s->lastServerList < std::chrono::milliseconds(kServerListGapMs)) return;
    s->askedServers = true;
    s->lastServerList = now;
    std::vector<BusServer> servers;
    if (srv.busOn) servers = busServers(srv.bus);
    else servers.push_back(selfEntry(srv));
    std::vector<ListedServer> list;
    for (const BusServer& b : servers)
        list.push_back(ListedServer{b.name, b.address, b.tls, b.players, b.rooms, b.roomSize});
    sendText(srv, s, lineServerList(list));
}

// A name for this run that no other server of the network has.
std::string newServerId() {
    unsigned char bytes[8] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        auto t = Clock::now().time_since_epoch().count();
        for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    std::string hex;
    const char digits[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

bool startBus(Server& srv) {
    srv.serverId = newServerId();
    if (srv.cfg.redis.empty()) return true;
    Server* sp = &srv;
    BusEvents ev;
    ev.signedInElsewhere = [sp](const std::string& name) { busSignedInElsewhere(*sp, name); };
    ev.remoteLine = [sp](const std::string& line) { busRemoteLine(*sp, line); };
    std::string error;
    if (!busStart(srv.bus, srv.cfg.redis, srv.serverId, srv.io, std::move(ev), error)) {
        logError("Cannot start the bus: %s", error.c_str());
        return false;
    }
    srv.busOn = true;
    srv.announceTimer.reset(new asio::steady_timer(srv.io));
    startAnnounce(srv);
    return true;
}

// A limit hit: the log says so, at most every few seconds per session and
// kind, with how many since the last line.
void noteLimit(const SessionPtr& s, int& count, Clock::time_point& lastLog, const char* what,
               Clock::time_point now) {
    count++;
    if (now - lastLog < std::chrono::seconds(kLimitLogGapSec)) return;
    lastLog = now;
    logInfo("Limit: %d %s from %s %s", count, what, s->peer.c_str(), printable(s->name).c_str());
    count = 0;
}

// ---- Moderation: the operator's control socket and the moderators' commands ----

const char kSignedOutKicked[] = "kicked";

const char kReportLimitNotice[] = "Too many reports: not taken, slow down";
const char kNotAllowedNotice[] = "Only a moderator may do that";
const char kReportTakenNotice[] = "Report taken, thank you";
const char kBadCommandNotice[] = "Commands: /report NAME REASON; moderators also /kick NAME [REASON], /mute NAME [DURATION]";
const char kKickedWhy[] = "kicked";

const char kCommandMark = '/';
const char kKickCommand[] = "/kick";
const char kMuteCommand[] = "/mute";
const char kReportCommand[] = "/report";
const int kKickGraceMs = 1000;     // a kicked player's goodbye may take this long
const size_t kReportsListed = 100;

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        size_t end = text.find(' ', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? text.size() : end;
    }
    return out;
}

std::string commandWord(const std::string& msg) { return msg.substr(0, msg.find(' ')); }

// The words from the at-th on, as one text.
std::string joinedFrom(const std::vector<std::string>& w, size_t at) {
    std::string out;
    for (size_t i = at; i < w.size(); i++) out += (out.empty() ? "" : " ") + w[i];
    return out;
}

std::string untilWords(long long ends) { return ends == kForGood ? "for good" : "until " + untilText(ends) + " UTC"; }

bool stillMuted(const SessionPtr& s) {
    if (s->muteEnds < 0) return false;
    if (s->muteEnds == kForGood || nowUnix() < s->muteEnds) return true;
    s->muteEnds = -1;
    return false;
}

std::string muteNotice(long long ends) {
    std::string msg = ends == kForGood ? "Muted: your messages are not delivered" : "Muted until " + untilText(ends) + " UTC";
    return lineNotice(kCodeMuted, msg, NoticeFields{"", untilText(ends), ""});
}

void refuseBanned(Server& srv, const SessionPtr& s, const char* type, const std::string& name, const Standing& st) {
    std::string msg = "Banned";
    if (st.banEnds != kForGood) msg += " until " + untilText(st.banEnds) + " UTC";
    if (!st.reason.empty()) msg += ": " + st.reason;
    logInfo("Sign-in refused for %s from %s: banned %s", printable(name).c_str(), s->peer.c_str(),
            untilWords(st.banEnds).c_str());
    sendText(srv, s, lineRefused(type, kCodeBanned, msg, NoticeFields{st.reason, untilText(st.banEnds), ""}));
}

// The signed-in session of the account with this name in any spelling of
// it; null when none is here.
SessionPtr sessionNamed(Server& srv, const std::string& name) {
    std::string key;
    if (!nameKey(name, key)) return nullptr;
    for (auto& kv : srv.signedIn) {
        std::string k;
        if (!nameKey(kv.first, k) || k != key) continue;
        auto it = srv.sessions.find(kv.second);
        if (it != srv.sessions.end() && !it->second->closed && !it->second->retiring) return it->second;
    }
    return nullptr;
}

// The session says its last line and goes; the game is told not to dial
// back by itself.
void kickSession(Server& srv, const SessionPtr& s, const std::string& msg, const std::string& reason,
                 const std::string& issuer) {
    logInfo("Kicked: %s from %s by %s%s%s", printable(s->name).c_str(), s->peer.c_str(), printable(issuer).c_str(),
            reason.empty() ? "" : ": ", printable(reason).c_str());
    endLink(srv, roomAccountGone(srv.rooms, s->name, Clock::now()));
    signOut(srv, s);
    s->retiring = true;
    s->retireWhy = kKickedWhy;
    s->retireBy = Clock::now() + std::chrono::milliseconds(kKickGraceMs);
    sendText(srv, s, lineNotice(kCodeKicked, msg, NoticeFields{reason, "", ""}));
    sendText(srv, s, lineSignedOut(kSignedOutKicked));
}

std::string kickText(const std::string& reason) { return reason.empty() ? "Kicked" : "Kicked: " + reason; }

// What a worker read or wrote for a command, handed back to the loop.
struct DbAnswer {
    StoreStatus status = kStoreOk;
    bool found = false;
    std::string name;
    std::vector<StoreSanction> sanctions;
    std::vector<StoreReport> reports;
};

// work runs on a store worker, then on the loop; false (nothing run) when the
// workers take no more.
bool offLoop(Server& srv, std::function<DbAnswer()> work, std::function<void(const DbAnswer&)> then) {
    Server* sp = &srv;
    return storeJobsSubmit(srv.storeJobs, [sp, work, then] {
        DbAnswer a = work();
        asio::post(sp->io, [sp, a, then] {
            if (!sp->stopping) then(a);
        });
    });
}

const char kDbDown[] = "the database did not answer; nothing changed, try again";
const char kBusy[] = "the server is busy; try again";

// The account typed, found by its key; found false when there is none.
DbAnswer findAccount(Store& store, const std::string& typed) {
    DbAnswer a;
    std::string key;
    if (!nameKey(typed, key)) return a;
    a.status = storeFindAccount(store, key, a.found, a.name);
    return a;
}

// The mute goes to the store, then to the player if here.
void muteAccount(Server& srv, const std::string& typed, long long seconds, const std::string& issuer,
                 ControlAnswer answer) {
    Store* store = &srv.store;
    Server* sp = &srv;
    long long now = nowUnix();
    long long ends = seconds > 0 ? now + seconds : kForGood;
    bool queued = offLoop(
        srv,
        [store, typed, issuer, now, ends] {
            DbAnswer a = findAccount(*store, typed);
            std::string key;
            if (a.status != kStoreOk || !a.found || !nameKey(a.name, key)) return a;
            a.status = storePutSanction(*store, StoreSanction{kSanctionMute, key, issuer, now, "", ends});
            return a;
        },
        [sp, typed, issuer, ends, answer](const DbAnswer& a) {
            if (a.status != kStoreOk) return answer(false, kDbDown);
            if (!a.found) return answer(false, "no such player: " + typed);
            logInfo("Muted: %s %s by %s", printable(a.name).c_str(), untilWords(ends).c_str(), printable(issuer).c_str());
            if (SessionPtr s = sessionNamed(*sp, a.name)) {
                s->muteEnds = ends;
                sendText(*sp, s, muteNotice(ends));
            }
            answer(true, "Muted " + a.name + " " + untilWords(ends));
        });
    if (!queued) answer(false, kBusy);
}

void chatCommand(Server& srv, const SessionPtr& s, const std::string& msg) {
    std::vector<std::string> w = words(msg);
    const std::string& verb = w[0];
    auto notice = [&srv, s](const char* code, const std::string& text, const NoticeFields& fields = {}) {
        sendText(srv, s, lineNotice(code, text, fields));
    };
    bool moderation = verb == kKickCommand || verb == kMuteCommand;
    if (moderation && !s->moderator) return notice(kCodeNotAllowed, kNotAllowedNotice);
    long long seconds = 0;
    bool ok = w.size() >= 2 && (verb == kKickCommand || (verb == kMuteCommand && w.size() <= 3 &&
                                                        (w.size() == 2 || parseDuration(w[2], seconds))) ||
                                (verb == kReportCommand && w.size() >= 3));
    if (!ok) return notice(kCodeBadCommand, kBadCommandNotice);
    const std::string& target = w[1];
    std::string reason = cleanText(joinedFrom(w, 2), kMaxReasonBytes);
    SessionPtr other = sessionNamed(srv, target);
    if (moderation && !other) return notice(kCodeNoSuchPlayer, "No such player here: " + target, NoticeFields{"", "", target});
    if (verb == kKickCommand) return kickSession(srv, other, kickText(reason), reason, s->name);
    Server* sp = &srv;
    uint64_t id = s->id;
    // The answer goes to the session that asked, if it is still here.
    auto tell = [sp, id](const char* code, const std::string& text, const NoticeFields& fields) {
        auto it = sp->sessions.find(id);
        if (it != sp->sessions.end()) sendText(*sp, it->second, lineNotice(code, text, fields));
    };
    if (verb == kMuteCommand) {
        muteAccount(srv, other->name, seconds, s->name, [tell, target](bool done, const std::string& text) {
            if (!done) tell(kCodeNoSuchPlayer, text, NoticeFields{"", "", target});
        });
        return;
    }
    Store* store = &srv.store;
    std::string reporter = s->name;
    bool queued = offLoop(
        srv,
        [store, target, reporter, reason] {
            DbAnswer a = findAccount(*store, target);
            if (a.status == kStoreOk && a.found)
                a.status = storeAddReport(*store, StoreReport{reporter, a.name, reason, nowUnix()});
            return a;
        },
        [tell, target, reporter](const DbAnswer& a) {
            if (a.status == kStoreOk && !a.found)
                return tell(kCodeNoSuchPlayer, "No such player: " + target, NoticeFields{"", "", target});
            if (a.status != kStoreOk) return tell(kCodeReportLimit, "Report not taken, try again later", {});
            logInfo("Report: %s reported %s", printable(reporter).c_str(), printable(a.name).c_str());
            tell(kCodeReportTaken, kReportTakenNotice, NoticeFields{"", "", a.name});
        });
    if (!queued) notice(kCodeReportLimit, "Report not taken, try again later");
}

// ---- Commands of the control socket ----

struct LiveInt {
    const char* key;
    int ServerConfig::*field;
};
// What reload applies at once; every other key waits for a restart.
const LiveInt kLiveInts[] = {
    {"per-address", &ServerConfig::perAddress},
    {"accept-rate", &ServerConfig::acceptRate},
    {"accept-burst", &ServerConfig::acceptBurst},
    {"handshake-rate", &ServerConfig::handshakeRate},
    {"handshake-burst", &ServerConfig::handshakeBurst},
    {"signin-deadline", &ServerConfig::signInDeadlineSec},
    {"line-deadline", &ServerConfig::lineDeadlineSec},
    {"handshake-deadline", &ServerConfig::handshakeDeadlineSec},
    {"move-rate", &ServerConfig::moveRate},
    {"chat-rate", &ServerConfig::chatRate},
    {"chat-burst", &ServerConfig::chatBurst},
    {"registrations", &ServerConfig::registrationsPerHour},
    {"signins-at-once", &ServerConfig::signInsAtOnce},
    {"account-free", &ServerConfig::accountFreeFailures},
    {"account-delay", &ServerConfig::accountDelaySec},
    {"account-delay-max", &ServerConfig::accountDelayMaxSec},
    {"account-forget", &ServerConfig::accountForgetSec},
    {"guest-bytes", &ServerConfig::guestBytes},
    {"guest-lines", &ServerConfig::guestLines},
    {"player-bytes", &ServerConfig::playerBytes},
    {"player-lines", &ServerConfig::playerLines},
};
const char kMotdKey[] = "motd";

// The throttles keep copies of their settings.
void applyThrottles(Server& srv) {
    const ServerConfig& cfg = srv.cfg;
    srv.throttle.maxRegistrations = cfg.registrationsPerHour;
    srv.throttle.maxInFlight = cfg.signInsAtOnce;
    srv.accountTurns.freeFailures = cfg.accountFreeFailures;
    srv.accountTurns.firstDelay = std::chrono::seconds(cfg.accountDelaySec);
    srv.accountTurns.maxDelay = std::chrono::seconds(cfg.accountDelayMaxSec);
    srv.accountTurns.forgetAfter = std::chrono::seconds(cfg.accountForgetSec);
}

void reloadConfig(Server& srv, const ControlAnswer& answer) {
    ServerConfig fresh;
    std::vector<std::string> line = srv.cfg.commandLine;
    std::string program = "brakvel-server";
    std::vector<char*> argv = {&program[0]};
    for (std::string& w : line) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    if (parseArgs(static_cast<int>(line.size()) + 1, argv.data(), fresh) != 0)
        return answer(false, "the config file cannot be read or has a bad line (the server's log says which); "
                             "nothing changed");
    std::string applied, waiting;
    for (const std::string& key : configChangedKeys(srv.cfg, fresh)) {
        bool live = key == kMotdKey;
        for (const LiveInt& l : kLiveInts)
            if (key == l.key) {
                live = true;
                srv.cfg.*l.field = fresh.*l.field;
            }
        if (key == kMotdKey) srv.cfg.motd = fresh.motd;
        (live ? applied : waiting) += " " + key;
    }
    applyThrottles(srv);
    logInfo("Reloaded the config: applied%s; waiting for a restart:%s", applied.empty() ? " nothing" : applied.c_str(),
            waiting.empty() ? " nothing" : waiting.c_str());
    std::string text = "Reloaded. Applied:" + (applied.empty() ? std::string(" nothing") : applied);
    text += "\nNeed a restart, not applied:" + (waiting.empty() ? std::string(" nothing") : waiting);
    answer(true, text);
}

std::string durationWords(Clock::duration d) {
    long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    char buf[64];
    snprintf(buf, sizeof buf, "%lldd %02lld:%02lld:%02lld", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
    return buf;
}

std::string playersText(Server& srv) {
    std::string text = std::to_string(srv.signedIn.size()) + " players signed in here";
    Clock::time_point now = Clock::now();
    for (auto& kv : srv.signedIn) {
        auto it = srv.sessions.find(kv.second);
        if (it == srv.sessions.end()) continue;
        const SessionPtr& s = it->second;
        text += "\n" + printable(s->name) + "  " + s->peer + "  on for " + durationWords(now - s->connectedAt);
        if (s->moderator) text += "  moderator";
        if (stillMuted(s)) text += "  muted " + untilWords(s->muteEnds);
    }
    return text;
}

std::string roomsText(Server& srv) {
    std::vector<RoomListing> list = roomList(srv.rooms);
    std::string text = std::to_string(list.size()) + " rooms open";
    for (const RoomListing& r : list)
        text += "\n" + r.code + "  " + std::to_string(r.players) + "/" + std::to_string(r.size) + " players  wave " +
                std::to_string(r.wave);
    return text;
}

std::string sanctionText(const StoreSanction& x) {
    std::string what = x.kind == kSanctionBanAddress ? "address " : x.kind == kSanctionMute ? "mute " : "name ";
    std::string text = what + printable(x.target) + "  " + untilWords(x.endsAt) + "  by " + printable(x.issuedBy) +
                       " at " + untilText(x.issuedAt) + " UTC";
    if (!x.reason.empty()) text += ": " + printable(x.reason);
    return text;
}

// The target of ban and unban: an address or prefix, else an account.
struct BanTarget {
    bool address = false;
    std::string target;   // the stored form of an address
};

bool banTargetOf(const std::string& text, BanTarget& t, std::string& error) {
    t.address = looksLikeAddress(text);
    if (t.address) return parseAddressTarget(text, t.target, error);
    return true;
}

void banCommand(Server& srv, const std::vector<std::string>& w, const ControlAnswer& answer) {
    BanTarget t;
    std::string error;
    if (!banTargetOf(w[1], t, error)) return answer(false, error);
    long long seconds = 0;
    size_t reasonAt = 2;
    if (w.size() > 2 && looksLikeDuration(w[2])) {
        if (!parseDuration(w[2], seconds)) return answer(false, "bad duration \"" + w[2] + "\": say 45s, 30m, 2h or 7d");
        reasonAt = 3;
    }
    std::string reason = cleanText(joinedFrom(w, reasonAt), kMaxReasonBytes);
    long long now = nowUnix();
    long long ends = seconds > 0 ? now + seconds : kForGood;
    Store* store = &srv.store;
    Server* sp = &srv;
    std::string typed = w[1];
    bool queued = offLoop(
        srv,
        [store, t, typed, reason, now, ends] {
            DbAnswer a;
            std::string key = t.target;
            if (!t.address) {
                a = findAccount(*store, typed);
                if (a.status != kStoreOk || !a.found || !nameKey(a.name, key)) return a;
            }
            a.found = true;
            a.status = storePutSanction(
                *store, StoreSanction{t.address ? kSanctionBanAddress : kSanctionBanName, key, kOperatorIssuer, now,
                                      reason, ends});
            return a;
        },
        [sp, t, typed, reason, ends, answer](const DbAnswer& a) {
            if (a.status != kStoreOk) return answer(false, kDbDown);
            if (!a.found) return answer(false, "no such player: " + typed);
            std::string who = t.address ? t.target : a.name;
            logInfo("Banned: %s %s by operator%s%s", printable(who).c_str(), untilWords(ends).c_str(),
                    reason.empty() ? "" : ": ", printable(reason).c_str());
            std::string msg = "Banned";
            if (ends != kForGood) msg += " until " + untilText(ends) + " UTC";
            if (!reason.empty()) msg += ": " + reason;
            std::vector<SessionPtr> hit;
            for (auto& kv : sp->signedIn) {
                auto it = sp->sessions.find(kv.second);
                if (it == sp->sessions.end() || it->second->retiring) continue;
                const SessionPtr& s = it->second;
                if (t.address ? addressInTarget(s->ip, t.target) : s->name == a.name) hit.push_back(s);
            }
            for (const SessionPtr& s : hit) kickSession(*sp, s, msg, reason, kOperatorIssuer);
            answer(true, "Banned " + who + " " + untilWords(ends) + (hit.empty() ? "" : "; " + std::to_string(hit.size()) +
                                                                     " signed-in players kicked"));
        });
    if (!queued) answer(false, kBusy);
}

// unban and unmute: the sanction of that kind goes.
void liftCommand(Server& srv, const std::string& typed, bool mute, const ControlAnswer& answer) {
    BanTarget t;
    std::string error;
    if (!mute && !banTargetOf(typed, t, error)) return answer(false, error);
    Store* store = &srv.store;
    Server* sp = &srv;
    bool queued = offLoop(
        srv,
        [store, t, typed, mute] {
            DbAnswer a;
            std::string key = t.target;
            if (!t.address && !nameKey(typed, key)) return a;
            a.status = storeDropSanction(*store, mute ? kSanctionMute : t.address ? kSanctionBanAddress : kSanctionBanName,
                                         key, a.found);
            return a;
        },
        [sp, t, typed, mute, answer](const DbAnswer& a) {
            if (a.status != kStoreOk) return answer(false, kDbDown);
            std::string what = t.address ? t.target : typed;
            if (!a.found) return answer(false, std::string(mute ? "no mute on " : "no ban on ") + what);
            if (mute)
                if (SessionPtr s = sessionNamed(*sp, typed)) s->muteEnds = -1;
            logInfo("%s: %s by operator", mute ? "Unmuted" : "Unbanned", printable(what).c_str());
            answer(true, std::string(mute ? "Unmuted " : "Unbanned ") + what);
        });
    if (!queued) answer(false, kBusy);
}

void roleCommand(Server& srv, const std::string& typed, const std::string& role, const ControlAnswer& answer) {
    if (role != kRoleModerator && role != kRolePlayer)
        return answer(false, "a role is \"moderator\" or \"player\", not \"" + role + "\"");
    Store* store = &srv.store;
    Server* sp = &srv;
    bool moderator = role == kRoleModerator;
    bool queued = offLoop(
        srv,
        [store, typed, moderator] {
            DbAnswer a = findAccount(*store, typed);
            std::string key;
            if (a.status == kStoreOk && a.found && nameKey(a.name, key))
                a.status = storeSetRole(*store, key, moderator ? kRoleModerator : "");
            return a;
        },
        [sp, typed, role, moderator, answer](const DbAnswer& a) {
            if (a.status != kStoreOk) return answer(false, kDbDown);
            if (!a.found) return answer(false, "no such player: " + typed);
            if (SessionPtr s = sessionNamed(*sp, a.name)) s->moderator = moderator;
            logInfo("Role: %s is now a %s", printable(a.name).c_str(), role.c_str());
            answer(true, a.name + " is now a " + role);
        });
    if (!queued) answer(false, kBusy);
}

void listCommand(Server& srv, bool reports, const ControlAnswer& answer) {
    Store* store = &srv.store;
    bool queued = offLoop(
        srv,
        [store, reports] {
            DbAnswer a;
            a.status = reports ? storeReports(*store, kReportsListed, a.reports)
                               : storeActiveSanctions(*store, nowUnix(), a.sanctions);
            return a;
        },
        [reports, answer](const DbAnswer& a) {
            if (a.status != kStoreOk) return answer(false, kDbDown);
            std::string text;
            if (reports) {
                text = std::to_string(a.reports.size()) + " reports (newest first, at most " +
                       std::to_string(kReportsListed) + ")";
                for (const StoreReport& r : a.reports)
                    text += "\n" + untilText(r.madeAt) + " UTC  " + printable(r.reporter) + " reported " +
                            printable(r.target) + ": " + printable(r.reason);
            } else {
                text = "bans and mutes in force:";
                for (const StoreSanction& x : a.sanctions) text += "\n" + sanctionText(x);
                if (a.sanctions.empty()) text += " none";
            }
            answer(true, text);
        });
    if (!queued) answer(false, kBusy);
}

void statusCommand(Server& srv, const ControlAnswer& answer) {
    Store* store = &srv.store;
    Server* sp = &srv;
    bool queued = offLoop(
        srv,
        [store] {
            DbAnswer a;
            a.status = storePing(*store);
            return a;
        },
        [sp, answer](const DbAnswer& a) {
            Server& srv = *sp;
            std::string text = std::string("brakvel-server ") + BRAKVEL_SERVER_VERSION;
            text += "\nuptime " + durationWords(Clock::now() - srv.startedAt);
            text += "\nplayers " + std::to_string(srv.signedIn.size());
            text += "\nrooms " + std::to_string(roomList(srv.rooms).size());
            text += std::string("\ndatabase ") + storeKindName(srv.store) + " " + storeTargetText(srv.store) + ": " +
                    (a.status == kStoreOk ? "answering" : "not answering");
            text += "\nnetwork " + (srv.busOn ? "through Redis " + srv.cfg.redis : std::string("none (this server alone)"));
            answer(true, text);
        });
    if (!queued) answer(false, kBusy);
}

struct CtlVerb {
    const char* name;
    size_t least, most;   // words after the verb
    const char* usage;
};
const size_t kAnyWords = SIZE_MAX;
const CtlVerb kCtlVerbs[] = {
    {"players", 0, 0, "players"},
    {"rooms", 0, 0, "rooms"},
    {"status", 0, 0, "status"},
    {"kick", 1, kAnyWords, "kick NAME [REASON]"},
    {"ban", 1, kAnyWords, "ban NAME|ADDRESS[/PREFIX] [DURATION] [REASON]"},
    {"unban", 1, 1, "unban NAME|ADDRESS[/PREFIX]"},
    {"bans", 0, 0, "bans"},
    {"mute", 1, 2, "mute NAME [DURATION]"},
    {"unmute", 1, 1, "unmute NAME"},
    {"say", 1, kAnyWords, "say TEXT"},
    {"reload", 0, 0, "reload"},
    {"role", 2, 2, "role NAME moderator|player"},
    {"reports", 0, 0, "reports"},
};

void controlCommand(Server& srv, const std::vector<std::string>& w, const ControlAnswer& answer) {
    if (srv.stopping) return answer(false, "the server is stopping");
    const CtlVerb* verb = nullptr;
    for (const CtlVerb& v : kCtlVerbs)
        if (w[0] == v.name) verb = &v;
    if (!verb) {
        std::string known;
        for (const CtlVerb& v : kCtlVerbs) known += std::string(known.empty() ? "" : ", ") + v.name;
        return answer(false, "unknown command \"" + w[0] + "\"; the commands: " + known);
    }
    if (w.size() - 1 < verb->least || w.size() - 1 > verb->most)
        return answer(false, std::string("usage: ") + verb->usage);
    const std::string& cmd = w[0];
    if (cmd == "players") return answer(true, playersText(srv));
    if (cmd == "rooms") return answer(true, roomsText(srv));
    if (cmd == "status") return statusCommand(srv, answer);
    if (cmd == "bans" || cmd == "reports") return listCommand(srv, cmd == "reports", answer);
    if (cmd == "reload") return reloadConfig(srv, answer);
    if (cmd == "ban") return banCommand(srv, w, answer);
    if (cmd == "unban" || cmd == "unmute") return liftCommand(srv, w[1], cmd == "unmute", answer);
    if (cmd == "role") return roleCommand(srv, w[1], w[2], answer);
    if (cmd == "mute") {
        long long seconds = 0;
        if (w.size() == 3 && !parseDuration(w[2], seconds))
            return answer(false, "bad duration \"" + w[2] + "\": say 45s, 30m, 2h or 7d");
        return muteAccount(srv, w[1], seconds, kOperatorIssuer, answer);
    }
    if (cmd == "kick") {
        SessionPtr s = sessionNamed(srv, w[1]);
        if (!s) return answer(false, "no player " + w[1] + " is signed in here");
        std::string reason = cleanText(joinedFrom(w, 2), kMaxReasonBytes);
        std::string name = s->name;
        kickSession(srv, s, kickText(reason), reason, kOperatorIssuer);
        return answer(true, "Kicked " + name);
    }
    // say
    std::string text = cleanText(joinedFrom(w, 1), kMaxChatBytes);
    Line line = makeLine(lineNotice(kCodeOperator, text));
    size_t told = 0;
    for (auto& kv : srv.signedIn) {
        auto it = srv.sessions.find(kv.second);
        if (it != srv.sessions.end() && sendTo(srv, it->second, line)) told++;
    }
    logInfo("Said to %zu players: %s", told, printable(text).c_str());
    answer(true, "Said to " + std::to_string(told) + " players");
}

bool startControl(Server& srv) {
    std::string path = controlSocketPath(srv.cfg), error;
    Server* sp = &srv;
    if (!controlOpen(srv.control, srv.io, path,
                     [sp](const std::vector<std::string>& w, ControlAnswer answer) { controlCommand(*sp, w, answer); },
                     error)) {
        logError("Cannot open the control socket: %s", error.c_str());
        return false;
    }
    logInfo("Control socket: %s (this user and root only)", path.c_str());
    return true;
}

void refuseSignIn(Server& srv, const SessionPtr& s, const char* resultType, const std::string& user,
                  const char* code, const char* message) {
    logInfo("Sign-in refused for %s from %s: %s", refusedName(user).c_str(), s->peer.c_str(), message);
    sendText(srv, s, lineRefused(resultType, code, message));
}

void authDone(Server& srv, uint64_t id, const AddressKeys& keys, bool isRegister, const std::string& user,
              const std::string& account, const AuthResult& r);

// Hands a sign-in or registration to the hashing workers.
void submitCheck(Server& srv, const SessionPtr& s, AuthJob job) {
    Server* sp = &srv;
    uint64_t id = s->id;
    AddressKeys keys = s->keys;
    bool isRegister = job.isRegister;
    std::string user = job.user, account = s->account;
    // The worker holds only the id: sessions live and die on the loop thread.
    job.done = [sp, id, keys, isRegister, user, account](const AuthResult& r) {
        asio::post(sp->io, [sp, id, keys, isRegister, user, account, r] {
            authDone(*sp, id, keys, isRegister, user, account, r);
        });
    };
    if (accountsSubmit(srv.accounts, std::move(job))) return;
    countSignIn(isRegister ? kSignInRegister : kSignInLogin, kSignInBusy);
    Clock::time_point now = Clock::now();
    s->authPending = false;
    throttleFinished(srv.throttle, keys, isRegister, false, now);
    if (!isRegister) accountFinished(srv.accountTurns, account, kAccountNotChecked, now);
    refuseSignIn(srv, s, isRegister ? "register_result" : "login_result", user, kCodeServerBusy,
                 "Server busy, try again later");
}

// The sign-ins whose turn at their name has come go to the workers.
void startDueSignIns(Server& srv, Clock::time_point now) {
    if (srv.stopping) return;
    for (const AccountCall& call : accountDue(srv.accountTurns, now)) {
        auto found = srv.sessions.find(call.ticket);
        if (found == srv.sessions.end() || !found->second->waitingTurn) {
            accountFinished(srv.accountTurns, call.name, kAccountNotChecked, now);
            continue;
        }
        SessionPtr s = found->second;
        s->waitingTurn = false;
        AuthJob job = std::move(s->waitingJob);
        s->waitingJob = AuthJob();
        submitCheck(srv, s, std::move(job));
    }
}

SignInResult signInResultOf(const AuthResult& r) {
    if (r.ok) return kSignInOk;
    if (r.wrongPassword) return kSignInWrong;
    if (r.taken) return kSignInTaken;
    if (r.unavailable) return kSignInUnavailable;
    return kSignInFailed;
}

AccountOutcome outcomeOf(const AuthResult& r) {
    if (r.ok) return kAccountRightPassword;
    return r.wrongPassword ? kAccountWrongPassword : kAccountNotChecked;
}

void authDone(Server& srv, uint64_t id, const AddressKeys& keys, bool isRegister, const std::string& user,
              const std::string& account, const AuthResult& r) {
    Clock::time_point now = Clock::now();
    countSignIn(isRegister ? kSignInRegister : kSignInLogin, signInResultOf(r));
    throttleFinished(srv.throttle, keys, isRegister, !r.ok && r.wrongPassword, now);
    if (!isRegister) {
        accountFinished(srv.accountTurns, account, outcomeOf(r), now);
        startDueSignIns(srv, now);
    }
    auto found = srv.sessions.find(id);
    if (found == srv.sessions.end() || srv.stopping) return;   // hung up meanwhile
    SessionPtr s = found->second;
    s->authPending = false;
    if (s->retiring) return;
    const char* type = isRegister ? "register_result" : "login_result";
    if (!r.ok) {
        refuseSignIn(srv, s, type, user, r.code, r.message.c_str());
        return;
    }
    // The account's stored spelling, which may be the NFC form of the typed one.
    const std::string& name = r.name.empty() ? user : r.name;
    if (r.standing.banned) {
        refuseBanned(srv, s, type, name, r.standing);
        return;
    }
    // Checked after the password, so a wrong one never touches the player
    // who is on. The older session is most likely a connection that died
    // half-open: the newer one wins at once.
    auto held = srv.signedIn.find(name);
    if (held != srv.signedIn.end()) {
        auto old = srv.sessions.find(held->second);
        if (old != srv.sessions.end()) {
            logInfo("Replacing the session of %s from %s", printable(name).c_str(), old->second->peer.c_str());
            retireSession(srv, old->second, kCodeReplaced, kReplacedNotice, kRetireGraceMs);
            // The chat line is for the player; signed_out keeps the old
            // game from dialling back and taking the account over in turn.
            sendText(srv, old->second, lineSignedOut(kSignedOutReplaced));
        }
        srv.signedIn.erase(name);
    }
    s->name = name;
    srv.signedIn[name] = s->id;
    if (srv.busOn) busSignedIn(srv.bus, name);
    logInfo("Signed in: %s from %s", printable(name).c_str(), s->peer.c_str());
    sendText(srv, s, lineResult(type, true, r.message));
    s->progress = r.progress;
    sendText(srv, s, lineProgress(s->progress));
    s->moderator = r.standing.moderator;
    s->muteEnds = r.standing.muteEnds;
    if (!srv.cfg.motd.empty()) sendText(srv, s, lineNotice(kCodeOperator, srv.cfg.motd));
}

// ---- The shop, over the store ----

const char* const kBuyReason[] = {"done", "not_enough", "owned", "unavailable", "bad_item"};   // by BuyOutcome
const char kBuyBusy[] = "busy";

void buyDone(Server& srv, uint64_t id, const std::string& account, int good, BuyOutcome outcome,
             const Progress& after) {
    auto found = srv.sessions.find(id);
    SessionPtr s = found == srv.sessions.end() ? nullptr : found->second;
    bool live = s && !s->closed && !s->retiring && s->name == account;
    if (outcome == kBuyDone) {
        logInfo("Bought: %s by %s", kGoodWireName[good], printable(account).c_str());
        // A grenade with no body to go to waits for the next one, while
        // the session that bought it lasts.
        if (!roomGiveGood(srv.rooms, account, good) && good == kGoodGrenade && live)
            srv.rooms.heldGrenades[account]++;
    }
    if (!s) return;
    s->buying = false;
    if (!live) return;
    sendText(srv, s, lineBuyResult(outcome == kBuyDone, kGoodWireName[good], kBuyReason[outcome]));
    if (outcome != kBuyDone) return;
    s->progress = after;
    sendText(srv, s, lineProgress(after));
}

// The price is checked and paid by the store on a worker; the answer comes
// back to the loop.
void buyLine(Server& srv, const SessionPtr& s, const ClientMsg& m) {
    int good = goodFromWireName(m.item.c_str());
    if (good == kGoodCount) {
        sendText(srv, s, lineBuyResult(false, "", kBuyReason[kBuyBadItem]));
        return;
    }
    if (s->buying) {
        sendText(srv, s, lineBuyResult(false, kGoodWireName[good], kBuyBusy));
        return;
    }
    Server* sp = &srv;
    uint64_t id = s->id;
    std::string account = s->name;
    s->buying = storeJobsSubmit(srv.storeJobs, [sp, id, account, good] {
        Progress after = {};
        BuyOutcome outcome = storeBuy(sp->store, account, good, after);
        asio::post(sp->io, [sp, id, account, good, outcome, after] { buyDone(*sp, id, account, good, outcome, after); });
    });
    if (!s->buying) sendText(srv, s, lineBuyResult(false, kGoodWireName[good], kBuyBusy));
}

// What the rooms' players earned goes to their accounts, in order.
void creditRooms(Server& srv) {
    for (const RoomCredit& c : roomTakeCredits(srv.rooms)) {
        StoreCredit sc;
        sc.account = c.account;
        sc.hips = c.hips;
        sc.kills = c.kills;
        sc.bestWave = c.bestWave;
        sc.runsPlayed = c.runsPlayed;
        sc.runsWon = c.runsWon;
        storeJobsCredit(srv.storeJobs, std::move(sc));
    }
}

// The name guesses are counted at: its NFC form, as sign-in finds accounts,
// and no longer than an account's name may be.
std::string accountName(const std::string& typed) {
    std::string name;
    if (!nameNfc(typed, name)) name = typed;
    cutUtf8(name, kMaxNameBytes);
    return name;
}

void signIn(Server& srv, const SessionPtr& s, bool isRegister, ClientMsg& m) {
    const char* type = isRegister ? "register_result" : "login_result";
    SignInKind kind = isRegister ? kSignInRegister : kSignInLogin;
    if (s->authPending) return;   // one answer at a time; the game never asks twice
    if (!s->name.empty()) {
        countSignIn(kind, kSignInInvalid);
        refuseSignIn(srv, s, type, m.username, kCodeAlreadySignedIn, "Already signed in");
        return;
    }
    if (isRegister) {
        const char* problem = usernameProblem(m.username);
        const char* code = usernameProblemCode(problem);
        if (!problem && m.password.empty()) problem = "Password must not be empty", code = kCodeBadPassword;
        if (!problem && passwordHoldsNul(m.password)) problem = kNulPasswordProblem, code = kCodeBadPassword;
        if (problem) {
            countSignIn(kind, kSignInInvalid);
            refuseSignIn(srv, s, type, m.username, code, problem);
            return;
        }
    }
    Clock::time_point now = Clock::now();
    ThrottleVerdict v = throttleCheck(srv.throttle, s->keys, isRegister, now);
    if (v != kThrottleAllow) {
        countSignIn(kind, kSignInThrottled);
        logInfo("Limit: sign-in throttle for %s", s->address.c_str());
        refuseSignIn(srv, s, type, m.username, throttleCode(v), throttleMessage(v));
        return;
    }
    AuthJob job;
    job.isRegister = isRegister;
    job.user = m.username;
    job.address = s->address;
    job.ip = s->ip.to_string();
    job.password.swap(m.password);
    s->authPending = true;
    throttleStarted(srv.throttle, s->keys, isRegister, now);
    if (isRegister) {
        submitCheck(srv, s, std::move(job));
        return;
    }
    // Turns at a name are shared by the widest key, so that fresh /64s of
    // one site do not each count as a new address.
    s->account = accountName(m.username);
    if (accountAsk(srv.accountTurns, s->account, s->id, s->keys.back().key, now)) {
        submitCheck(srv, s, std::move(job));
        return;
    }
    s->waitingJob = std::move(job);
    s->waitingTurn = true;
    auto wait = std::chrono::ceil<std::chrono::seconds>(accountNextTurn(srv.accountTurns, s->account, now) - now);
    logInfo("Limit: sign-in at %s from %s waits its turn at that name, due in %lld s", refusedName(m.username).c_str(),
            s->peer.c_str(), static_cast<long long>(wait.count()));
}

void joinGame(Server& srv, const SessionPtr& s) {
    if (s->name.empty() || s->inGame) return;
    std::vector<PlayerEntry> others;
    for (auto& kv : srv.sessions) {
        const SessionPtr& o = kv.second;
        if (o != s && o->inGame && !o->closed) others.push_back(PlayerEntry{o->name, o->pos});
    }
    if (srv.busOn)
        for (PlayerEntry& e : busRemotePlayers(srv.bus)) others.push_back(std::move(e));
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
    std::string joined = linePlayer("player_joined", s->name, s->pos);
    relay(srv, s, makeLine(joined));
    if (srv.busOn) busPresence(srv.bus, joined, s->name, false);
    logInfo("Joined the game: %s (%zu others)", printable(s->name).c_str(), others.size());
}

void chat(Server& srv, const SessionPtr& s, std::string& msg) {
    Clock::time_point now = Clock::now();
    // Commands share the chat's rate: a report cannot be flooded either.
    bool command = msg[0] == kCommandMark;
    if (!rateTake(s->chat, srv.cfg.chatRate, srv.cfg.chatBurst, now)) {
        countRefusal(kLimitChatRate);
        noteLimit(s, s->chatRefused, s->lastChatLog, "chat lines refused", now);
        // The sender learns it, but a flood does not get a flood of notices.
        if (now - s->lastChatNotice >= std::chrono::milliseconds(kChatNoticeGapMs)) {
            s->lastChatNotice = now;
            if (command && commandWord(msg) == kReportCommand)
                sendText(srv, s, lineNotice(kCodeReportLimit, kReportLimitNotice));
            else
                sendText(srv, s, lineNotice(kCodeChatLimit, kChatLimitNotice));
        }
        return;
    }
    if (command) {
        chatCommand(srv, s, msg);
        return;
    }
    if (stillMuted(s)) {
        if (now - s->lastChatNotice >= std::chrono::milliseconds(kChatNoticeGapMs)) {
            s->lastChatNotice = now;
            sendText(srv, s, muteNotice(s->muteEnds));
        }
        return;
    }
    cutUtf8(msg, kMaxChatBytes);
    std::string line = lineChat(s->name, msg);
    relay(srv, s, makeLine(line));
    if (srv.busOn) busChat(srv.bus, line);
}

// Moves read in one piece are relayed once, as the newest of them: a server
// that falls behind on reading then catches up instead of relaying each
// step to every player. Anything else the player says goes after it.
void relayPendingMove(Server& srv, const SessionPtr& s) {
    if (!s->movePending) return;
    s->movePending = false;
    if (!s->inGame) return;
    std::string moved = linePlayer("player_moved", s->name, s->pos);
    relayMove(srv, s, makeLine(moved));
    if (srv.busOn) busPresence(srv.bus, moved, s->name, false);
}

// Every name that goes out is the one the connection signed in with; the
// names a message carries are never looked at.
void handleLine(Server& srv, const SessionPtr& s, const std::string& line) {
    metrics().messagesIn.fetch_add(1, std::memory_order_relaxed);
    ClientMsg m;
    if (!parseClientLine(line, m)) return;
    if (m.type == "login" || m.type == "register") {
        if (m.hasCredentials) signIn(srv, s, m.type == "register", m);
    } else if (m.type == "server_list") {
        serverListLine(srv, s);
    } else if (m.type == "join_game") {
        joinGame(srv, s);
    } else if (m.type == "move") {
        if (!s->inGame || !m.hasPos) return;
        Clock::time_point now = Clock::now();
        if (!rateTake(s->moves, srv.cfg.moveRate, srv.cfg.moveRate, now)) {
            countRefusal(kLimitMoveRate);
            noteLimit(s, s->movesDropped, s->lastMoveLog, "moves dropped", now);
            return;
        }
        s->pos = m.pos;
        s->movePending = true;
    } else if (m.type == "chat") {
        if (!s->inGame || !m.hasMsg || m.msg.empty()) return;
        relayPendingMove(srv, s);
        chat(srv, s, m.msg);
    } else if (m.type == "buy") {
        if (s->name.empty()) return;
        relayPendingMove(srv, s);
        buyLine(srv, s, m);
    } else if (m.type == "room_join" || m.type == "room_leave" || m.type == "room_list") {
        if (s->name.empty()) return;
        relayPendingMove(srv, s);
        if (m.type == "room_join") roomJoinLine(srv, s, m);
        else if (m.type == "room_leave") endLink(srv, roomLeave(srv.rooms, s->name));
        else roomListLine(srv, s);
    }
}

ReadRates readRates(const Server& srv, const SessionPtr& s) {
    const ServerConfig& c = srv.cfg;
    if (s->name.empty()) return ReadRates{static_cast<double>(c.guestBytes), static_cast<double>(c.guestLines)};
    return ReadRates{static_cast<double>(c.playerBytes), static_cast<double>(c.playerLines)};
}

// The whole lines in pending, as many as the line budget allows; the rest
// wait there for it. fresh: pending was empty before this read.
void handleLines(Server& srv, const SessionPtr& s, bool fresh) {
    budgetRefill(s->budget, readRates(srv, s), Clock::now());
    s->linesWaiting = false;
    size_t start = 0;
    for (;;) {
        size_t lf = s->pending.find('\n', start);
        if (lf == std::string::npos) break;
        if (lf - start > kMaxClientLine) {
            countRefusal(kLimitLineSize);
            closeSession(srv, s, "line over 4096 bytes");
            return;
        }
        if (!budgetTakeLine(s->budget)) {
            s->linesWaiting = true;
            break;
        }
        handleLine(srv, s, s->pending.substr(start, lf - start));
        if (s->closed || s->retiring) return;
        start = lf + 1;
    }
    relayPendingMove(srv, s);
    s->pending.erase(0, start);
    // The line deadline runs from the first byte of the line now unfinished.
    if (!s->pending.empty() && (fresh || start > 0)) s->lineSince = Clock::now();
    // Only the waiting lines hold a line feed.
    size_t unfinished = s->linesWaiting ? s->pending.size() - s->pending.rfind('\n') - 1 : s->pending.size();
    if (unfinished > kMaxClientLine) {
        countRefusal(kLimitLineSize);
        closeSession(srv, s, "line over 4096 bytes");
    }
}

void takeBytes(Server& srv, const SessionPtr& s, size_t n) {
    bool fresh = s->pending.empty();
    s->pending.append(s->readBuf.data(), n);
    handleLines(srv, s, fresh);
}

template <class Handler>
void readSome(const SessionPtr& s, size_t n, Handler h) {
    if (s->tls)
        s->tls->async_read_some(asio::buffer(s->readBuf.data(), n), h);
    else
        s->sock.async_read_some(asio::buffer(s->readBuf.data(), n), h);
}

void continueReading(Server& srv, const SessionPtr& s);

void startRead(Server& srv, const SessionPtr& s, size_t n) {
    readSome(s, n, [&srv, s](std::error_code ec, size_t got) {
        if (s->closed || srv.stopping || s->retiring) return;
        if (ec) {
            bool eof = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
            closeSession(srv, s, eof ? "closed by the client" : "receive failed");
            return;
        }
        budgetSpendBytes(s->budget, got);
        metrics().bytesIn.fetch_add(got, std::memory_order_relaxed);
        try {
            takeBytes(srv, s, got);
        } catch (const std::exception& e) {
            logError("Error on %s: %s", s->peer.c_str(), e.what());
            closeSession(srv, s, "server error");
        }
        continueReading(srv, s);
    });
}

// Lines left waiting first, then a read if the budget allows one; else the
// connection is not read (nor its lines handled) until it does.
void continueReading(Server& srv, const SessionPtr& s) {
    if (s->closed || srv.stopping || s->retiring) return;
    if (s->linesWaiting) {
        try {
            handleLines(srv, s, false);
        } catch (const std::exception& e) {
            logError("Error on %s: %s", s->peer.c_str(), e.what());
            closeSession(srv, s, "server error");
        }
        if (s->closed || s->retiring) return;
    }
    ReadRates rates = readRates(srv, s);
    Clock::time_point now = Clock::now();
    budgetRefill(s->budget, rates, now);
    size_t n = budgetReadSize(s->budget, rates, s->readBuf.size());
    if (!s->linesWaiting && n > 0) {
        startRead(srv, s, n);
        return;
    }
    noteLimit(s, s->readsHeld, s->lastReadLog, "reads held back by the input budget", now);
    s->readPaused = true;
    s->readTimer.expires_after(budgetWait(s->budget, rates));
    s->readTimer.async_wait([&srv, s](std::error_code e) {
        if (e) return;
        s->readPaused = false;
        continueReading(srv, s);
    });
}

std::string endpointText(const tcp::endpoint& ep) {
    std::string a = ep.address().to_string();
    if (ep.address().is_v6()) a = "[" + a + "]";
    return a + ":" + std::to_string(ep.port());
}

// Half-open connections are found by the kernel's probes.
void keepAlive(tcp::socket& sock) {
    std::error_code ec;
    sock.set_option(asio::socket_base::keep_alive(true), ec);
    int fd = sock.native_handle();
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSec, sizeof kKeepAliveIdleSec);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSec, sizeof kKeepAliveIntervalSec);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

// A refusal of this address: logged now if its last line is a few seconds
// old, with how many were refused since.
void noteRefusal(Server& srv, const std::string& address, const char* why, Clock::time_point now) {
    int told = logGroupTake(srv.refusals[address], now);
    if (told > 0) logInfo("Limit: refused %d connections from %s: %s", told, address.c_str(), why);
}

const char kMoreConnected[] = "Connected: %d more from %s, not logged one by one";

// A new connection's line, or its count (see ChurnLog); true when it had a
// line of its own.
bool noteConnected(Server& srv, const SessionPtr& s, bool tls, Clock::time_point now) {
    int told = logGroupTake(srv.churn[s->address].connects, now);
    if (told == 0) return false;
    if (told > 1) logInfo(kMoreConnected, told - 1, s->address.c_str());
    logInfo("Connected: %s%s", s->peer.c_str(), tls ? " (TLS)" : "");
    return true;
}

// What the log groups hold, once their few seconds are over, or all of it
// when the server stops; groups with nothing more to tell are forgotten.
void tellHeldEvents(Server& srv, Clock::time_point now, bool all) {
    for (auto it = srv.refusals.begin(); it != srv.refusals.end();) {
        if (int told = logGroupDue(it->second, now, all))
            logInfo("Limit: refused %d connections from %s", told, it->first.c_str());
        it = logGroupQuiet(it->second, now) ? srv.refusals.erase(it) : std::next(it);
    }
    for (auto it = srv.churn.begin(); it != srv.churn.end();) {
        ChurnLog& c = it->second;
        if (int told = logGroupDue(c.connects, now, all)) logInfo(kMoreConnected, told, it->first.c_str());
        if (int told = logGroupDue(c.closes, now, all))
            logInfo("Disconnected: %d more from %s that never signed in (the last: %s)", told, it->first.c_str(),
                    c.lastWhy);
        it = logGroupQuiet(c.connects, now) && logGroupQuiet(c.closes, now) ? srv.churn.erase(it) : std::next(it);
    }
}

// Forgets addresses whose bucket is full again, and tells what the log
// groups held back.
void forgetQuietAddresses(Server& srv, Clock::time_point now) {
    std::chrono::duration<double> refill(static_cast<double>(srv.cfg.acceptBurst) / srv.cfg.acceptRate);
    for (auto it = srv.acceptRate.begin(); it != srv.acceptRate.end();)
        it = now - it->second.last >= refill ? srv.acceptRate.erase(it) : std::next(it);
    std::chrono::duration<double> handshakeRefill(static_cast<double>(srv.cfg.handshakeBurst) / srv.cfg.handshakeRate);
    for (auto it = srv.handshakeRate.begin(); it != srv.handshakeRate.end();)
        it = now - it->second.last >= handshakeRefill ? srv.handshakeRate.erase(it) : std::next(it);
    tellHeldEvents(srv, now, false);
}

// The caps, checked before any byte is read: over one, the connection is
// closed at once. Each key of the peer's counts, the wider ones with their
// share.
bool admit(Server& srv, const std::string& peer, const AddressKeys& keys, bool tls) {
    Clock::time_point now = Clock::now();
    if (const AddressKey* k = rateTakeAll(srv.acceptRate, keys, srv.cfg.acceptRate, srv.cfg.acceptBurst, now)) {
        countRefusal(kLimitAcceptRate);
        noteRefusal(srv, k->key, "too many new connections", now);
        return false;
    }
    if (tls) {
        if (const AddressKey* k =
                rateTakeAll(srv.handshakeRate, keys, srv.cfg.handshakeRate, srv.cfg.handshakeBurst, now)) {
            countRefusal(kLimitHandshakeRate);
            noteRefusal(srv, k->key, "too many TLS handshakes", now);
            return false;
        }
    }
    if (static_cast<long>(srv.sessions.size()) >= srv.maxConnections) {
        countRefusal(kLimitTotal);
        logInfo("Limit: refused %s, %ld connections in all", peer.c_str(), srv.maxConnections);
        return false;
    }
    if (const AddressKey* k = keyAtCap(srv.perAddress, keys, srv.cfg.perAddress)) {
        countRefusal(kLimitPerAddress);
        logInfo("Limit: refused %s, %d connections from %s", peer.c_str(), srv.perAddress[k->key], k->key.c_str());
        return false;
    }
    return true;
}

void startAccept(Server& srv, Listener& l) {
    // The peer's address as accept() gave it: asked later, a peer that has
    // already reset has none.
    auto remote = std::make_shared<tcp::endpoint>();
    l.acceptor.async_accept(*remote, [&srv, &l, remote](std::error_code ec, tcp::socket sock) {
        if (srv.stopping) return;
        if (ec) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            logError("Accept failed: %s", ec.message().c_str());
            l.retry.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
            l.retry.async_wait([&srv, &l](std::error_code e) {
                if (!e && !srv.stopping) startAccept(srv, l);
            });
            return;
        }
        std::error_code ignored;
        // Without the address no cap or throttle could count the connection.
        if (remote->port() == 0 || remote->address().is_unspecified()) {
            sock.close(ignored);
            startAccept(srv, l);
            return;
        }
        std::string peer = endpointText(*remote);
        AddressKeys keys = addressKeys(remote->address());
        if (!admit(srv, peer, keys, l.tls)) {
            sock.close(ignored);
            startAccept(srv, l);
            return;
        }
        sock.set_option(tcp::no_delay(true), ignored);
        sock.set_option(asio::socket_base::send_buffer_size(kSocketSendBuffer), ignored);
        keepAlive(sock);
        SessionPtr s = std::make_shared<Session>(std::move(sock));
        s->id = srv.nextId++;
        s->peer = peer;
        s->address = keys.front().key;
        s->keys = keys;
        s->connectedAt = Clock::now();
        s->ip = remote->address();
        srv.sessions[s->id] = s;
        for (const AddressKey& k : keys) srv.perAddress[k.key]++;
        s->loggedAlone = noteConnected(srv, s, l.tls, s->connectedAt);
        if (l.tls) {
            s->tls.reset(new TlsStream(s->sock, *srv.tlsCtx));
            s->handshaking = true;
            s->tls->async_handshake(asio::ssl::stream_base::server, [&srv, s](std::error_code e) {
                s->handshaking = false;
                if (s->closed || srv.stopping) return;
                if (e) {
                    logInfo("TLS handshake with %s failed: %s", s->peer.c_str(), e.message().c_str());
                    closeSession(srv, s, "TLS handshake failed");
                    return;
                }
                continueReading(srv, s);
            });
        } else {
            continueReading(srv, s);
        }
        startAccept(srv, l);
    });
}

// Deadlines: a TLS handshake (each costs the loop about a millisecond of
// work, so it gets less time than a sign-in), a connection that has not
// signed in, a line left unfinished,
// a replaced session that would not take its goodbye.
void startSweep(Server& srv) {
    srv.sweep.expires_after(std::chrono::milliseconds(kSweepMs));
    srv.sweep.async_wait([&srv](std::error_code ec) {
        if (ec || srv.stopping) return;
        Clock::time_point now = Clock::now();
        std::chrono::seconds signInBy(srv.cfg.signInDeadlineSec), lineBy(srv.cfg.lineDeadlineSec);
        std::chrono::seconds handshakeBy(srv.cfg.handshakeDeadlineSec);
        std::vector<std::pair<SessionPtr, const char*>> late;
        for (auto& kv : srv.sessions) {
            const SessionPtr& s = kv.second;
            if (s->retiring && now >= s->retireBy)
                late.push_back({s, s->retireWhy});
            else if (s->handshaking && now - s->connectedAt >= handshakeBy) {
                countRefusal(kLimitHandshakeDeadline);
                late.push_back({s, "TLS handshake not finished in time"});
            } else if (s->name.empty() && !s->authPending && !s->retiring && now - s->connectedAt >= signInBy) {
                countRefusal(kLimitSignInDeadline);
                late.push_back({s, "did not sign in in time"});
            }
            // A connection held back by its budget is not the one being slow.
            else if (!s->pending.empty() && !s->readPaused && now - s->lineSince >= lineBy) {
                countRefusal(kLimitLineDeadline);
                late.push_back({s, "line left unfinished"});
            }
        }
        forgetQuietAddresses(srv, now);
        startDueSignIns(srv, now);
        for (auto& l : late) {
            if (!l.first->retiring) logInfo("Limit: deadline for %s: %s", l.first->peer.c_str(), l.second);
            closeSession(srv, l.first, l.second);
        }
        startSweep(srv);
    });
}

void finishStop(Server& srv) {
    std::vector<SessionPtr> all;
    for (auto& kv : srv.sessions) all.push_back(kv.second);
    for (const SessionPtr& s : all) closeSession(srv, s, "server stopping");
    tellHeldEvents(srv, Clock::now(), true);
    srv.dirty.clear();
    srv.shutdownTimer.cancel();
    srv.io.stop();
}

// Stops taking connections, says goodbye to every player, lets the lines
// go out for a moment, then closes.
void stopServer(Server& srv) {
    if (srv.stopping) return;
    srv.stopping = true;
    notifySupervisor(kNotifyStopping);
    if (srv.metricsHttp) metricsHttpStop(*srv.metricsHttp);
    std::error_code ec;
    srv.plain.acceptor.close(ec);
    srv.secure.acceptor.close(ec);
    srv.plain.retry.cancel();
    srv.secure.retry.cancel();
    srv.sweep.cancel();
    controlClose(srv.control);
    closeRooms(srv);
    Line bye = makeLine(lineNotice(kCodeShutdown, kShutdownNotice));
    std::vector<SessionPtr> quiet;
    size_t told = 0;
    for (auto& kv : srv.sessions) {
        const SessionPtr& s = kv.second;
        if (s->name.empty() || s->retiring) {
            quiet.push_back(s);
        } else {
            sendTo(srv, s, bye);
            told++;
        }
    }
    for (const SessionPtr& s : quiet) closeSession(srv, s, "server stopping");
    logInfo("Stopping: telling %zu players", told);
    flushDirty(srv);
    if (allDrained(srv)) {
        finishStop(srv);
        return;
    }
    srv.shutdownTimer.expires_after(std::chrono::milliseconds(kShutdownFlushMs));
    srv.shutdownTimer.async_wait([&srv](std::error_code e) {
        if (!e) finishStop(srv);
    });
}

bool listenOn(Listener& l, const std::string& host, int port, std::string& error) {
    std::error_code ec;
    asio::ip::address addr = asio::ip::make_address(host, ec);
    if (ec) {
        error = "not an IP address: " + host;
        return false;
    }
    tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    l.acceptor.open(ep.protocol(), ec);
    if (!ec) l.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) l.acceptor.bind(ep, ec);
    if (!ec) l.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

bool setUpTls(Server& srv, std::string& error) {
    std::error_code ec;
    srv.tlsCtx.reset(new asio::ssl::context(asio::ssl::context::tls_server));
    asio::ssl::context& c = *srv.tlsCtx;
    c.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                  ec);
    if (!ec && SSL_CTX_set_min_proto_version(c.native_handle(), TLS1_2_VERSION) != 1)
        ec = asio::error::operation_not_supported;
    if (ec) {
        error = "TLS set-up: " + ec.message();
        return false;
    }
    c.use_certificate_chain_file(srv.cfg.tlsCert, ec);
    if (ec) {
        error = "certificate " + srv.cfg.tlsCert + ": " + ec.message();
        return false;
    }
    c.use_private_key_file(srv.cfg.tlsKey, asio::ssl::context::pem, ec);
    if (!ec && SSL_CTX_check_private_key(c.native_handle()) != 1) ec = asio::error::invalid_argument;
    if (ec) {
        error = "private key " + srv.cfg.tlsKey + ": " + ec.message();
        return false;
    }
    return true;
}

// The soft open-file limit: what the connection cap must stay under.
long fileLimit() {
    rlimit r = {};
    const long kUnlimited = 1L << 20;   // no limit: still a sane table size
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return static_cast<long>(std::min<rlim_t>(r.rlim_cur, kUnlimited));
}

// What a scrape reports that the loop counts.
MetricsGauges gaugesOf(const Server& srv) {
    MetricsGauges g;
    for (const auto& kv : srv.sessions) g.connections[connStateOf(*kv.second)]++;
    g.players = static_cast<int64_t>(srv.signedIn.size());
    g.rooms = static_cast<int64_t>(srv.rooms.byCode.size());
    return g;
}

bool openMetrics(Server& srv) {
    if (srv.cfg.metrics.empty()) return true;
    srv.metricsHttp.reset(new MetricsHttp(srv.io));
    Server* sp = &srv;
    srv.metricsHttp->body = [sp] { return metricsText(metrics(), gaugesOf(*sp)); };
    std::string error;
    if (!metricsHttpOpen(*srv.metricsHttp, srv.cfg.metrics, error)) {
        logError("Cannot serve metrics on %s: %s", srv.cfg.metrics.c_str(), error.c_str());
        return false;
    }
    std::error_code ec;
    logInfo("Metrics on http://%s/metrics",
            endpointText(srv.metricsHttp->acceptor.local_endpoint(ec)).c_str());
    return true;
}

// Binds what the flags ask for; false (logged) when a port cannot be used.
bool openListeners(Server& srv) {
    std::string error;
    const ServerConfig& cfg = srv.cfg;
    std::error_code ec;
    if (!cfg.noPlain) {
        if (!listenOn(srv.plain, cfg.host, cfg.port, error)) {
            logError("Cannot listen on %s:%d: %s", cfg.host.c_str(), cfg.port, error.c_str());
            return false;
        }
    }
    if (!cfg.tlsCert.empty()) {
        if (!setUpTls(srv, error)) {
            logError("Cannot serve TLS: %s", error.c_str());
            return false;
        }
        srv.secure.tls = true;
        if (!listenOn(srv.secure, cfg.host, cfg.tlsPort, error)) {
            logError("Cannot listen on %s:%d: %s", cfg.host.c_str(), cfg.tlsPort, error.c_str());
            return false;
        }
        logInfo("Listening for TLS on %s", endpointText(srv.secure.acceptor.local_endpoint(ec)).c_str());
    }
    if (!openRooms(srv, error)) {
        logError("Cannot open the rooms on %s UDP %d: %s", cfg.host.c_str(), cfg.roomPort, error.c_str());
        return false;
    }
    logInfo("Rooms on UDP %s:%d (tickets name port %d), %d places each", cfg.host.c_str(), srv.net.port,
            srv.net.publicPort, cfg.roomSize);
    if (!openMetrics(srv)) return false;
    // Last: tests and supervisors take this line to mean ready.
    if (!cfg.noPlain) logInfo("Listening on %s", endpointText(srv.plain.acceptor.local_endpoint(ec)).c_str());
    return true;
}

}  // namespace

int runServer(const ServerConfig& cfg) {
    if (enet_initialize() != 0) {
        logError("Cannot start ENet");
        return 1;
    }
    Server srv(cfg);
    srv.startedAt = Clock::now();
    applyThrottles(srv);
    long files = fileLimit();
    srv.maxConnections = connectionCap(files, cfg.maxConnections);
    if (cfg.maxConnections > srv.maxConnections)
        logError("--max-connections %d does not fit the open-file limit of %ld: using %ld", cfg.maxConnections,
                 files, srv.maxConnections);
    std::string error;
    if (!storeOpen(srv.store, cfg.dbPath, error)) {
        logError("Cannot open the database %s: %s", storeTargetTextOf(cfg.dbPath).c_str(), error.c_str());
        return 1;
    }
    if (!accountsOpen(srv.accounts, srv.store, cfg.iterations, error) ||
        !storeJobsStart(srv.storeJobs, srv.store, error)) {
        logError("Cannot serve the accounts: %s", error.c_str());
        accountsClose(srv.accounts);
        storeClose(srv.store);
        return 1;
    }
    logInfo("Database ready: %s %s (new passwords: %d PBKDF2 iterations)", storeKindName(srv.store),
            storeTargetText(srv.store).c_str(), cfg.iterations);
    logInfo("Limits: %ld connections in all, %d per address, %d new a second per address (%d at once); sign in "
            "within %d s, finish a line within %d s",
            srv.maxConnections, cfg.perAddress, cfg.acceptRate, cfg.acceptBurst, cfg.signInDeadlineSec,
            cfg.lineDeadlineSec);
    logInfo("Limits: an IPv6 /56 gets %d times and a /48 %d times the limits of an address; at one account "
            "name, %d failures free, then each sign-in waits %d s after the last, doubling to %d s, forgotten "
            "after %d s",
            kShare56, kShare48, cfg.accountFreeFailures, cfg.accountDelaySec, cfg.accountDelayMaxSec,
            cfg.accountForgetSec);
    logInfo("Input read a second: %d bytes and %d lines before signing in, %d and %d after", cfg.guestBytes,
            cfg.guestLines, cfg.playerBytes, cfg.playerLines);
    int code = 0;
    try {
        if (!startControl(srv) || !openListeners(srv)) {
            code = 1;
        } else {
            std::error_code ec;
            srv.signals.add(SIGINT, ec);
            srv.signals.add(SIGTERM, ec);
            srv.signals.async_wait([&srv](std::error_code e, int) {
                if (!e) stopServer(srv);
            });
            if (!cfg.noPlain) startAccept(srv, srv.plain);
            if (srv.secure.tls) startAccept(srv, srv.secure);
            if (srv.metricsHttp) metricsHttpStart(*srv.metricsHttp);
            startSweep(srv);
            srv.net.nextTick = Clock::now();
            startRoomTimer(srv);
            startRoomWake(srv);
            if (!startBus(srv)) {
                stopServer(srv);
                code = 1;
            } else {
                // Every listener takes connections by now: the kernel queues
                // them from listen() on, and the loop serves them next.
                notifySupervisor(kNotifyReady);
            }
            for (;;) {
                try {
                    // Like a game tick: everything ready is handled, then
                    // what it relayed goes out, one write per player.
                    while (srv.io.run_one()) {
                        for (int i = 0; i < kHandlersPerFlush && srv.io.poll_one(); i++) {
                        }
                        flushDirty(srv);
                    }
                    break;
                } catch (const std::exception& e) {
                    // A handler that threw: note it and keep serving.
                    logError("Event loop error: %s", e.what());
                }
            }
            if (!srv.stopping || code != 0) code = 1;
        }
    } catch (...) {
        logError("Fatal error in the event loop");
        code = 1;
    }
    // The workers go before the loop they post to. The rooms' last
    // earnings join the credits still to write.
    if (srv.busOn) busStop(srv.bus);
    controlClose(srv.control);
    accountsClose(srv.accounts);
    closeRooms(srv);
    creditRooms(srv);
    storeJobsStop(srv.storeJobs);
    storeClose(srv.store);
    if (srv.net.host) enet_host_destroy(srv.net.host);
    srv.net.host = nullptr;
    enet_deinitialize();
    if (code == 0) logInfo("Stopped");
    return code;
}
