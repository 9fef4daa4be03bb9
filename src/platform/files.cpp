/*
 * Writes whole buffers to descriptors, and replaces a file through a per-process temporary that is
 * flushed, closed and renamed over it.
 */
#include "platform/files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeAllBytes(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool replaceFileWhole(const char* path, const std::string& content, unsigned mode) {
    std::string tmp = std::string(path) + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    // A leftover temporary with this pid is removed first, since O_EXCL refuses any existing file.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return false;
    bool ok = writeAllBytes(fd, content.data(), content.size()) && fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and a failed close also fails the
    // replace.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
