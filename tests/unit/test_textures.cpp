/*
 * Checks the six procedural world textures and the 8 x 8 font. `makeTexturePixels` draws from the
 * C library `rand` sequence, so `startupTextures` seeds it and builds the textures in order. The
 * tests then replay the same seed to predict each pixel's noise value and where each feature lies.
 * Any extra or missing draw shifts every texture after it, which the test against a replayed
 * sequence catches. The font half compares the glyph table with sample glyphs and checks that
 * `makeFontAtlas` puts each glyph's bits in its own cell.
 */
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "render/textures.h"

namespace {

// Colour with int channels, so the sentinel -1 can mean "no feature colour".
struct Rgb {
    int r, g, b;
};
bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

using Tex = std::vector<unsigned char>;

// The six world textures as start-up makes them: srand(42), then in order.
std::vector<Tex> startupTextures(unsigned seed = 42) {
    srand(seed);
    // Each texture holds `kTexBytes` bytes, filled in place.
    std::vector<Tex> out(kTextureCount, Tex(kTexBytes));
    for (int i = 0; i < kTextureCount; i++) makeTexturePixels(i, out[i].data());
    return out;
}

Rgb pixel(const Tex& t, int x, int y) {
    // 64 pixels per row, three bytes per pixel, red first.
    const unsigned char* p = &t[(y * 64 + x) * 3];
    return {p[0], p[1], p[2]};
}

const Rgb kGrassSpot = {35, 100, 25};
const Rgb kCrateLine = {100, 60, 20};
const Rgb kMortar = {80, 80, 80};
const Rgb kLogStripe = {70, 40, 10};

// The frame on all four edges and a cross through 32.
bool onCrateLine(int x, int y) { return x == 0 || x == 63 || x == 32 || y == 0 || y == 63 || y == 32; }
// Horizontal joints every 16 rows, vertical joints only at four columns.
bool onMortar(int x, int y) { return y % 16 == 0 || x == 0 || x == 24 || x == 32 || x == 56; }
// Two dark columns in each 16-column band, at offsets 0 and 1.
bool onLogStripe(int x, int) { return x % 16 == 0 || x % 16 == 1; }

// One noise draw per pixel, row by row; grass takes 16 more for its spots.
struct NoiseRule {
    // Index of the texture in `startupTextures`' result.
    int which;
    // Position in the replayed draw sequence of this texture's first pixel. Grass uses draws 0 to
    // 4095, its spots the next 16, and each later texture starts 4096 further on.
    int firstDraw;
    // Noise is draw % mod + bias, added to every channel of the base. For grass, n runs from -10
    // to 9.
    int mod, bias;
    Rgb base;
    Rgb feature;
    // With no function, a pixel counts as a feature when its colour equals `feature`. This is
    // reliable because grass noise keeps red between 40 and 59, never 35. The leaves and player
    // sentinel -1 matches no byte.
    bool (*onFeature)(int x, int y);   // null: the grass spots, checked apart
};

const NoiseRule kRules[] = {
    {kTexGrass, 0, 20, -10, {50, 140, 40}, kGrassSpot, nullptr},
    {kTexCrate, 4096 + 16, 15, 0, {160, 100, 40}, kCrateLine, onCrateLine},
    {kTexStone, 2 * 4096 + 16, 30, 0, {120, 120, 120}, kMortar, onMortar},
    {kTexLog, 3 * 4096 + 16, 20, 0, {100, 60, 15}, kLogStripe, onLogStripe},
    {kTexLeaves, 4 * 4096 + 16, 30, 0, {20, 120, 20}, {-1, -1, -1}, nullptr},
    {kTexPlayer, 5 * 4096 + 16, 20, -10, {180, 30, 30}, {-1, -1, -1}, nullptr},
};

// Each non-feature pixel must equal its base plus its own draw's noise. Every noise value must
// occur, and each texture with a feature colour must show it somewhere.
TEST(TextureTest, EveryPixelIsItsNoiseDrawOrItsDrawnFeature) {
    std::vector<Tex> tex = startupTextures();
    srand(42);
    // One more draw than start-up uses, so the last entry is the first draw after it.
    std::vector<int> draws(6 * 4096 + 16 + 1);
    for (int& d : draws) d = rand();
    // Start-up continues from here with the grass; nothing may be left over
    // or drawn twice.
    srand(42);
    startupTextures();
    // After start-up the next `rand()` must be that extra draw: start-up used exactly 6 x 4096 +
    // 16 draws.
    EXPECT_EQ(rand(), draws.back());

    for (const NoiseRule& rule : kRules) {
        SCOPED_TRACE(rule.which);
        std::set<int> noiseValues;
        int features = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                Rgb px = pixel(tex[rule.which], x, y);
                bool feature = rule.onFeature ? rule.onFeature(x, y) : px == rule.feature;
                if (feature) {
                    ASSERT_TRUE(px == rule.feature) << x << "," << y;
                    features++;
                    continue;
                }
                // Row-major position y * 64 + x within this texture's run of draws.
                int n = draws[rule.firstDraw + y * 64 + x] % rule.mod + rule.bias;
                ASSERT_TRUE(px == (Rgb{rule.base.r + n, rule.base.g + n, rule.base.b + n}))
                    << x << "," << y << " got " << px.r << " " << px.g << " " << px.b;
                noiseValues.insert(n);
            }
        // All `mod` values must occur, so a wrong modulus or bias cannot pass by chance.
        EXPECT_EQ((int)noiseValues.size(), rule.mod);   // the whole noise range shows up
        if (rule.feature.r >= 0) {
            EXPECT_GT(features, 0);
        }
    }
}

TEST(TextureTest, SameSeedSameTexturesAndNoTwoAlike) {
    // Two runs with the default seed must match each other. No texture may equal any earlier one.
    std::vector<Tex> a = startupTextures(), b = startupTextures();
    for (int i = 0; i < kTextureCount; i++) {
        EXPECT_EQ(a[i], b[i]) << i;
        for (int j = 0; j < i; j++) EXPECT_NE(a[i], a[j]) << i << " vs " << j;
    }
}

TEST(TextureTest, LogStripesAreTwoPixelsWideFromColumnZero) {
    Tex log = startupTextures()[kTexLog];
    std::vector<int> stripeColumns;
    for (int x = 0; x < 64; x++) {
        int dark = 0;
        // The stripe colour lies below every log noise value (red 100 to 119 vs 70), so only
        // stripe pixels are counted.
        for (int y = 0; y < 64; y++) dark += pixel(log, x, y) == kLogStripe;
        if (dark) {
            EXPECT_EQ(dark, 64) << "stripe " << x << " runs the full height";
            stripeColumns.push_back(x);
        }
    }
    // Both columns of each pair, at 0, 16, 32 and 48.
    EXPECT_EQ(stripeColumns, (std::vector<int>{0, 1, 16, 17, 32, 33, 48, 49}));
}

TEST(TextureTest, StoneMortarJointsRunTheFullHeight) {
    Tex stone = startupTextures()[kTexStone];
    std::vector<int> rows, cols;
    for (int i = 0; i < 64; i++) {
        bool fullRow = true, fullCol = true;
        for (int j = 0; j < 64; j++) {
            // One pass checks row i and column i together.
            fullRow = fullRow && pixel(stone, j, i) == kMortar;
            fullCol = fullCol && pixel(stone, i, j) == kMortar;
        }
        if (fullRow) rows.push_back(i);
        if (fullCol) cols.push_back(i);
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 16, 32, 48}));
    EXPECT_EQ(cols, (std::vector<int>{0, 24, 32, 56}));
}

TEST(TextureTest, CrateHasAFrameAndACross) {
    Tex crate = startupTextures()[kTexCrate];
    for (int i = 0; i < 64; i++) {
        EXPECT_TRUE(pixel(crate, i, 0) == kCrateLine);
        EXPECT_TRUE(pixel(crate, i, 63) == kCrateLine);
        EXPECT_TRUE(pixel(crate, 0, i) == kCrateLine);
        EXPECT_TRUE(pixel(crate, 63, i) == kCrateLine);
        EXPECT_TRUE(pixel(crate, 32, i) == kCrateLine);
        EXPECT_TRUE(pixel(crate, i, 32) == kCrateLine);
    }
    // Two pixels off the lines must not be line-coloured.
    EXPECT_FALSE(pixel(crate, 31, 31) == kCrateLine);
    EXPECT_FALSE(pixel(crate, 1, 62) == kCrateLine);
}

// The dark patches are exactly eight 5 x 5 squares round centres drawn after
// the noise, wrapping over the edges so the ground tiles.
TEST(TextureTest, GrassSpotsWrapAcrossTheEdges) {
    int seedsWithAnEdgeSpot = 0;
    // Several seeds, so that some spot centre lands within 2 of an edge.
    for (unsigned seed = 1; seed <= 42; seed++) {
        SCOPED_TRACE(seed);
        Tex grass = startupTextures(seed)[kTexGrass];
        srand(seed);
        // Skips the grass noise draws; the next 16 draws are the eight spot centres.
        for (int i = 0; i < 4096; i++) rand();
        bool expect[64][64] = {};
        bool edge = false;
        for (int s = 0; s < 8; s++) {
            int cx = rand() % 64, cy = rand() % 64;
            edge = edge || cx < 2 || cx > 61 || cy < 2 || cy > 61;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++) expect[(cy + dy + 64) % 64][(cx + dx + 64) % 64] = true;
        }
        seedsWithAnEdgeSpot += edge;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                ASSERT_EQ(pixel(grass, x, y) == kGrassSpot, expect[y][x]) << x << "," << y;
    }
    // Proves the wrapping was actually exercised for at least one seed.
    EXPECT_GT(seedsWithAnEdgeSpot, 0);
}

// ---- font ----

const unsigned char* glyph(char c) { return font8x8 + 8 * (c - 32); }

TEST(FontTest, SampleGlyphsAreUprightAndLeftToRight) {
    const unsigned char bang[8] = {0x18, 0x18, 0x18, 0x18, 0x00, 0x00, 0x18, 0x00};
    const unsigned char a[8] = {0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00};
    EXPECT_EQ(memcmp(glyph('!'), bang, 8), 0);
    EXPECT_EQ(memcmp(glyph('A'), a, 8), 0);
}

TEST(FontTest, SpaceAndDeleteBlankEveryPrintableGlyphDrawnAndDistinct) {
    static const unsigned char blank[8] = {};
    EXPECT_EQ(memcmp(glyph(' '), blank, 8), 0);
    // Entry 95 is character 127, the last of the 96 glyphs.
    EXPECT_EQ(memcmp(font8x8 + 8 * 95, blank, 8), 0);
    std::set<std::vector<unsigned char>> seen;
    // Every printable glyph from `!` to `~` must have some bit set and must differ from all the
    // others.
    for (int c = 33; c <= 126; c++) {
        std::vector<unsigned char> g(glyph((char)c), glyph((char)c) + 8);
        EXPECT_NE(memcmp(g.data(), blank, 8), 0) << (char)c;
        EXPECT_TRUE(seen.insert(g).second) << (char)c << " looks like another glyph";
    }
}

// The atlas is 128 pixels wide with four bytes per pixel. Every pixel must be opaque white or
// fully clear.
bool atlasOn(const std::vector<unsigned char>& atlas, int x, int y) {
    const unsigned char* p = &atlas[(y * 128 + x) * 4];
    bool on = p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
    bool off = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
    EXPECT_TRUE(on || off) << "pixel " << x << "," << y << " is neither white nor clear";
    return on;
}

TEST(FontTest, AtlasCellsFollowTheGlyphTable) {
    // Filled with 0x5A first, so any pixel `makeFontAtlas` leaves unwritten fails `atlasOn`'s
    // check.
    std::vector<unsigned char> atlas(kFontAtlasBytes, 0x5A);
    makeFontAtlas(atlas.data());
    struct Cell {
        char c;
        int col, row;
    };
    // A glyph's cell is (c - 32) % 16 across and (c - 32) / 16 down. For example, `A` is 65 → 33 →
    // column 1, row 2, and `~` is 126 → 94 → column 14, row 5.
    const Cell cells[] = {{'!', 1, 0}, {'0', 0, 1}, {'A', 1, 2}, {'O', 15, 2}, {'a', 1, 4}, {'~', 14, 5}};
    for (const Cell& cell : cells) {
        SCOPED_TRACE(cell.c);
        for (int j = 0; j < 8; j++)
            for (int k = 0; k < 8; k++)
                EXPECT_EQ(atlasOn(atlas, 8 * cell.col + k, 8 * cell.row + j), (glyph(cell.c)[j] >> (7 - k) & 1) == 1)
                    << k << "," << j;
    }
    // The top of the "A" is the two middle pixels of its cell's first row.
    EXPECT_TRUE(atlasOn(atlas, 8 + 3, 16));
    EXPECT_TRUE(atlasOn(atlas, 8 + 4, 16));
    EXPECT_FALSE(atlasOn(atlas, 8 + 2, 16));
    EXPECT_FALSE(atlasOn(atlas, 8 + 3, 16 + 7));

    // Nothing but the glyphs: space, delete and the two spare rows stay clear.
    int lit = 0, bits = 0;
    // Counts lit pixels over the whole 128 x 64 atlas.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) lit += atlasOn(atlas, x, y);
    // 768 bytes is the 96 glyphs x 8 rows. Equal counts mean each set bit lights exactly one
    // pixel.
    for (int i = 0; i < 768; i++)
        for (int b = 0; b < 8; b++) bits += font8x8[i] >> b & 1;
    EXPECT_EQ(lit, bits);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            // Space is cell (0, 0). Delete is cell (15, 5), i.e. x 120 to 127 and y 40 to 47. Six
            // rows of cells end at y 48, so everything below is spare.
            bool spaceCell = x < 8 && y < 8, deleteCell = x >= 120 && y >= 40 && y < 48;
            if (spaceCell || deleteCell || y >= 48) {
                ASSERT_FALSE(atlasOn(atlas, x, y)) << x << "," << y;
            }
        }
}

}  // namespace
