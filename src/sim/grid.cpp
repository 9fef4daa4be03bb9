#include "sim/grid.h"

#include <algorithm>
#include <climits>
#include <cmath>

static const uint32_t kNoCell = UINT32_MAX;
static const std::size_t kCells = (std::size_t)kGridCols * kGridCols;

void gridBuild(ZombieGrid& g, const std::vector<Zombie>& list) {
    const std::size_t n = list.size();
    g.drift = 0;
    g.everywhere = false;
    g.cellOf.resize(n);
    g.rank.resize(n);
    if (g.found.capacity() < n) g.found.reserve(n);   // no query yields more
    g.cellStart.assign(kCells + 1, 0);

    // Count each cell's living zombies into cellStart[cell], then turn the
    // counts into where each cell ends. Plain pointers and locals: a store
    // through a vector's data would otherwise make the compiler reload them.
    uint32_t* start = g.cellStart.data();
    uint32_t* cellOf = g.cellOf.data();
    uint32_t* rank = g.rank.data();
    const Zombie* zs = list.data();
    uint32_t living = 0;
    int maxTier = INT_MIN;
    bool lost = false;
    for (std::size_t i = 0; i < n; i++) {
        const Zombie& z = zs[i];
        if (!z.alive) {
            cellOf[i] = kNoCell;
            continue;
        }
        // y too: bullets and blasts measure in 3D, and a NaN height is
        // within every reach.
        if (!std::isfinite(z.x) || !std::isfinite(z.y) || !std::isfinite(z.z)) lost = true;
        maxTier = z.tier > maxTier ? z.tier : maxTier;
        uint32_t c = (uint32_t)(gridCellAlong(z.z) * kGridCols + gridCellAlong(z.x));
        cellOf[i] = c;
        rank[i] = living++;
        start[c]++;
    }
    g.maxTier = maxTier;
    g.everywhere = lost;
    g.count = g.scanAll || lost ? n : living;
    uint32_t end = 0;
    for (std::size_t c = 0; c < kCells; c++) {
        end += start[c];
        start[c] = end;
    }
    start[kCells] = end;
    // From the back, each index goes just before the last one placed in its
    // cell: each cell's indices end up ascending, and cellStart[c] where
    // cell c begins.
    g.byCell.resize(end);
    uint32_t* byCell = g.byCell.data();
    for (std::size_t i = n; i-- > 0;) {
        uint32_t c = cellOf[i];
        if (c != kNoCell) byCell[--start[c]] = (uint32_t)i;
    }
}

void gridRenumber(ZombieGrid& g) {
    const uint32_t* rank = g.rank.data();
    for (uint32_t& i : g.byCell) i = rank[i];
    g.count = g.byCell.size();
}

bool gridSpan(const ZombieGrid& g, float x, float z, float r, GridSpan& span) {
    if (g.scanAll || g.everywhere) return false;
    r += g.drift;
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(r)) return false;
    if (r < 0) r = 0;
    // A little more than r, so that the rounding in a caller's own distance
    // test never makes it accept a zombie the grid left out.
    float reach = r * 1.001f + 0.01f;
    span.x0 = gridCellAlong(x - reach);
    span.x1 = gridCellAlong(x + reach);
    span.z0 = gridCellAlong(z - reach);
    span.z1 = gridCellAlong(z + reach);
    return true;
}

const std::vector<uint32_t>& gridNearInOrder(ZombieGrid& g, float x, float z, float r) {
    g.found.clear();
    GridSpan s;
    if (!gridSpan(g, x, z, r, s)) {
        for (std::size_t i = 0; i < g.count; i++) g.found.push_back((uint32_t)i);
        return g.found;
    }
    for (int cz = s.z0; cz <= s.z1; cz++) {
        const uint32_t* row = g.cellStart.data() + (std::size_t)cz * kGridCols;
        g.found.insert(g.found.end(), g.byCell.begin() + row[s.x0], g.byCell.begin() + row[s.x1 + 1]);
    }
    std::sort(g.found.begin(), g.found.end());
    return g.found;
}

void gridListBoxes(ZombieGrid& g, const Box* boxes, int count, float reach) {
    // Under scanAll every zombie tests every box, as before the grid.
    g.boxReach = g.scanAll ? -INFINITY : reach;
    if (g.scanAll) return;
    g.boxStart.assign(kCells + 1, 0);
    uint32_t* start = g.boxStart.data();
    // The cells of each box's footprint, widened by reach and a little more
    // for rounding, computed as the overlap test computes its faces.
    auto span = [&boxes, reach](int i, GridSpan& s) {
        const Box& b = boxes[i];
        float slack = reach + 0.01f;
        s.x0 = gridCellAlong(b.x - b.w / 2 - slack);
        s.x1 = gridCellAlong(b.x + b.w / 2 + slack);
        s.z0 = gridCellAlong(b.z - b.d / 2 - slack);
        s.z1 = gridCellAlong(b.z + b.d / 2 + slack);
    };
    GridSpan s;
    for (int i = 0; i < count; i++) {
        span(i, s);
        for (int cz = s.z0; cz <= s.z1; cz++)
            for (int cx = s.x0; cx <= s.x1; cx++) start[(std::size_t)cz * kGridCols + cx]++;
    }
    uint32_t end = 0;
    for (std::size_t c = 0; c < kCells; c++) {
        end += start[c];
        start[c] = end;
    }
    start[kCells] = end;
    g.boxByCell.resize(end);
    uint32_t* byCell = g.boxByCell.data();
    for (int i = count; i-- > 0;) {
        span(i, s);
        for (int cz = s.z0; cz <= s.z1; cz++)
            for (int cx = s.x0; cx <= s.x1; cx++) byCell[--start[(std::size_t)cz * kGridCols + cx]] = (uint32_t)i;
    }
}
