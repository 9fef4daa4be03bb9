// The shop's goods: what each costs and how the wire names it. The game's
// shop and the server, which checks an online account's purchases, read
// the same table.
#pragma once

#include <cstring>

enum Good {
    kGoodGrenade = 0,   // one more grenade for the run (or the next one)
    kGoodAK,            // kept: the AK-47
    kGoodArmor,         // kept: the armour
    kGoodCount,
};

// Prices in HIP.
const int kPriceGrenade = 10;
const int kPriceAK = 100;
const int kPriceArmor = 50;
const int kGoodPrice[kGoodCount] = {kPriceGrenade, kPriceAK, kPriceArmor};

const char* const kGoodWireName[kGoodCount] = {"grenade", "ak", "armor"};

// The good a wire name stands for, or kGoodCount for none.
inline int goodFromWireName(const char* name) {
    for (int g = 0; g < kGoodCount; ++g)
        if (name && strcmp(name, kGoodWireName[g]) == 0) return g;
    return kGoodCount;
}
