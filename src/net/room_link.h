// The game's side of a room's UDP traffic (ENet): one connection to the
// server's room host, opened with the token the line link's ticket gave.
// No thread: the main loop polls it once a frame without waiting, and takes
// the snapshots and events that came in since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net/room_wire.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

enum RoomLinkState {
    kLinkIdle = 0,        // never opened, or closed and forgotten
    kLinkConnecting = 1,  // ENet connecting, or the hello sent and no welcome yet
    kLinkInRoom = 2,      // welcomed: snapshots and events flow
    kLinkLost = 3,        // the server went quiet or hung up
    kLinkClosed = 4,      // closed by the game
};

// The decoded snapshots kept as baselines: the server deltas against the
// newest one acknowledged, and keeps as many of its own.
const size_t kRoomSnapshotsKept = 32;
// How long ENet tries to reach the room's host before giving up.
const uint32_t kRoomConnectTimeoutMs = 5000;
// The most snapshots and events held for a game that does not take them.
const size_t kRoomInboxMax = 256;

struct RoomLink {
    ENetHost* host;
    ENetPeer* peer;
    int state;                              // RoomLinkState
    uint8_t token[kRoomTokenBytes];
    bool welcomed;
    RoomWelcome welcome;
    std::deque<RoomSnapshot> kept;          // rising seq, the newest last
    std::vector<RoomSnapshot> fresh;        // decoded since the game last took them
    std::vector<RoomEvent> events;          // arrived since the game last took them
    uint32_t lastSnapshotMs;                // the caller's tick when the newest came in
    bool anySnapshot;
    uint64_t bytesIn;                       // every payload received
    int snapshotsDropped;                   // failed to decode, or named a baseline not held
};

// A link that was never opened.
RoomLink roomLinkNone();

// False in a build without ENet, where no room can be reached.
bool roomLinkAvailable();

// Starts connecting to host:port (a name or an address) and remembers the
// token for the hello. False, with a line on the console, when ENet cannot
// start or the host has no address; the link is then kLinkLost.
bool roomLinkOpen(RoomLink& link, const char* host, int port, const uint8_t token[kRoomTokenBytes]);

// Once a frame: sends what waits, takes every datagram in without waiting.
// nowMs is the caller's clock, stamped on the newest snapshot.
void roomLinkPoll(RoomLink& link, uint32_t nowMs);

// The newest snapshot held, or null.
const RoomSnapshot* roomLinkNewest(const RoomLink& link);

// The snapshots (rising seq) and events that arrived since the last call,
// moved out into the caller's lists.
void roomLinkTakeSnapshots(RoomLink& link, std::vector<RoomSnapshot>& out);
void roomLinkTakeEvents(RoomLink& link, std::vector<RoomEvent>& out);

// Movement, unreliable and sequenced; its ackSnapshot is set here to the
// newest snapshot held. Actions, reliable. False when not in the room.
bool roomLinkSendInput(RoomLink& link, RoomInput in);
bool roomLinkSendAction(RoomLink& link, const RoomAction& a);

// Says goodbye to the server (when connected) and frees the host; the link
// is kLinkClosed. Harmless on a link never opened.
void roomLinkClose(RoomLink& link);

// Takes one received message in: the kind decides. Public for the tests.
void roomLinkReceive(RoomLink& link, const uint8_t* data, size_t len, uint32_t nowMs);
