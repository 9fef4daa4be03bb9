/*
 * Sends one state datagram to the socket NOTIFY_SOCKET names, opening and closing an unbound
 * datagram socket on each call. Every failure is logged and reported as false.
 */
#include "server/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "server/log.h"

bool notifySupervisor(const char* state) {
    const char* path = getenv("NOTIFY_SOCKET");
    if (!path || !*path) return false;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    size_t len = strlen(path);
    // A path also needs room for its closing NUL, so its length must be below sun_path's size.
    if (len >= sizeof addr.sun_path) {
        logError("NOTIFY_SOCKET is too long for a socket name: %zu bytes", len);
        return false;
    }
    memcpy(addr.sun_path, path, len);
    // An abstract name: '@' stands for the leading NUL, and the name is
    // exactly as long as given, with no NUL at its end.
    if (path[0] == '@') addr.sun_path[0] = '\0';
    // "/run/n" (6 bytes) gives the offset plus 7, counting the NUL; "@n" gives the offset plus 2.
    socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (path[0] == '@' ? 0 : 1));
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logError("Cannot tell systemd %s: %s", state, strerror(errno));
        return false;
    }
    ssize_t sent = sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), addrLen);
    // errno is kept before close, which may change it.
    int err = errno;
    close(fd);
    if (sent < 0) {
        logError("Cannot tell systemd %s at %s: %s", state, path, strerror(err));
        return false;
    }
    return true;
}
