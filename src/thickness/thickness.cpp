#include "thickness/thickness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "geometry/vertex_geometry.hpp"
#include "math/numbers.hpp"
#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kCos20 = 0.9396926207859084;
constexpr double kSin20 = 0.3420201433256687;
constexpr std::size_t kProbeGrain = 64;
constexpr uint64_t kMaxSamples = 2000;

struct TangentBasis {
    Vec3 u1;
    Vec3 u2;
};

TangentBasis tangent_basis(const Vec3& n) {
    const Vec3 h = std::fabs(n.x) < 0.7 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u1 = normalize_or_zero(cross(h, n));
    return {u1, cross(u1, n)};
}

// The hierarchy of the mesh and its widened boxes, which every probe ray reads.
struct ProbeTree {
    Bvh bvh;
    BvhRayBoxes boxes;
};

ProbeTree build_probe_tree(const TriMesh& mesh) {
    ProbeTree tree{build_tri_mesh_bvh(mesh), {}};
    tree.boxes = build_ray_boxes(tree.bvh);
    return tree;
}

// Distance to the wall through which a ray from `origin` leaves the solid, or +inf.
double exit_distance(const ProbeTree& tree, const Vec3& origin, const Vec3& direction, double reach) {
    const RayHit hit = bvh_raycast_back(tree.bvh, tree.boxes, origin, direction, reach);
    return hit.found ? hit.t : kInf;
}

// The median of seven rays cast inward from just below `p`: one against the
// normal and six on a cone of 20 degrees round it.
double cone_probe(const ProbeTree& tree, const Vec3& p, const Vec3& n, double reach) {
    if (!(squared_norm(n) >= 0.5)) return kInf;
    const double offset = reach * 1e-7;
    const Vec3 origin = p - offset * n;
    const TangentBasis basis = tangent_basis(n);
    std::array<double, 7> distances{};
    distances[0] = exit_distance(tree, origin, -n, reach);
    for (int k = 0; k < 6; ++k) {
        const double theta = k * std::numbers::pi / 3.0;
        const Vec3 direction =
            -kCos20 * n + kSin20 * (std::cos(theta) * basis.u1 + std::sin(theta) * basis.u2);
        // Once four rays are in, the median is at most the fourth smallest
        // distance m so far, and a later ray only matters when it exits
        // nearer than m: it looks no further (a ray that would exit at m or
        // beyond then counts as not exiting, which leaves the median as it is).
        double limit = reach;
        if (k >= 3) {
            std::array<double, 7> sorted = distances;
            std::sort(sorted.begin(), sorted.begin() + k + 1, TotalLess{});
            if (sorted[3] < limit) limit = sorted[3];
        }
        distances[k + 1] = exit_distance(tree, origin, direction, limit);
    }
    std::sort(distances.begin(), distances.end(), TotalLess{});
    return distances[3];
}

// The upper median of the values of a vertex's neighbours and its own.
double one_ring_median(const VertexNeighbours& neighbours, std::span<const double> values, std::size_t i) {
    std::vector<double> ring;
    const std::span<const uint32_t> around = neighbours[i];
    ring.reserve(around.size() + 1);
    for (const uint32_t u : around) ring.push_back(values[u]);
    ring.push_back(values[i]);
    std::sort(ring.begin(), ring.end(), TotalLess{});
    return ring[ring.size() / 2];
}

// Width (shortest of four chords through the mid-point below the vertex) and girth.
std::pair<double, double> section_probe(const ProbeTree& tree, const Vec3& p, const Vec3& n, double t, double reach) {
    if (!std::isfinite(t)) return {kInf, kInf};
    const Vec3 mid = p - n * (t / 2.0);
    const TangentBasis basis = tangent_basis(n);
    // A zero normal has no tangent plane: no chord can be measured.
    if (squared_norm(basis.u1) == 0.0) return {kInf, kInf};
    double width = kInf;
    for (int k = 0; k < 4; ++k) {
        const double phi = k * std::numbers::pi / 4.0;
        const Vec3 g = std::cos(phi) * basis.u1 + std::sin(phi) * basis.u2;
        // A chord whose first half already reaches the shortest so far (or
        // does not end) cannot be shorter: its second half is not cast, and
        // the first half looks no further than the shortest so far. The
        // second half looks no further than what would still make a shorter
        // chord, with a margin far beyond the rounding of the sum: a half
        // that ends beyond it would leave the width as it is.
        const double first = exit_distance(tree, mid, g, std::fmin(reach, width));
        if (!(first < width)) continue;
        const double rest = std::isfinite(width) ? std::fmin(reach, (width - first) + 1e-14 * width) : reach;
        width = std::fmin(width, first + exit_distance(tree, mid, -g, rest));
    }
    return {width, (t + width) * std::numbers::pi / 2.0};
}

}  // namespace

uint64_t piece_thickness_sample_step(uint64_t vertex_count) {
    return std::max<uint64_t>(1, (vertex_count + kMaxSamples - 1) / kMaxSamples);
}

ThicknessProbes vertex_thickness(const TriMesh& mesh, std::span<const Vec3> normals, double reach) {
    const std::size_t n = mesh.positions.size();
    if (normals.size() < n) detail::index_out_of_range("vertex_thickness", n, normals.size());
    detail::check_triangle_indices(mesh, "vertex_thickness");
    return vertex_thickness(mesh, normals, reach, build_topology(mesh).neighbours);
}

ThicknessProbes vertex_thickness(const TriMesh& mesh, std::span<const Vec3> normals, double reach,
                                 const VertexNeighbours& neighbours) {
    const std::size_t n = mesh.positions.size();
    if (normals.size() < n) detail::index_out_of_range("vertex_thickness", n, normals.size());
    if (neighbours.size() != n) detail::index_out_of_range("vertex_thickness", neighbours.size(), n);
    detail::check_triangle_indices(mesh, "vertex_thickness");
    const ProbeTree tree = build_probe_tree(mesh);

    const std::vector<double> raw = parallel::map_indices<double>(
        n, [&](std::size_t i) { return cone_probe(tree, mesh.positions[i], normals[i], reach); }, kProbeGrain);

    ThicknessProbes probes;
    probes.thickness = parallel::map_indices<double>(
        n, [&](std::size_t i) { return one_ring_median(neighbours, raw, i); }, 1024);

    probes.width.assign(n, kInf);
    probes.girth.assign(n, kInf);
    parallel::for_ranges(0, n, kProbeGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const auto [width, girth] =
                section_probe(tree, mesh.positions[i], normals[i], probes.thickness[i], reach);
            probes.width[i] = width;
            probes.girth[i] = girth;
        }
    });
    return probes;
}

double piece_thickness(const TriMesh& mesh, double probe) {
    detail::check_triangle_indices(mesh, "piece_thickness");
    const std::size_t n = mesh.positions.size();

    // Cheap tests first: area against the bounding box, border, volume.
    double area = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) area += norm(triangle_area_vector(mesh, t));
    Vec3 centre;
    for (const Vec3& p : mesh.positions) centre += p;
    centre = centre / static_cast<double>(std::max<std::size_t>(n, 1));
    double signed_volume = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto [p0, p1, p2] = triangle_corners(mesh, t);
        signed_volume += dot(p0 - centre, cross(p1 - centre, p2 - centre)) / 6.0;
    }
    const double volume = std::fabs(signed_volume);

    if (n > 0) {
        Vec3 lo = mesh.positions[0], hi = mesh.positions[0];
        for (const Vec3& p : mesh.positions) {
            lo = vmin(lo, p);
            hi = vmax(hi, p);
        }
        if (area >= 0.5 * squared_norm(hi - lo)) return kInf;  // not elongated enough to be a tube
    }
    const HalfEdgeOpposites opposites = build_half_edge_opposites(mesh);
    for (const uint32_t o : opposites.opposite)
        if (o == kNone) return kInf;  // open piece
    if (area <= 0.0 || probe <= 2.0 * std::numbers::pi * volume / area) return kInf;

    const std::vector<Vec3> normals = vertex_normals(mesh);
    const std::vector<double> areas = vertex_areas(mesh);
    const ProbeTree tree = build_probe_tree(mesh);

    const uint64_t step = piece_thickness_sample_step(n);
    const std::size_t samples = static_cast<std::size_t>((n + step - 1) / step);
    std::vector<std::pair<double, double>> probes = parallel::map_indices<std::pair<double, double>>(
        samples,
        [&](std::size_t s) {
            const std::size_t v = s * step;
            return std::pair{cone_probe(tree, mesh.positions[v], normals[v], probe), areas[v]};
        },
        kProbeGrain);

    std::stable_sort(probes.begin(), probes.end(),
                     [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
    double half = 0.0;
    for (const auto& sample : probes) half += sample.second;
    half /= 2.0;
    double running = 0.0;
    double typical = kInf;
    bool reached = false;
    for (const auto& [value, sample_area] : probes) {
        running += sample_area;
        if (running >= half) {
            typical = value;
            reached = true;
            break;
        }
    }
    if (!reached || !std::isfinite(typical)) return kInf;

    const double mu = volume / (area * typical);
    if (!(mu < 0.35)) return kInf;  // flat rather than tubular (a NaN ratio too)
    const double width = 2.0 * typical * mu / (1.0 - 2.0 * mu);
    return (typical + width) * std::numbers::pi / 2.0;
}

}  // namespace quorvane
