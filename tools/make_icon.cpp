// Writes the game's icon as a PNG of the size asked for: the crate texture
// the world is built of, with the name's first letter stamped on it. The
// game ships no image files, and its icon comes from the same code.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/textures.h"

namespace {

const int kMinSize = 16;
const int kMaxSize = 1024;
const int kSeed = 42;                 // the game's own seed: the same crate
const int kGlyphCells = 8;            // font8x8 glyphs are 8 x 8
const int kFirstGlyphCode = 32;
const char kLetter = 'B';
const int kRgb = 3;
const int kRgba = 4;
const unsigned char kOpaque = 255;
const unsigned char kInk[3] = {150, 20, 20};   // the player's blood red
const int kMarginCells = 2;           // letter inset, in texture cells of the 8 x 8 grid

bool glyphBit(char c, int gx, int gy) {
    unsigned char row = font8x8[(c - kFirstGlyphCode) * kGlyphCells + gy];
    return (row >> (kGlyphCells - 1 - gx)) & 1;
}

bool writePng(const char* path, int size, const std::vector<unsigned char>& rgba) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; y++) png_write_row(png, &rgba[static_cast<size_t>(y) * size * kRgba]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int size = argc == 3 ? atoi(argv[1]) : 0;
    if (size < kMinSize || size > kMaxSize) {
        fprintf(stderr, "[Icon] Usage: %s SIZE OUT.png (SIZE %d..%d)\n", argv[0], kMinSize, kMaxSize);
        return 2;
    }
    srand(kSeed);
    std::vector<unsigned char> tex(kTexBytes);
    for (int t = 0; t <= kTexCrate; t++) makeTexturePixels(t, tex.data());

    // The letter fills the crate's middle on a grid of glyph-sized cells.
    const int grid = kGlyphCells + 2 * kMarginCells;
    std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * kRgba);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const unsigned char* src = &tex[((y * kTexSize / size) * kTexSize + x * kTexSize / size) * kRgb];
            unsigned char* out = &rgba[(static_cast<size_t>(y) * size + x) * kRgba];
            int gx = x * grid / size - kMarginCells, gy = y * grid / size - kMarginCells;
            bool ink = gx >= 0 && gy >= 0 && gx < kGlyphCells && gy < kGlyphCells && glyphBit(kLetter, gx, gy);
            for (int c = 0; c < kRgb; c++) out[c] = ink ? kInk[c] : src[c];
            out[kRgb] = kOpaque;
        }
    if (!writePng(argv[2], size, rgba)) {
        fprintf(stderr, "[Icon] Cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
