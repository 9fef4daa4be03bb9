// A thin layer over BSD sockets for the game's one TCP connection to the
// server. Blocking calls throughout; the callers run them off the main
// thread except for sends.
#pragma once

#include <cstddef>

typedef int SocketHandle;
const SocketHandle kNoSocket = -1;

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
