// A coarse grid over the window that remembers, for each cell, a depth that
// opaque boxes already placed are known to cover the whole cell at or in
// front of. A figure whose every fragment would lie behind that depth in
// every cell it could touch fails GL's depth test everywhere, so leaving it
// out changes no pixel and no depth, whatever order the figures are drawn
// in. Everything is conservative: a cell counts as covered only when the
// box's outline contains the whole cell, the box counts at its farthest
// corner, and the figure at its nearest corner, with a margin.
#pragma once

#include <vector>

class OcclusionGrid {
public:
    // Cells of kCell x kCell window pixels over the viewport; every cell
    // uncovered.
    static const int kCell = 4;
    void begin(const float projection[16], const float modelview[16], const int viewport[4]);

    // A point of the modelview's input frame in window x, y and normalised
    // depth (-1 near, 1 far). False when it is not in front of the eye
    // (clip w <= 0), where nothing here applies.
    bool toWindow(const float p[3], float out[3]) const;

    // An opaque closed box, its eight corners already in window terms (all
    // in front of the eye and between the near and far planes): the cells
    // inside its outline are covered at its farthest corner's depth.
    void addBox(const float corner[8][3]);

    // Whether everything within the window rectangle [x0, x1] x [y0, y1] at
    // depth nearest or farther is behind what covers it.
    bool hidden(float x0, float y0, float x1, float y1, float nearest) const;

private:
    float clip[16] = {};
    float vx = 0, vy = 0, vw = 0, vh = 0;
    int cols = 0, rows = 0;
    std::vector<float> depth;   // per cell; 2 (past the far plane) = uncovered
    std::vector<float> spans;   // scratch: an outline's extent along each row of cell corners
};
