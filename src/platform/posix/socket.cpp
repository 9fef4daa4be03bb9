/*
 * Implements the POSIX socket layer: IPv4 TCP sockets opened close-on-exec, blocking connect, send
 * and receive for tools, and non-blocking calls for the network thread. Both connect paths use
 * resolve, which takes a dotted IPv4 address as it is or else the first IPv4 lookup result. The
 * non-blocking path runs socketConnectStart, then socketWait for writable, then
 * socketConnectResult. After that, socketSendSome and socketRecvSome move data while socketWait
 * also watches one end of a socketPairOpen pair, so another thread can end the wait. Calls retry
 * on EINTR, and sends use MSG_NOSIGNAL so a vanished peer gives an error instead of SIGPIPE.
 */
#include "platform/socket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Adds O_NONBLOCK to the existing flags rather than replacing them; false if either fcntl fails.
bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool resolve(const char* host, int port, sockaddr_in& addr) {
    // Ports outside 1..65535 fail before any lookup: 0 and 70000 give false, while 8080 is stored
    // as htons(8080).
    if (!host || port < 1 || port > 65535) return false;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &addr.sin_addr) == 1) return true;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 result is kept, so a name with several addresses always dials the one
    // getaddrinfo lists first; the list is freed right after copying it.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

void socketStartup() {}

SocketHandle socketOpenTcp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kNoSocket : fd;
}

bool socketConnect(SocketHandle s, const char* host, int port) {
    sockaddr_in addr;
    if (s == kNoSocket || !resolve(host, port, addr)) return false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINTR) return false;
    // An interrupted connect goes on in the background; calling it again
    // would only say so. Wait for its outcome instead.
    pollfd p = {s, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    // Success needs poll to report the socket (rc 1) and SO_ERROR to be 0, which is the outcome of
    // the connect that went on in the background.
    return rc == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool socketSendAll(SocketHandle s, const char* data, size_t len) {
    if (s == kNoSocket) return false;
    while (len > 0) {
        ssize_t n = ::send(s, data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

long socketRecv(SocketHandle s, char* buf, size_t cap) {
    if (s == kNoSocket) return -1;
    for (;;) {
        ssize_t n = ::recv(s, buf, cap, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

void socketShutdown(SocketHandle s) {
    if (s != kNoSocket) ::shutdown(s, SHUT_RDWR);
}

void socketClose(SocketHandle s) {
    if (s != kNoSocket) ::close(s);
}


SocketConnectState socketConnectStart(SocketHandle s, const char* host, int port) {
    sockaddr_in addr;
    // The socket is made non-blocking only once resolve succeeds, and it stays so whatever connect
    // returns.
    if (s == kNoSocket || !resolve(host, port, addr) || !setNonBlocking(s)) return kConnectFailed;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return kConnectDone;
    // EINTR counts as pending as well, since the interrupted connect goes on in the background.
    return errno == EINPROGRESS || errno == EINTR ? kConnectPending : kConnectFailed;
}

bool socketConnectResult(SocketHandle s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    // errno is set to the connect's own error so that socketLastError reports why the connect
    // failed.
    errno = err;
    return err == 0;
}

void socketTuneLink(SocketHandle s, int sendQueueBytes, int timeoutMs) {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendQueueBytes, sizeof sendQueueBytes);
    unsigned timeout = static_cast<unsigned>(timeoutMs);
    setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

bool socketPairOpen(SocketHandle& a, SocketHandle& b) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) return false;
    a = sv[0];
    b = sv[1];
    return true;
}

long socketSendSome(SocketHandle s, const char* data, size_t len) {
    for (;;) {
        ssize_t n = ::send(s, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        // A full kernel queue gives 0 rather than an error, so the caller keeps its bytes and
        // waits for writable.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long socketRecvSome(SocketHandle s, char* buf, size_t cap) {
    for (;;) {
        ssize_t n = ::recv(s, buf, cap, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : -1;
    }
}

int socketWait(SocketHandle s, bool wantRead, bool wantWrite, SocketHandle wake, int timeoutMs) {
    pollfd p[2];
    p[0].fd = s;
    p[0].events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    p[0].revents = 0;
    p[1].fd = wake;
    p[1].events = POLLIN;
    p[1].revents = 0;
    int rc;
    do {
        // poll skips a negative descriptor, so a wake of kNoSocket leaves only s watched.
        rc = ::poll(p, 2, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return kReadyFailed;
    int bits = 0;
    // A hang-up counts as readable, so the next receive returns 0 and the caller learns the peer
    // closed.
    if (p[0].revents & (POLLIN | POLLHUP)) bits |= kReadyRead;
    if (p[0].revents & POLLOUT) bits |= kReadyWrite;
    if (p[0].revents & (POLLERR | POLLNVAL)) bits |= kReadyFailed;
    if (p[1].revents & POLLIN) bits |= kReadyWake;
    return bits;
}

const char* socketLastError() { return strerror(errno); }
