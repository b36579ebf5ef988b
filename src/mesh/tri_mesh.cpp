/*
 * Validates a triangle mesh and measures it: areas, side lengths, normals, corner angles, and
 * random points on the surface. validate_tri_mesh comes first, because the measures follow corner
 * indices into the positions with nothing but debug assertions in between. No result is cached, so
 * each call rereads the mesh. Bad caller data comes back as a Status, while the two functions in
 * detail throw InternalFailure in release builds too.
 */
#include "mesh/tri_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/internal_failure.hpp"
#include "math/numbers.hpp"
#include "math/splitmix.hpp"

namespace quorvane {

// An empty span succeeds, so a mesh with triangles but no vertices is rejected by the index test
// in validate_tri_mesh instead.
Status check_finite_positions(std::span<const Vec3> positions) {
    for (std::size_t v = 0; v < positions.size(); ++v) {
        if (!is_finite(positions[v]))
            return fail(LibraryError::invalid_mesh("vertex " + std::to_string(v) + " is not finite"));
    }
    return {};
}

Status validate_tri_mesh(const TriMesh& mesh) {
    if (mesh.triangles.empty()) return fail(LibraryError::invalid_mesh("mesh has no triangles"));
    if (Status finite = check_finite_positions(mesh.positions); !finite) return finite;
    const std::size_t vertex_count = mesh.positions.size();
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        // Indices are unsigned, so the upper bound is the whole range test.
        if (tri[0] >= vertex_count || tri[1] >= vertex_count || tri[2] >= vertex_count)
            return fail(LibraryError::invalid_mesh("triangle " + std::to_string(t) + " references a missing vertex"));
    }
    return {};
}

double total_triangle_area(const TriMesh& mesh) {
    double area = 0.0;
    // The vector's length already is the area, so nothing is halved here.
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) area += norm(triangle_area_vector(mesh, t));
    return area;
}

EdgeLengthStats edge_length_stats(const TriMesh& mesh) {
    // With min at infinity and max at zero, the first ordinary length replaces both.
    EdgeLengthStats stats{std::numeric_limits<double>::infinity(), 0.0, 0.0};
    if (mesh.triangles.empty()) return stats;
    double sum = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto [p0, p1, p2] = triangle_corners(mesh, t);
        for (const double length : {distance(p1, p0), distance(p2, p1), distance(p0, p2)}) {
            // Comparisons with NaN are false, so a NaN length moves neither bound.
            if (length < stats.min) stats.min = length;
            // Not an else branch: the first length usually has to move both bounds.
            if (length > stats.max) stats.max = length;
            sum += length;
        }
    }
    // Two triangles sharing an edge divide by 6, not by their 5 distinct edges, matching the sum
    // above.
    stats.mean = sum / (3.0 * static_cast<double>(mesh.triangles.size()));
    return stats;
}

std::vector<Vec3> unit_triangle_normals(const TriMesh& mesh, uint32_t begin, uint32_t end) {
    std::vector<Vec3> normals;
    // Without this test an inverted range would wrap in the unsigned subtraction below and reserve
    // a huge block.
    if (end <= begin) return normals;
    normals.reserve(end - begin);
    for (uint32_t t = begin; t < end; ++t) normals.push_back(normalize_or_zero(triangle_area_vector(mesh, t)));
    return normals;
}

double smallest_triangle_angle(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
    constexpr double kDegreesPerRadian = 57.29577951308232;
    const std::array<Vec3, 3> p{p0, p1, p2};
    double smallest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        const Vec3 e1 = normalize_or_zero(p[(k + 1) % 3] - p[k]);
        const Vec3 e2 = normalize_or_zero(p[(k + 2) % 3] - p[k]);
        // Rounding can push the product of two parallel unit vectors just past 1. acos would then
        // give NaN and the zero angle of a sliver would be skipped, hence the clamp.
        double d = dot(e1, e2);
        // Clamp without std::clamp so that NaN passes through to a NaN angle.
        if (d < -1.0) d = -1.0;
        if (d > 1.0) d = 1.0;
        const double angle = std::acos(d) * kDegreesPerRadian;
        if (angle < smallest) smallest = angle;  // NaN angles are skipped
    }
    return smallest;
}

PoorTriangleCounts count_poor_triangles(const TriMesh& mesh) {
    PoorTriangleCounts counts;
    if (mesh.triangles.empty()) return counts;
    // Scaling by the mean edge makes the counts independent of the mesh's units. A mean of 2 gives
    // a threshold of about 1.73e-6.
    const double mean = edge_length_stats(mesh).mean;
    // Area of an equilateral triangle whose side is a thousandth of the mean edge.
    const double threshold = 4.330127018922193e-7 * mean * mean;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        if (norm(triangle_area_vector(mesh, t)) < threshold) {
            // A tiny triangle goes into both counts and skips the angle test, so it is never
            // counted as poor twice.
            ++counts.tiny;
            ++counts.poor;
            continue;
        }
        const auto [p0, p1, p2] = triangle_corners(mesh, t);
        if (smallest_triangle_angle(p0, p1, p2) < 5.0) ++counts.poor;
    }
    return counts;
}

std::optional<Vec3> tangent_direction_to_centroid(const TriMesh& mesh, const Vec3& point, const Vec3& direction,
                                                  uint32_t t) {
    const auto [p0, p1, p2] = triangle_corners(mesh, t);
    Vec3 centroid{};
    centroid += p0;
    centroid += p1;
    centroid += p2;
    const Vec3 g = centroid / 3.0 - point;
    // Subtracting the projection is exact only for a unit `direction`. None results when the
    // centroid coincides with the point or lies straight along `direction`.
    return try_normalize(g - dot(g, direction) * direction);
}

Vec3 draw_surface_point(uint64_t& state, std::span<const double> running_areas, double total_area,
                        const TriMesh& mesh) {
    assert(!mesh.triangles.empty());
    assert(running_areas.size() == mesh.triangles.size());
    // All three numbers are drawn before any early return, so the state advances equally whatever
    // the mesh.
    const double u1 = splitmix64_unit(state);
    const double u2 = splitmix64_unit(state);
    const double u3 = splitmix64_unit(state);
    const double x = u1 * total_area;
    // The number of running areas not above x: a zero-area triangle shares its
    // running area with the one before it and is never chosen unless last.
    std::size_t t = static_cast<std::size_t>(std::upper_bound(running_areas.begin(), running_areas.end(), x) -
                                             running_areas.begin());
    const std::size_t last = std::min(running_areas.size(), mesh.triangles.size());
    if (last == 0) return {};
    // When x reaches the last running area the search returns the end, one past the last triangle.
    if (t > last - 1) t = last - 1;
    const auto [p0, p1, p2] = triangle_corners(mesh, static_cast<uint32_t>(t));
    // The square root spreads points evenly: with u2 = 0.25, s is 0.5, and the part of the
    // triangle within s of p0 holds a quarter of its area. The three weights sum to 1.
    const double s = std::sqrt(u2);
    return p0 * (1.0 - s) + p1 * (s * (1.0 - u3)) + p2 * (s * u3);
}

namespace detail {

void index_out_of_range(const char* where, uint64_t index, uint64_t bound, const std::source_location& location) {
    throw InternalFailure(std::string(where) + ": index " + format_count(index) + " out of range (bound " +
                              format_count(bound) + ")",
                          location);
}

void check_triangle_indices(const TriMesh& mesh, const char* where) {
    const uint64_t bound = mesh.positions.size();
    for (const Triangle& tri : mesh.triangles) {
        const uint32_t largest = std::max({tri[0], tri[1], tri[2]});
        // The largest corner stands for all three. The location recorded on failure is this line,
        // so `where` is what identifies the calling pass.
        check_index(largest, bound, where);
    }
}

}  // namespace detail

}  // namespace quorvane
