// The nine-slot hotbar of picked-up blocks: what it holds, the chosen slot,
// and what a picked-up block adds to it. ui/hotbar draws it.
#pragma once

#include "core/records.h"
#include "ui/hotbar.h"

// The bar's slots and the selected one.
extern HotbarSlot hotbar[kHotbarSlots];
extern int hotbarSel;

// Stores one unit of an item: stacks on a slot with the same name, else takes
// the first free slot. False when nine other names fill the bar.
bool hotbarAdd(const char* name);

// The item a picked-up block becomes: by its texture where it has one, else
// by its scene name when that is an item's name; "stone" otherwise.
const char* boxItemName(const Box& b);
