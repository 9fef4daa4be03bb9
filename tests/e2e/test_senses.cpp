#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/play_fixture.h"

namespace {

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

const double kAudioWaitSeconds = 30;   // the driver keeps time, a loaded machine may not

// Near ground, right of the hotbar: green, lit or not, by a clear margin.
const int kGroundRect[4] = {660, 495, 790, 535};
const int kGreenMargin = 40;

bool greenGround(const Shot& s) {
    Rgb c = meanColour(s, kGroundRect[0], kGroundRect[1], kGroundRect[2], kGroundRect[3]);
    return c.g > c.r + kGreenMargin && c.g > c.b + kGreenMargin;
}

// Crates and log walls are brown under any light, where grass is green and
// the sky blue; the player's figure stands right of this part of the view.
int woodPixels(const Shot& s) {
    int n = 0;
    for (int y = 150; y < 530; y++)
        for (int x = 0; x < 300; x++) {
            Rgb c = s.at(x, y);
            n += c.r > c.g && c.g > c.b + 15 && c.r > c.b + 40 && c.r < 230;
        }
    return n;
}

// The loaded mesh's orange (1, 0.5, 0.2) under any light: green half the
// red and little blue. The crates' light brown, the logs' and the barn's red
// keep other shares of red (about 0.7, 0.65 and 0.35 green). Counted where
// the farm is (above the hotbar, below the HUD's lines), between two columns.
int meshPixels(const Shot& s, int x0, int x1) {
    int n = 0;
    for (int y = 150; y < 530; y++)
        for (int x = x0; x < x1; x++) {
            Rgb c = s.at(x, y);
            n += c.r > 100 && 10 * c.g >= 4 * c.r && 10 * c.g <= 6 * c.r && 10 * c.b <= 3 * c.r;
        }
    return n;
}
const int kMeshPixels = 150;
const int kAheadBand[2] = {320, 480};   // the middle fifth of the view: straight ahead

// From the spawn the built-in layout's two crates and its pen fill much of
// the left of the view: about 28000 pixels.
const int kBuiltInWoodPixels = 10000;

using SensesTest = PlayTest;

TEST_F(SensesTest, AJumpIsHeard) {
    std::string audio = dir + "/audio.raw";
    env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio};
    ASSERT_NO_FATAL_FAILURE(registerToMenu("jumper", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    size_t playing = fileSize(audio);
    ASSERT_TRUE(waitUntil(kAudioWaitSeconds, [&] { return fileSize(audio) >= playing + kAudioBytesPerSecond; }))
        << "the disk driver writes the mixer's output";
    EXPECT_LT(loudestSample(audio, 0), 16) << "standing still is silent";
    size_t before = fileSize(audio);
    ASSERT_TRUE(input("key space"));
    // The jump sounds at once and the landing within a second.
    ASSERT_TRUE(waitUntil(kAudioWaitSeconds, [&] { return fileSize(audio) >= before + 3 * kAudioBytesPerSecond / 2; }));
    EXPECT_GT(loudestSample(audio, before), 2000) << "the jump and the landing reach the device";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    EXPECT_NE(readFile(game.outPath).find("[SND] "), std::string::npos);
}

// The left ear of what the disk driver wrote, from byte `from` on.
std::vector<int16_t> leftEar(const std::string& path, size_t from) {
    std::string raw = readFile(path);
    const size_t frameBytes = 4;
    std::vector<int16_t> out;
    for (size_t i = from - from % frameBytes; i + 1 < raw.size(); i += frameBytes)
        out.push_back((int16_t)((uint8_t)raw[i] | ((uint8_t)raw[i + 1] << 8)));
    return out;
}

// The first sample louder than `level` at or after `from`; the size when none.
size_t onset(const std::vector<int16_t>& s, size_t from, int level) {
    for (size_t i = from; i < s.size(); i++)
        if (std::abs((int)s[i]) > level) return i;
    return s.size();
}

// The strongest frequency among 20..2500 Hz of `count` samples from `from`,
// by the magnitude of their Fourier sum: a tone stands out of noise.
double dominantHz(const std::vector<int16_t>& s, size_t from, size_t count) {
    const double rate = 22050, turn = 6.283185307179586, lowest = 20, highest = 2500, stepHz = 2;
    double best = 0, bestPower = -1;
    for (double hz = lowest; hz <= highest; hz += stepHz) {
        double re = 0, im = 0;
        for (size_t i = from; i < from + count && i < s.size(); i++) {
            double a = turn * hz * (double)(i - from) / rate;
            re += s[i] * std::cos(a);
            im += s[i] * std::sin(a);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = hz;
        }
    }
    return best;
}

// What the sounds are: the pistol cracks at 260 Hz, the step thuds at 110,
// the blast rumbles from 48 Hz down to 30 and is louder than any other.
const double kPistolHz = 260, kStepHz = 110, kBlastTopHz = 60, kPitchSlack = 40;
const size_t kShotWindow = 22050 / 5;      // the pistol's length
const size_t kBlastWindow = 22050 / 2;
const int kShotOnset = 2000, kBlastOnset = 15000;   // bites and groans stay under the blast's
const double kFuseSeconds = 3;

TEST_F(SensesTest, AShotIsHeardAsAShotAndAGrenadesBlastIsHeard) {
    std::string audio = dir + "/audio.raw";
    env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio};
    ASSERT_NO_FATAL_FAILURE(registerToMenu("gunner", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    size_t playing = fileSize(audio);
    ASSERT_TRUE(waitUntil(kAudioWaitSeconds, [&] { return fileSize(audio) >= playing + kAudioBytesPerSecond; }));

    size_t beforeShot = fileSize(audio);
    ASSERT_TRUE(input("click 1"));
    ASSERT_TRUE(waitUntil(kAudioWaitSeconds, [&] { return fileSize(audio) >= beforeShot + kAudioBytesPerSecond; }));
    std::vector<int16_t> shot = leftEar(audio, beforeShot);
    size_t at = onset(shot, 0, kShotOnset);
    ASSERT_LT(at, shot.size()) << "the shot is heard";
    double hz = dominantHz(shot, at, kShotWindow);
    EXPECT_NEAR(hz, kPistolHz, kPitchSlack) << "the pistol's pitch";
    EXPECT_GT(std::fabs(hz - kStepHz), kPitchSlack) << "not the step's";

    size_t beforeThrow = fileSize(audio);
    ASSERT_TRUE(input("key g"));
    ASSERT_TRUE(waitUntil(kAudioWaitSeconds, [&] {
        return fileSize(audio) >= beforeThrow + (size_t)(kFuseSeconds + 2) * kAudioBytesPerSecond;
    }));
    std::vector<int16_t> thrown = leftEar(audio, beforeThrow);
    size_t boom = onset(thrown, 0, kBlastOnset);
    ASSERT_LT(boom, thrown.size()) << "the blast is heard, louder than the rest";
    EXPECT_GT((double)boom / 22050, kFuseSeconds / 2) << "after the fuse, not at the throw";
    EXPECT_LT(dominantHz(thrown, boom, kBlastWindow), kBlastTopHz) << "a low rumble";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

// The world shader intact, missing or broken: the world is drawn all the
// same, on the fixed-function path when need be, and each fault is named.
struct ShaderCase {
    const char* name;
    const char* damage;                    // shell command in the scratch directory, or null
    std::vector<std::string> complaints;   // lines expected on stderr; none: no "[GLSL] " at all
    bool fogged;                           // drawn by the shader, the only one that fogs
};

const ShaderCase kShaderCases[] = {
    {"Intact", nullptr, {}, true},
    {"Missing", "rm -r shaders",
     {"[GLSL] Не найден: shaders/phong.vert\n", "[GLSL] Не найден: shaders/phong.frag\n"}, false},
    {"Broken",
     "printf '#version 120\\nvoid main() { gl_FragColor = vec4(1.0) this is not glsl; }\\n' > shaders/phong.frag",
     {"[GLSL] Ошибка: "}, false},
};

// Ground the fog has taken more than half way to the sky: bluer than green,
// greener than red, short of the sky itself. The fixed-function path keeps
// the grass green up to the horizon: none there. Counted below the HUD's
// text, inside the window's edge, wherever the horizon lies, for the camera
// does not always start play at the same pitch.
const int kFogArea[4] = {10, 180, 790, 535};
const int kFogSkyMargin = 10;
const int kFogGreenOverRed = 20;
// The band under the horizon holds about 800 when the camera starts high,
// about 140 when it starts low, just over the grass.
const int kFoggedPixels = 40;

int fogTintedPixels(const Shot& s) {
    int n = 0;
    for (int y = kFogArea[1]; y < kFogArea[3]; y++)
        for (int x = kFogArea[0]; x < kFogArea[2]; x++) {
            Rgb c = s.at(x, y);
            n += c.b > c.g && c.g > c.r + kFogGreenOverRed && c.b < kSky.b - kFogSkyMargin;
        }
    return n;
}

void PrintTo(const ShaderCase& c, std::ostream* os) { *os << c.name; }

class ShaderTest : public PlayTest, public ::testing::WithParamInterface<ShaderCase> {};

TEST_P(ShaderTest, TheGroundIsGreenAndEachFaultIsNamed) {
    const ShaderCase& c = GetParam();
    if (c.damage) {
        ASSERT_EQ(system(("cd '" + dir + "' && " + c.damage).c_str()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(registerToMenu("shader", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    Shot s;
    ASSERT_TRUE(grabWindow(display, game.window, s));
    s.save(dir + "/ground.ppm");
    Rgb ground = meanColour(s, kGroundRect[0], kGroundRect[1], kGroundRect[2], kGroundRect[3]);
    EXPECT_TRUE(greenGround(s)) << "green ground, got " << ground.r << "," << ground.g << "," << ground.b;
    int fogPixels = fogTintedPixels(s);
    EXPECT_EQ(fogPixels >= kFoggedPixels, c.fogged) << fogPixels << " pixels of fogged ground";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    std::string err = readFile(game.errPath);
    if (c.complaints.empty()) {
        EXPECT_EQ(err.find("[GLSL] "), std::string::npos) << err;
    }
    for (const std::string& line : c.complaints) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Shaders, ShaderTest, ::testing::ValuesIn(kShaderCases),
                         [](const ::testing::TestParamInfo<ShaderCase>& info) { return info.param.name; });

TEST_F(SensesTest, WithoutASceneFileTheBuiltInLayoutIsDrawn) {
    ASSERT_EQ(remove((dir + "/scenes/farm.json").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(registerToMenu("builder", "pw"));
    ASSERT_NO_FATAL_FAILURE(menuToPlay());
    Shot s;
    ASSERT_TRUE(grabWindow(display, game.window, s));
    s.save(dir + "/built-in.ppm");
    EXPECT_TRUE(greenGround(s)) << "the ground under it";
    EXPECT_GT(woodPixels(s), kBuiltInWoodPixels) << "the crates and the pen of the built-in layout";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    EXPECT_EQ(readFile(game.outPath).find("[Scene]"), std::string::npos) << "a missing scene is silent";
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
    // does not stand in the way. Both keys at once: the crate behind the
    // spawn only turns the walk aside for a few steps.
    ASSERT_TRUE(input("key F5"));
    Shot ahead;
    auto straightAhead = [](const Shot& sh) { return meshPixels(sh, kAheadBand[0], kAheadBand[1]) > kMeshPixels; };
    bool walked = walkUntilSeen(display, game.window, "s d", display, game.window, ahead, kWalkSeconds, straightAhead);
    ahead.save(dir + "/mesh-ahead.ppm");
    ASSERT_TRUE(walked) << "walking back and to the right brings the mesh straight ahead";
    bool orange = waitForPred([](const Shot& sh) { return meshPixels(sh, 0, sh.w) > kMeshPixels; }, "mesh", 10);
    EXPECT_TRUE(orange) << "the orange mesh comes into view";
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
}

}  // namespace
