// The tests that every editing pass asks before it flips or collapses an edge
// of an EditableMesh: they keep the surface locally manifold (link condition,
// no duplicate edge, enough triangles around every vertex), keep triangles from
// turning over or degenerating, and keep feature lines in place (feature edges
// are never flipped, feature corners never removed, a line vertex only slides
// along its line). They only read the mesh. Used by decimation, isotropic
// remeshing, smoothing and sliver repair, the imprint of drawn curves and the
// preprocessing pipeline (flip_feature_wedges).
#pragma once

#include <cstdint>
#include <optional>

#include "preprocess/dynamic_mesh.hpp"

namespace quorvane {

// The two triangles on a flippable edge and their far corners: c in t0, d in t1.
struct FlipTopology {
    uint32_t t0 = kNone;
    uint32_t t1 = kNone;
    uint32_t c = kNone;
    uint32_t d = kNone;
};

// Would moving v to `point` keep every triangle around v (those containing
// `excluded` left out; kNone for none) from turning by more than about 78.5
// degrees or becoming degenerate? A triangle already of zero area passes.
bool check_moved_triangles(const EditableMesh& mesh, uint32_t v, const Vec3& point, uint32_t excluded);

// The same test reading the point of every corner u from position(u) instead
// of the mesh: for a pass that works out its answers ahead, for the mesh as it
// will be by then. With position(u) the mesh's point of u, the answer is
// check_moved_triangles' to the bit (which is this test on the mesh's points).
template <class Position>
bool check_moved_triangles_at(const EditableMesh& mesh, uint32_t v, const Vec3& point, Position&& position,
                              uint32_t excluded = kNone) {
    for (const uint32_t t : mesh.incident[v]) {
        const Triangle& tri = mesh.triangles[t];
        if (excluded != kNone && triangle_has(tri, excluded)) continue;
        const Vec3& p0 = position(tri[0]);
        const Vec3& p1 = position(tri[1]);
        const Vec3& p2 = position(tri[2]);
        const Vec3 old_area = cross(p1 - p0, p2 - p0) * 0.5;
        const Vec3& q0 = tri[0] == v ? point : p0;
        const Vec3& q1 = tri[1] == v ? point : p1;
        const Vec3& q2 = tri[2] == v ? point : p2;
        const Vec3 new_area = cross(q1 - q0, q2 - q0) * 0.5;
        const auto old_unit = try_normalize(old_area);
        const auto new_unit = try_normalize(new_area);
        if (!old_unit || !new_unit) {
            if (squared_norm(old_area) == 0.0) continue;  // degenerate already
            return false;
        }
        if (!(dot(*new_unit, *old_unit) > 0.2)) return false;
    }
    return true;
}

// The triangles and far corners of edge (a, b) when the edge may be flipped
// topologically: not a feature, exactly two triangles, distinct far corners
// that are not joined yet, and enough triangles left at a and b.
std::optional<FlipTopology> flip_topology(const EditableMesh& mesh, uint32_t a, uint32_t b);

// The flip of the cap repair: topology, new triangles facing the pair's
// normal, a larger smallest angle, at most one feature edge per new triangle.
bool can_flip(const EditableMesh& mesh, uint32_t a, uint32_t b);

// The flip of the valence pass and the wedge flips: topology, a nearly flat
// pair and new triangles facing its mean normal. Gives the far corners (c, d).
std::optional<VertexPair> can_flip_planar(const EditableMesh& mesh, uint32_t a, uint32_t b);

// May a be merged into b with b moved to `point`? Link condition, enough
// triangles left at the far corners, a not a feature corner, a line vertex only
// along its line within 5 percent of the new segment (or, when allowed, onto a
// twin path), and no triangle around a or b turned over.
bool can_collapse(const EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point,
                  bool allow_twin_feature_paths);

// Flips the free edge of every wedge (a triangle whose two edges at a line
// vertex are feature edges) when can_flip_planar allows it; up to four rounds.
// With `keep_angles`, a flip whose new triangles have a corner below 15
// degrees and below the old pair's smallest is refused too.
void flip_feature_wedges(EditableMesh& mesh, bool keep_angles = false);

}  // namespace quorvane
