// What the shop's buy codes do to the account and the local player.
#pragma once

#include "ui/shop.h"

// Acts on a shop window's buy code (grenade, AK-47, armour). Checks balance
// and ownership itself and writes the outcome into shopMsg. Every other code
// (nothing, close) is the caller's, since closing differs between the menu
// shop and the in-game overlay.
void shopApply(int code);
