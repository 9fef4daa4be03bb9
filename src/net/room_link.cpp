/*
 * Keeps one ENet connection to a room's host and turns what arrives on it into decoded snapshots
 * and events that the game takes out each frame. roomLinkOpen resets the link and starts
 * connecting. roomLinkPoll services ENet without waiting: on connect it sends a reliable hello
 * carrying the token, it hands every received packet to roomLinkReceive, and on disconnect it
 * frees the host and marks the link lost. roomLinkReceive decides by message kind: a welcome moves
 * a connecting link into the room, snapshots are decoded against a kept baseline and queued, and
 * events are queued. Sending works only once the link is in the room; a build without ENet fails
 * to open and refuses every send.
 */
#include "net/room_link.h"

#if BRAKVEL_HAVE_ENET
#include <enet/enet.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if BRAKVEL_HAVE_ENET
// ENet's retry timer when the server stops answering: given up after at
// most this long, so a vanished server shows as lost within seconds.
const enet_uint32 kPeerTimeoutMinMs = 1000;
const enet_uint32 kPeerTimeoutMaxMs = kRoomConnectTimeoutMs;
// One peer: the room's host.
const size_t kLinkPeers = 1;

// Shared by every link in the process, so ENet is initialised once no matter how many rooms are
// opened and closed.
bool enetStarted = false;

// enet_deinitialize is registered with atexit only on the first success, so it runs once at exit;
// a failed start leaves the flag false and the next call tries again.
bool enetStart() {
    if (enetStarted) return true;
    if (enet_initialize() != 0) return false;
    atexit(enet_deinitialize);
    enetStarted = true;
    return true;
}

// ENet owns a packet only after enet_peer_send accepts it, so on refusal the packet is destroyed
// here. False without a peer, which is the case on a lost or closed link.
bool sendOn(RoomLink& link, const std::string& bytes, int channel, enet_uint32 flags) {
    if (!link.peer) return false;
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), flags);
    if (!p) return false;
    if (enet_peer_send(link.peer, (enet_uint8)channel, p) != 0) {
        enet_packet_destroy(p);
        return false;
    }
    return true;
}

#endif

// A linear search by seq over at most kRoomSnapshotsKept baselines; null once the named snapshot
// has been pruned from the front of kept or never arrived.
const RoomSnapshot* keptSnapshot(const RoomLink& link, uint32_t seq) {
    for (const RoomSnapshot& s : link.kept)
        if (s.seq == seq) return &s;
    return nullptr;
}

// Only the base seq is peeked first, so the baseline can be looked up before the full decode; a
// delta against a snapshot no longer held cannot be rebuilt. For example, with kept holding seqs
// 10..41, a snapshot naming baseline 9 is counted in snapshotsDropped and thrown away.
void takeSnapshot(RoomLink& link, const uint8_t* data, size_t len, uint32_t nowMs) {
    uint32_t baseSeq = kSnapshotNoBase;
    if (!snapshotBaseSeq(data, len, baseSeq)) {
        link.snapshotsDropped++;
        fprintf(stderr, "[NET] A room snapshot of %zu bytes is no snapshot; dropped\n", len);
        return;
    }
    const RoomSnapshot* base = nullptr;
    if (baseSeq != kSnapshotNoBase) {
        base = keptSnapshot(link, baseSeq);
        if (!base) {
            link.snapshotsDropped++;
            fprintf(stderr, "[NET] A room snapshot names baseline %u, which is not held; dropped\n", baseSeq);
            return;
        }
    }
    RoomSnapshot s;
    std::string why;
    if (!decodeSnapshot(data, len, base, s, why)) {
        link.snapshotsDropped++;
        fprintf(stderr, "[NET] A room snapshot does not decode (%s); dropped\n", why.c_str());
        return;
    }
    // The channel is sequenced, but a stale one must never become the newest.
    if (!link.kept.empty() && s.seq <= link.kept.back().seq) return;
    // A decoded snapshot that arrives out of order is discarded above without counting as dropped.
    // kept is then trimmed to its newest 32, and fresh loses its oldest entry once it holds
    // kRoomInboxMax (256) that the game has not taken.
    link.kept.push_back(s);
    while (link.kept.size() > kRoomSnapshotsKept) link.kept.pop_front();
    if (link.fresh.size() >= kRoomInboxMax) link.fresh.erase(link.fresh.begin());
    link.fresh.push_back(s);
    link.lastSnapshotMs = nowMs;
    link.anySnapshot = true;
}

}  // namespace

// The containers start empty by construction; every other field is set here so a fresh link never
// carries stray pointers or a stale token.
RoomLink roomLinkNone() {
    RoomLink link;
    link.host = nullptr;
    link.peer = nullptr;
    link.state = kLinkIdle;
    memset(link.token, 0, sizeof link.token);
    link.welcomed = false;
    link.welcome = RoomWelcome{};
    link.lastSnapshotMs = 0;
    link.anySnapshot = false;
    link.bytesIn = 0;
    link.snapshotsDropped = 0;
    return link;
}

#if BRAKVEL_HAVE_ENET
bool roomLinkAvailable() { return true; }

// Any earlier link is closed first, so its host is freed before the reset. The state becomes
// kLinkLost before any step that can fail, so each early false leaves a lost link that still
// remembers the token.
bool roomLinkOpen(RoomLink& link, const char* host, int port, const uint8_t token[kRoomTokenBytes]) {
    roomLinkClose(link);
    link = roomLinkNone();
    link.state = kLinkLost;
    memcpy(link.token, token, sizeof link.token);
    if (!enetStart()) {
        fprintf(stderr, "[NET] ENet does not start; no room\n");
        return false;
    }
    ENetAddress addr = {};
    if (!host || enet_address_set_host(&addr, host) != 0) {
        fprintf(stderr, "[NET] No address for the room's host %s\n", host ? host : "(none)");
        return false;
    }
    addr.port = (enet_uint16)port;
    // A client host bound to no local address, with room for one peer and kRoomChannels channels;
    // the two zeros are ENet's "no bandwidth limit".
    link.host = enet_host_create(nullptr, kLinkPeers, kRoomChannels, 0, 0);
    if (!link.host) {
        fprintf(stderr, "[NET] Cannot open a UDP socket for the room\n");
        return false;
    }
    // Packets to and from this host go through ENet's built-in range coder.
    enet_host_compress_with_range_coder(link.host);
    link.peer = enet_host_connect(link.host, &addr, kRoomChannels, 0);
    if (!link.peer) {
        fprintf(stderr, "[NET] Cannot start connecting to the room\n");
        enet_host_destroy(link.host);
        link.host = nullptr;
        return false;
    }
    // The limit of 0 keeps ENet's default retry count; the minimum and maximum bound how long an
    // unanswered peer lasts before ENet reports a disconnect.
    enet_peer_timeout(link.peer, 0, kPeerTimeoutMinMs, kPeerTimeoutMaxMs);
    link.state = kLinkConnecting;
    return true;
}

#endif

// bytesIn counts every payload, including ones that fail to decode. A welcome promotes only a
// connecting link; on a lost or closed link it is stored but does not reopen sending. The events
// inbox drops its oldest entry past kRoomInboxMax.
void roomLinkReceive(RoomLink& link, const uint8_t* data, size_t len, uint32_t nowMs) {
    link.bytesIn += len;
    switch (roomMsgKind(data, len)) {
    case kMsgWelcome: {
        RoomWelcome w = {};
        if (!decodeWelcome(data, len, w)) {
            fprintf(stderr, "[NET] The room's welcome does not decode; ignored\n");
            return;
        }
        link.welcome = w;
        link.welcomed = true;
        if (link.state == kLinkConnecting) link.state = kLinkInRoom;
        break;
    }
    case kMsgSnapshot: takeSnapshot(link, data, len, nowMs); break;
    case kMsgEvent: {
        RoomEvent e;
        if (!decodeEvent(data, len, e)) {
            fprintf(stderr, "[NET] A room event does not decode; ignored\n");
            return;
        }
        if (link.events.size() >= kRoomInboxMax) link.events.erase(link.events.begin());
        link.events.push_back(e);
        break;
    }
    default: fprintf(stderr, "[NET] A room message of unknown kind (%zu bytes); ignored\n", len); break;
    }
}

#if BRAKVEL_HAVE_ENET
// The loop condition checks host again because the disconnect case destroys it partway through the
// loop. Each received packet is freed right after roomLinkReceive, which keeps only decoded
// copies. The hello is flushed at once so it leaves this frame.
void roomLinkPoll(RoomLink& link, uint32_t nowMs) {
    if (!link.host) return;
    ENetEvent ev;
    // Zero timeout: whatever is in, nothing waited for.
    while (link.host && enet_host_service(link.host, &ev, 0) > 0) {
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            RoomHello h = {};
            h.version = kRoomWireVersion;
            memcpy(h.token, link.token, sizeof h.token);
            sendOn(link, encodeHello(h), kChanEvents, ENET_PACKET_FLAG_RELIABLE);
            enet_host_flush(link.host);
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE:
            roomLinkReceive(link, ev.packet->data, ev.packet->dataLength, nowMs);
            enet_packet_destroy(ev.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            printf("[NET] The room's host %s\n", link.state == kLinkConnecting ? "did not let us in" : "hung up");
            // The peer belongs to the host, so the pointer is cleared before enet_host_destroy
            // frees both.
            link.peer = nullptr;
            link.state = kLinkLost;
            enet_host_destroy(link.host);
            link.host = nullptr;
            break;
        default: break;
        }
    }
}

#endif

// The pointer points into kept, so it should not be held across a later poll or a reopen of the
// link.
const RoomSnapshot* roomLinkNewest(const RoomLink& link) { return link.kept.empty() ? nullptr : &link.kept.back(); }

// fresh is in arrival order, and that order is rising seq, because takeSnapshot refuses any seq
// that is not above the newest kept.
void roomLinkTakeSnapshots(RoomLink& link, std::vector<RoomSnapshot>& out) {
    for (RoomSnapshot& s : link.fresh) out.push_back(std::move(s));
    link.fresh.clear();
}

void roomLinkTakeEvents(RoomLink& link, std::vector<RoomEvent>& out) {
    for (RoomEvent& e : link.events) out.push_back(std::move(e));
    link.events.clear();
}

#if BRAKVEL_HAVE_ENET
bool roomLinkSendInput(RoomLink& link, RoomInput in) {
    if (link.state != kLinkInRoom) return false;
    // Acknowledging the newest snapshot held lets the server delta against a baseline this side
    // can look up; before any snapshot arrives, kSnapshotNoBase asks for a whole one.
    in.ackSnapshot = link.kept.empty() ? kSnapshotNoBase : link.kept.back().seq;
    bool ok = sendOn(link, encodeInput(in), kChanState, 0);
    if (ok) enet_host_flush(link.host);
    return ok;
}

bool roomLinkSendAction(RoomLink& link, const RoomAction& a) {
    if (link.state != kLinkInRoom) return false;
    bool ok = sendOn(link, encodeAction(a), kChanEvents, ENET_PACKET_FLAG_RELIABLE);
    if (ok) enet_host_flush(link.host);
    return ok;
}

// A lost peer is already gone, so only a live peer is sent a disconnect; the flush puts it on the
// wire once, with no wait for ENet's answer, before the host is destroyed. An idle link stays
// kLinkIdle.
void roomLinkClose(RoomLink& link) {
    if (link.host) {
        if (link.peer && link.state != kLinkLost) {
            enet_peer_disconnect(link.peer, 0);
            enet_host_flush(link.host);
        }
        enet_host_destroy(link.host);
    }
    link.host = nullptr;
    link.peer = nullptr;
    if (link.state != kLinkIdle) link.state = kLinkClosed;
}
#else
// A build without ENet: no room can be reached, and the game says so.
bool roomLinkAvailable() { return false; }

// Ends in the same state as a failed ENet open: lost, with the token remembered; the host and port
// are ignored.
bool roomLinkOpen(RoomLink& link, const char*, int, const uint8_t token[kRoomTokenBytes]) {
    link = roomLinkNone();
    link.state = kLinkLost;
    memcpy(link.token, token, sizeof link.token);
    fprintf(stderr, "[NET] This build has no rooms (no ENet)\n");
    return false;
}

void roomLinkPoll(RoomLink&, uint32_t) {}

bool roomLinkSendInput(RoomLink&, RoomInput) { return false; }

bool roomLinkSendAction(RoomLink&, const RoomAction&) { return false; }

// No host exists in this build, so closing only moves the state, and an idle link stays idle.
void roomLinkClose(RoomLink& link) {
    if (link.state != kLinkIdle) link.state = kLinkClosed;
}
#endif
