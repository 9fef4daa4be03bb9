// Fan-out load: N players each moving at 10 Hz and chatting now and then,
// every line relayed to all the others. Our brakvel-server against a
// private redis-server given the same work: one connection a player, each
// player publishing to its own channel and subscribed to every other
// player's, so a move reaches N - 1 players on both and nobody gets their
// own back. Loopback only; every phase is bounded in time.
//
// Each size asked for gets a verdict: HELD, MISSED, NOT JUDGED (nothing to
// judge against, as with --redis 0 below N = 500) or INVALID (too few runs
// that offered the stated load and could be counted). The exit status is
// verdict.h's: 0 only when every size asked for held.
//
//   bench_fanout [--seconds S] [--pairs K] [--pair-seconds S] [--players 50,200,500,1000] [--server PATH]
//                [--redis 0] [--redis-limit 32mb]
//   bench_fanout --self-check   the verdict on made-up runs, no server

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "verdict.h"

namespace {

typedef std::chrono::steady_clock Clock;

const int kThreads = 2;            // the machine has two cores; the server needs one of them
const int kMoveHz = 10;
const int kChatEverySec = 5;       // each player says something this often
const int kWarmupMs = 1000;
// A move that has not reached a player this long after it was sent counts as
// over it, whether it comes later or never: a position that old is useless.
const int kCutoffMs = 2000;
const size_t kMaxUnsent = 256 * 1024;   // per connection; beyond it a move is held back, not queued
// A generator thread busier than this share of a core is close enough to
// saturation that the figures may be its, not the server's.
const double kBusyThread = 0.70;
// "At least Redis's throughput" allows this shortfall: both delivering all
// that was offered must count as a tie, whatever the last lines did.
const double kThroughputTolerance = 0.01;
const int kSetupTimeoutSec = 10;   // no set-up step may hang the run
// Freshness: every second each player's newest position of every other
// player is looked at; the age of that position is what the player sees.
const int kFreshSampleMs = 1000;
const long long kFreshTargetUs = 250000;   // p99 age at the crowd sizes
// Up to this many players the delay is compared with Redis's in paired
// runs; above it the server cannot relay every move and freshness counts.
const int kPairedUpTo = 200;
const int kPairsDefault = 5;
const int kPairSecondsDefault = 5;
const double kDelayTolerance = 1.10;       // the median pair's p99, ours within this of Redis's
// Redis is compared up to here. With 1,000 players (a million
// subscriptions) its set-up alone did not finish within the set-up bound.
const int kRedisUpTo = 500;
const char kChatText[] = "hold the east gate at ";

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
    std::string in;
    size_t inAt = 0;   // what is before this in `in` has been read
    std::string out;
};

// What one run shares between its threads. Each row of the per-pair tables
// belongs to one receiving player, and so to one thread.
struct Window {
    bool redis = false;
    int players = 0;
    long long from = 0, to = 0;    // sends in [from, to) are measured
    long long cutoffUs = 0;
    std::vector<int> lastSeq;      // [receiver * players + sender]: newest move seen, -1 none
    std::vector<int> arrived;      // [receiver * players + sender]: moves seen, in time or late
    std::vector<int> firstSent;    // [sender]: first and last sequence number sent in the window
    std::vector<int> lastSent;
    // [receiver * players + sender]: send time of the newest position held,
    // -1 none yet. Each row is written and sampled by its receiver's thread.
    std::vector<long long> newestAt;
    long long trafficFrom = 0;     // a pair with no position yet is this old
};

struct Worker {
    std::vector<Conn*> conns;
    std::vector<uint32_t> hist;
    std::vector<uint32_t> fresh;   // ages of the newest positions held, at each sample
    long long freshSamples = 0;
    long long movesInTime = 0, movesLate = 0;
    long long chatsSent = 0, chatsInTime = 0, chatsArrived = 0;
    long long linesInWindow = 0;   // relayed lines that arrived during the window, whenever sent
    long long movesSent = 0;       // in the window
    long long heldBack = 0;        // in the window: the system had not read the last kMaxUnsent bytes
    long long lateSkips = 0;       // in the window: the generator fell a period behind
    long long dropped = 0;         // connections the system closed or whose stream could not be read
    long long echoes = 0, disorder = 0, unreadable = 0;
    double cpuSec = 0;
};

struct Result {
    bool ran = false;              // set up and measured, whatever arrived
    long long offeredMoves = 0;    // sends in the window times the N - 1 players each is for
    long long offeredChats = 0;
    long long inTime = 0, late = 0, overtaken = 0, neverArrived = 0, heldBack = 0;
    long long chatsInTime = 0, chatsArrived = 0;
    long long linesInWindow = 0;   // relayed lines that arrived during the window
    long long freshP50 = -1, freshP99 = -1;   // us, age of the newest position of each other player
    long long freshSamples = 0;
    double cpuUsPerLine = 0;       // server or redis CPU in the window / lines arriving in it
    long long sent = 0, lateSkips = 0, dropped = 0, echoes = 0, disorder = 0, unreadable = 0;
    long long mismatch = 0;        // offered minus everything accounted for: 0 unless the counting is broken
    double linesPerSec = 0;        // moves and chat lines delivered within the cut-off
    long long p50 = -1, p99 = -1;  // us over every offered move; -1: over the cut-off
    long long p50Arrived = -1, p99Arrived = -1;   // us over the moves that arrived at all
    double genCpu = 0, genBusiest = 0;   // generator CPU seconds: all threads, and the busiest thread
    double peerCpu = 0;            // server or redis CPU seconds during the window
    double machineBusy = 0;        // share of both cores busy during the window, everyone's work
};

// ---- processes ---------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& args, const std::string& logPath) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stopProc(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; i++) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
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

// The machine's busy and total jiffies so far, all cores, from /proc/stat.
void machineJiffies(unsigned long long& busy, unsigned long long& total) {
    std::istringstream is(readFile("/proc/stat"));
    std::string cpu;
    is >> cpu;
    busy = total = 0;
    unsigned long long v;
    for (int i = 0; i < 8 && is >> v; i++) {
        total += v;
        if (i != 3 && i != 4) busy += v;   // idle and iowait
    }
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
    timeval tv = {kSetupTimeoutSec, 0};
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

bool recvMore(Conn& c) {
    char buf[65536];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    c.in.append(buf, static_cast<size_t>(n));
    return true;
}

// Reads lines until one contains `want`; false on timeout or hang-up.
bool readUntil(Conn& c, const std::string& want) {
    for (;;) {
        size_t lf;
        while ((lf = c.in.find('\n')) != std::string::npos) {
            bool hit = c.in.substr(0, lf).find(want) != std::string::npos;
            c.in.erase(0, lf + 1);
            if (hit) return true;
        }
        if (!recvMore(c)) return false;
    }
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// ---- RESP, as Redis speaks it with HELLO 3 ----------------------------------------

// One value, and for an aggregate the first few of its parts that are strings.
struct RespValue {
    char type = 0;
    int parts = 0;
    const char* part[3] = {};
    size_t partLen[3] = {};
};

const int kRespDepth = 8;

// Parses one value at p: its length, 0 while incomplete, -1 when malformed.
// Pub/sub pushes are three strings, so framing one costs a few short
// header reads and no copy, as finding a newline does on our side.
long respParse(const char* p, size_t n, RespValue* top, int depth = 0) {
    if (n < 3) return 0;
    if (depth > kRespDepth) return -1;
    const char* cr = static_cast<const char*>(memchr(p, '\r', n));
    if (!cr) return 0;
    size_t head = static_cast<size_t>(cr - p) + 2;
    if (head > n) return 0;
    if (cr[1] != '\n') return -1;
    char type = p[0];
    if (top) top->type = type;
    char* end = nullptr;
    long count = 0;
    switch (type) {
    case '+': case '-': case ':': case ',': case '#': case '_': case '(':
        return static_cast<long>(head);
    case '$': case '!': case '=': {
        count = strtol(p + 1, &end, 10);
        if (end != cr || count < -1) return -1;
        if (count < 0) return static_cast<long>(head);
        size_t total = head + static_cast<size_t>(count) + 2;
        if (total > n) return 0;
        if (p[total - 2] != '\r' || p[total - 1] != '\n') return -1;
        return static_cast<long>(total);
    }
    case '*': case '~': case '>': case '%': case '|': {
        count = strtol(p + 1, &end, 10);
        if (end != cr || count < -1) return -1;
        if (count < 0) return static_cast<long>(head);
        if (type == '%' || type == '|') count *= 2;
        size_t at = head;
        for (long i = 0; i < count; i++) {
            RespValue child;
            long len = respParse(p + at, n - at, &child, depth + 1);
            if (len <= 0) return len;
            if (top && i < 3 && (child.type == '$' || child.type == '+')) {
                // The text starts after the header line and ends before its "\r\n";
                // a null string has none and is left out.
                const char* lf = static_cast<const char*>(memchr(p + at, '\n', static_cast<size_t>(len)));
                size_t skip = child.type == '+' ? 1 : static_cast<size_t>(lf - (p + at)) + 1;
                if (skip + 2 <= static_cast<size_t>(len)) {
                    top->part[i] = p + at + skip;
                    top->partLen[i] = static_cast<size_t>(len) - skip - 2;
                    top->parts = static_cast<int>(i) + 1;
                }
            }
            at += static_cast<size_t>(len);
        }
        return static_cast<long>(at);
    }
    default:
        return -1;
    }
}

bool partIs(const RespValue& v, int i, const char* text) {
    return v.parts > i && v.partLen[i] == strlen(text) && memcmp(v.part[i], text, v.partLen[i]) == 0;
}

std::string channelOf(int player) { return "p" + std::to_string(player); }

// ---- the traffic loop ------------------------------------------------------------

std::string publish(int player, const char* payload) {
    char* cmd = nullptr;
    int len = redisFormatCommand(&cmd, "PUBLISH %s %s", channelOf(player).c_str(), payload);
    std::string out(cmd, static_cast<size_t>(len));
    redisFreeCommand(cmd);
    return out;
}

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
    return publish(player, buf);
}

std::string chatLine(bool redis, int player, long long tUs) {
    char buf[200];
    if (!redis) {
        snprintf(buf, sizeof buf, "{\"type\":\"chat\",\"data\":{\"msg\":\"%s%lld\"}}\n", kChatText, tUs);
        return buf;
    }
    snprintf(buf, sizeof buf, "{\"type\":\"chat_msg\",\"data\":{\"username\":\"bench%d\",\"msg\":\"%s%lld\"}}",
             player, kChatText, tUs);
    return publish(player, buf);
}

void flushOut(Conn& c) {
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        c.out.erase(0, static_cast<size_t>(n));
    }
}

// The text after `key` within [p, p + len), or null.
const char* after(const char* p, size_t len, const char* key) {
    size_t k = strlen(key);
    const char* at = static_cast<const char*>(memmem(p, len, key, k));
    return at ? at + k : nullptr;
}

// One relayed line as a player sees it; the same work for both systems.
// Every line ends before a '\n' or a '\r', so the number reads stop there.
void takeLine(Worker& w, Window& win, const char* p, size_t len, int self, long long t) {
    static const char kMoved[] = "{\"type\":\"player_moved\"";
    static const char kChat[] = "{\"type\":\"chat_msg\"";
    bool moved = len >= sizeof kMoved - 1 && memcmp(p, kMoved, sizeof kMoved - 1) == 0;
    bool chat = !moved && len >= sizeof kChat - 1 && memcmp(p, kChat, sizeof kChat - 1) == 0;
    if (!moved && !chat) return;   // joins, leaves, the players list
    if (t >= win.from && t < win.to) w.linesInWindow++;
    const char* name = after(p, len, "\"username\":\"bench");
    const char* stamp = moved ? after(p, len, "\"x\":") : after(p, len, kChatText);
    const char* seqAt = moved ? after(p, len, "\"y\":") : p;
    if (!name || !stamp || !seqAt) {
        w.unreadable++;
        return;
    }
    int from = atoi(name);
    long long sentAt = static_cast<long long>(strtod(stamp, nullptr));
    if (from < 0 || from >= win.players) {
        w.unreadable++;
        return;
    }
    size_t pair = static_cast<size_t>(self) * win.players + from;
    if (moved && from != self && sentAt > win.newestAt[pair]) win.newestAt[pair] = sentAt;
    if (sentAt < win.from || sentAt >= win.to) return;
    if (from == self) {
        w.echoes++;
        return;
    }
    long long delay = t - sentAt;
    if (chat) {
        w.chatsArrived++;
        if (delay <= win.cutoffUs) w.chatsInTime++;
        return;
    }
    int seq = static_cast<int>(strtod(seqAt, nullptr));
    if (seq <= win.lastSeq[pair]) w.disorder++;
    else win.lastSeq[pair] = seq;
    win.arrived[pair]++;
    w.hist[bucketOf(delay)]++;
    if (delay <= win.cutoffUs) w.movesInTime++;
    else w.movesLate++;
}

void closeDropped(Worker& w, Conn& c) {
    w.dropped++;
    close(c.fd);
    c.fd = -1;
}

void readConn(Worker& w, Window& win, Conn& c) {
    char buf[65536];
    for (int rounds = 0; rounds < 8; rounds++) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        // A reset is how a server that gave up on a slow reader usually ends it.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeDropped(w, c);
            return;
        }
        if (n < 0) return;
        long long t = nowUs();
        c.in.append(buf, static_cast<size_t>(n));
        const char* base = c.in.data();
        size_t size = c.in.size();
        if (win.redis) {
            for (;;) {
                RespValue v;
                long len = respParse(base + c.inAt, size - c.inAt, &v);
                if (len == 0) break;
                // With replies off, a message is all that may come; anything
                // else would be a stream we miscount.
                if (len < 0 || v.type != '>' || !partIs(v, 0, "message") || v.parts != 3) {
                    fprintf(stderr, "bench_fanout: unexpected reply from redis to player %d\n", c.player);
                    closeDropped(w, c);
                    return;
                }
                takeLine(w, win, v.part[2], v.partLen[2], c.player, t);
                c.inAt += static_cast<size_t>(len);
            }
        } else {
            const char* lf;
            while ((lf = static_cast<const char*>(memchr(base + c.inAt, '\n', size - c.inAt))) != nullptr) {
                takeLine(w, win, base + c.inAt, static_cast<size_t>(lf - (base + c.inAt)), c.player, t);
                c.inAt = static_cast<size_t>(lf - base) + 1;
            }
        }
        // Keep the buffer short without moving it after every line.
        if (c.inAt == c.in.size()) {
            c.in.clear();
            c.inAt = 0;
        } else if (c.inAt > sizeof buf) {
            c.in.erase(0, c.inAt);
            c.inAt = 0;
        }
        if (static_cast<size_t>(n) < sizeof buf) return;
    }
}

// What each of this thread's players holds of every other player now.
void sampleFreshness(Worker& w, const Window& win, long long t) {
    for (const Conn* c : w.conns) {
        const long long* row = &win.newestAt[static_cast<size_t>(c->player) * win.players];
        for (int from = 0; from < win.players; from++) {
            if (from == c->player) continue;
            long long at = row[from] >= 0 ? row[from] : win.trafficFrom;
            w.fresh[bucketOf(t - at)]++;
            w.freshSamples++;
        }
    }
}

void runWorker(Worker& w, Window& win, long long sendFrom, long long drainTo) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (Conn* c : w.conns) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
    }
    // Sends spread evenly over each 100 ms period.
    const long long period = 1000000 / kMoveHz;
    const int chatEvery = kMoveHz * kChatEverySec;
    std::vector<long long> next(w.conns.size());
    std::vector<int> seq(w.conns.size(), 0);
    for (size_t i = 0; i < w.conns.size(); i++) next[i] = sendFrom + period * w.conns[i]->player / win.players;
    double cpuFrom = -1, cpuTo = -1;   // the window alone
    long long nextSample = win.from;
    // Only the due senders and the connections with bytes left are visited:
    // a scan of every connection at each wake-up would be most of the
    // generator's own work.
    long long due = sendFrom;
    std::vector<Conn*> unsent;
    std::vector<epoll_event> evs(256);
    for (;;) {
        long long t = nowUs();
        if (t >= drainTo) break;
        if (cpuFrom < 0 && t >= win.from) cpuFrom = threadCpuSec();
        if (cpuTo < 0 && t >= win.to) cpuTo = threadCpuSec();
        if (t >= nextSample && t < win.to) {
            nextSample += kFreshSampleMs * 1000LL;
            sampleFreshness(w, win, t);
        }
        if (t < win.to && t >= due) {
            due = drainTo;
            for (size_t i = 0; i < w.conns.size(); i++) {
                Conn& c = *w.conns[i];
                if (c.fd >= 0 && next[i] <= t) {
                    bool measured = t >= win.from;
                    // Behind by more than a period: the generator could not keep up; skip, don't burst.
                    while (next[i] + period <= t) {
                        next[i] += period;
                        if (measured) w.lateSkips++;
                    }
                    next[i] += period;
                    if (c.out.size() > kMaxUnsent) {
                        if (measured) w.heldBack++;
                    } else {
                        int s = seq[i]++;
                        c.out += moveLine(win.redis, c.player, t, s);
                        if (measured) {
                            if (win.firstSent[c.player] < 0) win.firstSent[c.player] = s;
                            win.lastSent[c.player] = s;
                            w.movesSent++;
                        }
                        if (s % chatEvery == chatEvery - 1) {
                            c.out += chatLine(win.redis, c.player, t);
                            if (measured) w.chatsSent++;
                        }
                        bool waiting = !c.out.empty();
                        flushOut(c);
                        if (!waiting && !c.out.empty()) unsent.push_back(&c);
                    }
                }
                due = std::min(due, next[i]);
            }
        }
        long long wake = t < win.to ? std::min(due, drainTo) : drainTo;
        int timeoutMs = static_cast<int>(std::max(0LL, (wake - nowUs()) / 1000));
        int n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), std::min(timeoutMs, 50));
        for (int i = 0; i < n; i++) {
            Conn* c = static_cast<Conn*>(evs[i].data.ptr);
            if (c->fd < 0) continue;
            readConn(w, win, *c);
        }
        size_t kept = 0;
        for (Conn* c : unsent) {
            if (c->fd >= 0) flushOut(*c);
            if (c->fd >= 0 && !c->out.empty()) unsent[kept++] = c;
        }
        unsent.resize(kept);
    }
    w.cpuSec = cpuTo - cpuFrom;
    close(ep);
}

// The q-quantile of `total` moves whose in-time delays are in hist up to
// bucket `last`; -1 when the quantile lies beyond it.
long long quantile(const std::vector<uint64_t>& hist, int last, long long total, double q) {
    if (total <= 0) return -1;
    uint64_t seen = 0;
    for (int b = 0; b <= last; b++) {
        seen += hist[b];
        if (static_cast<double>(seen) >= q * static_cast<double>(total)) return bucketUs(b);
    }
    return -1;
}

Result traffic(std::vector<Conn>& conns, bool redis, int players, int seconds, pid_t peer) {
    Result res;
    std::vector<Worker> workers(kThreads);
    for (Worker& w : workers) {
        w.hist.assign(kBuckets, 0);
        w.fresh.assign(kBuckets, 0);
    }
    for (Conn& c : conns) {
        setNonBlocking(c.fd);
        c.in.clear();
        c.inAt = 0;
        workers[c.player % kThreads].conns.push_back(&c);
    }
    Window win;
    win.redis = redis;
    win.players = players;
    win.cutoffUs = kCutoffMs * 1000LL;
    win.lastSeq.assign(static_cast<size_t>(players) * players, -1);
    win.arrived.assign(static_cast<size_t>(players) * players, 0);
    win.firstSent.assign(players, -1);
    win.lastSent.assign(players, -1);
    win.newestAt.assign(static_cast<size_t>(players) * players, -1);
    long long t0 = nowUs() + 20000;
    win.trafficFrom = t0;
    win.from = t0 + kWarmupMs * 1000LL;
    win.to = win.from + seconds * 1000000LL;
    // Every move sent in the window gets its full cut-off to arrive.
    long long drainTo = win.to + win.cutoffUs + 100000;
    std::vector<std::thread> threads;
    for (Worker& w : workers) threads.emplace_back([&w, &win, t0, drainTo] { runWorker(w, win, t0, drainTo); });
    // The peer's and machine's CPU figures cover the window alone.
    while (nowUs() < win.from) usleep(1000);
    double peerCpu0 = procCpuSec(peer);
    unsigned long long busy0, total0, busy1, total1;
    machineJiffies(busy0, total0);
    while (nowUs() < win.to) usleep(20000);
    double peerCpu1 = procCpuSec(peer);
    machineJiffies(busy1, total1);
    for (std::thread& t : threads) t.join();

    std::vector<uint64_t> hist(kBuckets, 0), fresh(kBuckets, 0);
    long long movesSent = 0, chatsSent = 0;
    for (Worker& w : workers) {
        for (int b = 0; b < kBuckets; b++) {
            hist[b] += w.hist[b];
            fresh[b] += w.fresh[b];
        }
        res.freshSamples += w.freshSamples;
        res.chatsArrived += w.chatsArrived;
        res.linesInWindow += w.linesInWindow;
        res.inTime += w.movesInTime;
        res.late += w.movesLate;
        res.chatsInTime += w.chatsInTime;
        movesSent += w.movesSent;
        chatsSent += w.chatsSent;
        res.heldBack += w.heldBack * (players - 1);
        res.lateSkips += w.lateSkips;
        res.dropped += w.dropped;
        res.echoes += w.echoes;
        res.disorder += w.disorder;
        res.unreadable += w.unreadable;
        res.genCpu += w.cpuSec;
        res.genBusiest = std::max(res.genBusiest, w.cpuSec);
    }
    res.sent = movesSent;
    res.offeredMoves = movesSent * (players - 1) + res.heldBack;
    res.offeredChats = chatsSent * (players - 1);
    // A move missing from a pair's sequence was overtaken when a newer one
    // from the same sender reached that player, and never arrived when none did.
    for (int to = 0; to < players; to++)
        for (int from = 0; from < players; from++) {
            if (to == from || win.firstSent[from] < 0) continue;
            size_t pair = static_cast<size_t>(to) * players + from;
            int first = win.firstSent[from], last = win.lastSent[from], newest = win.lastSeq[pair];
            if (newest >= first) {
                res.overtaken += (newest - first + 1) - win.arrived[pair];
                res.neverArrived += last - newest;
            } else {
                res.neverArrived += last - first + 1;
            }
        }
    res.mismatch = res.offeredMoves - res.inTime - res.late - res.overtaken - res.neverArrived - res.heldBack;
    res.peerCpu = peerCpu1 - peerCpu0;
    res.machineBusy = total1 > total0 ? static_cast<double>(busy1 - busy0) / static_cast<double>(total1 - total0) : 0;
    res.linesPerSec = static_cast<double>(res.inTime + res.chatsInTime) / seconds;
    int cutoffBucket = bucketOf(win.cutoffUs);
    res.p50 = quantile(hist, cutoffBucket, res.offeredMoves, 0.50);
    res.p99 = quantile(hist, cutoffBucket, res.offeredMoves, 0.99);
    res.p50Arrived = quantile(hist, kBuckets - 1, res.inTime + res.late, 0.50);
    res.p99Arrived = quantile(hist, kBuckets - 1, res.inTime + res.late, 0.99);
    res.freshP50 = quantile(fresh, kBuckets - 1, res.freshSamples, 0.50);
    res.freshP99 = quantile(fresh, kBuckets - 1, res.freshSamples, 0.99);
    res.cpuUsPerLine = res.linesInWindow > 0 ? 1e6 * res.peerCpu / static_cast<double>(res.linesInWindow) : 0;
    res.ran = true;
    return res;
}

// ---- our server -----------------------------------------------------------------

Result runOurs(int players, int seconds, const std::string& dir, long& vmHwmKb) {
    Result res;
    // A database of its own each run: an earlier run's WAL file beside a new
    // database of the same name would bring its accounts back.
    static int runs = 0;
    std::string tag = std::to_string(players) + "-" + std::to_string(++runs);
    std::string log = dir + "/server-" + tag + ".log";
    std::string db = dir + "/accounts-" + tag + ".db";
    // Every player comes from 127.0.0.1, so the per-address limits are lifted;
    // the rest (rates, deadlines, the connection cap) stay as shipped.
    const char* kLifted = "100000";
    pid_t pid = spawn({gServerBin, "--host", "127.0.0.1", "--port", "0", "--db", db, "--iterations", "1000",
                       "--per-address", kLifted, "--accept-rate", kLifted, "--accept-burst", kLifted,
                       "--registrations", kLifted, "--signins-at-once", kLifted},
                      log);
    const std::string listening = "[Server] Listening on 127.0.0.1:";
    int port = 0;
    for (int i = 0; i < 1000 && !port; i++) {
        std::string out = readFile(log);
        size_t p = out.find(listening);
        if (p != std::string::npos) port = atoi(out.c_str() + p + listening.size());
        else usleep(10000);
    }
    if (!port) {
        fprintf(stderr, "bench_fanout: brakvel-server did not start:\n%s\n", readFile(log).c_str());
        stopProc(pid);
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
    if (!ok) fprintf(stderr, "bench_fanout: sign-in or join failed at N=%d\n", players);
    else res = traffic(conns, false, players, seconds, pid);   // the warm-up reads the later joins
    vmHwmKb = procStatusKb(pid, "VmHWM:");
    for (Conn& c : conns)
        if (c.fd >= 0) close(c.fd);
    stopProc(pid);
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((db + suffix).c_str());
    return res;
}

// ---- redis -------------------------------------------------------------------------

// HELLO 3 lets one connection publish while subscribed, as a player's one
// connection to our server both sends and receives. With replies off a
// PUBLISH is not answered, as a move to our server is not.
bool subscribeOthers(Conn& c, int players) {
    std::string cmd = "*" + std::to_string(players) + "\r\n$9\r\nSUBSCRIBE\r\n";
    for (int j = 0; j < players; j++) {
        if (j == c.player) continue;
        std::string ch = channelOf(j);
        cmd += "$" + std::to_string(ch.size()) + "\r\n" + ch + "\r\n";
    }
    if (!sendAll(c.fd, "HELLO 3\r\n") || !sendAll(c.fd, cmd)) return false;
    int confirmed = 0;
    bool hello = false;
    size_t at = 0;
    while (confirmed < players - 1) {
        RespValue v;
        long len = respParse(c.in.data() + at, c.in.size() - at, &v);
        if (len < 0) return false;
        if (len == 0) {
            if (!recvMore(c)) return false;
            continue;
        }
        at += static_cast<size_t>(len);
        if (v.type == '%') hello = true;
        else if (v.type == '>' && partIs(v, 0, "subscribe")) confirmed++;
        else return false;
    }
    c.in.clear();
    return hello && at > 0 && sendAll(c.fd, "CLIENT REPLY OFF\r\n");
}

Result runRedis(int players, int seconds, int port, pid_t pid) {
    Result res;
    std::vector<Conn> conns(static_cast<size_t>(players));
    bool ok = true;
    for (int i = 0; i < players && ok; i++) {
        Conn& c = conns[i];
        c.player = i;
        c.fd = connectTo(port);
        ok = c.fd >= 0 && subscribeOthers(c, players);
    }
    if (!ok) fprintf(stderr, "bench_fanout: redis subscribe failed at N=%d\n", players);
    else res = traffic(conns, true, players, seconds, pid);
    for (Conn& c : conns)
        if (c.fd >= 0) close(c.fd);
    return res;
}

pid_t startRedis(int& port, const std::string& dir) {
    port = freePort();
    if (port <= 0) return -1;
    // The limit for both classes: a RESP3 subscriber is a pub/sub client, and
    // one that has not subscribed yet a normal one.
    pid_t pid = spawn({"/usr/bin/redis-server", "--save", "", "--appendonly", "no", "--port", std::to_string(port),
                       "--bind", "127.0.0.1", "--maxclients", "4000", "--dir", dir,
                       "--client-output-buffer-limit", "pubsub " + gRedisLimit + " 0 0 normal " + gRedisLimit + " 0 0"},
                      dir + "/redis.log");
    for (int i = 0; i < 500; i++) {
        redisContext* c = redisConnect("127.0.0.1", port);
        if (c && !c->err) {
            redisReply* r = static_cast<redisReply*>(redisCommand(c, "PING"));
            bool up = r && r->type == REDIS_REPLY_STATUS;
            if (r) freeReplyObject(r);
            redisFree(c);
            if (up) return pid;
        } else if (c) {
            redisFree(c);
        }
        usleep(10000);
    }
    stopProc(pid);
    return -1;
}

// ---- report ------------------------------------------------------------------------

std::string ms(long long us, bool cutOff = true) {
    char buf[32];
    if (us < 0 && !cutOff) snprintf(buf, sizeof buf, "none");
    else if (us < 0) snprintf(buf, sizeof buf, "> %d s", kCutoffMs / 1000);
    else snprintf(buf, sizeof buf, "%.2f ms", us / 1000.0);
    return buf;
}

double pct(long long part, long long whole) { return whole > 0 ? 100.0 * part / whole : 0; }

void printResult(const char* name, const Result& r, int seconds) {
    printf("  %-5s delivered %lld of %lld moves offered (%.2f %%) within %d s; lost %lld: late %lld, overtaken by a "
           "newer move %lld, never arrived %lld, held back %lld\n",
           name, r.inTime, r.offeredMoves, pct(r.inTime, r.offeredMoves), kCutoffMs / 1000,
           r.offeredMoves - r.inTime, r.late, r.overtaken, r.neverArrived, r.heldBack);
    printf("        %.0f lines/s (moves and %lld of %lld chat lines); p50 %s, p99 %s over every offered move "
           "(p50 %s, p99 %s over the %lld that arrived)\n",
           r.linesPerSec, r.chatsInTime, r.offeredChats, ms(r.p50).c_str(), ms(r.p99).c_str(),
           ms(r.p50Arrived).c_str(), ms(r.p99Arrived).c_str(), r.inTime + r.late);
    printf("        server cpu %.0f %%, generator cpu %.0f %% (busiest thread %.0f %%), machine %.0f %% busy; "
           "sends %lld, skipped as the generator ran late %lld; clients dropped %lld\n",
           100.0 * r.peerCpu / seconds, 100.0 * r.genCpu / seconds, 100.0 * r.genBusiest / seconds,
           100.0 * r.machineBusy, r.sent, r.lateSkips, r.dropped);
    printf("        chat lines arrived %lld of %lld; freshness p50 %s, p99 %s (%lld samples); %.2f us of %s cpu per "
           "line (%lld lines arrived in the window)\n",
           r.chatsArrived, r.offeredChats, ms(r.freshP50, false).c_str(), ms(r.freshP99, false).c_str(),
           r.freshSamples, r.cpuUsPerLine, name, r.linesInWindow);
    if (r.echoes || r.disorder || r.unreadable || r.mismatch)
        printf("        counting broken: %lld own moves echoed, %lld out of order or repeated, %lld unreadable, "
               "%lld unaccounted for\n",
               r.echoes, r.disorder, r.unreadable, r.mismatch);
}

// ---- verdict -----------------------------------------------------------------------
// Pure functions of the runs' figures, so that each rule can be checked on
// made-up runs (--self-check) without a server.

// What a run, a pair of runs or a whole size showed about its target.
enum Outcome { kHeld, kMissed, kNotJudged, kInvalid };
const char* const kOutcomeNames[] = {"HELD", "MISSED", "NOT JUDGED", "INVALID"};

// A pair in which our p99 is over the cut-off: not known, so it cannot be
// shown within any tolerance and sorts after every known ratio.
const double kRatioOver = std::numeric_limits<double>::infinity();

struct RunJudgement {
    Outcome outcome = kNotJudged;
    double ratio = 0;   // a valid pair's: our p99 over Redis's (an upper bound when Redis's is over the cut-off)
    std::string what;   // what it showed, or why it could not be judged
};

struct SizeJudgement {
    Outcome outcome = kNotJudged;
    int runs = 0, valid = 0, within = 0;   // within: valid pairs within the tolerance
    double median = 0, lowest = 0, highest = 0;   // of the valid pairs' ratios
    std::string what;
};

// A size is judged on more than half of the runs asked for; fewer valid
// runs are too few to stand for it.
int validNeeded(int runs) { return runs / 2 + 1; }

std::string ratioText(double r) {
    if (r == kRatioOver) return "unknown, ours over the cut-off";
    char buf[32];
    snprintf(buf, sizeof buf, "%.2fx", r);
    return buf;
}

// Why a run cannot be judged; empty when it can. A generator that ran late
// did not offer the stated load, and one with a thread near a full core may
// have set the pace itself: either way the figures are not the system's.
std::string invalidity(const char* name, const Result& r, int seconds) {
    std::string n = name;
    if (!r.ran) return n + " did not run";
    if (r.dropped) return n + " dropped " + std::to_string(r.dropped) + " clients";
    if (r.inTime == 0) return n + " delivered nothing within the cut-off";
    if (r.echoes || r.disorder || r.unreadable || r.mismatch) return n + "'s deliveries could not be counted";
    if (r.lateSkips)
        return "limited by the generator in " + n + "'s run: it ran late and skipped " + std::to_string(r.lateSkips) +
               " sends, so the stated load was not offered";
    if (r.genBusiest > kBusyThread * seconds) {
        char buf[160];
        snprintf(buf, sizeof buf,
                 "limited by the generator in %s's run: a thread used %.0f %% of a core (over %.0f %%), so the pace "
                 "may have been the generator's",
                 name, 100.0 * r.genBusiest / seconds, 100.0 * kBusyThread);
        return buf;
    }
    return "";
}

// One pair: our p99 over every offered move against Redis's.
RunJudgement judgePair(const Result& ours, const Result& red, bool withRedis, int seconds) {
    RunJudgement j;
    if (!withRedis) {
        j.outcome = kNotJudged;
        j.what = "no Redis to compare with";
        return j;
    }
    std::string why = invalidity("our server", ours, seconds);
    if (why.empty()) why = invalidity("Redis", red, seconds);
    long long most = std::max(ours.sent, red.sent);
    if (why.empty() && std::llabs(ours.sent - red.sent) > kThroughputTolerance * most)
        why = "the generator offered them different loads (sends " + std::to_string(ours.sent) + " against " +
              std::to_string(red.sent) + ")";
    if (!why.empty()) {
        j.outcome = kInvalid;
        j.what = why;
        return j;
    }
    // Redis's p99 over the cut-off: the ratio is at most ours over the cut-off.
    long long redisP99 = red.p99 < 0 ? kCutoffMs * 1000LL : std::max(red.p99, 1LL);
    j.ratio = ours.p99 < 0 ? kRatioOver : static_cast<double>(ours.p99) / static_cast<double>(redisP99);
    j.outcome = j.ratio <= kDelayTolerance ? kHeld : kMissed;
    j.what = "p99 ours " + ms(ours.p99) + " against Redis " + ms(red.p99) + " (" +
             (red.p99 < 0 && ours.p99 >= 0 ? "under " : "") + ratioText(j.ratio) + ")";
    return j;
}

// One run at a crowd size: freshness and chat, ours alone.
RunJudgement judgeCrowd(const Result& ours, int seconds) {
    RunJudgement j;
    std::string why = invalidity("our server", ours, seconds);
    if (!why.empty()) {
        j.outcome = kInvalid;
        j.what = why;
        return j;
    }
    bool fresh = ours.freshP99 >= 0 && ours.freshP99 < kFreshTargetUs;
    bool chat = ours.chatsArrived == ours.offeredChats;
    j.outcome = fresh && chat ? kHeld : kMissed;
    j.what = "freshness p99 " + ms(ours.freshP99, false) + " (needs < " + std::to_string(kFreshTargetUs / 1000) +
             " ms), chat lines " + std::to_string(ours.chatsArrived) + " of " + std::to_string(ours.offeredChats);
    return j;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A size from its runs. Paired sizes: the median of the valid pairs'
// ratios against the tolerance, with the lowest and highest beside it (a
// single pair's p99 of a few milliseconds moves by more than the tolerance
// from run to run, so a count of pairs within it is a coin toss). Crowd
// sizes: every valid run held.
SizeJudgement judgeSize(const std::vector<RunJudgement>& runs, bool crowd) {
    SizeJudgement s;
    s.runs = static_cast<int>(runs.size());
    std::vector<double> ratios;
    std::vector<std::string> reasons, shown;
    bool anyInvalid = false;
    for (const RunJudgement& r : runs) {
        if (r.outcome == kHeld || r.outcome == kMissed) {
            s.valid++;
            s.within += r.outcome == kHeld;
            ratios.push_back(r.ratio);
            shown.push_back(r.what);
            continue;
        }
        anyInvalid = anyInvalid || r.outcome == kInvalid;
        if (std::find(reasons.begin(), reasons.end(), r.what) == reasons.end()) reasons.push_back(r.what);
    }
    if (s.runs == 0 || s.valid < validNeeded(s.runs)) {
        s.outcome = anyInvalid ? kInvalid : kNotJudged;
        std::string why;
        for (const std::string& r : reasons) why += (why.empty() ? "" : "; ") + r;
        if (s.runs == 0) why = "no run";
        s.what = anyInvalid ? std::to_string(s.valid) + " of " + std::to_string(s.runs) + " runs valid, " +
                                  std::to_string(validNeeded(s.runs)) + " needed: " + why
                            : why;
        return s;
    }
    if (crowd) {
        s.outcome = s.within == s.valid ? kHeld : kMissed;
        for (const std::string& w : shown) s.what += (s.what.empty() ? "" : "; ") + w;
        return s;
    }
    s.median = medianOf(ratios);
    s.lowest = *std::min_element(ratios.begin(), ratios.end());
    s.highest = *std::max_element(ratios.begin(), ratios.end());
    s.outcome = s.median <= kDelayTolerance ? kHeld : kMissed;
    s.what = "median of " + std::to_string(s.valid) + " valid pairs " + ratioText(s.median) + " (needs <= " +
             ratioText(kDelayTolerance) + "; lowest " + ratioText(s.lowest) + ", highest " + ratioText(s.highest) +
             "; " + std::to_string(s.within) + " of them within)";
    if (s.lowest <= kDelayTolerance && s.highest > kDelayTolerance)
        s.what += "; the pairs straddle " + ratioText(kDelayTolerance) +
                  ": the median decides, another run may decide otherwise";
    return s;
}

struct SizeResult {
    int players = 0;
    SizeJudgement judgement;
};

// The whole run's verdict: every size asked for must be judged.
BenchVerdict fanoutVerdict(const std::vector<SizeResult>& sizes) {
    BenchVerdict v;
    if (sizes.empty()) v.notJudged.push_back("no size was asked for");
    for (const SizeResult& s : sizes) {
        std::string line = "N=" + std::to_string(s.players) + " " + kOutcomeNames[s.judgement.outcome] + ": " +
                           s.judgement.what;
        if (s.judgement.outcome == kMissed) v.missed.push_back(line);
        else if (s.judgement.outcome != kHeld) v.notJudged.push_back(line);
    }
    return v;
}

// ---- self-check --------------------------------------------------------------------
// Made-up runs whose verdicts are known. Checked before every measurement,
// and printed with --self-check.

const int kMadeUpSeconds = 5;

Result madeUpRun(long long p99Us) {
    Result r;
    r.ran = true;
    r.sent = 10000;
    r.offeredMoves = r.inTime = 490000;
    r.offeredChats = r.chatsArrived = r.chatsInTime = 9800;
    r.p50 = p99Us / 2;
    r.p99 = p99Us;
    r.freshP50 = 50000;
    r.freshP99 = 100000;
    r.genBusiest = 0.2 * kMadeUpSeconds;
    return r;
}

RunJudgement madeUpPair(Outcome outcome, double ratio) {
    RunJudgement j;
    j.outcome = outcome;
    j.ratio = ratio;
    j.what = outcome == kInvalid ? "limited by the generator" : outcome == kNotJudged ? "no Redis to compare with" : "";
    return j;
}

std::vector<RunJudgement> madeUpPairs(const std::vector<double>& ratios, int invalid, int notJudged) {
    std::vector<RunJudgement> v;
    for (double r : ratios) v.push_back(madeUpPair(r <= kDelayTolerance ? kHeld : kMissed, r));
    for (int i = 0; i < invalid; i++) v.push_back(madeUpPair(kInvalid, 0));
    for (int i = 0; i < notJudged; i++) v.push_back(madeUpPair(kNotJudged, 0));
    return v;
}

// Returns whether every case came out as expected; prints each when asked, and a wrong one always.
bool selfCheck(bool print) {
    int wrong = 0;
    auto check = [&wrong, print](const std::string& name, const std::string& got, const std::string& want) {
        bool ok = got == want;
        wrong += !ok;
        if (print || !ok) printf("  %-4s %-70s %s%s\n", ok ? "ok" : "BAD", name.c_str(), got.c_str(),
                                 ok ? "" : (" (expected " + want + ")").c_str());
    };
    const Result fast = madeUpRun(2000), slow = madeUpRun(2600), over = madeUpRun(-1), none;
    Result late = fast, busy = fast, fewer = fast, dropped = fast, stale = fast, lostChat = fast;
    late.lateSkips = 12;
    busy.genBusiest = 0.8 * kMadeUpSeconds;
    fewer.sent = 9500;
    dropped.dropped = 3;
    stale.freshP99 = 300000;
    lostChat.chatsArrived--;
    struct PairCase {
        const char* name;
        Result ours, red;
        bool withRedis;
        Outcome want;
    };
    const PairCase pairs[] = {
        {"pair: ours 2.0 ms, Redis 2.6 ms", fast, slow, true, kHeld},
        {"pair: ours 2.6 ms, Redis 2.0 ms", slow, fast, true, kMissed},
        {"pair: ours over the cut-off", over, fast, true, kMissed},
        {"pair: both over the cut-off", over, over, true, kMissed},
        {"pair: Redis over the cut-off", fast, over, true, kHeld},
        {"pair: no Redis (--redis 0)", fast, none, false, kNotJudged},
        {"pair: our run skipped sends as the generator ran late", late, fast, true, kInvalid},
        {"pair: Redis's run had a generator thread near a full core", fast, busy, true, kInvalid},
        {"pair: the two were offered different loads", fewer, fast, true, kInvalid},
        {"pair: ours dropped clients", dropped, fast, true, kInvalid},
        {"pair: our server did not start", none, fast, true, kInvalid},
    };
    for (const PairCase& c : pairs)
        check(c.name, kOutcomeNames[judgePair(c.ours, c.red, c.withRedis, kMadeUpSeconds).outcome],
              kOutcomeNames[c.want]);
    struct CrowdCase {
        const char* name;
        Result ours;
        Outcome want;
    };
    const CrowdCase crowds[] = {
        {"crowd: fresh, every chat line", fast, kHeld},
        {"crowd: freshness p99 300 ms", stale, kMissed},
        {"crowd: a chat line lost", lostChat, kMissed},
        {"crowd: the generator ran late", late, kInvalid},
        {"crowd: a generator thread near a full core", busy, kInvalid},
    };
    for (const CrowdCase& c : crowds)
        check(c.name, kOutcomeNames[judgeCrowd(c.ours, kMadeUpSeconds).outcome], kOutcomeNames[c.want]);
    struct SizeCase {
        const char* name;
        std::vector<RunJudgement> runs;
        bool crowd;
        Outcome want;
    };
    const SizeCase sizes[] = {
        {"size: 5 pairs, no Redis", madeUpPairs({}, 0, 5), false, kNotJudged},
        {"size: 1.50 1.01 0.45 1.31 0.76 (median 1.01x)", madeUpPairs({1.50, 1.01, 0.45, 1.31, 0.76}, 0, 0), false,
         kHeld},
        {"size: 1.52 1.16 0.95 1.31 1.20 (median 1.20x)", madeUpPairs({1.52, 1.16, 0.95, 1.31, 1.20}, 0, 0), false,
         kMissed},
        {"size: one pair over the cut-off, the rest within",
         madeUpPairs({1.05, 1.09, 1.09, 1.10, kRatioOver}, 0, 0), false, kHeld},
        {"size: 0.50 0.60 over, 2 invalid", madeUpPairs({0.5, 0.6, kRatioOver}, 2, 0), false, kHeld},
        {"size: 2 valid of 5", madeUpPairs({0.5, 0.6}, 3, 0), false, kInvalid},
        {"size: 1 pair asked, within", madeUpPairs({0.9}, 0, 0), false, kHeld},
        {"size: crowd, its run invalid", madeUpPairs({}, 1, 0), true, kInvalid},
        {"size: crowd, its run held", madeUpPairs({0}, 0, 0), true, kHeld},
        {"size: crowd, its run missed", {madeUpPair(kMissed, 0)}, true, kMissed},
    };
    for (const SizeCase& c : sizes)
        check(c.name, kOutcomeNames[judgeSize(c.runs, c.crowd).outcome], kOutcomeNames[c.want]);
    struct RunCase {
        const char* name;
        std::vector<Outcome> sizes;
        int want;
    };
    const RunCase whole[] = {
        {"exit: every size held", {kHeld, kHeld}, kBenchHeld},
        {"exit: one size not judged", {kHeld, kNotJudged}, kBenchCouldNotMeasure},
        {"exit: one size invalid", {kInvalid, kHeld}, kBenchCouldNotMeasure},
        {"exit: one missed, one invalid", {kHeld, kMissed, kInvalid}, kBenchMissed},
        {"exit: nothing asked", {}, kBenchCouldNotMeasure},
    };
    for (const RunCase& c : whole) {
        std::vector<SizeResult> sizesOf;
        for (Outcome o : c.sizes) {
            SizeResult s;
            s.players = 50;
            s.judgement.outcome = o;
            sizesOf.push_back(s);
        }
        check(c.name, "exit " + std::to_string(benchExitCode(fanoutVerdict(sizesOf))),
              "exit " + std::to_string(c.want));
    }
    return wrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    gStart = Clock::now();
    int seconds = 10;
    int pairs = kPairsDefault;
    int pairSeconds = kPairSecondsDefault;
    bool useRedis = true;
    std::vector<int> sizes = {50, 200, 500, 1000};
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--server" && more) gServerBin = argv[++i];
        else if (a == "--redis-limit" && more) gRedisLimit = argv[++i];
        else if (a == "--redis" && more) useRedis = atoi(argv[++i]) != 0;
        else if (a == "--seconds" && more) seconds = std::max(1, atoi(argv[++i]));
        else if (a == "--pairs" && more) pairs = std::max(1, atoi(argv[++i]));
        else if (a == "--pair-seconds" && more) pairSeconds = std::max(1, atoi(argv[++i]));
        else if (a == "--self-check") {
            printf("bench_fanout: the verdict on made-up runs\n");
            bool ok = selfCheck(true);
            printf("self-check: %s\n", ok ? "every case as expected" : "WRONG");
            return ok ? kBenchHeld : kBenchCouldNotMeasure;
        } else if (a == "--players" && more) {
            sizes.clear();
            std::stringstream ss(argv[++i]);
            std::string part;
            while (std::getline(ss, part, ','))
                if (atoi(part.c_str()) > 1) sizes.push_back(atoi(part.c_str()));
        } else {
            fprintf(stderr,
                    "usage: %s [--seconds S] [--pairs K] [--pair-seconds S] [--players 50,200,500,1000] "
                    "[--server PATH] [--redis 0] [--redis-limit 32mb] [--self-check]\n",
                    argv[0]);
            return kBenchCouldNotMeasure;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!selfCheck(false)) return benchCannotMeasure("bench_fanout", "the verdict's self-check failed");
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    char tmpl[] = "/tmp/bench_fanout.XXXXXX";
    if (!mkdtemp(tmpl)) return benchCannotMeasure("bench_fanout", "no scratch directory");
    std::string dir = tmpl;
    int redisPort = 0;
    pid_t redis = useRedis ? startRedis(redisPort, dir) : -1;
    if (useRedis && redis < 0) {
        std::string rm = "rm -rf '" + dir + "'";
        if (system(rm.c_str()) != 0) fprintf(stderr, "bench_fanout: could not remove %s\n", dir.c_str());
        return benchCannotMeasure("bench_fanout", "redis-server did not start, so there is nothing to compare with");
    }

    printf("bench_fanout: N players x %d Hz moves + a chat line every %d s each, each line for the N - 1 others; "
           "a move not delivered within %d s counts as over; %u cpus; load %s",
           kMoveHz, kChatEverySec, kCutoffMs / 1000, std::thread::hardware_concurrency(),
           readFile("/proc/loadavg").c_str());
    printf("targets: N <= %d: %d paired runs of %d s, ours and Redis in turns (which goes first alternates), the "
           "median over the valid pairs of our p99 over every offered move against Redis's within %s; larger N: "
           "one run of %d s, freshness p99 under %lld ms and every chat line arrives. A size is judged on at least "
           "%d valid of %d paired runs (of 1 run at larger N); a run limited by the generator is invalid. Every size "
           "asked for must be judged.\n",
           kPairedUpTo, pairs, pairSeconds, ratioText(kDelayTolerance).c_str(), seconds, kFreshTargetUs / 1000,
           validNeeded(pairs), pairs);
    std::vector<SizeResult> results;
    for (int n : sizes) {
        bool crowd = n > kPairedUpTo;
        int runs = crowd ? 1 : pairs;
        int secs = crowd ? seconds : pairSeconds;
        bool withRedis = redis > 0 && n <= kRedisUpTo;
        printf("N=%d (offered %d relayed moves/s)\n", n, n * kMoveHz * (n - 1));
        std::vector<RunJudgement> judged;
        for (int run = 0; run < runs; run++) {
            long hwm = -1;
            Result ours, red;
            // Which system goes first alternates, so that neither always
            // meets the machine as the other left it.
            bool redisFirst = withRedis && run % 2 == 1;
            if (redisFirst) red = runRedis(n, secs, redisPort, redis);
            ours = runOurs(n, secs, dir, hwm);
            if (withRedis && !redisFirst) red = runRedis(n, secs, redisPort, redis);
            printf(" run %d of %d (%s first), load %s", run + 1, runs, redisFirst ? "redis" : "ours",
                   readFile("/proc/loadavg").c_str());
            printResult("ours", ours, secs);
            if (withRedis) printResult("redis", red, secs);
            else if (redis > 0) printf("  redis not run above N=%d\n", kRedisUpTo);
            if (hwm > 0) printf("  ours  peak resident memory (VmHWM) %ld KiB\n", hwm);
            if (withRedis && red.ran && red.cpuUsPerLine > 0 && ours.cpuUsPerLine > 0)
                printf("  cpu per line arrived: ours %.2f us, redis %.2f us (%s); lines/s %s of Redis's\n",
                       ours.cpuUsPerLine, red.cpuUsPerLine, ratioText(ours.cpuUsPerLine / red.cpuUsPerLine).c_str(),
                       red.linesPerSec > 0 ? ratioText(ours.linesPerSec / red.linesPerSec).c_str() : "-");
            RunJudgement j = crowd ? judgeCrowd(ours, secs) : judgePair(ours, red, withRedis, secs);
            const char* label = kOutcomeNames[j.outcome];
            if (!crowd && j.outcome == kHeld) label = "pair within the tolerance";
            if (!crowd && j.outcome == kMissed) label = "pair outside the tolerance";
            printf("  -> %s at N=%d: %s\n", label, n, j.what.c_str());
            judged.push_back(j);
        }
        SizeResult s;
        s.players = n;
        s.judgement = judgeSize(judged, crowd);
        printf("N=%d %s: %s\n", n, kOutcomeNames[s.judgement.outcome], s.judgement.what.c_str());
        results.push_back(s);
    }
    if (redis > 0) stopProc(redis);
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "bench_fanout: could not remove %s\n", dir.c_str());
    printf("targets:\n");
    for (const SizeResult& s : results)
        printf("  N=%d %s: %s\n", s.players, kOutcomeNames[s.judgement.outcome], s.judgement.what.c_str());
    return benchFinish("bench_fanout", fanoutVerdict(results));
}
