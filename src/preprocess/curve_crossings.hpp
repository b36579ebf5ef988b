// The per-curve work of imprinting drawn curves into an EditableMesh: finds
// the mesh vertices near one curve (as laid on the surface, given by its
// segment frames) and the edges that cross it, gives every crossing a vertex
// on the curve (an edge end moved onto it, or a new vertex from an edge
// split), orders the curve's vertices along it and joins each to the next by
// feature edges, directly or by a short path; pairs that cannot be joined are
// counted. Used by imprint_curves only.
//
// Every list derived from a hash map is sorted by a total key before use, so
// the mesh that comes out does not depend on hash order.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "math/vec3.hpp"
#include "preprocess/dynamic_mesh.hpp"

namespace quorvane {

// One straight piece of a curve laid on the reference surface.
struct SegmentFrame {
    Vec3 start;          // the first sample's point
    Vec3 direction;      // unit vector from the first sample toward the second
    Vec3 side;           // unit direction x normal: across the curve, within the surface
    Vec3 normal;         // normalised sum of the two samples' normals
    double length = 0.0; // distance between the two samples
};

// The live vertices of the mesh bucketed by cells of a fixed size (twice the
// mean edge length). A vertex is listed in the cell of the position it had
// when it was added; it is only ever looked up by cell.
class VertexGrid {
public:
    using Cell = std::array<int64_t, 3>;

    explicit VertexGrid(double cell_size) : cell_size_(cell_size) {}

    double cell_size() const { return cell_size_; }
    // Component-wise floor of coordinate / cell size, saturated (NaN gives 0).
    Cell cell_of(const Vec3& point) const;
    void add(uint32_t vertex, const Vec3& position) { cells_[cell_of(position)].push_back(vertex); }
    // The list of a cell, or null when it holds nothing.
    const std::vector<uint32_t>* find(const Cell& cell) const {
        const auto it = cells_.find(cell);
        return it == cells_.end() ? nullptr : &it->second;
    }
    // Calls f(vertex) for every vertex listed in a cell of the box [lo, hi]
    // (cells x outermost, then y, then z). A box of more cells than the grid
    // holds visits the occupied cells inside it instead, in key order.
    template <class F>
    void for_each_in_box(const Cell& lo, const Cell& hi, F&& f) const;

private:
    struct CellHash {
        std::size_t operator()(const Cell& c) const;
    };
    std::vector<Cell> occupied_in_box(const Cell& lo, const Cell& hi) const;

    double cell_size_;
    std::unordered_map<Cell, std::vector<uint32_t>, CellHash> cells_;
};

// Makes the mesh follow one curve given by its segment frames (at least one).
// `m` is the mean edge length the grid was built with. Placed vertices that
// the final corner pass must revisit are appended to `imprinted`; pairs of
// consecutive curve vertices left unjoined are added to `failed_joins`.
void imprint_one_curve(EditableMesh& mesh, VertexGrid& grid, double m, const std::vector<SegmentFrame>& frames,
                       bool closed, std::vector<uint32_t>& imprinted, uint64_t& failed_joins);

// --- template body

template <class F>
void VertexGrid::for_each_in_box(const Cell& lo, const Cell& hi, F&& f) const {
    double cells = 1.0;
    for (int k = 0; k < 3; ++k) {
        if (hi[k] < lo[k]) return;
        cells *= static_cast<double>(static_cast<uint64_t>(hi[k]) - static_cast<uint64_t>(lo[k])) + 1.0;
    }
    if (cells > 4.0 * static_cast<double>(cells_.size()) + 64.0) {
        for (const Cell& c : occupied_in_box(lo, hi))
            for (const uint32_t v : cells_.at(c)) f(v);
        return;
    }
    for (int64_t x = lo[0];; ++x) {
        for (int64_t y = lo[1];; ++y) {
            for (int64_t z = lo[2];; ++z) {
                if (const auto* list = find({x, y, z}))
                    for (const uint32_t v : *list) f(v);
                if (z == hi[2]) break;
            }
            if (y == hi[1]) break;
        }
        if (x == hi[0]) break;
    }
}

}  // namespace quorvane
