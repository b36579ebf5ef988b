#include "metrics/fold_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/types.hpp"
#include "math/disjoint_sets.hpp"
#include "math/numbers.hpp"
#include "math/vec3.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

bool is_zero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

Vec3 centroid(const TriMesh& mesh, uint32_t t) {
    const auto [p0, p1, p2] = triangle_corners(mesh, t);
    Vec3 sum{};
    sum += p0;
    sum += p1;
    sum += p2;
    return sum / 3.0;
}

double distance_to_triangle(const TriMesh& mesh, uint32_t t, const Vec3& m) {
    const auto [a, b, c] = triangle_corners(mesh, t);
    return distance(closest_point_on_triangle(m, a, b, c), m);
}

// Angle in degrees between two sums of area vectors; none when either cannot
// be normalised.
std::optional<double> fold_angle(const Vec3& s0, const Vec3& s1) {
    const auto a = try_normalize(s0);
    const auto b = try_normalize(s1);
    if (!a || !b) return std::nullopt;
    return std::acos(std::clamp(dot(*a, *b), -1.0, 1.0)) * kDegreesPerRadian;
}

// Visited marks of one task's floods, reused across its tests: a face is
// visited when its stamp equals the current epoch, so nothing is cleared
// between tests. It holds one stamp per face, so it lives only as long as the
// call that made it (a thread-local one would keep that much per pool thread
// after the run).
struct FloodScratch {
    std::vector<uint32_t> stamp;
    uint32_t epoch = 0;
    std::vector<uint32_t> stack;

    void begin(std::size_t faces) {
        if (stamp.size() < faces) stamp.resize(faces, 0);
        if (++epoch == 0) {  // wrapped: forget every old stamp
            std::fill(stamp.begin(), stamp.end(), 0);
            epoch = 1;
        }
        stack.clear();
    }
    bool visited(uint32_t f) const { return stamp[f] == epoch; }
    void visit(uint32_t f) { stamp[f] = epoch; }
};

bool edge_fold_test_impl(const FoldTestParams& params, const TriMesh& mesh, std::span<const uint32_t> opposites,
                         uint64_t h, double scale, FloodScratch& scratch) {
    const uint64_t half_edges = 3 * static_cast<uint64_t>(mesh.triangles.size());
    detail::check_index(h, std::min<uint64_t>(half_edges, opposites.size()), "edge_fold_test");
    const uint32_t o = opposites[h];
    detail::check_index(o, half_edges, "edge_fold_test");

    const auto t = static_cast<uint32_t>(h / 3);
    const auto [va, vb] = half_edge_endpoints(mesh, static_cast<uint32_t>(h));
    const Vec3& pa = mesh.positions[va];
    const Vec3& pb = mesh.positions[vb];
    const Vec3 m = (pa + pb) / 2.0;
    const auto e = try_normalize(pb - pa);
    if (!e) return false;

    const uint32_t t2 = o / 3;
    const Vec3 nt = normalize_or_zero(triangle_area_vector(mesh, t));
    const Vec3 nt2 = normalize_or_zero(triangle_area_vector(mesh, t2));

    // Directions across the edge toward each face; the side direction points
    // from the second face's side to the first's.
    const auto u0 = tangent_direction_to_centroid(mesh, m, *e, t);
    const auto u1 = tangent_direction_to_centroid(mesh, m, *e, t2);
    if (!u0 || !u1) return false;
    const auto s = try_normalize(*u0 - *u1);
    if (!s) return false;

    const double wide_radius = params.radius * scale;
    const double near_radius = params.radius * 0.25 * scale;

    // Flood the faces within the wide radius of the midpoint, summing their
    // area vectors per side, and near the edge separately.
    Vec3 wide_sum[2] = {};
    Vec3 near_sum[2] = {};
    scratch.begin(mesh.triangles.size());
    scratch.visit(t);
    scratch.visit(t2);
    scratch.stack.push_back(t);
    scratch.stack.push_back(t2);
    while (!scratch.stack.empty()) {
        const uint32_t f = scratch.stack.back();
        scratch.stack.pop_back();
        int side = 0;
        if (f == t)
            side = 0;
        else if (f == t2)
            side = 1;
        else
            side = dot(centroid(mesh, f) - m, *s) < 0.0 ? 1 : 0;

        const Vec3 area = triangle_area_vector(mesh, f);
        wide_sum[side] += area;
        if (f == t || f == t2 || distance_to_triangle(mesh, f, m) <= near_radius) near_sum[side] += area;

        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t opp = opposites[3 * static_cast<uint64_t>(f) + k];
            if (opp == kNone) continue;
            detail::check_index(opp, half_edges, "edge_fold_test");
            const uint32_t j = opp / 3;
            if (scratch.visited(j)) continue;
            const Vec3 area_j = triangle_area_vector(mesh, j);
            if (dot(nt, area_j) <= 0.0 && dot(nt2, area_j) <= 0.0) continue;
            if (distance_to_triangle(mesh, j, m) <= wide_radius) {
                scratch.visit(j);
                scratch.stack.push_back(j);
            }
        }
    }

    const auto wide = fold_angle(wide_sum[0], wide_sum[1]);
    if (!wide) return false;
    const auto near = fold_angle(near_sum[0], near_sum[1]);
    if (!near) return false;
    return *wide > params.angle && *near >= params.near_ratio * *wide;
}

// Cell of the link grid: each coordinate floor(p / cell), saturated.
using CellKey = std::tuple<int64_t, int64_t, int64_t>;

CellKey cell_of(const Vec3& p, double cell) {
    return {saturate_i64(std::floor(p.x / cell)), saturate_i64(std::floor(p.y / cell)),
            saturate_i64(std::floor(p.z / cell))};
}

// k + delta for delta in {-1, 0, 1}; none when that leaves the 64-bit range.
std::optional<int64_t> step(int64_t k, int delta) {
    if (delta < 0 && k == std::numeric_limits<int64_t>::min()) return std::nullopt;
    if (delta > 0 && k == std::numeric_limits<int64_t>::max()) return std::nullopt;
    return k + delta;
}

struct GridEntry {
    CellKey cell;
    uint32_t record;
    Vec3 point;
};

uint64_t undirected_key(const VertexPair& e) { return edge_keys::undirected(e.first, e.second); }

}  // namespace

std::vector<uint64_t> dihedral_sharp_edges(double angle_degrees, const TriMesh& mesh,
                                           std::span<const uint32_t> opposites) {
    const auto triangle_count = static_cast<uint32_t>(mesh.triangles.size());
    const uint64_t half_edges = 3 * static_cast<uint64_t>(triangle_count);
    const std::vector<Vec3> normals = unit_triangle_normals(mesh, 0, triangle_count);
    const double c = std::cos(angle_degrees * kRadiansPerDegree);
    std::vector<uint64_t> candidates;
    for (uint64_t h = 0; h < opposites.size(); ++h) {
        const uint32_t o = opposites[h];
        if (o == kNone || h >= o) continue;
        detail::check_index(h, half_edges, "dihedral_sharp_edges");
        detail::check_index(o, half_edges, "dihedral_sharp_edges");
        const Vec3& n0 = normals[h / 3];
        const Vec3& n1 = normals[o / 3];
        if (is_zero(n0) || is_zero(n1)) continue;
        if (c > dot(n0, n1)) candidates.push_back(h);
    }
    return candidates;
}

bool edge_fold_test(const FoldTestParams& params, const TriMesh& mesh, std::span<const uint32_t> opposites,
                    uint64_t h, double scale) {
    FloodScratch scratch;
    return edge_fold_test_impl(params, mesh, opposites, h, scale, scratch);
}

namespace {

// The kept edges among the given candidates (those of dihedral_sharp_edges).
std::vector<VertexPair> fold_test_candidates(const FoldTestParams& params, const TriMesh& mesh,
                                             std::span<const uint32_t> opposites, double scale,
                                             std::span<const uint64_t> candidates) {
    // The tests, the costly part, on the pool; outcomes land in candidate order.
    // Each range borrows flood marks from a pool that ends with this call.
    parallel::ScratchPool<FloodScratch> scratches;
    std::vector<uint8_t> passed(candidates.size());
    parallel::for_ranges(0, candidates.size(), 16, [&](std::size_t lo, std::size_t hi) {
        const auto scratch = scratches.take();
        for (std::size_t i = lo; i < hi; ++i)
            passed[i] = edge_fold_test_impl(params, mesh, opposites, candidates[i], scale, *scratch) ? 1 : 0;
    });
    std::vector<VertexPair> records;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (passed[i]) records.push_back(half_edge_endpoints(mesh, static_cast<uint32_t>(candidates[i])));
    if (records.empty()) return records;

    // Grid of endpoints with the link distance as cell size, sorted by cell so
    // that each cell's entries form one run.
    const double link = params.link_distance * scale;
    std::vector<GridEntry> grid;
    grid.reserve(2 * records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (uint32_t v : {records[i].first, records[i].second}) {
            const Vec3& p = mesh.positions[v];
            grid.push_back({cell_of(p, link), static_cast<uint32_t>(i), p});
        }
    }
    std::stable_sort(grid.begin(), grid.end(),
                     [](const GridEntry& a, const GridEntry& b) { return a.cell < b.cell; });
    const auto cell_less = [](const GridEntry& e, const CellKey& k) { return e.cell < k; };

    // Link records whose endpoints lie within the link distance.
    DisjointSets groups(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (uint32_t v : {records[i].first, records[i].second}) {
            const Vec3& p = mesh.positions[v];
            const auto [kx, ky, kz] = cell_of(p, link);
            // The 27 neighbouring cells as 9 columns along z: in the sorted
            // grid the cells (x, y, z - 1 .. z + 1) form one run.
            const int64_t z_lo = step(kz, -1).value_or(kz);
            const int64_t z_hi = step(kz, 1).value_or(kz);
            for (int dx = -1; dx <= 1; ++dx) {
                const auto x = step(kx, dx);
                if (!x) continue;
                for (int dy = -1; dy <= 1; ++dy) {
                    const auto y = step(ky, dy);
                    if (!y) continue;
                    const CellKey last{*x, *y, z_hi};
                    for (auto it = std::lower_bound(grid.begin(), grid.end(), CellKey{*x, *y, z_lo}, cell_less);
                         it != grid.end() && !(last < it->cell); ++it) {
                        if (distance(p, it->point) <= link) groups.unite(static_cast<uint32_t>(i), it->record);
                    }
                }
            }
        }
    }

    // Box of every group over the endpoints of its records.
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<Vec3> box_min(records.size(), Vec3{inf, inf, inf});
    std::vector<Vec3> box_max(records.size(), Vec3{-inf, -inf, -inf});
    std::vector<uint32_t> root(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        root[i] = groups.find(static_cast<uint32_t>(i));
        for (uint32_t v : {records[i].first, records[i].second}) {
            box_min[root[i]] = vmin(box_min[root[i]], mesh.positions[v]);
            box_max[root[i]] = vmax(box_max[root[i]], mesh.positions[v]);
        }
    }

    const double min_extent = params.min_extent * scale;
    std::vector<VertexPair> kept;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (distance(box_max[root[i]], box_min[root[i]]) >= min_extent) kept.push_back(records[i]);
    return kept;
}

}  // namespace

std::vector<VertexPair> fold_test_edges(const FoldTestParams& params, const TriMesh& mesh,
                                        std::span<const uint32_t> opposites, double scale) {
    const std::vector<uint64_t> candidates = dihedral_sharp_edges(params.angle, mesh, opposites);
    return fold_test_candidates(params, mesh, opposites, scale, candidates);
}

FoldTestEdges hard_edge_fold_test(const FoldTestParams& params, const TriMesh& mesh,
                                  std::span<const uint32_t> opposites, double scale) {
    const std::vector<uint64_t> candidates = dihedral_sharp_edges(params.angle, mesh, opposites);
    FoldTestEdges result;
    result.kept = fold_test_candidates(params, mesh, opposites, scale, candidates);

    std::vector<uint64_t> kept_keys;
    kept_keys.reserve(result.kept.size());
    for (const VertexPair& e : result.kept) kept_keys.push_back(undirected_key(e));
    std::sort(kept_keys.begin(), kept_keys.end());

    for (uint64_t h : candidates) {
        const VertexPair e = half_edge_endpoints(mesh, static_cast<uint32_t>(h));
        if (!std::binary_search(kept_keys.begin(), kept_keys.end(), undirected_key(e))) result.left_out.push_back(e);
    }
    return result;
}

}  // namespace quorvane
