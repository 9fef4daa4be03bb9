// Flat rectangles and 8x8 bitmap text in window pixels over the 3D frame.
#pragma once

// Window pixels of a width x height window, origin top left.
void begin2D(int width, int height);
void end2D();
void drawRect2D(float x, float y, float w, float h, float r, float g, float b, float a);
// drawRect2D's four corners alone, inside an open glBegin(GL_QUADS): colour
// and texturing are the caller's, so runs of rectangles share one batch.
void rectVertices2D(float x, float y, float w, float h);
void drawChar2D(char ch, float x, float y, float size, float r, float g, float b);
// Advance per character: a whole multiple of 7 pixels.
float textStep(float size);
void drawText2D(const char* text, float x, float y, float size, float r, float g, float b);
// One advance per byte, so UTF-8 text counts each of its bytes.
float textWidth(const char* text, float size);
