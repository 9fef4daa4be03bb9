/*
 * Checks how loadScene reads a farm layout file into the world's box table, where each line that
 * carries an object becomes one box. SceneTest builds on WorldTest and makes a fresh scratch
 * directory for every test. It writes the scene text into that directory and captures standard
 * output around each load, so the console summary can be compared along with the boxes. The tests
 * cover key matching, default values, the cap of 63 objects, reading long lines in pieces,
 * textures that depend on the box count, the shipped farm and the stream form.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/scene.h"
#include "unit/world_fixture.h"

namespace {

class SceneTest : public WorldTest {
protected:
    std::string dir;
    void SetUp() override {
        WorldTest::SetUp();
        // mkdtemp rewrites the trailing XXXXXX of this writable array in place and creates the
        // directory, so the template must be an array and not a literal; dir keeps a copy because
        // tmpl goes out of scope when SetUp returns.
        char tmpl[] = "/tmp/brakvel-scene-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    // The shell removes the whole scratch directory, so farm.json and anything else written there
    // go with it.
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    std::string write(const std::string& text) {
        // Every call overwrites the same farm.json, so a test that loads several times in a loop
        // only ever sees its latest text.
        std::string path = dir + "/farm.json";
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        return path;
    }
    std::string load(const std::string& text) {
        std::string path = write(text);
        // Capturing starts before the load so the "[Scene] Загружено N объектов" line can be
        // returned and compared.
        testing::internal::CaptureStdout();
        // world.boxCount is read back afterwards as the number of boxes taken from the file.
        loadScene(path.c_str(), world.boxes.data(), world.boxCount);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(SceneTest, MissingFileKeepsTheBuiltInLayoutSilently) {
    testing::internal::CaptureStdout();
    // With no file there, the 16 built-in boxes stay as they were and nothing is printed; box 7's
    // x and h are spot checks on that table.
    loadScene((dir + "/none.json").c_str(), world.boxes.data(), world.boxCount);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(world.boxCount, 16);
    EXPECT_EQ(world.boxes[7].x, 12);
    EXPECT_EQ(world.boxes[7].h, 0.9f);
}

TEST_F(SceneTest, OneLineObjectTakesItsKeysAndDefaults) {
    // The brackets and the trailing comma are tolerated, because only the line that holds the
    // object is read; any key left out keeps its default: y 0, colour 1, 1, 1, rotations 0 and
    // texture 0.
    std::string out = load("[\n  {\"name\": \"post\", \"x\": -22, \"z\": 5, \"w\": 0.3, \"h\": 1.2, \"d\": 0.3},\n]\n");
    EXPECT_EQ(out, "[Scene] Загружено 1 объектов из " + dir + "/farm.json\n");
    ASSERT_EQ(world.boxCount, 1);
    const Box& b = world.boxes[0];
    EXPECT_FLOAT_EQ(b.x, -22);
    EXPECT_FLOAT_EQ(b.y, 0);
    EXPECT_FLOAT_EQ(b.z, 5);
    EXPECT_FLOAT_EQ(b.w, 0.3f);
    EXPECT_FLOAT_EQ(b.h, 1.2f);
    EXPECT_FLOAT_EQ(b.d, 0.3f);
    EXPECT_EQ(b.r, 1); EXPECT_EQ(b.g, 1); EXPECT_EQ(b.b, 1);
    EXPECT_EQ(b.rx, 0); EXPECT_EQ(b.ry, 0); EXPECT_EQ(b.rz, 0);
    EXPECT_EQ(b.tex, 0u);
}

TEST_F(SceneTest, KeyMatchingFollowsTheQuotedKeyWithItsColon) {
    // Each case names a pointer to a Box field, so one loop can check a different field per line.
    // A key is found only as the quoted name directly followed by its colon, so "x" : 7 leaves x
    // at 0.
    struct Case { const char* line; float Box::*field; float expect; const char* why; } cases[] = {
        {"{\"name\":\"a\", \"rx\": 30}", &Box::r, 1, "\"r\" does not match inside \"rx\""},
        {"{\"name\":\"a\", \"rx\": 30}", &Box::rx, 30, "rx read"},
        {"{\"name\":\"a\", \"x\" : 7}", &Box::x, 0, "a blank before the colon hides the key"},
        {"{\"name\":\"a\", \"x\":   -3.5e1}", &Box::x, -35, "blanks after the colon, exponent"},
        {"{\"name\":\"a\", \"x\": 2, \"x\": 9}", &Box::x, 2, "first occurrence wins"},
        {"{\"name\":\"a\", \"w\": wide}", &Box::w, 1, "malformed number keeps the default"},
        {"{\"name\":\"a\", \"h\": inf}", &Box::h, 1, "non-finite sizes are not taken"},
        {"{\"name\":\"a\", \"b\": 0.25, \"ry\": 45}", &Box::b, 0.25f, "b read"},
        {"{\"name\":\"a\", \"b\": 0.25, \"ry\": 45}", &Box::ry, 45, "ry read"},
        {"{\"name\":\"a\", \"g\": 2}", &Box::g, 2, "colour above 1 kept"},
    };
    for (const Case& c : cases) {
        // Each pass rewrites the file, so the table holds just that one box.
        load(std::string(c.line) + "\n");
        ASSERT_EQ(world.boxCount, 1) << c.why;
        EXPECT_FLOAT_EQ(world.boxes[0].*c.field, c.expect) << c.why;
    }
}

TEST_F(SceneTest, PrettyPrintedObjectGivesAUnitBoxAtTheOrigin) {
    // Only the line holding "name" becomes a box, and the x and w keys on the later lines are
    // never seen, so the box keeps x 0 and w 1.
    load("[\n  {\n    \"name\": \"wall\",\n    \"x\": 4,\n    \"w\": 3\n  }\n]\n");
    ASSERT_EQ(world.boxCount, 1);
    EXPECT_EQ(world.boxes[0].x, 0);
    EXPECT_EQ(world.boxes[0].w, 1);
}

TEST_F(SceneTest, EmptyFileGivesAnEmptyFarm) {
    // "[]" holds no object, and the summary still prints, with a count of 0.
    std::string out = load("[]\n");
    EXPECT_EQ(world.boxCount, 0);
    EXPECT_NE(out.find("Загружено 0 объектов"), std::string::npos);
}

TEST_F(SceneTest, AtMostSixtyThreeObjectsAreLoaded) {
    // At 63, 64 and 80 lines, loading stops at 63: slot 62 holds the 63rd object (x = 62) and slot
    // 63 still reads width 0.
    for (int n : {63, 64, 80}) {
        std::string text;
        for (int i = 0; i < n; i++) text += "{\"name\": \"c\", \"x\": " + std::to_string(i) + "}\n";
        std::string out = load(text);
        EXPECT_EQ(world.boxCount, 63) << n << " objects";
        EXPECT_EQ(world.boxes[62].x, 62);
        EXPECT_EQ(world.boxes[63].w, 0) << "the last table entry is never filled from a file";
        EXPECT_NE(out.find("Загружено 63 объектов"), std::string::npos);
    }
}

TEST_F(SceneTest, LongLinesAreReadInPieces) {
    // 600 characters: the keys past the first 511 fall in a piece of their own,
    // which has no name and is ignored.
    std::string line = "{\"name\": \"n\", \"x\": 3" + std::string(600, ' ') + "\"z\": 4}\n";
    // The line is longer than one 511-character piece, so "z": 4 lands in a later piece that has
    // no "name"; that piece is skipped and z stays 0.
    load(line);
    ASSERT_EQ(world.boxCount, 1);
    EXPECT_EQ(world.boxes[0].x, 3);
    EXPECT_EQ(world.boxes[0].z, 0);
}

TEST_F(SceneTest, SixteenObjectsGetTheBuiltInTexturesSeventeenDoNot) {
    // The ids 11, 12 and 13 are only there to tell the textures apart. assignBuiltinBoxTextures
    // gives boxes 0, 5 and 7 their textures only when boxCount is exactly 16, so 15 and 17 both
    // leave texture 0.
    texLog = 11; texCrate = 12; texStone = 13;
    for (int n : {15, 16, 17}) {
        std::string text;
        for (int i = 0; i < n; i++) text += "{\"name\": \"c\"}\n";
        load(text);
        assignBuiltinBoxTextures();
        EXPECT_EQ(world.boxes[0].tex, n == 16 ? 11u : 0u) << n;
        EXPECT_EQ(world.boxes[5].tex, n == 16 ? 12u : 0u) << n;
        EXPECT_EQ(world.boxes[7].tex, n == 16 ? 13u : 0u) << n;
    }
}

TEST_F(SceneTest, ShippedFarmLoadsWithinTheCap) {
    std::string out;
    testing::internal::CaptureStdout();
    // Every shipped box must have a positive size, and more than 16 but no more than 63 boxes must
    // load.
    loadScene(ASSETS_DIR "/scenes/farm.json", world.boxes.data(), world.boxCount);
    out = testing::internal::GetCapturedStdout();
    EXPECT_GT(world.boxCount, 16);
    EXPECT_LE(world.boxCount, 63);
    for (int i = 0; i < world.boxCount; i++) {
        EXPECT_GT(world.boxes[i].w, 0) << i;
        EXPECT_GT(world.boxes[i].h, 0) << i;
        EXPECT_GT(world.boxes[i].d, 0) << i;
        // The start square must stay free, or the player begins inside a wall.
        EXPECT_FALSE(std::abs(world.boxes[i].x) < world.boxes[i].w / 2 + 0.3f && std::abs(world.boxes[i].z) < world.boxes[i].d / 2 + 0.3f &&
                     world.boxes[i].y < 1.85f)
            << "box " << i << " covers the start";
    }
}

// The stream form the fuzzer reads from memory: same table, count returned,
// stream left open and silent (the console line belongs to loadScene).
TEST_F(SceneTest, StreamFormFillsTheTableAndLeavesTheStreamOpen) {
    // The middle line holds no object and is skipped, which leaves two boxes.
    char text[] = "{\"name\":\"a\",\"x\":3}\nno object here\n{\"name\":\"b\",\"w\":2}\n";
    // sizeof text - 1 leaves out the terminating NUL, so the stream ends at the last newline.
    FILE* f = fmemopen(text, sizeof text - 1, "r");
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStdout();
    int n = loadSceneFromFile(f, world.boxes.data(), world.boxCount);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(n, 2);
    ASSERT_EQ(world.boxCount, 2);
    EXPECT_EQ(world.boxes[0].x, 3);
    EXPECT_EQ(world.boxes[1].w, 2);
    // fgetc returning EOF shows that loadSceneFromFile read to the end without closing the stream,
    // which is why the test closes it itself.
    EXPECT_EQ(fgetc(f), EOF) << "still open, at its end";
    fclose(f);
}

}  // namespace
