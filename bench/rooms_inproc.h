// bench_rooms' measurements of the server's rooms inside the benchmark's own
// process: the downstream bytes of a crowded room and how many rooms one
// core ticks on time. Kept apart from the game's side of bench_rooms: the
// server's rooms and the game name some records alike, so each half sees
// only its own headers.
#pragma once

#include <cstddef>
#include <string>

// What one player of a room receives, through real ENet hosts on loopback.
struct BandwidthFigures {
    bool measured = false;
    std::string why;                   // when not measured
    int zombies = 0;                   // living, held at this count
    int players = 0;
    double seconds = 0;                // of room time counted
    double wireBytesPerSec = 0;        // a player's: ENet's datagrams with UDP/IP headers
    double messageBytesPerSec = 0;     // the room's messages as queued, before ENet
    double datagramsPerSec = 0;
    double snapshotMeanBytes = 0;      // one encoded snapshot, before the range coder
    size_t snapshotMostBytes = 0;
    size_t overOneDatagram = 0;        // snapshots too large for one datagram (ENet fragments them)
    size_t snapshots = 0;
};

// A room of `players` bots (botPlay) with `zombies` living zombies chasing
// them, ticked for `seconds` of room time after a warm-up; every snapshot a
// delta against the one `ackBehind` snapshots back.
BandwidthFigures benchBandwidth(int zombies, int players, int ackBehind, double seconds);

struct CapacityTrial {
    int rooms;
    double p99LateMs, maxLateMs, meanWorkMs;   // on a core of its own; maxLateMs: the wall's p99
    bool held;
};

struct CapacityFigures {
    bool measured = false;
    std::string why;
    int rooms = 0;                     // the most whose ticks held in the search
    double p99LateMs = 0, maxLateMs = 0;   // of the final run at that count, on a core of its own
    double wallP99LateMs = 0, wallMaxLateMs = 0;   // the same on the wall clock, the machine's other work in it
    double p99WorkMs = 0, maxWorkMs = 0;   // one tick of every room
    double runSeconds = 0;
    double rssPerRoomKiB = 0;
    double zombiesPerRoom = 0;         // living, mean over the final run
    int waveAtEnd = 0;                 // lowest wave of any room at the end
    double roomTickUs = 0;             // one room's tick, four bots' turns included
    std::string trials;                // the search, count by count
};

// Rooms of four bots at wave `wave`, ticked together at kRoomTickHz on this
// thread as the server's loop does; the most rooms with p99 lateness under
// lateMs, searched for `searchSeconds` at most, then run for runSeconds.
CapacityFigures benchCapacity(int wave, double lateMs, double searchSeconds, double runSeconds, int mostRooms);

// The most rooms the server itself opens at once.
int benchServerRoomsMost();
