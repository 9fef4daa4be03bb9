/*
 * Camera math for the renderer: lookDir turns yaw and pitch into a unit vector, lookAtMatrix and
 * perspectiveMatrix build the column-major view and projection, and projectToWindow runs a world
 * point through both into window pixels. wrapDegrees keeps angles in [0, 360), and lerpDegrees
 * relies on it to turn the short way.
 */
#include "core/math.h"

#include <cmath>

// Example: yaw 90, pitch 0 gives about (1, 0, 0), facing +X; pitch 90 gives about (0, 1, 0)
// whatever the yaw.
Vec3 lookDir(float yawDeg, float pitchDeg) {
    float y = degToRad(yawDeg), p = degToRad(pitchDeg);
    return {std::sin(y) * std::cos(p), std::sin(p), -std::cos(y) * std::cos(p)};
}

static Vec3 normalise(Vec3 v) {
    float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero-length vector comes back unchanged rather than being divided by zero.
    if (l > 0) { v.x /= l; v.y /= l; v.z /= l; }
    return v;
}

static Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void lookAtMatrix(Vec3 eye, Vec3 target, float m[16]) {
    Vec3 f = normalise({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    Vec3 sv = normalise(cross(f, {0, 1, 0}));
    Vec3 u = cross(sv, f);
    // Rows s, u, -f; stored column-major for glLoadMatrixf.
    m[0] = sv.x; m[4] = sv.y; m[8] = sv.z;  m[12] = -dot(sv, eye);
    m[1] = u.x;  m[5] = u.y;  m[9] = u.z;   m[13] = -dot(u, eye);
    m[2] = -f.x; m[6] = -f.y; m[10] = -f.z; m[14] = dot(f, eye);
    m[3] = 0;    m[7] = 0;    m[11] = 0;    m[15] = 1;
}

void perspectiveMatrix(float fovyRad, float aspect, float zNear, float zFar, float m[16]) {
    float f = 1.0f / std::tan(fovyRad / 2);
    for (int i = 0; i < 16; i++) m[i] = 0;
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1;
    m[14] = 2 * zFar * zNear / (zNear - zFar);
}

// out = m p for a column-major m.
static void transform(const float m[16], const float p[4], float out[4]) {
    for (int r = 0; r < 4; r++) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r] * p[3];
}

bool projectToWindow(const float view[16], const float proj[16], Vec3 p, int w, int h, float& x, float& y) {
    float world[4] = {p.x, p.y, p.z, 1}, eye[4], clip[4];
    transform(view, world, eye);
    transform(proj, eye, clip);
    // Written so that a NaN anywhere fails the test too.
    if (!(clip[3] > 0 && clip[2] >= -clip[3] && clip[2] <= clip[3])) return false;
    x = (clip[0] / clip[3] + 1) / 2 * (float)w;
    // Window y is flipped because normalised device y grows upward while the window's origin is at
    // the top.
    y = (1 - clip[1] / clip[3]) / 2 * (float)h;
    return true;
}

float wrapDegrees(float deg) {
    float d = std::fmod(deg, 360.0f);
    if (d < 0) d += 360.0f;
    // -1e-6 + 360 rounds to 360 itself.
    return d >= 360.0f ? 0.0f : d;
}

float lerpDegrees(float a, float b, float t) {
    float turn = wrapDegrees(b - a);
    // Example: a 350, b 10 wraps to 20 and turns +20; a 10, b 350 wraps to 340, becoming -20.
    if (turn > 180.0f) turn -= 360.0f;
    return wrapDegrees(a + t * turn);
}
