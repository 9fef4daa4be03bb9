/*
 * Draws the overlay in window pixels. begin2D pushes both GL matrices, sets an orthographic view
 * with the origin at the top left and turns depth testing off. end2D pops both matrices and turns
 * depth testing back on, so the two calls must pair around every overlay draw. The rectangle and
 * text calls run between them, and each enables texturing or blending only around its own quads.
 */
#include "render/overlay.h"

#include <cmath>
#include <cstring>

#include "platform/gl.h"
#include "render/textures.h"

void begin2D(int width, int height) {
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are given as height, then 0, so y grows downward.
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void end2D() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
}

void rectVertices2D(float x, float y, float w, float h) {
    glVertex2f(x, y);
    glVertex2f(x + w, y);
    glVertex2f(x + w, y + h);
    glVertex2f(x, y + h);
}

void drawRect2D(float x, float y, float w, float h, float r, float g, float b, float a) {
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    rectVertices2D(x, y, w, h);
    glEnd();
    glEnable(GL_TEXTURE_2D);
}

// The glyph's textured quad, inside an open glBegin(GL_QUADS).
static void glyphVertices(char ch, float x, float y, float size) {
    // Control codes and every byte of a UTF-8 sequence have no glyph.
    if ((signed char)ch < 32) ch = '?';
    int gi = ch - 32;
    // Each cell is a sixteenth of the atlas wide and an eighth high. For example, 'A' (65) is
    // glyph 33 at column 1, row 2, so s starts at 0.0625 and t at 0.25.
    float sL = (float)(gi % 16) / 16.0f, tT = (float)(gi / 16) / 8.0f;
    float sR = sL + 0.0625f, tB = tT + 0.125f;
    glTexCoord2f(sL, tT); glVertex2f(x, y);
    glTexCoord2f(sR, tT); glVertex2f(x + size, y);
    glTexCoord2f(sR, tB); glVertex2f(x + size, y + size);
    glTexCoord2f(sL, tB); glVertex2f(x, y + size);
}

void drawChar2D(char ch, float x, float y, float size, float r, float g, float b) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texFont);
    glColor4f(r, g, b, 1);
    glBegin(GL_QUADS);
    glyphVertices(ch, x, y, size);
    glEnd();
    glDisable(GL_BLEND);
}

// Size 16 gives 14 pixels and size 12 gives 7; any size under 8 gives 0, which stacks every glyph
// on the first.
float textStep(float size) { return std::floor(size / 8.0f) * 7.0f; }

void drawText2D(const char* text, float x, float y, float size, float r, float g, float b) {
    if (!text[0]) return;
    // drawChar2D for each byte, the state they all share set once and the
    // quads in one batch, in the same order.
    float step = textStep(size);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, texFont);
    glColor4f(r, g, b, 1);
    glBegin(GL_QUADS);
    for (int i = 0; text[i]; i++) glyphVertices(text[i], x + (float)i * step, y, size);
    glEnd();
    glDisable(GL_BLEND);
}

float textWidth(const char* text, float size) { return textStep(size) * (float)strlen(text); }
