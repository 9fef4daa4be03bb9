// A thin layer over BSD sockets for the game's one TCP connection to the
// server: blocking calls for tools and tests, non-blocking ones for the
// game's network thread. The main thread calls none of them.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
typedef uintptr_t SocketHandle;   // Winsock's SOCKET
const SocketHandle kNoSocket = ~static_cast<uintptr_t>(0);
#else
typedef int SocketHandle;
const SocketHandle kNoSocket = -1;
#endif

// Windows needs its socket library started; BSD sockets do not.
void socketStartup();

// A TCP stream socket for IPv4; kNoSocket on failure.
SocketHandle socketOpenTcp();

// Connects (blocking) to host:port. A dotted IPv4 address is used as it is,
// any other text is looked up and its first IPv4 address is used.
bool socketConnect(SocketHandle s, const char* host, int port);

// Sends every byte, resuming after partial sends and signals. A peer that
// has gone away gives false, never a SIGPIPE.
bool socketSendAll(SocketHandle s, const char* data, size_t len);

// One receive of at most cap bytes: the count, 0 when the peer closed,
// -1 on an error.
long socketRecv(SocketHandle s, char* buf, size_t cap);

// Ends both directions; a receive blocked in another thread returns.
void socketShutdown(SocketHandle s);
void socketClose(SocketHandle s);

// ---- Non-blocking use, for the game's network thread ------------------------

// Results of socketConnectStart.
enum SocketConnectState { kConnectFailed, kConnectPending, kConnectDone };

// Looks host up (blocking, as the resolver is) and starts a non-blocking
// connect on s; the socket is non-blocking from here on. Pending means
// "wait for writable, then ask socketConnectResult".
SocketConnectState socketConnectStart(SocketHandle s, const char* host, int port);
bool socketConnectResult(SocketHandle s);

// The game's link to its server: no Nagle delay for the small moves, a
// short kernel send queue (bytes) so that stale moves wait in the game's own
// outbox, where a newer one replaces them, and unacknowledged data that
// gives up after timeoutMs.
void socketTuneLink(SocketHandle s, int sendQueueBytes, int timeoutMs);

// A connected pair of non-blocking sockets: a byte written to one wakes a
// wait on the other.
bool socketPairOpen(SocketHandle& a, SocketHandle& b);

// Non-blocking send and receive. Send: bytes taken, 0 when the kernel has no
// room, -1 on an error. Receive: bytes, 0 when the peer closed, -1 on an
// error, kSocketWouldBlock when nothing is there yet.
const long kSocketWouldBlock = -2;
long socketSendSome(SocketHandle s, const char* data, size_t len);
long socketRecvSome(SocketHandle s, char* buf, size_t cap);

// What socketWait found, as bits.
enum SocketReadyBits { kReadyRead = 1, kReadyWrite = 2, kReadyWake = 4, kReadyFailed = 8 };

// Waits up to timeoutMs (-1: no limit) until s is readable (wantRead),
// writable (wantWrite), or wake is readable. Interruptions by signals are
// retried; 0 on time-out.
int socketWait(SocketHandle s, bool wantRead, bool wantWrite, SocketHandle wake, int timeoutMs);

// The text of the last socket error on this thread, for the console.
const char* socketLastError();
