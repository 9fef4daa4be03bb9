// A scripted player of a room over UDP: a real ENet client speaking the
// room wire through the same codec as the game (net/room_wire.h). It keeps
// what the server sent: the welcome, the events, and every snapshot
// decoded against the baseline it names, as the game would.
#pragma once

#include <enet/enet.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/room_wire.h"

const int kRoomClientWaitMs = 20000;   // generous bound for anything that should be quick
const size_t kRoomClientKept = 64;     // snapshots kept as baselines

struct RoomClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    bool disconnected = false;        // ENet's goodbye or the peer's time-out
    size_t received = 0;              // packets of any kind
    bool welcomed = false;
    RoomWelcome welcome = {};
    std::vector<RoomEvent> events;
    std::map<uint32_t, RoomSnapshot> snapshots;   // by seq, the newest kRoomClientKept
    RoomSnapshot latest = {};
    bool hasSnapshot = false;
    size_t deltas = 0;                // snapshots that came as a delta against a baseline
    std::vector<std::string> bad;     // what failed to decode, and why
    uint32_t inputSeq = 0;
    std::map<uint32_t, RoomInput> sentInputs;   // by seq
};

inline void roomClientTake(RoomClient& c, const ENetEvent& ev) {
    const uint8_t* data = ev.packet->data;
    size_t len = ev.packet->dataLength;
    c.received++;
    uint8_t kind = roomMsgKind(data, len);
    if (kind == kMsgWelcome) {
        if (decodeWelcome(data, len, c.welcome)) c.welcomed = true;
        else c.bad.push_back("welcome");
    } else if (kind == kMsgEvent) {
        RoomEvent e;
        if (decodeEvent(data, len, e)) c.events.push_back(e);
        else c.bad.push_back("event");
    } else if (kind == kMsgSnapshot) {
        uint32_t baseSeq = 0;
        if (!snapshotBaseSeq(data, len, baseSeq)) {
            c.bad.push_back("snapshot base");
            return;
        }
        const RoomSnapshot* base = nullptr;
        if (baseSeq != kSnapshotNoBase) {
            auto it = c.snapshots.find(baseSeq);
            if (it == c.snapshots.end()) {
                c.bad.push_back("snapshot names a baseline never held: " + std::to_string(baseSeq));
                return;
            }
            base = &it->second;
            c.deltas++;
        }
        RoomSnapshot s;
        std::string why;
        if (!decodeSnapshot(data, len, base, s, why)) {
            c.bad.push_back("snapshot: " + why);
            return;
        }
        c.snapshots[s.seq] = s;
        while (c.snapshots.size() > kRoomClientKept) c.snapshots.erase(c.snapshots.begin());
        if (!c.hasSnapshot || s.seq > c.latest.seq) c.latest = s;
        c.hasSnapshot = true;
    } else {
        c.bad.push_back("unknown kind " + std::to_string(kind));
    }
}

// Whatever ENet has now, waiting at most ms for the first of it.
inline void roomClientPump(RoomClient& c, int ms = 0) {
    if (!c.host) return;
    ENetEvent ev;
    int wait = ms;
    while (enet_host_service(c.host, &ev, static_cast<enet_uint32>(wait)) > 0) {
        wait = 0;
        if (ev.type == ENET_EVENT_TYPE_CONNECT) {
            c.connected = true;
        } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
            c.disconnected = true;
        } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            roomClientTake(c, ev);
            enet_packet_destroy(ev.packet);
        }
    }
}

// Pumps until done() holds; false when ms ran out first.
inline bool roomClientUntil(RoomClient& c, const std::function<bool()>& done, int ms = kRoomClientWaitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        roomClientPump(c, 5);
    }
    return true;
}

inline bool roomClientConnect(RoomClient& c, int port) {
    c.host = enet_host_create(nullptr, 1, kRoomChannels, 0, 0);
    if (!c.host) return false;
    enet_host_compress_with_range_coder(c.host);
    ENetAddress a = {};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = static_cast<enet_uint16>(port);
    c.peer = enet_host_connect(c.host, &a, kRoomChannels, 0);
    if (!c.peer) return false;
    return roomClientUntil(c, [&c] { return c.connected; });
}

inline void roomClientSend(RoomClient& c, const std::string& bytes, int channel, bool reliable) {
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (enet_peer_send(c.peer, static_cast<enet_uint8>(channel), p) < 0) enet_packet_destroy(p);
    enet_host_flush(c.host);
}

// The token as the line link gave it (32 hex digits).
inline RoomHello roomClientHelloOf(const std::string& tokenHex) {
    RoomHello h = {};
    h.version = kRoomWireVersion;
    for (int i = 0; i < kRoomTokenBytes && 2 * i + 1 < static_cast<int>(tokenHex.size()); i++)
        h.token[i] = static_cast<uint8_t>(std::stoi(tokenHex.substr(2 * static_cast<size_t>(i), 2), nullptr, 16));
    return h;
}

inline void roomClientHello(RoomClient& c, const std::string& tokenHex) {
    roomClientSend(c, encodeHello(roomClientHelloOf(tokenHex)), kChanEvents, true);
}

// An input at (x, y, z), acknowledging the newest snapshot held and viewing
// the room at its time. Its seq.
inline uint32_t roomClientInput(RoomClient& c, float x, float y, float z, uint8_t flags = 0) {
    RoomInput in = {};
    in.seq = ++c.inputSeq;
    in.ackSnapshot = c.hasSnapshot ? c.latest.seq : 0;
    in.viewTimeMs = c.hasSnapshot ? c.latest.serverTimeMs : 0;
    in.x = x;
    in.y = y;
    in.z = z;
    in.flags = flags;
    c.sentInputs[in.seq] = in;
    roomClientSend(c, encodeInput(in), kChanState, false);
    return in.seq;
}

inline void roomClientAction(RoomClient& c, uint8_t kind, Vec3 dir, uint8_t weapon, uint32_t viewTimeMs) {
    RoomAction a = {};
    a.kind = kind;
    a.inputSeq = c.inputSeq;
    a.viewTimeMs = viewTimeMs;
    a.dx = dir.x;
    a.dy = dir.y;
    a.dz = dir.z;
    a.weapon = weapon;
    roomClientSend(c, encodeAction(a), kChanEvents, true);
}

inline size_t roomClientEvents(const RoomClient& c, uint8_t kind) {
    size_t n = 0;
    for (const RoomEvent& e : c.events) n += e.kind == kind;
    return n;
}

inline void roomClientClose(RoomClient& c) {
    if (c.peer && c.connected && !c.disconnected) {
        enet_peer_disconnect_now(c.peer, 0);
        enet_host_flush(c.host);
    }
    if (c.host) enet_host_destroy(c.host);
    c.host = nullptr;
    c.peer = nullptr;
}

// Leaves without a word, as a game whose line died: the server finds out
// by ENet's time-out.
inline void roomClientVanish(RoomClient& c) {
    if (c.host) enet_host_destroy(c.host);
    c.host = nullptr;
    c.peer = nullptr;
}
