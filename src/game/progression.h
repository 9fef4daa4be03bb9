// Growth within a run and across runs: kill rewards, gun upgrades, victory,
// the HIP currency and what the shop's result codes buy.
#pragma once

// What the shop window reports: nothing, close (or back), or a buy button.
enum ShopCode {
    kShopNothing = 0,
    kShopClose = 1,
    kShopGrenade = 2,
    kShopAK = 3,
    kShopArmor = 4,
};

// Prices in HIP.
const int kPriceGrenade = 10;
const int kPriceAK = 100;
const int kPriceArmor = 50;

// Once per killed zombie, whoever killed it. Counts the kill, pays HIP, may
// upgrade the gun (and win the run from wave 25 on) and may leave a pickup.
void rewardKill(bool boss, float x, float z);

// Acts on a shop window's buy code (grenade, AK-47, armour). Checks balance
// and ownership itself and writes the outcome into shopMsg. Every other code
// (nothing, close) is the caller's, since closing differs between the menu
// shop and the in-game overlay.
void shopApply(int code);
