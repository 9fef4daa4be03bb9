// The nine-slot hotbar of picked-up blocks.
#pragma once

#include <cstdint>

#include "core/records.h"

const int kHotbarSlots = 9;

// The bar's slots and the selected one.
extern HotbarSlot hotbar[kHotbarSlots];
extern int hotbarSel;

// Stores one unit of an item: stacks on a slot with the same name, else takes
// the first free slot. False when nine other names fill the bar.
bool hotbarAdd(const char* name);

// The icon texture of an item name; the crate's for a name it does not know.
uint32_t itemTexOf(const char* name);

// The item a picked-up block becomes: by its texture where it has one, else
// by its scene name when that is an item's name; "stone" otherwise.
const char* boxItemName(const Box& b);

// Left edge of slot i and the bar's top edge, in window pixels.
float hotbarSlotX(int i);
float hotbarTop();

// Draws the bar; between begin2D and end2D.
void drawHotbar();
