/*
 * Draws the hotbar with immediate-mode OpenGL. For each slot it draws a filled square and four
 * edge strips in one untextured quad batch, then the item's blended icon, its count and the slot's
 * digit. Last, it draws the selected item's name centred above the bar. Slot positions come from
 * hotbarSlotRect with the window size sw, sh and gUiScale, so the drawing and
 * hotbarSlotX/hotbarTop agree. itemTexOf looks an item name up in a fixed table of names and
 * textures.
 */
#include "ui/hotbar.h"

#include <cstdio>
#include <cstring>

#include "platform/gl.h"
#include "render/overlay.h"
#include "render/textures.h"
#include "ui/layout.h"
#include "ui/ui.h"

// Inside a slot, at scale 1: its edge, the icon's inset, the small text.
static const float kEdge = 2, kIconInset = 6, kCountSize = 8, kDigitInset = 3, kNameSize = 16, kNameGap = 6;

// Every item there is, with its icon.
struct ItemKind {
    const char* name;
    // A pointer to the texture handle, so the handle's value is read at lookup rather than when
    // the table is built.
    const uint32_t* tex;
};
static const ItemKind kItems[] = {
    {"crate", &texCrate},
    {"stone", &texStone},
    {"log", &texLog},
    {"leaves", &texLeaves},
    {"grass", &texGrass},
};

uint32_t itemTexOf(const char* name) {
    for (const ItemKind& k : kItems)
        if (strcmp(name, k.name) == 0) return *k.tex;
    // An unknown name falls back to the crate texture, so every non-empty slot still draws an
    // icon.
    return texCrate;
}

float hotbarSlotX(int i) { return hotbarSlotRect(i, sw, sh, gUiScale).x; }
// All slots share one top edge, so slot 0's y stands for the whole bar.
float hotbarTop() { return hotbarSlotRect(0, sw, sh, gUiScale).y; }

void drawHotbar(const HotbarSlot* slots, int selected) {
    float k = gUiScale;
    for (int i = 0; i < kHotbarSlots; i++) {
        const HotbarSlot& s = slots[i];
        UiRect r = hotbarSlotRect(i, sw, sh, k);
        float x = r.x, y0 = r.y, slot = r.w, edge = kEdge * k, inset = kIconInset * k;
        bool chosen = selected == i;
        // The slot and its four edges: drawRect2D five times over, with
        // texturing switched off once around them and one batch.
        glDisable(GL_TEXTURE_2D);
        // Texturing is off inside this batch, so the quads take only the flat colours set with
        // glColor4f.
        glBegin(GL_QUADS);
        if (chosen) glColor4f(0.3f, 0.35f, 0.5f, 1);
        else glColor4f(0.1f, 0.1f, 0.12f, 1);
        rectVertices2D(x, y0, slot, slot);
        // The edges are white around the selected slot and grey (0.45) around the others.
        float v = chosen ? 1.0f : 0.45f;
        glColor4f(v, v, v, 1);
        // Top, bottom, left and right strips, each edge thick; the corner squares are drawn twice.
        rectVertices2D(x, y0, slot, edge);
        rectVertices2D(x, y0 + slot - edge, slot, edge);
        rectVertices2D(x, y0, edge, slot);
        rectVertices2D(x + slot - edge, y0, edge, slot);
        glEnd();
        glEnable(GL_TEXTURE_2D);

        // An item name whose first character is NUL marks an empty slot: no icon and no count.
        if (s.item[0]) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // The icon is inset by kIconInset * k on each side. Blending lets its alpha show the
            // slot behind it.
            glBindTexture(GL_TEXTURE_2D, itemTexOf(s.item));
            glColor4f(1, 1, 1, 1);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0); glVertex2f(x + inset, y0 + inset);
            glTexCoord2f(1, 0); glVertex2f(x + slot - inset, y0 + inset);
            glTexCoord2f(1, 1); glVertex2f(x + slot - inset, y0 + slot - inset);
            glTexCoord2f(0, 1); glVertex2f(x + inset, y0 + slot - inset);
            glEnd();
            glDisable(GL_BLEND);
            // A count of 1 is not shown.
            if (s.count > 1) {
                char num[12];   // room for any int
                snprintf(num, sizeof num, "%d", s.count);
                float size = kCountSize * k;
                // The count is right-aligned kDigitInset * k from the slot's right edge, sits just
                // above the bottom edge, and is drawn in pale yellow (1, 1, 0.5).
                drawText2D(num, x + slot - textWidth(num, size) - kDigitInset * k, y0 + slot - size - edge, size, 1,
                           1, 0.5f);
            }
        }
        // Slot i is labelled with the digit i + 1; with nine slots this stays a single character
        // from '1' to '9'.
        char digit[2] = {(char)('1' + i), 0};
        drawText2D(digit, x + kDigitInset * k, y0 + kDigitInset * k, kCountSize * k, 0.5f, 0.5f, 0.5f);
    }
    const HotbarSlot& sel = slots[selected];
    float size = kNameSize * k;
    // The selected item's name is centred across the window, kNameGap * k above the bar's top.
    if (sel.item[0])
        drawText2D(sel.item, ((float)sw - textWidth(sel.item, size)) / 2, hotbarTop() - size - kNameGap * k, size, 1, 1,
                   1);
}
