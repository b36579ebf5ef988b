// Vertex hierarchy: the multiresolution levels over which the instant-meshes
// orientation and position fields are smoothed. Level 0 is the work mesh's
// vertices with their neighbours (unit weights); each coarser level merges
// disjoint pairs of adjacent vertices of the one below, so it has about half
// its vertices, and its neighbour weights count the level-0 edges between the
// groups. The instant-meshes run and the hierarchy cross-field solver build
// it; the field solvers write its fields in place and the graph extraction
// reads level 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "field/constraints.hpp"
#include "math/vec3.hpp"

namespace quorvane {

// The weighted neighbour rows of one level: row i is entries[offsets[i],
// offsets[i + 1]).
struct LevelAdjacency {
    std::vector<uint32_t> offsets;                       // vertex count + 1, the first 0
    std::vector<std::pair<double, uint32_t>> entries;    // (weight, neighbour)

    std::span<const std::pair<double, uint32_t>> row(std::size_t i) const {
        return std::span<const std::pair<double, uint32_t>>(entries).subspan(offsets[i],
                                                                            offsets[i + 1] - offsets[i]);
    }
};

// One level; every per-vertex list has one entry per vertex.
struct HierarchyLevel {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;              // unit
    std::vector<double> areas;              // the area the vertex stands for
    LevelAdjacency adjacency;
    OrientationConstraints constraints;
    std::vector<Vec3> orientation;          // unit tangent directions (four-fold)
    std::vector<Vec3> position_field;       // lattice points in the tangent planes
    std::vector<std::array<uint32_t, 2>> children;  // the one or two finer vertices (second kNone); empty on level 0

    std::size_t size() const { return positions.size(); }
};

// Level 0 first; at most 64 levels.
using VertexHierarchy = std::vector<HierarchyLevel>;

// A level over the five inputs, its orientation field zero, its position
// field a copy of the positions, no children.
HierarchyLevel make_level(std::vector<Vec3> positions, std::vector<Vec3> normals, std::vector<double> areas,
                          LevelAdjacency adjacency, OrientationConstraints constraints);

// Level-0 adjacency: every neighbour of every list, in list order, weight 1.
template <typename Lists>
LevelAdjacency level_vectors(const Lists& neighbours) {
    LevelAdjacency a;
    a.offsets.reserve(neighbours.size() + 1);
    a.offsets.push_back(0);
    for (std::size_t v = 0; v < neighbours.size(); ++v) {
        for (uint32_t u : neighbours[v]) a.entries.emplace_back(1.0, u);
        a.offsets.push_back(static_cast<uint32_t>(a.entries.size()));
    }
    return a;
}

// The rows in order as compressed rows.
LevelAdjacency nested_to_csr(const std::vector<std::vector<std::pair<double, uint32_t>>>& rows);

// The hierarchy that starts with `level0`: coarser levels are added while a
// pairing merges at least one pair, up to 64 levels.
VertexHierarchy build_hierarchy(HierarchyLevel level0);

}  // namespace quorvane
