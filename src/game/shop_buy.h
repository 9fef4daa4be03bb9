// What the shop's buy codes do to the account and the local player. Offline
// (and online with a server that keeps no progress) the game sells itself;
// when the server keeps the account's progress, a buy is the server's to
// check: the game sends it and shows the answer, and only the server's
// progress line that follows changes HIP and the kept goods.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/protocol.h"
#include "sim/world.h"
#include "ui/shop.h"

// A buy the server has not answered by then is given up as unavailable.
const uint32_t kShopAnswerWaitMs = 10000;

extern const char kShopWaitingText[];
extern const char kShopUnavailableText[];

// A buy sent to the server, awaiting its answer.
struct ShopOrder {
    bool waiting;
    int good;                // a Good
    uint32_t sentAtMs;
};
extern ShopOrder shopOrder;

// The good a shop window's buy code stands for; kGoodCount for none.
int goodOfShopCode(int code);

// The shop's line for the outcome of a buy, as the shop has always said it.
void shopAnswerText(const BuyResult& r, char* out, size_t cap);

// The server's answer: the order is over, its line goes to out, and a
// grenade bought is one more for the fighter at once (the server gives the
// room's body its own). The HIP and the kept goods wait for the progress
// line.
void shopTakeAnswer(ShopOrder& order, const BuyResult& r, Fighter& me, char* out, size_t cap);

// An order unanswered for kShopAnswerWaitMs.
bool shopOrderOverdue(const ShopOrder& order, uint32_t nowMs);

// Acts on a shop window's buy code (grenade, AK-47, armour) and writes the
// outcome, or the waiting line, into shopMsg. Every other code (nothing,
// close) is the caller's, since closing differs between the menu shop and
// the in-game overlay.
void shopApply(int code, uint32_t nowMs);

// Once a frame: the server's answer to a buy, or its overdue silence.
void shopFrame(uint32_t nowMs);
