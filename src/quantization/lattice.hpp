// The integer lattice: the grid of quads that a whole-number length per arc
// lays over a TMesh, built without geometry. Every arc of length L is cut into
// L unit steps, every rectangle whose opposite sides come out equal is filled
// with a grid of quads, and grid points that fall together (the ends of an arc
// of length 0, the long sides of a flat rectangle) are identified. The
// quantization searches build one for every candidate length vector and judge
// it with `check_lattice`; patch meshing places the points of the chosen one
// on the surface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "quantization/quantizer.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

// Grid point kinds.
inline constexpr uint32_t kLatticeNode = 0;     // a node of the TMesh
inline constexpr uint32_t kLatticeStation = 1;  // a station inside an arc
inline constexpr uint32_t kLatticeInside = 2;   // a point inside a rectangle

struct LatticePoint {
    uint32_t kind = kLatticeNode;
    uint32_t id = 0;  // node, arc or patch number
    uint32_t i = 0;   // station step from the arc's first node, or column along side 0
    uint32_t j = 0;   // row along side 1 inside a rectangle

    friend bool operator==(const LatticePoint&, const LatticePoint&) = default;
};

// One identification of two grid points.
struct LatticeJoin {
    uint32_t a = 0;
    uint32_t b = 0;
    uint64_t arc = 0;   // the zero arc, or the longest collapsed arc of a flat rectangle
    double real = 0.0;  // the real length thrown away

    friend bool operator==(const LatticeJoin&, const LatticeJoin&) = default;
};

// The part of a lattice that patch meshing places on the surface.
struct LatticeGrid {
    std::vector<LatticePoint> points;             // one per point after identification
    std::vector<std::array<uint32_t, 4>> quads;   // point numbers, in the patch's turning sense
    std::vector<uint32_t> node_points;            // point of every TMesh node
    std::vector<LatticePoint> grid_points;        // every grid point before identification
    std::vector<uint32_t> grid_to_point;          // point of every grid point
};

struct Lattice : LatticeGrid {
    std::vector<uint32_t> check_grid_to_point;  // copy of grid_to_point kept for the check
    std::vector<LatticeJoin> joins;             // zero arcs in arc order, then flat rectangles
    std::vector<uint64_t> feature_folds;        // collapsed arcs that would glue two feature sides
    std::vector<uint32_t> first_stations;       // grid point of the first station of every arc
    std::vector<int64_t> arc_lengths;           // the lengths the lattice was built from
};

// Refuses lengths the lattice cannot number: a list whose size is not the arc
// count, an arc length above the 32-bit range, or more grid points than 32-bit
// point numbers hold. Searches and finishing run it before they build lattices
// or hand out 32-bit lengths.
Status check_lattice_lengths(const TMesh& tmesh, std::span<const int64_t> lengths);

// The lattice of one whole length per arc (negative lengths give no stations).
// Fails only where `check_lattice_lengths` does.
Result<Lattice> build_lattice(const TMesh& tmesh, std::span<const int64_t> lengths);

// The grid part of the lattice of a result's lengths, for patch meshing.
Result<LatticeGrid> lattice_from_lengths(const QuantizationResult& result, const TMesh& tmesh);

}  // namespace quorvane
