// The hard-edge fold test: tells real folds of a triangle mesh from noise.
// An edge whose faces meet at more than a dihedral angle is a candidate; it is
// kept when the surface summed over a neighbourhood on each side is still
// folded by more than that angle and most of the fold lies close to the edge
// (a crisp fold, not a gradual bend). Kept edges are grouped by nearness, and a
// group of small extent is let go as a whole. Preprocessing calls it when hard
// edges come from an edge angle together with a length scale.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Lengths are multiples of the caller's scale. Defaults are the values that
// preprocessing passes with its default edge angle.
struct FoldTestParams {
    double angle = 30.0;          // degrees: least dihedral angle of a candidate and least wide fold angle
    double radius = 0.5;          // wide radius (x scale); the near radius is a quarter of it
    double near_ratio = 0.6;      // the near fold angle must reach this share of the wide fold angle
    double min_extent = 2.0;      // least box diagonal of a group of kept edges (x scale)
    double link_distance = 0.25;  // endpoint distance linking two kept edges into one group (x scale)
    std::array<double, 4> extra = {0.5, 0.25, 30.0, 0.6};  // carried along for the caller, not read by the test
};

// Edges as (from, to): the ends of the lower half-edge of the pair.
struct FoldTestEdges {
    std::vector<VertexPair> kept;      // confirmed folds, in candidate order
    std::vector<VertexPair> left_out;  // candidates whose edge was not kept, in candidate order
};

// Kept and left-out edges. The two lists share no undirected edge, and
// together they hold every candidate edge. `opposites` is the opposite table of
// the mesh (3 per triangle); `scale` is positive and finite.
FoldTestEdges hard_edge_fold_test(const FoldTestParams& params, const TriMesh& mesh,
                                  std::span<const uint32_t> opposites, double scale);

// Candidates: the lower half-edge of every interior edge whose two unit face
// normals (both non-zero) have a dot product below cos(angle_degrees),
// ascending.
std::vector<uint64_t> dihedral_sharp_edges(double angle_degrees, const TriMesh& mesh,
                                           std::span<const uint32_t> opposites);

// The candidates that pass edge_fold_test, less those in groups of small
// extent, as (from, to) in candidate order. The tests run on the pool.
std::vector<VertexPair> fold_test_edges(const FoldTestParams& params, const TriMesh& mesh,
                                        std::span<const uint32_t> opposites, double scale);

// True when the edge of half-edge h (which has an opposite) is a crisp fold.
// Each call sets up marks for every face: to test many edges, use the calls
// above, which share them.
bool edge_fold_test(const FoldTestParams& params, const TriMesh& mesh, std::span<const uint32_t> opposites,
                    uint64_t h, double scale);

}  // namespace quorvane
