#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "play_fixture.h"

namespace {

// Largest absolute 16-bit sample the disk audio driver has written from
// byte offset `from` on.
int loudestSample(const std::string& path, size_t from) {
    std::string raw = readFile(path);
    int loudest = 0;
    for (size_t i = from & ~size_t(1); i + 1 < raw.size(); i += 2) {
        int16_t v = (int16_t)((uint8_t)raw[i] | ((uint8_t)raw[i + 1] << 8));
        loudest = std::max(loudest, std::abs((int)v));
    }
    return loudest;
}

// Average colour of a rectangle, so single grass blades don't decide.
Rgb meanColour(const Shot& s, int x0, int y0, int x1, int y1) {
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, n++) {
            Rgb c = s.at(x, y);
            r += c.r; g += c.g; b += c.b;
        }
    return {(int)(r / n), (int)(g / n), (int)(b / n)};
}

size_t fileSize(const std::string& path) { return readFile(path).size(); }

using SensesTest = PlayTest;

TEST_F(SensesTest, AJumpIsHeard) {
    std::string audio = dir + "/audio.raw";
    env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio};
    ASSERT_NO_FATAL_FAILURE(registerToMenu("jumper", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    sleepSeconds(1.0);
    size_t before = fileSize(audio);
    ASSERT_GT(before, 0u) << "the disk driver writes the mixer's output";
    EXPECT_LT(loudestSample(audio, 0), 16) << "standing still is silent";
    ASSERT_TRUE(input("key space"));
    sleepSeconds(1.5);
    EXPECT_GT(loudestSample(audio, before), 2000) << "the jump and the landing reach the device";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    EXPECT_NE(readFile(game.outPath).find("[SND] "), std::string::npos);
}

TEST_F(SensesTest, WithoutShadersTheWorldIsStillDrawn) {
    ASSERT_EQ(system(("rm -rf '" + dir + "/shaders'").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(registerToMenu("plain", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    Shot s;
    ASSERT_TRUE(grabWindow(display, game.window, s));
    s.save(dir + "/plain.ppm");
    Rgb ground = s.at(700, 520);
    EXPECT_GT(ground.g, ground.r + 30) << "green ground under the fixed-function path";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    std::string err = readFile(game.errPath);
    size_t first = err.find("[GLSL] ");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find("[GLSL] ", first + 1), std::string::npos) << "one line for each missing file";
}

TEST_F(SensesTest, ABrokenShaderIsReportedAndTheGameStillDraws) {
    FILE* f = fopen((dir + "/shaders/phong.frag").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#version 120\nvoid main() { gl_FragColor = vec4(1.0) this is not glsl; }\n", f);
    fclose(f);
    ASSERT_NO_FATAL_FAILURE(registerToMenu("broken", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    std::string err = readFile(game.errPath);
    EXPECT_NE(err.find("[GLSL] "), std::string::npos) << err;
}

TEST_F(SensesTest, FogFadesTheFarGroundAndTheMeshIsOrange) {
    ASSERT_NO_FATAL_FAILURE(registerToMenu("viewer", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    Shot s;
    ASSERT_TRUE(grabWindow(display, game.window, s));
    s.save(dir + "/fog.ppm");
    // Near ground at the bottom, far ground just under the horizon: the far
    // one has moved towards the sky's blue.
    auto blueShare = [](Rgb c) { return (float)c.b / (float)(c.r + c.g + c.b + 1); };
    Rgb nearGround = meanColour(s, 250, 520, 330, 535), farGround = meanColour(s, 250, 333, 330, 338);
    EXPECT_GT(blueShare(farGround), blueShare(nearGround) + 0.1f)
        << "near " << nearGround.r << "," << nearGround.g << "," << nearGround.b << " far " << farGround.r << ","
        << farGround.g << "," << farGround.b;

    // Walk back and to the right until the mesh standing at (20, 1, 0) is
    // straight ahead, beyond the log pile; first person, so our own figure
    // does not stand in the way.
    ASSERT_TRUE(input("key F5"));
    ASSERT_TRUE(input("keydown s sleep 2.4 keyup s keydown d sleep 4 keyup d"));
    bool orange = waitForPred([](const Shot& sh) {
        int n = 0;
        for (int y = 150; y < 530; y++)
            for (int x = 0; x < 800; x++) {
                Rgb c = sh.at(x, y);
                n += c.r > 120 && c.g > c.b + 25 && c.r > c.g + 45 && c.b < 90;
            }
        return n > 150;
    }, "mesh", 10);
    EXPECT_TRUE(orange) << "the orange mesh comes into view";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

}  // namespace
