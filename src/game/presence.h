// Being online during play: position reports, taking in what the receive
// thread collected, and the chat line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/world.h"
#include "net/network.h"

// The most other players shown at once: as many as a full inbox can name.
// Past it a join is turned away rather than someone already shown dropped:
// a flood of made-up names then cannot push out the players one is
// watching, and a player turned away shows on joining again.
const size_t kMaxRemotePlayers = kNetMaxInbox;

// Sends the player's position when more than 100 ms have passed since the
// last report.
void presenceReport(LoopState& s, uint32_t now);

// The online part of a frame at tick now: only while live (signed in online,
// joined and connected: sessionLive) and playing, the position report and
// the intake.
void presenceFrame(LoopState& s, bool live, uint32_t now);

// Applies the network's inboxes to the loop's copies under the network lock:
// all joins, then leaves, then moves (a move never creates a player), then
// the chat lines. Every report is stamped with now. Players who joined in
// this batch and would take the count past kMaxRemotePlayers are turned
// away, the latest first, with a line on the console.
void presenceIntake(LoopState& s, uint32_t now);

// Appends a chat line, dropping the oldest past twenty.
void pushChatLine(const ChatMsg& m);

// The player pressed Enter on a non-empty chat line: send it when signed in
// online (marked not delivered when it cannot go), show it at once, close
// the chat.
void chatSendLine();
