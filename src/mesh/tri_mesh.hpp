// TriMesh: the triangle mesh that the whole library passes around (the caller's
// input, every piece, work mesh and triangle result), with its validation and
// the small per-triangle measures the other modules call.
//
// Numbering: corner c of triangle t has the corner id 3t + c; half-edge 3t + c
// runs from corner c to corner (c + 1) % 3; an undirected edge is keyed by its
// vertex pair (smaller, larger); kNone marks a missing index. Operations other
// than validate_tri_mesh expect a mesh that passed validation: an index out of
// range there is a programming error (it asserts in debug builds, and whole-mesh
// passes stop the process instead of touching memory they do not own).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"
#include "math/vec3.hpp"

namespace quorvane {

using Triangle = std::array<uint32_t, 3>;

// Plain value: positions and triangles (corner order gives the normal side by
// the right-hand rule). Half-edge 3t + c runs from corner c to corner (c+1)%3.
struct TriMesh {
    std::vector<Vec3> positions;
    std::vector<Triangle> triangles;
};

// Edge lengths over all triangle sides (a shared edge counts once per side).
struct EdgeLengthStats {
    double min = 0.0;
    double mean = 0.0;
    double max = 0.0;
};

// Triangles with almost no area (tiny) and those that are tiny or have a very
// small angle (poor).
struct PoorTriangleCounts {
    uint64_t poor = 0;
    uint64_t tiny = 0;
};

// Success, or an InvalidMesh error naming the first fault: no triangles, then
// the first vertex with a non-finite coordinate (used or not), then the first
// triangle naming a vertex that does not exist. Repeated corners, zero areas,
// unused vertices and over-used edges pass.
Status validate_tri_mesh(const TriMesh& mesh);

// The finite-coordinate check of validate_tri_mesh alone, with its message:
// an InvalidMesh error naming the first vertex with a coordinate that is not
// finite. Other readers of caller positions (the level placement) share it.
Status check_finite_positions(std::span<const Vec3> positions);

// The positions of corners 0, 1, 2 of triangle t.
inline std::array<Vec3, 3> triangle_corners(const TriMesh& mesh, uint32_t t) {
    assert(t < mesh.triangles.size());
    const Triangle& tri = mesh.triangles[t];
    assert(tri[0] < mesh.positions.size() && tri[1] < mesh.positions.size() && tri[2] < mesh.positions.size());
    return {mesh.positions[tri[0]], mesh.positions[tri[1]], mesh.positions[tri[2]]};
}

// Half the cross product (p1 - p0) x (p2 - p0): the normal direction, with the
// triangle's area as its length.
inline Vec3 triangle_area_vector(const TriMesh& mesh, uint32_t t) {
    const auto [p0, p1, p2] = triangle_corners(mesh, t);
    const Vec3 a = p1 - p0;
    const Vec3 b = p2 - p0;
    return {(a.y * b.z - a.z * b.y) / 2.0, (a.z * b.x - a.x * b.z) / 2.0, (a.x * b.y - a.y * b.x) / 2.0};
}

// Min, mean and max of |p1 - p0|, |p2 - p1|, |p0 - p2| over the triangles in
// order. A NaN length leaves min and max alone and makes the mean NaN. With no
// triangles: (+inf, 0, 0).
EdgeLengthStats edge_length_stats(const TriMesh& mesh);

// Sum of the triangle areas, triangles visited in order.
double total_triangle_area(const TriMesh& mesh);

// Unit normals of triangles [begin, end) in order; the zero vector where the
// area vector cannot be normalised.
std::vector<Vec3> unit_triangle_normals(const TriMesh& mesh, uint32_t begin, uint32_t end);

// Tiny: area below that of an equilateral triangle with a thousandth of the
// mean edge length as side. Poor: tiny, or smallest angle below 5 degrees.
PoorTriangleCounts count_poor_triangles(const TriMesh& mesh);

// Smallest corner angle in degrees. A zero-length edge counts as the zero
// vector (90 degrees at its ends); NaN angles are skipped; all NaN gives +inf.
double smallest_triangle_angle(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// Unit direction from `point` toward the centroid of triangle t, with its
// component along the unit direction `direction` removed; none when that
// cannot be normalised.
std::optional<Vec3> tangent_direction_to_centroid(const TriMesh& mesh, const Vec3& point, const Vec3& direction,
                                                  uint32_t t);

// One area-proportional random point on the mesh. `running_areas[t]` is the
// sum of the areas of triangles 0..t and `total_area` its last value. Uses
// exactly three SplitMix64 numbers from `state`, which it advances.
Vec3 draw_surface_point(uint64_t& state, std::span<const double> running_areas, double total_area,
                        const TriMesh& mesh);

// Renumbering of vertices in order of first use: keys (input vertices, or
// classes of corners) map to new indices, created on first sight by appending
// the key's position to the output positions (and its origin, where the caller
// keeps origins). Visiting triangles in order and corners 0, 1, 2 numbers new
// vertices by first use and leaves unused ones out.
class FirstUseRenumbering {
public:
    explicit FirstUseRenumbering(std::size_t key_count) : new_index_(key_count, kNone) {}

    // The new index of `key`; on first sight appends `position` to `positions`.
    uint32_t map(uint32_t key, const Vec3& position, std::vector<Vec3>& positions) {
        assert(key < new_index_.size());
        uint32_t& entry = new_index_[key];
        if (entry == kNone) {
            entry = static_cast<uint32_t>(positions.size());
            positions.push_back(position);
        }
        return entry;
    }

    // As above, also appending `origin` to `origins` on first sight.
    uint32_t map(uint32_t key, const Vec3& position, std::vector<Vec3>& positions, uint32_t origin,
                 std::vector<uint32_t>& origins) {
        assert(key < new_index_.size());
        uint32_t& entry = new_index_[key];
        if (entry == kNone) {
            entry = static_cast<uint32_t>(positions.size());
            positions.push_back(position);
            origins.push_back(origin);
        }
        return entry;
    }

    // The new index of `key`, or kNone when it was not seen yet.
    uint32_t lookup(uint32_t key) const {
        assert(key < new_index_.size());
        return new_index_[key];
    }

private:
    std::vector<uint32_t> new_index_;
};

namespace detail {
// Throws InternalFailure for a broken index precondition. Whole-mesh passes call
// it before writing through an index that came from the data, so a caller that
// skipped validation never corrupts memory; the guard at the C boundary turns
// the failure into the creator's text.
[[noreturn]] void index_out_of_range(const char* where, uint64_t index, uint64_t bound,
                                     const std::source_location& location = std::source_location::current());

inline void check_index(uint64_t index, uint64_t bound, const char* where,
                        std::source_location location = std::source_location::current()) {
    if (index >= bound) [[unlikely]]
        index_out_of_range(where, index, bound, location);
}

// Checks every corner of every triangle against the vertex count.
void check_triangle_indices(const TriMesh& mesh, const char* where);
}  // namespace detail

}  // namespace quorvane
