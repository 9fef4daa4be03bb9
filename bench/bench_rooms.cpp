// Rooms as players meet them: headless bots that play through the game's
// own room code (RoomLink, RoomPrediction, RoomView) against the real
// brakvel-server, through a UDP relay that delays, jitters and loses; and
// the server's rooms in this process for what needs crowds and counts.
//   - hits register: shots at zombies about 10 m away, as drawn, lag-compensated
//   - no visible corrections: a bot's legal walk and dashes; zombies as drawn
//   - bytes a second to each player with 100 and 512 zombies (in-process)
//   - rooms of four bots at wave 10 one core ticks on time (in-process)
//   - a bad client beside two good ones: their snapshots and the room's tick
// Command: build-bench/bench/bench_rooms [--only hits,walk,bytes,capacity,fairness] [--session SECONDS]
//          [--loss SHARE]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/room.h"
#include "game/world.h"
#include "net/protocol.h"
#include "net/room_link.h"
#include "net/room_wire.h"
#include "process.h"
#include "room_client.h"
#include "rooms_inproc.h"
#include "sim/body.h"
#include "sim/weapons.h"
#include "test_server.h"
#include "udp_relay.h"
#include "verdict.h"

namespace {

// The bench's name, passed to benchCannotMeasure and benchFinish so every verdict and early exit
// is reported under it.
const char kBench[] = "bench_rooms";
// A steady clock, so frame pacing and timeouts are not moved by changes to the system's wall
// clock.
typedef std::chrono::steady_clock Clock;

// The link of the hits and the walk: a 150 ms round trip.
const int kLegDelayMs = 75;
const int kLegJitterMs = 10;
const double kLegLoss = 0.02;
// Set by --loss; main marks hits and corrections as not judged whenever this differs from
// kLegLoss, so other values only show what loss does.
double legLoss = kLegLoss;   // --loss, to look into what loss does; judged only at kLegLoss
// Seeds the relay and, offset by each bot's index (plus 100 for the fairness bots), every bot's
// random choices, so a run repeats its choices.
const uint64_t kRelaySeed = 20261216;

// Targets.
const double kNormalHitsTarget = 0.95;
const double kRunnerHitsTarget = 0.90;
// A class whose judged shots fall short of this count is reported as not judged rather than held
// or missed; the session runs on until twice this many.
const size_t kNormalShotsLeast = 100;   // fewer judged shots: not judged
const size_t kRunnerShotsLeast = 30;
const float kCorrectionMost = 0.05f;   // metres
const float kRunnerSpeed = 5.4f;       // m/s, the fight's runners
const float kOtherSpeedMost = 2.4f;    // m/s, the boss; walkers are slower
// Zombie positions arrive quantised to steps of 1/kWireZombieScale metres, so a drawn move may be
// off by one step at its start and one at its end; two steps are added to each frame's allowance.
const float kDrawnSlack = 2.0f / kWireZombieScale;   // the wire's step, at each end
// In bytes a second, compared with the measured wire rate a player receives, ENet and UDP/IP
// headers included.
const double kDownstreamTarget100 = 12.0 * 1024;   // bytes a second a player
const double kDownstreamTarget512 = 32.0 * 1024;
const int kCapacityWave = 10;
// A room tick later than this at the 99th percentile fails the capacity target.
const double kCapacityLateMs = 5.0;
const int kCapacityTarget = 200;
// The capacity search is capped at this many rooms.
const int kCapacityMostRooms = 4000;
const double kFairSnapshotsLeast = 0.95;   // of the rate without the bad client
// The room clock with the bad client may run at most 2 % faster or slower than in the quiet run.
const double kFairTickSlack = 0.02;

// The session of the hits and the walk.
const int kShooters = 24;              // one a room: each room's runners are its own
// The walker's corrections are frozen for judging once this much of the session has passed.
const double kWalkSeconds = 60;
const double kSessionSecondsDefault = 110;
// The session may end early once the walk is done, this many seconds have passed and there are
// twice the least judged shots of each class.
const double kSessionSecondsLeast = 80;
const double kProgressEverySeconds = 20;
const int kFrameHz = 60;
// Upper bound for every bot to be placed by its first snapshot after the links open.
const int kJoinWaitMs = 15000;
// Default wait for a lobby line in lineAwait.
const int kLineWaitMs = 10000;

// The shooter's habits.
const float kJudgeNear = 8.0f, kJudgeFar = 12.0f;   // "about 10 m"
// No zombie farther than this is picked as a target at all.
const float kShootFar = 30.0f;
const float kBackAway = 8.0f;          // closer zombies are walked away from
// A runner this near makes the shooter dash, as long as it is also moving.
const float kRunnerDashAt = 5.0f;
const float kSeekBeyond = 14.0f;       // none nearer: walk towards the nearest
const float kArenaKeep = 32.0f;        // beyond this, the centre pulls
const float kChest = 0.9f;             // a zombie's centre above its feet
// Distance in the ground plane from the line of fire within which another zombie counts as
// blocking.
const float kLineClear = 1.0f;         // no other zombie this near the line of fire
const float kBeforeTarget = 0.97f;     // ...short of the target (a share of the way)
// The line of fire is tested against boxes at this many evenly spaced points, excluding both ends.
const int kSightSamples = 16;
const uint32_t kJudgeWindowMs = 1500;  // a hit shows in the snapshots within this, or it missed

// The walker's.
const float kWayReach = 2.0f;
// Waypoint coordinates are drawn uniformly in [-36, 36] on x and z.
const float kWayRange = 36.0f;
const uint32_t kWayEveryMs = 4000;
// Candidate waypoints drawn each time; the best scoring one is kept.
const int kWayChoices = 12;
// Zombies within this reach push the walker's heading away, harder the nearer they are.
const float kShunReach = 9.0f;
const float kShunWeight = 3.0f;
const float kCrowdedAt = 3.5f;         // a zombie this near: a new way, and a dash
// Every this many ms the walker checks whether it has moved kStallMetres since the last check.
const uint32_t kStallMs = 1000;
const float kStallMetres = 1.0f;
// The walker dashes at least this often when its dash is cooled down.
const uint32_t kDashEveryMs = 2300;

// The fairness runs.
const double kFairSeconds = 10;
const int kBadInputsPerFrame = 10;     // 600 a second: ten times the game's
const int kGarbagePerFrame = 20;       // raw datagrams, 1200 a second
// Garbage datagrams range from 1 to just under this many bytes.
const size_t kGarbageMostBytes = 1200;

// Milliseconds since t0 as an unsigned 32-bit count; callers subtract these values unsigned, so
// differences stay right even across a wrap.
uint32_t msNow(Clock::time_point t0) {
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string loadAverage() {
    FILE* f = fopen("/proc/loadavg", "r");
    if (!f) return "?";
    char buf[64] = {};
    if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
    fclose(f);
    std::string s = buf;
    // Three nested finds locate the third space; npos from any of them propagates, since npos + 1
    // wraps to 0 and the next search restarts from the beginning only when an earlier space was
    // missing.
    size_t cut = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return cut == std::string::npos ? s : s.substr(0, cut);
}

// ---- The line link: sign-in and the lobby ------------------------------------

struct Line {
    // The lobby's TCP socket; -1 when not open.
    int fd = -1;
    // Bytes received but not yet split into newline-ended lines.
    std::string buf;
};

// Connects to the lobby on loopback; if connect fails the socket stays in l.fd, so lineClose still
// closes it.
bool lineOpen(Line& l, int port) {
    l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(l.fd, (sockaddr*)&a, sizeof a) != 0) return false;
    int one = 1;
    // Lobby messages are short lines; without Nagle's delay each is sent at once.
    setsockopt(l.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

void lineClose(Line& l) {
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
}

// Sends text with a newline, looping over partial sends; MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE.
bool lineSend(Line& l, const std::string& text) {
    std::string bytes = text + "\n";
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(l.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += (size_t)n;
    }
    return true;
}

// The next line holding `what`; lines between are passed over.
bool lineAwait(Line& l, const std::string& what, std::string& line, int ms = kLineWaitMs) {
    // The deadline is fixed once, so however many polls and partial reads happen, the whole wait
    // stays within ms.
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t lf;
        // Buffered lines are checked before reading more; a line that does not match is consumed
        // and lost, and anything after a match stays in buffer for the next call.
        while ((lf = l.buf.find('\n')) != std::string::npos) {
            line = l.buf.substr(0, lf);
            l.buf.erase(0, lf + 1);
            if (line.find(what) != std::string::npos) return true;
        }
        // Each poll waits only the time still left before the deadline.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p = {l.fd, POLLIN, 0};
        if (poll(&p, 1, left) != 1) return false;
        char tmp[8192];
        ssize_t n = recv(l.fd, tmp, sizeof tmp, 0);
        // A closed connection or a read error ends the wait as a failure, like a timeout.
        if (n <= 0) return false;
        l.buf.append(tmp, (size_t)n);
    }
}

// Whatever the server said meanwhile, read and dropped.
void lineDrain(Line& l) {
    // Non-blocking reads until the socket is empty, together with the partial buffer; playFrames
    // calls this once a second so unread lobby traffic does not pile up while the bots play.
    char tmp[8192];
    while (recv(l.fd, tmp, sizeof tmp, MSG_DONTWAIT) > 0) {
    }
    l.buf.clear();
}

// Signed in as a new account, with a ticket for the room `code` names.
bool signInAndJoin(Line& l, int port, const std::string& user, const std::string& code, LobbyTicket& t,
                   std::string& why) {
    // Each bot registers a fresh account; the password is derived from the user name only.
    std::string line;
    std::string password = "Bench-" + user + "-pw9";
    if (!lineOpen(l, port) || !lineSend(l, msgRegister(user.c_str(), password.c_str())) ||
        !lineAwait(l, "register_result", line)) {
        why = "no sign-in answer for " + user;
        return false;
    }
    // Registration counts as accepted only if the answer line contains "ok":true.
    if (line.find("\"ok\":true") == std::string::npos) {
        why = "sign-in refused: " + line;
        return false;
    }
    // The join answer is the first line containing "room_, whatever kind of room message it is;
    // only a room_ticket that parses is accepted.
    if (!lineSend(l, msgRoomJoin(code.c_str())) || !lineAwait(l, "\"room_", line)) {
        why = "no room answer for " + user;
        return false;
    }
    if (line.find("room_ticket") == std::string::npos || !roomTicketFrom(line, t, why)) {
        // roomTicketFrom may already have filled why; the raw line is used only when it did not.
        if (why.empty()) why = "room refused: " + line;
        return false;
    }
    return true;
}

struct Server {
    // Port is the lobby's TCP port from startTestServer, roomPort the UDP port the server
    // announces in its output.
    Proc proc;
    int port = 0, roomPort = 0;
};

// Starts the server with its own accounts database under dir, then polls its output every 20 ms
// for the room port line until kServerStartMs passes.
bool serverStart(Server& s, const std::string& dir, const std::vector<std::string>& extra, std::string& why) {
    s.port = startTestServer(s.proc, dir + "/accounts.db", extra);
    if (!s.port) {
        why = "the server did not start";
        return false;
    }
    const std::string head = "[Server] Rooms on UDP 127.0.0.1:";
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(kServerStartMs);
    while (Clock::now() < end) {
        std::string out = procOutput(s.proc);
        size_t at = out.find(head);
        if (at != std::string::npos) {
            // atoi reads the digits straight after the announced address; a zero or negative
            // result keeps polling.
            s.roomPort = atoi(out.c_str() + at + head.size());
            if (s.roomPort > 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "the server named no room port";
    return false;
}

// The refusals the server logged ("Limit: room ... N moves refused, M actions
// refused, K inputs dropped"), summed.
void serverRefusals(Server& s, long& moves, long& actions, long& inputs) {
    // Scans the whole output so far, so every such line the server has logged is added up, e.g.
    // lines with 3 and 5 moves refused give moves 8.
    moves = actions = inputs = 0;
    std::string out = procOutput(s.proc);
    const std::string head = "[Server] Limit: room ";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t colon = out.find(": ", at + head.size());
        size_t eol = out.find('\n', at);
        // A line without ": " before its end is skipped, so the search never reads the counts from
        // a later line.
        if (colon == std::string::npos || colon > eol) continue;
        long m = 0, a = 0, i = 0;
        // Only lines with all three counts in exactly this wording are summed.
        if (sscanf(out.c_str() + colon + 2, "%ld moves refused, %ld actions refused, %ld inputs dropped", &m, &a, &i) ==
            3) {
            moves += m;
            actions += a;
            inputs += i;
        }
    }
}

// ---- A bot: the game's room code without a window ----------------------------

enum BotRole { kRoleShooter, kRoleWalker };

// Classes index the Tally arrays directly; kClasses is their size.
enum ShotClass { kClassNormal = 0, kClassRunner = 1, kClassOther = 2, kClasses = 3 };

struct PendingShot {
    // Local ms at which the shot was sent, used to expire it after kJudgeWindowMs.
    uint32_t firedMs;
    int shotClass;     // ShotClass, kClassOther when not judged
    // The gun's damage at firing, used to turn a fall in health into a number of hits.
    int damage;
};

// Judged shots of one class and how many of them were seen to land.
struct Tally {
    size_t shots = 0, hits = 0;
};

struct DrawnCheck {
    size_t steps = 0;          // a zombie's move from one frame to the next
    size_t over = 0;           // more than its speed allows
    // The ratio of the worst step; 1.0 is exactly the allowance.
    double worstRatio = 0;     // moved / (speed * frame time + slack)
    double worstMetres = 0;
    int worstKind = 0;
    double worstFrameMs = 0, worstShownMs = 0;   // that frame's length, and how far the drawn time moved in it
};

// One headless player: its lobby line, room session and local World, plus the shooter's judging
// state, the walker's waypoint state and the link's counts.
struct Bot {
    std::string user;
    int role = kRoleShooter;
    Line line;
    LobbyTicket ticket = {};
    // The game's room session: link, prediction and view, filled from the ticket by botOpen.
    RoomSession s = roomSessionNone();
    World w;
    // Local ms of the previous frame, for dt.
    uint32_t lastMs = 0;
    // Local ms of the first snapshot that placed the bot; correction times in the log count from
    // here.
    uint32_t placedMs = 0;
    // Set once the session is placed by a snapshot; before then the bot neither decides nor counts
    // its walk.
    bool placed = false;
    std::mt19937 rng;
    // Shooting and judging.
    std::map<uint32_t, std::deque<PendingShot>> pending;   // by zombie id
    // Health by id from the previous snapshot; zombies absent from it are forgotten.
    std::map<uint32_t, float> lastHp;                      // as the newest snapshot had it
    Tally tally[kClasses];
    size_t unresolved = 0;
    // Frames on which the pistol could fire, and those of them on which a shot was actually taken.
    size_t readyFrames = 0, firedFrames = 0;   // the gun ready; a shot taken then
    // The walk.
    float wayX = 0, wayZ = 0;
    // When the waypoint was chosen and when the walker last chose to dash.
    uint32_t wayMs = 0, dashMs = 0;
    // Position and time of the last stall check.
    uint32_t stallMs = 0;
    float stallX = 0, stallZ = 0;
    // Appended per correction until it reaches about 400 characters.
    std::string correctionLog;   // each correction: when, how large, how long after a dash
    int dashes = 0;
    // Metres moved in the ground plane, summed frame by frame.
    double walked = 0;
    float lastX = 0, lastZ = 0;
    // Corrections frozen at the end of the walk.
    bool walkDone = false;
    // The prediction's correction counters copied at kWalkSeconds; the judged figures.
    int walkCorrections = 0;
    float walkCorrectionMax = 0, walkCorrectionTotal = 0;
    // Latched true the first frame the placed body is down, and never reset.
    bool wentDown = false;
    // The drawn zombies of the frame before.
    std::map<uint32_t, Zombie> drawnBefore;
    DrawnCheck drawn;
    // The link.
    size_t snapshots = 0;
    // Server time of the first snapshot (0 until one arrives) and the newest seen.
    uint32_t firstServerMs = 0, newestServerMs = 0;
    // The fairness window: while counting, snapshots are tallied from countFromServerMs onwards.
    bool counting = false;
    size_t countedSnapshots = 0;
    uint32_t countFromServerMs = 0;
};

// The bot's own fighter in its World.
Fighter& me(Bot& b) { return b.w.players[kLocalPlayer]; }

// Copies the ticket's slot, room size and code into the session, starts view and prediction at
// nowMs, and opens the link with the ticket's token; the result is only whether the link opened.
bool botOpen(Bot& b, int udpPort, uint32_t nowMs) {
    b.s.active = true;
    b.s.slot = b.ticket.slot;
    b.s.size = b.ticket.size;
    memcpy(b.s.code, b.ticket.code, sizeof b.s.code);
    b.s.view = viewStart(nowMs);
    b.s.pred = predictionStart();
    b.lastMs = nowMs;
    return roomLinkOpen(b.s.link, "127.0.0.1", udpPort, b.ticket.token);
}

// A boss is other whatever its kind; kinds other than normal and runner are other too.
int classOf(const Zombie& z) {
    if (z.boss) return kClassOther;
    if (z.kind == kZombieNormal) return kClassNormal;
    if (z.kind == kZombieRunner) return kClassRunner;
    return kClassOther;
}

// The shots in flight at zombies of this snapshot: a fall in health is the
// oldest ones' hits (one per shot's damage), a zombie gone was killed by
// them; shots older than the window missed.
void judgeSnapshot(Bot& b, const RoomSnapshot& snap, uint32_t nowMs) {
    std::map<uint32_t, float> hp;
    // Health of every zombie in this snapshot by id.
    for (const WireZombie& z : snap.zombies) hp[z.id] = z.hp;
    for (auto& kv : b.pending) {
        std::deque<PendingShot>& q = kv.second;
        if (q.empty()) continue;
        auto now = hp.find(kv.first);
        size_t hits = 0;
        if (now == hp.end()) {
            // A zombie with shots in flight that is missing from the snapshot counts as killed, so
            // all its pending shots hit.
            hits = q.size();
        } else {
            auto was = b.lastHp.find(kv.first);
            if (was != b.lastHp.end() && now->second < was->second) {
                float fall = was->second - now->second;
                // Hits are the fall divided by the oldest shot's damage, rounded, but at least
                // one: a fall of 50 with damage 25 is 2 hits, a fall of 10 is round(0.4) = 0,
                // raised to 1.
                hits = (size_t)std::max(1.0f, std::round(fall / (float)std::max(1, q.front().damage)));
            }
        }
        // The oldest shots take the hits; a count larger than the queue stops at its end.
        for (size_t i = 0; i < hits && !q.empty(); i++) {
            b.tally[q.front().shotClass].hits++;
            q.pop_front();
        }
        while (!q.empty() && nowMs - q.front().firedMs > kJudgeWindowMs) q.pop_front();
    }
    b.lastHp.swap(hp);
    for (auto it = b.pending.begin(); it != b.pending.end();)
        it = it->second.empty() ? b.pending.erase(it) : std::next(it);
}

// Shots in flight at zombie id, 0 if none.
size_t pendingAt(const Bot& b, uint32_t id) {
    auto it = b.pending.find(id);
    return it == b.pending.end() ? 0 : it->second.size();
}

// The line from the muzzle to the zombie's centre passes no box and no
// other zombie before it.
bool lineClear(const Bot& b, Vec3 from, const Zombie& t) {
    float ax = t.x - from.x, ay = t.y + kChest - from.y, az = t.z - from.z;
    for (int i = 1; i < kSightSamples; i++) {
        float k = (float)i / (float)kSightSamples;
        if (insideAnyBox(b.w, from.x + k * ax, from.y + k * ay, from.z + k * az)) return false;
    }
    // Squared length of the segment in the ground plane only; heights are ignored for the zombie
    // test.
    float len2 = ax * ax + az * az;
    for (const Zombie& o : b.w.zombies) {
        if (o.id == t.id || !o.alive) continue;
        float ox = o.x - from.x, oz = o.z - from.z;
        // Projection of the other zombie onto the line as a share of its length; only those
        // strictly between the muzzle and 97 % of the way can block.
        float along = (ox * ax + oz * az) / std::max(len2, 1e-6f);
        if (along <= 0 || along >= kBeforeTarget) continue;
        // Offset from the zombie to its nearest point on the line, compared against kLineClear
        // squared.
        float px = from.x + along * ax - o.x, pz = from.z + along * az - o.z;
        if (px * px + pz * pz < kLineClear * kLineClear) return false;
    }
    return true;
}

// Walks along world direction (dx, dz) whatever the body faces.
void walkToward(MoveInput& in, float yawDeg, float dx, float dz) {
    float len = std::sqrt(dx * dx + dz * dz);
    if (len < 1e-3f) return;
    dx /= len;
    dz /= len;
    Vec3 f = forwardDir(yawDeg), r = rightDir(yawDeg);
    in.padAhead = dx * f.x + dz * f.z;
    in.padStrafe = dx * r.x + dz * r.z;
}

// Degrees from atan2(dx, -dz): (0, -1) gives 0, (1, 0) gives 90, (0, 1) gives 180.
float yawToward(float dx, float dz) { return std::atan2(dx, -dz) * 180.0f / kPi; }

// The centre of the arena pulls a body that strays towards the walls.
void arenaPull(const Player& p, float& dx, float& dz) {
    float r = std::sqrt(p.x * p.x + p.z * p.z);
    if (r > kArenaKeep) {
        dx -= p.x / r * (r - kArenaKeep) / 4.0f;
        dz -= p.z / r * (r - kArenaKeep) / 4.0f;
    }
}

// The shooter's frame of input: turned to its target as drawn, away from
// those too near, a dash from a runner at its heels, and a shot.
void shooterDecide(Bot& b, uint32_t nowMs, MoveInput& in, bool& dash) {
    Fighter& f = me(b);
    const Player& p = f.body;
    Vec3 muzzle = muzzlePoint(f);
    const Zombie* best = nullptr;
    int bestRank = 0;
    float bestDist = 0;
    float awayX = 0, awayZ = 0, nearest = 1e9f;
    const Zombie* nearestZ = nullptr;
    for (const Zombie& z : b.w.zombies) {
        if (!z.alive) continue;
        float dx = z.x - p.x, dz = z.z - p.z;
        float d = std::sqrt(dx * dx + dz * dz);
        if (d < nearest) {
            nearest = d;
            nearestZ = &z;
        }
        int cls = classOf(z);
        // Runners push the shooter away from within 12 m, others from within 8 m, each with a
        // weight falling linearly from 1 at contact to 0 at that distance.
        float keep = cls == kClassRunner ? kJudgeFar : kBackAway;
        if (d < keep && d > 1e-3f) {
            awayX -= dx / d * (keep - d) / keep;
            awayZ -= dz / d * (keep - d) / keep;
        }
        // Set here and cancelled below if the shooter ends up not moving.
        if (cls == kClassRunner && d < kRunnerDashAt) dash = true;
        // Nothing left to kill once the shots in flight land.
        if (z.hp - (float)(f.gunDmg * (int)pendingAt(b, z.id)) <= 0) continue;
        bool judged = cls != kClassOther && d >= kJudgeNear && d <= kJudgeFar;
        // Runners are left to come into the judged range.
        if (cls == kClassRunner && d > kJudgeFar) continue;
        if (d > kShootFar) continue;
        // Judged runners rank 3, judged normals 2, anything else in reach 1; a higher rank wins, a
        // nearer zombie breaks a tie.
        int rank = judged ? (cls == kClassRunner ? 3 : 2) : 1;
        if (rank < bestRank || (rank == bestRank && d >= bestDist)) continue;
        // The line check runs last, only for a zombie that would beat the current best.
        if (!lineClear(b, muzzle, z)) continue;
        best = &z;
        bestRank = rank;
        bestDist = d;
    }
    const Zombie* face = best ? best : nearestZ;
    // With no target the shooter still faces the nearest zombie.
    if (face) f.body.yaw = yawToward(face->x - p.x, face->z - p.z);
    float mx = awayX, mz = awayZ;
    // Only when nothing can be shot and the nearest zombie is farther than 14 m does the shooter
    // walk towards it.
    if (!best && nearestZ && nearest > kSeekBeyond) {
        mx += nearestZ->x - p.x;
        mz += nearestZ->z - p.z;
    }
    arenaPull(p, mx, mz);
    walkToward(in, f.body.yaw, mx, mz);
    // fighterDash needs a direction; with no pad input the dash is dropped.
    if (dash && in.padAhead == 0 && in.padStrafe == 0) dash = false;

    // readyFrames counts only frames the pistol can fire, so the printed share of frames with a
    // shot is relative to those.
    if (!canShootPistol(b.w, kLocalPlayer)) return;
    b.readyFrames++;
    if (!best) return;
    b.firedFrames++;
    // Aimed at the target's chest, kChest above its feet, as drawn, then normalised.
    Vec3 aim = {best->x - muzzle.x, best->y + kChest - muzzle.y, best->z - muzzle.z};
    float len = std::sqrt(aim.x * aim.x + aim.y * aim.y + aim.z * aim.z);
    if (len < 1e-3f) return;
    aim = {aim.x / len, aim.y / len, aim.z / len};
    if (!shootPistol(b.w, kLocalPlayer, aim)) return;
    // As roomShot: the bullet is the eye's alone, the server fights the shot.
    b.w.bullets.pop_back();
    RoomAction a = {};
    a.kind = kActionShoot;
    // The newest input sequence the prediction has handed out, and the time of the drawn view,
    // which the server uses to judge the shot as the bot saw it.
    a.inputSeq = b.s.pred.nextSeq - 1;
    a.viewTimeMs = viewTimeMs(b.s.view);
    a.dx = aim.x;
    a.dy = aim.y;
    a.dz = aim.z;
    a.weapon = (uint8_t)f.weapon;
    // Nothing is counted when the action cannot be sent.
    if (!roomLinkSendAction(b.s.link, a)) return;
    // A target that ranked 1 is tallied as other, whatever its kind.
    int cls = bestRank >= 2 ? classOf(*best) : kClassOther;
    b.pending[best->id].push_back(PendingShot{nowMs, cls, f.gunDmg});
    b.tally[cls].shots++;
}

// The walker's: towards a point of the arena chosen at random, the one of a
// few far from every zombie, around the zombies, a dash every little while.
float nearestZombie(const Bot& b, float x, float z) {
    float best = 1e9f;
    for (const Zombie& o : b.w.zombies) best = std::min(best, std::hypot(o.x - x, o.z - z));
    return best;
}

// How near a zombie comes to the straight way from (ax, az) to (bx, bz).
float wayClearance(const Bot& b, float ax, float az, float bx, float bz) {
    float best = 1e9f;
    float dx = bx - ax, dz = bz - az, len2 = std::max(dx * dx + dz * dz, 1e-6f);
    for (const Zombie& o : b.w.zombies) {
        // Degenerate segments are guarded by the 1e-6 floor on len2.
        float t = std::min(1.0f, std::max(0.0f, ((o.x - ax) * dx + (o.z - az) * dz) / len2));
        best = std::min(best, std::hypot(ax + t * dx - o.x, az + t * dz - o.z));
    }
    return best;
}

// Picks a waypoint when needed, heads for it pushed off by near zombies, always walks forward with
// yaw doing the steering, and dashes on a timer or when crowded.
void walkerDecide(Bot& b, uint32_t nowMs, MoveInput& in, bool& dash) {
    Fighter& f = me(b);
    const Player& p = f.body;
    float tx = b.wayX - p.x, tz = b.wayZ - p.z;
    float closest = nearestZombie(b, p.x, p.z);
    // Stuck on a box or a wall for a while: somewhere else.
    bool stalled = nowMs - b.stallMs > kStallMs;
    if (stalled) {
        stalled = std::hypot(p.x - b.stallX, p.z - b.stallZ) < kStallMetres;
        b.stallMs = nowMs;
        b.stallX = p.x;
        b.stallZ = p.z;
    }
    // A new waypoint on the first frame, a stall, a zombie within 3.5 m, arrival within 2 m, or
    // after 4 s on the same one.
    if (b.wayMs == 0 || stalled || closest < kCrowdedAt || tx * tx + tz * tz < kWayReach * kWayReach ||
        nowMs - b.wayMs > kWayEveryMs) {
        std::uniform_real_distribution<float> at(-kWayRange, kWayRange);
        float bestScore = -1e9f;
        for (int i = 0; i < kWayChoices; i++) {
            float x = at(b.rng), z = at(b.rng);
            // Score is the lower of the point's distance from zombies and twice the way's
            // clearance, e.g. a point 10 m from any zombie on a way passing 3 m from one scores 6.
            float score = std::min(nearestZombie(b, x, z), 2.0f * wayClearance(b, p.x, p.z, x, z));
            if (score > bestScore) {
                bestScore = score;
                b.wayX = x;
                b.wayZ = z;
            }
        }
        b.wayMs = nowMs;
        tx = b.wayX - p.x;
        tz = b.wayZ - p.z;
    }
    float tl = std::sqrt(tx * tx + tz * tz);
    // A unit vector to the waypoint; the floor keeps it finite when the walker stands on it.
    float mx = tx / std::max(tl, 1e-3f), mz = tz / std::max(tl, 1e-3f);
    for (const Zombie& z : b.w.zombies) {
        float dx = p.x - z.x, dz = p.z - z.z;
        float d = std::sqrt(dx * dx + dz * dz);
        if (d < kShunReach && d > 1e-3f) {
            // Each zombie within 9 m adds up to three units of push away, falling linearly to
            // nothing at 9 m, so near zombies can outweigh the waypoint.
            mx += kShunWeight * dx / d * (kShunReach - d) / kShunReach;
            mz += kShunWeight * dz / d * (kShunReach - d) / kShunReach;
        }
    }
    f.body.yaw = yawToward(mx, mz);
    in.forward = true;
    // Dashes only when the fighter's dash cooldown has run out, so a crowded walker may wait.
    if ((nowMs - b.dashMs >= kDashEveryMs || closest < kCrowdedAt) && f.dashCool <= 0) {
        dash = true;
        b.dashMs = nowMs;
    }
}

// Each drawn zombie's move since the frame before, against its speed.
void checkDrawn(Bot& b, float dt, double shownStepMs) {
    std::map<uint32_t, Zombie> now;
    for (const Zombie& z : b.w.zombies) {
        now[z.id] = z;
        auto was = b.drawnBefore.find(z.id);
        if (was == b.drawnBefore.end()) continue;
        // Runner that is no boss: 5.4 m/s; any other zombie, boss included, 2.4 m/s.
        float speed = z.kind == kZombieRunner && !z.boss ? kRunnerSpeed : kOtherSpeedMost;
        double moved = std::hypot(z.x - was->second.x, z.z - was->second.z);
        // E.g. a runner over a 16.7 ms frame may move 5.4 * 0.0167 = 0.09 m plus kDrawnSlack.
        double allowed = speed * dt + kDrawnSlack;
        b.drawn.steps++;
        if (moved > allowed) b.drawn.over++;
        double ratio = moved / allowed;
        if (ratio > b.drawn.worstRatio) {
            b.drawn.worstRatio = ratio;
            b.drawn.worstMetres = moved;
            b.drawn.worstKind = z.kind;
            b.drawn.worstFrameMs = dt * 1000.0;
            b.drawn.worstShownMs = shownStepMs;
        }
    }
    // Zombies that are gone from the world are dropped from the previous frame's map here.
    b.drawnBefore.swap(now);
}

// One frame as the game's loop makes it: the input of the frame (a shot, a
// dash), the link and its snapshots, then the predicted move, the drawn
// room and the input to the server.
void botFrame(Bot& b, uint32_t nowMs, bool walking) {
    // The game's step is capped; the eye sees the whole time between frames.
    float elapsed = (float)(nowMs - b.lastMs) / 1000.0f;
    // Capped at 0.1 s for movement and cooldowns; the uncapped elapsed is what checkDrawn measures
    // against.
    float dt = std::min(0.1f, elapsed);
    b.lastMs = nowMs;
    MoveInput in = {};
    bool dash = false;
    bool up = b.placed && !me(b).down && !b.w.gameOverZ && !b.w.gameWon;
    if (up && walking) {
        if (b.role == kRoleShooter) shooterDecide(b, nowMs, in, dash);
        else walkerDecide(b, nowMs, in, dash);
        // A dash is told to the prediction only if the fighter actually dashed.
        if (dash && fighterDash(me(b), in)) {
            predictionDashed(b.s.pred);
            b.dashes++;
        }
    }
    if (b.placed && me(b).down) b.wentDown = true;

    roomLinkPoll(b.s.link, nowMs);
    std::vector<RoomSnapshot> shots;
    roomLinkTakeSnapshots(b.s.link, shots);
    for (const RoomSnapshot& snap : shots) {
        b.snapshots++;
        // 0 marks no snapshot yet.
        if (b.firstServerMs == 0) b.firstServerMs = snap.serverTimeMs;
        b.newestServerMs = std::max(b.newestServerMs, snap.serverTimeMs);
        if (b.counting) b.countedSnapshots++;
        // Each snapshot goes to the view and to judging before roomApplySnapshot, so lastHp
        // compares consecutive snapshots.
        viewTake(b.s.view, snap, nowMs);
        judgeSnapshot(b, snap, nowMs);
        int correctionsBefore = b.s.pred.corrections;
        float totalBefore = b.s.pred.correctionTotal;
        roomApplySnapshot(b.s, b.w, snap);
        // A correction is seen as the prediction's counter rising during this snapshot; the log is
        // checked for length before appending, so it may pass 400 characters by one note.
        if (b.s.pred.corrections > correctionsBefore && b.correctionLog.size() < 400) {
            char note[96];
            snprintf(note, sizeof note, "%s%.3f m at %.1f s, %u ms after a dash", b.correctionLog.empty() ? "" : "; ",
                     b.s.pred.correctionTotal - totalBefore, (double)(nowMs - b.placedMs) / 1000.0,
                     nowMs - b.dashMs);
            b.correctionLog += note;
        }
        // The session becomes placed inside roomApplySnapshot; the walk's distance counts from the
        // position then.
        if (!b.placed && b.s.placed) {
            b.placed = true;
            b.placedMs = nowMs;
            b.lastX = me(b).body.x;
            b.lastZ = me(b).body.z;
        }
    }
    std::vector<RoomEvent> events;
    // Events are taken and discarded so they do not accumulate in the link.
    roomLinkTakeEvents(b.s.link, events);
    // Until the link is in the room nothing is predicted, drawn or sent.
    if (b.s.link.state != kLinkInRoom) return;

    // The predicted move, then cooldowns, then the view and the drawn room, with the drawn check
    // on the result of this frame.
    predictionMove(b.s.pred, b.w, kLocalPlayer, in, dt);
    cooldownTick(b.w, dt);
    // shownMs before and after viewAdvance gives how far drawn time moved this frame, logged with
    // the worst step.
    double shownBefore = b.s.view.shownMs;
    viewAdvance(b.s.view, nowMs);
    roomApplyView(b.s, b.w, dt);
    checkDrawn(b, elapsed, b.s.view.shownMs - shownBefore);
    const Player& body = me(b).body;
    b.walked += std::hypot(body.x - b.lastX, body.z - b.lastZ);
    b.lastX = body.x;
    b.lastZ = body.z;
    // The input goes out only when the prediction says one is due, not every frame.
    if (predictionInputDue(b.s.pred, nowMs)) {
        RoomInput input = predictionInput(b.s.pred, b.w, kLocalPlayer, 0, viewTimeMs(b.s.view), nowMs);
        roomLinkSendInput(b.s.link, input);
    }
}

// Closes the room link and the lobby line.
void botClose(Bot& b) {
    roomLinkClose(b.s.link);
    lineClose(b.line);
}

// Every bot's frames at 60 a second until done() or the time is up.
template <typename Done>
void playFrames(std::vector<std::unique_ptr<Bot>>& bots, Clock::time_point t0, double seconds, Done done,
                const std::function<void(uint32_t)>& extra = nullptr) {
    Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    const auto frame = std::chrono::microseconds(1000000 / kFrameHz);
    uint64_t frames = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        uint32_t now = msNow(t0);
        for (auto& b : bots) botFrame(*b, now, true);
        if (extra) extra(now);
        if (++frames % kFrameHz == 0) {
            for (auto& b : bots) lineDrain(b->line);
            if (done(now)) break;
        }
        next += frame;
        // After falling more than ten frames behind, the schedule restarts from now instead of
        // running the missed frames back to back.
        if (Clock::now() > next + 10 * frame) next = Clock::now();   // a stall is not caught up in a burst
        std::this_thread::sleep_until(next);
    }
}

// Bots signed in, each with its ticket (the first names the room when code
// is "" and `together` holds, the rest join it), linked and welcomed.
bool botsJoin(std::vector<std::unique_ptr<Bot>>& bots, const Server& srv, int udpPort, Clock::time_point t0,
              bool together, std::string& why) {
    // The room code is captured from the first bot's ticket when together holds, so later bots
    // join that room; without together every bot asks with "" and gets a room of its own.
    std::string code;
    for (auto& b : bots) {
        if (!signInAndJoin(b->line, srv.port, b->user, together ? code : "", b->ticket, why)) return false;
        if (together && code.empty()) code = b->ticket.code;
        if (!botOpen(*b, udpPort, msNow(t0))) {
            why = "a room link did not open";
            return false;
        }
    }
    // Frames without walking until every bot is placed, paced at 60 a second, for up to
    // kJoinWaitMs.
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(kJoinWaitMs);
    for (;;) {
        bool all = true;
        uint32_t now = msNow(t0);
        for (auto& b : bots) {
            botFrame(*b, now, false);
            all = all && b->placed;
        }
        if (all) return true;
        if (Clock::now() > end) {
            why = "the bots were not all welcomed with a snapshot in time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFrameHz));
    }
}

// A fresh directory under /tmp, or "" if mkdtemp fails.
std::string scratchDir() {
    char tmpl[] = "/tmp/bench_rooms.XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

// ---- The session: shots, the walk and the drawn zombies -----------------------

struct SessionFigures {
    // Set only once the bots joined; why explains a run that did not run or a walk cut short.
    bool ran = false;
    std::string why;
    double seconds = 0;
    Tally tally[kClasses];
    // Shots still in flight at the end, taken out of the judged shots.
    size_t unresolved = 0;
    int shootersDown = 0;
    size_t readyFrames = 0, firedFrames = 0;
    int shooterCorrections = 0;
    float shooterCorrectionMax = 0;
    // The walker.
    double walkSeconds = 0, walked = 0;
    int dashes = 0, corrections = 0;
    float correctionMax = 0, correctionTotal = 0;
    bool walkerDown = false;
    std::string walkerLog;
    double walkOnSeconds = 0;          // the walk went on after the judged minute...
    int laterCorrections = 0;          // ...with these corrections
    float laterCorrectionMax = 0;
    DrawnCheck drawn;
    size_t snapshots = 0;
    long movesRefused = 0, actionsRefused = 0, inputsDropped = 0;
    uint64_t upLost = 0, downLost = 0, upSent = 0, downSent = 0;
    int waveMost = 0;
};

// Starts the server with rooms of one, puts a lossy, delayed relay in front of its room port,
// plays the shooters and the walker, then sums every bot's figures and reads the relay's and the
// server's counts.
SessionFigures runSession(const std::string& dir, double sessionSeconds) {
    SessionFigures f;
    Server srv;
    // A room a bot: each shooter's runners and shots are its own.
    if (!serverStart(srv, dir + "/session", {"--room-size", "1"}, f.why)) return f;
    UdpRelay relay;
    // Both legs get the same delay, jitter and loss, giving a round trip of about 150 ms.
    relay.up = UdpLeg{kLegDelayMs, kLegJitterMs, legLoss, 0};
    relay.down = relay.up;
    relay.seed = kRelaySeed;
    if (!udpRelayStart(relay, srv.roomPort)) {
        f.why = "the UDP relay did not start";
        procStop(srv.proc, kServerStartMs);
        return f;
    }
    Clock::time_point t0 = Clock::now();
    std::vector<std::unique_ptr<Bot>> bots;
    // Bots 0 to 23 are shooters, the last is the walker.
    for (int i = 0; i <= kShooters; i++) {
        std::unique_ptr<Bot> b(new Bot());
        b->user = i < kShooters ? "shooter" + std::to_string(i) : "walker";
        b->role = i < kShooters ? kRoleShooter : kRoleWalker;
        b->rng.seed((unsigned)(kRelaySeed + (uint64_t)i));
        bots.push_back(std::move(b));
    }
    Bot& walker = *bots.back();
    if (botsJoin(bots, srv, relay.port, t0, false, f.why)) {
        f.ran = true;
        Clock::time_point start = Clock::now();
        double nextReport = kProgressEverySeconds;
        // Called once a second by playFrames; freezes the walker's figures at kWalkSeconds, prints
        // progress every 20 s, and ends the session once enough shots are judged.
        auto enough = [&](uint32_t) {
            double s = std::chrono::duration<double>(Clock::now() - start).count();
            if (s >= kWalkSeconds && !walker.walkDone) {
                walker.walkDone = true;
                walker.walkCorrections = walker.s.pred.corrections;
                walker.walkCorrectionMax = walker.s.pred.correctionMax;
                walker.walkCorrectionTotal = walker.s.pred.correctionTotal;
                f.walkSeconds = s;
                f.walked = walker.walked;
                f.dashes = walker.dashes;
            }
            size_t normal = 0, runner = 0;
            for (auto& b : bots) {
                normal += b->tally[kClassNormal].shots;
                runner += b->tally[kClassRunner].shots;
            }
            if (s >= nextReport) {
                nextReport += kProgressEverySeconds;
                int lowWave = 1 << 30, highWave = 0;
                size_t normalHits = 0, runnerHits = 0;
                for (auto& b : bots) {
                    lowWave = std::min(lowWave, b->w.waveNum);
                    highWave = std::max(highWave, b->w.waveNum);
                    normalHits += b->tally[kClassNormal].hits;
                    runnerHits += b->tally[kClassRunner].hits;
                }
                printf("  %3.0f s: waves %d-%d; judged shots so far: normal %zu (%zu hit), runner %zu (%zu hit); "
                       "walker corrections %d\n",
                       s, lowWave, highWave, normal, normalHits, runner, runnerHits, walker.s.pred.corrections);
            }
            // Twice the least of each class before stopping early, e.g. 200 normal and 60 runner
            // shots.
            return walker.walkDone && s >= kSessionSecondsLeast && normal >= 2 * kNormalShotsLeast &&
                   runner >= 2 * kRunnerShotsLeast;
        };
        playFrames(bots, t0, sessionSeconds, enough);
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // playFrames stopped at sessionSeconds before kWalkSeconds passed.
        if (!walker.walkDone) f.why = "the walk did not last its " + std::to_string((int)kWalkSeconds) + " s";
        // Shots still in flight are judged by nothing.
        for (auto& b : bots)
            for (auto& kv : b->pending) {
                // Shots still in flight are taken back out of shots, so neither hits nor misses
                // count them.
                for (const PendingShot& s : kv.second) b->tally[s.shotClass].shots--;
                f.unresolved += kv.second.size();
            }
        for (auto& b : bots) {
            for (int c = 0; c < kClasses; c++) {
                f.tally[c].shots += b->tally[c].shots;
                f.tally[c].hits += b->tally[c].hits;
            }
            f.snapshots += b->snapshots;
            f.drawn.steps += b->drawn.steps;
            f.drawn.over += b->drawn.over;
            // The session's worst drawn step is the worst of any bot, with that bot's details.
            if (b->drawn.worstRatio > f.drawn.worstRatio) {
                f.drawn.worstRatio = b->drawn.worstRatio;
                f.drawn.worstMetres = b->drawn.worstMetres;
                f.drawn.worstKind = b->drawn.worstKind;
                f.drawn.worstFrameMs = b->drawn.worstFrameMs;
                f.drawn.worstShownMs = b->drawn.worstShownMs;
            }
            f.waveMost = std::max(f.waveMost, b->w.waveNum);
            // Shooter-only figures; the walker's corrections are taken from its frozen copy below.
            if (b->role == kRoleShooter) {
                f.readyFrames += b->readyFrames;
                f.firedFrames += b->firedFrames;
                f.shootersDown += b->wentDown;
                f.shooterCorrections += b->s.pred.corrections;
                f.shooterCorrectionMax = std::max(f.shooterCorrectionMax, b->s.pred.correctionMax);
            }
        }
        f.corrections = walker.walkCorrections;
        f.correctionMax = walker.walkCorrectionMax;
        f.correctionTotal = walker.walkCorrectionTotal;
        f.walkerDown = walker.wentDown;
        f.walkerLog = walker.correctionLog;
        if (walker.walkDone) {
            f.walkOnSeconds = f.seconds - f.walkSeconds;
            f.laterCorrections = walker.s.pred.corrections - walker.walkCorrections;
            // correctionMax is the prediction's largest over the whole walk, not only after the
            // judged minute.
            f.laterCorrectionMax = walker.s.pred.correctionMax;
        }
    }
    // Every bot is closed before the log is read and the relay stops, whether or not the session
    // ran.
    for (auto& b : bots) botClose(*b);
    // The last minute's refusals reach the log within its interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    serverRefusals(srv, f.movesRefused, f.actionsRefused, f.inputsDropped);
    // Datagrams the relay received on each leg and those it dropped.
    f.upLost = relay.upFlow.lostDatagrams;
    f.downLost = relay.downFlow.lostDatagrams;
    f.upSent = relay.upFlow.receivedDatagrams;
    f.downSent = relay.downFlow.receivedDatagrams;
    udpRelayStop(relay);
    procStop(srv.proc, kServerStartMs);
    return f;
}

// ---- Fairness: a bad client beside two good ones ------------------------------

struct FairRun {
    bool ran = false;
    std::string why;
    double seconds = 0;
    // Counted snapshots of each of the two good bots over the counted window.
    double snapshotsPerSec[2] = {0, 0};
    // Server time advanced over the window, from bot 0's snapshots, divided by the wall time of
    // the window; 1.0 is a room keeping real time.
    double tickRatio = 0;            // room ms a wall ms, from the snapshots' clock
    int corrections = 0;
    // What the bad client did.
    size_t badInputs = 0, garbageDatagrams = 0, garbagePeers = 0, replayedHellos = 0;
    // Messages the bad client received (RoomClient::received).
    size_t badSnapshots = 0;
    long inputsDropped = 0;
};

// A peer that keeps coming back: connects, says its piece, and (the server
// resets it without a word) gives up a few frames later to come again.
const int kPestFrames = 3;
const int kPestConnectFrames = 30;

// A reconnecting ENet peer: c is null between rounds, frames counts since connecting or since
// saying, rounds counts the times it spoke.
struct Pest {
    std::unique_ptr<RoomClient> c;
    int frames = 0;
    bool said = false;
    size_t rounds = 0;
};

// On a frame with no client it creates a host, starts connecting and returns; on later frames it
// pumps, speaks once on connecting, and vanishes when disconnected, after 3 frames past speaking,
// or after 30 frames without connecting, ready to start again next frame.
void pestFrame(Pest& p, int port, const std::function<void(RoomClient&)>& say) {
    if (!p.c) {
        p.c.reset(new RoomClient());
        p.frames = 0;
        p.said = false;
        // One peer, range coder on, to talk ENet as the game's clients do.
        p.c->host = enet_host_create(nullptr, 1, kRoomChannels, 0, 0);
        if (!p.c->host) return;
        enet_host_compress_with_range_coder(p.c->host);
        ENetAddress a = {};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = (enet_uint16)port;
        p.c->peer = enet_host_connect(p.c->host, &a, kRoomChannels, 0);
        return;
    }
    p.frames++;
    roomClientPump(*p.c, 0);
    if (p.c->connected && !p.said && p.c->peer) {
        say(*p.c);
        p.said = true;
        p.rounds++;
        p.frames = 0;
    }
    if (p.c->disconnected || (p.said && p.frames >= kPestFrames) || (!p.said && p.frames >= kPestConnectFrames)) {
        roomClientVanish(*p.c);
        p.c.reset();
    }
}

// Starts a server, joins two walking bots to one room straight on the room port, settles for a
// second, then counts their snapshots and the room clock for kFairSeconds; with withBad a third
// client joins the same room and sends its load every frame.
FairRun runFair(const std::string& dir, bool withBad) {
    FairRun f;
    Server srv;
    if (!serverStart(srv, dir + (withBad ? "/fair-bad" : "/fair-quiet"), {}, f.why)) return f;
    Clock::time_point t0 = Clock::now();
    std::vector<std::unique_ptr<Bot>> bots;
    for (int i = 0; i < 2; i++) {
        std::unique_ptr<Bot> b(new Bot());
        b->user = "good" + std::to_string(i);
        b->role = kRoleWalker;
        b->rng.seed((unsigned)(kRelaySeed + 100 + (uint64_t)i));
        bots.push_back(std::move(b));
    }
    RoomClient bad;
    Line badLine;
    LobbyTicket badTicket = {};
    std::string badToken;
    Pest garbage, replay;
    int raw = -1;
    std::mt19937 rng((unsigned)kRelaySeed);
    // The good bots share a room and connect directly, without a relay.
    if (botsJoin(bots, srv, srv.roomPort, t0, true, f.why)) {
        bool ready = true;
        if (withBad) {
            // The bad client joins the good bots' room by code.
            ready = signInAndJoin(badLine, srv.port, "bad", bots[0]->ticket.code, badTicket, f.why) &&
                    roomClientConnect(bad, srv.roomPort);
            static const char digits[] = "0123456789abcdef";
            // The token as lowercase hex, two characters a byte, e.g. 0xAB gives "ab"; the replay
            // pest sends it again after it was used.
            for (int i = 0; i < kRoomTokenBytes; i++) {
                badToken += digits[badTicket.token[i] >> 4];
                badToken += digits[badTicket.token[i] & 15];
            }
            if (ready) {
                roomClientHello(bad, badToken);
                ready = roomClientUntil(bad, [&bad] { return bad.welcomed; });
            }
            // A plain UDP socket for the non-ENet bytes; if it fails, raw stays -1 and no garbage
            // is sent.
            raw = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (!ready && f.why.empty()) f.why = "the bad client did not get in";
        }
        if (ready) {
            // A second to settle, then the counted window.
            playFrames(bots, t0, 1.0, [](uint32_t) { return false; });
            for (auto& b : bots) {
                b->counting = true;
                b->countedSnapshots = 0;
                // Counting starts from the newest server time each bot has seen, so tickRatio
                // covers only the counted window.
                b->countFromServerMs = b->newestServerMs;
            }
            Clock::time_point start = Clock::now();
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons((uint16_t)srv.roomPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            std::uniform_int_distribution<int> byte(0, 255);
            std::uniform_real_distribution<float> far(-500.0f, 500.0f);
            // Run once per frame after the bots' frames; does nothing in the quiet run.
            auto abuse = [&](uint32_t) {
                if (!withBad) return;
                // Ten times the game's inputs, each a leap no body makes.
                for (int i = 0; i < kBadInputsPerFrame; i++) {
                    // Positions in [-500, 500] on x and z and [-50, 50] on y, with dash and jump
                    // flags set on every input.
                    roomClientInput(bad, far(rng), far(rng) / 10.0f, far(rng), kInputDashed | kInputJumped);
                    f.badInputs++;
                }
                roomClientAction(bad, kActionShoot, Vec3{0, 1, 0}, kWeaponAK, 0);
                roomClientPump(bad, 0);
                // Bytes that are no ENet at all.
                std::vector<char> junk(kGarbageMostBytes);
                for (int i = 0; i < kGarbagePerFrame && raw >= 0; i++) {
                    // Sizes from 1 byte (random byte 0) up to 1 + 255 * 1200 / 256 = 1196 bytes
                    // (byte 255).
                    size_t n = 1 + (size_t)byte(rng) * kGarbageMostBytes / 256;
                    for (size_t k = 0; k < n; k++) junk[k] = (char)byte(rng);
                    // Only datagrams the socket accepted are counted.
                    if (sendto(raw, junk.data(), n, 0, (sockaddr*)&to, sizeof to) > 0) f.garbageDatagrams++;
                }
                // ENet peers that speak no room wire, and ones that replay the used token.
                pestFrame(garbage, srv.roomPort, [&](RoomClient& c) {
                    std::string noise(64, 0);
                    for (char& ch : noise) ch = (char)byte(rng);
                    roomClientSend(c, noise, kChanEvents, true);
                });
                pestFrame(replay, srv.roomPort, [&](RoomClient& c) { roomClientHello(c, badToken); });
            };
            // The counted window; abuse runs after each frame of the bots.
            playFrames(bots, t0, kFairSeconds, [](uint32_t) { return false; }, abuse);
            f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            for (int i = 0; i < 2; i++) {
                f.snapshotsPerSec[i] = (double)bots[(size_t)i]->countedSnapshots / f.seconds;
                f.corrections += bots[(size_t)i]->s.pred.corrections;
            }
            // Measured from bot 0 only.
            double roomMs = (double)(bots[0]->newestServerMs - bots[0]->countFromServerMs);
            f.tickRatio = roomMs / (f.seconds * 1000.0);
            f.garbagePeers = garbage.rounds;
            f.replayedHellos = replay.rounds;
            f.badSnapshots = bad.received;
            f.ran = true;
        }
    }
    // Closed whether or not the run happened; the 200 ms wait lets the server log refusals before
    // its output is read.
    for (auto& b : bots) botClose(*b);
    roomClientClose(bad);
    if (garbage.c) roomClientVanish(*garbage.c);
    if (replay.c) roomClientVanish(*replay.c);
    if (raw >= 0) close(raw);
    lineClose(badLine);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long moves = 0, actions = 0;
    serverRefusals(srv, moves, actions, f.inputsDropped);
    procStop(srv.proc, kServerStartMs);
    return f;
}

// Unlisted kinds, the normal kind included, print as "walker".
const char* kindName(int kind) {
    switch (kind) {
    case kZombieRunner: return "runner";
    case kZombieExploder: return "exploder";
    case kZombieHealer: return "healer";
    default: return "walker";
    }
}

// 0 when no shots were judged, so an empty tally never divides by zero.
double ratio(const Tally& t) { return t.shots ? (double)t.hits / (double)t.shots : 0; }

}  // namespace

// Parses the options, runs each asked-for part in order, adds every unmet target to missed and
// every part that could not run or was not asked for to notJudged, and returns benchFinish's
// verdict.
int main(int argc, char** argv) {
    std::string only = "hits,walk,bytes,capacity,fairness";
    double sessionSeconds = kSessionSecondsDefault;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // A given list is wrapped in commas so want can match whole names.
        if (a == "--only" && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
        else if (a == "--session" && i + 1 < argc) sessionSeconds = atof(argv[++i]);
        else if (a == "--loss" && i + 1 < argc) legLoss = atof(argv[++i]);
        else return benchCannotMeasure(kBench, "unknown option " + a);
    }
    if (only.front() != ',') only = "," + only + ",";
    // Matches whole names only: "hit" does not match ",hits,".
    auto want = [&only](const char* what) { return only.find("," + std::string(what) + ",") != std::string::npos; };
    // Line-buffered, so progress lines show as they are printed even when piped.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    BenchVerdict v;
    Clock::time_point began = Clock::now();
    printf("bench_rooms: load average at the start %s (nproc 2)\n", loadAverage().c_str());
    std::string dir = scratchDir();
    if (dir.empty()) return benchCannotMeasure(kBench, "no scratch directory");
    std::filesystem::create_directories(dir + "/session");
    std::filesystem::create_directories(dir + "/fair-quiet");
    std::filesystem::create_directories(dir + "/fair-bad");
    // Reused for each verdict line; snprintf truncates anything past 511 characters.
    char line[512];

    // The session.
    if (want("hits") || want("walk")) {
        printf("\n-- hits and corrections: the real server, %d bots in rooms of one through a relay of "
               "%d ms each way, ±%d ms, %.0f %% loss --\n",
               kShooters + 1, kLegDelayMs, kLegJitterMs, legLoss * 100);
        // The session still runs and prints with another loss, but its figures go to notJudged.
        if (legLoss != kLegLoss) v.notJudged.push_back("hits and corrections (a loss other than the target's)");
        SessionFigures s = runSession(dir, sessionSeconds);
        // Without a run both hits and walk are reported not judged with the reason, as asked.
        if (!s.ran) {
            printf("session: could not run: %s\n", s.why.c_str());
            if (want("hits")) v.notJudged.push_back("hits (" + s.why + ")");
            if (want("walk")) v.notJudged.push_back("corrections and drawn zombies (" + s.why + ")");
        } else {
            printf("session: %.0f s, highest wave %d, %zu snapshots taken; relay lost %llu of %llu up, %llu of "
                   "%llu down; the server refused %ld moves and %ld actions, dropped %ld inputs\n",
                   s.seconds, s.waveMost, s.snapshots, (unsigned long long)s.upLost,
                   (unsigned long long)s.upSent, (unsigned long long)s.downLost, (unsigned long long)s.downSent,
                   s.movesRefused, s.actionsRefused, s.inputsDropped);
        }
        if (s.ran && want("hits")) {
            struct Row {
                const char* name;
                int cls;
                double target;
                size_t least;
            } rows[] = {{"normal", kClassNormal, kNormalHitsTarget, kNormalShotsLeast},
                        {"runner", kClassRunner, kRunnerHitsTarget, kRunnerShotsLeast}};
            for (const Row& r : rows) {
                const Tally& t = s.tally[r.cls];
                // Too few shots is not judged; enough shots below target is missed.
                bool enough = t.shots >= r.least;
                bool held = enough && ratio(t) >= r.target;
                printf("hits, %s zombies %.0f-%.0f m away: %zu of %zu judged shots (%.1f %%)   target >= %.0f %% "
                       "of at least %zu: %s\n",
                       r.name, kJudgeNear, kJudgeFar, t.hits, t.shots, 100 * ratio(t), 100 * r.target, r.least,
                       !enough ? "NOT JUDGED" : held ? "HELD" : "MISSED");
                // Written first, then overwritten with the shortfall wording when there are too
                // few shots.
                snprintf(line, sizeof line, "hits on %s zombies %.1f %% of %zu shots (target %.0f %%)", r.name,
                         100 * ratio(t), t.shots, 100 * r.target);
                if (!enough) {
                    snprintf(line, sizeof line, "hits on %s zombies: %zu shots judged, fewer than %zu", r.name,
                             t.shots, r.least);
                    v.notJudged.push_back(line);
                } else if (!held) {
                    v.missed.push_back(line);
                }
            }
            printf("hits: other shots (closer, farther, other kinds) %zu, %zu of them hit; %zu in flight at the "
                   "end not judged; %d of %d shooters went down; a shot on %.0f %% of the frames the gun was ready\n",
                   s.tally[kClassOther].shots, s.tally[kClassOther].hits, s.unresolved, s.shootersDown, kShooters,
                   s.readyFrames ? 100.0 * (double)s.firedFrames / (double)s.readyFrames : 0.0);
        }
        if (s.ran && want("walk")) {
            // A walk that never reached kWalkSeconds has walkSeconds 0 and is not judged.
            bool walked = s.walkSeconds > 0;
            // A walker that went down is not judged either.
            bool judged = walked && !s.walkerDown;
            bool held = judged && s.correctionMax <= kCorrectionMost;
            printf("corrections, a walk of %.0f s (%.0f m, %d dashes) through RoomPrediction: %d, the largest %.3f m "
                   "(%.3f m in all)   target: none above %.2f m: %s\n",
                   s.walkSeconds, s.walked, s.dashes, s.corrections, s.correctionMax, s.correctionTotal,
                   kCorrectionMost, !judged ? "NOT JUDGED" : held ? "HELD" : "MISSED");
            // Printed for information only; nothing here goes into the verdict.
            if (walked)
                printf("corrections as the walk went on for %.0f s more (not judged): %d%s\n", s.walkOnSeconds,
                       s.laterCorrections,
                       s.laterCorrections ? (", the largest of the whole walk " +
                                             std::to_string(s.laterCorrectionMax).substr(0, 5) + " m").c_str()
                                          : "");
            if (!s.walkerLog.empty()) printf("corrections of the walk: %s\n", s.walkerLog.c_str());
            printf("corrections of the shooters (not judged: they back away, and a body that goes down is "
                   "refused its last steps): %d, the largest %.3f m\n",
                   s.shooterCorrections, s.shooterCorrectionMax);
            if (!judged) {
                v.notJudged.push_back(s.walkerDown ? "corrections: the walker went down"
                                                   : "corrections: " + s.why);
            } else if (!held) {
                snprintf(line, sizeof line, "a correction of %.3f m in a legal walk (target <= %.2f m)",
                         s.correctionMax, kCorrectionMost);
                v.missed.push_back(line);
            }
            // Held only if some steps were seen and none exceeded its allowance.
            bool drawnHeld = s.drawn.steps > 0 && s.drawn.over == 0;
            printf("zombies as drawn at %d fps: %zu of %zu frame-to-frame moves beyond speed x frame time + %.3f m; "
                   "the worst %.2fx its allowance (%.3f m, a %s, in a frame of %.1f ms in which the drawn time "
                   "moved %.1f ms)   target: none: %s\n",
                   kFrameHz, s.drawn.over, s.drawn.steps, kDrawnSlack, s.drawn.worstRatio, s.drawn.worstMetres,
                   kindName(s.drawn.worstKind), s.drawn.worstFrameMs, s.drawn.worstShownMs, s.drawn.steps == 0 ? "NOT JUDGED" : drawnHeld ? "HELD" : "MISSED");
            if (s.drawn.steps == 0) {
                v.notJudged.push_back("drawn zombies: none seen moving");
            } else if (!drawnHeld) {
                snprintf(line, sizeof line, "drawn zombies: %zu of %zu moves beyond their speed (worst %.2fx)",
                         s.drawn.over, s.drawn.steps, s.drawn.worstRatio);
                v.missed.push_back(line);
            }
        }
    }
    // Parts not asked for are still listed in the verdict as not judged.
    if (!want("hits")) v.notJudged.push_back("hits (not asked for)");
    if (!want("walk")) v.notJudged.push_back("corrections and drawn zombies (not asked for)");

    // Bytes.
    if (want("bytes")) {
        printf("\n-- downstream a player, measured in-process: the server gives no way to put 100 or 512 zombies "
               "in a room. A room of 4 bots (botPlay), the zombies held at the count, snapshots every %d ticks as "
               "deltas against the one 3 back, through real ENet hosts on loopback (range coder, ENet's headers "
               "as sent) plus 28 bytes of UDP/IP a datagram --\n",
               kSnapshotEveryTicks);
        struct Row {
            int zombies;
            double target;
        } rows[] = {{100, kDownstreamTarget100}, {512, kDownstreamTarget512}};
        for (const Row& r : rows) {
            // Measured in this process, not through the test server; a row that could not be
            // measured goes to notJudged and the next row still runs.
            BandwidthFigures b = benchBandwidth(r.zombies, 4, 3, 10.0);
            if (!b.measured) {
                printf("downstream, %d zombies: could not measure: %s\n", r.zombies, b.why.c_str());
                v.notJudged.push_back("downstream with " + std::to_string(r.zombies) + " zombies (" + b.why + ")");
                continue;
            }
            // Held at or below the target bytes a second.
            bool held = b.wireBytesPerSec <= r.target;
            printf("downstream, %d zombies: %.1f KB/s a player (%.1f datagrams/s; the messages %.1f KB/s before "
                   "ENet; a snapshot %.0f bytes on average, %zu at most, %zu of %zu over one datagram)   target "
                   "<= %.0f KB/s: %s\n",
                   r.zombies, b.wireBytesPerSec / 1024, b.datagramsPerSec, b.messageBytesPerSec / 1024,
                   b.snapshotMeanBytes, b.snapshotMostBytes, b.overOneDatagram, b.snapshots, r.target / 1024,
                   held ? "HELD" : "MISSED");
            if (!held) {
                snprintf(line, sizeof line, "downstream with %d zombies %.1f KB/s (target %.0f)", r.zombies,
                         b.wireBytesPerSec / 1024, r.target / 1024);
                v.missed.push_back(line);
            }
        }
    } else {
        v.notJudged.push_back("downstream (not asked for)");
    }

    // Capacity.
    if (want("capacity")) {
        printf("\n-- capacity, in-process on this one thread (the network's cost excluded): rooms of 4 bots "
               "(botPlay, kept up) at wave %d, every room's tick and snapshots at %d Hz as the server's loop --\n",
               kCapacityWave, kRoomTickHz);
        // trials lists each step of the search, printed whether or not it measured.
        CapacityFigures c = benchCapacity(kCapacityWave, kCapacityLateMs, 24.0, 10.0, kCapacityMostRooms);
        printf("capacity search (3 s each): %s\n", c.trials.c_str());
        if (!c.measured) {
            printf("capacity: could not measure: %s\n", c.why.c_str());
            v.notJudged.push_back("capacity (" + c.why + ")");
        } else {
            // Both must hold: at least 200 rooms, and p99 lateness strictly under 5 ms.
            bool held = c.rooms >= kCapacityTarget && c.p99LateMs < kCapacityLateMs;
            printf("capacity: %d rooms for %.0f s: ticks p99 %.2f ms late (most %.2f) on a core of their own "
                   "(each tick's CPU time laid out on the schedule); on the wall clock, the machine's other work "
                   "in it, p99 %.2f ms (most %.2f); a tick of every room p99 %.1f ms (most %.1f) of %d; one room's "
                   "tick %.1f us; %.1f living zombies a room, wave %d+ at the end; memory %.0f KiB a room (RSS "
                   "growth / rooms)   target >= %d rooms with p99 lateness < %.0f ms: %s\n",
                   c.rooms, c.runSeconds, c.p99LateMs, c.maxLateMs, c.wallP99LateMs, c.wallMaxLateMs, c.p99WorkMs,
                   c.maxWorkMs, 1000 / kRoomTickHz, c.roomTickUs, c.zombiesPerRoom, c.waveAtEnd, c.rssPerRoomKiB,
                   kCapacityTarget, kCapacityLateMs, held ? "HELD" : "MISSED");
            if (!held) {
                snprintf(line, sizeof line, "capacity %d rooms, p99 lateness %.2f ms (target >= %d rooms, < %.0f ms)",
                         c.rooms, c.p99LateMs, kCapacityTarget, kCapacityLateMs);
                v.missed.push_back(line);
            }
            printf("capacity: note the server itself opens at most %d rooms by default (--rooms-max); past it a join is "
                   "refused as busy\n",
                   benchServerRoomsMost());
        }
    } else {
        v.notJudged.push_back("capacity (not asked for)");
    }

    // Fairness.
    if (want("fairness")) {
        printf("\n-- fairness: the real server on loopback, a room of two good bots, %.0f s without and %.0f s "
               "with a bad client (garbage datagrams and ENet peers, replayed tokens, 10x the input rate) --\n",
               kFairSeconds, kFairSeconds);
        // Each run starts its own server under its own directory, the quiet one first.
        FairRun quiet = runFair(dir, false);
        FairRun loud = runFair(dir, true);
        // Either run failing leaves fairness not judged, with the quiet run's reason first.
        if (!quiet.ran || !loud.ran) {
            std::string why = !quiet.ran ? quiet.why : loud.why;
            printf("fairness: could not run: %s\n", why.c_str());
            v.notJudged.push_back("fairness (" + why + ")");
        } else {
            // The lower of the two bots' with/without ratios; the 1e-9 floor keeps a quiet rate of
            // zero from dividing by zero.
            double snapRatio = std::min(loud.snapshotsPerSec[0] / std::max(quiet.snapshotsPerSec[0], 1e-9),
                                        loud.snapshotsPerSec[1] / std::max(quiet.snapshotsPerSec[1], 1e-9));
            double tickChange = loud.tickRatio / std::max(quiet.tickRatio, 1e-9);
            // E.g. a snapshot ratio of 0.97 and tick change of 0.985 hold: 0.97 >= 0.95 and |0.985
            // - 1| = 0.015 <= 0.02.
            bool held = snapRatio >= kFairSnapshotsLeast && std::fabs(tickChange - 1) <= kFairTickSlack;
            printf("fairness, without: good bots' snapshots %.2f and %.2f a second, room time %.3f ms a ms, %d "
                   "corrections\n",
                   quiet.snapshotsPerSec[0], quiet.snapshotsPerSec[1], quiet.tickRatio, quiet.corrections);
            printf("fairness, with: good bots' snapshots %.2f and %.2f a second, room time %.3f ms a ms, %d "
                   "corrections; the bad client sent %zu inputs (the server logged %ld of them dropped), %zu garbage datagrams, "
                   "%zu garbage ENet peers, %zu replayed hellos, and was sent %zu messages\n",
                   loud.snapshotsPerSec[0], loud.snapshotsPerSec[1], loud.tickRatio, loud.corrections, loud.badInputs,
                   loud.inputsDropped, loud.garbageDatagrams, loud.garbagePeers, loud.replayedHellos,
                   loud.badSnapshots);
            printf("fairness: snapshot rate with / without %.3f (lower of the two bots), room tick %.3f   target: "
                   "snapshots >= %.2f, tick within %.0f %%: %s\n",
                   snapRatio, tickChange, kFairSnapshotsLeast, kFairTickSlack * 100, held ? "HELD" : "MISSED");
            if (!held) {
                snprintf(line, sizeof line, "fairness: snapshots %.3f, tick %.3f of the quiet run", snapRatio,
                         tickChange);
                v.missed.push_back(line);
            }
        }
    } else {
        v.notJudged.push_back("fairness (not asked for)");
    }

    // The error_code overload, so a failed removal is ignored instead of throwing.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    printf("\nbench_rooms: %.0f s in all; load average at the end %s\n",
           std::chrono::duration<double>(Clock::now() - began).count(), loadAverage().c_str());
    // The verdict from the missed and not-judged lists decides the exit status.
    return benchFinish(kBench, v);
}
