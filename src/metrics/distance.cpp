/*
 * Judges a polygon mesh against a triangle mesh in two separate ways. The orientation check
 * compares a face's area vector with the reference triangles near its centre, found through the
 * reference's BVH. The distance path turns running triangle areas into sample points, finds the
 * nearest triangle of the fan-triangulated target for them in parallel, maps the hits back to
 * polygon faces and reads quantiles from the sorted distances. The plain and the grouped report
 * share that sampling step and the final quantile step, and quantiles need their input sorted
 * first.
 */
#include "metrics/distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Bounding-box diagonal of the positions, at least the smallest normal double;
// +inf without positions.
double box_diagonal(std::span<const Vec3> positions) {
    if (positions.empty()) return kInfinity;
    Vec3 lo = positions[0];
    Vec3 hi = positions[0];
    for (const Vec3& p : positions) {
        lo = vmin(lo, p);
        hi = vmax(hi, p);
    }
    // The floor keeps the diagonal above zero when the positions coincide, so that a zero edge
    // length divided by it gives 0 and not NaN.
    return std::fmax(norm(hi - lo), kSmallestNormal);
}

// Quantile q of ascending values by linear interpolation between neighbours.
double quantile(std::span<const double> sorted, double q) {
    // The values must not be empty, since n - 1 would wrap; both callers test for that. With n = 5
    // and q = 0.99, pos is 3.96, so the result lies 0.96 of the way from sorted[3] to sorted[4].
    // Clamping j covers a pos on the last element, as with n = 1.
    const std::size_t n = sorted.size();
    const double pos = q * static_cast<double>(n - 1);
    const std::size_t i = std::min<std::size_t>(saturate_u64(std::floor(pos)), n - 1);
    const std::size_t j = std::min(i + 1, n - 1);
    return sorted[i] + (sorted[j] - sorted[i]) * (pos - static_cast<double>(i));
}

// A total order gives NaN a definite place; with plain < a NaN would break the ordering std::sort
// requires.
void sort_total(std::vector<double>& values) { std::sort(values.begin(), values.end(), TotalLess{}); }

}  // namespace

void check_face_orientation(const TriMesh& reference, const Bvh& reference_bvh, const PolyMesh& mesh,
                            double length, std::vector<uint32_t>& out) {
    // Scaling by the squared length makes the test independent of the model's units: a length of
    // 10 gives a threshold of 1e-10.
    const double degenerate_area = 1e-12 * length * length;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::vector<uint32_t>& face = mesh.faces[f];
        const std::size_t n = face.size();
        for (uint32_t v : face) detail::check_index(v, mesh.positions.size(), "check_face_orientation");

        // Newell area vector around the face.
        Vec3 area{};
        // Corner positions are crossed directly, without a reference point: around a closed loop
        // the origin's contribution cancels. The sum also works for faces that are not planar and
        // is twice the area vector, hence the halving.
        for (std::size_t i = 0; i < n; ++i)
            area += cross(mesh.positions[face[i]], mesh.positions[face[(i + 1) % n]]);
        area *= 0.5;
        if (degenerate_area > norm(area)) {
            out.push_back(static_cast<uint32_t>(f));
            continue;
        }

        Vec3 centre{};
        for (uint32_t v : face) centre += mesh.positions[v];
        centre /= static_cast<double>(n);
        // The distance to the farthest corner makes a ball around the centre that covers the whole
        // face.
        double radius = 0.0;
        for (uint32_t v : face) radius = std::fmax(radius, distance(centre, mesh.positions[v]));

        bool fine = false;
        if (bvh_closest_within(reference_bvh, centre, radius).found) {
            // The surface passes within the face: any nearby triangle facing
            // its way clears it.
            fine = bvh_closest_facing_surface(reference_bvh, centre, radius, reference, area).found;
        } else {
            // With no surface in reach, the nearest triangle decides alone. A perpendicular one,
            // with a dot product of 0, does not clear the face, while a reference that yields no
            // hit does.
            const ClosestPointHit hit = bvh_closest_point(reference_bvh, centre);
            fine = !hit.found || dot(triangle_area_vector(reference, hit.item), area) > 0.0;
        }
        if (!fine) out.push_back(static_cast<uint32_t>(f));
    }
}

std::vector<uint32_t> flipped_faces(const TriMesh& reference, const Bvh& reference_bvh, const PolyMesh& mesh) {
    // Degeneracy is measured against the size of the scene. A reference
    // without positions has no size (its diagonal is +inf, which would call
    // every face degenerate), so the mesh's own size stands in.
    const double length =
        reference.positions.empty() ? box_diagonal(mesh.positions) : box_diagonal(reference.positions);
    std::vector<uint32_t> out;
    check_face_orientation(reference, reference_bvh, mesh, length, out);
    return out;
}

uint64_t count_flipped_faces(const TriMesh& reference, const Bvh& reference_bvh, const PolyMesh& mesh) {
    return flipped_faces(reference, reference_bvh, mesh).size();
}

CumulativeAreas cumulative_triangle_areas(const TriMesh& mesh, uint32_t begin, uint32_t end) {
    CumulativeAreas areas;
    // Returning early also keeps the unsigned end - begin below from wrapping.
    if (end <= begin) return areas;
    areas.running.reserve(end - begin);
    for (uint32_t t = begin; t < end; ++t) {
        // A triangle without area repeats the previous sum: areas 2, 0, 3 give 2, 2, 5 and a total
        // of 5.
        areas.total += norm(triangle_area_vector(mesh, t));
        areas.running.push_back(areas.total);
    }
    return areas;
}

std::vector<Vec3> sample_surface_points(const TriMesh& mesh, uint64_t count, uint64_t seed) {
    std::vector<Vec3> points;
    if (count == 0) return points;
    // Indices are checked before the area sums read any position through them.
    detail::check_triangle_indices(mesh, "sample_surface_points");
    const CumulativeAreas areas =
        cumulative_triangle_areas(mesh, 0, static_cast<uint32_t>(mesh.triangles.size()));
    // Written as a negation so that a NaN total is turned away along with zero.
    if (!(areas.total > 0.0)) return points;
    points.reserve(count);
    uint64_t state = seed;
    // One state is carried from draw to draw, so the points depend on the order of this loop and
    // it stays serial.
    for (uint64_t i = 0; i < count; ++i) points.push_back(draw_surface_point(state, areas.running, areas.total, mesh));
    return points;
}

std::vector<FaceDistance> sample_distances_to_poly_mesh(const TriMesh& mesh, const PolyMesh& target,
                                                        uint64_t count, uint64_t seed) {
    const std::vector<Vec3> points = sample_surface_points(mesh, count, seed);
    const TriMesh fan = fan_triangulate(target);
    if (points.empty() || fan.triangles.empty()) return {};
    const Bvh bvh = build_tri_mesh_bvh(fan);
    // Maps a fan triangle back to its polygon. A face with k corners yields k - 2 triangles, so a
    // quad, a triangle and a pentagon give 0, 0, 1, 2, 2, 2. This must follow the triangle order
    // of fan_triangulate, or distances would be credited to the wrong faces.
    std::vector<uint32_t> face_of;
    face_of.reserve(fan.triangles.size());
    for (std::size_t f = 0; f < target.faces.size(); ++f)
        for (std::size_t k = 2; k < target.faces[f].size(); ++k) face_of.push_back(static_cast<uint32_t>(f));

    // Turns a length into percent of the diagonal: with a diagonal of 50 the factor is 2, and a
    // distance of 0.1 becomes 0.2. Samples exist at this point, so the mesh has positions.
    const double factor = 100.0 / box_diagonal(mesh.positions);
    const auto hits = parallel::map_indices<std::optional<FaceDistance>>(
        points.size(),
        [&](std::size_t i) -> std::optional<FaceDistance> {
            const ClosestPointHit hit = bvh_closest_point(bvh, points[i]);
            if (!hit.found) return std::nullopt;
            return FaceDistance{std::sqrt(hit.squared_distance) * factor, face_of[hit.item]};
        },
        512);
    std::vector<FaceDistance> records;
    records.reserve(hits.size());
    // Samples without a hit are dropped here, so there can be fewer records than samples asked
    // for.
    for (const auto& h : hits)
        if (h) records.push_back(*h);
    return records;
}

std::vector<double> sorted_sample_distances(const TriMesh& mesh, const PolyMesh& target, uint64_t count,
                                            uint64_t seed) {
    const std::vector<FaceDistance> records = sample_distances_to_poly_mesh(mesh, target, count, seed);
    std::vector<double> distances;
    distances.reserve(records.size());
    for (const FaceDistance& r : records) distances.push_back(r.distance);
    sort_total(distances);
    return distances;
}

EdgeLengthSpread poly_edge_length_spread(const PolyMesh& target) {
    std::vector<uint64_t> keys;
    for (const std::vector<uint32_t>& face : target.faces) {
        const std::size_t k = face.size();
        for (std::size_t i = 0; i < k; ++i) keys.push_back(edge_keys::undirected(face[i], face[(i + 1) % k]));
    }
    // An edge shared by two faces was pushed twice under the same undirected key; sorting brings
    // the copies together for unique. Two quads sharing one edge give 8 keys and 7 lengths.
    edge_keys::sort_keys(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.empty()) return {};

    std::vector<double> lengths;
    lengths.reserve(keys.size());
    for (uint64_t key : keys) {
        const uint32_t a = edge_keys::first_of(key);
        const uint32_t b = edge_keys::second_of(key);
        // Checking the larger index covers both ends.
        detail::check_index(std::max(a, b), target.positions.size(), "poly_edge_length_spread");
        lengths.push_back(distance(target.positions[a], target.positions[b]));
    }
    sort_total(lengths);

    EdgeLengthSpread spread;
    // For an even count this is the upper of the two middle values. Lengths 1, 2, 3, 20 give a
    // median of 3, one stretched edge (20 > 12) and a ratio of about 6.67.
    spread.median = lengths[lengths.size() / 2];
    spread.stretched = static_cast<uint64_t>(
        std::count_if(lengths.begin(), lengths.end(), [&](double l) { return l > 4.0 * spread.median; }));
    spread.longest_over_median = spread.median > 0.0 ? lengths.back() / spread.median : kInfinity;
    return spread;
}

DistanceReport distance_quantiles(std::span<const Vec3> positions, const PolyMesh& target, uint64_t sample_count,
                                  std::span<const double> sorted_distances) {
    const double diagonal = box_diagonal(positions);
    const EdgeLengthSpread spread = poly_edge_length_spread(target);
    DistanceReport report;
    report.sample_count = sample_count;
    if (sorted_distances.empty()) {
        // NaN marks that nothing was measured, since 0 would read as a perfect match.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        report.p99 = report.p50 = report.p999 = nan;
    } else {
        report.p99 = quantile(sorted_distances, 0.99);
        report.p50 = quantile(sorted_distances, 0.5);
        report.p999 = quantile(sorted_distances, 0.999);
    }
    report.stretched = spread.stretched;
    report.longest_over_median = spread.longest_over_median;
    report.median_edge_percent = std::isinf(diagonal) ? 0.0 : spread.median * 100.0 / diagonal;
    return report;
}

DistanceReport distance_report(const TriMesh& mesh, const PolyMesh& target, uint64_t count, uint64_t seed) {
    const std::vector<double> sorted = sorted_sample_distances(mesh, target, count, seed);
    return distance_quantiles(mesh.positions, target, count, sorted);
}

// Takes its values by copy or move because it sorts them in place; the caller need not sort first.
double group_p99(std::vector<double> distances) {
    if (distances.empty()) return 0.0;
    sort_total(distances);
    return quantile(distances, 0.99);
}

GroupedDistanceReport grouped_distance_report(const TriMesh& mesh, const PolyMesh& target, uint64_t count,
                                              uint64_t seed, std::span<const uint32_t> groups,
                                              uint64_t group_count) {
    const std::vector<FaceDistance> records = sample_distances_to_poly_mesh(mesh, target, count, seed);

    std::vector<std::vector<double>> per_group(group_count);
    for (const FaceDistance& r : records) {
        // The face must be checked before groups[r.face] is read, and the group number before it
        // indexes per_group. Only faces that a sample hit are checked.
        detail::check_index(r.face, groups.size(), "grouped_distance_report");
        detail::check_index(groups[r.face], group_count, "grouped_distance_report");
        per_group[groups[r.face]].push_back(r.distance);
    }

    GroupedDistanceReport result;
    result.group_p99.reserve(per_group.size());
    // Moving empties the per-group lists, so the overall distances below are gathered from the
    // records instead.
    for (std::vector<double>& g : per_group) result.group_p99.push_back(group_p99(std::move(g)));

    std::vector<double> all;
    all.reserve(records.size());
    for (const FaceDistance& r : records) all.push_back(r.distance);
    // The records are in sample order, while distance_quantiles expects ascending values.
    sort_total(all);
    result.overall = distance_quantiles(mesh.positions, target, count, all);
    return result;
}

}  // namespace quorvane
