/*
 * Updates the run and account globals when a zombie dies and when the shop reports a buy code.
 * Each kill feeds killsLvl, whose threshold killsNeeded grows by two at every gun upgrade. The
 * shop takes prices from hips and leaves its outcome in shopMsg for the caller to show.
 */
#include "game/progression.h"

#include <cstdio>
#include <cstdlib>

#include "game/world.h"

void rewardKill(bool boss, float x, float z) {
    totalKills += 1;
    killsLvl += 1;
    hips += boss ? 10 : 1;
    // The flash is only raised to 2.0, never shortened when already longer.
    if (boss && upgradeFlash < 2.0f) upgradeFlash = 2.0f;

    // Runs after the boss flash on purpose: an upgrading boss kill shows 1.8.
    if (killsLvl >= killsNeeded) {
        killsLvl = 0;
        // With killsNeeded at 3, the upgrade resets the count and the next one needs 5 kills, then
        // 7.
        killsNeeded += 2;
        gunDmg += 2;
        gunLevel += 1;
        upgradeFlash = 1.8f;
        // Victory is checked only at an upgrade, so past wave 24 the run is won at the next
        // level-up, not at any kill.
        if (waveNum > 24) gameWon = true;
    }

    // 15 %; the kind is drawn only when something drops.
    if (rand() % 100 <= 14) {
        Drop d = {};
        d.x = x;
        d.y = 0.3f;
        d.z = z;
        d.life = 20.0f;
        d.alive = true;
        // The kind is an even draw between a health and a grenade pickup.
        d.kind = rand() % 2 == 0 ? kDropHealth : kDropGrenade;
        drops.push_back(d);
    }
}

// Writes the missing-funds message, naming the price.
static void needMore(int price) { snprintf(shopMsg, sizeof(shopMsg), "Нужно %d HIP!", price); }

// The messages are their own formats ("%%" is one percent sign), so each is
// printed as a literal.
void shopApply(int code) {
    switch (code) {
    // Grenades have no ownership check: each buy adds one more while the HIP lasts.
    case kShopGrenade:
        if (hips >= kPriceGrenade) {
            hips -= kPriceGrenade;
            grenadeCount += 1;
            snprintf(shopMsg, sizeof(shopMsg), "Граната добавлена!");
        } else {
            needMore(kPriceGrenade);
        }
        break;
    case kShopAK:
        // An owned item is reported without charging anything.
        if (hasAK) {
            snprintf(shopMsg, sizeof(shopMsg), "Уже куплено!");
        } else if (hips >= kPriceAK) {
            hips -= kPriceAK;
            hasAK = true;
            snprintf(shopMsg, sizeof(shopMsg), "AK-47 разблокирован! Q — сменить.");
        } else {
            needMore(kPriceAK);
        }
        break;
    case kShopArmor:
        if (hasArmor) {
            snprintf(shopMsg, sizeof(shopMsg), "Уже куплено!");
        } else if (hips >= kPriceArmor) {
            hips -= kPriceArmor;
            hasArmor = true;
            snprintf(shopMsg, sizeof(shopMsg), "Броня надета! -30%% урон.");
        } else {
            needMore(kPriceArmor);
        }
        break;
    default: break;
    }
}
