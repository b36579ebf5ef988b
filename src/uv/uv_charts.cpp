#include "uv/uv_charts.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

using edge_keys::directed;

constexpr uint64_t kNoEntry = ~uint64_t{0};

// Directed quad side -> (quad, side) packed as 4 * quad + side; a directed edge
// used by several quads keeps the last of them in face order.
class EdgeMap {
public:
    explicit EdgeMap(std::size_t sides) : table_(sides) {}

    void put(uint32_t a, uint32_t b, uint64_t quad, uint32_t side) { table_[directed(a, b)] = 4 * quad + side; }

    // The (quad, side) packed value of the directed edge (a, b), or kNoEntry.
    uint64_t find(uint32_t a, uint32_t b) const {
        const uint64_t* value = table_.find(directed(a, b));
        return value != nullptr ? *value : kNoEntry;
    }

private:
    edge_keys::KeyTable<uint64_t> table_;
};

bool is_quad(const std::vector<uint32_t>& face) { return face.size() == 4; }

// The placement of the neighbour across side i of a quad at `from`, whose side j
// is the shared one.
CellPlacement neighbour_placement(const CellPlacement& from, uint32_t i, uint32_t j) {
    const uint32_t d = (i + from.turn) % 4;
    return {from.x + kGridDirections[d][0], from.y + kGridDirections[d][1], (d + 6 - j) % 4};
}

// The grid point of corner k of a quad placed at p.
std::array<int64_t, 2> corner_point(const CellPlacement& p, uint32_t k) {
    const auto& offset = kCellCorners[(p.turn + k) % 4];
    return {p.x + offset[0], p.y + offset[1]};
}

// Grid placement of every quad, breadth first from each quad (in face order)
// that no earlier walk reached; quads of one piece may share a cell. The seed of
// each walk names the piece of every quad it reaches.
struct GridPlacement {
    std::vector<CellPlacement> cell;
    std::vector<uint64_t> piece;  // the first quad (in face order) of its piece; kNoEntry for other faces
};

// Breadth first from quad `first`: each quad taken from the front offers the
// neighbours across its sides 0 to 3 (from the edge map), placed by the
// neighbour rule from its own placement; a neighbour that join(h, placement)
// accepts is given that placement and goes to the back of the queue.
template <class Join>
void grow_breadth_first(std::span<const std::vector<uint32_t>> faces, const EdgeMap& edges, uint64_t first,
                        std::vector<CellPlacement>& placement, Join&& join) {
    std::deque<uint64_t> queue{first};
    while (!queue.empty()) {
        const uint64_t g = queue.front();
        queue.pop_front();
        const auto& v = faces[g];
        for (uint32_t i = 0; i < 4; ++i) {
            const uint64_t entry = edges.find(v[(i + 1) % 4], v[i]);
            if (entry == kNoEntry) continue;
            const uint64_t h = entry / 4;
            const CellPlacement c = neighbour_placement(placement[g], i, static_cast<uint32_t>(entry % 4));
            if (!join(h, c)) continue;
            placement[h] = c;
            queue.push_back(h);
        }
    }
}

GridPlacement place_on_grid(std::span<const std::vector<uint32_t>> faces, const EdgeMap& edges) {
    GridPlacement out;
    out.cell.assign(faces.size(), CellPlacement{});
    out.piece.assign(faces.size(), kNoEntry);
    for (uint64_t seed = 0; seed < faces.size(); ++seed) {
        if (!is_quad(faces[seed]) || out.piece[seed] != kNoEntry) continue;
        out.piece[seed] = seed;
        grow_breadth_first(faces, edges, seed, out.cell, [&](uint64_t h, const CellPlacement&) {
            if (out.piece[h] != kNoEntry) return false;
            out.piece[h] = seed;
            return true;
        });
    }
    return out;
}

// The per-chart sets of a chart that grows within [-R, R] cells of its first
// quad: used cells and grid point -> vertex, as dense arrays stamped with the
// chart they belong to, so that nothing is cleared between charts.
class ChartScratch {
public:
    explicit ChartScratch(int64_t reach)
        : reach_(reach),
          cell_side_(static_cast<std::size_t>(2 * reach + 1)),
          point_side_(static_cast<std::size_t>(2 * reach + 2)),
          cell_stamp_(cell_side_ * cell_side_, 0),
          point_stamp_(point_side_ * point_side_, 0),
          point_vertex_(point_side_ * point_side_, 0) {}

    void start_chart() { ++stamp_; }

    bool within(int64_t x, int64_t y) const { return x >= -reach_ && x <= reach_ && y >= -reach_ && y <= reach_; }

    // Cells and points below are within reach (points up to one past it).
    bool cell_used(int64_t x, int64_t y) const { return cell_stamp_[cell_index(x, y)] == stamp_; }
    void use_cell(int64_t x, int64_t y) { cell_stamp_[cell_index(x, y)] = stamp_; }

    // True when the point is free or already names `vertex`.
    bool point_fits(const std::array<int64_t, 2>& p, uint32_t vertex) const {
        const std::size_t i = point_index(p);
        return point_stamp_[i] != stamp_ || point_vertex_[i] == vertex;
    }
    void set_point(const std::array<int64_t, 2>& p, uint32_t vertex) {
        const std::size_t i = point_index(p);
        point_stamp_[i] = stamp_;
        point_vertex_[i] = vertex;
    }

private:
    std::size_t cell_index(int64_t x, int64_t y) const {
        return static_cast<std::size_t>(x + reach_) * cell_side_ + static_cast<std::size_t>(y + reach_);
    }
    std::size_t point_index(const std::array<int64_t, 2>& p) const {
        return static_cast<std::size_t>(p[0] + reach_) * point_side_ + static_cast<std::size_t>(p[1] + reach_);
    }

    int64_t reach_;
    std::size_t cell_side_;
    std::size_t point_side_;
    uint64_t stamp_ = 0;
    std::vector<uint64_t> cell_stamp_;
    std::vector<uint64_t> point_stamp_;
    std::vector<uint32_t> point_vertex_;
};

void grow_charts(std::span<const std::vector<uint32_t>> faces, const EdgeMap& edges, int64_t reach, UvCharts& out) {
    constexpr uint32_t kNoChart = ~uint32_t{0};
    out.face_chart.assign(faces.size(), kNoChart);
    out.placement.assign(faces.size(), CellPlacement{});
    ChartScratch scratch(reach);
    for (uint64_t first = 0; first < faces.size(); ++first) {
        if (out.face_chart[first] != kNoChart) continue;
        const auto chart = static_cast<uint32_t>(out.charts.size());
        out.charts.emplace_back();
        UvChart& box = out.charts.back();
        out.face_chart[first] = chart;
        if (!is_quad(faces[first])) continue;

        scratch.start_chart();
        scratch.use_cell(0, 0);
        for (uint32_t k = 0; k < 4; ++k) scratch.set_point(corner_point(CellPlacement{}, k), faces[first][k]);
        grow_breadth_first(faces, edges, first, out.placement, [&](uint64_t h, const CellPlacement& c) {
            if (out.face_chart[h] != kNoChart) return false;
            if (!scratch.within(c.x, c.y) || scratch.cell_used(c.x, c.y)) return false;
            const auto& w = faces[h];
            for (uint32_t k = 0; k < 4; ++k)
                if (!scratch.point_fits(corner_point(c, k), w[k])) return false;
            scratch.use_cell(c.x, c.y);
            for (uint32_t k = 0; k < 4; ++k) scratch.set_point(corner_point(c, k), w[k]);
            box.min_x = std::min(box.min_x, c.x);
            box.min_y = std::min(box.min_y, c.y);
            box.max_x = std::max(box.max_x, c.x);
            box.max_y = std::max(box.max_y, c.y);
            out.face_chart[h] = chart;
            return true;
        });
    }
    for (uint64_t f = 0; f < faces.size(); ++f) {
        UvChart& chart = out.charts[out.face_chart[f]];
        chart.cells.push_back({out.placement[f].x - chart.min_x, out.placement[f].y - chart.min_y});
    }
}

std::vector<VertexPair> find_seams(std::span<const std::vector<uint32_t>> faces, const EdgeMap& edges,
                                   const UvCharts& charts) {
    std::vector<uint64_t> keys;
    for (uint64_t f = 0; f < faces.size(); ++f) {
        if (!is_quad(faces[f])) continue;
        const auto& v = faces[f];
        for (uint32_t s = 0; s < 4; ++s) {
            const uint32_t a = v[s];
            const uint32_t b = v[(s + 1) % 4];
            // Each directed edge once: from the quad the map keeps for it.
            if (edges.find(a, b) != 4 * f + s) continue;
            const uint64_t reverse = edges.find(b, a);
            if (reverse == kNoEntry || a >= b) continue;  // a border, or handled from (b, a)
            const uint64_t g = reverse / 4;
            const auto t = static_cast<uint32_t>(reverse % 4);
            const CellPlacement& pf = charts.placement[f];
            const CellPlacement& pg = charts.placement[g];
            const bool seam = charts.face_chart[f] != charts.face_chart[g] ||
                              corner_point(pf, s) != corner_point(pg, t + 1) ||
                              corner_point(pf, s + 1) != corner_point(pg, t);
            if (seam) keys.push_back(directed(a, b));
        }
    }
    edge_keys::sort_keys(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<VertexPair> seams;
    seams.reserve(keys.size());
    for (const uint64_t key : keys) seams.emplace_back(edge_keys::first_of(key), edge_keys::second_of(key));
    return seams;
}

}  // namespace

int64_t uv_chart_reach(uint64_t quads) {
    const double spread = std::round(std::sqrt(static_cast<double>(quads)) / 6.0);
    return std::max<int64_t>(16, static_cast<int64_t>(spread));
}

UvCharts build_uv_charts(std::span<const std::vector<uint32_t>> faces) {
    UvCharts out;
    out.corner_starts.reserve(faces.size());
    uint64_t corners = 0;
    uint64_t quads = 0;
    for (const auto& face : faces) {
        out.corner_starts.push_back(corners);
        corners += face.size();
        quads += is_quad(face) ? 1 : 0;
    }

    EdgeMap edges(4 * quads);
    for (uint64_t f = 0; f < faces.size(); ++f)
        if (is_quad(faces[f]))
            for (uint32_t i = 0; i < 4; ++i) edges.put(faces[f][i], faces[f][(i + 1) % 4], f, i);

    // Grid coordinates: each piece's placement shifted to its smallest cell.
    const GridPlacement grid = place_on_grid(faces, edges);
    std::vector<std::array<int64_t, 2>> piece_min(faces.size(), {0, 0});
    for (uint64_t f = 0; f < faces.size(); ++f) {
        if (grid.piece[f] == kNoEntry) continue;
        auto& low = piece_min[grid.piece[f]];
        if (grid.piece[f] == f) low = {grid.cell[f].x, grid.cell[f].y};
        low = {std::min(low[0], grid.cell[f].x), std::min(low[1], grid.cell[f].y)};
    }
    out.grid.reserve(corners);
    for (uint64_t f = 0; f < faces.size(); ++f) {
        const std::size_t n = faces[f].size();
        if (n == 4) {
            const auto& low = piece_min[grid.piece[f]];
            for (uint32_t k = 0; k < 4; ++k) {
                const auto p = corner_point(grid.cell[f], k);
                out.grid.push_back({static_cast<double>(p[0] - low[0]), static_cast<double>(p[1] - low[1])});
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
                out.grid.push_back({0.5 + 0.5 * std::cos(angle), 0.5 + 0.5 * std::sin(angle)});
            }
        }
    }

    grow_charts(faces, edges, uv_chart_reach(quads), out);
    out.seams = find_seams(faces, edges, out);
    return out;
}

}  // namespace quorvane
