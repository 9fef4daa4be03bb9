// What a stranger sends the server: the received bytes cut into lines and
// each line parsed and dispatched (takeBytes -> handleLine), on sessions
// with sockets that were never opened, so nothing touches the network.
// Each line is also taken as an account name, through the checks and keys
// a registration uses.
//
// The session code is private to server.cpp, so this file compiles it
// itself rather than widening the server's interface for a test.
#include "server/server.cpp"

#include <cstdio>
#include <cstdlib>

#include <utf8proc.h>

#include "server/names.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every sign-in refusal and join is logged on stdout.
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

namespace {

bool validUtf8(const std::string& s) {
    const utf8proc_uint8_t* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// What must hold whatever the name: the key of a key is itself, NFC and
// the key agree on which names are UTF-8, and a name a new account may
// take has a non-empty UTF-8 key and fits the client once stored.
void checkName(const std::string& name) {
    std::string nfc, key, keyOfKey, keyOfNfc;
    bool isUtf8 = validUtf8(name);
    if (nameNfc(name, nfc) != isUtf8 || nameKey(name, key) != isUtf8) abort();
    const char* problem = usernameProblem(name);
    if (!isUtf8) {
        if (!problem) abort();
        return;
    }
    if (!validUtf8(nfc) || !validUtf8(key)) abort();
    if (!nameKey(key, keyOfKey) || keyOfKey != key) abort();
    if (!nameKey(nfc, keyOfNfc) || keyOfNfc != key) abort();
    if (problem) return;
    if (key.empty() || nfc.empty() || nfc.size() > kMaxNameBytes) abort();
}

void checkNames(const uint8_t* data, size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= all.size()) {
        size_t lf = all.find('\n', at);
        if (lf == std::string::npos) lf = all.size();
        checkName(all.substr(at, lf - at));
        at = lf + 1;
    }
}

SessionPtr addSession(Server& srv, const char* name, bool inGame) {
    SessionPtr s = std::make_shared<Session>(tcp::socket(srv.io));
    s->id = srv.nextId++;
    s->peer = "192.0.2.1:40000";
    // As accept gives them: every session has its address's keys.
    s->keys = addressKeys(asio::ip::make_address("192.0.2.1"));
    s->address = s->keys.front().key;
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
    checkNames(data, size);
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
