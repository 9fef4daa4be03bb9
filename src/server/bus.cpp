#include "server/bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <unistd.h>

#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>

#include "server/log.h"

namespace {

typedef nlohmann::json Json;

const char kEventsChannel[] = "events";       // every server's sign-ins, presence and chat
const char kServersSet[] = "servers";         // ids of the servers that announced
const char kServerKey[] = "server:";          // + id: its entry, expiring
const char kPresenceKey[] = "presence:";      // + id: a hash of who is in the game there, expiring
const char kSessionKey[] = "session:";        // + account: "<server id>:<nonce>" of its newest sign-in
const char kKindSignIn[] = "signin";
const char kKindChat[] = "chat";
const char kKindPresence[] = "presence";
const char kJoinedType[] = "player_joined";
const char kMovedType[] = "player_moved";

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string key(const std::string& tail) { return std::string(kBusPrefix) + tail; }

// The bus thread's own state: nothing here is touched by the loop.
struct Link {
    redisContext* cmd = nullptr;
    redisContext* sub = nullptr;
    bool wasUp = false;
    bool everTold = false;             // a first line about the link has been logged
    long long retryAt = 0;
    int retryMs = kBusRetryFirstMs;
    long long nextFlush = 0, nextAnnounce = 0, nextList = 0, nextReconcile = 0;
    // account -> our sign-in's value of its session key, and that sign-in's seq
    std::map<std::string, std::pair<std::string, uint64_t>> claims;
    std::vector<std::string> checks;             // accounts another server claimed, to look at
    uint64_t nonce = 0;
};

typedef std::vector<std::string> Argv;

void freeContext(redisContext*& c) {
    if (c) redisFree(c);
    c = nullptr;
}

timeval timeoutValue() {
    timeval tv;
    tv.tv_sec = kBusTimeoutMs / 1000;
    tv.tv_usec = (kBusTimeoutMs % 1000) * 1000;
    return tv;
}

redisContext* connectTo(const Bus& bus) {
    timeval tv = timeoutValue();
    redisContext* c = redisConnectWithTimeout(bus.host.c_str(), bus.port, tv);
    if (!c) return nullptr;
    if (c->err || redisSetTimeout(c, tv) != REDIS_OK) {
        redisFree(c);
        return nullptr;
    }
    return c;
}

// Commands in one round trip; the replies in order, or false when the link
// failed (every reply then freed). Error replies are replies, not failures.
bool runAll(redisContext* c, const std::vector<Argv>& cmds, std::vector<redisReply*>* replies) {
    for (const Argv& a : cmds) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (const std::string& s : a) {
            argv.push_back(s.data());
            lens.push_back(s.size());
        }
        if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK)
            return false;
    }
    bool ok = true;
    for (size_t i = 0; i < cmds.size(); i++) {
        void* r = nullptr;
        if (!ok || redisGetReply(c, &r) != REDIS_OK || !r) {
            ok = false;
            if (r) freeReplyObject(r);
            continue;
        }
        if (replies) replies->push_back(static_cast<redisReply*>(r));
        else freeReplyObject(r);
    }
    if (!ok && replies) {
        for (redisReply* r : *replies) freeReplyObject(r);
        replies->clear();
    }
    return ok;
}

void freeReplies(std::vector<redisReply*>& replies) {
    for (redisReply* r : replies) freeReplyObject(r);
    replies.clear();
}

std::string replyText(const redisReply* r) {
    if (!r || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS)) return std::string();
    return std::string(r->str, r->len);
}

std::string posText(const PlayerPos& p) {
    char buf[128];
    snprintf(buf, sizeof buf, "%.9g %.9g %.9g %.9g", p.x, p.y, p.z, p.ry);
    return buf;
}

bool parsePos(const std::string& text, PlayerPos& p) {
    return sscanf(text.c_str(), "%lf %lf %lf %lf", &p.x, &p.y, &p.z, &p.ry) == 4;
}

// The place a player line names; false for a line without one (a leaving).
bool linePos(const std::string& line, PlayerPos& p) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    auto d = j.find("data");
    if (d == j.end() || !d->is_object()) return false;
    double* fields[] = {&p.x, &p.y, &p.z, &p.ry};
    const char* names[] = {"x", "y", "z", "ry"};
    for (size_t i = 0; i < 4; i++) {
        auto f = d->find(names[i]);
        if (f == d->end() || !f->is_number()) return false;
        *fields[i] = f->get<double>();
    }
    return true;
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string message(const Bus& bus, const char* kind, Json body) {
    body["from"] = bus.id;
    body["kind"] = kind;
    return dump(body);
}

void postLines(Bus& bus, std::vector<std::string> lines) {
    if (lines.empty() || !bus.ev.remoteLine) return;
    auto f = bus.ev.remoteLine;
    asio::post(*bus.io, [f, lines] {
        for (const std::string& l : lines) f(l);
    });
}

void dropLink(Link& link) {
    freeContext(link.cmd);
    freeContext(link.sub);
}

// The link is gone: logged when it was up (or never told), tried again later.
void linkLost(Bus& bus, Link& link, const char* why) {
    dropLink(link);
    link.retryAt = nowMs() + link.retryMs;
    link.retryMs = std::min(link.retryMs * 2, kBusRetryMaxMs);
    if (link.wasUp || !link.everTold) {
        logError("Bus: no link to Redis at %s:%d (%s); serving this server's players alone, trying again",
                 bus.host.c_str(), bus.port, why);
        link.everTold = true;
        link.wasUp = false;
        {
            std::lock_guard<std::mutex> lock(bus.mtx);
            bus.up = false;
        }
        if (bus.ev.linkChanged) {
            auto f = bus.ev.linkChanged;
            asio::post(*bus.io, [f] { f(false); });
        }
    }
}

// Everything this server stands for, told again: after a loss, Redis may
// have forgotten it or the others may have dropped it.
bool republish(Bus& bus, Link& link) {
    std::map<std::string, PlayerPos> own;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        own = bus.own;
    }
    std::string hash = key(kPresenceKey + bus.id);
    std::vector<Argv> cmds = {{"DEL", hash}};
    Json players = Json::array();
    for (const auto& kv : own) {
        cmds.push_back({"HSET", hash, kv.first, posText(kv.second)});
        players.push_back({{"name", kv.first}, {"gone", false}, {"pos", posText(kv.second)},
                           {"line", linePlayer(kJoinedType, kv.first, kv.second)}});
    }
    cmds.push_back({"EXPIRE", hash, std::to_string(kBusExpirySec)});
    if (!own.empty())
        cmds.push_back({"PUBLISH", key(kEventsChannel), message(bus, kKindPresence, {{"players", players}})});
    return runAll(link.cmd, cmds, nullptr);
}

bool connectLink(Bus& bus, Link& link) {
    link.cmd = connectTo(bus);
    link.sub = connectTo(bus);
    if (!link.cmd || !link.sub) return false;
    std::vector<redisReply*> r;
    bool ok = runAll(link.sub, {{"SUBSCRIBE", key(kEventsChannel)}}, &r) && r.size() == 1 &&
              r[0]->type == REDIS_REPLY_ARRAY;
    freeReplies(r);
    return ok;
}

// Sign-ins here claim their accounts: the key names this session, and the
// others look at it when told.
bool claimSignIns(Bus& bus, Link& link, const std::vector<std::pair<std::string, uint64_t>>& signIns) {
    if (signIns.empty()) return true;
    std::vector<Argv> cmds;
    std::vector<std::string> values;
    for (const auto& in : signIns) {
        values.push_back(bus.id + ":" + std::to_string(++link.nonce));
        cmds.push_back({"SET", key(kSessionKey + in.first), values.back(), "EX", std::to_string(kBusSessionKeySec)});
        cmds.push_back({"PUBLISH", key(kEventsChannel), message(bus, kKindSignIn, {{"name", in.first}})});
    }
    if (!runAll(link.cmd, cmds, nullptr)) return false;
    for (size_t i = 0; i < signIns.size(); i++) link.claims[signIns[i].first] = {values[i], signIns[i].second};
    return true;
}

// Another server's sign-in at an account signed in here: ours goes only
// when the key no longer names our session, so of two sign-ins at once the
// later write wins on every server.
bool checkClaims(Bus& bus, Link& link) {
    std::vector<std::string> names;
    for (const std::string& n : link.checks)
        if (link.claims.count(n)) names.push_back(n);
    link.checks.clear();
    if (names.empty()) return true;
    std::vector<Argv> cmds;
    for (const std::string& n : names) cmds.push_back({"GET", key(kSessionKey + n)});
    std::vector<redisReply*> r;
    if (!runAll(link.cmd, cmds, &r)) return false;
    for (size_t i = 0; i < names.size(); i++) {
        auto claim = link.claims[names[i]];
        if (replyText(r[i]) == claim.first) continue;
        link.claims.erase(names[i]);
        if (bus.ev.signedInElsewhere) {
            auto f = bus.ev.signedInElsewhere;
            std::string n = names[i];
            uint64_t seq = claim.second;
            Bus* b = &bus;
            asio::post(*bus.io, [f, n, seq, b] {
                {
                    // Signed in here again since: that sign-in makes its own claim.
                    std::lock_guard<std::mutex> lock(b->mtx);
                    if (b->signInSeq[n] != seq) return;
                }
                f(n);
            });
        }
    }
    freeReplies(r);
    return true;
}

bool publishChats(Bus& bus, Link& link, const std::vector<std::string>& chats) {
    std::vector<Argv> cmds;
    for (const std::string& c : chats)
        cmds.push_back({"PUBLISH", key(kEventsChannel), message(bus, kKindChat, {{"line", c}})});
    return cmds.empty() || runAll(link.cmd, cmds, nullptr);
}

bool publishPresence(Bus& bus, Link& link, const std::map<std::string, BusPresenceItem>& batch) {
    if (batch.empty()) return true;
    std::string hash = key(kPresenceKey + bus.id);
    std::vector<Argv> cmds;
    Json players = Json::array();
    for (const auto& kv : batch) {
        PlayerPos p = {0, 0, 0, 0};
        bool placed = !kv.second.gone && linePos(kv.second.line, p);
        if (kv.second.gone) cmds.push_back({"HDEL", hash, kv.first});
        else if (placed) cmds.push_back({"HSET", hash, kv.first, posText(p)});
        players.push_back({{"name", kv.first}, {"gone", kv.second.gone}, {"pos", posText(p)}, {"line", kv.second.line}});
        if (placed) {
            // Kept for a republish; a leaving queued since has already taken the name out.
            std::lock_guard<std::mutex> lock(bus.mtx);
            auto own = bus.own.find(kv.first);
            if (own != bus.own.end()) own->second = p;
        }
    }
    cmds.push_back({"EXPIRE", hash, std::to_string(kBusExpirySec)});
    cmds.push_back({"PUBLISH", key(kEventsChannel), message(bus, kKindPresence, {{"players", players}})});
    return runAll(link.cmd, cmds, nullptr);
}

Json serverJson(const BusServer& s) {
    return {{"id", s.id},       {"name", s.name},   {"address", s.address},     {"tls", s.tls},
            {"players", s.players}, {"rooms", s.rooms}, {"room_size", s.roomSize}};
}

bool serverFromJson(const std::string& text, BusServer& s) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    s.id = j.value("id", "");
    s.name = j.value("name", "");
    s.address = j.value("address", "");
    s.tls = j.value("tls", false);
    s.players = j.value("players", 0);
    s.rooms = j.value("rooms", 0);
    s.roomSize = j.value("room_size", 0);
    return !s.id.empty();
}

bool announce(Bus& bus, Link& link) {
    BusServer self;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        if (!bus.announced) return true;
        self = bus.self;
    }
    std::string ex = std::to_string(kBusExpirySec);
    return runAll(link.cmd,
                  {{"SET", key(kServerKey + bus.id), dump(serverJson(self)), "EX", ex},
                   {"SADD", key(kServersSet), bus.id},
                   {"EXPIRE", key(kPresenceKey + bus.id), ex}},
                  nullptr);
}

// The players of servers no longer listed leave.
void dropGoneServers(Bus& bus, const std::set<std::string>& listed) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        for (auto it = bus.remote.begin(); it != bus.remote.end();) {
            if (listed.count(it->second.server)) {
                ++it;
                continue;
            }
            if (!bus.own.count(it->first)) lines.push_back(linePlayerLeft(it->first));
            it = bus.remote.erase(it);
        }
    }
    postLines(bus, std::move(lines));
}

bool readList(Bus& bus, Link& link) {
    std::vector<redisReply*> r;
    if (!runAll(link.cmd, {{"SMEMBERS", key(kServersSet)}}, &r)) return false;
    std::vector<std::string> ids;
    if (r[0]->type == REDIS_REPLY_ARRAY)
        for (size_t i = 0; i < r[0]->elements; i++) ids.push_back(replyText(r[0]->element[i]));
    freeReplies(r);
    std::vector<BusServer> list;
    std::set<std::string> listed;
    if (!ids.empty()) {
        Argv mget = {"MGET"};
        for (const std::string& id : ids) mget.push_back(key(kServerKey + id));
        if (!runAll(link.cmd, {mget}, &r)) return false;
        std::vector<Argv> gone;
        for (size_t i = 0; i < ids.size(); i++) {
            BusServer s;
            bool found = r[0]->type == REDIS_REPLY_ARRAY && i < r[0]->elements &&
                         serverFromJson(replyText(r[0]->element[i]), s);
            if (!found) {
                gone.push_back({"SREM", key(kServersSet), ids[i]});
                continue;
            }
            listed.insert(s.id);
            if (s.id != bus.id) list.push_back(s);
        }
        freeReplies(r);
        if (!gone.empty() && !runAll(link.cmd, gone, nullptr)) return false;
    }
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        bus.servers = list;
    }
    dropGoneServers(bus, listed);
    return true;
}

// The other servers' presence in full: players missed while the link was
// down, or from before this server started, come; those gone unheard go.
bool reconcile(Bus& bus, Link& link) {
    std::vector<BusServer> others;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        others = bus.servers;
    }
    for (const BusServer& s : others) {
        long long asked = nowMs();
        std::vector<redisReply*> r;
        if (!runAll(link.cmd, {{"HGETALL", key(kPresenceKey + s.id)}}, &r)) return false;
        std::map<std::string, PlayerPos> there;
        if (r[0]->type == REDIS_REPLY_ARRAY)
            for (size_t i = 0; i + 1 < r[0]->elements; i += 2) {
                PlayerPos p = {0, 0, 0, 0};
                if (parsePos(replyText(r[0]->element[i + 1]), p)) there[replyText(r[0]->element[i])] = p;
            }
        freeReplies(r);
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(bus.mtx);
            for (auto it = bus.remote.begin(); it != bus.remote.end();) {
                bool stale = it->second.server == s.id && !there.count(it->first) && it->second.heardMs < asked;
                if (!stale) {
                    ++it;
                    continue;
                }
                if (!bus.own.count(it->first)) lines.push_back(linePlayerLeft(it->first));
                it = bus.remote.erase(it);
            }
            for (const auto& kv : there) {
                if (bus.remote.count(kv.first) || bus.own.count(kv.first)) continue;
                bus.remote[kv.first] = BusRemotePlayer{s.id, kv.second, asked};
                lines.push_back(linePlayer(kJoinedType, kv.first, kv.second));
            }
        }
        postLines(bus, std::move(lines));
    }
    return true;
}

void onPresence(Bus& bus, const std::string& from, const Json& players) {
    if (!players.is_array()) return;
    std::vector<std::string> lines;
    long long now = nowMs();
    std::lock_guard<std::mutex> lock(bus.mtx);
    for (const Json& p : players) {
        if (!p.is_object()) continue;
        std::string name = p.value("name", ""), line = p.value("line", "");
        bool gone = p.value("gone", false);
        PlayerPos pos = {0, 0, 0, 0};
        if (name.empty() || line.empty() || (!gone && !parsePos(p.value("pos", ""), pos))) continue;
        // The account is in the game here now: what another server says of
        // its older session is no news to the players here.
        if (bus.own.count(name)) continue;
        auto it = bus.remote.find(name);
        if (gone) {
            if (it == bus.remote.end()) continue;
            bus.remote.erase(it);
            lines.push_back(line);
            continue;
        }
        // A move of a player never seen joining here (its join was batched
        // away): the players here meet it first.
        if (it == bus.remote.end() && line.find(kMovedType) != std::string::npos)
            lines.push_back(linePlayer(kJoinedType, name, pos));
        bus.remote[name] = BusRemotePlayer{from, pos, now};
        lines.push_back(line);
    }
    // postLines takes no lock of ours.
    postLines(bus, std::move(lines));
}

void onMessage(Bus& bus, Link& link, const std::string& payload) {
    Json j = Json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    std::string from = j.value("from", ""), kind = j.value("kind", "");
    if (from.empty() || from == bus.id) return;
    if (kind == kKindSignIn) {
        std::string name = j.value("name", "");
        if (!name.empty()) link.checks.push_back(name);
    } else if (kind == kKindChat) {
        std::string line = j.value("line", "");
        if (!line.empty()) postLines(bus, {line});
    } else if (kind == kKindPresence) {
        auto p = j.find("players");
        if (p != j.end()) onPresence(bus, from, *p);
    }
}

// Waits up to ms for the subscriber's messages and takes all that came;
// false when its link failed.
bool readSubscriber(Bus& bus, Link& link, int ms) {
    pollfd p[2] = {{link.sub->fd, POLLIN, 0}, {bus.wakeFd, POLLIN, 0}};
    int n = poll(p, 2, ms);
    if (n < 0) return errno == EINTR;
    if (p[1].revents & POLLIN) {
        uint64_t count = 0;
        if (read(bus.wakeFd, &count, sizeof count) < 0) {
            // Nonblocking: nothing to drain is no failure.
        }
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    if (redisBufferRead(link.sub) != REDIS_OK) return false;
    // Bounded by what one read brought in.
    for (;;) {
        void* r = nullptr;
        if (redisGetReplyFromReader(link.sub, &r) != REDIS_OK) return false;
        if (!r) break;
        redisReply* reply = static_cast<redisReply*>(r);
        if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 && replyText(reply->element[0]) == "message")
            onMessage(bus, link, replyText(reply->element[2]));
        freeReplyObject(reply);
    }
    return true;
}

// One turn with the link up: the queued work goes out, the timers are served.
bool serveTurn(Bus& bus, Link& link) {
    long long wait = std::max(0LL, link.nextFlush - nowMs());
    if (!readSubscriber(bus, link, static_cast<int>(wait))) return false;
    // Sign-ins are not batched: the sooner a claim is written, the surer the
    // later sign-in is the one that stays.
    std::vector<std::pair<std::string, uint64_t>> signIns;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        signIns.swap(bus.signIns);
    }
    // In this order on one connection: a claim made here is written before
    // any look at a claim from elsewhere that came after it.
    if (!claimSignIns(bus, link, signIns)) {
        std::lock_guard<std::mutex> lock(bus.mtx);
        bus.signIns.insert(bus.signIns.begin(), signIns.begin(), signIns.end());
        return false;
    }
    if (!checkClaims(bus, link)) return false;
    if (nowMs() < link.nextFlush) return true;
    link.nextFlush = nowMs() + kBusFlushMs;
    std::vector<std::string> chats;
    std::map<std::string, BusPresenceItem> batch;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        chats.swap(bus.chats);
        batch.swap(bus.presence);
    }
    if (!publishChats(bus, link, chats) || !publishPresence(bus, link, batch)) return false;
    long long now = nowMs();
    if (now >= link.nextAnnounce) {
        if (!announce(bus, link)) return false;
        link.nextAnnounce = now + kBusAnnounceSec * 1000;
    }
    if (now >= link.nextList) {
        if (!readList(bus, link)) return false;
        link.nextList = now + kBusListMs;
    }
    if (now >= link.nextReconcile) {
        if (!reconcile(bus, link)) return false;
        link.nextReconcile = now + kBusReconcileMs;
    }
    return true;
}

// While the link is down, chat and presence changes are dropped (presence
// is told again in full on return); sign-ins wait to be claimed.
void waitDown(Bus& bus, const Link& link) {
    std::unique_lock<std::mutex> lock(bus.mtx);
    long long wait = std::max(0LL, std::min<long long>(link.retryAt - nowMs(), kBusFlushMs));
    bus.wake.wait_for(lock, std::chrono::milliseconds(wait), [&bus] { return bus.stopping; });
    bus.chats.clear();
    bus.presence.clear();
}

// A clean stop: the players' leavings go out at once and the server leaves
// the list, rather than waiting out the expiry.
void farewell(Bus& bus, Link& link) {
    std::vector<std::string> chats;
    std::map<std::string, BusPresenceItem> batch;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        chats.swap(bus.chats);
        batch.swap(bus.presence);
    }
    if (!publishChats(bus, link, chats) || !publishPresence(bus, link, batch)) return;
    runAll(link.cmd,
           {{"DEL", key(kServerKey + bus.id)}, {"SREM", key(kServersSet), bus.id},
            {"DEL", key(kPresenceKey + bus.id)}},
           nullptr);
}

void linkUp(Bus& bus, Link& link) {
    link.retryMs = kBusRetryFirstMs;
    link.nextAnnounce = link.nextList = link.nextReconcile = 0;
    if (!link.everTold) logInfo("Bus: linked to Redis at %s:%d as %s", bus.host.c_str(), bus.port, bus.id.c_str());
    else logInfo("Bus: the link to Redis at %s:%d is back", bus.host.c_str(), bus.port);
    link.everTold = true;
    link.wasUp = true;
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        bus.up = true;
    }
    if (bus.ev.linkChanged) {
        auto f = bus.ev.linkChanged;
        asio::post(*bus.io, [f] { f(true); });
    }
}

void busRun(Bus& bus) {
    Link link;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(bus.mtx);
            if (bus.stopping) break;
        }
        if (!link.cmd) {
            if (nowMs() < link.retryAt) {
                waitDown(bus, link);
                continue;
            }
            if (!connectLink(bus, link) || !republish(bus, link)) {
                linkLost(bus, link, "cannot connect");
                continue;
            }
            linkUp(bus, link);
        }
        if (!serveTurn(bus, link)) linkLost(bus, link, "connection lost");
    }
    if (link.cmd) farewell(bus, link);
    dropLink(link);
}

void wakeWorker(Bus& bus) {
    uint64_t one = 1;
    if (bus.wakeFd >= 0 && write(bus.wakeFd, &one, sizeof one) < 0) {
        // The counter is full: the thread is woken already.
    }
}

}  // namespace

bool busParseTarget(const std::string& hostPort, std::string& host, int& port) {
    size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == hostPort.size()) return false;
    host = hostPort.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;
    std::string digits = hostPort.substr(colon + 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = atoi(digits.c_str());
    return port > 0 && port <= 65535;
}

bool busStart(Bus& bus, const std::string& hostPort, const std::string& serverId, asio::io_context& io, BusEvents ev,
              std::string& error) {
    if (!busParseTarget(hostPort, bus.host, bus.port)) {
        error = "expected HOST:PORT, got \"" + hostPort + "\"";
        return false;
    }
    bus.id = serverId;
    bus.io = &io;
    bus.ev = std::move(ev);
    bus.stopping = false;
    bus.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (bus.wakeFd < 0) {
        error = "no eventfd for the bus thread";
        return false;
    }
    try {
        bus.worker = std::thread([&bus] { busRun(bus); });
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

void busStop(Bus& bus) {
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        bus.stopping = true;
    }
    bus.wake.notify_all();
    wakeWorker(bus);
    if (bus.worker.joinable()) bus.worker.join();
    if (bus.wakeFd >= 0) close(bus.wakeFd);
    bus.wakeFd = -1;
}

void busSignedIn(Bus& bus, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(bus.mtx);
        uint64_t seq = ++bus.signInSeq[name];
        auto queued = std::find_if(bus.signIns.begin(), bus.signIns.end(),
                                   [&name](const std::pair<std::string, uint64_t>& in) { return in.first == name; });
        if (queued != bus.signIns.end()) queued->second = seq;
        else bus.signIns.push_back({name, seq});
    }
    wakeWorker(bus);
}

void busPresence(Bus& bus, const std::string& line, const std::string& name, bool gone) {
    std::lock_guard<std::mutex> lock(bus.mtx);
    BusPresenceItem& item = bus.presence[name];
    item.line = line;
    item.gone = gone;
    if (gone) {
        bus.own.erase(name);
        return;
    }
    bus.own[name];   // its place is read from the line by the bus thread when republished
    // Its older session on another server is over.
    bus.remote.erase(name);
}

void busChat(Bus& bus, const std::string& line) {
    std::lock_guard<std::mutex> lock(bus.mtx);
    bus.chats.push_back(line);
}

void busAnnounce(Bus& bus, const BusServer& self) {
    std::lock_guard<std::mutex> lock(bus.mtx);
    bus.self = self;
    bus.self.id = bus.id;
    bus.announced = true;
}

std::vector<BusServer> busServers(Bus& bus) {
    std::lock_guard<std::mutex> lock(bus.mtx);
    std::vector<BusServer> list;
    if (bus.announced) list.push_back(bus.self);
    // Down, the others' entries cannot be vouched for.
    if (bus.up) list.insert(list.end(), bus.servers.begin(), bus.servers.end());
    return list;
}

std::vector<PlayerEntry> busRemotePlayers(Bus& bus) {
    std::lock_guard<std::mutex> lock(bus.mtx);
    std::vector<PlayerEntry> list;
    for (const auto& kv : bus.remote)
        if (!bus.own.count(kv.first)) list.push_back(PlayerEntry{kv.first, kv.second.pos});
    return list;
}
