// The server's rooms in the benchmark's own process: a crowded room's bytes
// to each player through real ENet hosts on loopback, and how many rooms of
// four bots one core ticks on time. Only the server's headers here.
#include "rooms_inproc.h"

#include <enet/enet.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <time.h>
#include <vector>

#include "server/rooms.h"
#include "sim/bot.h"
#include "sim/waves.h"

namespace {

typedef std::chrono::steady_clock Clock;

const float kTickSeconds = 1.0f / (float)kRoomTickHz;
const auto kTick = std::chrono::microseconds(1000000 / kRoomTickHz);
const int kUdpIpHeaderBytes = 28;       // IPv4 20 + UDP 8, on every datagram
const int kEnetWaitMs = 5000;           // loopback connects within this
const int kBandwidthWarmUpTicks = 2 * kRoomTickHz;
const int kBotsPerRoom = 4;
const int kCapacityWarmUpTicks = 20 * kRoomTickHz;
const int kTemplateRooms = 4;           // distinct fights the rooms are copied from
const int kSweepEveryTicks = kRoomTickHz / 4;   // as the server's loop
const double kGiveUpLateMs = 250;       // a trial this far behind has failed
const double kTrialSeconds = 3.0;
const int kFinalAttempts = 5;
const int kFinalStepDownPercent = 80;   // each attempt after a late one keeps this share

// The server's log lines of the rooms set up here are not the benchmark's.
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        fflush(stdout);
        saved = dup(1);
        FILE* null = fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            fclose(null);
        }
    }
    ~QuietStdout() {
        fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
};

// A room of `players` slots, every one playing, as tickets and hellos make it.
Room* openRoom(Rooms& lobby, int players, uint64_t firstLink, std::string& why) {
    QuietStdout quiet;
    RoomClock::time_point now = RoomClock::now();
    lobby.size = players;
    std::string code;
    Room* room = nullptr;
    for (int p = 0; p < players; p++) {
        RoomTicket t;
        std::string account = "bot" + std::to_string(firstLink + (uint64_t)p);
        if (roomJoin(lobby, account, code, false, now, t) != kRefuseNone) {
            why = "a room refused its bots";
            return nullptr;
        }
        code = t.code;
        RoomHello h = {};
        h.version = kRoomWireVersion;
        memcpy(h.token, t.token, sizeof h.token);
        int slot = -1;
        uint64_t oldLink = 0;
        room = roomHello(lobby, h, firstLink + (uint64_t)p, now, slot, oldLink);
        if (!room) {
            why = "a bot's hello was refused";
            return nullptr;
        }
    }
    for (int p = 0; p < players; p++) room->slots[p].out.clear();
    return room;
}

// Bots that never go down: the load of a fight that goes on.
void keepUp(World& w) {
    for (int p = 0; p < w.playerCount; p++) {
        w.players[p].hp = w.players[p].maxHp;
        w.players[p].down = false;
    }
}

int living(const World& w) {
    int n = 0;
    for (const Zombie& z : w.zombies) n += z.alive;
    return n;
}

void botsTurn(Room& r) {
    keepUp(r.world);
    for (int p = 0; p < r.world.playerCount; p++) botPlay(r.world, p, kTickSeconds);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::min<double>((double)v.size() - 1, q * (double)(v.size() - 1) + 0.5);
    return v[i];
}

double msSince(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

long rssKiB() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void serviceAll(ENetHost* h) {
    ENetEvent ev;
    while (enet_host_service(h, &ev, 0) > 0)
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
}

}  // namespace

BandwidthFigures benchBandwidth(int zombies, int players, int ackBehind, double seconds) {
    BandwidthFigures f;
    f.zombies = zombies;
    f.players = players;
    if (enet_initialize() != 0) {
        f.why = "ENet does not start";
        return f;
    }
    Rooms lobby;
    Room* r = openRoom(lobby, players, 1, f.why);
    if (!r) return f;

    ENetAddress at = {};
    enet_address_set_host_ip(&at, "127.0.0.1");
    at.port = 0;
    ENetHost* server = enet_host_create(&at, (size_t)players, kRoomChannels, 0, 0);
    std::vector<ENetHost*> clients;
    std::vector<ENetPeer*> peers;   // the server's, one a player, in the order they came
    bool ready = server && enet_host_compress_with_range_coder(server) == 0;
    if (ready) {
        ENetAddress to = server->address;
        enet_address_set_host_ip(&to, "127.0.0.1");
        for (int p = 0; p < players && ready; p++) {
            ENetHost* c = enet_host_create(nullptr, 1, kRoomChannels, 0, 0);
            ready = c && enet_host_compress_with_range_coder(c) == 0 && enet_host_connect(c, &to, kRoomChannels, 0);
            if (c) clients.push_back(c);
        }
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(kEnetWaitMs);
        while (ready && (int)peers.size() < players && Clock::now() < end) {
            ENetEvent ev;
            while (enet_host_service(server, &ev, 1) > 0)
                if (ev.type == ENET_EVENT_TYPE_CONNECT) peers.push_back(ev.peer);
            for (ENetHost* c : clients) serviceAll(c);
        }
        for (int i = 0; i < 20; i++)
            for (ENetHost* c : clients) serviceAll(c);
    }
    if (!ready || (int)peers.size() < players) {
        f.why = "the loopback ENet hosts did not connect";
    } else {
        World& w = r->world;
        RoomClock::time_point now = RoomClock::now();
        int ticks = kBandwidthWarmUpTicks + (int)(seconds * kRoomTickHz);
        uint64_t messageBytes = 0;
        double snapshotBytes = 0;
        // What one datagram carries of a message: ENet's MTU less its headers.
        size_t datagramRoom = (size_t)server->mtu - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment);
        for (int t = 0; t < ticks; t++) {
            if (t == kBandwidthWarmUpTicks) {
                server->totalSentData = 0;
                server->totalSentPackets = 0;
                messageBytes = 0;
            }
            bool counting = t >= kBandwidthWarmUpTicks;
            while (living(w) < zombies) spawnZombie(w);
            botsTurn(*r);
            for (int p = 0; p < players; p++) {
                RoomSlot& s = r->slots[p];
                // The game's acknowledgement arrives a round trip after the snapshot left.
                uint32_t next = s.snapSeq + 1;
                if (next > (uint32_t)ackBehind) s.ackSnapshot = next - (uint32_t)ackBehind;
            }
            now += kTick;
            roomTick(*r, now);
            for (int p = 0; p < players; p++) {
                for (const RoomPacket& pk : r->slots[p].out) {
                    if (counting) {
                        messageBytes += pk.bytes.size();
                        if (pk.channel == kChanState) {
                            f.snapshots++;
                            snapshotBytes += (double)pk.bytes.size();
                            f.snapshotMostBytes = std::max(f.snapshotMostBytes, pk.bytes.size());
                            f.overOneDatagram += pk.bytes.size() > datagramRoom;
                        }
                    }
                    ENetPacket* packet = enet_packet_create(pk.bytes.data(), pk.bytes.size(),
                                                            pk.reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
                    if (packet && enet_peer_send(peers[(size_t)p], (enet_uint8)pk.channel, packet) < 0)
                        enet_packet_destroy(packet);
                }
                r->slots[p].out.clear();
            }
            enet_host_flush(server);
            for (int round = 0; round < 2; round++) {
                for (ENetHost* c : clients) serviceAll(c);
                serviceAll(server);
            }
        }
        f.seconds = seconds;
        double perPlayer = (double)players * seconds;
        f.wireBytesPerSec =
            ((double)server->totalSentData + (double)kUdpIpHeaderBytes * (double)server->totalSentPackets) / perPlayer;
        f.datagramsPerSec = (double)server->totalSentPackets / perPlayer;
        f.messageBytesPerSec = (double)messageBytes / perPlayer;
        f.snapshotMeanBytes = f.snapshots ? snapshotBytes / (double)f.snapshots : 0;
        f.measured = f.snapshots > 0;
        if (!f.measured) f.why = "no snapshot was sent";
    }
    for (ENetHost* c : clients) enet_host_destroy(c);
    if (server) enet_host_destroy(server);
    return f;
}

namespace {

struct Fleet {
    Rooms rooms;
    std::vector<Room*> list;
    int made = 0;
};

// A room of the fleet, copied from one of the warmed fights, its chance
// drawn afresh so that no two fight alike.
void addRoom(Fleet& fleet, const std::vector<std::unique_ptr<Room>>& templates) {
    const Room& from = *templates[(size_t)fleet.made % templates.size()];
    std::unique_ptr<Room> r(new Room(from));
    char code[16];
    snprintf(code, sizeof code, "F%06d", fleet.made);
    r->code = code;
    r->world.rng = rngSeeded((uint32_t)(7919 * (fleet.made + 1)));
    fleet.list.push_back(r.get());
    fleet.rooms.byCode[code] = std::move(r);
    fleet.made++;
}

void resize(Fleet& fleet, int n, const std::vector<std::unique_ptr<Room>>& templates) {
    while ((int)fleet.list.size() < n) addRoom(fleet, templates);
    while ((int)fleet.list.size() > n) {
        fleet.rooms.byCode.erase(fleet.list.back()->code);
        fleet.list.pop_back();
    }
}

// One tick of every room as the server's loop makes it: the bots' turns
// standing in for the inputs taken in, every room's step and snapshots,
// the sweep four times a second, the messages taken for sending.
void tickFleet(Fleet& fleet, uint64_t tick) {
    RoomClock::time_point now = RoomClock::now();
    for (Room* r : fleet.list) {
        botsTurn(*r);
        roomTick(*r, now);
    }
    if (tick % kSweepEveryTicks == 0) {
        roomsSweep(fleet.rooms, now);
        roomLogLimits(fleet.rooms, now);
    }
    roomTakeOutgoing(fleet.rooms);
}

struct Timing {
    std::vector<double> lateMs, workMs;   // on the wall clock
    std::vector<double> coreLateMs;       // on a core of its own (see runFleet)
    double zombies = 0;
    bool gaveUp = false;
};

double threadCpuMs() {
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

// The fleet ticked on the server's schedule for `seconds`: each tick due
// one period after the last was due, started when it is due or when the
// one before it ended, whichever is later. The wall clock's lateness takes
// in whatever else the machine runs; the same schedule laid out with each
// tick's own CPU time is the lateness on a core of its own.
Timing runFleet(Fleet& fleet, double seconds) {
    Timing t;
    int ticks = (int)(seconds * kRoomTickHz);
    Clock::time_point due = Clock::now() + kTick;
    const double periodMs = 1000.0 / kRoomTickHz;
    double coreEnd = 0;
    double zombieSum = 0;
    for (int k = 0; k < ticks; k++) {
        std::this_thread::sleep_until(due);
        Clock::time_point start = Clock::now();
        double cpu = threadCpuMs();
        t.lateMs.push_back(msSince(due, start));
        tickFleet(fleet, (uint64_t)k);
        t.workMs.push_back(msSince(start, Clock::now()));
        double coreDue = periodMs * k, coreStart = std::max(coreDue, coreEnd);
        coreEnd = coreStart + (threadCpuMs() - cpu);
        t.coreLateMs.push_back(coreStart - coreDue);
        for (Room* r : fleet.list) zombieSum += living(r->world);
        due += kTick;
        if (coreStart - coreDue > kGiveUpLateMs) {
            t.gaveUp = true;
            break;
        }
    }
    if (!t.lateMs.empty() && !fleet.list.empty())
        t.zombies = zombieSum / (double)t.lateMs.size() / (double)fleet.list.size();
    return t;
}

}  // namespace

CapacityFigures benchCapacity(int wave, double lateMs, double searchSeconds, double runSeconds, int mostRooms) {
    CapacityFigures c;
    // Warmed fights at the wave asked for: four bots each, the wave's crowd
    // coming in, its boss out.
    std::vector<std::unique_ptr<Room>> templates;
    for (int i = 0; i < kTemplateRooms; i++) {
        Rooms lobby;
        Room* r = openRoom(lobby, kBotsPerRoom, (uint64_t)(1 + i * kBotsPerRoom), c.why);
        if (!r) return c;
        World& w = r->world;
        w.rng = rngSeeded((uint32_t)(101 + i));
        w.waveNum = wave;
        w.zombiesLeftToSpawn = waveSize(w);
        if (bossWave(wave)) spawnBoss(w);
        r->toldWave = wave;
        RoomClock::time_point now = RoomClock::now();
        for (int t = 0; t < kCapacityWarmUpTicks; t++) {
            botsTurn(*r);
            now += kTick;
            roomTick(*r, now);
        }
        for (int p = 0; p < kBotsPerRoom; p++) r->slots[p].out.clear();
        templates.emplace_back(new Room(*r));
    }

    // A first guess from the cost of one room's tick, then halving steps.
    Fleet fleet;
    resize(fleet, 50, templates);
    Clock::time_point a = Clock::now();
    const int kCostTicks = kRoomTickHz;
    for (int k = 0; k < kCostTicks; k++) tickFleet(fleet, (uint64_t)k);
    c.roomTickUs = msSince(a, Clock::now()) * 1000.0 / (double)(kCostTicks * (int)fleet.list.size());
    double tickUs = 1e6 / kRoomTickHz;
    int guess = std::max(1, std::min(mostRooms, (int)(tickUs / std::max(c.roomTickUs, 1e-3))));

    // From half the guess: rooms' ticks alternate with and without snapshots,
    // and the machine's other work takes its share.
    int good = 0, bad = mostRooms + 1;
    int n = std::max(1, guess / 2);
    Clock::time_point searchEnd = Clock::now() + std::chrono::milliseconds((int)(searchSeconds * 1000));
    char line[160];
    while (Clock::now() < searchEnd) {
        resize(fleet, n, templates);
        Timing t = runFleet(fleet, kTrialSeconds);
        CapacityTrial trial = {n, percentile(t.coreLateMs, 0.99), percentile(t.lateMs, 0.99),
                               0, !t.gaveUp && percentile(t.coreLateMs, 0.99) < lateMs};
        for (double w : t.workMs) trial.meanWorkMs += w / (double)t.workMs.size();
        snprintf(line, sizeof line, "%s%d rooms: p99 %.2f ms late (wall %.2f), a tick %.1f ms, %s",
                 c.trials.empty() ? "" : "; ", n, trial.p99LateMs, trial.maxLateMs, trial.meanWorkMs,
                 trial.held ? "held" : "late");
        c.trials += line;
        if (trial.held) good = n;
        else bad = n;
        if (bad > mostRooms) n = std::min(mostRooms, n + std::max(1, n / 4));
        else n = (good + bad) / 2;
        if (n <= good || n >= bad || bad - good <= std::max(1, good / 20)) break;
    }
    fleet = Fleet();
    if (good == 0) {
        c.why = "not even one room's ticks held";
        return c;
    }

    // The count found, afresh, for memory and a longer run; a run the
    // machine's other work knocked over is tried again with fewer rooms.
    Timing t;
    long before = 0, after = 0;
    for (int attempt = 0; attempt < kFinalAttempts; attempt++) {
        fleet = Fleet();
        malloc_trim(0);
        before = rssKiB();
        resize(fleet, good, templates);
        t = runFleet(fleet, runSeconds);
        after = rssKiB();
        if (!t.gaveUp && percentile(t.coreLateMs, 0.99) < lateMs) break;
        snprintf(line, sizeof line, "; the final run of %d rooms: p99 %.2f ms late, again with fewer", good,
                 percentile(t.coreLateMs, 0.99));
        c.trials += line;
        if (attempt + 1 < kFinalAttempts) good = std::max(1, good * kFinalStepDownPercent / 100);
    }
    c.rooms = good;
    c.runSeconds = (double)t.lateMs.size() / kRoomTickHz;
    c.p99LateMs = percentile(t.coreLateMs, 0.99);
    c.maxLateMs = percentile(t.coreLateMs, 1.0);
    c.wallP99LateMs = percentile(t.lateMs, 0.99);
    c.wallMaxLateMs = percentile(t.lateMs, 1.0);
    c.p99WorkMs = percentile(t.workMs, 0.99);
    c.maxWorkMs = percentile(t.workMs, 1.0);
    c.rssPerRoomKiB = (double)(after - before) / (double)good;
    c.zombiesPerRoom = t.zombies;
    c.waveAtEnd = INT_MAX;
    for (Room* r : fleet.list) c.waveAtEnd = std::min(c.waveAtEnd, r->world.waveNum);
    c.measured = !t.gaveUp;
    if (t.gaveUp) c.why = "the final run fell over a quarter second behind";
    return c;
}

int benchServerRoomsMost() { return kRoomsMaxDefault; }
