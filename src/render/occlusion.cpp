#include "render/occlusion.h"

#include <algorithm>
#include <cmath>

// Depths (normalised, -1..1) closer than this are not told apart: far
// above the rounding of GL's transform and of a 24-bit depth buffer, far
// below the depth between two figures a step apart.
static const float kDepthMargin = 1e-5f;

void OcclusionGrid::begin(const float p[16], const float m[16], const int viewport[4]) {
    for (int k = 0; k < 4; k++)
        for (int r = 0; r < 4; r++) {
            float v = 0;
            for (int i = 0; i < 4; i++) v += p[4 * i + r] * m[4 * k + i];
            clip[4 * k + r] = v;
        }
    vx = (float)viewport[0];
    vy = (float)viewport[1];
    vw = (float)viewport[2];
    vh = (float)viewport[3];
    cols = viewport[2] > 0 ? (viewport[2] + kCell - 1) / kCell : 0;
    rows = viewport[3] > 0 ? (viewport[3] + kCell - 1) / kCell : 0;
    depth.assign((size_t)cols * rows, 2.0f);
}

bool OcclusionGrid::toWindow(const float p[3], float out[3]) const {
    float c[4];
    for (int r = 0; r < 4; r++) c[r] = clip[r] * p[0] + clip[4 + r] * p[1] + clip[8 + r] * p[2] + clip[12 + r];
    if (!(c[3] > 1e-6f)) return false;
    out[0] = vx + (c[0] / c[3] + 1) * 0.5f * vw;
    out[1] = vy + (c[1] / c[3] + 1) * 0.5f * vh;
    out[2] = c[2] / c[3];
    return true;
}

// z of the cross product (b - a) x (p - a): positive when p lies to the
// left of a -> b.
static float cross2(const float* a, const float* b, float px, float py) {
    return (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
}

void OcclusionGrid::addBox(const float corner[8][3]) {
    if (cols == 0 || rows == 0) return;
    // The outline: the convex hull of the eight corners, counter-clockwise
    // (Andrew's monotone chain).
    const float* pts[8];
    float farthest = -2;
    for (int k = 0; k < 8; k++) {
        pts[k] = corner[k];
        farthest = std::max(farthest, corner[k][2]);
    }
    std::sort(pts, pts + 8, [](const float* a, const float* b) { return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]); });
    const float* hull[16];
    int n = 0;
    for (int k = 0; k < 8; k++) {
        while (n >= 2 && cross2(hull[n - 2], hull[n - 1], pts[k][0], pts[k][1]) <= 0) n--;
        hull[n++] = pts[k];
    }
    for (int k = 6, lower = n + 1; k >= 0; k--) {
        while (n >= lower && cross2(hull[n - 2], hull[n - 1], pts[k][0], pts[k][1]) <= 0) n--;
        hull[n++] = pts[k];
    }
    n--;   // the first point came round again
    if (n < 3) return;

    float y0 = pts[0][1], y1 = pts[0][1];
    for (int k = 1; k < 8; k++) {
        y0 = std::min(y0, pts[k][1]);
        y1 = std::max(y1, pts[k][1]);
    }
    // Rows of grid points (cell corners) within the outline's height; along
    // each, the outline is one span, and a cell lies inside it when its
    // corners lie inside the spans of its two rows.
    int j0 = std::max(0, (int)std::ceil((y0 - vy) / kCell)), j1 = std::min(rows, (int)std::floor((y1 - vy) / kCell));
    if (j1 - j0 < 1) return;
    spans.resize((size_t)(j1 - j0 + 1) * 2);
    for (int j = j0; j <= j1; j++) {
        float y = vy + (float)(j * kCell), lo = 1e30f, hi = -1e30f;
        for (int e = 0; e < n; e++) {
            const float* a = hull[e];
            const float* b = hull[e + 1 < n ? e + 1 : 0];
            if ((a[1] < y && b[1] < y) || (a[1] > y && b[1] > y)) continue;
            if (a[1] == b[1]) {
                lo = std::min(lo, std::min(a[0], b[0]));
                hi = std::max(hi, std::max(a[0], b[0]));
                continue;
            }
            float x = a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        spans[(size_t)(j - j0) * 2] = lo;
        spans[(size_t)(j - j0) * 2 + 1] = hi;
    }
    for (int j = j0; j < j1; j++) {
        const float* s = &spans[(size_t)(j - j0) * 2];
        float lo = std::max(s[0], s[2]), hi = std::min(s[1], s[3]);
        if (!(hi > lo)) continue;
        // The spans come from the same edges in rounding: pull them in by
        // a hundredth of a pixel rather than trust a corner on the line.
        int i0 = std::max(0, (int)std::ceil((lo + 0.01f - vx) / kCell));
        int i1 = std::min(cols, (int)std::floor((hi - 0.01f - vx) / kCell));
        for (int i = i0; i < i1; i++) {
            float& d = depth[(size_t)j * cols + i];
            d = std::min(d, farthest);
        }
    }
}

bool OcclusionGrid::hidden(float x0, float y0, float x1, float y1, float nearest) const {
    if (cols == 0 || rows == 0) return false;
    // A pixel whose centre is in the rectangle, widened by a pixel for the
    // rounding of where GL puts it, lies in one of these cells.
    x0 -= 1; y0 -= 1; x1 += 1; y1 += 1;
    float fi0 = std::floor((x0 - vx) / kCell), fi1 = std::floor((x1 - vx) / kCell);
    float fj0 = std::floor((y0 - vy) / kCell), fj1 = std::floor((y1 - vy) / kCell);
    if (!(fi1 >= 0 && fj1 >= 0 && fi0 < (float)cols && fj0 < (float)rows)) return false;
    int i0 = std::max(0, (int)fi0), i1 = std::min(cols - 1, (int)fi1);
    int j0 = std::max(0, (int)fj0), j1 = std::min(rows - 1, (int)fj1);
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++)
            if (!(depth[(size_t)j * cols + i] + kDepthMargin < nearest)) return false;
    return true;
}
