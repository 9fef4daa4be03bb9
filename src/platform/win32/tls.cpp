#include "platform/tls.h"

// The Windows build carries no TLS library of its own: a tls:// server is
// refused up front, with the reason on the console, and nothing is sent.
struct TlsLink {};

TlsLink* tlsOpen(SocketHandle, const char*, const std::string&, std::vector<std::string>&, std::string& why) {
    why = "this build of the game has no TLS; use the server's plain address";
    return nullptr;
}

TlsStep tlsHandshake(TlsLink*) { return kTlsFailed; }
long tlsSendSome(TlsLink*, const char*, size_t) { return -1; }
long tlsRecvSome(TlsLink*, char*, size_t) { return -1; }
bool tlsWantsWrite(const TlsLink*) { return false; }
const char* tlsWhy(const TlsLink*) { return "no TLS in this build"; }
const char* tlsVersion(const TlsLink*) { return ""; }
void tlsClose(TlsLink*) {}
