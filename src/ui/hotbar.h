// The nine-slot hotbar of picked-up blocks.
#pragma once

#include <cstdint>

// Stores one unit of an item: stacks on a slot with the same name, else takes
// the first free slot. False when nine other names fill the bar.
bool hotbarAdd(const char* name);

// The icon texture of an item name.
uint32_t itemTexOf(const char* name);

// Left edge of slot i and the bar's top edge, in window pixels.
float hotbarSlotX(int i);
float hotbarTop();

// Draws the bar; between begin2D and end2D.
void drawHotbar();
