#include "render/frustum.h"

#include <cmath>

#include "platform/gl.h"

Frustum frustumFromMatrices(const float p[16], const float m[16]) {
    float c[16];   // column-major: element (row r, column k) at c[4 * k + r]
    for (int k = 0; k < 4; k++)
        for (int r = 0; r < 4; r++) {
            float v = 0;
            for (int i = 0; i < 4; i++) v += p[4 * i + r] * m[4 * k + i];
            c[4 * k + r] = v;
        }
    auto row = [&](int r, int k) { return c[4 * k + r]; };
    // -w <= x, y, z <= w: row 3 plus or minus rows 0, 1, 2.
    Frustum f;
    for (int i = 0; i < 6; i++) {
        int axis = i / 2;
        float sign = i % 2 ? -1.0f : 1.0f;
        float a = row(3, 0) + sign * row(axis, 0), b = row(3, 1) + sign * row(axis, 1);
        float cc = row(3, 2) + sign * row(axis, 2), d = row(3, 3) + sign * row(axis, 3);
        float len = std::sqrt(a * a + b * b + cc * cc);
        if (len > 0) {
            a /= len; b /= len; cc /= len; d /= len;
        } else {
            // A degenerate plane culls nothing.
            a = b = cc = 0; d = 1;
        }
        f.plane[i][0] = a; f.plane[i][1] = b; f.plane[i][2] = cc; f.plane[i][3] = d;
    }
    return f;
}

Frustum frustumFromGL() {
    float p[16], m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    return frustumFromMatrices(p, m);
}

// Rounding in GL's own transform is far below this margin.
static float withMargin(float radius) { return 1.05f * radius + 0.05f; }

bool sphereOutside(const Frustum& f, float x, float y, float z, float radius) {
    float r = withMargin(radius);
    for (int i = 0; i < 6; i++) {
        const float* q = f.plane[i];
        if (q[0] * x + q[1] * y + q[2] * z + q[3] < -r) return true;
    }
    return false;
}

bool sphereWithinDepth(const Frustum& f, float x, float y, float z, float radius) {
    float r = withMargin(radius);
    // Planes 4 and 5: -w <= z and z <= w, the near and the far plane.
    for (int i = 4; i < 6; i++) {
        const float* q = f.plane[i];
        if (q[0] * x + q[1] * y + q[2] * z + q[3] <= r) return false;
    }
    return true;
}
