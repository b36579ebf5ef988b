// The UV atlas of a remesh result: the charts of its quad-grid layout
// (uv/uv_charts.hpp) packed without overlap into one square atlas, tried at
// five widths at once on threads of its own, the smallest atlas kept, and every
// face corner's chart position turned into packed texture coordinates in
// [0, 1]. The result handle of the C interface builds it once, on its first
// texture-coordinate or seam request.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <array>
#include <span>
#include <vector>

#include "core/types.hpp"
#include "math/vec2.hpp"
#include "uv/uv_charts.hpp"

namespace quorvane {

struct UvAtlas {
    std::vector<Vec2> grid;         // grid coordinates, one per face corner
    std::vector<Vec2> packed;       // packed coordinates in [0, 1], one per face corner
    std::vector<VertexPair> seams;  // (smaller, larger), ascending, without repeats
};

// Where a chart lies in the packing grid: its turned origin in units (a cell is
// 4 x 4 units) and its turn (0 to 3).
struct ChartPlacement {
    uint64_t column = 0;
    uint64_t row = 0;
    uint64_t turn = 0;

    friend bool operator==(const ChartPlacement&, const ChartPlacement&) = default;
};

struct AtlasPacking {
    std::vector<ChartPlacement> charts;  // in chart-index order
    uint64_t side = 0;                   // S, the side of the square atlas in units
};

// Cell (x, y) of a chart with box W, H under a turn.
std::array<int64_t, 2> turn_chart_cell(const UvChart& chart, uint64_t turn, int64_t x, int64_t y);

// The chart indices by cell count, larger first, then by index.
std::vector<uint32_t> uv_chart_order(std::span<const UvChart> charts);

// The five candidate atlas widths in units, for `faces` cells in all.
std::vector<uint64_t> uv_candidate_widths(std::span<const UvChart> charts, uint64_t faces);

// Packs the charts, in `order`, into a grid `width` units wide: each chart at
// the first free position in row-then-column order over the turns it tries,
// with one unit of border around every cell. Every chart gets a place when its
// shorter side fits the width.
AtlasPacking pack_uv_charts(std::span<const UvChart> charts, std::span<const uint32_t> order, uint64_t width);

// The atlas of a mesh's faces. Never fails.
UvAtlas build_uv_atlas(std::span<const std::vector<uint32_t>> faces);

// The atlas of one result handle, built on its first request: requests that
// come at once from several threads wait for the one that builds it, and every
// later request reads the same atlas.
class OnceUvAtlas {
public:
    // The atlas, made by `build` (which returns a UvAtlas) on the first call.
    // Null only when building failed (out of memory): nothing is kept then, and
    // a later call tries again.
    template <class Build>
    const UvAtlas* get(Build&& build) const noexcept {
        try {
            std::call_once(once_, [&] { atlas_ = build(); });
            return &*atlas_;
        } catch (...) {
            return nullptr;
        }
    }

private:
    mutable std::once_flag once_;
    mutable std::optional<UvAtlas> atlas_;
};

}  // namespace quorvane
