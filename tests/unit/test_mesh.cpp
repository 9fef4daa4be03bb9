/*
 * Checks the OBJ loader and the drawing of the world mesh. loadCaptured runs loadOBJ with stdout
 * and stderr captured, so every test can compare the loader's exact "[OBJ]" lines with the mesh it
 * returned. The shipped cube is checked geometrically, a table of bad and odd files is checked for
 * its messages and triangle counts, and smaller files check triangulation, attributes a face
 * leaves out and ignored skin-weight lines. The drawing test needs a GL context and reads back
 * pixels; tests that replace the global meshCube save it first and move it back at the end.
 */
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/mesh.h"
#include "unit/gl_context.h"
#include "unit/store_scratch.h"

namespace {

// Used both as the file to load and inside the expected "Loaded" message.
const std::string kCube = ASSETS_DIR "/models/cube.obj";

struct Loaded {
    Mesh mesh;
    std::string out, err;
};

// stdout is flushed before the capture ends so the buffered "Loaded" line is part of out; stderr
// is read first, as run does in the Lua tests.
Loaded loadCaptured(const std::string& path) {
    Loaded l;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    l.mesh = loadOBJ(path.c_str());
    fflush(stdout);
    l.err = testing::internal::GetCapturedStderr();
    l.out = testing::internal::GetCapturedStdout();
    return l;
}

// Euclidean length, used for normals and for the size of edge cross products.
float len3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

TEST(ObjTest, ShippedCubeIsTwelveOutwardTrianglesWithUnitNormals) {
    Loaded l = loadCaptured(kCube);
    EXPECT_EQ(l.out, "[OBJ] Loaded " + kCube + " — 12 triangles\n");
    EXPECT_EQ(l.err, "");
    ASSERT_TRUE(l.mesh.loaded);
    ASSERT_EQ(l.mesh.vertices.size(), 36u);

    // Bounds start far outside any cube coordinate, so the first corner sets both.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    // Counts how many corners carry each normal; the cube's normals are axis unit vectors, so
    // casting them to int keeps them exactly.
    std::multiset<std::vector<int>> normals;
    for (size_t t = 0; t < 36; t += 3) {
        const Vertex* v = &l.mesh.vertices[t];
        // The corners' winding must agree with the normal they carry:
        // counter-clockwise seen from outside.
        float ax = v[1].px - v[0].px, ay = v[1].py - v[0].py, az = v[1].pz - v[0].pz;
        float bx = v[2].px - v[0].px, by = v[2].py - v[0].py, bz = v[2].pz - v[0].pz;
        // Cross product of the edges v1−v0 and v2−v0; for a triangle wound counter-clockwise seen
        // from outside it points the same way as the face normal.
        float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        float c = len3(cx, cy, cz);
        // The cross product's length is twice the area; half of a unit face gives 1, so below 0.1
        // the triangle has collapsed.
        ASSERT_GT(c, 0.1f) << "triangle " << t / 3 << " is degenerate";
        for (int k = 0; k < 3; k++) {
            const Vertex& p = v[k];
            EXPECT_NEAR(len3(p.nx, p.ny, p.nz), 1.0f, 1e-6f);
            // The normalized cross product dotted with the unit normal is 1 when they agree and −1
            // for a triangle wound the wrong way.
            EXPECT_NEAR((cx * p.nx + cy * p.ny + cz * p.nz) / c, 1.0f, 1e-5f) << "triangle " << t / 3;
            // Every face lies half a unit out along its own normal.
            EXPECT_NEAR(p.px * p.nx + p.py * p.ny + p.pz * p.nz, 0.5f, 1e-6f);
            EXPECT_TRUE((p.tu == 0 || p.tu == 1) && (p.tv == 0 || p.tv == 1));
            const float pos[3] = {p.px, p.py, p.pz};
            for (int a = 0; a < 3; a++) {
                lo[a] = std::min(lo[a], pos[a]);
                hi[a] = std::max(hi[a], pos[a]);
            }
            normals.insert({(int)p.nx, (int)p.ny, (int)p.nz});
        }
    }
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(lo[a], -0.5f) << "axis " << a;
        EXPECT_EQ(hi[a], 0.5f) << "axis " << a;
    }
    // Six faces, two triangles each.
    const std::vector<std::vector<int>> axes = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Six corners per normal: two triangles of three corners on each face.
    for (const std::vector<int>& n : axes) EXPECT_EQ(normals.count(n), 6u);
}

TEST(ObjTest, StartUpMovesTheLoadedMeshIntoMeshCube) {
    // meshCube is global state shared with other tests, so it is moved aside and restored at the
    // end.
    Mesh saved = std::move(meshCube);
    meshCube = loadCaptured(kCube).mesh;
    EXPECT_TRUE(meshCube.loaded);
    EXPECT_EQ(meshCube.vertices.size(), 36u);
    // A failed load leaves it empty, so nothing is drawn.
    meshCube = loadCaptured(kCube + ".missing").mesh;
    EXPECT_FALSE(meshCube.loaded);
    EXPECT_TRUE(meshCube.vertices.empty());
    meshCube = std::move(saved);
}

using namespace std::string_literals;

struct ObjCase {
    const char* what;
    bool exists;
    std::string text;
    // A non-negative count also means the load succeeded and printed its "Loaded" line.
    int triangles;              // -1: rejected with an error
    const char* errorText;      // after "[OBJ] Error: "; "%s" stands for the path
};

// Three vertices forming one triangle, placed in front of a face or other lines by the cases
// below.
const char kTri[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// Files without faces load with zero triangles, out-of-range indices are rejected, and polygons
// split into n−2 triangles (quad 2, pentagon 3). Negative indices count back from the last vertex:
// with three vertices −1 is vertex 3 and −4 falls before the first.
const ObjCase kCases[] = {
    {"missing file", false, ""s, -1, "Cannot open file [%s]"},
    {"empty file", true, ""s, 0, nullptr},
    {"only comments and blank lines", true, "# nothing here\n\n   \n"s, 0, nullptr},
    {"text that is not OBJ", true, "Hello, this is not a model.\n<html><body>404</body></html>\n"s, 0, nullptr},
    {"bytes that are not text", true, "\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe v \x80\x81 f\n\x01\x02"s, 0, nullptr},
    {"points and lines but no faces", true, "v 0 0 0\nv 1 0 0\nl 1 2\np 1\n"s, 0, nullptr},
    {"face with index 0", true, "v 0 0 0\nf 0 0 0\n"s, -1, "Failed parse `f' line(e.g. zero value for face index. line 2.)"},
    {"face past the vertices", true, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"s, -1,
     "%s: a face refers to a missing vertex, normal or texture coordinate"},
    {"relative index before the first vertex", true, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n"s, -1,
     "%s: a face refers to a missing vertex, normal or texture coordinate"},
    {"face with a normal the file lacks", true, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//2\n"s, -1,
     "%s: a face refers to a missing vertex, normal or texture coordinate"},
    {"face with normals and none given", true, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1 2//1 3//1\n"s, -1,
     "%s: a face refers to a missing vertex, normal or texture coordinate"},
    {"face with texture coordinates and none given", true, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n"s, -1,
     "%s: a face refers to a missing vertex, normal or texture coordinate"},
    {"quad past the vertices", true, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 5\n"s, -1,
     "%s: a face refers to a missing vertex, normal or texture coordinate"},
    {"quad", true, "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4\n"s, 2, nullptr},
    {"pentagon", true, "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 2 0\nv -1 1 0\nf 1 2 3 4 5\n"s, 3, nullptr},
    {"relative indices", true, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n"s, 1, nullptr},
    {"two objects", true, "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no b\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n"s, 2, nullptr},
    {"material file that does not exist", true, "mtllib nowhere.mtl\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"s, 1,
     nullptr},
    {"CRLF line ends", true, "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n"s, 1, nullptr},
};

// Only the first "%s" is replaced, which is all the messages here hold.
std::string fill(const char* pattern, const std::string& path) {
    std::string s = pattern;
    size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, path);
    return s;
}

class ObjFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { removeScratchDir(dir); }
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        writeBytes(path, text);
        return path;
    }
    std::string dir;
};

// Each case gets its own file name, so a message naming a path can only match its own file; the
// missing-file case writes nothing.
TEST_F(ObjFileTest, BadOrOddFilesGiveTheirMessageAndNeverACrash) {
    int n = 0;
    for (const ObjCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/case" + std::to_string(n++) + ".obj";
        if (c.exists) writeBytes(path, c.text);
        Loaded l = loadCaptured(path);
        if (c.triangles < 0) {
            EXPECT_EQ(l.err, "[OBJ] Error: " + fill(c.errorText, path) + "\n");
            EXPECT_EQ(l.out, "");
            EXPECT_FALSE(l.mesh.loaded);
            EXPECT_TRUE(l.mesh.vertices.empty());
        } else {
            EXPECT_EQ(l.out, "[OBJ] Loaded " + path + " — " + std::to_string(c.triangles) + " triangles\n");
            EXPECT_EQ(l.err, "");
            // A file with no triangles still prints "Loaded … 0 triangles" but reports loaded as
            // false.
            EXPECT_EQ(l.mesh.loaded, c.triangles > 0);
            EXPECT_EQ(l.mesh.vertices.size(), 3u * c.triangles);
        }
    }
}

// The quad from (0,0) to (2,1) has area 2; two triangles with positive z-cross whose areas sum to
// 2 and whose corners hit all four points cover it without overlap.
TEST_F(ObjFileTest, QuadSplitsIntoTwoTrianglesCoveringIt) {
    Loaded l = loadCaptured(file("quad.obj", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n"));
    ASSERT_EQ(l.mesh.vertices.size(), 6u);
    float area = 0;
    std::set<std::pair<float, float>> corners;
    for (size_t t = 0; t < 6; t += 3) {
        const Vertex* v = &l.mesh.vertices[t];
        // The z part of the 2D cross product is twice the signed area; positive means
        // counter-clockwise.
        float cz = (v[1].px - v[0].px) * (v[2].py - v[0].py) - (v[1].py - v[0].py) * (v[2].px - v[0].px);
        EXPECT_GT(cz, 0) << "the file's counter-clockwise winding is kept";
        area += cz / 2;
        for (int k = 0; k < 3; k++) {
            corners.insert({v[k].px, v[k].py});
            EXPECT_EQ(v[k].nz, 1.0f);
        }
    }
    EXPECT_FLOAT_EQ(area, 2.0f);
    EXPECT_EQ(corners.size(), 4u);
}

// The file always holds one vt and one vn; only what the face refers to reaches a vertex, anything
// left out reads zero. vertices[1] is file vertex 2, at (1, 0, 0).
TEST_F(ObjFileTest, WhatAFaceDoesNotGiveStaysZero) {
    struct Case {
        const char* what;
        const char* face;
        float n[3];
        float uv[2];
    };
    const Case cases[] = {
        {"positions only", "f 1 2 3\n", {0, 0, 0}, {0, 0}},
        {"texture coordinates, no normals", "f 1/1 2/1 3/1\n", {0, 0, 0}, {0.25f, 0.75f}},
        {"normals, no texture coordinates", "f 1//1 2//1 3//1\n", {0, 0, 1}, {0, 0}},
        {"everything", "f 1/1/1 2/1/1 3/1/1\n", {0, 0, 1}, {0.25f, 0.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l = loadCaptured(file("face.obj", std::string(kTri) + "vt 0.25 0.75\nvn 0 0 1\n" + c.face));
        ASSERT_EQ(l.mesh.vertices.size(), 3u);
        EXPECT_TRUE(l.mesh.loaded);
        const Vertex& v = l.mesh.vertices[1];
        EXPECT_EQ(v.px, 1.0f);
        EXPECT_EQ(v.py, 0.0f);
        EXPECT_EQ(v.nx, c.n[0]);
        EXPECT_EQ(v.ny, c.n[1]);
        EXPECT_EQ(v.nz, c.n[2]);
        EXPECT_EQ(v.tu, c.uv[0]);
        EXPECT_EQ(v.tv, c.uv[1]);
    }
}

// Found by fuzzing: the loader turned a huge "vw" joint number into an int
// (undefined behaviour) and refused a negative one. Skin weights are never
// drawn, so those lines are ignored wherever they stand, and line numbers
// in the loader's messages still count them.
TEST_F(ObjFileTest, SkinWeightLinesAreIgnored) {
    // A huge joint number, a negative one, leading blanks with tabs and a CRLF end, and two
    // records ended by bare CRs.
    const char* lines[] = {
        "vw 0 6.66667e+24 0.5\n",
        "vw 0 -1 0.5\n",
        "  \tvw\t1 0 0.25 1 0.75\r\n",
        "vw 0 0 0.5\rvw 1 -2 0.5\r",
    };
    for (const char* vw : lines) {
        SCOPED_TRACE(vw);
        Loaded l = loadCaptured(file("skin.obj", std::string(kTri) + vw + "f 1 2 3\n"));
        EXPECT_EQ(l.err, "");
        ASSERT_TRUE(l.mesh.loaded);
        ASSERT_EQ(l.mesh.vertices.size(), 3u);
        EXPECT_EQ(l.mesh.vertices[1].px, 1.0f);
    }
    Loaded l = loadCaptured(file("skin.obj", "vw 0 -1 0.5\nv 0 0 0\nf 0 0 0\n"));
    EXPECT_EQ(l.err, "[OBJ] Error: Failed parse `f' line(e.g. zero value for face index. line 3.)\n");
    // A vertex line is not mistaken for one.
    l = loadCaptured(file("plain.obj", std::string(kTri) + "vwx 1 2\nf 1 2 3\n"));
    // "vwx" shares the prefix, and the face still gives its one triangle.
    EXPECT_EQ(l.mesh.vertices.size(), 3u);
}

TEST(MeshTest, DefaultMeshIsEmpty) {
    Mesh m;
    EXPECT_FALSE(m.loaded);
    EXPECT_TRUE(m.vertices.empty());
}

// Camera at (20, 1, 8) looking down -Z, straight at where the world shows
// the mesh; its front face is 7 units away.
void viewMeshPlace() {
    // Clearing to black makes every pixel the mesh does not cover read exactly (0, 0, 0).
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glTestProjection();
    glTranslatef(-20, -1, -8);
    glEnable(GL_TEXTURE_2D);
}

TEST(MeshTest, WorldMeshIsOrangeTwiceItsSizeAtItsPlace) {
    REQUIRE_GL_CONTEXT();
    Mesh saved = std::move(meshCube);
    meshCube = loadCaptured(kCube).mesh;
    ASSERT_TRUE(meshCube.loaded);

    viewMeshPlace();
    float before[16], after[16];
    // The modelview matrix is compared element by element before and after to show the draw pops
    // what it pushed.
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    drawWorldMesh();
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; i++) EXPECT_EQ(before[i], after[i]) << "matrix restored";
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << "texturing back on";

    // A 2-unit face at 7 units spans about 8 pixels either side of the
    // centre: 6 pixels out is still mesh, 11 is beyond even a 2.5-unit face.
    const Rgb8 orange = {255, 128, 51}, black = {0, 0, 0};
    const int c = kGlTestSize / 2;
    // Orange pixels may differ by 2 per channel; black ones must be exact.
    EXPECT_TRUE(rgbNear(glTestPixel(c, c), orange, 2));
    EXPECT_TRUE(rgbNear(glTestPixel(c + 6, c), orange, 2));
    EXPECT_TRUE(rgbNear(glTestPixel(c - 6, c - 6), orange, 2));
    EXPECT_TRUE(rgbNear(glTestPixel(c + 11, c), black, 0));
    EXPECT_TRUE(rgbNear(glTestPixel(c, c - 11), black, 0));

    // An empty mesh leaves the place bare.
    meshCube = Mesh();
    viewMeshPlace();
    drawWorldMesh();
    EXPECT_TRUE(rgbNear(glTestPixel(c, c), black, 0));
    meshCube = std::move(saved);
}

}  // namespace
