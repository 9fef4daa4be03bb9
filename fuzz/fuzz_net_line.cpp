// One line from the game server, as the receive thread hands it over:
// Network::handleMsg with the field search, the numbers, the players
// array and the string decoding behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    // The whole line as one string body, so every escape is reached and
    // not only those inside a value the keys above find.
    int malformed = 0;
    std::string text = jsonUnescape(line, &malformed);
    if (line.find('\\') == std::string::npos && (text != line || malformed != 0)) abort();
    // Whatever the client escapes reads back as it was.
    if (jsonUnescape(jsonEscape(line), &malformed) != line || malformed != 0) abort();
    return 0;
}
