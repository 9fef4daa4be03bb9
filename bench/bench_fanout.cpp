// Fan-out load: N players each moving at 10 Hz and chatting now and then,
// every line relayed to all the others. Our brakvel-server against a
// private redis-server doing the same fan-out through one pub/sub channel.
// Loopback only; every phase is bounded in time.
//
//   bench_fanout [--seconds S] [--players 50,200,500] [--server PATH] [--redis 0] [--redis-limit 32mb]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "process.h"

namespace {

typedef std::chrono::steady_clock Clock;

const int kThreads = 2;            // the machine has two cores; the server needs one of them
const int kMoveHz = 10;
const int kChatEverySec = 5;       // each player says something this often
const int kWarmupMs = 1000;
const size_t kMaxUnsent = 256 * 1024;   // per connection; beyond it a move is skipped, not queued

Clock::time_point gStart;
const char* gServerBin = BRAKVEL_SERVER_BIN;   // --server: another build, for before/after
std::string gRedisLimit = "32mb";               // --redis-limit 1mb: the send bound our server keeps

long long nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gStart).count();
}

// Delay histogram: 1 us steps to 10 ms, then 100 us steps to 60 s.
const int kFine = 10000;
const int kBuckets = kFine + 600000;

int bucketOf(long long us) {
    if (us < 0) us = 0;
    if (us < kFine) return static_cast<int>(us);
    long long b = kFine + (us - kFine) / 100;
    return static_cast<int>(std::min<long long>(b, kBuckets - 1));
}

long long bucketUs(int b) { return b < kFine ? b : kFine + static_cast<long long>(b - kFine) * 100; }

struct Conn {
    int fd = -1;
    int player = 0;
    bool subscriber = false;   // redis: the receiving half; otherwise it only publishes
    std::string in;
    std::string out;
    redisReader* reader = nullptr;
};

struct Worker {
    std::vector<Conn*> conns;      // all connections this thread polls
    std::vector<Conn*> senders;    // the ones it sends moves from
    std::vector<uint32_t> hist;
    long long linesInWindow = 0;
    long long movesInWindow = 0;
    long long chatsInWindow = 0;
    long long sent = 0;
    long long skipped = 0;
    long long hungUp = 0;
    double cpuSec = 0;
};

struct RunCfg {
    bool redis = false;
    int players = 0;
    int seconds = 10;
};

struct Result {
    double linesPerSec = 0;
    double movesPerSec = 0;
    long long p50 = 0, p99 = 0;    // microseconds
    long long sent = 0, skipped = 0, hungUp = 0;
    double offeredPerSec = 0;
    double genCpu = 0;             // generator CPU seconds during traffic, all threads
    double peerCpu = 0;            // server or redis CPU seconds during traffic
    bool ran = false;              // set up and measured, whatever arrived
    bool ok = false;               // and something arrived
};

// ---- processes ---------------------------------------------------------------

const int kStopMs = 5000;   // to leave on SIGTERM before SIGKILL

// Both output streams into one log.
bool spawn(Proc& p, const std::vector<std::string>& args, const std::string& logPath) {
    Launch l;
    l.argv = args;
    l.outPath = l.errPath = logPath;
    return procStart(p, l);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

double procCpuSec(pid_t pid) {
    std::string s = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t p = s.rfind(')');
    if (p == std::string::npos) return 0;
    std::istringstream is(s.substr(p + 2));
    std::string f;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && is >> f; i++) {
        if (i == 14) ut = strtoull(f.c_str(), nullptr, 10);
        if (i == 15) st = strtoull(f.c_str(), nullptr, 10);
    }
    return static_cast<double>(ut + st) / sysconf(_SC_CLK_TCK);
}

long procStatusKb(pid_t pid, const char* key) {
    std::string s = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t p = s.find(key);
    if (p == std::string::npos) return -1;
    return strtol(s.c_str() + p + strlen(key) + 1, nullptr, 10);
}

double threadCpuSec() {
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(a.sin_port);
}

// ---- blocking set-up I/O -------------------------------------------------------

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv = {10, 0};   // no set-up step may hang the run
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Reads lines until one contains `want`; false on timeout or hang-up.
bool readUntil(Conn& c, const std::string& want) {
    char buf[65536];
    for (;;) {
        size_t lf;
        while ((lf = c.in.find('\n')) != std::string::npos) {
            bool hit = c.in.compare(0, lf, want) == 0 || c.in.substr(0, lf).find(want) != std::string::npos;
            c.in.erase(0, lf + 1);
            if (hit) return true;
        }
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        c.in.append(buf, static_cast<size_t>(n));
    }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// ---- the traffic loop ------------------------------------------------------------

std::string moveLine(bool redis, int player, long long tUs, long long seq) {
    char buf[256];
    if (!redis) {
        snprintf(buf, sizeof buf, "{\"type\":\"move\",\"data\":{\"x\":%lld,\"y\":%lld,\"z\":1.50,\"ry\":0.25}}\n",
                 tUs, seq);
        return buf;
    }
    // The line our server would relay, so both carry the same bytes.
    snprintf(buf, sizeof buf,
             "{\"type\":\"player_moved\",\"data\":{\"username\":\"bench%d\",\"x\":%lld.0,\"y\":%lld.0,"
             "\"z\":1.5,\"ry\":0.25}}",
             player, tUs, seq);
    char* cmd = nullptr;
    int len = redisFormatCommand(&cmd, "PUBLISH fanout %s", buf);
    std::string out(cmd, static_cast<size_t>(len));
    redisFreeCommand(cmd);
    return out;
}

std::string chatLine(bool redis, int player) {
    if (!redis) return "{\"type\":\"chat\",\"data\":{\"msg\":\"hold the east gate\"}}\n";
    char buf[160];
    snprintf(buf, sizeof buf, "{\"type\":\"chat_msg\",\"data\":{\"username\":\"bench%d\",\"msg\":\"hold the east gate\"}}",
             player);
    char* cmd = nullptr;
    int len = redisFormatCommand(&cmd, "PUBLISH fanout %s", buf);
    std::string out(cmd, static_cast<size_t>(len));
    redisFreeCommand(cmd);
    return out;
}

void flushOut(Conn& c) {
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        c.out.erase(0, static_cast<size_t>(n));
    }
}

// One relayed line as a player sees it.
void takeLine(Worker& w, const char* p, size_t len, int self, long long t, long long winFrom, long long winTo) {
    if (t < winFrom || t >= winTo) return;
    static const char kMoved[] = "{\"type\":\"player_moved\"";
    static const char kChat[] = "{\"type\":\"chat_msg\"";
    std::string line(p, len);
    if (line.compare(0, sizeof kMoved - 1, kMoved) == 0) {
        size_t u = line.find("\"username\":\"bench");
        if (u != std::string::npos && atoi(line.c_str() + u + 17) == self) return;   // redis echoes our own
        size_t x = line.find("\"x\":");
        if (x == std::string::npos) return;
        long long sentAt = static_cast<long long>(strtod(line.c_str() + x + 4, nullptr));
        w.hist[bucketOf(t - sentAt)]++;
        w.movesInWindow++;
        w.linesInWindow++;
    } else if (line.compare(0, sizeof kChat - 1, kChat) == 0) {
        size_t u = line.find("\"username\":\"bench");
        if (u != std::string::npos && atoi(line.c_str() + u + 17) == self) return;
        w.chatsInWindow++;
        w.linesInWindow++;
    }
}

void readConn(Worker& w, Conn& c, bool redis, long long winFrom, long long winTo) {
    char buf[65536];
    for (int rounds = 0; rounds < 8; rounds++) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) {
            w.hungUp++;
            close(c.fd);
            c.fd = -1;
            return;
        }
        if (n < 0) return;
        long long t = nowUs();
        if (redis) {
            if (!c.subscriber) continue;   // PUBLISH counts; nothing to look at
            redisReaderFeed(c.reader, buf, static_cast<size_t>(n));
            void* r = nullptr;
            int rc;
            while ((rc = redisReaderGetReply(c.reader, &r)) == REDIS_OK && r) {
                redisReply* rep = static_cast<redisReply*>(r);
                if (rep->type == REDIS_REPLY_ARRAY && rep->elements == 3 &&
                    rep->element[2]->type == REDIS_REPLY_STRING)
                    takeLine(w, rep->element[2]->str, rep->element[2]->len, c.player, t, winFrom, winTo);
                freeReplyObject(rep);
                r = nullptr;
            }
            if (rc != REDIS_OK) {
                // A stream hiredis cannot read would silently undercount Redis.
                fprintf(stderr, "bench_fanout: redis reply stream unreadable: %s\n", c.reader->errstr);
                w.hungUp++;
                close(c.fd);
                c.fd = -1;
                return;
            }
        } else {
            c.in.append(buf, static_cast<size_t>(n));
            size_t start = 0, lf;
            while ((lf = c.in.find('\n', start)) != std::string::npos) {
                takeLine(w, c.in.data() + start, lf - start, c.player, t, winFrom, winTo);
                start = lf + 1;
            }
            c.in.erase(0, start);
        }
        if (static_cast<size_t>(n) < sizeof buf) return;
    }
}

void runWorker(Worker& w, bool redis, int players, long long sendFrom, long long sendTo,
               long long winFrom, long long winTo, long long drainTo) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (Conn* c : w.conns) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
    }
    // Sends spread evenly over each 100 ms period.
    const long long period = 1000000 / kMoveHz;
    std::vector<long long> next(w.senders.size());
    std::vector<long long> seq(w.senders.size(), 0);
    for (size_t i = 0; i < w.senders.size(); i++)
        next[i] = sendFrom + period * w.senders[i]->player / players;
    double cpu0 = threadCpuSec();
    std::vector<epoll_event> evs(256);
    for (;;) {
        long long t = nowUs();
        if (t >= drainTo) break;
        if (t < sendTo) {
            for (size_t i = 0; i < w.senders.size(); i++) {
                Conn& c = *w.senders[i];
                if (c.fd < 0 || next[i] > t) continue;
                // Behind by more than a period: the generator could not keep up; skip, don't burst.
                while (next[i] + period <= t) {
                    next[i] += period;
                    w.skipped++;
                }
                next[i] += period;
                if (c.out.size() > kMaxUnsent) {
                    w.skipped++;
                    continue;
                }
                long long s = seq[i]++;
                c.out += moveLine(redis, c.player, t, s);
                if (s % (kMoveHz * kChatEverySec) == kMoveHz * kChatEverySec - 1) c.out += chatLine(redis, c.player);
                w.sent++;
                flushOut(c);
            }
        }
        long long wake = drainTo;
        if (t < sendTo)
            for (size_t i = 0; i < w.senders.size(); i++) wake = std::min(wake, next[i]);
        int timeoutMs = static_cast<int>(std::max(0LL, (wake - nowUs()) / 1000));
        int n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), std::min(timeoutMs, 50));
        for (int i = 0; i < n; i++) {
            Conn* c = static_cast<Conn*>(evs[i].data.ptr);
            if (c->fd < 0) continue;
            readConn(w, *c, redis, winFrom, winTo);
        }
        for (Conn* c : w.senders)
            if (c->fd >= 0 && !c->out.empty()) flushOut(*c);
    }
    w.cpuSec = threadCpuSec() - cpu0;
    close(ep);
}

Result traffic(std::vector<Conn>& conns, const RunCfg& cfg, pid_t peer) {
    Result res;
    std::vector<Worker> workers(kThreads);
    for (Worker& w : workers) w.hist.assign(kBuckets, 0);
    for (size_t i = 0; i < conns.size(); i++) {
        Conn& c = conns[i];
        setNonBlocking(c.fd);
        Worker& w = workers[c.player % kThreads];
        w.conns.push_back(&c);
        if (!cfg.redis || !c.subscriber) w.senders.push_back(&c);
    }
    long long t0 = nowUs() + 20000;
    long long winFrom = t0 + kWarmupMs * 1000LL;
    long long winTo = winFrom + cfg.seconds * 1000000LL;
    long long drainTo = winTo + 500000;   // late arrivals of moves sent in the window still count
    double peerCpu0 = procCpuSec(peer);
    std::vector<std::thread> threads;
    for (Worker& w : workers)
        threads.emplace_back([&w, &cfg, t0, winFrom, winTo, drainTo] {
            runWorker(w, cfg.redis, cfg.players, t0, winTo, winFrom, winTo, drainTo);
        });
    // The peer's CPU is read at the end of the window, before draining.
    while (nowUs() < winTo) usleep(20000);
    double peerCpu1 = procCpuSec(peer);
    for (std::thread& t : threads) t.join();
    std::vector<uint64_t> hist(kBuckets, 0);
    long long moves = 0, lines = 0;
    for (Worker& w : workers) {
        for (int b = 0; b < kBuckets; b++) hist[b] += w.hist[b];
        moves += w.movesInWindow;
        lines += w.linesInWindow;
        res.sent += w.sent;
        res.skipped += w.skipped;
        res.hungUp += w.hungUp;
        res.genCpu += w.cpuSec;
    }
    res.peerCpu = peerCpu1 - peerCpu0;
    res.linesPerSec = static_cast<double>(lines) / cfg.seconds;
    res.movesPerSec = static_cast<double>(moves) / cfg.seconds;
    res.offeredPerSec = static_cast<double>(cfg.players) * kMoveHz * (cfg.players - 1);
    uint64_t seen = 0;
    for (int b = 0; b < kBuckets; b++) {
        seen += hist[b];
        if (!res.p50 && seen * 2 >= static_cast<uint64_t>(moves) && moves) res.p50 = bucketUs(b);
        if (seen * 100 >= static_cast<uint64_t>(moves) * 99 && moves) {
            res.p99 = bucketUs(b);
            break;
        }
    }
    res.ran = true;
    res.ok = moves > 0;
    return res;
}

// ---- our server -----------------------------------------------------------------

Result runOurs(int players, int seconds, const std::string& dir, long& vmHwmKb) {
    Result res;
    std::string log = dir + "/server-" + std::to_string(players) + ".log";
    std::string db = dir + "/accounts-" + std::to_string(players) + ".db";
    unlink(db.c_str());
    Proc server;
    spawn(server, {gServerBin, "--host", "127.0.0.1", "--port", "0", "--db", db, "--iterations", "1000"}, log);
    const std::string tag = "[Server] Listening on 127.0.0.1:";
    int port = 0;
    for (int i = 0; i < 1000 && !port; i++) {
        std::string out = readFile(log);
        size_t p = out.find(tag);
        if (p != std::string::npos) port = atoi(out.c_str() + p + tag.size());
        else usleep(10000);
    }
    if (!port) {
        fprintf(stderr, "bench_fanout: brakvel-server did not start:\n%s\n", readFile(log).c_str());
        procStop(server, kStopMs);
        return res;
    }
    std::vector<Conn> conns(static_cast<size_t>(players));
    bool ok = true;
    // Register signs the account in; then everyone joins.
    for (int i = 0; i < players && ok; i++) {
        Conn& c = conns[i];
        c.player = i;
        c.fd = connectTo(port);
        std::string name = "bench" + std::to_string(i);
        ok = c.fd >= 0 &&
             sendAll(c.fd, "{\"type\":\"register\",\"data\":{\"username\":\"" + name +
                               "\",\"password\":\"fanout-pw\"}}\n") &&
             readUntil(c, "\"register_result\",\"data\":{\"ok\":true");
    }
    for (int i = 0; i < players && ok; i++) {
        Conn& c = conns[i];
        ok = sendAll(c.fd, "{\"type\":\"join_game\",\"data\":{\"username\":\"bench" + std::to_string(i) + "\"}}\n") &&
             readUntil(c, "\"players_list\"");
    }
    if (!ok) {
        fprintf(stderr, "bench_fanout: sign-in or join failed at N=%d\n", players);
    } else {
        // The joins of later players are still coming in; the warm-up reads them.
        for (Conn& c : conns) c.in.clear();
        RunCfg cfg;
        cfg.players = players;
        cfg.seconds = seconds;
        res = traffic(conns, cfg, server.pid);
    }
    vmHwmKb = procStatusKb(server.pid, "VmHWM:");
    for (Conn& c : conns)
        if (c.fd >= 0) close(c.fd);
    procStop(server, kStopMs);
    unlink(db.c_str());
    return res;
}

// ---- redis -------------------------------------------------------------------------

Result runRedis(int players, int seconds, int port, pid_t pid) {
    Result res;
    std::vector<Conn> conns(static_cast<size_t>(players) * 2);
    bool ok = true;
    for (int i = 0; i < players && ok; i++) {
        Conn& sub = conns[2 * i];
        Conn& pub = conns[2 * i + 1];
        sub.player = pub.player = i;
        sub.subscriber = true;
        sub.fd = connectTo(port);
        pub.fd = connectTo(port);
        ok = sub.fd >= 0 && pub.fd >= 0 && sendAll(sub.fd, "SUBSCRIBE fanout\r\n");
        if (!ok) break;
        // The confirmation: *3 $9 subscribe $6 fanout :N
        sub.reader = redisReaderCreate();
        char buf[256];
        void* r = nullptr;
        while (ok && !r) {
            ssize_t n = recv(sub.fd, buf, sizeof buf, 0);
            ok = n > 0 && redisReaderFeed(sub.reader, buf, static_cast<size_t>(n)) == REDIS_OK &&
                 redisReaderGetReply(sub.reader, &r) == REDIS_OK;
        }
        if (r) freeReplyObject(r);
    }
    if (!ok) {
        fprintf(stderr, "bench_fanout: redis subscribe failed at N=%d\n", players);
    } else {
        RunCfg cfg;
        cfg.redis = true;
        cfg.players = players;
        cfg.seconds = seconds;
        res = traffic(conns, cfg, pid);
    }
    for (Conn& c : conns) {
        if (c.fd >= 0) close(c.fd);
        if (c.reader) redisReaderFree(c.reader);
    }
    return res;
}

bool startRedis(Proc& redis, int& port, const std::string& dir) {
    port = freePort();
    if (port <= 0) return false;
    spawn(redis,
          {"/usr/bin/redis-server", "--save", "", "--appendonly", "no", "--port", std::to_string(port), "--bind",
           "127.0.0.1", "--maxclients", "4000", "--dir", dir, "--client-output-buffer-limit", "pubsub", gRedisLimit,
           "0", "0"},
          dir + "/redis.log");
    for (int i = 0; i < 500; i++) {
        redisContext* c = redisConnect("127.0.0.1", port);
        if (c && !c->err) {
            redisReply* r = static_cast<redisReply*>(redisCommand(c, "PING"));
            bool up = r && r->type == REDIS_REPLY_STATUS;
            if (r) freeReplyObject(r);
            redisFree(c);
            if (up) return true;
        } else if (c) {
            redisFree(c);
        }
        usleep(10000);
    }
    procStop(redis, kStopMs);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    gStart = Clock::now();
    int seconds = 10;
    bool useRedis = true;
    std::vector<int> sizes = {50, 200, 500};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--server")) gServerBin = argv[i + 1];
        else if (!strcmp(argv[i], "--redis-limit")) gRedisLimit = argv[i + 1];
        else if (!strcmp(argv[i], "--redis")) useRedis = atoi(argv[i + 1]) != 0;
        else if (!strcmp(argv[i], "--seconds")) seconds = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--players")) {
            sizes.clear();
            std::stringstream ss(argv[i + 1]);
            std::string part;
            while (std::getline(ss, part, ','))
                if (atoi(part.c_str()) > 1) sizes.push_back(atoi(part.c_str()));
        }
    }
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    char tmpl[] = "/tmp/bench_fanout.XXXXXX";
    if (!mkdtemp(tmpl)) {
        fprintf(stderr, "bench_fanout: no scratch directory\n");
        return 1;
    }
    std::string dir = tmpl;
    int redisPort = 0;
    Proc redis;
    bool haveRedis = useRedis && startRedis(redis, redisPort, dir);
    if (useRedis && !haveRedis) fprintf(stderr, "bench_fanout: redis-server did not start; ours only\n");

    printf("bench_fanout: players x %d Hz moves + a chat line every %d s each, %d s measured per N per "
           "system after %d ms warm-up, %u cpus\n",
           kMoveHz, kChatEverySec, seconds, kWarmupMs, std::thread::hardware_concurrency());
    printf("target: at every N our server delivers at least the throughput Redis delivers, at a p99 no worse "
           "than Redis's\n");
    bool allHold = haveRedis;
    for (int n : sizes) {
        long hwm = -1;
        Result ours = runOurs(n, seconds, dir, hwm);
        Result red;
        if (haveRedis) red = runRedis(n, seconds, redisPort, redis.pid);
        printf("N=%d (offered %.0f relayed moves/s)\n", n, ours.offeredPerSec);
        const Result* rows[2] = {&ours, &red};
        const char* names[2] = {"ours", "redis"};
        for (int k = 0; k < (haveRedis ? 2 : 1); k++) {
            const Result& r = *rows[k];
            printf("  %-5s %10.0f lines/s (moves %10.0f/s)  p50 %8.2f ms  p99 %8.2f ms  server cpu %3.0f%%  "
                   "generator cpu %3.0f%%  skipped sends %lld  hung up %lld\n",
                   names[k], r.linesPerSec, r.movesPerSec, r.p50 / 1000.0, r.p99 / 1000.0,
                   100.0 * r.peerCpu / seconds, 100.0 * r.genCpu / seconds, r.skipped, r.hungUp);
        }
        if (hwm > 0) printf("  ours  peak resident memory (VmHWM) %ld KiB\n", hwm);
        if (haveRedis) {
            // Both delivering everything offered is a tie, whatever the last few lines of the window did.
            bool holds = ours.ok && red.ran && ours.linesPerSec >= 0.99 * red.linesPerSec;
            if (red.movesPerSec > 0) {
                holds = holds && ours.p99 <= red.p99;
                printf("  ours/redis throughput %.2fx, p99 %.2fx", ours.linesPerSec / red.linesPerSec,
                       red.p99 > 0 ? static_cast<double>(ours.p99) / red.p99 : 0.0);
            } else {
                // Nothing of Redis's arrived: its delay is longer than the window.
                holds = holds && ours.movesPerSec > 0;
                printf("  redis delivered no move within the window, so its p99 is over %d s", seconds);
            }
            allHold = allHold && holds;
            printf("  -> target %s at N=%d\n", holds ? "HOLDS" : "MISSED", n);
        }
        fflush(stdout);
    }
    if (haveRedis) procStop(redis, kStopMs);
    printf("target (ours >= redis throughput within 1%%, and p99 <= redis, at every N): %s\n", allHold ? "HOLDS" : "MISSED");
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench_fanout: could not remove %s\n", dir.c_str());
    return 0;
}
