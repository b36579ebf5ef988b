// The last two passes of every isotropic remeshing round. Smoothing moves each
// free vertex toward the centroid of its neighbours within its tangent plane
// and projects it back onto the input surface; a vertex inside a feature line
// slides along it and is snapped onto the input's feature edges (and the
// imprinted curves); feature corners stay. New positions are computed on the
// pool and applied in vertex order behind check_moved_triangles, so the result
// does not depend on the thread count. Sliver repair then removes triangles
// with a corner below 5 degrees by collapsing their short edge (needles) or by
// flipping or splitting their long edge (caps).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "preprocess/crossing_guard.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// The surface and feature lines onto which smoothing projects, made by the
// preprocessing pipeline from the cleaned input before any editing.
struct RemeshReference {
    Bvh surface_bvh;                    // over the triangles of the cleaned input
    std::vector<Vec3> triangle_normals; // unit normal per triangle of surface_bvh (zero when degenerate)
    std::optional<Bvh> feature_bvh;     // input feature edges (a, b, b), then imprinted curve segments; none without
};

// A side of a triangle: its length, its two ends and the corner facing it.
struct TriangleEdgeItem {
    double length = 0.0;
    uint32_t x = kNone;     // the corner after the apex
    uint32_t y = kNone;     // the corner before the apex
    uint32_t apex = kNone;
};

// Where vertex v goes in a smoothing pass, or none when it stays (no
// triangle, a feature corner, a line end or branch). Only reads.
std::optional<Vec3> smoothed_position(const EditableMesh& mesh, const RemeshReference& reference, double L,
                                      std::optional<std::span<const double>> targets, uint32_t v);

// One smoothing pass over the vertices present at its start. `targets` are the
// round's per-vertex lengths when the round has sizes (they weight the
// centroid). A move that would push a triangle through another is left out;
// `guard` is one the caller keeps over the mesh, or none for the pass's own.
// `hints`, kept by a caller that smooths the same mesh again, holds per vertex
// the input triangle its last projection hit; the pass lengthens it to the
// vertex count and updates it. Hints speed up the projections without
// changing them.
void smooth_vertices(EditableMesh& mesh, const RemeshReference& reference, double L,
                     std::optional<std::span<const double>> targets, CrossingGuard* guard = nullptr,
                     std::vector<uint32_t>* hints = nullptr);

// Corner triples of the live triangles, in index order, whose smallest angle is
// below `threshold` (radians).
std::vector<Triangle> collect_slivers(const EditableMesh& mesh, double threshold);

// For apex k = 0, 1, 2 the side facing it.
std::array<TriangleEdgeItem, 3> triangle_edge_items(const EditableMesh& mesh, const Triangle& corners);

// Repairs a cap with long edge (v, w) and wide corner `apex`: a flip of the
// long edge, else a split at the apex's foot and a merge of the apex into it.
bool repair_cap_triangle(EditableMesh& mesh, uint32_t v, uint32_t w, uint32_t apex);

// Flips the longest edge of each triangle with a corner below `threshold`
// (radians) where can_flip agrees (the flip raises the smallest angle of the
// two triangles on the edge, turns neither far from their summed normal and
// gives neither two feature sides) and `guard` finds no new crossing; up to 4
// sweeps, until one flips nothing. No vertex moves. The fold between the two
// old triangles is not asked: a cap's normal follows its wide corner's bend
// rather than the surface.
void flip_small_angles(EditableMesh& mesh, double threshold, CrossingGuard& guard);

// Up to 8 rounds of sliver repair; nothing when more than a tenth of the mesh
// (and more than 16 triangles) are slivers.
void repair_slivers(EditableMesh& mesh);

}  // namespace quorvane
