// A uniform grid over the arena that answers "which zombies may be near
// this point?" without looking at every zombie: healers, bullets and grenade
// blasts ask it instead of scanning the whole list. It also lists the boxes
// near each cell, so that a walking zombie tests only those.
//
// The arena, ±kWorldBound on x and z, is cut into square cells. A place
// outside the arena counts as being in the nearest edge cell, so every
// zombie has a cell, and the arena's edge clamp never moves a zombie out of
// the cell the grid has it in. A build sorts the living zombies' indices by
// cell with a counting sort, each cell's in list order. Its arrays keep
// their size between builds: once a build has seen a crowd of some size,
// builds for crowds up to that size allocate nothing.
//
// A query is conservative: it yields every zombie living at the build whose
// (x, z) lies within the radius of the point, widened by drift, and others
// near it; each caller applies its own exact test, as it did to every zombie
// before. A living zombie that was not at a finite place at the build (x, y
// or z), or a query that is not (a caller whose own test is in 3D asks with
// an infinite radius when its height is not finite), makes the query yield
// every index, as the scans over the whole list did.
//
// The world step builds one grid, before the zombies walk, and uses it for
// the whole step (see worldStep): the walk lists the boxes and sets drift to
// how far a zombie can step, and gridRenumber follows the removal of the
// dead.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/records.h"
#include "sim/arena.h"

// The largest reach of the three: a healer heals within 8 (a blast reaches
// 6, a bullet 0.9 at tier 5). Cells half as wide: a heal's query looks at 5
// or 6 cells each way, a bullet's at 1 or 2, and a walking zombie's cell
// lists only the boxes close to it.
constexpr float kGridReach = 8.0f;
constexpr float kGridCell = kGridReach / 2.0f;
// Cells along x, and along z, to cover the arena: 25.
constexpr int kGridCols = (int)(2.0f * kWorldBound / kGridCell) + 1;
static_assert(kGridCols * kGridCell > 2.0f * kWorldBound, "the cells cover the arena");

struct ZombieGrid {
    std::size_t count = 0;            // what an unnarrowed query yields: indices 0 .. count - 1
    bool everywhere = false;          // a living zombie had no finite place: every query yields every index
    int maxTier = 0;                  // the highest tier of a living zombie: a bullet's reach grows with it
    float drift = 0;                  // how far along x or z a zombie may have moved since the build
    // Every query yields every index in list order, and every zombie tests
    // every box, as before the grid. For the test that holds the two to the
    // same world.
    bool scanAll = false;
    std::vector<uint32_t> cellStart;  // kGridCols² + 1: cell c holds byCell[cellStart[c] .. cellStart[c + 1])
    std::vector<uint32_t> byCell;     // living zombies' indices, by cell, each cell's ascending
    std::vector<uint32_t> cellOf;     // each zombie's cell, kNoCell for the dead; scratch of a build
    std::vector<uint32_t> rank;       // each living zombie's index once the dead are removed
    std::vector<uint32_t> found;      // what gridNearInOrder returned
    // The boxes by cell, for the zombies' walk: each box is listed in every
    // cell that comes within boxReach of its footprint.
    float boxReach = -INFINITY;       // -INFINITY: no boxes listed
    std::vector<uint32_t> boxStart;   // kGridCols² + 1, as cellStart
    std::vector<uint32_t> boxByCell;  // box indices, by cell
};

// Sorts the living zombies of list by cell, with no drift. The dead are left
// out: nothing asks for them, and nothing brings one back.
void gridBuild(ZombieGrid& g, const std::vector<Zombie>& list);

// After removeDead, when every zombie in the grid was still alive at the
// removal (none died, none was added since the build): the grid then holds
// each one under its new index.
void gridRenumber(ZombieGrid& g);

// The cell a coordinate falls in, along either axis; outside the arena (and
// for NaN), an edge cell. Never decreases as the coordinate grows, and a
// coordinate clamped to the arena stays in its cell.
inline int gridCellAlong(float v) {
    float t = (v + kWorldBound) * (1.0f / kGridCell);
    t = t > 0 ? t : 0;
    t = t < (float)(kGridCols - 1) ? t : (float)(kGridCols - 1);
    return (int)t;
}

// The cell columns and rows a query of radius r around (x, z) must look in.
// False if the query must yield every index instead.
struct GridSpan {
    int x0, x1, z0, z1;
};
bool gridSpan(const ZombieGrid& g, float x, float z, float r, GridSpan& span);

// Calls f(i) once for each zombie index i the query yields, cell by cell:
// not in list order.
template <class F>
void gridForEachNear(const ZombieGrid& g, float x, float z, float r, F&& f) {
    GridSpan s;
    if (!gridSpan(g, x, z, r, s)) {
        for (std::size_t i = 0; i < g.count; i++) f(i);
        return;
    }
    for (int cz = s.z0; cz <= s.z1; cz++) {
        // The cells of a row are next to each other in byCell.
        const uint32_t* row = g.cellStart.data() + (std::size_t)cz * kGridCols;
        for (uint32_t k = row[s.x0]; k < row[s.x1 + 1]; k++) f((std::size_t)g.byCell[k]);
    }
}

// The indices the query yields, in list order, in g.found (valid until the
// next call).
const std::vector<uint32_t>& gridNearInOrder(ZombieGrid& g, float x, float z, float r);

// Lists each of the count boxes in every cell that comes within reach of its
// footprint (x and z only), for gridBoxesNear.
void gridListBoxes(ZombieGrid& g, const Box* boxes, int count, float reach);

// The boxes listed in the cell of (x, z), from gridListBoxes: every box whose
// footprint, widened by boxReach, contains the point, and others. Any box a
// column of half-width up to boxReach standing there overlaps is among them.
struct GridBoxes {
    const uint32_t* begin;
    const uint32_t* end;
};
inline GridBoxes gridBoxesNear(const ZombieGrid& g, float x, float z) {
    std::size_t c = (std::size_t)gridCellAlong(z) * kGridCols + (std::size_t)gridCellAlong(x);
    const uint32_t* all = g.boxByCell.data();
    return {all + g.boxStart[c], all + g.boxStart[c + 1]};
}
