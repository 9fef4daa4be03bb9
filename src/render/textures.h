// The world textures and the overlay font, generated at start-up: the game
// ships no image files. Pixel generation is kept apart from the GL upload so
// the pixels can be checked without a window.
#pragma once

#include <cstdint>

// World textures, in the order they are generated (the order fixes which
// rand() draws each one gets).
enum {
    kTexGrass,
    kTexCrate,
    kTexStone,
    kTexLog,
    kTexLeaves,
    kTexPlayer,
    kTextureCount
};

const int kTexSize = 64;                               // world textures are 64 x 64 RGB
const int kTexBytes = kTexSize * kTexSize * 3;         // 12 288
const int kFontAtlasW = 128;                           // 16 cells of 8 px
const int kFontAtlasH = 64;                            // 6 rows of 8 px, the rest blank
const int kFontAtlasBytes = kFontAtlasW * kFontAtlasH * 4;

// The textures' GL names; 0 until created (and whenever there is no context).
extern uint32_t texGrass, texCrate, texStone, texLog, texLeaves, texPlayer, texFont;

// 8 x 8 glyphs for codes 32..127, glyph g for code 32 + g; byte j is pixel
// row j (top first), bit 7 the leftmost pixel.
extern const unsigned char font8x8[96 * 8];

void setPixel(unsigned char* buffer, int x, int y, unsigned char r, unsigned char g, unsigned char b);

// Fills a 64 x 64 RGB buffer with world texture `which` (kTexGrass..kTexPlayer),
// drawing from rand(); call them in enum order after srand(42) for the
// game's textures.
void makeTexturePixels(int which, unsigned char* rgb);

// The 128 x 64 RGBA font atlas: glyph g in the cell at column g % 16, row
// g / 16; set pixels white and opaque, the rest transparent black.
void makeFontAtlas(unsigned char* rgba);

// Uploads a 64 x 64 RGB buffer as a new nearest-filtered texture; it stays bound.
uint32_t makeTexture(unsigned char* buffer);

// Needs a current GL context. Generates and uploads the six world textures
// into texGrass .. texPlayer.
void createTextures();
// Needs a current GL context. Builds and uploads the font atlas into texFont.
void createFontTexture();
