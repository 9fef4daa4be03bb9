// TLS over one connected non-blocking socket (OpenSSL on Linux, Schannel on
// Windows), for the client side: the server's certificate is checked
// against the system's authorities for a TLS server, or must itself be one
// of the PEM certificates in a folder the user trusts (pinned leaves, never
// authorities), and must name the host that was dialled and be within its
// dates. Same would-block conventions as socket.h; the socket stays the
// caller's to close.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/socket.h"

struct TlsLink;

// What a handshake step came to. Untrusted: the certificate failed its
// check (tlsWhy says why); the link must be closed without a byte of data.
enum TlsStep { kTlsFailed, kTlsUntrusted, kTlsWantRead, kTlsWantWrite, kTlsDone };

// A link over s for host (a name, or an IPv4/IPv6 literal, checked as one).
// Every regular file in trustedDir (may be empty or missing) is read as PEM
// certificates; one that cannot be gets a line "file: reason" in skipped.
// Null on failure, why saying what went wrong.
TlsLink* tlsOpen(SocketHandle s, const char* host, const std::string& trustedDir,
                 std::vector<std::string>& skipped, std::string& why);

// One non-blocking step of the handshake; call again once the socket is
// ready as asked.
TlsStep tlsHandshake(TlsLink* t);

// As socketSendSome and socketRecvSome. The TLS layer may need the other
// direction to go on: tlsWantsWrite says the last call waits for room.
long tlsSendSome(TlsLink* t, const char* data, size_t len);
long tlsRecvSome(TlsLink* t, char* buf, size_t cap);
bool tlsWantsWrite(const TlsLink* t);

// Why the last step or call failed, for the console.
const char* tlsWhy(const TlsLink* t);
// The protocol agreed, "TLSv1.3" or the like.
const char* tlsVersion(const TlsLink* t);

// Says goodbye when the handshake was done, and frees the link (null is
// fine); the socket is left open.
void tlsClose(TlsLink* t);
