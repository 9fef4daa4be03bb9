// The nine-slot hotbar of picked-up blocks, as drawn: its slots' places,
// the items' icons. What it holds is the game's (game/hotbar).
#pragma once

#include <cstdint>

#include "core/records.h"

const int kHotbarSlots = 9;

// The icon texture of an item name; the crate's for a name it does not know.
uint32_t itemTexOf(const char* name);

// Left edge of slot i and the bar's top edge, in window pixels.
float hotbarSlotX(int i);
float hotbarTop();

// Draws the bar's kHotbarSlots slots with `selected` marked; between
// begin2D and end2D.
void drawHotbar(const HotbarSlot* slots, int selected);
