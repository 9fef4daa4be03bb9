// The network of servers under load, on one machine, loopback only, every
// phase bounded in count and time.
//
// Store: the real brakvel-server on an SQLite file, then on a throwaway
// PostgreSQL cluster: registrations and sign-ins a second over fresh
// connections, and the latency of buys, one at a time and several at once.
// Hashing is cut to --iterations 1 so that the store, not PBKDF2, is what
// a sign-in waits for. The accounts' HIP for the buys is credited through
// the server's own store code; after the buys the store must hold exactly
// what was credited less the price of every buy answered "done".
//
// Network: one server with P players, then two servers with P players each
// sharing one redis-server. Every player moves and chats; a few players on
// each server (the observers) read every line and time it, the rest read
// and discard. Moves and chat lines are counted and timed apart for
// senders on the observer's own server and on the other one.
//
//   bench_network [--parts store,network] [--accounts N] [--clients N] [--buys N] [--pg-fsync off]
//                 [--players N] [--seconds S] [--move-hz F] [--chat-every S] [--observers N]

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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/goods.h"
#include "pg_cluster.h"
#include "redis_proc.h"
#include "server/store.h"
#include "test_server.h"
#include "verdict.h"

namespace {

// A steady clock, so every timing and every stamp in the lines sent is immune to changes of the
// wall clock.
typedef std::chrono::steady_clock Clock;

const char kBench[] = "bench_network";
const char kHashIterations[] = "1";        // the store is measured, not PBKDF2
const int kIoTimeoutSec = 10;              // no blocking read or write of the set-up may hang the run
const int kPhaseLimitSec = 120;            // a store phase stops taking work after this
// Every account of both parts signs in with this one password.
const char kPassword[] = "network-bench-pw";
const char kShopGood[] = "grenade";        // the one good that can be bought again and again
// The price of one grenade from the goods table; the credits and the expected balance are both
// worked out in multiples of it.
const int kShopPrice = kGoodPrice[kGoodGrenade];
const int kThreads = 2;                    // the generator's threads in the network part
const int kWarmupMs = 2000;                // joins, lists and the first batches settle
const int kCutoffMs = 2000;                // a line later than this after it was sent counts as late
// Workers go on reading this long after the window closes, so a line sent at the window's last
// instant still has the whole cut-off to arrive, plus a small margin.
const int kDrainMs = kCutoffMs + 200;
// Checked before a move is queued: a connection whose queued bytes already exceed this spends its
// move slot without writing a move, and the slot is counted as held back.
const size_t kMaxUnsent = 256 * 1024;      // per connection; beyond it a send is held back
// Work not of this run above this share of the machine leaves the servers'
// delays to the other work.
const double kOthersBusy = 0.25;
const double kBusyThread = 0.70;           // a generator thread above this share of a core may set the pace
const int kSetupClients = 8;               // connections signing players in at once
const int kServerStopMs = 20000;           // a clean stop, else it is killed
const uint32_t kSourceBase = 0x7f000101;   // 127.0.1.1: the first client thread's address
const int kSources = 250;

// Targets.
const long long kBuyP99TargetUs = 100000;        // a buy answered within a tenth of a second, p99
const long long kRemoteMoveP99TargetUs = 500000; // another server's move, p99 over the moves that arrived

// Set once at the top of main. Every thread measures from it, which is why a stamp written by one
// worker thread can be subtracted from a time read by another.
Clock::time_point gStart;

long long nowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gStart).count(); }

// Returns the whole file as a string. A file that cannot be opened yields an empty string, and the
// callers treat that as no data.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Reads /proc/<pid>/stat. The command name sits in parentheses and may itself hold spaces, so
// parsing starts two characters after the last ')', which is field 3. Fields 14 and 15 are utime
// and stime in clock ticks. For example, 250 plus 50 ticks at 100 ticks a second gives 3.0 s. When
// there is no ')' it returns 0.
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
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User plus system time of the calling thread only, so each worker can time its own share of a
// core.
double threadCpuSec() {
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Reads the aggregate "cpu" line, which comes first in /proc/stat. total sums the first eight
// counters and busy sums the first three. Callers take two readings and use only the ratio of
// their differences.
void machineJiffies(unsigned long long& busy, unsigned long long& total) {
    std::istringstream is(readFile("/proc/stat"));
    std::string cpu;
    is >> cpu;
    busy = total = 0;
    unsigned long long v;
    // user, nice and system: what the processes' own utime and stime are
    // compared with (interrupt time is nobody's)
    for (int i = 0; i < 8 && is >> v; i++) {
        total += v;
        if (i <= 2) busy += v;
    }
}

// Keeps the first three fields, the 1, 5 and 15 minute load averages, by cutting at the third
// space. For example, "0.52 0.40 0.31 1/234 5678" becomes "0.52 0.40 0.31".
std::string loadText() {
    std::string l = readFile("/proc/loadavg");
    return l.substr(0, l.find(' ', l.find(' ', l.find(' ') + 1) + 1));
}

// Nearest-rank quantile over a copy, so the caller's samples keep their order. The index is ceil(q
// * n) - 1, clamped to the last element. With 3 samples and q 0.5 that is ceil(1.5) - 1 = 1, the
// median. With 10 samples and q 0.99 it is ceil(9.9) - 1 = 9, the largest. An empty set gives -1,
// which ms prints as "-".
long long quantileOf(std::vector<long long> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Microseconds to a millisecond string; a negative value (no samples) prints as "-".
std::string ms(long long us) {
    char buf[32];
    if (us < 0) snprintf(buf, sizeof buf, "-");
    else snprintf(buf, sizeof buf, "%.2f ms", static_cast<double>(us) / 1000.0);
    return buf;
}

// A percentage that is 0 when the whole is zero, so empty phases never divide by zero.
double pct(long long part, long long whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

// ---- a stopped run leaves nothing running ------------------------------------------
// A run stopped by Ctrl-C or a time-out takes its servers, Redis and the
// PostgreSQL cluster (which pg_ctl starts in a session of its own) with it.
// The handler only kills, forks and execs, which a signal handler may.

const int kMaxTracked = 8;
// Fixed slots of child pids that the signal handler kills. A value of 0 marks a free slot. They
// are atomics so the handler can read them without a lock.
std::atomic<pid_t> gTracked[kMaxTracked];
// The clean-up as a shell's argv, made before any signal can come: a
// cluster under the scratch directory stopped, then the directory removed.
std::string gCleanupScript;
// Points into gCleanupScript and two static arrays. It is built before any handler is installed,
// so the handler allocates nothing. gCleanupScript must not change afterwards, or these pointers
// go stale.
std::vector<char*> gCleanupArgv;

// Puts the pid in the first free slot with a compare-and-swap. A pid of zero or less is ignored,
// and with all eight slots taken the pid is simply not tracked.
void track(pid_t pid) {
    for (std::atomic<pid_t>& t : gTracked) {
        pid_t none = 0;
        if (pid > 0 && t.compare_exchange_strong(none, pid)) return;
    }
}

// Clears every slot that holds this pid.
void untrack(pid_t pid) {
    for (std::atomic<pid_t>& t : gTracked) {
        pid_t was = pid;
        if (pid > 0) t.compare_exchange_strong(was, 0);
    }
}

// The scratch directory holds everything the run makes, the cluster's and
// Redis's directories too (TMPDIR points there).
void prepareCleanup(const std::string& dir) {
    std::string pgCtl = pgFindBin() + "/pg_ctl";
    std::string asNobody = geteuid() == 0 ? std::string("/usr/bin/setpriv --reuid=") + kPgNobody + " --regid=" +
                                                kPgNoGroup + " --clear-groups -- "
                                          : "";
    gCleanupScript = "for d in '" + dir + "'/brakvel-pg-*/data; do [ -d \"$d\" ] && " + asNobody + "'" + pgCtl +
                     "' stop -m immediate -w -D \"$d\" >/dev/null 2>&1; done; rm -rf -- '" + dir + "'";
    static char sh[] = "/bin/sh", dashC[] = "-c";
    gCleanupArgv = {sh, dashC, &gCleanupScript[0], nullptr};
}

// Kills every tracked child with SIGKILL, runs the clean-up script in a forked shell and waits for
// it, then exits with 128 plus the signal number, the shell's convention: 130 for SIGINT.
void onStopSignal(int sig) {
    for (std::atomic<pid_t>& t : gTracked) {
        pid_t pid = t.load();
        if (pid > 0) kill(pid, SIGKILL);
    }
    pid_t p = fork();
    if (p == 0) {
        execv(gCleanupArgv[0], gCleanupArgv.data());
        _exit(127);
    }
    if (p > 0) waitpid(p, nullptr, 0);
    _exit(128 + sig);
}

// Returns the server's port, or 0 when it did not start. The pid is tracked so that Ctrl-C or a
// time-out kills the server too.
int startServer(Proc& p, const std::string& db, const std::vector<std::string>& extra) {
    int port = startTestServer(p, db, extra);
    track(p.pid);
    return port;
}

// Untracks the pid first, then stops the server, allowing kServerStopMs for a clean stop.
void stopServer(Proc& p) {
    untrack(p.pid);
    procStop(p, kServerStopMs);
}

// ---- a blocking client for the set-up and the store part ----------------------------

struct Client {
    // -1 while no socket is open.
    int fd = -1;
    // Bytes received but not yet consumed as whole lines.
    std::string in;
};

// Each client thread dials from an address of its own in 127.0.1.0/24: the
// server's per-address limits count sign-ins in flight with the failures,
// and the load is many players, not one address guessing.
bool clientConnect(Client& c, int port, int source) {
    // Clearing in keeps bytes left over from a previous connection out of this one. The socket is
    // bound to the chosen source address before connect, so the connection leaves from that
    // address.
    c.in.clear();
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return false;
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(kSourceBase + static_cast<uint32_t>(source % kSources));
    if (bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // No Nagle delay, so a short line goes out at once and the latency measured is the server's,
    // not the kernel's coalescing.
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // With these time-outs a blocking send or recv fails after kIoTimeoutSec. clientSend and
    // clientUntil then report false instead of hanging.
    timeval tv = {kIoTimeoutSec, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void clientClose(Client& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

// Loops over partial sends until every byte is written. MSG_NOSIGNAL turns a closed peer into an
// error return rather than SIGPIPE.
bool clientSend(Client& c, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = send(c.fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// The next line of the given type (the others are passed over); false on
// time-out, in all however many other lines come, or hang-up.
bool clientUntil(Client& c, const char* type, std::string& line) {
    // A line matches only if it begins with exactly {"type":"<type>".
    std::string head = std::string("{\"type\":\"") + type + "\"";
    // An overall deadline on top of the per-recv time-out, so a steady flow of other lines cannot
    // keep the wait going forever.
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(kIoTimeoutSec);
    while (Clock::now() < giveUp) {
        size_t lf;
        // Consumes whole lines already buffered. Non-matching lines are dropped, and anything
        // after a match stays in c.in for the next call.
        while ((lf = c.in.find('\n')) != std::string::npos) {
            bool hit = c.in.compare(0, head.size(), head) == 0;
            if (hit) line = c.in.substr(0, lf);
            c.in.erase(0, lf + 1);
            if (hit) return true;
        }
        char buf[16384];
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        // Zero or negative covers a hang-up, a recv time-out and an error alike.
        if (n <= 0) return false;
        c.in.append(buf, static_cast<size_t>(n));
    }
    return false;
}

// A plain substring test: "ok":true anywhere in the line counts.
bool isOk(const std::string& line) { return line.find("\"ok\":true") != std::string::npos; }

// The name goes into the JSON as it stands; the names made here contain letters and digits only.
std::string signInLine(bool isRegister, const std::string& name) {
    return std::string("{\"type\":\"") + (isRegister ? "register" : "login") + "\",\"data\":{\"username\":\"" + name +
           "\",\"password\":\"" + kPassword + "\"}}\n";
}

// The store's figure after `key` in a progress line, or -1.
long long progressField(const std::string& line, const char* key) {
    // atoll reads the digits right after "key":. For example, key "hips" on ..."hips":340,...
    // gives 340.
    std::string k = std::string("\"") + key + "\":";
    size_t p = line.find(k);
    return p == std::string::npos ? -1 : atoll(line.c_str() + p + k.size());
}

// ---- work spread over clients, bounded in count and time ---------------------------

struct Spread {
    // done and failed count only the items that were taken. Items left when the phase limit struck
    // count as neither.
    int done = 0, failed = 0;
    // Time from just before the threads start to after the last one joins.
    double wallSec = 0;
    std::vector<long long> latencies;   // us, of the items that succeeded
    std::string firstFailure;
};

// Items 0..count-1 taken in turn by `clients` threads, each item one call
// of work(item, clientIndex, why) returning whether it succeeded.
// With `own`, thread c takes items c, c + clients... only: each thread's
// share is fixed (a buyer's HIP covers exactly its share).
Spread spread(int count, int clients, const std::function<bool(int, int, std::string&)>& work, bool own = false) {
    // Without own, the atomic counter hands each item to exactly one thread, whichever asks first.
    // With own, and with 8 clients and 1600 items, thread 3 takes 3, 11, ..., 1595, which is 200
    // items. A thread stops before its next item once kPhaseLimitSec has passed.
    Spread s;
    std::atomic<int> next(0);
    std::mutex mtx;
    Clock::time_point stopBy = Clock::now() + std::chrono::seconds(kPhaseLimitSec);
    Clock::time_point t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++)
        threads.emplace_back([&, c] {
            for (int k = 0;; k++) {
                int i = own ? c + k * clients : next++;
                if (i >= count || Clock::now() >= stopBy) return;
                std::string why;
                // Only the call to work is timed. The mutex is taken after timing, so waiting for
                // it never adds to a latency.
                long long from = nowUs();
                bool ok = work(i, c, why);
                long long took = nowUs() - from;
                std::lock_guard<std::mutex> lock(mtx);
                if (ok) {
                    s.done++;
                    s.latencies.push_back(took);
                } else {
                    s.failed++;
                    if (s.firstFailure.empty()) s.firstFailure = why;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    s.wallSec = std::chrono::duration<double>(Clock::now() - t0).count();
    return s;
}

// ---- the store part -----------------------------------------------------------------

struct StoreOptions {
    // Accounts registered and then signed in twice each.
    int accounts = 400;
    // Concurrent connections, and the number of buying connections.
    int clients = 8;
    int buys = 200;          // per buying connection
    // Off only with --pg-fsync off.
    bool pgFsync = true;
};

struct StoreRun {
    std::string backend;
    bool ran = false;
    std::string why;         // when it did not run or a step failed
    Spread registered, signedIn, buysOne, buysMany;
    // credited and expectedLeft are in HIP. storedLeft stays -1 unless every buyer's balance was
    // read back.
    long long credited = 0, expectedLeft = 0, storedLeft = -1;
    std::string notDone;     // buy answers other than done
    double serverCpuSec = 0;
    // The fraction of machine jiffies spent in user, nice or system time between the two readings.
    double machineBusy = 0;  // share of the machine busy, everyone's work, over the run
};

// Buyer i uses account i, so there can be no more buyers than accounts; main enforces that.
std::string accountName(int i) { return "shop" + std::to_string(i); }

// One buy on a signed-in connection: its answer and the progress line after.
bool buyOnce(Client& c, long long& hipsAfter, std::string& why) {
    std::string line;
    if (!clientSend(c, std::string("{\"type\":\"buy\",\"data\":{\"item\":\"") + kShopGood + "\"}}\n") ||
        !clientUntil(c, "buy_result", line)) {
        why = "no answer to a buy";
        return false;
    }
    if (!isOk(line)) {
        why = line;
        return false;
    }
    if (!clientUntil(c, "progress", line)) {
        why = "no progress line after a buy";
        return false;
    }
    hipsAfter = progressField(line, "hips");
    return true;
}

// The buying connections: signed in, kept open while they buy.
bool signInBuyers(std::vector<Client>& buyers, int port, std::string& why) {
    for (size_t i = 0; i < buyers.size(); i++) {
        std::string line;
        if (!clientConnect(buyers[i], port, static_cast<int>(i)) ||
            !clientSend(buyers[i], signInLine(false, accountName(static_cast<int>(i)))) ||
            !clientUntil(buyers[i], "login_result", line) || !isOk(line)) {
            why = "a buyer could not sign in";
            return false;
        }
    }
    return true;
}

// Starts a server on the target with one hash iteration, registers the accounts, credits the
// buyers directly in the store, signs every account in twice, then buys one at a time and then on
// all buying connections at once. Finally it stops the server and compares the buyers' stored HIP
// with the credit less the buys that were done.
StoreRun runStore(const std::string& backend, const std::string& target, const StoreOptions& o) {
    StoreRun r;
    r.backend = backend;
    Proc server;
    int port = startServer(server, target, {"--iterations", kHashIterations});
    if (!port) {
        r.why = backend + ": brakvel-server did not start: " + procOutput(server).substr(0, 400);
        return r;
    }
    // The server's CPU and the machine's jiffies are sampled before the registrations and again
    // after the buys, so both figures cover every phase.
    double cpu0 = procCpuSec(server.pid);
    unsigned long long busy0, total0, busy1, total1;
    machineJiffies(busy0, total0);
    // Each registration uses a fresh connection from the thread's own source address. It is done
    // only once the progress line that follows register_result has arrived.
    r.registered = spread(o.accounts, o.clients, [port](int i, int client, std::string& why) {
        Client c;
        std::string line;
        bool ok = clientConnect(c, port, client) && clientSend(c, signInLine(true, accountName(i))) &&
                  clientUntil(c, "register_result", line) && isOk(line) && clientUntil(c, "progress", line);
        if (!ok) why = "register " + accountName(i) + ": " + (line.empty() ? "no answer" : line);
        clientClose(c);
        return ok;
    });
    // Everything after this needs every account, so a single failed registration ends the run.
    if (r.registered.done < o.accounts) {
        r.why = backend + ": registrations failed: " + r.registered.firstFailure;
        stopServer(server);
        return r;
    }
    // The buyers' HIP, through the server's own store code, as a room's
    // rewards would come.
    int buyers = std::max(1, o.clients);
    // Twice one connection's spend, because buyer 0 buys in both phases. With buys at 200, each
    // buyer gets 400 prices. Buyer 0 spends all of it, 200 in the one-at-a-time phase and 200 in
    // its share of the concurrent phase, while every other buyer spends 200 and keeps 200.
    long long perBuyer = static_cast<long long>(kShopPrice) * o.buys * 2;
    {
        // The bench opens the same database beside the running server and credits through the
        // store code. Each credit has an id of its own, bench:0, bench:1 and so on.
        Store st;
        std::string error;
        if (!storeOpen(st, target, error)) {
            r.why = backend + ": the bench cannot open the store: " + error;
            stopServer(server);
            return r;
        }
        for (int i = 0; i < buyers; i++) {
            StoreCredit c;
            c.id = "bench:" + std::to_string(i);
            c.account = accountName(i);
            c.hips = static_cast<int>(perBuyer);
            // A failed credit does not stop the loop; the run ends after the remaining credits.
            if (storeCredit(st, c) != kStoreOk) r.why = backend + ": a credit was not written";
        }
        storeClose(st);
        r.credited = perBuyer * buyers;
        if (!r.why.empty()) {
            stopServer(server);
            return r;
        }
    }
    // Items 0 to 2N-1 map to accounts by i % N, so each account signs in twice. Failed sign-ins do
    // not stop the run; they are counted and judged later.
    r.signedIn = spread(o.accounts * 2, o.clients, [port, &o](int i, int client, std::string& why) {
        Client c;
        std::string line;
        bool ok = clientConnect(c, port, client) && clientSend(c, signInLine(false, accountName(i % o.accounts))) &&
                  clientUntil(c, "login_result", line) && isOk(line) && clientUntil(c, "progress", line);
        if (!ok) why = "login " + accountName(i % o.accounts) + ": " + (line.empty() ? "no answer" : line);
        clientClose(c);
        return ok;
    });
    std::vector<Client> conns(static_cast<size_t>(buyers));
    std::string why;
    if (!signInBuyers(conns, port, why)) {
        r.why = backend + ": " + why;
    } else {
        std::mutex mtx;
        // The item number is ignored. The client index picks the connection, so in the one-thread
        // phase every buy goes over buyer 0. notDone stops growing once it reaches 300 characters.
        auto buy = [&](int, int client, std::string& w) {
            long long hips = -1;
            bool ok = buyOnce(conns[static_cast<size_t>(client)], hips, w);
            if (!ok) {
                std::lock_guard<std::mutex> lock(mtx);
                if (r.notDone.size() < 300) r.notDone += w + " ";
            }
            return ok;
        };
        // A single thread, so each buy waits for the one before it.
        r.buysOne = spread(o.buys, 1, buy);
        // own gives each buying thread exactly o.buys items on its own connection, matching the
        // HIP it was credited.
        r.buysMany = spread(o.buys * buyers, buyers, buy, true);
    }
    for (Client& c : conns) clientClose(c);
    r.serverCpuSec = procCpuSec(server.pid) - cpu0;
    machineJiffies(busy1, total1);
    r.machineBusy = total1 > total0 ? static_cast<double>(busy1 - busy0) / static_cast<double>(total1 - total0) : 0;
    // The store is read back only after the server has been stopped.
    stopServer(server);
    // What the store holds now against what it was given and what was sold.
    long long sold = static_cast<long long>(r.buysOne.done + r.buysMany.done) * kShopPrice;
    r.expectedLeft = r.credited - sold;
    Store st;
    std::string error;
    if (storeOpen(st, target, error)) {
        long long left = 0;
        bool read = true;
        for (int i = 0; i < buyers; i++) {
            Progress p = {};
            // A failed load adds 0 and leaves storedLeft at -1, which is then printed as WRONG.
            if (storeLoadProgress(st, accountName(i), p) != kStoreOk) read = false;
            left += p.hips;
        }
        if (read) r.storedLeft = left;
        storeClose(st);
    }
    // ran is true only when no step recorded a reason. A buyer that could not sign in therefore
    // skips the buys and marks the run as not run.
    r.ran = r.why.empty();
    return r;
}

// Rate is done divided by wall time. p50, p99 and max come from the successful items only, and max
// is the 1.0 quantile.
void printSpread(const char* what, const Spread& s, const char* unit) {
    printf("    %-26s %5d done, %d failed in %.2f s: %8.0f %s/s; latency p50 %s, p99 %s, max %s\n", what, s.done,
           s.failed, s.wallSec, s.wallSec > 0 ? s.done / s.wallSec : 0, unit, ms(quantileOf(s.latencies, 0.5)).c_str(),
           ms(quantileOf(s.latencies, 0.99)).c_str(), ms(quantileOf(s.latencies, 1.0)).c_str());
    if (s.failed) printf("      first failure: %s\n", s.firstFailure.c_str());
}

void printStore(const StoreRun& r, const StoreOptions& o) {
    printf("  %s: %s\n", r.backend.c_str(), r.ran ? "ran" : r.why.c_str());
    // With no registrations nothing else ran, so only the status line prints.
    if (r.registered.done == 0) return;
    printSpread("registrations", r.registered, "reg");
    printSpread("sign-ins", r.signedIn, "sign-ins");
    printSpread("buys, one at a time", r.buysOne, "buys");
    char many[64];
    snprintf(many, sizeof many, "buys, %d connections", std::max(1, o.clients));
    printSpread(many, r.buysMany, "buys");
    printf("    HIP credited %lld, sold %lld, left %lld; the store holds %lld (%s); server cpu %.2f s, machine %.0f %% "
           "busy\n",
           r.credited, r.credited - r.expectedLeft, r.expectedLeft, r.storedLeft,
           r.storedLeft == r.expectedLeft ? "right" : "WRONG", r.serverCpuSec, 100 * r.machineBusy);
    if (!r.notDone.empty()) printf("    buys not done: %s\n", r.notDone.c_str());
}

// A PostgreSQL cluster that syncs its writes as SQLite does, unless asked
// otherwise: the test support's cluster runs with fsync off.
bool pgStartForBench(PgCluster& c, bool fsync, std::string& why) {
    if (!pgClusterStart(c)) {
        why = "PostgreSQL: " + c.error;
        return false;
    }
    // Stops the cluster and starts it again through pg_ctl, whose -o passes only the address, the
    // port and the socket directory. c.running is then set again by hand.
    if (fsync) {
        if (!pgClusterDown(c)) {
            why = "PostgreSQL: " + c.error;
            return false;
        }
        std::string opts = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(c.port) +
                           " -c unix_socket_directories=" + c.dir;
        if (!pgTool(c, "pg_ctl", {"start", "-w", "-t", "60", "-D", pgDataDir(c), "-l", c.dir + "/server.log", "-o",
                                  opts})) {
            why = "PostgreSQL: " + c.error;
            return false;
        }
        c.running = true;
    }
    // Both paths end by creating the database the store part runs on.
    if (!pgCreateDatabase(c, "brakvel_bench")) {
        why = "PostgreSQL: " + c.error;
        return false;
    }
    return true;
}

// ---- the network part ---------------------------------------------------------------

struct NetOptions {
    // Each server gets this many players, so two servers mean twice the connections.
    int players = 1000;      // per server
    int seconds = 5;
    double moveHz = 1;
    int chatEverySec = 10;
    // The first this many players of each server observe.
    int observers = 50;      // per server
};

struct Conn {
    int fd = -1;
    int server = 0;
    int index = 0;
    // A global index across servers: with 1000 players, player 7 of server B is sender 1007.
    int sender = 0;          // server * players + index
    int observer = -1;       // its row in the observers' tables, -1: reads and discards
    std::string in;
    // Offset of the first byte in `in` not yet consumed, so lines are taken without erasing after
    // each one.
    size_t inAt = 0;
    // Bytes queued but not yet accepted by the socket.
    std::string out;
    // Due times on the nowUs scale.
    long long nextMove = 0, nextChat = 0;
    // The number the next move carries in y. It increases by one only when a move is actually
    // written.
    int seq = 0;
};

char serverLetter(int server) { return static_cast<char>('A' + server); }

// For example, server 1 and index 17 give netB17. takeLine reads the letter after "net" and the
// digits after it back into a sender.
std::string playerName(int server, int index) { return std::string("net") + serverLetter(server) + std::to_string(index); }

// What one run's threads share. Each observer's rows belong to its thread.
struct Window {
    // from and to bound the measured window on the nowUs scale.
    int servers = 1, players = 0, senders = 0, observers = 0;
    long long from = 0, to = 0, cutoffUs = 0;
    // observerSender holds one entry per observer. lastSeq and arrived are observers times senders
    // in size: with 100 observers and 2000 senders, that is 200,000 entries each.
    std::vector<int> observerSender;   // [observer]: the sender it is
    std::vector<int> lastSeq;          // [observer * senders + sender]: newest move seen, -1 none
    std::vector<int> arrived;          // [observer * senders + sender]: moves of the window seen
    // Each sender's entries are written only by the worker that owns the connection.
    std::vector<int> firstSent, lastSent, chatsSent;   // [sender], in the window
};

enum Reach { kLocal = 0, kRemote, kReachCount };
const char* const kReachName[kReachCount] = {"same server", "other server"};

struct Counts {
    // Only lines delivered within the cut-off are kept here; later ones are only counted.
    std::vector<long long> moveDelays, chatDelays;   // us, of lines sent in the window
    long long movesLate = 0, chatsLate = 0;
};

// One per generator thread. Only its own thread writes it, and the counts are summed after join.
struct Worker {
    std::vector<Conn*> conns;
    Counts by[kReachCount];
    long long movesSent = 0, chatsSent = 0, heldBack = 0, lateSkips = 0, dropped = 0;
    long long disorder = 0, unreadable = 0, echoes = 0;
    long long bytesInWindow = 0;   // read by every connection of the thread during the window
    double cpuSec = 0;
};

struct ReachResult {
    long long movesOffered = 0, movesInTime = 0, movesLate = 0, overtaken = 0, never = 0;
    long long chatsOffered = 0, chatsInTime = 0, chatsLate = 0;
    long long moveP50 = -1, moveP99 = -1, chatP50 = -1, chatP99 = -1;
};

struct NetRun {
    std::string name;
    int servers = 0;
    bool ran = false;
    std::string why;
    ReachResult reach[kReachCount];
    long long movesSent = 0, chatsSent = 0, heldBack = 0, lateSkips = 0, dropped = 0;
    long long disorder = 0, unreadable = 0, echoes = 0;
    std::vector<double> serverCpu;   // share of a core over the window, each server
    double redisCpu = -1, genCpu = 0, genBusiest = 0, machineBusy = 0;
    double othersBusy = 0;           // share of the machine busy with work not of this run
    long long bytesInWindow = 0;     // what the servers wrote to the players during the window
    std::vector<std::string> serverDrops;   // kLogNews lines in the servers' logs
};

// Lines in a server's log that say the run was not what it seems: players
// closed as not reading, sessions retired by a sign-in elsewhere, the link
// to Redis lost.
const char* const kLogNews[] = {"not reading", "Replacing the session", "Bus: no link"};

// Applied after the set-up, so the workers' send and recv return EAGAIN instead of blocking.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes as much as the socket accepts. On EAGAIN or an error it leaves the rest in out for a
// later try.
void flushOut(Conn& c) {
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        c.out.erase(0, static_cast<size_t>(n));
    }
}

// Searches only the line's len bytes, which are not NUL-terminated, and returns the position just
// past the key or null. For a line holding "x":12345, the key "x": yields a pointer at 12345.
const char* after(const char* p, size_t len, const char* key) {
    size_t k = strlen(key);
    const char* at = static_cast<const char*>(memmem(p, len, key, k));
    return at ? at + k : nullptr;
}

// A chat line's text is this prefix followed by its send time in microseconds.
const char kChatPrefix[] = "net at ";

// One line an observer read.
void takeLine(Worker& w, Window& win, const Conn& c, const char* p, size_t len, long long t) {
    static const char kMoved[] = "{\"type\":\"player_moved\"";
    static const char kChat[] = "{\"type\":\"chat_msg\"";
    bool moved = len >= sizeof kMoved - 1 && memcmp(p, kMoved, sizeof kMoved - 1) == 0;
    bool chat = !moved && len >= sizeof kChat - 1 && memcmp(p, kChat, sizeof kChat - 1) == 0;
    if (!moved && !chat) return;   // joins, leaves, players lists
    const char* name = after(p, len, "\"username\":\"net");
    const char* stamp = moved ? after(p, len, "\"x\":") : after(p, len, kChatPrefix);
    if (!name || !stamp) {
        w.unreadable++;
        return;
    }
    int server = *name - 'A';
    int index = atoi(name + 1);
    if (server < 0 || server >= win.servers || index < 0 || index >= win.players) {
        w.unreadable++;
        return;
    }
    int from = server * win.players + index;
    // The stamp is printed as an integer and read back through a double, which is exact for
    // microsecond counts of any realistic run length.
    long long sentAt = static_cast<long long>(strtod(stamp, nullptr));
    // Checked before the echo test, so echoes are counted only within the window.
    if (sentAt < win.from || sentAt >= win.to) return;
    if (from == c.sender) {
        w.echoes++;
        return;
    }
    Counts& k = w.by[server == c.server ? kLocal : kRemote];
    // t is the time the read returned, so every line in one buffer gets the same arrival time.
    long long delay = t - sentAt;
    if (chat) {
        if (delay <= win.cutoffUs) k.chatDelays.push_back(delay);
        else k.chatsLate++;
        return;
    }
    const char* seqAt = after(p, len, "\"y\":");
    if (!seqAt) {
        w.unreadable++;
        return;
    }
    int seq = static_cast<int>(strtod(seqAt, nullptr));
    // For observer 3 with 2000 senders, sender 1500 is entry 3 * 2000 + 1500 = 7500.
    size_t pair = static_cast<size_t>(c.observer) * static_cast<size_t>(win.senders) + static_cast<size_t>(from);
    // A sequence no newer than the newest already seen is a repeat or arrived out of order. It
    // counts as disorder and is not timed.
    if (seq <= win.lastSeq[pair]) {
        w.disorder++;
        return;
    }
    win.lastSeq[pair] = seq;
    win.arrived[pair]++;
    if (delay <= win.cutoffUs) k.moveDelays.push_back(delay);
    else k.movesLate++;
}

void readConn(Worker& w, Window& win, Conn& c) {
    char buf[65536];
    // At most eight reads per call. Epoll is level-triggered here, so a socket with bytes still
    // waiting is reported again on the next wait.
    for (int rounds = 0; rounds < 8; rounds++) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        // End of stream or a hard error: the connection counts as dropped and is closed, and later
        // passes skip it because its fd is -1.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            w.dropped++;
            close(c.fd);
            c.fd = -1;
            return;
        }
        if (n < 0) return;
        long long t = nowUs();
        // Counts bytes on every connection that arrive inside the window, observers or not.
        if (t >= win.from && t < win.to) w.bytesInWindow += n;
        // Non-observers do not parse their input; they only drain it.
        if (c.observer >= 0) {
            c.in.append(buf, static_cast<size_t>(n));
            const char* base = c.in.data();
            size_t size = c.in.size();
            const char* lf;
            while ((lf = static_cast<const char*>(memchr(base + c.inAt, '\n', size - c.inAt))) != nullptr) {
                takeLine(w, win, c, base + c.inAt, static_cast<size_t>(lf - (base + c.inAt)), t);
                c.inAt = static_cast<size_t>(lf - base) + 1;
            }
            // A fully consumed buffer is cleared. A consumed prefix larger than one read buffer is
            // erased, so the buffer stays small without erasing after every line.
            if (c.inAt == c.in.size()) {
                c.in.clear();
                c.inAt = 0;
            } else if (c.inAt > sizeof buf) {
                c.in.erase(0, c.inAt);
                c.inAt = 0;
            }
        }
        // A short read means the socket is drained for now.
        if (static_cast<size_t>(n) < sizeof buf) return;
    }
}

// One event loop per thread. It sends from sendFrom until the window's end and keeps reading until
// drainTo. Sends happen in passes whenever the earliest due time comes, reads happen on epoll
// readiness, and connections with bytes left over are retried after each wait.
void runWorker(Worker& w, Window& win, const NetOptions& o, long long sendFrom, long long drainTo) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (Conn* c : w.conns) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        // Only readability is watched. Unwritten bytes are retried from the unsent list rather
        // than through EPOLLOUT.
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
    }
    // At 1 Hz the period is 1,000,000 us, and at the 0.1 Hz floor it is 10,000,000 us.
    const long long period = static_cast<long long>(1e6 / o.moveHz);
    const long long chatPeriod = o.chatEverySec * 1000000LL;
    // Sends spread evenly over each period.
    for (Conn* c : w.conns) {
        // Staggers the first sends across a period: at 1 Hz with 2000 senders, sender 500 first
        // moves 250,000 us after sendFrom. With a 10 s chat period its first chat comes 2.5 s in.
        c->nextMove = sendFrom + period * c->sender / win.senders;
        c->nextChat = sendFrom + chatPeriod * c->sender / win.senders;
    }
    // Sampled on the first pass at or after the window's start and end, so cpuSec covers about the
    // window.
    double cpuFrom = -1, cpuTo = -1;
    // The earliest due send over this thread's connections. Each pass resets it to drainTo and
    // then lowers it.
    long long due = sendFrom;
    std::vector<Conn*> unsent;
    std::vector<epoll_event> evs(256);
    char line[160];
    for (;;) {
        long long t = nowUs();
        if (t >= drainTo) break;
        if (cpuFrom < 0 && t >= win.from) cpuFrom = threadCpuSec();
        if (cpuTo < 0 && t >= win.to) cpuTo = threadCpuSec();
        // Sends stop at the window's end. During warm-up they are made but not counted, because
        // measured is false.
        if (t < win.to && t >= due) {
            due = drainTo;
            for (Conn* cp : w.conns) {
                Conn& c = *cp;
                if (c.fd < 0) continue;
                bool measured = t >= win.from;
                bool wrote = false;
                if (c.nextMove <= t) {
                    // Slots missed by more than one period are skipped, not sent in a burst. With
                    // a 1 s period, nextMove at 10.0 s and now at 12.3 s, the slots at 10.0 and
                    // 11.0 s are skipped and the one at 12.0 s is sent now, with the next due at
                    // 13.0 s.
                    while (c.nextMove + period <= t) {
                        c.nextMove += period;
                        if (measured) w.lateSkips++;
                    }
                    c.nextMove += period;
                    // A held-back slot writes no move and leaves seq as it is, so the sequence
                    // numbers of the moves sent stay contiguous.
                    if (c.out.size() > kMaxUnsent) {
                        if (measured) w.heldBack++;
                    } else {
                        int s = c.seq++;
                        // x carries the send time and y the sequence number; z and ry are fixed.
                        snprintf(line, sizeof line, "{\"type\":\"move\",\"data\":{\"x\":%lld,\"y\":%d,\"z\":1.50,\"ry\":0.25}}\n",
                                 t, s);
                        c.out += line;
                        wrote = true;
                        if (measured) {
                            // Because seq rises by one per move written, firstSent to lastSent is
                            // the exact range of a sender's moves in the window.
                            if (win.firstSent[c.sender] < 0) win.firstSent[c.sender] = s;
                            win.lastSent[c.sender] = s;
                            w.movesSent++;
                        }
                    }
                }
                // Missed chat slots are skipped without being counted, and chats are never held
                // back by kMaxUnsent.
                if (c.nextChat <= t) {
                    while (c.nextChat + chatPeriod <= t) c.nextChat += chatPeriod;
                    c.nextChat += chatPeriod;
                    snprintf(line, sizeof line, "{\"type\":\"chat\",\"data\":{\"msg\":\"%s%lld\"}}\n", kChatPrefix, t);
                    c.out += line;
                    wrote = true;
                    if (measured) {
                        win.chatsSent[c.sender]++;
                        w.chatsSent++;
                    }
                }
                if (wrote) {
                    bool waiting = !c.out.empty();
                    flushOut(c);
                    // A connection whose bytes did not all go out is retried after the next epoll
                    // wait.
                    if (waiting && !c.out.empty()) unsent.push_back(&c);
                }
                due = std::min(due, std::min(c.nextMove, c.nextChat));
            }
        }
        // After the window only the end of the drain matters. The wait is capped at 50 ms so
        // unsent bytes are retried and the CPU samples are taken at least that often.
        long long wake = t < win.to ? std::min(due, drainTo) : drainTo;
        int timeoutMs = static_cast<int>(std::max(0LL, (wake - nowUs()) / 1000));
        int n = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), std::min(timeoutMs, 50));
        for (int i = 0; i < n; i++) {
            Conn* c = static_cast<Conn*>(evs[static_cast<size_t>(i)].data.ptr);
            if (c->fd >= 0) readConn(w, win, *c);
        }
        // Keeps only open connections that still have bytes to send, compacting the list in place.
        size_t kept = 0;
        for (Conn* c : unsent) {
            if (c->fd >= 0) flushOut(*c);
            if (c->fd >= 0 && !c->out.empty()) unsent[kept++] = c;
        }
        unsent.resize(kept);
    }
    // Stays 0 unless both samples were taken.
    w.cpuSec = cpuTo > cpuFrom && cpuFrom >= 0 ? cpuTo - cpuFrom : 0;
    close(ep);
}

// Signs in and joins one server's players, several connections at once.
bool joinPlayers(std::vector<Conn>& conns, int server, const NetOptions& o, int port, std::string& why) {
    Spread s = spread(o.players, kSetupClients, [&](int i, int client, std::string& w) {
        Conn& c = conns[static_cast<size_t>(server * o.players + i)];
        Client cl;
        std::string line;
        bool ok = clientConnect(cl, port, client) && clientSend(cl, signInLine(true, playerName(server, i))) &&
                  clientUntil(cl, "register_result", line) && isOk(line) &&
                  clientSend(cl, "{\"type\":\"join_game\",\"data\":{}}\n") && clientUntil(cl, "players_list", line);
        if (!ok) w = "player " + playerName(server, i) + " could not sign in and join";
        c.fd = cl.fd;
        return ok;
    });
    // Only the first failure is kept as the reason.
    if (s.done < o.players) why = s.firstFailure;
    printf("    server %c: %d players signed in and joined in %.1f s\n", serverLetter(server), s.done, s.wallSec);
    return s.done == o.players;
}

// For each observer and each other sender, the moves offered are that sender's window range. Those
// missing below the newest one seen count as overtaken, and those above it count as never. For
// example, with first 10, last 19, newest seen 17 and 6 arrived, overtaken is 17 - 10 + 1 - 6 = 2
// and never is 19 - 17 = 2.
void countReach(NetRun& r, const Window& win, const std::vector<Conn>& conns) {
    for (int ob = 0; ob < win.observers; ob++) {
        const Conn& oc = conns[static_cast<size_t>(win.observerSender[static_cast<size_t>(ob)])];
        for (int from = 0; from < win.senders; from++) {
            if (from == oc.sender) continue;
            ReachResult& k = r.reach[from / win.players == oc.server ? kLocal : kRemote];
            k.chatsOffered += win.chatsSent[static_cast<size_t>(from)];
            int first = win.firstSent[static_cast<size_t>(from)], last = win.lastSent[static_cast<size_t>(from)];
            // A sender that moved nothing in the window offers no moves, but its chats still
            // count.
            if (first < 0) continue;
            size_t pair = static_cast<size_t>(ob) * static_cast<size_t>(win.senders) + static_cast<size_t>(from);
            int newest = win.lastSeq[pair];
            k.movesOffered += last - first + 1;
            // A move missing before the newest seen was overtaken (a newer
            // position of that player came instead); after it, never came.
            if (newest >= first) {
                k.overtaken += std::min(newest, last) - first + 1 - win.arrived[pair];
                k.never += std::max(0, last - newest);
            } else {
                // With nothing seen, lastSeq is -1, below first, and every offered move counts as
                // never.
                k.never += last - first + 1;
            }
        }
    }
}

// Starts the servers, each on a database file of its own and, with Redis, pointed at it. It then
// joins every player and splits the connections between the generator threads. The main thread
// samples server, Redis and machine CPU at the window's bounds, and the results are merged after
// the threads join. The connections are then closed, the servers stopped and their logs scanned
// for kLogNews.
NetRun runNetwork(int servers, const NetOptions& o, RedisProc* redis, const std::string& dir) {
    NetRun r;
    r.servers = servers;
    r.name = servers == 1 ? "one server" : std::to_string(servers) + " servers, one Redis";
    std::vector<std::unique_ptr<Proc>> procs;
    std::vector<int> ports;
    for (int s = 0; s < servers; s++) {
        procs.emplace_back(new Proc);
        std::vector<std::string> extra = {"--iterations", kHashIterations, "--server-name",
                                          std::string("Bench") + serverLetter(s)};
        if (redis) {
            extra.push_back("--redis");
            extra.push_back("127.0.0.1:" + std::to_string(redis->port));
        }
        std::string db = dir + "/net-" + std::to_string(servers) + "-" + serverLetter(s) + ".db";
        int port = startServer(*procs.back(), db, extra);
        if (!port) {
            r.why = std::string("server ") + serverLetter(s) + " did not start: " + procOutput(*procs.back()).substr(0, 400);
            return r;
        }
        ports.push_back(port);
    }
    Window win;
    win.servers = servers;
    win.players = o.players;
    win.senders = servers * o.players;
    std::vector<Conn> conns(static_cast<size_t>(win.senders));
    for (int s = 0; s < servers; s++)
        for (int i = 0; i < o.players; i++) {
            Conn& c = conns[static_cast<size_t>(s * o.players + i)];
            c.server = s;
            c.index = i;
            c.sender = s * o.players + i;
            // With two servers and 50 observers, servers A and B hold observers 0 to 49 and 50 to
            // 99, each the first 50 players of its server.
            if (i < o.observers) {
                c.observer = win.observers++;
                win.observerSender.push_back(c.sender);
            }
        }
    bool ok = true;
    // The first server whose players cannot all join stops the run.
    for (int s = 0; s < servers && ok; s++) ok = joinPlayers(conns, s, o, ports[static_cast<size_t>(s)], r.why);
    if (ok) {
        win.cutoffUs = kCutoffMs * 1000LL;
        win.lastSeq.assign(static_cast<size_t>(win.observers) * static_cast<size_t>(win.senders), -1);
        win.arrived.assign(win.lastSeq.size(), 0);
        win.firstSent.assign(static_cast<size_t>(win.senders), -1);
        win.lastSent.assign(static_cast<size_t>(win.senders), -1);
        win.chatsSent.assign(static_cast<size_t>(win.senders), 0);
        std::vector<Worker> workers(kThreads);
        for (Conn& c : conns) {
            setNonBlocking(c.fd);
            // Connections alternate between the two threads by sender number.
            workers[static_cast<size_t>(c.sender % kThreads)].conns.push_back(&c);
        }
        // The 20 ms lead gives the threads time to start before the first send is due.
        long long t0 = nowUs() + 20000;
        win.from = t0 + kWarmupMs * 1000LL;
        win.to = win.from + o.seconds * 1000000LL;
        long long drainTo = win.to + kDrainMs * 1000LL;
        std::vector<std::thread> threads;
        for (Worker& w : workers)
            threads.emplace_back([&w, &win, &o, t0, drainTo] { runWorker(w, win, o, t0, drainTo); });
        while (nowUs() < win.from) usleep(1000);
        std::vector<double> cpu0;
        for (auto& p : procs) cpu0.push_back(procCpuSec(p->pid));
        double redis0 = redis ? procCpuSec(redis->proc.pid) : 0;
        unsigned long long busy0, total0, busy1, total1;
        machineJiffies(busy0, total0);
        while (nowUs() < win.to) usleep(20000);
        // A share of one core: 3.5 s of CPU over a 5 s window is 0.70.
        for (size_t s = 0; s < procs.size(); s++) r.serverCpu.push_back((procCpuSec(procs[s]->pid) - cpu0[s]) / o.seconds);
        if (redis) r.redisCpu = (procCpuSec(redis->proc.pid) - redis0) / o.seconds;
        machineJiffies(busy1, total1);
        // The workers run until drainTo, well after these samples are taken.
        for (std::thread& t : threads) t.join();
        r.machineBusy = total1 > total0 ? static_cast<double>(busy1 - busy0) / static_cast<double>(total1 - total0) : 0;
        for (Worker& w : workers) {
            for (int k = 0; k < kReachCount; k++) {
                ReachResult& rr = r.reach[k];
                rr.movesInTime += static_cast<long long>(w.by[k].moveDelays.size());
                rr.movesLate += w.by[k].movesLate;
                rr.chatsInTime += static_cast<long long>(w.by[k].chatDelays.size());
                rr.chatsLate += w.by[k].chatsLate;
            }
            r.movesSent += w.movesSent;
            r.chatsSent += w.chatsSent;
            r.heldBack += w.heldBack;
            r.lateSkips += w.lateSkips;
            r.dropped += w.dropped;
            r.disorder += w.disorder;
            r.unreadable += w.unreadable;
            r.echoes += w.echoes;
            r.bytesInWindow += w.bytesInWindow;
            // genCpu adds the threads' shares of a core; genBusiest keeps the largest single
            // share.
            r.genCpu += w.cpuSec / o.seconds;
            r.genBusiest = std::max(r.genBusiest, w.cpuSec / o.seconds);
        }
        for (int k = 0; k < kReachCount; k++) {
            std::vector<long long> moves, chats;
            for (Worker& w : workers) {
                moves.insert(moves.end(), w.by[k].moveDelays.begin(), w.by[k].moveDelays.end());
                chats.insert(chats.end(), w.by[k].chatDelays.begin(), w.by[k].chatDelays.end());
            }
            r.reach[k].moveP50 = quantileOf(moves, 0.5);
            r.reach[k].moveP99 = quantileOf(moves, 0.99);
            r.reach[k].chatP50 = quantileOf(chats, 0.5);
            r.reach[k].chatP99 = quantileOf(chats, 0.99);
        }
        double ours = r.genCpu + std::max(0.0, r.redisCpu);
        for (double c : r.serverCpu) ours += c;
        // Our cores' worth divided by the core count is this run's share of the machine; the rest
        // of the busy share is other work. With 4 cpus, our 1.2 cores are 0.30 of the machine, so
        // 0.45 busy leaves 0.15 for others. hardware_concurrency may return 0, hence the floor of
        // 1.
        r.othersBusy = std::max(0.0, r.machineBusy - ours / std::max(1u, std::thread::hardware_concurrency()));
        countReach(r, win, conns);
        r.ran = true;
    }
    for (Conn& c : conns)
        if (c.fd >= 0) close(c.fd);
    for (size_t s = 0; s < procs.size(); s++) {
        stopServer(*procs[s]);
        std::string out = procOutput(*procs[s]);
        // Counts every occurrence of each phrase in the server's output, recorded like A "not
        // reading" 3x.
        for (const char* what : kLogNews) {
            size_t n = 0, at = 0;
            while ((at = out.find(what, at)) != std::string::npos) {
                n++;
                at++;
            }
            if (n)
                r.serverDrops.push_back(std::string(1, serverLetter(static_cast<int>(s))) + " \"" + what + "\" " +
                                        std::to_string(n) + "x");
        }
    }
    return r;
}

void printNet(const NetRun& r, const NetOptions& o) {
    printf("  %s (%d players each): %s\n", r.name.c_str(), o.players, r.ran ? "ran" : r.why.c_str());
    if (!r.ran) return;
    // A reach with nothing offered is skipped, which is always the case for the remote reach of a
    // one-server run.
    for (int k = 0; k < kReachCount; k++) {
        const ReachResult& x = r.reach[k];
        if (x.movesOffered == 0 && x.chatsOffered == 0) continue;
        printf("    %-12s moves: %lld of %lld delivered within %d s (%.2f %%); late %lld, overtaken %lld, never %lld; "
               "p50 %s, p99 %s\n",
               kReachName[k], x.movesInTime, x.movesOffered, kCutoffMs / 1000, pct(x.movesInTime, x.movesOffered),
               x.movesLate, x.overtaken, x.never, ms(x.moveP50).c_str(), ms(x.moveP99).c_str());
        printf("    %-12s chat:  %lld of %lld delivered within %d s (%.2f %%); late %lld; p50 %s, p99 %s\n", "",
               x.chatsInTime, x.chatsOffered, kCutoffMs / 1000, pct(x.chatsInTime, x.chatsOffered), x.chatsLate,
               ms(x.chatP50).c_str(), ms(x.chatP99).c_str());
    }
    printf("    sent %lld moves and %lld chat lines in the window; held back %lld, skipped as the generator ran late "
           "%lld; clients dropped %lld\n",
           r.movesSent, r.chatsSent, r.heldBack, r.lateSkips, r.dropped);
    printf("    cpu over the window:");
    for (size_t s = 0; s < r.serverCpu.size(); s++)
        printf(" server %c %.0f %%,", serverLetter(static_cast<int>(s)), 100 * r.serverCpu[s]);
    if (r.redisCpu >= 0) printf(" redis %.0f %%,", 100 * r.redisCpu);
    printf(" generator %.0f %% (busiest thread %.0f %%); machine %.0f %% busy, %.0f %% of it not this run's\n",
           100 * r.genCpu, 100 * r.genBusiest, 100 * r.machineBusy, 100 * r.othersBusy);
    double serverSec = 0;
    for (double c : r.serverCpu) serverSec += c * o.seconds;
    double mib = static_cast<double>(r.bytesInWindow) / (1024.0 * 1024.0);
    // Server CPU per GiB written: 2.0 s of server CPU over 512 MiB is 4.0 s per GiB.
    printf("    the servers wrote %.1f MiB/s to the players (%.2f s of server cpu per GiB)\n", mib / o.seconds,
           mib > 0 ? serverSec / (mib / 1024.0) : 0.0);
    printf("    in the servers' logs:");
    for (const std::string& d : r.serverDrops) printf(" %s", d.c_str());
    if (r.serverDrops.empty()) printf(" no player closed as not reading, no session retired, no Redis link lost");
    printf("\n");
    if (r.disorder || r.unreadable || r.echoes)
        printf("    counting: %lld out of order or repeated, %lld unreadable, %lld own lines echoed\n", r.disorder,
               r.unreadable, r.echoes);
}

// Why a network run's figures are not the servers' own, or empty.
std::string netInvalidity(const NetRun& r) {
    // Checks run in order and the first reason found is returned. An empty string means the run
    // may be judged.
    if (!r.ran) return r.name + " did not run: " + r.why;
    if (r.dropped) return r.name + ": " + std::to_string(r.dropped) + " clients dropped";
    if (r.lateSkips) return r.name + ": the generator ran late and skipped " + std::to_string(r.lateSkips) + " sends";
    if (r.genBusiest > kBusyThread) return r.name + ": a generator thread near a full core";
    if (r.unreadable || r.echoes) return r.name + ": deliveries could not be counted";
    if (r.othersBusy > kOthersBusy) {
        char buf[200];
        snprintf(buf, sizeof buf, "%s: other work took %.0f %% of the machine, so the delays are the cores' share the "
                 "servers got, not the servers'", r.name.c_str(), 100 * r.othersBusy);
        return buf;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writes to closed sockets return errors; stdout is line-buffered so
    // each result line appears as soon as it prints.
    signal(SIGPIPE, SIG_IGN);
    gStart = Clock::now();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    StoreOptions so;
    NetOptions no;
    bool doStore = true, doNet = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--parts" && more) {
            std::string p = argv[++i];
            // Plain substring tests: --parts store runs only the store, and a value naming neither
            // part runs nothing.
            doStore = p.find("store") != std::string::npos;
            doNet = p.find("network") != std::string::npos;
        } else if (a == "--accounts" && more) so.accounts = std::max(1, atoi(argv[++i]));
        else if (a == "--clients" && more) so.clients = std::max(1, atoi(argv[++i]));
        else if (a == "--buys" && more) so.buys = std::max(1, atoi(argv[++i]));
        else if (a == "--pg-fsync" && more) so.pgFsync = std::string(argv[++i]) != "off";
        else if (a == "--players" && more) no.players = std::max(2, atoi(argv[++i]));
        else if (a == "--seconds" && more) no.seconds = std::max(1, atoi(argv[++i]));
        else if (a == "--move-hz" && more) no.moveHz = std::max(0.1, atof(argv[++i]));
        else if (a == "--chat-every" && more) no.chatEverySec = std::max(1, atoi(argv[++i]));
        else if (a == "--observers" && more) no.observers = std::max(1, atoi(argv[++i]));
        else {
            fprintf(stderr,
                    "usage: %s [--parts store,network] [--accounts N] [--clients N] [--buys N] [--pg-fsync off] "
                    "[--players N] [--seconds S] [--move-hz F] [--chat-every S] [--observers N]\n",
                    argv[0]);
            // An unknown flag, or a flag with no value, ends the run before anything starts.
            return kBenchCouldNotMeasure;
        }
    }
    // Observers are drawn from each server's players, and buyer i signs in as account i, hence
    // these two clamps.
    no.observers = std::min(no.observers, no.players);
    if (so.clients > so.accounts) so.clients = so.accounts;
    rlimit rl;
    // Each player is a socket in this process; two servers of 1000 players need over 2000
    // descriptors, so the soft limit is raised to the hard one.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::string dir = std::filesystem::temp_directory_path().string() + "/bench_network.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so dir now names the real directory.
    if (!mkdtemp(&dir[0])) return benchCannotMeasure(kBench, "no scratch directory");
    // Nobody may list it, but the cluster's own directory in it must be
    // reachable to nobody.
    chmod(dir.c_str(), S_IRWXU | S_IXGRP | S_IXOTH);
    // TMPDIR makes the helpers create their directories inside the scratch directory, where the
    // clean-up script looks for them.
    setenv("TMPDIR", dir.c_str(), 1);
    // The clean-up is made before the handlers are installed, so a signal never finds it unset.
    prepareCleanup(dir);
    signal(SIGINT, onStopSignal);
    signal(SIGTERM, onStopSignal);
    BenchVerdict v;
    printf("%s: %u cpus, load %s at the start\n", kBench, std::thread::hardware_concurrency(), loadText().c_str());

    if (!doStore) v.notJudged.push_back("the store, left out by --parts");
    if (!doNet) v.notJudged.push_back("the network, left out by --parts");
    if (doStore) {
        printf("store: %d accounts registered and signed in twice each over fresh connections, %d at once; %d buys "
               "of a %s one at a time, then %d on each of %d connections at once; --iterations %s; PostgreSQL "
               "fsync %s\n",
               so.accounts, so.clients, so.buys, kShopGood, so.buys, so.clients, kHashIterations,
               so.pgFsync ? "on" : "off");
        StoreRun runs[2];
        // SQLite runs first, before the PostgreSQL cluster is started.
        runs[0] = runStore("SQLite", dir + "/store.db", so);
        printStore(runs[0], so);
        PgCluster pg;
        std::string why;
        if (pgStartForBench(pg, so.pgFsync, why)) {
            runs[1] = runStore("PostgreSQL", pgUrl(pg, "brakvel_bench"), so);
        } else {
            runs[1].backend = "PostgreSQL";
            runs[1].why = why;
        }
        // Called whether or not the cluster started.
        pgClusterRemove(pg);
        printStore(runs[1], so);
        for (const StoreRun& r : runs) {
            if (!r.ran) {
                v.notJudged.push_back(r.why);
                continue;
            }
            // A run is missed if the stored balance differs, if any sign-in or buy failed, or if
            // the slower of the two buy phases' p99 is not under 100 ms.
            if (r.storedLeft != r.expectedLeft)
                v.missed.push_back(r.backend + ": the store holds " + std::to_string(r.storedLeft) + " HIP, not " +
                                   std::to_string(r.expectedLeft));
            if (r.buysOne.failed || r.buysMany.failed || r.signedIn.failed)
                v.missed.push_back(r.backend + ": " + std::to_string(r.signedIn.failed) + " sign-ins and " +
                                   std::to_string(r.buysOne.failed + r.buysMany.failed) + " buys failed");
            long long p99 = std::max(quantileOf(r.buysOne.latencies, 0.99), quantileOf(r.buysMany.latencies, 0.99));
            printf("  %s: buy p99 %s (target under %s) %s\n", r.backend.c_str(), ms(p99).c_str(),
                   ms(kBuyP99TargetUs).c_str(), p99 < kBuyP99TargetUs ? "HELD" : "MISSED");
            if (p99 >= kBuyP99TargetUs) v.missed.push_back(r.backend + ": buy p99 " + ms(p99));
        }
        // The ratio of rates: 800 sign-ins a second on PostgreSQL against 2000 on SQLite prints as
        // 0.40x.
        if (runs[0].ran && runs[1].ran && runs[0].signedIn.wallSec > 0 && runs[1].signedIn.wallSec > 0)
            printf("  sign-ins a second, PostgreSQL over SQLite: %.2fx; buys a second at once: %.2fx\n",
                   (runs[1].signedIn.done / runs[1].signedIn.wallSec) / (runs[0].signedIn.done / runs[0].signedIn.wallSec),
                   runs[0].buysMany.wallSec > 0 && runs[1].buysMany.wallSec > 0
                       ? (runs[1].buysMany.done / runs[1].buysMany.wallSec) /
                             (runs[0].buysMany.done / runs[0].buysMany.wallSec)
                       : 0.0);
        printf("  load %s\n", loadText().c_str());
    }

    if (doNet) {
        printf("network: %d players a server, each moving at %.1f Hz and saying a chat line every %d s; %d observers "
               "a server time every line; %d s window after %d s of warm-up, %d s to arrive\n",
               no.players, no.moveHz, no.chatEverySec, no.observers, no.seconds, kWarmupMs / 1000, kCutoffMs / 1000);
        // The single server runs without Redis. Redis is started only afterwards, for the
        // two-server run.
        NetRun one = runNetwork(1, no, nullptr, dir);
        printNet(one, no);
        RedisProc redis;
        NetRun two;
        bool redisUp = redisStart(redis);
        // track ignores a pid of zero or less, so a failed start tracks nothing.
        track(redis.proc.pid);
        if (redisUp) {
            two = runNetwork(2, no, &redis, dir);
        } else {
            two.name = "2 servers, one Redis";
            two.why = "redis-server did not start";
        }
        untrack(redis.proc.pid);
        redisRemove(redis);
        printNet(two, no);
        // A run that cannot be trusted is listed as not judged rather than missed.
        for (const NetRun* r : {&one, &two}) {
            std::string why = netInvalidity(*r);
            if (!why.empty()) v.notJudged.push_back(why);
        }
        // The comparison prints whenever both runs ran, even if they are not judged.
        if (one.ran && two.ran) {
            const ReachResult &a = one.reach[kLocal], &b = two.reach[kLocal], &x = two.reach[kRemote];
            printf("  one server against two: moves delivered within %d s %.1f %% against %.1f %% on the same server "
                   "and %.1f %% across; p99 %s against %s and %s\n",
                   kCutoffMs / 1000, pct(a.movesInTime, a.movesOffered), pct(b.movesInTime, b.movesOffered),
                   pct(x.movesInTime, x.movesOffered), ms(a.moveP99).c_str(), ms(b.moveP99).c_str(),
                   ms(x.moveP99).c_str());
        }
        // Only a two-server run fit to be judged is checked: every chat line from the other server
        // must arrive within the cut-off, and the remote move p99 must be under 500 ms. A p99 of
        // -1, meaning no moves arrived, counts as missed.
        if (netInvalidity(two).empty()) {
            const ReachResult& x = two.reach[kRemote];
            bool chatAll = x.chatsInTime == x.chatsOffered && x.chatsOffered > 0;
            bool movesIn = x.moveP99 >= 0 && x.moveP99 < kRemoteMoveP99TargetUs;
            printf("  across servers: every chat line within %d s %s (%lld of %lld); move p99 %s (target under %s) %s\n",
                   kCutoffMs / 1000, chatAll ? "HELD" : "MISSED", x.chatsInTime, x.chatsOffered, ms(x.moveP99).c_str(),
                   ms(kRemoteMoveP99TargetUs).c_str(), movesIn ? "HELD" : "MISSED");
            if (!chatAll)
                v.missed.push_back("chat across servers: " + std::to_string(x.chatsInTime) + " of " +
                                   std::to_string(x.chatsOffered) + " within the cut-off");
            if (!movesIn) v.missed.push_back("move across servers p99 " + ms(x.moveP99));
        }
        printf("  load %s\n", loadText().c_str());
    }
    printf("not judged by any run of this bench: the store or Redis on another machine (every hop here is loopback), "
           "servers on cores of their own (two cores shared by the servers, Redis, PostgreSQL and the generator), "
           "PBKDF2 at its shipped count, more than two servers\n");
    std::error_code ec;
    // Any error is swallowed into ec. The exit status comes from benchFinish, given the verdict.
    std::filesystem::remove_all(dir, ec);
    return benchFinish(kBench, v);
}
