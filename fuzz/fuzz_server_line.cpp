// What a stranger sends the server: the received bytes cut into lines and
// each line parsed and dispatched (takeBytes -> handleLine), on sessions
// with sockets that were never opened, so nothing touches the network.
//
// The session code is private to server.cpp, so this file compiles it
// itself rather than widening the server's interface for a test.
#include "server/server.cpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every sign-in refusal and join is logged on stdout.
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

namespace {

SessionPtr addSession(Server& srv, const char* name, bool inGame) {
    SessionPtr s = std::make_shared<Session>(tcp::socket(srv.io));
    s->id = srv.nextId++;
    s->peer = "192.0.2.1:40000";
    s->address = "192.0.2.1";
    s->name = name;
    s->inGame = inGame;
    if (!s->name.empty()) srv.signedIn[s->name] = s->id;
    srv.sessions[s->id] = s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte is the session's state: signed in or not, in the game
    // or not, alone or with another player to relay to.
    uint8_t state = data[0];
    data++;
    size--;
    ServerConfig cfg;
    Server srv(cfg);
    if (state & 4) addSession(srv, "other", true);
    bool signedIn = state & 1;
    SessionPtr s = addSession(srv, signedIn ? "fuzzer" : "", signedIn && (state & 2));
    // Received in chunks of at most one read buffer, as startRead does,
    // with its handling of a thrown exception.
    while (size > 0 && !s->closed) {
        size_t n = std::min(size, s->readBuf.size());
        memcpy(s->readBuf.data(), data, n);
        data += n;
        size -= n;
        try {
            takeBytes(srv, s, n);
        } catch (const std::exception&) {
            closeSession(srv, s, "server error");
        }
    }
    // Never run: the queued writes and posts go with the io_context.
    return 0;
}
