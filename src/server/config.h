// Command-line settings of brakvel-server.
#pragma once

#include <string>
#include <vector>

#include "net/room_wire.h"

struct ServerConfig {
    std::string host = "0.0.0.0";             // address to listen on
    int port = 5002;                           // 0: any free port (printed)
    std::string dbPath = "brakvel-server.db";  // the accounts database
    int iterations = 600000;                   // PBKDF2 work for new accounts

    // What one host may hold or send.
    int maxConnections = 0;          // 0: as many as the file limit leaves room for
    int perAddress = 8;              // connections from one address (IPv6: one /64; a /56 and a /48 get
                                     // kShare56 and kShare48 times this, as they do every per-address limit)
    int acceptRate = 5;              // new connections a second from one address...
    int acceptBurst = 20;            // ...with this many at once; the rest closed unread
    int handshakeRate = 2;           // TLS handshakes a second from one address...
    int handshakeBurst = 8;          // ...with this many at once: each costs the loop about 1 ms
    int signInDeadlineSec = 60;      // to sign in after connecting: time to type a password
    int lineDeadlineSec = 10;        // to finish a line once begun
    int handshakeDeadlineSec = 10;   // to finish the TLS handshake after connecting
    int moveRate = 30;               // moves a second relayed per player; the rest dropped
    int chatRate = 3;                // chat lines a second per player...
    int chatBurst = 5;               // ...with this many at once; the rest refused
    int registrationsPerHour = 5;    // new accounts per address
    int signInsAtOnce = 2;           // passwords being checked at once per address

    // Guesses at one account name, from whatever addresses (AccountThrottle).
    int accountFreeFailures = 3;     // failures before its sign-ins wait
    int accountDelaySec = 4;         // the first wait, doubling with each further failure...
    int accountDelayMaxSec = 60;     // ...up to this
    int accountForgetSec = 900;      // failures forgotten after this long without one

    // What the server reads from one connection a second; more waits in the
    // kernel. Before sign-in only a sign-in line has any business coming.
    int guestBytes = 2048;           // bytes a second before sign-in...
    int guestLines = 4;              // ...and lines
    int playerBytes = 16384;         // after: about ten times a player's moves and chat...
    int playerLines = 100;           // ...and three times the move and chat rates

    // TLS beside (or instead of) the plain port.
    std::string tlsCert;             // PEM certificate chain; empty: no TLS
    std::string tlsKey;              // PEM private key
    int tlsPort = 5003;
    bool noPlain = false;            // TLS only
    // A developer's server: F3 and the like from players act in its rooms.
    // Never for a public one; the server says so loudly at start.
    bool dev = false;

    // Rooms: the co-op fights, over UDP on the same address.
    int roomPort = kRoomPort;        // 0: any free port (printed)
    int roomPublicPort = 0;          // the port tickets name (a forwarder in front); 0: roomPort's
    int roomSize = kRoomSizeDefault; // places in a room
    int roomsMax = kRoomsMaxDefault; // rooms open at once

    // Several servers as one network, through Redis.
    std::string redis;               // "HOST:PORT"; empty: this server alone
    std::string serverName;          // in the server list; empty: the host name
    std::string publicAddress;       // what the list tells players to dial; empty: worked out at start

    // Running it.
    std::string metrics;             // "HOST:PORT" of the Prometheus endpoint; empty: none
    std::string logFormat = "text";  // a kLogFormatName
    // The operator's side.
    std::string controlSocket;       // the control socket; empty: see controlSocketPath
    std::string motd;                // told to each player after sign-in; empty: nothing
    std::vector<std::string> commandLine;   // the arguments after the program's name, to read again on reload
};

// Read when --config names no other file; a missing one is no error.
extern const char kDefaultConfigPath[];

// The settings in force, each from the first of: the command line, the
// config file (--config FILE, else kDefaultConfigPath), the defaults. Under
// systemd, STATE_DIRECTORY is where the default database goes.
// 0: go on; 1: --help was asked for (usage printed); 2: bad arguments or a
// bad config line (a message printed to the standard error stream).
int parseArgs(int argc, char** argv, ServerConfig& cfg);

// A config file's text: "key = value" lines with the flags' names less the
// dashes ("port = 5002", "no-plain = yes"), blank lines and '#' comment
// lines. source names the file in the error line. 0, or 2 on a bad line.
int parseConfigText(const std::string& text, const char* source, ServerConfig& cfg);

void printUsage(const char* program);

// The keys (as in the config file) whose values differ between a and b.
std::vector<std::string> configChangedKeys(const ServerConfig& a, const ServerConfig& b);
