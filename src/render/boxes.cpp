#include "render/boxes.h"

#include <cmath>
#include <cstdlib>

#include "core/math.h"
#include "platform/gl.h"
#include "render/frustum.h"
#include "render/textures.h"

void faceNormal(const float p1[3], const float p2[3], const float p4[3], float n[3]) {
    float a[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    float b[3] = {p4[0] - p1[0], p4[1] - p1[1], p4[2] - p1[2]};
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A degenerate face keeps its tiny normal rather than dividing by ~0.
    if (len > 0.000001f) {
        n[0] /= len; n[1] /= len; n[2] /= len;
    }
}

void drawFace(uint32_t tex, const float p1[3], const float p2[3], const float p3[3], const float p4[3],
              float shade, float r, float g, float b) {
    float n[3];
    faceNormal(p1, p2, p4, n);
    glNormal3f(n[0], n[1], n[2]);
    glBindTexture(GL_TEXTURE_2D, tex);
    glColor3f(shade * r, shade * g, shade * b);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex3fv(p1);
    glTexCoord2f(1, 0); glVertex3fv(p2);
    glTexCoord2f(1, 1); glVertex3fv(p3);
    glTexCoord2f(0, 1); glVertex3fv(p4);
    glEnd();
}

// The six faces in the order +Z, -Z, -X, +X, +Y, -Y; each counter-clockwise
// seen from outside.
enum { kFacePZ, kFaceNZ, kFaceNX, kFacePX, kFacePY, kFaceNY };
static const float kFaceNormals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};

struct BoxCorners {
    float c[6][4][3];
};

static BoxCorners boxCorners(float x0, float y0, float z0, float x1, float y1, float z1) {
    BoxCorners k = {{
        {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
        {{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}},
        {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
        {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}},
        {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
    }};
    return k;
}

static void emitFace(const BoxCorners& k, int f) {
    glNormal3fv(kFaceNormals[f]);
    for (int v = 0; v < 4; v++) glVertex3fv(k.c[f][v]);
}

void solidBox(float x, float y, float z, float w, float h, float d) {
    BoxCorners k = boxCorners(x - w / 2, y, z - d / 2, x + w / 2, y + h, z + d / 2);
    glBegin(GL_QUADS);
    for (int f = 0; f < 6; f++) emitFace(k, f);
    glEnd();
}

void drawBoxTex(float x, float y, float z, float w, float h, float d, uint32_t tex, float r, float g, float b) {
    BoxCorners k = boxCorners(x - w / 2, y, z - d / 2, x + w / 2, y + h, z + d / 2);
    for (int f = 0; f < 6; f++) drawFace(tex, k.c[f][0], k.c[f][1], k.c[f][2], k.c[f][3], 1.0f, r, g, b);
}

// Fixed per-face brightness stands in for lighting on the scene blocks.
static float faceShade(int f) {
    if (f == kFacePY || f == kFaceNY) return 1.0f;
    if (f == kFacePZ || f == kFaceNZ) return 0.82f;
    return 0.65f;
}

// drawBoxTexC's faces: textured ones one by one, an untextured block in one
// batch in whatever texturing state the caller set.
static void boxTexCFaces(float x, float y, float z, float w, float h, float d, uint32_t tex, float r, float g,
                         float b) {
    BoxCorners k = boxCorners(x - w / 2, y - h / 2, z - d / 2, x + w / 2, y + h / 2, z + d / 2);
    if (tex != 0) {
        for (int f = 0; f < 6; f++)
            drawFace(tex, k.c[f][0], k.c[f][1], k.c[f][2], k.c[f][3], faceShade(f), r, g, b);
        return;
    }
    static const int order[6] = {kFacePY, kFaceNY, kFacePZ, kFaceNZ, kFaceNX, kFacePX};
    glBegin(GL_QUADS);
    for (int i = 0; i < 6; i++) {
        int f = order[i];
        float s = faceShade(f);
        glColor3f(std::fmin(r * s, 1.0f), std::fmin(g * s, 1.0f), std::fmin(b * s, 1.0f));
        emitFace(k, f);
    }
    glEnd();
}

void drawBoxTexC(float x, float y, float z, float w, float h, float d, uint32_t tex, float r, float g, float b) {
    if (tex != 0) {
        boxTexCFaces(x, y, z, w, h, d, tex, r, g, b);
        return;
    }
    glDisable(GL_TEXTURE_2D);
    boxTexCFaces(x, y, z, w, h, d, tex, r, g, b);
    glEnable(GL_TEXTURE_2D);
}

// drawBoxTexC(0, 0, 0, ...) for every block under its own rotation, as
// before, with two savings that change no pixel and, by the end of the
// pass, no GL state:
//  - texturing is switched only when the next block needs the other state
//    (an untextured block used to switch it off and on around itself);
//  - a block whose bounding sphere is wholly outside the view volume is
//    not sent, since GL would clip all of it; the last block always is,
//    and the texture the last textured block would have bound is bound
//    again, so the pass ends in the state the full pass ends in.
void drawSceneBoxes(const Box* table, int count) {
    if (count <= 0) return;
    Frustum view = frustumFromGL();
    int texState = -1;                // what we set: -1 nothing yet, 0 off, 1 on
    bool afterUntextured = false;     // the full pass has switched it back on by now
    uint32_t boundLast = 0, boundSent = 0;
    for (int i = 0; i < count; i++) {
        const Box& b = table[i];
        float radius = 0.5f * std::sqrt(b.w * b.w + b.h * b.h + b.d * b.d);
        bool send = i == count - 1 || !sphereOutside(view, b.x, b.y + b.h / 2, b.z, radius);
        if (send) {
            if (b.tex == 0 && texState != 0) {
                glDisable(GL_TEXTURE_2D);
                texState = 0;
            } else if (b.tex != 0 && afterUntextured && texState != 1) {
                glEnable(GL_TEXTURE_2D);
                texState = 1;
            }
            if (b.tex != 0) boundSent = b.tex;
            glPushMatrix();
            glTranslatef(b.x, b.y + b.h / 2, b.z);
            glRotatef(b.ry, 0, 1, 0);
            glRotatef(b.rx, 1, 0, 0);
            glRotatef(b.rz, 0, 0, 1);
            boxTexCFaces(0, 0, 0, b.w, b.h, b.d, b.tex, b.r, b.g, b.b);
            glPopMatrix();
        }
        if (b.tex == 0) afterUntextured = true;
        else boundLast = b.tex;
    }
    if (afterUntextured && texState != 1) glEnable(GL_TEXTURE_2D);
    if (boundLast != boundSent) glBindTexture(GL_TEXTURE_2D, boundLast);
}

void drawLeafBlocks() {
    drawBoxTex(-10, 3, 3, 2, 2, 2, texLeaves, 1, 1, 1);
    drawBoxTex(12, 3, -2, 2, 2, 2, texLeaves, 1, 1, 1);
}

void drawGround() {
    glNormal3f(0, 1, 0);
    glBindTexture(GL_TEXTURE_2D, texGrass);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex3f(-50, 0, -50);
    glTexCoord2f(50, 0); glVertex3f(50, 0, -50);
    glTexCoord2f(50, 50); glVertex3f(50, 0, 50);
    glTexCoord2f(0, 50); glVertex3f(-50, 0, 50);
    glEnd();
}

void initGrass(std::vector<GrassTuft>& tufts) { placeGrass(7777, tufts); }

void placeGrass(unsigned seed, std::vector<GrassTuft>& tufts) {
    srand(seed);
    for (int attempt = 0; attempt < 600; attempt++) {
        int a = rand(), b = rand();
        float x = 0.1f * (float)(a % 900 - 450);
        float z = 0.1f * (float)(b % 900 - 450);
        // The 3 x 3 square where the player starts stays bare; no retry.
        if (std::fabs(x) < 1.5f && std::fabs(z) < 1.5f) continue;
        GrassTuft t;
        t.x = x;
        t.z = z;
        t.angle = degToRad((float)(rand() % 180));
        t.shade = 0.75f + 0.05f * (float)(rand() % 5);
        tufts.push_back(t);
    }
    srand(42);
}

void drawGrassTufts(const std::vector<GrassTuft>& tufts, float time) {
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    // One batch: the same quads in the same order (blending keeps that
    // order), the colour changing between them as before.
    glBegin(GL_QUADS);
    for (const GrassTuft& t : tufts) {
        float s = std::sin(1.6f * time + 0.3f * t.x + 0.4f * t.z);
        float l = 0.05f * s;
        for (int k = 0; k < 2; k++) {
            float th = t.angle + k * kPi / 2;
            float dx = 0.14f * std::cos(th), dz = 0.14f * std::sin(th);
            glColor4f(0.15f, 0.55f * t.shade, 0.08f, 0.88f);
            glVertex3f(t.x - dx, 0.01f, t.z - dz);
            glVertex3f(t.x + dx, 0.01f, t.z + dz);
            glVertex3f(t.x + dx + l, 0.28f, t.z + dz);
            glVertex3f(t.x - dx + l, 0.28f, t.z - dz);
        }
    }
    glEnd();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
}
