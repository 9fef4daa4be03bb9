#include "ui/hotbar.h"

#include <cstdio>
#include <cstring>

#include "game/world.h"
#include "platform/gl.h"
#include "render/overlay.h"
#include "render/textures.h"

static const float kSlot = 50, kGap = 4;
static const float kBarWidth = 9 * kSlot + 8 * kGap;   // 482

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

// Every item there is, with its icon; blocks become only the first four
// (searched in this order, so equal texture names pick the earlier item).
struct ItemKind {
    const char* name;
    const uint32_t* tex;
    bool fromBlock;
};
static const ItemKind kItems[] = {
    {"crate", &texCrate, true},
    {"stone", &texStone, true},
    {"log", &texLog, true},
    {"leaves", &texLeaves, true},
    {"grass", &texGrass, false},
};

uint32_t itemTexOf(const char* name) {
    for (const ItemKind& k : kItems)
        if (strcmp(name, k.name) == 0) return *k.tex;
    return texCrate;
}

const char* boxItemName(const Box& b) {
    for (const ItemKind& k : kItems) {
        if (!k.fromBlock) continue;
        // By its texture where it has one, else by its scene name.
        if (b.tex != 0 ? b.tex == *k.tex : strcmp(b.name, k.name) == 0) return k.name;
    }
    return "stone";
}

float hotbarSlotX(int i) { return ((float)sw - kBarWidth) / 2 + (kSlot + kGap) * (float)i; }
float hotbarTop() { return (float)sh - kSlot - 8; }

void drawHotbar() {
    float y0 = hotbarTop();
    for (int i = 0; i < kHotbarSlots; i++) {
        const HotbarSlot& s = hotbar[i];
        float x = hotbarSlotX(i);
        bool selected = hotbarSel == i;
        // The slot and its four edges: drawRect2D five times over, with
        // texturing switched off once around them and one batch.
        glDisable(GL_TEXTURE_2D);
        glBegin(GL_QUADS);
        if (selected) glColor4f(0.3f, 0.35f, 0.5f, 1);
        else glColor4f(0.1f, 0.1f, 0.12f, 1);
        rectVertices2D(x, y0, kSlot, kSlot);
        float v = selected ? 1.0f : 0.45f;
        glColor4f(v, v, v, 1);
        rectVertices2D(x, y0, kSlot, 2);
        rectVertices2D(x, y0 + 48, kSlot, 2);
        rectVertices2D(x, y0, 2, kSlot);
        rectVertices2D(x + 48, y0, 2, kSlot);
        glEnd();
        glEnable(GL_TEXTURE_2D);

        if (s.item[0]) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glBindTexture(GL_TEXTURE_2D, itemTexOf(s.item));
            glColor4f(1, 1, 1, 1);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0); glVertex2f(x + 6, y0 + 6);
            glTexCoord2f(1, 0); glVertex2f(x + 44, y0 + 6);
            glTexCoord2f(1, 1); glVertex2f(x + 44, y0 + 44);
            glTexCoord2f(0, 1); glVertex2f(x + 6, y0 + 44);
            glEnd();
            glDisable(GL_BLEND);
            if (s.count > 1) {
                char num[12];   // room for any int
                snprintf(num, sizeof num, "%d", s.count);
                drawText2D(num, x + kSlot - textWidth(num, 8) - 3, y0 + kSlot - 8 - 2, 8, 1, 1, 0.5f);
            }
        }
        char digit[2] = {(char)('1' + i), 0};
        drawText2D(digit, x + 3, y0 + 3, 8, 0.5f, 0.5f, 0.5f);
    }
    const HotbarSlot& sel = hotbar[hotbarSel];
    if (sel.item[0]) drawText2D(sel.item, ((float)sw - textWidth(sel.item, 16)) / 2, y0 - 16 - 6, 16, 1, 1, 1);
}
