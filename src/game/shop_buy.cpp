/*
 * Sells the shop's goods either on this machine or through the server, depending on who keeps the
 * account's progress. shopApply turns a window code into a good. When progress is kept here,
 * buyHere checks ownership and balance and changes HIP and the fighter at once. Otherwise
 * shopApply sends one buy at a time over net and records it in shopOrder. shopFrame, run each
 * frame, takes the answer from net under its mutex and hands it to shopTakeAnswer, or gives the
 * order up after kShopAnswerWaitMs. shopAnswerText turns any outcome into the shop's line.
 */
#include "game/shop_buy.h"

#include <cstdio>
#include <mutex>

#include "audio/effects.h"
#include "core/goods.h"
#include "game/world.h"
#include "lang/lang.h"
#include "net/network.h"

const char kShopWaitingText[] = N_("Buying... waiting for the server");
const char kShopUnavailableText[] = N_("Service unavailable, try again later");

ShopOrder shopOrder = {};

// Any code other than the three buy codes gives kGoodCount, which shopApply treats as nothing to
// do.
int goodOfShopCode(int code) {
    switch (code) {
    case kShopGrenade: return kGoodGrenade;
    case kShopAK: return kGoodAK;
    case kShopArmor: return kGoodArmor;
    default: return kGoodCount;
    }
}

// The messages are their own formats ("%%" is one percent sign), so each is
// printed as a literal.
void shopAnswerText(const BuyResult& r, char* out, size_t cap) {
    if (r.ok) {
        switch (r.item) {
        case kGoodGrenade: snprintf(out, cap, "%s", tr("Grenade added!")); return;
        case kGoodAK: snprintf(out, cap, "%s", tr("AK-47 unlocked! Q — switch.")); return;
        // xgettext:no-c-format
        case kGoodArmor: snprintf(out, cap, "%s", tr("Armor on! -30% damage.")); return;
        default: snprintf(out, cap, "%s", tr("Bought!")); return;
        }
    }
    switch (r.reason) {
    case kBuyReasonNotEnough:
        // The price table is read only when the item is a real good; otherwise the line names no
        // sum.
        if (r.item >= 0 && r.item < kGoodCount) snprintf(out, cap, tr("Need %d HIP!"), kGoodPrice[r.item]);
        else snprintf(out, cap, "%s", tr("Not enough HIP!"));
        break;
    case kBuyReasonOwned: snprintf(out, cap, "%s", tr("Already owned!")); break;
    case kBuyReasonUnavailable: snprintf(out, cap, "%s", tr(kShopUnavailableText)); break;
    case kBuyReasonBusy: snprintf(out, cap, "%s", tr("The last purchase is still on its way, please wait")); break;
    case kBuyReasonBadItem: snprintf(out, cap, "%s", tr("No such item")); break;
    default: snprintf(out, cap, "%s", tr("Purchase failed")); break;
    }
}

// The till rings for a buy made, wherever it was checked.
static void purchaseHeard(const BuyResult& r) {
    if (r.ok) playFightSound(kSndPurchase);
}

void shopTakeAnswer(ShopOrder& order, const BuyResult& r, Fighter& me, char* out, size_t cap) {
    order.waiting = false;
    purchaseHeard(r);
    // Late or not, the answer is what the server did.
    if (r.ok && r.item == kGoodGrenade) me.grenadeCount += 1;
    shopAnswerText(r, out, cap);
}

bool shopOrderOverdue(const ShopOrder& order, uint32_t nowMs) {
    // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond counter:
    // sent at 4294967290 and now 4 gives 10.
    return order.waiting && (uint32_t)(nowMs - order.sentAtMs) >= kShopAnswerWaitMs;
}

// The game's own shop: balance and ownership checked here, the account's
// progress changed at once.
static BuyResult buyHere(int good) {
    Fighter& me = localPlayer();
    BuyResult r = {false, good, kBuyReasonDone};
    // Only the AK and the armour have kept flags; a null pointer means a grenade, which stacks and
    // is never refused as owned.
    bool* kept = good == kGoodAK ? &me.hasAK : good == kGoodArmor ? &me.hasArmor : nullptr;
    // Ownership is checked before the balance, so an owned AK reads "Already owned" even with too
    // few HIP.
    if (kept && *kept) {
        r.reason = kBuyReasonOwned;
    } else if (hips < kGoodPrice[good]) {
        r.reason = kBuyReasonNotEnough;
    } else {
        hips -= kGoodPrice[good];
        if (kept) *kept = true;
        else me.grenadeCount += 1;
        r.ok = true;
    }
    return r;
}

void shopApply(int code, uint32_t nowMs) {
    int good = goodOfShopCode(code);
    if (good == kGoodCount) return;
    if (progressKeeper == kKeptHere) {
        BuyResult r = buyHere(good);
        purchaseHeard(r);
        shopAnswerText(r, shopMsg, sizeof shopMsg);
        return;
    }
    // One buy at a time: the server would answer a second one "busy".
    if (shopOrder.waiting) {
        snprintf(shopMsg, sizeof shopMsg, "%s", tr(kShopWaitingText));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        // Clearing the flag before sending keeps an old answer still sitting in net from being
        // taken as this buy's.
        net.buyResultIn = false;
    }
    if (!session.online || session.lost || !net.buy(good)) {
        snprintf(shopMsg, sizeof shopMsg, "%s", tr(kShopUnavailableText));
        return;
    }
    // The order begins only once the buy has gone out; a failed send leaves shopOrder as it was.
    shopOrder = ShopOrder{true, good, nowMs};
    snprintf(shopMsg, sizeof shopMsg, "%s", tr(kShopWaitingText));
}

void shopFrame(uint32_t nowMs) {
    BuyResult r = {};
    bool in = false;
    {
        std::lock_guard<std::mutex> lock(net.mtx);
        // The answer is copied and its flag cleared under one lock, so each answer is taken once.
        if (net.buyResultIn) {
            in = true;
            r = net.buyResult;
            net.buyResultIn = false;
        }
    }
    if (in) {
        shopTakeAnswer(shopOrder, r, localPlayer(), shopMsg, sizeof shopMsg);
        printf("[SHOP] The server's answer to buying %s: %s\n",
               r.item >= 0 && r.item < kGoodCount ? kGoodWireName[r.item] : "(unknown)",
               r.reason < kBuyReasonUnknown ? kBuyReasonWord[r.reason] : "(unknown)");
    } else if (shopOrderOverdue(shopOrder, nowMs)) {
        // Giving up only ends the wait: an answer that comes later is still taken by the branch
        // above and applied.
        shopOrder.waiting = false;
        snprintf(shopMsg, sizeof shopMsg, "%s", tr(kShopUnavailableText));
        printf("[SHOP] No answer from the server to a buy\n");
    }
}
