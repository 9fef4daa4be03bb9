// The figures drawn in batches (render/batch.h, drawZombieModels,
// drawPlayerModels) against the same figures drawn the old way, box by box
// in immediate mode under their own modelview (the code below is the
// renderer's as it was before the batches), on Mesa's software GL.
//
// What "the same picture" means here, for every scene:
//  - a pixel matches when each of its channels is within kChannelTolerance
//    (2 of 255) of the old picture's;
//  - at most kMaxOffPixels pixels of the 64 x 64 frame may fail that, for
//    the rounding of a vertex that lands a hair's breadth on the other side
//    of a pixel centre (the positions are now transformed on the CPU); in
//    these scenes none does;
//  - the figures must cover at least the scene's known minimum of pixels in
//    the old picture, and the new picture must cover as many to within
//    kMaxOffPixels, so an empty or misplaced batch cannot pass.
// The last test shows that this comparison fails a figure that is left
// out, moved by a few centimetres or missing its head.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/batch.h"
#include "render/boxes.h"
#include "render/models.h"
#include "render/occlusion.h"
#include "render/shader.h"
#include "render/textures.h"
#include "unit/gl_context.h"

namespace {

const int kChannelTolerance = 2;
const int kMaxOffPixels = 4;

// ---- The old way: the renderer's figure code before the batches ----------

void pushLimbOld(float px, float py, float pz, float swingDeg, float length) {
    glPushMatrix();
    glTranslatef(px, py, pz);
    glRotatef(swingDeg, 1, 0, 0);
    glTranslatef(0, -length, 0);
}

void zombieFigureOld(const Zombie& z, bool withHead = true) {
    float swing = 28.0f * std::sin(z.walkPhase);
    float s = zombieScale(z);
    float c[3];
    zombieColour(z, c);
    glColor3f(c[0], c[1], c[2]);
    glPushMatrix();
    glTranslatef(z.x, z.y, z.z);
    glRotatef(z.yaw * 180.0f / kPi, 0, 1, 0);
    glScalef(s, s, s);
    pushLimbOld(-0.15f, 0.75f, 0, swing, 0.75f);
    solidBox(0, 0, 0, 0.28f, 0.75f, 0.28f);
    glPopMatrix();
    pushLimbOld(0.15f, 0.75f, 0, -swing, 0.75f);
    solidBox(0, 0, 0, 0.28f, 0.75f, 0.28f);
    glPopMatrix();
    solidBox(0, 0.75f, 0, 0.6f, 0.6f, 0.35f);
    pushLimbOld(-0.45f, 1.3f, 0, -swing, 0.55f);
    solidBox(0, 0, 0, 0.22f, 0.55f, 0.22f);
    glPopMatrix();
    pushLimbOld(0.45f, 1.3f, 0, swing, 0.55f);
    solidBox(0, 0, 0, 0.22f, 0.55f, 0.22f);
    glPopMatrix();
    glColor3f(0.7f * c[0], 0.7f * c[1], 0.7f * c[2]);
    if (withHead) solidBox(0, 1.35f, 0, 0.5f, 0.5f, 0.5f);
    glPopMatrix();
}

void drawZombiesOld(const std::vector<Zombie>& list, bool withHeads = true) {
    glDisable(GL_TEXTURE_2D);
    for (const Zombie& z : list)
        if (z.alive) zombieFigureOld(z, withHeads);
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
}

void heldWeaponOld(bool akHeld) {
    glDisable(GL_TEXTURE_2D);
    shaderUseTex(0.0f);
    glPushMatrix();
    glTranslatef(0, 0, -0.25f);
    if (akHeld) {
        drawBoxTex(0, 0, 0, 0.09f, 0.07f, 0.38f, texPlayer, 0.18f, 0.18f, 0.20f);
        glPushMatrix();
        glTranslatef(0, -0.10f, 0.05f);
        drawBoxTex(0, 0, 0, 0.06f, 0.16f, 0.07f, texPlayer, 0.15f, 0.10f, 0.08f);
        glPopMatrix();
    } else {
        drawBoxTex(0, 0, 0, 0.08f, 0.06f, 0.22f, texPlayer, 0.22f, 0.22f, 0.25f);
        glPushMatrix();
        glTranslatef(0, -0.07f, 0.05f);
        drawBoxTex(0, 0, 0, 0.06f, 0.10f, 0.07f, texPlayer, 0.28f, 0.18f, 0.12f);
        glPopMatrix();
    }
    glColor3f(1, 1, 1);
    shaderUseTex(1.0f);
    glEnable(GL_TEXTURE_2D);
    glPopMatrix();
}

void playerModelOld(const PlayerPose& p, bool akHeld) {
    float legSwing = 30.0f * std::sin(p.phase);
    float armSwing = -22.0f * std::sin(p.phase);
    glPushMatrix();
    glTranslatef(p.x, p.y, p.z);
    glRotatef(p.yawDeg, 0, 1, 0);
    pushLimbOld(-0.15f, 0.75f, 0, legSwing, 0.75f);
    drawBoxTex(0, 0, 0, 0.28f, 0.75f, 0.28f, texCrate, 1, 1, 1);
    glPopMatrix();
    pushLimbOld(0.15f, 0.75f, 0, -legSwing, 0.75f);
    drawBoxTex(0, 0, 0, 0.28f, 0.75f, 0.28f, texCrate, 1, 1, 1);
    glPopMatrix();
    drawBoxTex(0, 0.75f, 0, 0.6f, 0.6f, 0.35f, texPlayer, 1, 1, 1);
    pushLimbOld(-0.45f, 1.3f, 0, armSwing, 0.55f);
    drawBoxTex(0, 0, 0, 0.22f, 0.55f, 0.22f, texPlayer, 1, 1, 1);
    glPopMatrix();
    pushLimbOld(0.45f, 1.3f, 0, -armSwing, 0.55f);
    drawBoxTex(0, 0, 0, 0.22f, 0.55f, 0.22f, texPlayer, 1, 1, 1);
    heldWeaponOld(akHeld);
    glPopMatrix();
    drawBoxTex(0, 1.35f, 0, 0.5f, 0.5f, 0.5f, texCrate, 1, 1, 1);
    glPopMatrix();
}

// ---- Pictures and how they compare ---------------------------------------

using Picture = std::vector<unsigned char>;

Picture shoot() {
    Picture px((size_t)kGlTestSize * kGlTestSize * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kGlTestSize, kGlTestSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

bool samePixel(const Picture& a, const Picture& b, size_t i) {
    for (int c = 0; c < 3; c++)
        if (std::abs((int)a[4 * i + c] - (int)b[4 * i + c]) > kChannelTolerance) return false;
    return true;
}

// Pixels that differ beyond the channel tolerance.
int offPixels(const Picture& a, const Picture& b) {
    int n = 0;
    for (size_t i = 0; i < (size_t)kGlTestSize * kGlTestSize; i++) n += !samePixel(a, b, i);
    return n;
}

// Pixels the figures cover: those that differ from the empty frame.
int covered(const Picture& p, const Picture& empty) { return offPixels(p, empty); }

struct Verdict {
    int off, oldCover, newCover;
};

// Whether the new picture passes for the old one, as the file's head says.
::testing::AssertionResult samePicture(const Picture& old, const Picture& now, const Picture& empty, int minCover) {
    Verdict v = {offPixels(old, now), covered(old, empty), covered(now, empty)};
    if (v.oldCover < minCover)
        return ::testing::AssertionFailure() << "the old figures cover " << v.oldCover << " pixels, fewer than the "
                                             << minCover << " the scene is known to show";
    if (std::abs(v.newCover - v.oldCover) > kMaxOffPixels)
        return ::testing::AssertionFailure() << "the figures cover " << v.newCover << " pixels, the old ones "
                                             << v.oldCover << " (at most " << kMaxOffPixels << " apart)";
    if (v.off > kMaxOffPixels)
        return ::testing::AssertionFailure() << v.off << " pixels differ by more than " << kChannelTolerance
                                             << " in a channel (at most " << kMaxOffPixels << " may)";
    return ::testing::AssertionSuccess() << v.off << " pixels off, " << v.newCover << " covered";
}

Zombie zombieAt(float x, float z, int tier, int kind, float yaw, float phase, bool boss = false) {
    Zombie q = {};
    q.x = x;
    q.z = z;
    q.tier = tier;
    q.kind = kind;
    q.yaw = yaw;
    q.walkPhase = phase;
    q.boss = boss;
    q.alive = true;
    return q;
}

class FigureBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        pushed = true;
        glEnable(GL_DEPTH_TEST);
        // The game's textures and its lit program, as the frame has them.
        savedCrate = texCrate;
        savedPlayer = texPlayer;
        static unsigned char rgb[kTexBytes];
        srand(42);
        makeTexturePixels(kTexCrate, rgb);
        texCrate = makeTexture(rgb);
        makeTexturePixels(kTexPlayer, rgb);
        texPlayer = makeTexture(rgb);
        savedPhong = shaderPhong;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool entryPoints = glextLoad();
        program = entryPoints ? shaderLoadFiles(ASSETS_DIR "/shaders/phong.vert", ASSETS_DIR "/shaders/phong.frag") : 0;
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(program, 0u) << "the lit program did not build";
    }
    void TearDown() override {
        if (!pushed) return;
        shaderPhong = savedPhong;
        if (glextReady()) glUseProgram(0);
        if (program) glDeleteProgram(program);
        GLuint t[2] = {texCrate, texPlayer};
        glDeleteTextures(2, t);
        texCrate = savedCrate;
        texPlayer = savedPlayer;
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopAttrib();
    }
    // The frame's start: the sky, the game's projection, a camera at eye
    // looking at target, the world pass's uniforms when lit.
    void start(Vec3 eye, Vec3 target, bool lit) {
        glClearColor(0.5f, 0.7f, 1.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glTestProjection();
        float v[16];
        lookAtMatrix(eye, target, v);
        glLoadMatrixf(v);
        glEnable(GL_TEXTURE_2D);
        glColor3f(1, 1, 1);
        shaderPhong = lit ? program : 0;
        shaderBegin(1.25f);
    }
    Picture empty(Vec3 eye, Vec3 target, bool lit) {
        start(eye, target, lit);
        Picture p = shoot();
        shaderOff();
        return p;
    }
    // The zombie pass as drawWorld runs it (uUseTex 0), the old way or the new.
    Picture zombies(const std::vector<Zombie>& list, Vec3 eye, Vec3 target, bool lit, bool old,
                    const float* flash = nullptr) {
        start(eye, target, lit);
        shaderUseTex(0.0f);
        if (old) drawZombiesOld(list);
        else drawZombieModels(list, flash);
        shaderUseTex(1.0f);
        Picture p = shoot();
        shaderOff();
        return p;
    }
    Picture players(const std::vector<PlayerPose>& poses, bool ak, Vec3 eye, Vec3 target, bool lit, bool old) {
        start(eye, target, lit);
        if (old)
            for (const PlayerPose& p : poses) playerModelOld(p, ak);
        else drawPlayerModels(poses.data(), (int)poses.size(), ak);
        Picture p = shoot();
        shaderOff();
        return p;
    }

    bool pushed = false;
    unsigned program = 0, savedPhong = 0;
    uint32_t savedCrate = 0, savedPlayer = 0;
};

TEST_F(FigureBatchTest, EveryKindOfZombieLooksAsItDidBoxByBox) {
    // One figure close up, of each look, turned and mid-stride, seen from
    // the side and from above, lit and in fixed function.
    const Zombie looks[] = {
        zombieAt(0, 0, 1, kZombieNormal, 0.3f, 0.9f),   zombieAt(0, 0, 3, kZombieNormal, 2.2f, 4.0f),
        zombieAt(0, 0, 5, kZombieNormal, -1.0f, 1.6f),  zombieAt(0, 0, 2, kZombieRunner, 0.8f, 2.5f),
        zombieAt(0, 0, 1, kZombieExploder, 3.5f, 0.4f), zombieAt(0, 0, 4, kZombieHealer, 5.0f, 5.5f),
    };
    const Vec3 eyes[] = {{0, 1.4f, 4.5f}, {3.5f, 3.5f, 2.5f}, {-4, 0.6f, -2}};
    std::vector<Picture> shown;
    std::vector<std::string> names;
    for (bool lit : {true, false})
        for (const Zombie& z : looks)
            for (const Vec3& eye : eyes) {
                std::string name = (::testing::Message() << "tier " << z.tier << " kind " << z.kind << " eye ("
                                                         << eye.x << ", " << eye.y << ", " << eye.z << ")"
                                                         << (lit ? " lit" : ""))
                                       .GetString();
                SCOPED_TRACE(name);
                std::vector<Zombie> one = {z};
                Vec3 target = {0, 1.0f, 0};
                Picture bare = empty(eye, target, lit);
                Picture old = zombies(one, eye, target, lit, true);
                Picture now = zombies(one, eye, target, lit, false);
                // The smallest, tier 1 seen from above 5 units away, covers 168.
                EXPECT_TRUE(samePicture(old, now, bare, 150));
                shown.push_back(now);
                names.push_back(name);
            }
    // Every look, eye and light shows a picture of its own. Were the lit
    // pass drawn in fixed function, each lit scene would be its unlit twin,
    // and the comparisons above would have checked the same picture twice.
    for (size_t i = 0; i < shown.size(); i++)
        for (size_t j = i + 1; j < shown.size(); j++)
            EXPECT_GT(offPixels(shown[i], shown[j]), kMaxOffPixels) << names[i] << " looks as " << names[j];
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(FigureBatchTest, AFlashedZombieIsDrawnWhiterAndTheOthersAsBefore) {
    // Two figures side by side, the left one flashed.
    const std::vector<Zombie> pair = {zombieAt(-0.8f, 0, 1, kZombieNormal, 0, 0),
                                      zombieAt(0.8f, 0, 1, kZombieNormal, 0, 0)};
    const Vec3 eye = {0, 1.2f, 4.5f}, target = {0, 1.0f, 0};
    const float none[2] = {0, 0}, left[2] = {1, 0};
    for (bool lit : {true, false}) {
        SCOPED_TRACE(lit ? "lit" : "fixed function");
        Picture plain = zombies(pair, eye, target, lit, false);
        EXPECT_EQ(offPixels(plain, zombies(pair, eye, target, lit, false, none)), 0) << "no flash draws as before";
        Picture flashed = zombies(pair, eye, target, lit, false, left);
        int whiter = 0, changedRight = 0;
        for (size_t i = 0; i < (size_t)kGlTestSize * kGlTestSize; i++) {
            if (samePixel(plain, flashed, i)) continue;
            if ((int)(i % kGlTestSize) >= kGlTestSize / 2) changedRight++;
            int before = plain[4 * i] + plain[4 * i + 1] + plain[4 * i + 2];
            int after = flashed[4 * i] + flashed[4 * i + 1] + flashed[4 * i + 2];
            whiter += after > before;
        }
        EXPECT_GT(whiter, kMaxOffPixels) << "the flashed figure turns white";
        EXPECT_EQ(changedRight, 0) << "the other figure is drawn as it was";
    }
    struct Row { float flash, r, g, b; } rows[] = {
        {0, 0.5f, 0.2f, 0.0f}, {1, 1, 1, 1}, {0.5f, 0.75f, 0.6f, 0.5f}, {2, 1, 1, 1}, {-1, 0.5f, 0.2f, 0.0f}};
    const float body[3] = {0.5f, 0.2f, 0.0f};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flash);
        float out[3];
        flashColour(body, r.flash, out);
        EXPECT_NEAR(out[0], r.r, 1e-5f);
        EXPECT_NEAR(out[1], r.g, 1e-5f);
        EXPECT_NEAR(out[2], r.b, 1e-5f);
    }
}

TEST_F(FigureBatchTest, ACrowdLooksAsItDidWithTheHiddenRowsLeftOut) {
    // The eye 3 units before a row of three big figures, at the height of
    // their bodies. Small figures 15 and 20 units away straight behind each
    // of them are hidden by their bodies; a row 6 units away shows between
    // and below them, a boss far back to the side shows too.
    const float eyeZ = 3.0f;
    const float columns[3] = {-1.3f, 0.0f, 1.3f};
    std::vector<Zombie> crowd;
    for (float x : columns) crowd.push_back(zombieAt(x, 0, 5, kZombieNormal, 0, 0));
    for (int i = 0; i < 4; i++)
        crowd.push_back(zombieAt(0.9f * ((float)i - 1.5f), eyeZ - 6, 1 + i % 2, i, 0.7f * (float)i, 0.9f * (float)i));
    for (float far : {15.0f, 20.0f})
        for (float x : columns) {
            float k = far / eyeZ;   // straight behind, as seen from the eye
            crowd.push_back(zombieAt(k * x, eyeZ - far, 1, kZombieRunner, 0.5f * x, far));
        }
    crowd.push_back(zombieAt(9.0f, -25.0f, 5, kZombieNormal, 0.4f, 1.0f, true));
    crowd.push_back(crowd[4]);
    crowd.back().alive = false;   // the dead are not drawn
    const Vec3 eye = {0, 2.2f, eyeZ}, target = {0, 2.2f, -10};
    for (bool lit : {true, false}) {
        SCOPED_TRACE(lit ? "lit" : "fixed function");
        Picture bare = empty(eye, target, lit);
        Picture old = zombies(crowd, eye, target, lit, true);
        Picture now = zombies(crowd, eye, target, lit, false);
        ZombiePassCounts counts = lastZombiePass();
        EXPECT_TRUE(samePicture(old, now, bare, 1500));
        EXPECT_EQ(counts.inView, 14);
        // What this test is for: the six behind left out, the picture kept.
        EXPECT_EQ(counts.hidden, 6);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(FigureBatchTest, AFigureCutByTheNearPlaneKeepsItsInside) {
    // The camera inside a figure's body: its boxes are cut open by the near
    // plane and their back faces show; they must not be culled.
    std::vector<Zombie> one = {zombieAt(0, 0, 3, kZombieNormal, 0.0f, 0.0f)};
    const Vec3 eye = {0.05f, 1.4f, 0.0f}, target = {0.05f, 1.4f, -1};
    for (bool lit : {true, false}) {
        SCOPED_TRACE(lit ? "lit" : "fixed function");
        Picture bare = empty(eye, target, lit);
        Picture old = zombies(one, eye, target, lit, true);
        Picture now = zombies(one, eye, target, lit, false);
        // From inside, the body's far wall fills the frame.
        EXPECT_TRUE(samePicture(old, now, bare, kGlTestSize * kGlTestSize - 64));
    }
}

TEST_F(FigureBatchTest, PlayersWithEitherGunLookAsTheyDidBoxByBox) {
    const std::vector<PlayerPose> poses = {{0, 0, 0, 20.0f, 0.8f}, {1.3f, 0, -1.5f, 200.0f, 2.4f},
                                           {-1.2f, 0, -0.8f, 95.0f, 0.0f}};
    const Vec3 eyes[] = {{0.4f, 1.6f, 4.0f}, {-3.0f, 3.0f, 1.0f}};
    for (bool lit : {true, false})
        for (bool ak : {false, true})
            for (const Vec3& eye : eyes) {
                SCOPED_TRACE(::testing::Message() << (ak ? "AK-47" : "pistol") << (lit ? ", lit" : "") << ", eye x "
                                                  << eye.x);
                Vec3 target = {0, 1.0f, -0.5f};
                Picture bare = empty(eye, target, lit);
                Picture old = players(poses, ak, eye, target, lit, true);
                Picture now = players(poses, ak, eye, target, lit, false);
                EXPECT_TRUE(samePicture(old, now, bare, 500));
                // The state drawPlayerModel always left.
                GLint bound = 0;
                glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
                EXPECT_EQ((uint32_t)bound, texCrate);
                EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
                float colour[4];
                glGetFloatv(GL_CURRENT_COLOR, colour);
                EXPECT_EQ(colour[0] + colour[1] + colour[2], 3.0f);
            }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(FigureBatchTest, TheComparisonCatchesAFigureGoneMovedOrBroken) {
    // The measure above must not pass a broken batch: a figure that is not
    // drawn, one moved by 5 cm, one without its head, the crowd without one.
    std::vector<Zombie> one = {zombieAt(0, 0, 2, kZombieNormal, 0.5f, 1.0f)};
    const Vec3 eye = {0, 1.4f, 4.5f}, target = {0, 1.0f, 0};
    Picture bare = empty(eye, target, true);
    Picture old = zombies(one, eye, target, true, true);
    ASSERT_TRUE(samePicture(old, zombies(one, eye, target, true, false), bare, 300));

    EXPECT_FALSE(samePicture(old, zombies({}, eye, target, true, false), bare, 300)) << "figure gone";
    std::vector<Zombie> moved = one;
    moved[0].x += 0.05f;
    EXPECT_FALSE(samePicture(old, zombies(moved, eye, target, true, false), bare, 300)) << "moved by 5 cm";
    start(eye, target, true);
    shaderUseTex(0.0f);
    drawZombiesOld(one, false);
    Picture headless = shoot();
    shaderOff();
    EXPECT_FALSE(samePicture(old, headless, bare, 300)) << "no head";
    std::vector<Zombie> turned = one;
    turned[0].yaw += 0.05f;
    EXPECT_FALSE(samePicture(old, zombies(turned, eye, target, true, false), bare, 300)) << "turned by 3 degrees";
}

TEST_F(FigureBatchTest, TransformsAreBuiltAsGlBuildsThem) {
    struct Step {
        char op;
        float a, x, y, z;
    };
    const Step steps[] = {{'t', 0, 3, -1, 2},    {'r', 37.5f, 0, 1, 0}, {'s', 0, 1.44f, 1.44f, 1.44f},
                          {'t', 0, -0.15f, 0.75f, 0}, {'r', -21.0f, 1, 0, 0}, {'r', 12.0f, 0, 0, -1},
                          {'r', 50.0f, 1, 2, 3}, {'t', 0, 0, -0.55f, 0}};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    Xform t = xformIdentity();
    for (const Step& s : steps) {
        if (s.op == 't') {
            glTranslatef(s.x, s.y, s.z);
            xformTranslate(t, s.x, s.y, s.z);
        } else if (s.op == 'r') {
            glRotatef(s.a, s.x, s.y, s.z);
            xformRotate(t, s.a, s.x, s.y, s.z);
        } else {
            glScalef(s.x, s.y, s.z);
            xformScale(t, s.x, s.y, s.z);
        }
        float gl[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, gl);
        for (int i = 0; i < 16; i++) EXPECT_NEAR(t.m[i], gl[i], 2e-6f) << "element " << i << " after " << s.op;
    }
    float p[3];
    xformPoint(t, 0.1f, 0.2f, 0.3f, p);
    float gl[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, gl);
    for (int r = 0; r < 3; r++) EXPECT_NEAR(p[r], gl[r] * 0.1f + gl[4 + r] * 0.2f + gl[8 + r] * 0.3f + gl[12 + r], 1e-5f);
}

TEST(FigureMathTest, TheEyeOfAViewIsFoundAndAParallelViewHasNone) {
    float proj[16], view[16], eye[3];
    perspectiveMatrix(1.0471976f, 4.0f / 3.0f, 0.1f, 200.0f, proj);
    lookAtMatrix({3, 2.5f, -7}, {-1, 1, 4}, view);
    ASSERT_TRUE(eyeFromMatrices(proj, view, eye));
    EXPECT_NEAR(eye[0], 3, 1e-3f);
    EXPECT_NEAR(eye[1], 2.5f, 1e-3f);
    EXPECT_NEAR(eye[2], -7, 1e-3f);
    const float ortho[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, -0.01f, 0, 0, 0, -1, 1};
    EXPECT_FALSE(eyeFromMatrices(ortho, view, eye));
}

TEST(FigureMathTest, OnlyFacesClearlyTurnedAwayAreLeftOut) {
    Xform t = xformIdentity();
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    std::vector<BatchVertex> all, seen;
    batchBox(all, t, 0, 0, 0, 1, 1, 1, grey);
    EXPECT_EQ(all.size(), 24u);
    // From in front, above and to the right: +Z, +X and +Y face the eye.
    const float eye[3] = {2, 3, 4};
    batchBox(seen, t, 0, 0, 0, 1, 1, 1, grey, eye);
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0].nz, 1.0f);
    EXPECT_EQ(seen[4].nx, 1.0f);
    EXPECT_EQ(seen[8].ny, 1.0f);
    // Level with the top face: edge-on, so it stays for GL to decide.
    seen.clear();
    const float level[3] = {0, 1, 5};
    batchBox(seen, t, 0, 0, 0, 1, 1, 1, grey, level);
    EXPECT_EQ(seen.size(), 8u);
}

TEST(FigureMathTest, OcclusionNeedsAWholeCellCoveredAndNearer) {
    OcclusionGrid g;
    const float ident[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int viewport[4] = {0, 0, 64, 64};
    g.begin(ident, ident, viewport);
    float w[3];
    const float p[3] = {0.5f, -0.5f, 0.25f};
    ASSERT_TRUE(g.toWindow(p, w));
    EXPECT_FLOAT_EQ(w[0], 48);
    EXPECT_FLOAT_EQ(w[1], 16);
    EXPECT_FLOAT_EQ(w[2], 0.25f);
    // A box over window x 10..40, y 10..40, depth 0.2..0.3.
    float box[8][3];
    for (int k = 0; k < 8; k++) {
        box[k][0] = k & 1 ? 40.0f : 10.0f;
        box[k][1] = k & 2 ? 40.0f : 10.0f;
        box[k][2] = k & 4 ? 0.3f : 0.2f;
    }
    g.addBox(box);
    // Widened by a pixel, 14..34 touches the cells of x and y 12..36, all
    // inside (the cells ending on the box's edge, at 40, are not counted).
    EXPECT_TRUE(g.hidden(14, 14, 34, 34, 0.31f)) << "behind, inside";
    EXPECT_FALSE(g.hidden(14, 14, 34, 34, 0.3f)) << "not behind the farthest corner";
    EXPECT_FALSE(g.hidden(14, 14, 34, 34, 0.25f)) << "in front of part of the box";
    EXPECT_FALSE(g.hidden(14, 14, 39, 36, 0.5f)) << "reaching into a cell the box only partly covers";
    EXPECT_FALSE(g.hidden(50, 50, 60, 60, 0.9f)) << "where nothing covers";
    EXPECT_FALSE(g.hidden(-30, -30, -20, -20, 0.9f)) << "off the window";
    // A second box nearer over part of it changes only its own cells.
    for (int k = 0; k < 8; k++) {
        box[k][0] = k & 1 ? 60.0f : 36.0f;
        box[k][2] = 0.05f;
    }
    g.addBox(box);
    EXPECT_TRUE(g.hidden(41, 14, 54, 36, 0.1f));
    EXPECT_FALSE(g.hidden(14, 14, 34, 34, 0.1f));
}

}  // namespace
