// The nine-slot hotbar of picked-up blocks.
#pragma once

// Stores one unit of an item: stacks on a slot with the same name, else takes
// the first free slot. False when nine other names fill the bar.
bool hotbarAdd(const char* name);
