// Other players between their reports: where each figure stands, which way
// it faces and how far into its stride it is at a local tick (ms). No window
// needed: the tick comes in as an argument.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "game/world.h"

// Figures are shown this far in the past, one report interval, so that the
// report to move towards has usually come in by the time it is needed.
const uint32_t kRemoteDelayMs = 100;
// A player not heard from for this long is shown standing.
const uint32_t kRemoteQuietMs = 5000;
// Two reports closer than this on the ground are the same spot: reports
// carry two decimals, so a player standing still sends the very same one.
const float kRemoteStillDistance = 0.01f;
// A walking figure's stride matches the local player's: its walk cycle over
// the ground it covers at walking speed, so the feet do not slide.
const float kRemoteStridePerUnit = kWalkCycleRate / kWalkSpeed;

struct RemoteSample {
    float x, y, z;      // feet
    float ry;           // degrees in [0, 360)
};

// A player who just joined: one report, taken in at now, standing.
RemotePlayer remoteJoined(const NetPlayer& p, uint32_t now);
// A new report taken in at now: the newest becomes the older one.
void remoteReported(RemotePlayer& r, const NetPlayer& p, uint32_t now);

// Where the figure is at now: kRemoteDelayMs behind, between the two
// reports, facing turned the short way round. With one report, or once the
// delayed moment is past the newest, it holds at the newest; before the
// older one, at the older one. Never beyond either.
RemoteSample remoteSample(const RemotePlayer& r, uint32_t now);

// Heard from within kRemoteQuietMs and the newest two reports apart on the
// ground: the figure is shown walking.
bool remoteWalking(const RemotePlayer& r, uint32_t now);

// The figure at now for drawing: its sample, with r.walkPhase advanced by
// the ground covered since it was last shown (0 while standing), and the
// spot it is shown at remembered in r.
RemoteSample remoteShow(RemotePlayer& r, uint32_t now);
