// The servers of one network talking through Redis: one session per
// account across all of them, presence and chat across them, and the list
// of servers players may pick from. Redis is spoken on the bus's own thread;
// the event loop only queues work and is told of events through asio::post,
// so a slow or absent Redis never holds a player up.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "server/messages.h"

// Every key and channel the servers share starts with this.
const char kBusPrefix[] = "brakvel:";
const int kBusFlushMs = 75;            // presence batched this long: the latest move per name
const int kBusAnnounceSec = 4;         // a server's entry and presence refreshed this often...
const int kBusExpirySec = 12;          // ...and gone this long after its server stopped refreshing
const int kBusListMs = 1000;           // the list of servers (and who left with them) read this often
const int kBusReconcileMs = 3000;      // the other servers' presence read in full this often
const int kBusRetryFirstMs = 100;      // a lost link is tried again after this, doubling...
const int kBusRetryMaxMs = 2000;       // ...up to this
const int kBusTimeoutMs = 2000;        // connect and command time-out
const int kBusSessionKeySec = 86400;   // a sign-in's claim on its account outlives any session

struct BusServer {
    std::string id, name, address;
    bool tls = false;
    int players = 0, rooms = 0, roomSize = 0;
};

struct BusEvents {   // each called on the event loop (asio::post)
    std::function<void(const std::string& name)> signedInElsewhere;   // retire the local session of name
    std::function<void(const std::string& line)> remoteLine;          // presence or chat to relay to local players
    std::function<void(bool up)> linkChanged;                         // logged once each way by the bus
};

// A player's latest presence as this server last told it.
struct BusPresenceItem {
    std::string line;
    bool gone = false;
};

// A player on another server, as last heard.
struct BusRemotePlayer {
    std::string server;
    PlayerPos pos = {0, 0, 0, 0};
    long long heardMs = 0;   // bus clock when pub/sub last spoke of it
};

struct Bus {
    std::string host;
    int port = 0;
    std::string id;
    asio::io_context* io = nullptr;
    BusEvents ev;
    std::thread worker;
    int wakeFd = -1;   // an eventfd: the thread, waiting on Redis, is woken for a sign-in at once

    std::mutex mtx;   // guards everything below
    std::condition_variable wake;
    bool stopping = false;
    std::vector<std::pair<std::string, uint64_t>> signIns; // sign-ins here (name, seq), not yet claimed
    // Sign-ins here by name, counted: an ending for one told by another
    // server never reaches a newer sign-in made here meanwhile.
    std::map<std::string, uint64_t> signInSeq;
    std::vector<std::string> chats;                       // chat lines not yet published
    std::map<std::string, BusPresenceItem> presence;      // changes since the last flush
    std::map<std::string, PlayerPos> own;                 // who is in the game here, for a republish
    BusServer self;
    bool announced = false;                               // self holds a real entry
    std::vector<BusServer> servers;                       // the latest list read
    std::map<std::string, BusRemotePlayer> remote;        // by name
    bool up = false;
};

// hostPort "HOST:PORT" (an IPv6 host in brackets). False with error for a
// malformed target; an unreachable Redis is no error: the bus keeps trying.
bool busStart(Bus& bus, const std::string& hostPort, const std::string& serverId, asio::io_context& io, BusEvents ev,
              std::string& error);
void busStop(Bus& bus);
void busSignedIn(Bus& bus, const std::string& name);   // ends the account's session on every other server
// Batched; latest per name. gone: the line is the player's leaving.
void busPresence(Bus& bus, const std::string& line, const std::string& name, bool gone);
void busChat(Bus& bus, const std::string& line);
void busAnnounce(Bus& bus, const BusServer& self);    // every few seconds; expires on its own
std::vector<BusServer> busServers(Bus& bus);          // latest list, self included
std::vector<PlayerEntry> busRemotePlayers(Bus& bus);  // players on the other servers, for players_list

// "HOST:PORT" split; false when either part is missing or the port is out of range.
bool busParseTarget(const std::string& hostPort, std::string& host, int& port);
