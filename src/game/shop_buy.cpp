#include "game/shop_buy.h"

#include <cstdio>

#include "game/world.h"

static void needMore(int price) { snprintf(shopMsg, sizeof(shopMsg), "Нужно %d HIP!", price); }

// The messages are their own formats ("%%" is one percent sign), so each is
// printed as a literal.
void shopApply(int code) {
    Fighter& me = localPlayer();
    switch (code) {
    case kShopGrenade:
        if (hips >= kPriceGrenade) {
            hips -= kPriceGrenade;
            me.grenadeCount += 1;
            snprintf(shopMsg, sizeof(shopMsg), "Граната добавлена!");
        } else {
            needMore(kPriceGrenade);
        }
        break;
    case kShopAK:
        if (me.hasAK) {
            snprintf(shopMsg, sizeof(shopMsg), "Уже куплено!");
        } else if (hips >= kPriceAK) {
            hips -= kPriceAK;
            me.hasAK = true;
            snprintf(shopMsg, sizeof(shopMsg), "AK-47 разблокирован! Q — сменить.");
        } else {
            needMore(kPriceAK);
        }
        break;
    case kShopArmor:
        if (me.hasArmor) {
            snprintf(shopMsg, sizeof(shopMsg), "Уже куплено!");
        } else if (hips >= kPriceArmor) {
            hips -= kPriceArmor;
            me.hasArmor = true;
            snprintf(shopMsg, sizeof(shopMsg), "Броня надета! -30%% урон.");
        } else {
            needMore(kPriceArmor);
        }
        break;
    default: break;
    }
}
