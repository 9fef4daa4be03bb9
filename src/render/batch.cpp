#include "render/batch.h"

#include <cmath>
#include <cstring>

#include "platform/gl.h"

Xform xformIdentity() {
    Xform t = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    return t;
}

// t = t * r for an affine r (its last row 0 0 0 1), column-major.
static void multiplyAffine(Xform& t, const float r[16]) {
    float out[16];
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 3; row++) {
            float v = t.m[row] * r[col * 4] + t.m[4 + row] * r[col * 4 + 1] + t.m[8 + row] * r[col * 4 + 2];
            if (col == 3) v += t.m[12 + row];
            out[col * 4 + row] = v;
        }
    out[3] = out[7] = out[11] = 0;
    out[15] = 1;
    memcpy(t.m, out, sizeof out);
}

void xformTranslate(Xform& t, float x, float y, float z) {
    for (int row = 0; row < 3; row++) t.m[12 + row] += t.m[row] * x + t.m[4 + row] * y + t.m[8 + row] * z;
}

void xformRotate(Xform& t, float deg, float x, float y, float z) {
    float rad = (float)(deg * (3.14159265358979323846 / 180.0));
    float s = std::sin(rad), c = std::cos(rad);
    float r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
#define R(row, col) r[(col) * 4 + (row)]
    if (x == 0 && y == 0 && z != 0) {
        float sz = z < 0 ? -s : s;
        R(0, 0) = c; R(1, 1) = c; R(0, 1) = -sz; R(1, 0) = sz;
    } else if (x == 0 && z == 0 && y != 0) {
        float sy = y < 0 ? -s : s;
        R(0, 0) = c; R(2, 2) = c; R(0, 2) = sy; R(2, 0) = -sy;
    } else if (y == 0 && z == 0 && x != 0) {
        float sx = x < 0 ? -s : s;
        R(1, 1) = c; R(2, 2) = c; R(1, 2) = -sx; R(2, 1) = sx;
    } else {
        float len = std::sqrt(x * x + y * y + z * z);
        if (len <= 1e-4f) return;   // GL leaves the matrix alone too
        x /= len; y /= len; z /= len;
        float oc = 1 - c;
        R(0, 0) = oc * x * x + c;     R(0, 1) = oc * x * y - z * s; R(0, 2) = oc * z * x + y * s;
        R(1, 0) = oc * x * y + z * s; R(1, 1) = oc * y * y + c;     R(1, 2) = oc * y * z - x * s;
        R(2, 0) = oc * z * x - y * s; R(2, 1) = oc * y * z + x * s; R(2, 2) = oc * z * z + c;
    }
#undef R
    multiplyAffine(t, r);
}

void xformScale(Xform& t, float x, float y, float z) {
    for (int row = 0; row < 3; row++) {
        t.m[row] *= x;
        t.m[4 + row] *= y;
        t.m[8 + row] *= z;
    }
}

void xformPoint(const Xform& t, float x, float y, float z, float out[3]) {
    for (int row = 0; row < 3; row++) out[row] = t.m[row] * x + t.m[4 + row] * y + t.m[8 + row] * z + t.m[12 + row];
}

// solidBox's faces, +Z, -Z, -X, +X, +Y, -Y, each counter-clockwise from
// outside; a corner is numbered x + 2 y + 4 z (0 = low, 1 = high).
static const int kFaceCorners[6][4] = {
    {4, 5, 7, 6}, {1, 0, 2, 3}, {0, 4, 6, 2}, {5, 1, 3, 7}, {2, 6, 7, 3}, {0, 1, 5, 4},
};
static const float kFaceNormals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
static const float kTexCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Whether the face p0 p1 p2 p3 (counter-clockwise from outside) may face
// the eye. It faces away when the eye lies behind its plane; a face that
// is edge-on to within rounding is kept, and GL's own culling decides.
static bool mayFace(const float* p0, const float* p1, const float* p3, const float eye[3]) {
    float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    float b[3] = {p3[0] - p0[0], p3[1] - p0[1], p3[2] - p0[2]};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float e[3] = {eye[0] - p0[0], eye[1] - p0[1], eye[2] - p0[2]};
    float dot = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
    float nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2], ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    // Away only when the angle to the plane is clearly past edge-on:
    // dot < -1e-3 |n| |e|, compared squared.
    return dot >= 0 || dot * dot <= 1e-6f * nn * ee;
}

void boxCornersUnder(const Xform& t, float x, float y, float z, float w, float h, float d, float corner[8][3]) {
    const float lo[3] = {x - w / 2, y, z - d / 2}, hi[3] = {x + w / 2, y + h, z + d / 2};
    for (int k = 0; k < 8; k++)
        xformPoint(t, k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2], corner[k]);
}

void batchBoxCorners(std::vector<BatchVertex>& out, const float corner[8][3], const float rgb[3], const float* eye) {
    size_t at = out.size();
    out.resize(at + 24);
    BatchVertex* v = &out[at];
    for (int f = 0; f < 6; f++) {
        const int* c = kFaceCorners[f];
        if (eye && !mayFace(corner[c[0]], corner[c[1]], corner[c[3]], eye)) continue;
        for (int i = 0; i < 4; i++, v++) {
            const float* p = corner[c[i]];
            *v = {p[0], p[1], p[2],
                  kFaceNormals[f][0], kFaceNormals[f][1], kFaceNormals[f][2],
                  kTexCorners[i][0], kTexCorners[i][1],
                  rgb[0], rgb[1], rgb[2]};
        }
    }
    out.resize((size_t)(v - out.data()));
}

void batchBox(std::vector<BatchVertex>& out, const Xform& t, float x, float y, float z, float w, float h, float d,
              const float rgb[3], const float* eye) {
    float corner[8][3];
    boxCornersUnder(t, x, y, z, w, h, d, corner);
    batchBoxCorners(out, corner, rgb, eye);
}

bool eyeFromMatrices(const float p[16], const float m[16], float eye[3]) {
    // clip = C v with C = p m. The centre of projection is the point every
    // ray of the view starts from: x, y and w of clip all vanish there, so
    // it spans the null space of C's rows 0, 1 and 3.
    float c[16];
    for (int k = 0; k < 4; k++)
        for (int r = 0; r < 4; r++) {
            float v = 0;
            for (int i = 0; i < 4; i++) v += p[4 * i + r] * m[4 * k + i];
            c[4 * k + r] = v;
        }
    const int rows[3] = {0, 1, 3};
    double a[3][4];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 4; k++) a[i][k] = c[4 * k + rows[i]];
    // The generalised cross product of the three rows: cofactors along a
    // fourth row.
    double e[4];
    for (int col = 0; col < 4; col++) {
        int k[3], n = 0;
        for (int j = 0; j < 4; j++)
            if (j != col) k[n++] = j;
        double det = a[0][k[0]] * (a[1][k[1]] * a[2][k[2]] - a[1][k[2]] * a[2][k[1]]) -
                     a[0][k[1]] * (a[1][k[0]] * a[2][k[2]] - a[1][k[2]] * a[2][k[0]]) +
                     a[0][k[2]] * (a[1][k[0]] * a[2][k[1]] - a[1][k[1]] * a[2][k[0]]);
        e[col] = col % 2 ? -det : det;
    }
    double scale = std::fabs(e[0]) + std::fabs(e[1]) + std::fabs(e[2]) + std::fabs(e[3]);
    if (!(scale > 0) || std::fabs(e[3]) < 1e-9 * scale) return false;
    for (int i = 0; i < 3; i++) eye[i] = (float)(e[i] / e[3]);
    return true;
}

bool eyeFromGL(float eye[3]) {
    float p[16], m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    return eyeFromMatrices(p, m, eye);
}

void drawBatch(const std::vector<BatchVertex>& v, bool withTexCoords) {
    if (!v.empty()) {
        const GLsizei stride = sizeof(BatchVertex);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, stride, &v[0].x);
        glNormalPointer(GL_FLOAT, stride, &v[0].nx);
        glColorPointer(3, GL_FLOAT, stride, &v[0].r);
        if (withTexCoords) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, stride, &v[0].u);
        }
        glDrawArrays(GL_QUADS, 0, (GLsizei)v.size());
        if (withTexCoords) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    // The arrays leave the current values undefined: set what boxes drawn
    // one by one in white would have left, drawn or not.
    glColor3f(1, 1, 1);
    glNormal3f(0, -1, 0);
}
