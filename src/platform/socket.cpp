/*
 * Provides only the blocking socket calls: IPv4 TCP sockets opened close-on-exec, a connect that
 * resolves the host inline, and send, receive, shutdown and close. Each call first rejects
 * kNoSocket and retries on EINTR. Sends use MSG_NOSIGNAL so a closed peer gives false rather than
 * SIGPIPE.
 */
#include "platform/socket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

void socketStartup() {}

SocketHandle socketOpenTcp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kNoSocket : fd;
}

bool socketConnect(SocketHandle s, const char* host, int port) {
    // Ports outside 1..65535 fail before any lookup; a dotted IPv4 address skips the resolver, and
    // any other name takes its first IPv4 result.
    if (s == kNoSocket || !host || port < 1 || port > 65535) return false;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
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
    // True only when poll reports the socket and SO_ERROR shows the background connect ended
    // without error.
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
        // 0 means the peer closed; only errors other than EINTR give -1.
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

void socketShutdown(SocketHandle s) {
    if (s != kNoSocket) ::shutdown(s, SHUT_RDWR);
}

void socketClose(SocketHandle s) {
    if (s != kNoSocket) ::close(s);
}
