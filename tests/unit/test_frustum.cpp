// The view-volume test the world pass uses to skip figures and blocks GL
// would clip away entirely, and the proof that skipping them draws the same
// pixels (for the zombies, to llvmpipe's rounding of one batch against
// many, and with the figures hidden behind nearer ones left out too) and
// leaves the same GL state as sending everything.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "game/player.h"
#include "game/world.h"
#include "render/boxes.h"
#include "render/frustum.h"
#include "render/models.h"
#include "unit/gl_context.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The game's projection: 60 degrees vertical, 4:3, near 0.1, far 200.
void gameProjection(float out[16]) { perspectiveMatrix(1.0471976f, 800.0f / 600.0f, 0.1f, 200.0f, out); }

TEST(FrustumTest, ThePlanesOfTheGameProjection) {
    float p[16];
    gameProjection(p);
    Frustum f = frustumFromMatrices(p, kIdentity);
    struct Case { const char* what; float x, y, z, r; bool outside; } cases[] = {
        {"ahead", 0, 0, -10, 1, false},
        {"behind the eye", 0, 0, 10, 1, true},
        {"round the eye, through the near plane", 0, 0, 0, 1, false},
        {"far to the left", -100, 0, -10, 1, true},
        {"far to the right", 100, 0, -10, 1, true},
        {"far above", 0, 100, -10, 1, true},
        {"far below", 0, -100, -10, 1, true},
        {"beyond the far plane", 0, 0, -250, 1, true},
        {"reaching back over the far plane", 0, 0, -200.5f, 1, false},
        // Half the width at 10 ahead is 10 tan(30) 4/3 = 7.70.
        {"centre outside, but reaching in on the right", 8.5f, 0, -10, 1, false},
        {"just clear on the right", 11, 0, -10, 1, true},
    };
    for (const Case& c : cases) EXPECT_EQ(sphereOutside(f, c.x, c.y, c.z, c.r), c.outside) << c.what;
}

TEST(FrustumTest, FollowsTheView) {
    float p[16], v[16];
    gameProjection(p);
    // Looking down +X from the origin: what is ahead is at +X now.
    lookAtMatrix({0, 1, 0}, {10, 1, 0}, v);
    Frustum f = frustumFromMatrices(p, v);
    EXPECT_FALSE(sphereOutside(f, 10, 1, 0, 1));
    EXPECT_TRUE(sphereOutside(f, -10, 1, 0, 1));
    EXPECT_TRUE(sphereOutside(f, 0, 1, -10, 1));
}

TEST(FrustumTest, ADegenerateMatrixCullsNothing) {
    const float zero[16] = {};
    Frustum f = frustumFromMatrices(zero, kIdentity);
    EXPECT_FALSE(sphereOutside(f, 0, 0, 1000, 1));
}

// A corner of the figure in world space, transformed as zombieFigure does:
// the figure's place, turn and scale, then (for a limb) the pivot, the swing
// about X and the step down the limb.
struct Part {
    bool limb;
    float px, py, pz, swingSign, len;   // limb only
    float bx, by, bz, w, h, d;          // the solidBox
};

const Part kParts[] = {
    {true, -0.15f, 0.75f, 0, 1, 0.75f, 0, 0, 0, 0.28f, 0.75f, 0.28f},
    {true, 0.15f, 0.75f, 0, -1, 0.75f, 0, 0, 0, 0.28f, 0.75f, 0.28f},
    {false, 0, 0, 0, 0, 0, 0, 0.75f, 0, 0.6f, 0.6f, 0.35f},
    {true, -0.45f, 1.3f, 0, -1, 0.55f, 0, 0, 0, 0.22f, 0.55f, 0.22f},
    {true, 0.45f, 1.3f, 0, 1, 0.55f, 0, 0, 0, 0.22f, 0.55f, 0.22f},
    {false, 0, 0, 0, 0, 0, 0, 1.35f, 0, 0.5f, 0.5f, 0.5f},
};

Vec3 cornerInWorld(const Zombie& z, const Part& part, int corner) {
    const float kRad = kPi / 180.0f;
    float x = part.bx + (corner & 1 ? 0.5f : -0.5f) * part.w;
    float y = part.by + (corner & 2 ? part.h : 0.0f);
    float zz = part.bz + (corner & 4 ? 0.5f : -0.5f) * part.d;
    if (part.limb) {
        y -= part.len;
        float a = part.swingSign * 28.0f * std::sin(z.walkPhase) * kRad;
        float y2 = y * std::cos(a) - zz * std::sin(a), z2 = y * std::sin(a) + zz * std::cos(a);
        x += part.px;
        y = y2 + part.py;
        zz = z2 + part.pz;
    }
    float s = zombieScale(z), t = z.yaw;
    x *= s; y *= s; zz *= s;
    return {z.x + x * std::cos(t) + zz * std::sin(t), z.y + y, z.z - x * std::sin(t) + zz * std::cos(t)};
}

TEST(FrustumTest, EveryCornerOfAZombieKeepsItInView) {
    // A view volume that takes in any corner of the figure, however
    // narrowly, must keep the figure: one plane just behind the corner,
    // the other five far away.
    int checked = 0;
    for (int tier = 1; tier <= 5; tier++)
        for (bool boss : {false, true})
            for (float phase : {0.0f, 0.7854f, 1.5708f, 3.0f, 4.712f}) {
                Zombie z = {};
                z.tier = tier;
                z.boss = boss;
                z.walkPhase = phase;
                z.alive = true;
                z.x = 3;
                z.y = 0.4f;
                z.z = -7;
                z.yaw = 0.6f + phase;
                for (const Part& part : kParts)
                    for (int corner = 0; corner < 8; corner++) {
                        Vec3 c = cornerInWorld(z, part, corner);
                        // The 26 directions of a cube's faces, edges and corners.
                        for (int dir = 0; dir < 27; dir++) {
                            if (dir == 13) continue;
                            float n[3] = {(float)(dir % 3) - 1, (float)(dir / 3 % 3) - 1, (float)(dir / 9) - 1};
                            float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                            Frustum f;
                            for (int i = 0; i < 6; i++) {
                                f.plane[i][0] = 1; f.plane[i][1] = 0; f.plane[i][2] = 0; f.plane[i][3] = 1e6f;
                            }
                            f.plane[dir % 6][0] = n[0] / len;
                            f.plane[dir % 6][1] = n[1] / len;
                            f.plane[dir % 6][2] = n[2] / len;
                            f.plane[dir % 6][3] = -(n[0] * c.x + n[1] * c.y + n[2] * c.z) / len + 1e-4f;
                            EXPECT_FALSE(zombieOutOfView(f, z))
                                << "tier " << tier << " boss " << boss << " phase " << phase << " corner " << corner;
                            checked++;
                        }
                    }
            }
    EXPECT_GT(checked, 10000);
}

// Pixels and the state a pass leaves behind.
struct PassResult {
    std::vector<unsigned char> pixels;
    float colour[4];
    float normal[3];
    bool texturing;
    int boundTexture;
};

PassResult readBack() {
    PassResult r;
    r.pixels.resize(kGlTestSize * kGlTestSize * 4);
    glFinish();
    glReadPixels(0, 0, kGlTestSize, kGlTestSize, GL_RGBA, GL_UNSIGNED_BYTE, r.pixels.data());
    glGetFloatv(GL_CURRENT_COLOR, r.colour);
    glGetFloatv(GL_CURRENT_NORMAL, r.normal);
    r.texturing = glIsEnabled(GL_TEXTURE_2D);
    GLint t = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
    r.boundTexture = t;
    return r;
}

// channelTolerance 0: the same pixels. The zombie pass sends its figures
// in one batch where drawZombieModel sends one each, and llvmpipe rounds
// some colours of the same triangles by 1 differently between the two; a
// figure left out or added would differ by far more.
void expectSame(const PassResult& a, const PassResult& b, const char* what, int channelTolerance = 0) {
    int off = 0, most = 0;
    for (size_t i = 0; i < a.pixels.size() && a.pixels.size() == b.pixels.size(); i++) {
        int d = std::abs((int)a.pixels[i] - (int)b.pixels[i]);
        most = std::max(most, d);
        off += d > channelTolerance;
    }
    EXPECT_TRUE(a.pixels.size() == b.pixels.size() && off == 0)
        << what << ": " << off << " channels differ by more than " << channelTolerance << " (by up to " << most << ")";
    EXPECT_EQ(0, memcmp(a.colour, b.colour, sizeof a.colour)) << what << ": current colour";
    EXPECT_EQ(0, memcmp(a.normal, b.normal, sizeof a.normal)) << what << ": current normal";
    EXPECT_EQ(a.texturing, b.texturing) << what << ": texturing";
    EXPECT_EQ(a.boundTexture, b.boundTexture) << what << ": bound texture";
}

class CullTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        // Whatever this changes goes back for the tests after it.
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        pushed = true;
        savedZombies = world.zombies;
        savedBoxCount = world.boxCount;
        savedBoxes = world.boxes;
        glEnable(GL_DEPTH_TEST);
        const unsigned char a[4 * 3] = {200, 40, 40, 40, 200, 40, 40, 40, 200, 220, 220, 30};
        const unsigned char b[4 * 3] = {90, 60, 20, 120, 80, 30, 60, 40, 10, 150, 100, 50};
        glGenTextures(2, tex);
        for (int i = 0; i < 2; i++) {
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, i ? b : a);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void TearDown() override {
        if (!pushed) return;
        glDeleteTextures(2, tex);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPopAttrib();
        world.zombies = savedZombies;
        world.boxCount = savedBoxCount;
        world.boxes = savedBoxes;
    }
    // The same start for both passes: cleared, camera loaded, a known
    // colour, normal, texture and texturing state.
    void start(float headingDeg, bool texturing) {
        glClearColor(0.5f, 0.7f, 1.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        float p[16], v[16];
        gameProjection(p);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(p);
        glMatrixMode(GL_MODELVIEW);
        float h = headingDeg * kPi / 180.0f;
        lookAtMatrix({0, 2, 0}, {std::sin(h), 1.7f, -std::cos(h)}, v);
        glLoadMatrixf(v);
        glColor4f(0.3f, 0.2f, 0.1f, 1);
        glNormal3f(0, 0, 1);
        glBindTexture(GL_TEXTURE_2D, tex[1]);
        if (texturing) glEnable(GL_TEXTURE_2D);
        else glDisable(GL_TEXTURE_2D);
    }
    // The cleared frame alone.
    std::vector<unsigned char> sky() {
        start(0, true);
        return readBack().pixels;
    }
    bool pushed = false;
    std::vector<Zombie> savedZombies;
    std::array<Box, kMaxBoxes> savedBoxes;
    int savedBoxCount = 0;
    GLuint tex[2] = {};
};

TEST_F(CullTest, TheZombiePassDrawsWhatDrawingEveryFigureDraws) {
    int drawnSomething = 0, hiddenSomewhere = 0;
    srand(99);
    auto unit = [] { return (float)rand() / (float)RAND_MAX; };
    for (int crowd = 0; crowd < 6; crowd++) {
        std::vector<Zombie> list;
        int n = crowd == 0 ? 0 : crowd * 25;
        for (int i = 0; i < n; i++) {
            Zombie z = {};
            float a = 6.2831853f * unit(), d = 0.3f + 30.0f * unit();
            z.x = d * std::cos(a);
            z.z = d * std::sin(a);
            z.yaw = 6.2831853f * unit();
            z.walkPhase = 6.2831853f * unit();
            z.tier = 1 + rand() % 5;
            z.kind = rand() % 4;
            z.boss = rand() % 17 == 0;
            z.alive = rand() % 5 != 0;
            list.push_back(z);
        }
        // A last figure that is dead, or alive and behind the camera.
        if (crowd == 2) {
            Zombie z = list.front();
            z.alive = false;
            list.push_back(z);
        }
        if (crowd == 3) {
            Zombie z = list.front();
            z.alive = true;
            z.x = 0;
            z.z = 25;
            list.push_back(z);
        }
        for (int heading = 0; heading < 360; heading += 60) {
            SCOPED_TRACE(::testing::Message() << "crowd " << n << ", heading " << heading);
            start((float)heading, true);
            for (const Zombie& z : list)
                if (z.alive) drawZombieModel(z);
            PassResult every = readBack();
            start((float)heading, true);
            drawZombieModels(list);
            hiddenSomewhere += lastZombiePass().hidden;
            PassResult culled = readBack();
            expectSame(every, culled, "zombies", 1);
            if (n) drawnSomething += every.pixels != sky();
        }
    }
    EXPECT_GT(drawnSomething, 20) << "figures were in view";
    EXPECT_GT(hiddenSomewhere, 0) << "and some behind nearer ones, left out of the pass";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The scene-box pass as it was: every block sent, drawBoxTexC switching
// texturing off and on around each untextured one.
void everySceneBox() {
    for (int i = 0; i < world.boxCount; i++) {
        const Box& b = world.boxes[i];
        glPushMatrix();
        glTranslatef(b.x, b.y + b.h / 2, b.z);
        glRotatef(b.ry, 0, 1, 0);
        glRotatef(b.rx, 1, 0, 0);
        glRotatef(b.rz, 0, 0, 1);
        drawBoxTexC(0, 0, 0, b.w, b.h, b.d, b.tex, b.r, b.g, b.b);
        glPopMatrix();
    }
}

TEST_F(CullTest, TheSceneBoxPassDrawsWhatSendingEveryBlockDraws) {
    srand(7);
    auto unit = [] { return (float)rand() / (float)RAND_MAX; };
    for (int layout = 0; layout < 8; layout++) {
        world.boxCount = layout == 0 ? 1 : 8 * layout - 1;
        for (int i = 0; i < world.boxCount; i++) {
            Box b = {};
            float a = 6.2831853f * unit(), d = 2.0f + 35.0f * unit();
            b.x = d * std::cos(a);
            b.z = d * std::sin(a);
            b.y = 3.0f * unit() - 0.5f;
            b.w = 0.3f + 6.0f * unit();
            b.h = 0.3f + 4.0f * unit();
            b.d = 0.3f + 6.0f * unit();
            b.rx = layout % 2 ? 40.0f * unit() : 0;
            b.ry = 360.0f * unit();
            b.rz = layout % 3 ? 0 : 30.0f * unit();
            b.r = unit();
            b.g = unit();
            b.b = 1.5f * unit();   // past 1: the shaded colour is clamped
            // Textured and untextured mixed, in runs and alone.
            int kind = (i / (1 + layout % 3) + layout) % 3;
            b.tex = kind == 0 ? 0 : tex[kind - 1];
            world.boxes[i] = b;
        }
        for (bool texturing : {true, false})
            for (int heading = 0; heading < 360; heading += 45) {
                SCOPED_TRACE(::testing::Message() << "layout " << layout << " (" << world.boxCount << " blocks), heading "
                                                  << heading << (texturing ? "" : ", texturing off at the start"));
                start((float)heading, texturing);
                everySceneBox();
                PassResult every = readBack();
                start((float)heading, texturing);
                drawSceneBoxes(world.boxes.data(), world.boxCount);
                PassResult culled = readBack();
                expectSame(every, culled, "scene blocks");
            }
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
