/*
 * Builds the world projection from a vertical field of view, the window's aspect ratio and fixed
 * near and far planes, and loads it into GL with a full-window viewport.
 */
#include "render/view.h"

#include "core/math.h"
#include "platform/gl.h"

void worldProjection(float fovDegrees, int w, int h, float out[16]) {
    float aspect = w > 0 && h > 0 ? (float)w / (float)h : 1.0f;
    perspectiveMatrix(degToRad(fovDegrees), aspect, kNearPlane, kFarPlane, out);
}

void applyWorldView(float fovDegrees, int w, int h) {
    float proj[16];
    worldProjection(fovDegrees, w, h, proj);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(proj);
    glMatrixMode(GL_MODELVIEW);
}
