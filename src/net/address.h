// A game server's address as a player or an operator writes it: "host" or
// "host:port", the host a name or a dotted IPv4 address; "tls://" in front
// asks for TLS with the server's certificate checked.
#pragma once

#include <string>

struct ServerAddress {
    std::string host;
    int port;
    bool tls = false;
};

const char kTlsScheme[] = "tls://";

// False, leaving out alone, for an empty host, a port outside 1..65535,
// or anything else that is not one of the forms above. A missing port is
// defaultPort, or defaultTlsPort after "tls://".
bool parseServerAddress(const char* text, int defaultPort, int defaultTlsPort, ServerAddress& out);

// The address as the console shows it: "host:port", "tls://host:port".
std::string serverAddressText(const ServerAddress& a);

// The same server: host as written, port and scheme. "localhost" and
// "127.0.0.1" count as two servers.
bool sameServer(const ServerAddress& a, const ServerAddress& b);
