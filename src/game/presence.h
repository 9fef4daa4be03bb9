// Being online during play: position reports, taking in what the receive
// thread collected, and the chat line.
#pragma once

#include <cstdint>

#include "game/world.h"

// Sends the player's position when more than 100 ms have passed since the
// last report.
void presenceReport(LoopState& s, uint32_t now);

// The online part of a frame at tick now: only while connected and playing,
// the position report and the intake.
void presenceFrame(LoopState& s, bool connected, uint32_t now);

// Applies the network's inboxes to the loop's copies under the network lock:
// all joins, then leaves, then moves (a move never creates a player), then
// the chat lines. Every report is stamped with now.
void presenceIntake(LoopState& s, uint32_t now);

// Appends a chat line, dropping the oldest past twenty.
void pushChatLine(const ChatMsg& m);

// The player pressed Enter on a non-empty chat line: send it, show it at
// once, close the chat.
void chatSendLine();
