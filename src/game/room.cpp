/*
 * Runs the local side of a room the server fights: prediction of the player's body with
 * reconciliation, a delayed and blended view of the server's snapshots, and the session global
 * tying lobby, link and events together. roomLobbyFrame takes tickets, refusals and listings from
 * net under its lock and opens or reopens the link; roomLinkFrame hands snapshots to the view and
 * to roomApplySnapshot, events to roomOnEvent, and tracks loss and rejoining. roomPlayFrame moves
 * the predicted body, advances and applies the view, and sends inputs on schedule. The local
 * fighter is kept at index kLocalPlayer, with roomIndexOfSlot trading its server slot for that
 * index.
 */
#include "game/room.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "game/feel.h"
#include "game/fight_feed.h"
#include "game/loop.h"
#include "game/notices.h"
#include "game/player.h"
#include "game/progress.h"
#include "game/remote.h"
#include "game/signin.h"
#include "lang/lang.h"
#include "net/network.h"
#include "sim/weapons.h"

// The one session; roomSessionNone is its idle state, restored by roomLeave.
RoomSession room = roomSessionNone();

namespace {

// A zombie's walk cycle over the ground it covers: the fight's walkers and
// runners both take this many radians a metre.
const float kZombieStridePerMetre = 10.0f / 3.0f;
// A shot drawn at once stops at a zombie this close to its line.
const float kShotHitReach = 0.6f;
// Height above a zombie's feet within which a shown shot stops at it.
const float kZombieTop = 2.0f;
const uint32_t kMsPerSecond = 1000;

float lerp(float a, float b, float t) { return a + t * (b - a); }

float dist3(float ax, float ay, float az, float bx, float by, float bz) {
    float dx = ax - bx, dy = ay - by, dz = az - bz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The parts of a fighter that prediction saves after each input and restores on correction.
PredictedBody bodyOf(const Fighter& f) {
    return {f.body, f.dashTime, f.dashCool, f.dashVX, f.dashVZ};
}

void putBody(Fighter& f, const PredictedBody& b) {
    f.body = b.body;
    f.dashTime = b.dashTime;
    f.dashCool = b.dashCool;
    f.dashVX = b.dashVX;
    f.dashVZ = b.dashVZ;
}

// Every snapshot zombie is live; fields the wire does not carry stay zero, walkPhase among them.
Zombie zombieOf(const WireZombie& z) {
    Zombie out = {};
    out.x = z.x;
    out.y = z.y;
    out.z = z.z;
    out.yaw = z.yaw;
    out.hp = z.hp;
    out.maxHp = z.maxHp;
    out.alive = true;
    out.tier = z.tier;
    out.kind = z.kind;
    out.boss = z.boss;
    out.id = z.id;
    return out;
}

// The two snapshots around the view's time and how far between them.
void around(const RoomView& v, const RoomSnapshot*& a, const RoomSnapshot*& b, float& t) {
    // Callers check shots is not empty. a becomes the last snapshot at or before shownMs and b the
    // next; before all of them both stay at the first, past the last both are the last. Example:
    // snapshots at 100, 150, 200 and shownMs 170 give a 150, b 200, t 0.4.
    a = b = &v.shots.front();
    t = 0;
    for (size_t i = 0; i < v.shots.size(); i++) {
        if ((double)v.shots[i].serverTimeMs > v.shownMs) break;
        a = &v.shots[i];
        b = i + 1 < v.shots.size() ? &v.shots[i + 1] : a;
    }
    if (a == b) return;
    double span = (double)(b->serverTimeMs - a->serverTimeMs);
    t = span > 0 ? (float)((v.shownMs - (double)a->serverTimeMs) / span) : 1.0f;
    t = std::min(std::max(t, 0.0f), 1.0f);
}

}  // namespace

// Numbering starts at 1, so an acknowledgement of 0 means none.
RoomPrediction predictionStart() {
    RoomPrediction p;
    p.nextSeq = 1;
    p.ackedSeq = 0;
    p.nextInputMs = 0;
    p.anyInput = false;
    p.stepJumped = p.stepDashed = false;
    p.inputJumped = p.inputDashed = false;
    p.corrections = 0;
    p.correctionTotal = p.correctionMax = 0;
    return p;
}

// Noted twice: for the next step, replayed on correction, and for the next input's flags.
void predictionJumped(RoomPrediction& p) { p.stepJumped = p.inputJumped = true; }

void predictionDashed(RoomPrediction& p) { p.stepDashed = p.inputDashed = true; }

void predictionMove(RoomPrediction& p, World& w, int me, const MoveInput& in, float dt) {
    // The step carries the number of the input not yet sent, the one whose result will include it;
    // its yaw is kept for replay.
    PredictedStep step = {p.nextSeq, in, dt, w.players[me].body.yaw, p.stepJumped, p.stepDashed};
    p.stepJumped = p.stepDashed = false;
    fighterMove(w, me, in, dt);
    p.steps.push_back(step);
    while (p.steps.size() > kRoomStepsKept) p.steps.pop_front();
}

bool predictionInputDue(const RoomPrediction& p, uint32_t nowMs) {
    // The first input is due at once; after that the signed difference keeps the test right across
    // the tick wrap.
    return !p.anyInput || (int32_t)(nowMs - p.nextInputMs) >= 0;
}

RoomInput predictionInput(RoomPrediction& p, const World& w, int me, float pitch, uint32_t viewTimeMs,
                          uint32_t nowMs) {
    const Fighter& f = w.players[me];
    RoomInput in = {};
    // This input takes the current number; steps after it carry the next.
    in.seq = p.nextSeq++;
    in.ackSnapshot = kSnapshotNoBase;
    in.viewTimeMs = viewTimeMs;
    in.x = f.body.x;
    in.y = f.body.y;
    in.z = f.body.z;
    in.yaw = f.body.yaw;
    in.pitch = pitch;
    // Said on every input while the dash lasts: one lost datagram must not
    // make the server refuse the whole dash.
    bool dashing = p.inputDashed || f.dashTime > 0;
    in.flags = (uint8_t)((p.inputJumped ? kInputJumped : 0) | (dashing ? kInputDashed : 0));
    p.inputJumped = p.inputDashed = false;
    // The body after all steps up to this input, compared later with where the server put it.
    p.sent.push_back({in.seq, bodyOf(f)});
    while (p.sent.size() > kRoomInputsKept) p.sent.pop_front();
    // Due times step from the last due time, keeping the rate; when even that is past, it restarts
    // from now instead of a burst. With an interval of 50: due 1000, now 1020 gives 1050; now 1120
    // finds 1050 past and gives 1120.
    if (!p.anyInput) {
        p.nextInputMs = nowMs + kRoomInputEveryMs;
    } else {
        uint32_t next = p.nextInputMs + kRoomInputEveryMs;
        p.nextInputMs = (int32_t)(nowMs - next) > 0 ? nowMs : next;
    }
    p.anyInput = true;
    return in;
}

bool predictionReconcile(RoomPrediction& p, World& w, int me, uint32_t ackSeq, float sx, float sy, float sz) {
    // Old or repeated acknowledgements change nothing.
    if (ackSeq == 0 || ackSeq <= p.ackedSeq) return false;
    p.ackedSeq = ackSeq;
    while (!p.sent.empty() && p.sent.front().seq < ackSeq) p.sent.pop_front();
    while (!p.steps.empty() && p.steps.front().inputSeq <= ackSeq) p.steps.pop_front();
    // No stored body for that number, trimmed past kRoomInputsKept or never sent on this link, so
    // nothing to compare.
    if (p.sent.empty() || p.sent.front().seq != ackSeq) return false;
    PredictedBody start = p.sent.front().after;
    p.sent.pop_front();
    // Within kRoomCorrectionEpsilon the prediction stands.
    if (dist3(sx, sy, sz, start.body.x, start.body.y, start.body.z) <= kRoomCorrectionEpsilon) return false;
    // Refused: from the server's place, every frame since made again.
    Fighter& f = w.players[me];
    float wasX = f.body.x, wasY = f.body.y, wasZ = f.body.z, yawNow = f.body.yaw;
    start.body.x = sx;
    start.body.y = sy;
    start.body.z = sz;
    // Only the position is the server's; the dash timers and velocity are the ones stored with
    // that input.
    putBody(f, start);
    // Each kept step is made again in order, with its own yaw and its jump or dash before its
    // move.
    for (const PredictedStep& s : p.steps) {
        f.body.yaw = s.yaw;
        if (s.jumped) fighterJump(f);
        if (s.dashed) fighterDash(f, s.move);
        fighterMove(w, me, s.move, s.dt);
    }
    // The yaw goes back to the player's current look, not the last replayed one.
    f.body.yaw = yawNow;
    // The correction is measured as how far the body jumped from where it was shown.
    float moved = dist3(f.body.x, f.body.y, f.body.z, wasX, wasY, wasZ);
    p.corrections++;
    p.correctionTotal += moved;
    p.correctionMax = std::max(p.correctionMax, moved);
    return true;
}

// started false makes the first advance with a snapshot jump straight to its target.
RoomView viewStart(uint32_t nowMs) {
    RoomView v;
    v.newestArrivalMs = nowMs;
    v.openedMs = nowMs;
    v.shownMs = 0;
    v.lastAdvanceMs = nowMs;
    v.started = false;
    return v;
}

void viewTake(RoomView& v, const RoomSnapshot& s, uint32_t nowMs) {
    // Snapshots not newer than the last are dropped, so times in shots strictly rise, which around
    // and viewAdvance rely on.
    if (!v.shots.empty() && s.serverTimeMs <= v.shots.back().serverTimeMs) return;
    v.shots.push_back(s);
    while (v.shots.size() > kRoomViewKept) v.shots.pop_front();
    v.newestArrivalMs = nowMs;
}

void viewAdvance(RoomView& v, uint32_t nowMs) {
    uint32_t elapsed = nowMs - v.lastAdvanceMs;
    v.lastAdvanceMs = nowMs;
    if (v.shots.empty()) return;
    double newest = (double)v.shots.back().serverTimeMs;
    // Server time is estimated from the newest snapshot plus local time since it came in, less
    // kRoomViewDelayMs, never past it. With a delay of 100: newest 5000, arrived 30 ms ago, target
    // 4930.
    double target = newest + (double)(int32_t)(nowMs - v.newestArrivalMs) - (double)kRoomViewDelayMs;
    target = std::min(target, newest);
    // At the start, or more than kRoomViewSnapMs off, the view jumps.
    if (!v.started || std::fabs(target - v.shownMs) > (double)kRoomViewSnapMs) {
        v.shownMs = target;
        v.started = true;
        return;
    }
    // Otherwise it runs at real time, nudged towards the target by at most kRoomViewCatchUp times
    // the elapsed ms; it never runs backwards nor past the newest.
    double step = (double)elapsed, room = kRoomViewCatchUp * step;
    double shown = v.shownMs + step;
    shown += std::min(std::max(target - shown, -room), room);
    v.shownMs = std::max(v.shownMs, std::min(shown, newest));
    while (v.shots.size() >= 2 && (double)v.shots[1].serverTimeMs <= v.shownMs) v.shots.pop_front();
}

// A shown time of zero or below reads as 0.
uint32_t viewTimeMs(const RoomView& v) { return v.shownMs <= 0 ? 0 : (uint32_t)v.shownMs; }

bool viewQuiet(const RoomView& v, uint32_t nowMs) {
    uint32_t since = v.shots.empty() ? v.openedMs : v.newestArrivalMs;
    // With no snapshot yet, silence counts from opening; the unsigned difference is safe across
    // the wrap.
    return (uint32_t)(nowMs - since) > kRoomQuietLostMs;
}

void viewZombies(const RoomView& v, std::vector<Zombie>& out) {
    out.clear();
    if (v.shots.empty()) return;
    const RoomSnapshot *a, *b;
    float t;
    around(v, a, b, t);
    // Both lists rise by id: one pass pairs them.
    size_t i = 0, j = 0;
    while (i < a->zombies.size() || j < b->zombies.size()) {
        bool inA = i < a->zombies.size(), inB = j < b->zombies.size();
        if (inA && inB && a->zombies[i].id == b->zombies[j].id) {
            const WireZombie &za = a->zombies[i++], &zb = b->zombies[j++];
            Zombie z = zombieOf(t < 0.5f ? za : zb);
            z.x = lerp(za.x, zb.x, t);
            z.y = lerp(za.y, zb.y, t);
            z.z = lerp(za.z, zb.z, t);
            // The wire yaw is radians; it is turned to degrees for the short-way blend and back.
            z.yaw = degToRad(lerpDegrees(za.yaw * 180.0f / kPi, zb.yaw * 180.0f / kPi, t));
            out.push_back(z);
        } else if (inA && (!inB || a->zombies[i].id < b->zombies[j].id)) {
            out.push_back(zombieOf(a->zombies[i++]));
        } else {
            out.push_back(zombieOf(b->zombies[j++]));
        }
    }
}

bool viewFighter(const RoomView& v, int slot, WireFighter& out) {
    if (v.shots.empty() || slot < 0 || slot >= kMaxPlayers) return false;
    const RoomSnapshot *a, *b;
    float t;
    around(v, a, b, t);
    const WireFighter &fa = a->players[slot], &fb = b->players[slot];
    // A fighter gone from the later snapshot is hidden; one that has just appeared is shown as b
    // has it.
    if (!fb.present) return false;
    out = fb;
    if (!fa.present) return true;
    out.x = lerp(fa.x, fb.x, t);
    out.y = lerp(fa.y, fb.y, t);
    out.z = lerp(fa.z, fb.z, t);
    out.yaw = lerpDegrees(fa.yaw, fb.yaw, t);
    return true;
}

const RoomSnapshot* viewNewest(const RoomView& v) { return v.shots.empty() ? nullptr : &v.shots.back(); }

// Everything empty or zero, with the solo arena on the built-in boxes.
RoomSession roomSessionNone() {
    RoomSession r;
    r.active = false;
    r.waitingTicket = false;
    r.askedAtMs = 0;
    memset(r.code, 0, sizeof r.code);
    r.slot = 0;
    r.size = 0;
    r.link = roomLinkNone();
    r.pred = predictionStart();
    r.view = viewStart(0);
    r.placed = false;
    memset(r.names, 0, sizeof r.names);
    memset(r.held, 0, sizeof r.held);
    memset(r.present, 0, sizeof r.present);
    r.ended = r.won = false;
    r.lost = false;
    r.rejoinWanted = false;
    r.lostAtMs = 0;
    // -1: nobody is followed.
    r.watching = -1;
    memset(r.figureGait, 0, sizeof r.figureGait);
    memset(r.figureShown, 0, sizeof r.figureShown);
    r.soloBoxes = builtinBoxes();
    r.soloBoxCount = kBuiltinBoxes;
    return r;
}

// Trades our server slot with kLocalPlayer: with us in slot 2, slot 2 maps to kLocalPlayer,
// kLocalPlayer's slot to index 2, and others to themselves.
int roomIndexOfSlot(const RoomSession& r, int slot) {
    if (slot == r.slot) return kLocalPlayer;
    if (slot == kLocalPlayer) return r.slot;
    return slot;
}

void roomApplySnapshot(RoomSession& r, World& w, const RoomSnapshot& s) {
    // The prediction is copied before worldFromSnapshot overwrites the world.
    const Fighter predicted = w.players[kLocalPlayer];
    worldFromSnapshot(w, s);
    // An out-of-range slot keeps the one held before.
    int you = s.you >= 0 && s.you < kMaxPlayers ? s.you : r.slot;
    r.slot = you;
    // Our fighter moves to kLocalPlayer, matching roomIndexOfSlot.
    if (you != kLocalPlayer) std::swap(w.players[kLocalPlayer], w.players[you]);
    Fighter& me = w.players[kLocalPlayer];
    const Fighter server = me;
    // The body and the timers are the game's own prediction; the rest of the
    // fighter is what the server counts.
    me = predicted;
    me.hp = server.hp;
    me.maxHp = server.maxHp;
    me.down = server.down;
    // Purchases are the account's: one made during the run stays bought.
    me.hasAK = server.hasAK || predicted.hasAK;
    me.hasArmor = server.hasArmor || predicted.hasArmor;
    me.grenadeCount = server.grenadeCount;
    // A level rise flashes with the server's value when it has one, else 1.0.
    if (server.gunLevel > me.gunLevel) me.upgradeFlash = server.upgradeFlash > 0 ? server.upgradeFlash : 1.0f;
    me.gunLevel = server.gunLevel;
    me.gunDmg = server.gunDmg;
    me.kills = server.kills;
    me.hips = server.hips;
    if (!me.hasAK) me.weapon = kWeaponPistol;
    const WireFighter& mine = s.players[you];
    // The first snapshot after a link opens places the body where the server has it; later ones
    // only reconcile.
    if (!r.placed) {
        me.body = server.body;
        r.placed = true;
    } else {
        predictionReconcile(r.pred, w, kLocalPlayer, s.ackInput, mine.x, mine.y, mine.z);
    }
    for (int slot = 0; slot < kMaxPlayers; slot++) r.present[roomIndexOfSlot(r, slot)] = s.players[slot].present;
    // Our own bullets are left out; roomApplyView draws them from shownShots instead.
    r.serverBullets.clear();
    for (const Bullet& b : w.bullets)
        if (b.owner != you) r.serverBullets.push_back(b);
}

void roomApplyView(RoomSession& r, World& w, float dt) {
    std::vector<Zombie> shown;
    viewZombies(r.view, shown);
    // Strides from where each was last drawn: a snapshot's own place in
    // between would make the legs skip.
    std::map<uint32_t, DrawnGait> gaits;
    // Gaits are keyed by id: a zombie no longer shown loses its entry at the swap, and a new one
    // starts at phase 0.
    for (Zombie& z : shown) {
        float phase = 0;
        auto it = r.zombieGait.find(z.id);
        if (it != r.zombieGait.end())
            phase = it->second.phase + kZombieStridePerMetre * std::hypot(z.x - it->second.x, z.z - it->second.z);
        z.walkPhase = phase;
        gaits[z.id] = {z.x, z.z, phase};
    }
    r.zombieGait.swap(gaits);
    w.zombies.swap(shown);
    for (int slot = 0; slot < kMaxPlayers; slot++) {
        // Our own slot is skipped: our body is the prediction.
        if (slot == r.slot) continue;
        int i = roomIndexOfSlot(r, slot);
        WireFighter f;
        r.present[i] = viewFighter(r.view, slot, f);
        if (!r.present[i]) {
            r.figureShown[i] = false;
            continue;
        }
        Player& body = w.players[i].body;
        DrawnGait& g = r.figureGait[i];
        // A figure first shown or standing still gets phase 0; otherwise the phase advances by the
        // ground moved since last drawn.
        float moved = r.figureShown[i] ? std::hypot(f.x - g.x, f.z - g.z) : 0;
        g = {f.x, f.z, moved > 0 ? g.phase + kRemoteStridePerUnit * moved : 0};
        r.figureShown[i] = true;
        body.x = f.x;
        body.y = f.y;
        body.z = f.z;
        body.yaw = f.yaw;
        w.players[i].down = f.down;
    }
    // Our shots fly on for the eye alone.
    for (Bullet& b : r.shownShots) {
        b.x += b.vx * dt;
        b.y += b.vy * dt;
        b.z += b.vz * dt;
        b.life -= dt;
        // A shot ends with its life, below ground, inside a box, or within kShotHitReach of a
        // zombie between its feet and kZombieTop.
        if (b.life <= 0 || b.y < 0 || insideAnyBox(w, b.x, b.y, b.z)) b.alive = false;
        for (const Zombie& z : w.zombies)
            if (std::hypot(b.x - z.x, b.z - z.z) < kShotHitReach && b.y >= z.y && b.y <= z.y + kZombieTop)
                b.alive = false;
    }
    removeDead(r.shownShots);
    // Rebuilt every frame: the server's bullets, then our own.
    w.bullets = r.serverBullets;
    w.bullets.insert(w.bullets.end(), r.shownShots.begin(), r.shownShots.end());
}

int roomWatchTarget(const RoomSession& r, const World& w) {
    // Following happens only while we are down and the run goes on.
    if (!w.players[kLocalPlayer].down || w.gameOverZ || w.gameWon) return -1;
    // The current target is kept while present and standing; otherwise the first present, standing
    // teammate is taken.
    if (r.watching > 0 && r.watching < kMaxPlayers && r.present[r.watching] && !w.players[r.watching].down)
        return r.watching;
    for (int i = 0; i < kMaxPlayers; i++)
        if (i != kLocalPlayer && r.present[i] && !w.players[i].down) return i;
    return -1;
}

// ---- The game's side: the globals, the line link and the link. ----

static void roomOpenLink(const LobbyTicket& t, uint32_t nowMs) {
    // The host is copied under net's lock; the link opens outside it.
    std::string host;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        host = net.peer.host;
    }
    room.slot = t.slot;
    room.size = t.size;
    copyText(room.code, sizeof room.code, t.code);
    // The view restarts at now, so silence is measured from the reopening.
    room.view = viewStart(nowMs);
    // A new link numbers its inputs afresh; the count of corrections is the run's.
    RoomPrediction fresh = predictionStart();
    fresh.corrections = room.pred.corrections;
    fresh.correctionTotal = room.pred.correctionTotal;
    fresh.correctionMax = room.pred.correctionMax;
    room.pred = fresh;
    // The first snapshot on the new link sets the body again.
    room.placed = false;
    room.serverBullets.clear();
    room.shownShots.clear();
    roomLinkOpen(room.link, host.c_str(), t.port, t.token);
}

// A new run in the room: the arena the server fights in, the player in it.
static void roomStart(const LobbyTicket& t, uint32_t nowMs) {
    // The solo arena's boxes are kept here and put back by roomLeave.
    room.soloBoxes = world.boxes;
    room.soloBoxCount = world.boxCount;
    restoreBuiltinBoxes();
    assignBuiltinBoxTextures();
    resetRun();
    room.active = true;
    room.pred = predictionStart();
    room.ended = room.won = false;
    room.results.clear();
    memset(room.names, 0, sizeof room.names);
    memset(room.held, 0, sizeof room.held);
    room.lost = room.rejoinWanted = false;
    room.watching = -1;
    roomOpenLink(t, nowMs);
    runOpen = true;
    setMouseCapture(!shopOpen);
    gameState = kStatePlaying;
}

const char kPracticeNote[] = N_("This build has no rooms: “Solo” is practice, without rewards");

// Offline or a locally kept account plays here; a server-kept one goes to a room when rooms are
// built, else to practice.
int soloKind(bool online, int keeper, bool roomsBuilt) {
    if (!online || keeper != kKeptByServer) return kSoloHere;
    return roomsBuilt ? kSoloRoom : kSoloPractice;
}

void roomAsk(const char* code, uint32_t nowMs, bool solo) {
    // A failure leaves its reason for the menu and waitingTicket untouched.
    room.refusedMessage.clear();
    if (!roomLinkAvailable()) {
        room.refusedMessage = tr("Playing together is not available in this build");
        printf("[ROOM] this build cannot play in rooms\n");
        return;
    }
    // A null code goes out as an empty string.
    if (!sessionLive() || !net.roomJoin(code ? code : "", solo)) {
        room.refusedMessage = tr("No connection to the server");
        return;
    }
    // askedAtMs starts the answer timeout checked in roomLobbyFrame.
    room.waitingTicket = true;
    room.askedAtMs = nowMs;
}

void roomOnEvent(const RoomEvent& e) {
    switch (e.kind) {
    case kEventRoster:
        if (e.slot >= 0 && e.slot < kMaxPlayers) {
            // Logged only when a slot becomes held or changes name; a release updates quietly.
            bool news = e.flag && (!room.held[e.slot] || strcmp(room.names[e.slot], e.name) != 0);
            copyText(room.names[e.slot], sizeof room.names[e.slot], e.name);
            room.held[e.slot] = e.flag;
            if (news) printf("[ROOM] slot %d is %s\n", e.slot, consoleText(room.names[e.slot]).c_str());
        }
        break;
    case kEventKill:
        printf("[ROOM] zombie %u killed by slot %d\n", (unsigned)e.id, e.slot);
        // The server tells of kills alone: the room's crosshair marks no mere hit.
        if (e.slot == room.slot) feelKill(fightFeel);
        break;
    case kEventWave:
        printf("[ROOM] wave %d begins\n", e.value);
        // A new wave lets roomWatchTarget choose afresh.
        room.watching = -1;
        break;
    case kEventEnd:
        room.results = e.results;
        room.ended = true;
        room.won = e.flag;
        printf("[ROOM] the run in %s is over: %s\n", room.code, e.flag ? "won" : "lost");
        // endRun acts once per run, so a later roomLeave does not count it again; room.active
        // makes it count no kills.
        endRun();
        break;
    case kEventReward: {
        // Banked as a run's earnings are: at once, so a lost link costs nothing.
        long long h = (long long)hips + e.value, k = (long long)profileKills + e.value2;
        hips = (int)std::min<long long>(std::max<long long>(h, 0), INT_MAX);
        profileKills = (int)std::min<long long>(std::max<long long>(k, 0), INT_MAX);
        saveProgress();
        break;
    }
    default: break;
    }
}

static void roomLinkFrame(uint32_t nowMs) {
    // State is compared around the poll so the join is logged once.
    bool wasInRoom = room.link.state == kLinkInRoom;
    roomLinkPoll(room.link, nowMs);
    if (!wasInRoom && room.link.state == kLinkInRoom)
        printf("[ROOM] joined %s as slot %d\n", room.link.welcome.code, room.link.welcome.slot);
    std::vector<RoomSnapshot> shots;
    roomLinkTakeSnapshots(room.link, shots);
    for (const RoomSnapshot& s : shots) {
        viewTake(room.view, s, nowMs);
        // Each snapshot feeds the view for drawing and the local fighter's counts and
        // reconciliation.
        roomApplySnapshot(room, world, s);
    }
    std::vector<RoomEvent> events;
    roomLinkTakeEvents(room.link, events);
    for (const RoomEvent& e : events) roomOnEvent(e);

    // A link opened again after a loss is back with its first snapshot.
    bool quiet = room.link.state == kLinkLost || room.link.state == kLinkClosed || viewQuiet(room.view, nowMs) ||
                 (room.lost && !room.link.anySnapshot);
    // lost changes only on a turn, so each loss and return is logged once.
    if (quiet && !room.lost) {
        room.lost = true;
        printf("[ROOM] link to %s lost\n", room.code);
    } else if (!quiet && room.lost) {
        room.lost = false;
        printf("[ROOM] link to %s back\n", room.code);
    }
    // A lost link is closed once and rejoining starts, timed from lostAtMs.
    if (room.link.state == kLinkLost && !room.rejoinWanted) {
        roomLinkClose(room.link);
        room.rejoinWanted = true;
        room.lostAtMs = nowMs;
    }
    // Past kRoomHoldSeconds the server holds the place no longer, and asking stops.
    if (room.rejoinWanted && roomHoldOver(room, nowMs)) {
        room.rejoinWanted = false;
        printf("[ROOM] %s held our place no longer; not asking again\n", room.code);
        return;
    }
    // roomJoin is called only when due; waitingTicket hands the answer to roomLobbyFrame.
    if (roomRejoinDue(room, sessionLive(), nowMs) && net.roomJoin(room.code)) {
        room.waitingTicket = true;
        room.askedAtMs = nowMs;
    }
}

bool roomHoldOver(const RoomSession& r, uint32_t nowMs) {
    return (uint32_t)(nowMs - r.lostAtMs) >= (uint32_t)kRoomHoldSeconds * kMsPerSecond;
}

bool roomRejoinDue(const RoomSession& r, bool lineLive, uint32_t nowMs) {
    // Asked again each while: an answer may have gone with a lost line link.
    return r.rejoinWanted && lineLive && !roomHoldOver(r, nowMs) &&
           (!r.waitingTicket || (uint32_t)(nowMs - r.askedAtMs) >= kRoomRejoinEveryMs);
}

void roomLobbyFrame(LoopState& s, uint32_t nowMs) {
    (void)s;
    bool ticketIn = false, refusedIn = false;
    LobbyTicket ticket = {};
    std::string refused;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        // All three inboxes are taken under one lock and acted on after it is released.
        if (net.roomTicketIn) {
            ticketIn = true;
            ticket = net.roomTicket;
            net.roomTicketIn = false;
        }
        if (net.roomRefusedIn) {
            refusedIn = true;
            refused = noticeText(net.roomRefusedNotice);
            net.roomRefusedMessage.clear();
            net.roomRefusedIn = false;
        }
        if (net.roomListIn) {
            room.listing.swap(net.roomListing);
            net.roomListIn = false;
        }
    }
    // A ticket nobody waits for is dropped. In a run it reopens the link; from the menu it starts
    // a run.
    if (ticketIn && room.waitingTicket) {
        room.waitingTicket = false;
        if (room.active) {
            room.rejoinWanted = false;
            roomOpenLink(ticket, nowMs);
        } else if (gameState == kStateMenu) {
            roomStart(ticket, nowMs);
        }
    }
    if (refusedIn && room.waitingTicket) {
        room.waitingTicket = false;
        room.refusedMessage = refused;
        printf("[ROOM] refused: %s\n", consoleText(refused.c_str()).c_str());
        // A refused rejoin ends the asking.
        if (room.rejoinWanted) room.rejoinWanted = false;
    }
    // The answer timeout holds only outside a room; a rejoin is asked again by roomRejoinDue
    // instead.
    if (!room.active && room.waitingTicket && (uint32_t)(nowMs - room.askedAtMs) >= kRoomAnswerWaitMs) {
        room.waitingTicket = false;
        room.refusedMessage = tr("The server did not answer, please try again");
        printf("[ROOM] no answer from the lobby\n");
    }
    if (room.active) roomLinkFrame(nowMs);
}

void roomPlayFrame(LoopState& s, const MoveInput& in, float mouseDx, float mouseDy, float dt, uint32_t nowMs) {
    playerLook(s, mouseDx, mouseDy);
    // With the chat open the body gets no keys, but the step is still taken and recorded.
    MoveInput held = chatOpen ? MoveInput{} : in;
    held.fly = false;   // the server lets nobody fly
    predictionMove(room.pred, world, kLocalPlayer, held, dt);

    s.worldTime += dt;
    cooldownTick(world, dt);
    Fighter& me = localPlayer();
    if (me.upgradeFlash > 0) me.upgradeFlash -= dt;
    if (me.grenCool > 0) me.grenCool -= dt;
    feelTick(fightFeel, dt);

    viewAdvance(room.view, nowMs);
    roomApplyView(room, world, dt);
    room.watching = roomWatchTarget(room, world);

    // Inputs go only once in the room, and on schedule.
    if (room.link.state == kLinkInRoom && predictionInputDue(room.pred, nowMs)) {
        RoomInput input = predictionInput(room.pred, world, kLocalPlayer, s.pitch, viewTimeMs(room.view), nowMs);
        roomLinkSendInput(room.link, input);
    }
    // The server fights the room: only the local shots and throws are here.
    fightEventsFrame(world);
}

static void sendAction(uint8_t kind, Vec3 dir, int weapon) {
    RoomAction a = {};
    a.kind = kind;
    // Names the last input sent, nextSeq - 1, which is 0 before any.
    a.inputSeq = room.pred.nextSeq - 1;
    a.viewTimeMs = viewTimeMs(room.view);
    a.dx = dir.x;
    a.dy = dir.y;
    a.dz = dir.z;
    a.weapon = (uint8_t)weapon;
    roomLinkSendAction(room.link, a);
}

void roomShot(const LoopState& s, Vec3 dir) {
    (void)s;
    // The shot just fired locally moves to shownShots, so the rebuild of world.bullets does not
    // lose it.
    if (!world.bullets.empty()) {
        room.shownShots.push_back(world.bullets.back());
        world.bullets.pop_back();
    }
    sendAction(kActionShoot, dir, localPlayer().weapon);
}

void roomThrow(const LoopState& s, Vec3 dir) {
    (void)s;
    // The local grenade is removed; only the throw sent to the server counts.
    if (!world.grenades.empty()) world.grenades.pop_back();
    sendAction(kActionThrow, dir, localPlayer().weapon);
}

void roomWeapon(int weapon) { sendAction(kActionWeapon, Vec3{0, 0, 0}, weapon); }

void roomDevKillAll() { sendAction(kActionDevKillAll, Vec3{0, 0, 0}, localPlayer().weapon); }

void roomLeave() {
    endRun();
    if (sessionLive()) net.roomLeave();
    roomLinkClose(room.link);
    world.boxes = room.soloBoxes;
    world.boxCount = room.soloBoxCount;
    world.playerCount = 1;
    startRun(world);
    // The refusal outlives the reset so the menu can still show it.
    std::string refused = room.refusedMessage;
    room = roomSessionNone();
    room.refusedMessage = refused;
    setMouseCapture(false);
    gameState = kStateMenu;
}

// Lost when flagged, or when silent already before the next link frame.
bool roomLinkLost(uint32_t nowMs) { return room.active && (room.lost || viewQuiet(room.view, nowMs)); }
