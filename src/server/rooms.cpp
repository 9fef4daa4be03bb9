/*
 * Keeps the server's game rooms: a map from code to Room, each with slots, a World it steps and a
 * packet queue per slot. A player asks roomJoin for a ticket that reserves a slot, then redeems
 * its token with roomHello from a link, which makes the slot Playing. roomLinkLost holds the slot
 * with its body still in the world, and roomsSweep frees reserved or held slots whose time is up
 * and closes rooms left empty. Inputs and actions are checked against the server's world (move
 * budget, boxes, cooldowns, shots rewound to what the player saw) before they change it. roomTick
 * steps the world and records zombie places, while events, snapshots and credits pile up until
 * roomTakeOutgoing and roomTakeCredits drain them.
 */
#include "server/rooms.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/goods.h"
#include "platform/crypto.h"
#include "server/limits.h"
#include "server/log.h"
#include "sim/body.h"
#include "sim/step.h"
#include "sim/weapons.h"

namespace {

// 32 characters, a divisor of 256, so b % 32 draws each one equally often from a random byte.
const char kCodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const int kCodeAlphabetSize = sizeof kCodeAlphabet - 1;
// kTickMs is rounded down by integer division; room time counts in it, while kTickSeconds steps
// the world.
const float kTickSeconds = 1.0f / (float)kRoomTickHz;
const uint32_t kTickMs = 1000 / kRoomTickHz;
// The highest the feet rise above where they last stood: a jump's top.
const float kJumpHeight = kJumpSpeed * kJumpSpeed / (2.0f * -kGravity);
// Standing on something: the feet within this of its top.
const float kStandSlack = 0.05f;
// An aim is a unit vector, give or take the wire's rounding.
const float kAimLengthSlack = 0.05f;
// A slot no one holds, inside the world's player count: down, out of reach
// of drops, so zombies neither chase it nor does it pick anything up.
const float kParkedAt = 1000.0f;
// Two hex digits a byte; tokenHex's static_assert holds this to 32.
const int kTokenHexDigits = 2 * kRoomTokenBytes;

// Playing and Held slots have a body in the world; a Held slot's body stays while its link is
// gone.
bool inWorld(const RoomSlot& s) { return s.state == kSlotPlaying || s.state == kSlotHeld; }

bool runOver(const World& w) { return w.gameOverZ || w.gameWon; }

// Reserved slots count too, so outstanding tickets take up a room's places.
int occupied(const Room& r) {
    int n = 0;
    for (int i = 0; i < r.size; i++) n += r.slots[i].state != kSlotFree;
    return n;
}

bool anyInWorld(const Room& r) {
    for (int i = 0; i < r.size; i++)
        if (inWorld(r.slots[i])) return true;
    return false;
}

// The world's players are the slots up to the last one with a body; the
// empty ones among them are parked.
void parkEmptySlots(Room& r) {
    // A room of 4 with bodies in slots 0 and 2 gets playerCount 3 with slot 1 parked, and slot 3
    // lies outside the world; with no body at all, playerCount is still 1 and slot 0 is parked.
    World& w = r.world;
    int count = 1;
    for (int i = 0; i < r.size; i++)
        if (inWorld(r.slots[i])) count = i + 1;
    w.playerCount = count;
    for (int i = 0; i < count; i++) {
        if (inWorld(r.slots[i])) continue;
        Fighter& f = w.players[i];
        f.down = true;
        f.hp = 0;
        f.body = Player{};
        f.body.x = f.body.z = kParkedAt;
    }
}

// Cut to 31 bytes, so the zeroed field always ends in a NUL.
void fillName(char (&out)[32], const std::string& name) {
    std::string cut = name;
    cutUtf8(cut, sizeof out - 1);
    memset(out, 0, sizeof out);
    memcpy(out, cut.data(), cut.size());
}

void queueEvent(RoomSlot& s, const RoomEvent& e) {
    // Only a Playing slot has a link to deliver to; a Held or Reserved one misses events, and
    // roomHello sends it the roster afresh when it comes in.
    if (s.state != kSlotPlaying) return;
    s.out.push_back(RoomPacket{kChanEvents, true, encodeEvent(e)});
}

void tellAll(Room& r, const RoomEvent& e) {
    for (int i = 0; i < r.size; i++) queueEvent(r.slots[i], e);
}

RoomEvent eventOf(uint8_t kind, int slot) {
    RoomEvent e = {};
    e.kind = kind;
    e.slot = slot;
    return e;
}

RoomEvent rosterEvent(const Room& r, int slot, bool joined) {
    RoomEvent e = eventOf(kEventRoster, slot);
    e.flag = joined;
    fillName(e.name, r.slots[slot].account);
    return e;
}

// The earned HIP and kills not yet told go to the player.
void reward(Room& r, int slot, RoomClock::time_point now) {
    RoomSlot& s = r.slots[slot];
    const Fighter& f = r.world.players[slot];
    // Nothing is queued unless hips or kills grew past what was last told; the event and the
    // credit carry the difference, so 40 hips told and 55 now gives 15.
    if (s.state != kSlotPlaying || (f.hips <= s.rewardedHips && f.kills <= s.rewardedKills)) return;
    RoomEvent e = eventOf(kEventReward, slot);
    e.value = f.hips - s.rewardedHips;
    e.value2 = f.kills - s.rewardedKills;
    queueEvent(s, e);
    RoomCredit c;
    c.account = s.account;
    c.hips = e.value;
    c.kills = e.value2;
    r.credits.push_back(c);
    s.rewardedHips = f.hips;
    s.rewardedKills = f.kills;
    s.lastReward = now;
}

// What changed since the players were last told: kills, waves, breaks,
// downs, the end, and what they earned.
void tellChanges(Room& r, RoomClock::time_point now) {
    World& w = r.world;
    // Each death as the fight noted it: the zombie, and whose it was.
    for (const ZombieDeath& d : w.deaths) {
        RoomEvent e = eventOf(kEventKill, d.killer);
        e.id = d.id;
        e.flag = d.boss;
        tellAll(r, e);
    }
    // Both lists are emptied on every call, so what the world adds must be told by the next call
    // or it is lost.
    w.deaths.clear();
    // A room tells its players no more of the fight than the above.
    w.events.clear();

    // A new wave or the start of a break sets milestone, which pays every slot's reward now
    // instead of on its timer.
    bool milestone = false;
    if (w.waveNum != r.toldWave) {
        r.toldWave = w.waveNum;
        RoomEvent e = eventOf(kEventWave, 0);
        e.value = w.waveNum;
        tellAll(r, e);
        milestone = true;
    }
    if (w.inWaveBreak != r.toldBreak) {
        r.toldBreak = w.inWaveBreak;
        if (w.inWaveBreak) {
            RoomEvent e = eventOf(kEventWaveBreak, 0);
            // The break's seconds rounded up: 4.2 left is told as 5.
            e.value = (int)std::ceil(w.waveBreak);
            tellAll(r, e);
            milestone = true;
        }
    }
    for (int p = 0; p < r.size; p++) {
        RoomSlot& s = r.slots[p];
        // wasDown makes this edge-triggered: one Down or Up event per change, none while the state
        // holds.
        if (!inWorld(s) || w.players[p].down == s.wasDown) continue;
        s.wasDown = w.players[p].down;
        tellAll(r, eventOf(s.wasDown ? kEventDown : kEventUp, p));
    }
    // toldEnd makes the end told once; rewards are paid out before the End event in the same call.
    bool ended = runOver(w) && !r.toldEnd;
    for (int p = 0; p < r.size; p++) {
        RoomSlot& s = r.slots[p];
        if (ended || milestone || now - s.lastReward >= std::chrono::milliseconds(kRewardEveryMs)) reward(r, p, now);
    }
    if (ended) {
        r.toldEnd = true;
        RoomEvent e = eventOf(kEventEnd, 0);
        e.flag = w.gameWon;
        // Each slot with a body gets a result line and a credit of one run played, one won if the
        // run was won, and the wave reached.
        for (int p = 0; p < r.size; p++) {
            if (!inWorld(r.slots[p])) continue;
            RoomResult res = {};
            res.slot = p;
            fillName(res.name, r.slots[p].account);
            res.kills = w.players[p].kills;
            res.hips = w.players[p].hips;
            e.results.push_back(res);
            RoomCredit c;
            c.account = r.slots[p].account;
            c.runsPlayed = 1;
            c.runsWon = w.gameWon ? 1 : 0;
            c.bestWave = w.waveNum;
            r.credits.push_back(c);
        }
        tellAll(r, e);
    }
}

void queueSnapshot(Room& r, int slot) {
    RoomSlot& s = r.slots[slot];
    // snapSeq is raised first, so the first snapshot after roomHello is 1 and an ack of 0 names
    // none.
    RoomSnapshot snap = snapshotOfWorld(r.world, slot, ++s.snapSeq, roomTimeMs(r), s.lastInput);
    for (int p = 0; p < kMaxPlayers; p++) {
        bool present = p < r.size && inWorld(r.slots[p]);
        snap.players[p].present = present;
        snap.players[p].connected = present && r.slots[p].state == kSlotPlaying;
        if (present) snap.players[p].pitch = r.slots[p].pitch;
    }
    const RoomSnapshot* base = nullptr;
    // The base is the kept snapshot the client last acknowledged; if it has aged out of sent, none
    // matches and base stays null.
    for (const RoomSnapshot& b : s.sent)
        if (b.seq == s.ackSnapshot) base = &b;
    s.out.push_back(RoomPacket{kChanState, false, encodeSnapshot(snap, base)});
    // The quantised copy is kept as the base for later snapshots; at most kSnapshotsKept are kept,
    // the oldest dropped first.
    s.sent.push_back(snapshotQuantised(snap));
    while (s.sent.size() > kSnapshotsKept) s.sent.pop_front();
}

void recordPast(Room& r) {
    RoomPast now;
    now.timeMs = roomTimeMs(r);
    now.zombies.reserve(r.world.zombies.size());
    // Only live zombies, in world order; rewindShot's lower_bound by id needs that order to rise
    // by id.
    for (const Zombie& z : r.world.zombies)
        if (z.alive) now.zombies.push_back(ZombiePlace{z.id, z.x, z.y, z.z});
    r.past.push_back(std::move(now));
    // Records reach back kRewindMsMax plus one tick from the newest, enough for the earliest step
    // rewindShot takes.
    while (!r.past.empty() && r.past.front().timeMs + kRewindMsMax + kTickMs < r.past.back().timeMs)
        r.past.pop_front();
}

// The body overlaps a box, less a hair at every face for the wire's rounding.
bool bodyInBox(const World& w, float x, float y, float z) {
    // The body is shrunk by kBoxSlack at each face: its base raised by it, its half width cut by
    // it and its height by twice it.
    for (int i = 0; i < w.boxCount; i++)
        if (aabbOverlap(x, y + kBoxSlack, z, kBodyHalf - kBoxSlack, kBodyHeight - 2 * kBoxSlack,
                        w.boxes[(size_t)i]))
            return true;
    return false;
}

// What the feet stand on at (x, y, z): the ground or a box top; false in the air.
bool standsOn(const World& w, float x, float y, float z, float& height) {
    // Ground is y at or below kStandSlack; above that, a box top within kStandSlack whose
    // footprint strictly overlaps the body's, so touching at an edge does not count.
    if (y <= kStandSlack) {
        height = 0;
        return true;
    }
    for (int i = 0; i < w.boxCount; i++) {
        const Box& b = w.boxes[(size_t)i];
        float top = b.y + b.h;
        if (std::fabs(y - top) > kStandSlack) continue;
        if (b.x + b.w / 2 > x - kBodyHalf && x + kBodyHalf > b.x - b.w / 2 && b.z + b.d / 2 > z - kBodyHalf &&
            z + kBodyHalf > b.z - b.d / 2) {
            height = top;
            return true;
        }
    }
    return false;
}

// The move from the server's place to the input's, by the rules; the dash
// it claims is granted (and its cooldown set) when the cooldown allows.
bool moveAllowed(Room& r, int slot, const RoomInput& in) {
    World& w = r.world;
    RoomSlot& s = r.slots[slot];
    Fighter& f = w.players[slot];
    const Player& b = f.body;
    // Numbers that are not finite are refused first, then a downed player, then bounds, dash,
    // distance, height and the sweep.
    if (!std::isfinite(in.x) || !std::isfinite(in.y) || !std::isfinite(in.z)) return false;
    float dx = in.x - b.x, dz = in.z - b.z, dy = in.y - b.y;
    float dist = std::sqrt(dx * dx + dz * dz);
    // While the run goes on, a downed player may only send the place the server has; once it is
    // over, moves are judged as usual.
    if (f.down && !runOver(w)) return dist == 0 && dy == 0;
    if (std::fabs(in.x) > kWorldBound || std::fabs(in.z) > kWorldBound) return false;
    // The dash is granted before distance is checked, so its budget and cooldowns stand even if
    // this move is then refused; dashUntil runs kMoveBudgetSeconds past the dash so roomTick does
    // not cap the extra budget before it can be spent.
    if ((in.flags & kInputDashed) && f.dashCool <= kCoolJitter) {
        s.moveBudget += kDashSpeed * kDashTime;
        s.dashUntil = r.ticks + (uint64_t)((kDashTime + kMoveBudgetSeconds) * (float)kRoomTickHz);
        f.dashCool = kDashCool;
        f.dashTime = kDashTime;
    }
    if (dist > s.moveBudget + kMoveSlack) return false;
    // Height is bounded from the last footing: with supportY 1.0 the feet may reach 1.0 +
    // kJumpHeight + kClimbSlack, and go no lower than -kClimbSlack.
    if (in.y < -kClimbSlack || in.y > s.supportY + kJumpHeight + kClimbSlack) return false;
    // Swept at the higher of the two heights, so that a step up onto a box
    // or off its edge passes while a walk through one does not.
    float sweepY = std::fmax(b.y, in.y);
    // One check every kSweepStep of the way; a move of length 0 has no steps and only its end is
    // checked.
    int steps = (int)std::ceil(dist / kSweepStep);
    for (int i = 1; i <= steps; i++) {
        float t = (float)i / (float)steps;
        if (bodyInBox(w, b.x + t * dx, sweepY, b.z + t * dz)) return false;
    }
    return !bodyInBox(w, in.x, in.y, in.z);
}

// The shot's bullet is carried from the moment the player saw to now
// against the zombies where they stood then, a tick at a time; from now on
// it flies with the rest.
void rewindShot(Room& r, Bullet& b, uint32_t viewTimeMs) {
    World& w = r.world;
    uint32_t now = roomTimeMs(r);
    // A view time from the future is taken as now, and one older than kRewindMsMax as now minus
    // it; from is never past now, so the unsigned difference cannot wrap.
    uint32_t from = std::min(viewTimeMs, now);
    if (now - from > (uint32_t)kRewindMsMax) from = now - (uint32_t)kRewindMsMax;
    std::vector<Zombie> then;
    ZombieGrid grid;
    // One step per tick from the tick after the view up to now, each against the first record at
    // or after that time; the loop stops when no record is left or the bullet dies.
    for (uint32_t t = from + kTickMs; t <= now && b.alive; t += kTickMs) {
        auto at = std::lower_bound(r.past.begin(), r.past.end(), t,
                                   [](const RoomPast& p, uint32_t ms) { return p.timeMs < ms; });
        if (at == r.past.end()) break;
        // A fresh copy of the zombies each step, moved to their recorded places; a zombie with no
        // record at that time is dead for the step.
        then = w.zombies;
        for (Zombie& z : then) {
            auto q = std::lower_bound(at->zombies.begin(), at->zombies.end(), z.id,
                                      [](const ZombiePlace& p, uint32_t id) { return p.id < id; });
            if (q == at->zombies.end() || q->id != z.id) {
                z.alive = false;   // not there yet
                continue;
            }
            z.x = q->x;
            z.y = q->y;
            z.z = q->z;
        }
        // The grid is rebuilt from the copy so the step's hit test sees the past places.
        gridBuild(grid, then);
        bulletStepAgainst(w, b, then, grid, kTickSeconds);
    }
}

bool roomShoot(Room& r, int slot, const RoomAction& a, Vec3 dir) {
    World& w = r.world;
    Fighter& f = w.players[slot];
    // Only the pistol, or the AK when it is owned.
    if (a.weapon != kWeaponPistol && !(a.weapon == kWeaponAK && f.hasAK)) return false;
    // A shot held back by a lost datagram arrives right behind the next one.
    // Judged on the player's own clock, the view time (which the rewind
    // keeps within kRewindMsMax of now, so no one outshoots the gun for
    // long), the two are as far apart as they were fired.
    RoomSlot& s = r.slots[slot];
    uint32_t now = roomTimeMs(r);
    bool viewSane = a.viewTimeMs <= now && now - a.viewTimeMs <= (uint32_t)kRewindMsMax;
    Fighter held = f;
    held.weapon = a.weapon;
    uint32_t coolMs = (uint32_t)((gunCooldown(held) - kCoolJitter) * 1000.0f);
    // With a 100 ms cooldown, shots viewed at 1000 and 1100 ms are spaced and both fire, even when
    // the second arrives in the same tick and shootCool has not run out; the first shot on a link
    // is never spaced, and a view time that is not sane never counts.
    bool spaced = viewSane && s.anyShot && a.viewTimeMs >= s.lastShotViewMs + coolMs;
    if (f.shootCool > kCoolJitter && !spaced) return false;
    if (viewSane) {
        // The latest view time is kept, so a shot arriving out of order does not move it back.
        s.lastShotViewMs = s.anyShot ? std::max(s.lastShotViewMs, a.viewTimeMs) : a.viewTimeMs;
        s.anyShot = true;
    }
    f.weapon = a.weapon;
    // Brought to at most 0, as when the cooldown has run out.
    f.shootCool = std::fmin(f.shootCool, 0.0f);
    // The new bullet is taken as the one at index n, the count before the shot.
    size_t n = w.bullets.size();
    bool fired = holdingAK(f) ? shootAK(w, slot, dir) : shootPistol(w, slot, dir);
    if (!fired) return false;
    // Rewound as a copy, then written back to its place.
    Bullet b = w.bullets[n];
    rewindShot(r, b, a.viewTimeMs);
    w.bullets[n] = b;
    return true;
}

Room* findRoom(Rooms& rs, const std::string& code) {
    auto it = rs.byCode.find(code);
    return it == rs.byCode.end() ? nullptr : it->second.get();
}

// The account's slot in any room (not free), or null.
Room* accountSlot(Rooms& rs, const std::string& account, int& slot) {
    // roomJoin frees an account's old slot before it takes another, so the first match found is
    // its only one.
    for (auto& kv : rs.byCode) {
        Room& r = *kv.second;
        for (int i = 0; i < r.size; i++)
            if (r.slots[i].state != kSlotFree && r.slots[i].account == account) {
                slot = i;
                return &r;
            }
    }
    return nullptr;
}

// Draws until a code not in use; an empty code means random bytes failed, which roomJoin answers
// as busy.
std::string newCode(const Rooms& rs) {
    for (;;) {
        unsigned char bytes[kRoomCodeLength];
        if (!randomBytes(bytes, sizeof bytes)) return std::string();
        std::string code;
        for (unsigned char b : bytes) code += kCodeAlphabet[b % kCodeAlphabetSize];
        if (!rs.byCode.count(code)) return code;
    }
}

// The slot goes back to the room: the others see it given up.
void freeSlot(Room& r, int slot) {
    // Only a slot with a body is told as leaving, since a Reserved one was never announced; the
    // world's player count is recomputed after the reset.
    RoomSlot& s = r.slots[slot];
    bool hadBody = inWorld(s);
    if (hadBody) tellAll(r, rosterEvent(r, slot, false));
    s = RoomSlot();
    parkEmptySlots(r);
}

std::string upper(const std::string& s) {
    std::string out = s;
    // Codes are drawn from capitals and digits, so a code typed in lower case still matches.
    for (char& c : out) c = (char)std::toupper((unsigned char)c);
    return out;
}

}  // namespace

// Room time wraps in uint32 after 2^32 ms, about 49.7 days of ticks.
uint32_t roomTimeMs(const Room& r) { return (uint32_t)(r.ticks * kTickMs); }

std::string tokenHex(const uint8_t token[kRoomTokenBytes]) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < kRoomTokenBytes; i++) {
        // High nibble first: byte 0x3c gives "3c".
        out += digits[token[i] >> 4];
        out += digits[token[i] & 15];
    }
    static_assert(kTokenHexDigits == 32, "the line link carries 32 digits");
    return out;
}

int roomJoin(Rooms& rs, const std::string& account, const std::string& codeAsked, bool solo,
             RoomClock::time_point now, RoomTicket& ticket) {
    // A solo join ignores any code asked for.
    std::string code = solo ? std::string() : upper(codeAsked);
    int heldSlot = -1;
    Room* held = accountSlot(rs, account, heldSlot);
    Room* room = nullptr;
    int slot = -1;
    // The held slot is kept when its room is of the same kind and no other room was named;
    // otherwise a room is found or made and the held slot freed below.
    if (held && held->solo == solo && (code.empty() || code == held->code)) {
        room = held;
        slot = heldSlot;
    } else if (solo) {
        // Always a new room: the one held was a shared one.
    } else if (!code.empty()) {
        room = findRoom(rs, code);
        // Solo rooms cannot be joined by code.
        if (!room || room->solo) return kRefuseUnknown;
        if (occupied(*room) >= room->size) return kRefuseFull;
    } else {
        // Matching takes the fullest shared room that is not full, not past kRoomJoinLastWave and
        // not over; on a tie the first in code order stays.
        for (auto& kv : rs.byCode) {
            Room& r = *kv.second;
            if (r.solo || occupied(r) >= r.size || r.world.waveNum > kRoomJoinLastWave || runOver(r.world))
                continue;
            if (!room || occupied(r) > occupied(*room)) room = &r;
        }
    }
    if (!room) {
        // rs.most caps the number of rooms; a new room starts with its world's slots parked.
        if ((int)rs.byCode.size() >= rs.most) return kRefuseBusy;
        std::string fresh = newCode(rs);
        if (fresh.empty()) return kRefuseBusy;
        std::unique_ptr<Room> r(new Room());
        r->code = fresh;
        r->size = solo ? 1 : rs.size;
        r->solo = solo;
        r->dev = rs.dev;
        parkEmptySlots(*r);
        room = r.get();
        rs.byCode[fresh] = std::move(r);
    }
    // A player in one room at a time: joining another gives the old slot up.
    if (held && held != room) freeSlot(*held, heldSlot);
    // A held slot in the chosen room is reused as it stands; otherwise the first free slot is
    // taken.
    if (slot < 0) {
        for (int i = 0; i < room->size && slot < 0; i++)
            if (room->slots[i].state == kSlotFree) slot = i;
        if (slot < 0) return kRefuseFull;
    }
    // Each join draws a new token, and rs.tickets keeps one ticket per account, so an earlier
    // ticket stops working.
    if (!randomBytes(ticket.token, sizeof ticket.token)) return kRefuseBusy;
    RoomSlot& s = room->slots[slot];
    RoomClock::time_point expires = now + std::chrono::seconds(kTicketSeconds);
    // Only a free slot becomes Reserved; a Held one stays Held with its body.
    if (s.state == kSlotFree) {
        s.state = kSlotReserved;
        s.account = account;
    }
    // A Reserved or Held slot lasts at least until the ticket expires; its time is never shortened
    // here.
    if (s.state != kSlotPlaying) s.until = std::max(s.until, expires);
    ticket.code = room->code;
    ticket.slot = slot;
    ticket.expires = expires;
    rs.tickets[account] = ticket;
    return kRefuseNone;
}

uint64_t roomLeave(Rooms& rs, const std::string& account) {
    // Any unused ticket goes too; the slot's link is returned for the caller, and 0 when the
    // account holds no slot.
    rs.tickets.erase(account);
    int slot = -1;
    Room* r = accountSlot(rs, account, slot);
    if (!r) return 0;
    uint64_t link = r->slots[slot].link;
    freeSlot(*r, slot);
    return link;
}

std::vector<RoomListing> roomList(const Rooms& rs) {
    std::vector<RoomListing> out;
    for (const auto& kv : rs.byCode) {
        const Room& r = *kv.second;
        // Solo rooms are left out.
        if (!r.solo) out.push_back(RoomListing{r.code, occupied(r), r.size, r.world.waveNum});
    }
    return out;
}

Room* roomHello(Rooms& rs, const RoomHello& hello, uint64_t link, RoomClock::time_point now, int& slot,
                uint64_t& oldLink) {
    oldLink = 0;
    // A wrong wire version or unknown token gets null with nothing changed; a matching ticket is
    // used up at once, even when the checks after it refuse.
    if (hello.version != kRoomWireVersion) return nullptr;
    auto it = rs.tickets.begin();
    // A linear search by token over every ticket.
    for (; it != rs.tickets.end(); ++it)
        if (sameBytes(it->second.token, hello.token, kRoomTokenBytes)) break;
    if (it == rs.tickets.end()) return nullptr;
    RoomTicket t = it->second;
    std::string account = it->first;
    rs.tickets.erase(it);
    Room* r = findRoom(rs, t.code);
    // The slot must still be held by the ticket's account, so one freed and taken by another since
    // is refused.
    if (now >= t.expires || !r || r->slots[t.slot].state == kSlotFree || r->slots[t.slot].account != account)
        return nullptr;
    slot = t.slot;
    RoomSlot& s = r->slots[slot];
    Fighter& f = r->world.players[slot];
    if (s.state == kSlotReserved) {
        // A new body, at the start, for the run as it stands.
        f = Fighter();
        // Owned goods come from the ticket, which roomGiveGood marks while it waits; grenades
        // bought meanwhile come from heldGrenades and are used up.
        f.hasAK = t.ownsAK;
        f.hasArmor = t.ownsArmor;
        auto bought = rs.heldGrenades.find(account);
        if (bought != rs.heldGrenades.end()) {
            f.grenadeCount += bought->second;
            rs.heldGrenades.erase(bought);
        }
        s.rewardedHips = s.rewardedKills = 0;
        s.wasDown = false;
    }
    // A hello for a slot already Playing takes it over; oldLink tells the caller which link is
    // replaced.
    if (s.state == kSlotPlaying) oldLink = s.link;
    bool rejoined = s.state != kSlotReserved;
    s.state = kSlotPlaying;
    s.link = link;
    // Everything tied to the link starts again: sequence numbers, acks, shot history and the
    // queue, so the new client's numbers are not judged against the old one's.
    s.snapSeq = 0;
    s.ackSnapshot = 0;
    s.lastInput = 0;
    s.lastShotViewMs = 0;
    s.anyShot = false;
    s.sent.clear();
    s.out.clear();
    // The move budget starts at its cap, and the footing is what the body stands on, or its own
    // height when it is in the air.
    s.moveBudget = kWalkSpeed * kMoveBudgetSeconds;
    s.dashUntil = 0;
    float support = 0;
    s.supportY = standsOn(r->world, f.body.x, f.body.y, f.body.z, support) ? support : f.body.y;
    // The input bucket starts full.
    s.inputTokens = kInputBurst;
    s.inputLast = now;
    s.lastReward = now;
    parkEmptySlots(*r);

    RoomWelcome w = {};
    w.slot = slot;
    snprintf(w.code, sizeof w.code, "%s", r->code.c_str());
    w.roomSize = r->size;
    w.tickHz = kRoomTickHz;
    // The welcome goes first, then a roster line for every body in the room, this one included,
    // and then the others are told of this slot.
    s.out.push_back(RoomPacket{kChanEvents, true, encodeWelcome(w)});
    for (int i = 0; i < r->size; i++)
        if (inWorld(r->slots[i])) queueEvent(s, rosterEvent(*r, i, true));
    RoomEvent joined = rosterEvent(*r, slot, true);
    for (int i = 0; i < r->size; i++)
        if (i != slot) queueEvent(r->slots[i], joined);
    logInfo("Room %s: %s %s slot %d", r->code.c_str(), printable(account).c_str(), rejoined ? "is back in" : "took",
            slot);
    return r;
}

void roomLinkLost(Room& r, int slot, RoomClock::time_point now) {
    RoomSlot& s = r.slots[slot];
    // Only a Playing slot is held; its body stays in the world and is stepped with the rest, and
    // roomsSweep frees the slot when until passes.
    if (s.state != kSlotPlaying) return;
    s.state = kSlotHeld;
    s.link = 0;
    s.out.clear();
    s.until = now + std::chrono::seconds(kRoomHoldSeconds);
    logInfo("Room %s: %s lost, slot %d held for %d s", r.code.c_str(), printable(s.account).c_str(), slot,
            kRoomHoldSeconds);
}

uint64_t roomAccountGone(Rooms& rs, const std::string& account, RoomClock::time_point now) {
    int slot = -1;
    Room* r = accountSlot(rs, account, slot);
    // Returns the link to close, or 0 when the account is not playing.
    if (!r || r->slots[slot].state != kSlotPlaying) return 0;
    uint64_t link = r->slots[slot].link;
    roomLinkLost(*r, slot, now);
    return link;
}

bool roomInput(Room& r, int slot, const RoomInput& in, RoomClock::time_point now) {
    RoomSlot& s = r.slots[slot];
    std::chrono::duration<double> since = now - s.inputLast;
    s.inputLast = now;
    // A token bucket of kInputRateMax a second up to kInputBurst: at 60 a second, 0.05 s since the
    // last input adds 3 tokens. Only a drop for rate returns false.
    s.inputTokens = std::min<double>(kInputBurst, s.inputTokens + since.count() * kInputRateMax);
    if (s.inputTokens < 1) {
        s.inputsDropped++;
        return false;
    }
    s.inputTokens -= 1;
    // A repeated or older sequence still costs a token but changes nothing.
    if (in.seq <= s.lastInput) return true;   // older than one applied
    s.lastInput = in.seq;
    // An ack is taken only if it moves forward and names a snapshot already sent.
    if (in.ackSnapshot > s.ackSnapshot && in.ackSnapshot <= s.snapSeq) s.ackSnapshot = in.ackSnapshot;
    Fighter& f = r.world.players[slot];
    // The view turns even when the move is refused.
    if (std::isfinite(in.yaw) && std::isfinite(in.pitch)) {
        f.body.yaw = in.yaw;
        s.pitch = in.pitch;
    }
    if (!moveAllowed(r, slot, in)) {
        s.movesRefused++;
        return true;
    }
    Player& b = f.body;
    float dx = in.x - b.x, dz = in.z - b.z;
    // The slack is lent once, not given with every input.
    s.moveBudget -= std::sqrt(dx * dx + dz * dz);
    // Only horizontal distance spends the budget; height is bounded by the footing instead.
    b.x = in.x;
    b.y = in.y;
    b.z = in.z;
    float support = 0;
    b.onGround = standsOn(r.world, b.x, b.y, b.z, support);
    // In the air the last footing stays, so a jump is measured from where it left.
    if (b.onGround) s.supportY = support;
    return true;
}

bool roomAction(Room& r, int slot, const RoomAction& a, RoomClock::time_point now) {
    World& w = r.world;
    Fighter& f = w.players[slot];
    RoomSlot& s = r.slots[slot];
    bool ok = false;
    // A downed player, or any player once the run is over, has every action refused.
    if (!f.down && !runOver(w)) {
        if (a.kind == kActionWeapon) {
            ok = a.weapon == kWeaponPistol || (a.weapon == kWeaponAK && f.hasAK);
            if (ok) f.weapon = a.weapon;
        } else if (a.kind == kActionShoot || a.kind == kActionThrow) {
            Vec3 dir = {a.dx, a.dy, a.dz};
            float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
            // An aim must have length 1 within kAimLengthSlack and is then normalised: (0.98, 0,
            // 0) passes and becomes (1, 0, 0).
            bool aimOk = std::isfinite(len) && std::fabs(len - 1.0f) <= kAimLengthSlack;
            if (aimOk) dir = {dir.x / len, dir.y / len, dir.z / len};
            if (aimOk && a.kind == kActionShoot) ok = roomShoot(r, slot, a, dir);
            // A grenade needs one held and its cooldown run out.
            if (aimOk && a.kind == kActionThrow && f.grenadeCount > 0 && f.grenCool <= kCoolJitter) {
                f.grenCool = std::fmin(f.grenCool, 0.0f);
                ok = lobGrenade(w, slot, dir);
            }
        } else if (a.kind == kActionDevKillAll && r.dev) {
            // Only in a dev room.
            w.devKillAll = true;
            w.devKiller = slot;
            ok = true;
        }
    }
    // tellChanges runs after each accepted action, so kills from a rewound shot are told at once.
    if (!ok) s.actionsRefused++;
    else tellChanges(r, now);
    return ok;
}

void roomTick(Room& r, RoomClock::time_point now) {
    // Ticks and the past advance even in a room with no body yet, so room time runs from the
    // room's creation.
    r.ticks++;
    World& w = r.world;
    // A room whose players have not come in yet stands still.
    if (anyInWorld(r)) {
        // Parked before the step so it sees the current player count, and again after it.
        parkEmptySlots(r);
        const float cap = kWalkSpeed * kMoveBudgetSeconds;
        for (int p = 0; p < r.size; p++) {
            RoomSlot& s = r.slots[p];
            if (!inWorld(s)) continue;
            Fighter& f = w.players[p];
            // The budget grows by walking speed each tick and is capped at kMoveBudgetSeconds of
            // walking, except inside a dash window.
            s.moveBudget += kWalkSpeed * kTickSeconds;
            if (r.ticks >= s.dashUntil) s.moveBudget = std::fmin(s.moveBudget, cap);
            f.dashCool -= kTickSeconds;
            if (f.dashTime > 0) f.dashTime -= kTickSeconds;
            if (f.upgradeFlash > 0) f.upgradeFlash -= kTickSeconds;
        }
        // The playing frame's order, as the game runs it.
        cooldownTick(w, kTickSeconds);
        regenTick(w, kTickSeconds);
        worldStep(w, kTickSeconds);
        parkEmptySlots(r);
    }
    recordPast(r);
    tellChanges(r, now);
    // Snapshots go out once every kSnapshotEveryTicks ticks, to Playing slots only.
    if (r.ticks % kSnapshotEveryTicks != 0) return;
    for (int p = 0; p < r.size; p++)
        if (r.slots[p].state == kSlotPlaying) queueSnapshot(r, p);
}

void roomsSweep(Rooms& rs, RoomClock::time_point now) {
    // Expired tickets are dropped; a Reserved or Held slot is freed once its time is up, and the
    // others are told if it had a body.
    for (auto it = rs.tickets.begin(); it != rs.tickets.end();)
        it = now >= it->second.expires ? rs.tickets.erase(it) : std::next(it);
    for (auto it = rs.byCode.begin(); it != rs.byCode.end();) {
        Room& r = *it->second;
        for (int i = 0; i < r.size; i++) {
            RoomSlot& s = r.slots[i];
            if ((s.state == kSlotReserved || s.state == kSlotHeld) && now >= s.until) {
                if (s.state == kSlotHeld)
                    logInfo("Room %s: slot %d of %s given up after %d s", r.code.c_str(), i,
                            printable(s.account).c_str(), kRoomHoldSeconds);
                freeSlot(r, i);
            }
        }
        // A room closes when no slot is taken, Reserved ones included; erasing it destroys the
        // room.
        if (occupied(r) == 0) {
            logInfo("Room %s closed", r.code.c_str());
            it = rs.byCode.erase(it);
        } else {
            ++it;
        }
    }
}

int roomSizeOf(const Rooms& rs, const std::string& code) {
    auto it = rs.byCode.find(code);
    // 0 for an unknown code.
    return it == rs.byCode.end() ? 0 : it->second->size;
}

bool roomGiveGood(Rooms& rs, const std::string& account, int good) {
    // A ticket not used yet makes its body with what is owned by then.
    auto ticket = rs.tickets.find(account);
    // The ticket is marked for the AK or armor whatever happens below; grenades are not kept on
    // it.
    if (ticket != rs.tickets.end()) {
        if (good == kGoodAK) ticket->second.ownsAK = true;
        if (good == kGoodArmor) ticket->second.ownsArmor = true;
    }
    int slot = -1;
    Room* r = accountSlot(rs, account, slot);
    // False when the account has no body in a world or the good is unknown; a grenade adds one,
    // while the AK and armor set their flags.
    if (!r || !inWorld(r->slots[slot])) return false;
    Fighter& f = r->world.players[slot];
    if (good == kGoodGrenade) f.grenadeCount++;
    else if (good == kGoodAK) f.hasAK = true;
    else if (good == kGoodArmor) f.hasArmor = true;
    else return false;
    return true;
}

std::vector<RoomCredit> roomTakeCredits(Rooms& rs) {
    std::vector<RoomCredit> out;
    for (auto& kv : rs.byCode) {
        Room& r = *kv.second;
        // Credits are moved out and each room's list emptied, so each one is handed over once.
        for (RoomCredit& c : r.credits) out.push_back(std::move(c));
        r.credits.clear();
    }
    return out;
}

std::vector<RoomDelivery> roomTakeOutgoing(Rooms& rs) {
    std::vector<RoomDelivery> out;
    for (auto& kv : rs.byCode) {
        Room& r = *kv.second;
        for (int i = 0; i < r.size; i++) {
            RoomSlot& s = r.slots[i];
            if (s.out.empty()) continue;
            // Packets for a slot that is not Playing or has no link are dropped, and every queue
            // ends empty.
            if (s.state == kSlotPlaying && s.link != 0) out.push_back(RoomDelivery{s.link, std::move(s.out)});
            s.out.clear();
        }
    }
    return out;
}

void roomLogLimits(Rooms& rs, RoomClock::time_point now) {
    for (auto& kv : rs.byCode) {
        Room& r = *kv.second;
        for (int i = 0; i < r.size; i++) {
            RoomSlot& s = r.slots[i];
            // A slot with nothing refused is skipped; one with refusals is logged at most once
            // every kRoomLogGapSec, and its counts reset so each line covers the time since the
            // last.
            if (s.movesRefused + s.actionsRefused + s.inputsDropped == 0) continue;
            if (now - s.lastRefusalLog < std::chrono::seconds(kRoomLogGapSec)) continue;
            s.lastRefusalLog = now;
            logInfo("Limit: room %s slot %d %s: %d moves refused, %d actions refused, %d inputs dropped",
                    r.code.c_str(), i, printable(s.account).c_str(), s.movesRefused, s.actionsRefused,
                    s.inputsDropped);
            s.movesRefused = s.actionsRefused = s.inputsDropped = 0;
        }
    }
}
