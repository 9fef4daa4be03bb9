// A game server's address as a player or an operator writes it: "host" or
// "host:port", the host a name or a dotted IPv4 address.
#pragma once

#include <string>

struct ServerAddress {
    std::string host;
    int port;
};

// False, leaving out alone, for an empty host, a port outside 1..65535,
// or anything else that is not one of the forms above.
bool parseServerAddress(const char* text, int defaultPort, ServerAddress& out);
