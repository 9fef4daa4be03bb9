// Vectors, angles and the two camera matrices: the small amount of 3D math
// the simulation and the renderer share.
#pragma once

const float kPi = 3.1415927f;
const float kTwoPi = 2.0f * kPi;

inline float degToRad(float deg) { return deg * kPi / 180.0f; }

struct Vec3 {
    float x, y, z;
};

struct Camera {
    Vec3 eye;
    Vec3 target;
    float view[16];     // column-major look-at matrix
};

// Unit view direction for a yaw (0 faces -Z, increasing turns towards +X)
// and a pitch (positive looks up), both in degrees.
Vec3 lookDir(float yawDeg, float pitchDeg);

// Column-major, as glLoadMatrixf takes them.
void lookAtMatrix(Vec3 eye, Vec3 target, float out[16]);
void perspectiveMatrix(float fovyRad, float aspect, float zNear, float zFar, float out[16]);

// Where GL draws the world point p in a w x h window under the two
// matrices: window pixels, origin top left. False (x and y untouched) unless
// p lies in front of the camera between the near and far planes; a point
// off to a side still projects, to outside the window.
bool projectToWindow(const float view[16], const float proj[16], Vec3 p, int w, int h, float& x, float& y);

// An angle in degrees brought into [0, 360).
float wrapDegrees(float deg);
// From a towards b by the fraction t, the short way round; in [0, 360).
float lerpDegrees(float a, float b, float t);
