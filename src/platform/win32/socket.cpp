/*
 * Implements the platform socket calls with Winsock, for IPv4 TCP only. A blocking connection uses
 * socketConnect, socketSendAll and socketRecv. A non-blocking one is begun by socketConnectStart,
 * waited on with socketWait and judged by socketConnectResult. The loopback pair from
 * socketPairOpen serves as a wake-up end for socketWait. Failures leave their code in
 * WSAGetLastError, which socketLastError turns into text.
 */
#include "platform/socket.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// Windows' own headers have it; the mingw ones do not.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace {

// Winsock works only once started; every entry makes sure of it, since the
// network thread may make its wake-up pair before it first dials.
void ensureStarted() {
    // call_once makes the start happen once even when threads race. A failure is only logged and
    // never retried.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            fprintf(stderr, "[NET] Winsock did not start: error %d\n", WSAGetLastError());
    });
}

SOCKET raw(SocketHandle s) { return static_cast<SOCKET>(s); }

bool setNonBlocking(SocketHandle s) {
    u_long on = 1;
    // The socket stays non-blocking from here on, for every later call.
    return ioctlsocket(raw(s), FIONBIO, &on) == 0;
}

bool resolve(const char* host, int port, sockaddr_in& addr) {
    // A port outside 1 to 65535 is refused before the u_short cast, which would wrap it.
    if (!host || port < 1 || port > 65535) return false;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    // A dotted IPv4 literal is taken as it is, without a lookup.
    if (inet_pton(AF_INET, host, &addr.sin_addr) == 1) return true;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    // Only the first IPv4 address found is used.
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Winsock takes int lengths, so larger sizes are capped at INT_MAX. The send loop below covers the
// rest; a receive just returns fewer bytes.
int clampLen(size_t len) { return len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len); }

}  // namespace

void socketStartup() { ensureStarted(); }

SocketHandle socketOpenTcp() {
    ensureStarted();
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

bool socketConnect(SocketHandle s, const char* host, int port) {
    sockaddr_in addr;
    if (s == kNoSocket || !resolve(host, port, addr)) return false;
    return ::connect(raw(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool socketSendAll(SocketHandle s, const char* data, size_t len) {
    if (s == kNoSocket) return false;
    while (len > 0) {
        // send may take fewer bytes than asked, so the loop moves past what it took and tries
        // again.
        int n = ::send(raw(s), data, clampLen(len), 0);
        if (n == SOCKET_ERROR) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

long socketRecv(SocketHandle s, char* buf, size_t cap) {
    if (s == kNoSocket) return -1;
    int n = ::recv(raw(s), buf, clampLen(cap), 0);
    // 0 means the peer closed its side; -1 means an error.
    return n == SOCKET_ERROR ? -1 : static_cast<long>(n);
}

void socketShutdown(SocketHandle s) {
    if (s != kNoSocket) ::shutdown(raw(s), SD_BOTH);
}

void socketClose(SocketHandle s) {
    if (s != kNoSocket) ::closesocket(raw(s));
}

SocketConnectState socketConnectStart(SocketHandle s, const char* host, int port) {
    sockaddr_in addr;
    if (s == kNoSocket || !resolve(host, port, addr) || !setNonBlocking(s)) return kConnectFailed;
    if (::connect(raw(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return kConnectDone;
    // WSAEWOULDBLOCK means the connection is still being made. Any other code is a failure.
    return WSAGetLastError() == WSAEWOULDBLOCK ? kConnectPending : kConnectFailed;
}

bool socketConnectResult(SocketHandle s) {
    int err = 0;
    int len = sizeof err;
    // SO_ERROR holds the outcome of the pending connect. Storing it as the last error lets
    // socketLastError describe why it failed.
    if (getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return false;
    WSASetLastError(err);
    return err == 0;
}

void socketTuneLink(SocketHandle s, int sendQueueBytes, int timeoutMs) {
    BOOL on = TRUE;
    setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(raw(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendQueueBytes), sizeof sendQueueBytes);
    // Windows counts the give-up time for unacknowledged data in seconds.
    DWORD seconds = static_cast<DWORD>((timeoutMs + 999) / 1000);
    // The rounding is up, so 1500 ms gives 2 seconds and 1 ms gives 1 rather than 0.
    setsockopt(raw(s), IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&seconds), sizeof seconds);
}

// Windows has no socketpair: two ends of a loopback connection instead,
// checked to be the connection this call made.
bool socketPairOpen(SocketHandle& a, SocketHandle& b) {
    ensureStarted();
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    SOCKET one = INVALID_SOCKET, two = INVALID_SOCKET;
    // The zeroed port makes the system choose one. getsockname writes it back into addr, which the
    // connect below then uses.
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && listen(listener, 1) == 0;
    if (ok) {
        one = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ok = one != INVALID_SOCKET && connect(one, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (ok) {
        two = accept(listener, nullptr, nullptr);
        sockaddr_in mine, theirs;
        int ml = sizeof mine, tl = sizeof theirs;
        // One end's local port must be the accepted end's peer port, so a connection from another
        // local program is not taken.
        ok = two != INVALID_SOCKET && getsockname(one, reinterpret_cast<sockaddr*>(&mine), &ml) == 0 &&
             getpeername(two, reinterpret_cast<sockaddr*>(&theirs), &tl) == 0 && mine.sin_port == theirs.sin_port;
    }
    // The listener is closed on every path once the pair is made or has failed.
    closesocket(listener);
    if (ok) {
        BOOL on = TRUE;
        setsockopt(one, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        ok = setNonBlocking(static_cast<SocketHandle>(one)) && setNonBlocking(static_cast<SocketHandle>(two));
    }
    if (!ok) {
        if (one != INVALID_SOCKET) closesocket(one);
        if (two != INVALID_SOCKET) closesocket(two);
        return false;
    }
    // a is the accepted end and b the connecting end; both are non-blocking.
    a = static_cast<SocketHandle>(two);
    b = static_cast<SocketHandle>(one);
    return true;
}

long socketSendSome(SocketHandle s, const char* data, size_t len) {
    int n = ::send(raw(s), data, clampLen(len), 0);
    if (n != SOCKET_ERROR) return static_cast<long>(n);
    // 0 means the send buffer is full for now, not that the link is closed.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long socketRecvSome(SocketHandle s, char* buf, size_t cap) {
    int n = ::recv(raw(s), buf, clampLen(cap), 0);
    if (n != SOCKET_ERROR) return static_cast<long>(n);
    // Here 0 means the peer closed, which differs from kSocketWouldBlock.
    return WSAGetLastError() == WSAEWOULDBLOCK ? kSocketWouldBlock : -1;
}

// select(), not WSAPoll: WSAPoll on older Windows never reports a connect
// that failed, where select() puts it in the exception set.
int socketWait(SocketHandle s, bool wantRead, bool wantWrite, SocketHandle wake, int timeoutMs) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    if (wantRead) FD_SET(raw(s), &rd);
    if (wantWrite) FD_SET(raw(s), &wr);
    // s is always in the exception set, so a failed non-blocking connect shows as kReadyFailed.
    FD_SET(raw(s), &ex);
    // A byte written to the other end of the wake pair ends the wait early.
    if (wake != kNoSocket) FD_SET(raw(wake), &rd);
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    // For example, 2500 ms splits into 2 s and 500000 µs. A negative timeout waits without limit.
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock ignores select's first argument.
    int rc = select(0, &rd, &wr, &ex, timeoutMs < 0 ? nullptr : &tv);
    if (rc == SOCKET_ERROR) return kReadyFailed;
    int bits = 0;
    if (FD_ISSET(raw(s), &rd)) bits |= kReadyRead;
    if (FD_ISSET(raw(s), &wr)) bits |= kReadyWrite;
    if (FD_ISSET(raw(s), &ex)) bits |= kReadyFailed;
    if (wake != kNoSocket && FD_ISSET(raw(wake), &rd)) bits |= kReadyWake;
    return bits;
}

const char* socketLastError() {
    // The buffer is per thread, so it stays valid until the same thread calls again.
    static thread_local char text[256];
    int err = WSAGetLastError();
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = 0;
    // This fallback is used when the system has no text for the code.
    if (n == 0) snprintf(text, sizeof text, "socket error %d", err);
    return text;
}
