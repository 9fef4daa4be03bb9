// One line from the game server, as the receive thread hands it over:
// Network::handleMsg with the field search, the numbers and the players
// array behind it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/network.h"
#include "net/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    // The inboxes persist across inputs, as they do across lines of one
    // connection, so their caps are exercised too.
    static Network n;
    n.handleMsg(line);
    // The helpers on their own, with keys the messages do not use as well.
    jsonGet(line, "");
    jsonGet(line, "data");
    jsonFloat(line, "x");
    jsonPlayers(line);
    netPlayerFrom(line);
    return 0;
}
