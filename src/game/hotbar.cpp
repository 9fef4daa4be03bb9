#include "game/hotbar.h"

#include <cstring>

#include "core/text.h"

HotbarSlot hotbar[kHotbarSlots] = {};
int hotbarSel = 0;

bool hotbarAdd(const char* name) {
    for (HotbarSlot& s : hotbar)
        if (s.item[0] && strcmp(s.item, name) == 0) {
            s.count++;
            return true;
        }
    for (HotbarSlot& s : hotbar)
        if (!s.item[0]) {
            memset(s.item, 0, sizeof s.item);
            copyText(s.item, sizeof s.item, name);
            s.count = 1;
            return true;
        }
    return false;
}

// The items a block can become, searched in this order, so equal texture
// names pick the earlier item.
static const char* const kBlockItems[] = {"crate", "stone", "log", "leaves"};

const char* boxItemName(const Box& b) {
    for (const char* item : kBlockItems)
        if (b.tex != 0 ? b.tex == itemTexOf(item) : strcmp(b.name, item) == 0) return item;
    return "stone";
}
