// The quad-grid layout of a remesh result, from its faces alone: every quad
// becomes one square cell of an integer grid, neighbouring quads become
// neighbouring cells, and the grid is cut into charts wherever it cannot go on
// without two quads on one cell or one grid point naming two vertices. Gives
// the grid coordinates of every face corner, the charts with their cells, every
// face's chart placement and the seam edges where the layout is cut. The packer
// (uv/uv_packing.hpp) lays the charts into one atlas.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "math/vec2.hpp"

namespace quorvane {

// Grid directions 0 to 3: (0, -1), (1, 0), (0, 1), (-1, 0).
inline constexpr std::array<std::array<int64_t, 2>, 4> kGridDirections{{{0, -1}, {1, 0}, {0, 1}, {-1, 0}}};
// Cell corners 0 to 3 as offsets from the cell: (0, 0), (1, 0), (1, 1), (0, 1).
inline constexpr std::array<std::array<int64_t, 2>, 4> kCellCorners{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

// Where a face lies on the grid: corner k of a quad at `cell` with turn `turn`
// lies at cell + kCellCorners[(turn + k) % 4], and its side i faces grid
// direction (i + turn) % 4.
struct CellPlacement {
    int64_t x = 0;
    int64_t y = 0;
    uint32_t turn = 0;  // 0 to 3

    friend bool operator==(const CellPlacement&, const CellPlacement&) = default;
};

// One chart: the box of its cells (over the placements of its faces) and one
// cell per face of the chart, relative to the box minimum, in face order.
struct UvChart {
    int64_t min_x = 0;
    int64_t min_y = 0;
    int64_t max_x = 0;
    int64_t max_y = 0;
    std::vector<std::array<int64_t, 2>> cells;

    int64_t width() const { return max_x - min_x; }   // W: the chart is W + 1 cells wide
    int64_t height() const { return max_y - min_y; }  // H: the chart is H + 1 cells high
};

struct UvCharts {
    std::vector<uint64_t> corner_starts;   // per face, the index of its first corner
    std::vector<Vec2> grid;                // grid coordinates, one per face corner
    std::vector<uint32_t> face_chart;      // per face, its chart
    std::vector<CellPlacement> placement;  // per face, its cell and turn in its chart
    std::vector<UvChart> charts;           // in chart-index order
    std::vector<VertexPair> seams;         // (smaller, larger), ascending, without repeats
};

// The cell every chart stays within around its first quad: max(16, round(sqrt(Q) / 6))
// cells for Q quads, halves rounded away from zero.
int64_t uv_chart_reach(uint64_t quads);

// The layout of `faces` (lists of vertex indices). Quads are faces of four
// corners; any other face is a chart of one cell whose corners lie on a circle
// in the unit square. Never fails.
UvCharts build_uv_charts(std::span<const std::vector<uint32_t>> faces);

}  // namespace quorvane
