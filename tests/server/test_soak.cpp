// Memory soak: the real server with 1,000 players, each moving at 10 Hz and
// chatting every 5 s, for 10 minutes, every player reading all it is sent.
// Once warmed up, the server's resident memory (VmRSS) must not grow by
// more than 5 %. Label soak: `make soak` runs it, `make test` leaves it out.
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "server_harness.h"

namespace {

const int kSoakPlayers = 1000;
const int kSoakSeconds = 600;
const int kWarmUpSeconds = 60;       // queues, maps and the allocator settle
const int kSampleSeconds = 10;
const double kMaxGrowth = 0.05;      // of the VmRSS at the end of the warm-up
const int kMoveHz = 10;
const int kChatEverySec = 5;
const int kMaxWaitMs = 10;           // the loop looks at the clock at least this often
const int kEvents = 256;
// The test's sockets and the server's, with room for the server's own files.
const rlim_t kFilesNeeded = 2 * kSoakPlayers + 256;

typedef std::chrono::steady_clock Clock;

long vmRssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return -1;
}

struct SoakPlayer {
    Client c;
    std::string out;            // bytes the socket did not take yet
    long long bytesIn = 0;
    bool closed = false;
};

void flushOut(SoakPlayer& p) {
    while (!p.out.empty()) {
        ssize_t n = send(p.c.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return;
        p.out.erase(0, static_cast<size_t>(n));
    }
}

// Reads and throws away what waits; false when the server closed it.
bool drain(SoakPlayer& p) {
    char buf[65536];
    for (;;) {
        ssize_t n = recv(p.c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            p.bytesIn += n;
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

class SoakFanout : public ServerFixture {};

TEST_F(SoakFanout, AThousandPlayersForTenMinutesKeepTheServersMemoryFlat) {
    rlimit rl = {};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
    ASSERT_GE(rl.rlim_max, kFilesNeeded) << "the open-file limit is too low for " << kSoakPlayers << " players";
    rl.rlim_cur = rl.rlim_max;   // the server inherits it and sizes its cap by it
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
    startServer();

    std::vector<SoakPlayer> players(kSoakPlayers);
    for (int i = 0; i < kSoakPlayers; i++) {
        SoakPlayer& p = players[i];
        p.c = connectClient(port);
        ASSERT_GE(p.c.fd, 0) << "player " << i;
        std::string name = "soak" + std::to_string(i), line;
        ASSERT_TRUE(sendLine(p.c, "{\"type\":\"register\",\"data\":{\"username\":\"" + name +
                                      "\",\"password\":\"soak-pw\"}}"));
        ASSERT_TRUE(nextLine(p.c, line)) << "player " << i;
        ASSERT_NE(line.find("\"ok\":true"), std::string::npos) << line;
    }
    for (int i = 0; i < kSoakPlayers; i++) {
        SoakPlayer& p = players[i];
        ASSERT_TRUE(sendLine(p.c, "{\"type\":\"join_game\",\"data\":{}}"));
        std::string line;
        do {
            ASSERT_TRUE(nextLine(p.c, line)) << "player " << i << " got no players_list";
        } while (line.find("\"players_list\"") == std::string::npos);
    }

    int ep = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(ep, 0);
    for (SoakPlayer& p : players) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = &p;
        ASSERT_EQ(0, epoll_ctl(ep, EPOLL_CTL_ADD, p.c.fd, &ev));
    }

    // Sends go round the players in order, spread evenly over each period.
    const auto period = std::chrono::microseconds(1000000 / kMoveHz);
    const long long chatEvery = kMoveHz * kChatEverySec;
    Clock::time_point start = Clock::now(), end = start + std::chrono::seconds(kSoakSeconds);
    Clock::time_point warm = start + std::chrono::seconds(kWarmUpSeconds);
    Clock::time_point nextSample = start + std::chrono::seconds(kSampleSeconds);
    long long sends = 0, skipped = 0;
    long baseline = -1, highest = -1;
    std::vector<epoll_event> evs(kEvents);
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
        auto dueAt = [&](long long k) {
            return start + period * (k / kSoakPlayers) + period * (k % kSoakPlayers) / kSoakPlayers;
        };
        // Behind by a whole period: skip rather than burst.
        while (dueAt(sends + kSoakPlayers) <= now) {
            sends += kSoakPlayers;
            skipped += kSoakPlayers;
        }
        for (; dueAt(sends) <= now; sends++) {
            SoakPlayer& p = players[sends % kSoakPlayers];
            if (p.closed) continue;
            long long round = sends / kSoakPlayers;
            char move[160];
            snprintf(move, sizeof move, "{\"type\":\"move\",\"data\":{\"x\":%lld.5,\"y\":0,\"z\":%d.25,\"ry\":0.5}}\n",
                     round % 100, static_cast<int>(sends % kSoakPlayers) % 50);
            p.out += move;
            if ((round + sends % kSoakPlayers) % chatEvery == 0)
                p.out += "{\"type\":\"chat\",\"data\":{\"msg\":\"soak line " + std::to_string(round) + "\"}}\n";
            flushOut(p);
        }
        int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(dueAt(sends) - now).count());
        int n = epoll_wait(ep, evs.data(), kEvents, std::max(0, std::min(waitMs, kMaxWaitMs)));
        for (int i = 0; i < n; i++) {
            SoakPlayer& p = *static_cast<SoakPlayer*>(evs[i].data.ptr);
            if (p.closed) continue;
            if (!drain(p)) {
                p.closed = true;
                epoll_ctl(ep, EPOLL_CTL_DEL, p.c.fd, nullptr);
            }
        }
        for (SoakPlayer& p : players)
            if (!p.out.empty() && !p.closed) flushOut(p);
        if (now >= nextSample) {
            nextSample += std::chrono::seconds(kSampleSeconds);
            long rss = vmRssKb(proc.pid);
            ASSERT_GT(rss, 0) << "the server is gone";
            long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
            bool first = now >= warm && baseline < 0;
            if (first) baseline = rss;
            if (baseline > 0) highest = std::max(highest, rss);
            printf("[soak] %4ld s: server VmRSS %ld KiB%s\n", elapsed, rss, first ? " (baseline, warm-up over)" : "");
            fflush(stdout);
        }
    }
    close(ep);

    int closed = 0;
    long long leastIn = -1;
    for (const SoakPlayer& p : players) {
        closed += p.closed ? 1 : 0;
        leastIn = leastIn < 0 ? p.bytesIn : std::min(leastIn, p.bytesIn);
    }
    printf("[soak] %lld sends (%lld skipped as the test ran late); baseline %ld KiB, highest after it %ld KiB (%.2f %%); "
           "least read by one player %lld bytes\n",
           sends, skipped, baseline, highest, baseline > 0 ? 100.0 * (highest - baseline) / baseline : 0.0, leastIn);
    EXPECT_EQ(closed, 0) << "the server closed players who were reading";
    EXPECT_GT(leastIn, 0) << "a player got nothing";
    ASSERT_GT(baseline, 0);
    EXPECT_LE(highest, static_cast<long>(baseline * (1 + kMaxGrowth)))
        << "VmRSS grew from " << baseline << " KiB to " << highest << " KiB after the warm-up";
    for (SoakPlayer& p : players) closeClient(p.c);
}

}  // namespace
