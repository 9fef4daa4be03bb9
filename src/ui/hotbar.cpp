#include "ui/hotbar.h"

#include <cstring>

#include "game/world.h"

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
