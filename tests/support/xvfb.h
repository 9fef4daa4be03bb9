// A private Xvfb for the tests and benchmarks that need a real X server.
// Xvfb picks a free display itself (-displayfd), so runs side by side never
// collide, and it goes with its parent even if that one crashes. -noreset:
// by default Xvfb resets when its last client leaves and drops whoever
// connects meanwhile, so a game started just after another one ended could
// find no display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

struct XvfbProc {
    pid_t pid = -1;
    int number = -1;
    std::string name;   // ":N"
};

// screen as Xvfb takes it, e.g. "1024x768x24"; dpi, when given, the dots
// per inch the screen reports (Xvfb's own is 100). False when Xvfb cannot be
// started or names no display within 20 s.
inline bool xvfbStart(XvfbProc& x, const char* screen, const char* dpi = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        if (dpi)
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-dpi", dpi, "-nolisten", "tcp",
                   "-noreset", (char*)nullptr);
        else
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    size_t got = 0;
    while (got < sizeof buf - 1) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += n;
        if (memchr(buf, '\n', got)) break;
    }
    close(fds[0]);
    if (!got) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    x.pid = pid;
    x.number = atoi(buf);
    x.name = ":" + std::to_string(x.number);
    return true;
}

inline void xvfbStop(XvfbProc& x) {
    if (x.pid > 0) {
        kill(x.pid, SIGTERM);
        waitpid(x.pid, nullptr, 0);
    }
    x.pid = -1;
}

// For a program that keeps one display for its whole run; it is stopped at
// exit. The display's name, ":N", goes to name.
inline bool xvfbStartUntilExit(const char* screen, std::string& name) {
    static XvfbProc x;
    if (!xvfbStart(x, screen)) return false;
    atexit([] { xvfbStop(x); });
    name = x.name;
    return true;
}
