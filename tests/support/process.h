// Child processes for the tests and benchmarks: the game, the server or a
// helper started with its own arguments, directory and environment, its
// output in files or collected through a pipe, and waited for with a bound.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How to start a program.
struct Launch {
    std::vector<std::string> argv;   // argv[0] is the program's path
    std::string dir;                 // working directory; empty keeps ours
    // Over our own environment, in order: "NAME=value" sets, a bare "NAME"
    // removes (as putenv does).
    std::vector<std::string> env;
    // Files for standard output and error, truncated; the same path twice
    // shares one file. Empty leaves that stream as ours.
    std::string outPath, errPath;
    // Both streams into one pipe instead, read into Proc::output as they come.
    bool collect = false;
};

struct Proc;
inline void procKill(Proc& p);

struct Proc {
    pid_t pid = -1;
    // With Launch::collect: the pipe, its reader and what it has read.
    int outFd = -1;
    std::thread reader;
    std::mutex mtx;
    std::string output;

    Proc() = default;
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    // A test that stops early must leave no child behind, and a reader thread
    // still joinable here would abort the whole binary.
    ~Proc() { procKill(*this); }
};

const int kProcPollMs = 10;   // how often a wait looks again

// The child must not allocate after fork (another thread may hold malloc's
// lock), so the environment is built here.
inline std::vector<std::string> procEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.push_back(*e);
    for (const std::string& entry : extra) {
        std::string prefix = entry.substr(0, entry.find('=')) + "=";
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
                  env.end());
        if (entry.find('=') != std::string::npos) env.push_back(entry);
    }
    return env;
}

inline std::vector<char*> procPointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

inline void procJoinReader(Proc& p) {
    if (p.reader.joinable()) p.reader.join();
    if (p.outFd >= 0) close(p.outFd);
    p.outFd = -1;
}

// False when the process cannot be made; a program that cannot be run, or a
// directory or output file that cannot be used, ends the child with 127 or 126.
inline bool procStart(Proc& p, const Launch& l) {
    if (l.argv.empty() || p.pid > 0) return false;
    std::vector<std::string> envStrings = procEnvironment(l.env);
    std::vector<char*> argv = procPointers(l.argv), envp = procPointers(envStrings);
    const char* dir = l.dir.empty() ? nullptr : l.dir.c_str();
    const char* outPath = l.outPath.empty() ? nullptr : l.outPath.c_str();
    const char* errPath = l.errPath.empty() ? nullptr : l.errPath.c_str();
    bool sharedFile = outPath && errPath && l.outPath == l.errPath;
    int fds[2] = {-1, -1};
    if (l.collect && pipe2(fds, O_CLOEXEC) != 0) return false;

    pid_t pid = fork();
    if (pid < 0) {
        if (l.collect) {
            close(fds[0]);
            close(fds[1]);
        }
        return false;
    }
    if (pid == 0) {
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        if (dir && chdir(dir) != 0) _exit(126);
        if (l.collect) {
            if (dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
        }
        if (outPath) {
            int fd = open(outPath, flags, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        }
        if (errPath) {
            int fd = sharedFile ? 1 : open(errPath, flags, 0644);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    p.pid = pid;
    p.output.clear();
    if (l.collect) {
        close(fds[1]);
        p.outFd = fds[0];
        p.reader = std::thread([&p] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(p.outFd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                std::lock_guard<std::mutex> lock(p.mtx);
                p.output.append(buf, static_cast<size_t>(n));
            }
        });
    }
    return true;
}

// What the pipe has brought so far (Launch::collect).
inline std::string procOutput(Proc& p) {
    std::lock_guard<std::mutex> lock(p.mtx);
    return p.output;
}

inline bool procWaitOutput(Proc& p, const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (procOutput(p).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kProcPollMs));
    }
    return true;
}

inline int procExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Its exit code, 128 + the signal if one ended it, or -1 when there is none
// to wait for or the time runs out (it is then killed).
inline int procWait(Proc& p, int ms) {
    if (p.pid <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) {
            p.pid = -1;
            procJoinReader(p);
            return r > 0 ? procExitCode(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kProcPollMs));
    }
    procKill(p);
    return -1;
}

// Whether it still runs; one that has ended is reaped.
inline bool procRunning(Proc& p) {
    if (p.pid <= 0) return false;
    int status = 0;
    pid_t r;
    while ((r = waitpid(p.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return true;
    p.pid = -1;
    procJoinReader(p);
    return false;
}

// SIGKILL and reap; nothing to do when it has already been waited for.
inline void procKill(Proc& p) {
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        while (waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    p.pid = -1;
    procJoinReader(p);
}

// SIGTERM, then as procWait: a clean stop within ms, or killed.
inline int procStop(Proc& p, int ms) {
    if (p.pid <= 0) return -1;
    kill(p.pid, SIGTERM);
    return procWait(p, ms);
}
