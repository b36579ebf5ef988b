// Integer-grid extraction: splits, merging by integer point, placement and
// neighbours.
#include "parametrization/extraction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "math/disjoint_sets.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

// Builds a graph of integer points from a per-corner map by splitting the triangles evenly,
// rounding each corner and uniting vertices along edges whose ends round alike. The split mesh is
// the shared state: vertices are only appended, while triangles and their corner pairs are
// replaced together. Merged sets are numbered first, since placement and neighbour lists both
// index by point. With edge images no longer than this limit, the ends of an edge round to values
// at most one apart in each coordinate; the cap on splits can leave very long images above it.
constexpr double kLongestImage = 0.4;

// The split mesh: positions and normals per vertex, triangles, corner pairs.
struct SplitMesh {
    // Parallel to normals: split_once appends to both, so earlier vertex indices stay valid.
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Triangle> triangles;
    // Held per corner because a vertex on a seam has different map coordinates on each side.
    std::vector<Vec2> uv;  // per corner 3t + c
};

// Replaces each triangle by four and halves the edge images. A midpoint vertex is created once per
// undirected edge, so neighbouring triangles stay joined, while its map coordinates are averaged
// inside each triangle, so the two sides of a seam keep their own values.
void split_once(SplitMesh& mesh) {
    edge_keys::KeyTable<uint32_t> midpoint_of(3 * mesh.triangles.size() / 2 + 1);
    std::vector<Triangle> triangles;
    std::vector<Vec2> uv;
    triangles.reserve(4 * mesh.triangles.size());
    uv.reserve(12 * mesh.triangles.size());
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle tri = mesh.triangles[t];
        std::array<uint32_t, 3> mid{};
        std::array<Vec2, 3> mid_uv{};
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = tri[k];
            const uint32_t b = tri[(k + 1) % 3];
            bool inserted = false;
            uint32_t& m = midpoint_of.get_or_insert(edge_keys::undirected(a, b), inserted);
            if (inserted) {
                m = static_cast<uint32_t>(mesh.positions.size());
                const Vec3 position = (mesh.positions[a] + mesh.positions[b]) / 2.0;
                const Vec3 normal = normalize_or_zero(mesh.normals[a] + mesh.normals[b]);
                mesh.positions.push_back(position);
                mesh.normals.push_back(normal);
            }
            mid[k] = m;
            mid_uv[k] = (mesh.uv[3 * t + k] + mesh.uv[3 * t + (k + 1) % 3]) / 2.0;
        }
        const uint32_t a = tri[0], b = tri[1], c = tri[2];
        const uint32_t ab = mid[0], bc = mid[1], ca = mid[2];
        const Vec2 ua = mesh.uv[3 * t], ub = mesh.uv[3 * t + 1], uc = mesh.uv[3 * t + 2];
        const Vec2 uab = mid_uv[0], ubc = mid_uv[1], uca = mid_uv[2];
        // The four children keep the parent's winding, and each uv insertion must follow the
        // corner order of the triangle pushed just before it.
        triangles.push_back({a, ab, ca});
        uv.insert(uv.end(), {ua, uab, uca});
        triangles.push_back({ab, b, bc});
        uv.insert(uv.end(), {uab, ub, ubc});
        triangles.push_back({ca, bc, c});
        uv.insert(uv.end(), {uca, ubc, uc});
        triangles.push_back({ab, bc, ca});
        uv.insert(uv.end(), {uab, ubc, uca});
    }
    mesh.triangles = std::move(triangles);
    mesh.uv = std::move(uv);
}

// The integer point of a corner pair, rounding half away from zero; none for
// a pair that is not finite.
struct GridPoint {
    int64_t u = 0;
    int64_t v = 0;
    // An invalid point still reads as (0, 0), which is also a real grid point, so this flag must
    // be tested before u and v are used.
    bool valid = false;
};

GridPoint grid_point(const Vec2& p) {
    if (!is_finite(p)) return {};
    return {saturate_i64(std::round(p.x)), saturate_i64(std::round(p.y)), true};
}

// The comparisons with the maximum come first so that a + 1 and b + 1 cannot overflow.
bool one_apart(int64_t a, int64_t b) {
    return (a < std::numeric_limits<int64_t>::max() && a + 1 == b) ||
           (b < std::numeric_limits<int64_t>::max() && b + 1 == a);
}

}  // namespace

// Each split halves the images. A longest image of 1.0 gives log2(2.5) = 1.32, so 2 splits and
// images of 0.25. A length of 0 gives minus infinity, which the clamp turns into 0; lengths above
// 6.4 stop at 4 splits.
uint32_t integer_grid_split_count(double longest) {
    const double s = std::ceil(std::log2(longest / kLongestImage));
    if (std::isnan(s)) return 0;
    return static_cast<uint32_t>(std::fmin(4.0, std::fmax(0.0, s)));
}

FieldGraph extract_integer_grid(const TriMesh& input, std::span<const Vec3> normals, std::span<const Vec2> uv) {
    SplitMesh mesh;
    mesh.positions = input.positions;
    mesh.normals.assign(input.positions.size(), Vec3{});
    // Vertices without a given normal keep the zero vector and add nothing to the sums below.
    std::copy_n(normals.begin(), std::min(normals.size(), mesh.normals.size()), mesh.normals.begin());
    // Only triangles with three corner pairs and valid vertices take part.
    const std::size_t vertex_count = input.positions.size();
    for (std::size_t t = 0; t < input.triangles.size() && 3 * t + 2 < uv.size(); ++t) {
        const Triangle& tri = input.triangles[t];
        if (tri[0] >= vertex_count || tri[1] >= vertex_count || tri[2] >= vertex_count) continue;
        mesh.triangles.push_back(tri);
        mesh.uv.insert(mesh.uv.end(), {uv[3 * t], uv[3 * t + 1], uv[3 * t + 2]});
    }

    // One split count for the whole mesh keeps midpoints shared.
    double longest = 0.0;
    // The index expression wraps within one triangle: j = 5 is compared with corner 3, not 6.
    for (std::size_t j = 0; j < mesh.uv.size(); ++j) {
        const double length = norm(mesh.uv[j - j % 3 + (j % 3 + 1) % 3] - mesh.uv[j]);
        // Lengths that are not finite are skipped, so one broken triangle does not drive the split
        // count.
        if (std::isfinite(length)) longest = std::fmax(longest, length);
    }
    const uint32_t splits = integer_grid_split_count(longest);
    for (uint32_t s = 0; s < splits; ++s) split_once(mesh);

    const std::size_t corners = mesh.uv.size();
    std::vector<GridPoint> point_of_corner(corners);
    for (std::size_t j = 0; j < corners; ++j) point_of_corner[j] = grid_point(mesh.uv[j]);

    // Merge corners of an edge rounding to the same integer point; collect the
    // pairs one unit apart along u or v.
    const std::size_t split_vertices = mesh.positions.size();
    // Uniting only along edges keeps separate parts of the surface apart even when their map
    // coordinates round to the same integer point.
    DisjointSets sets(split_vertices);
    std::vector<std::pair<uint32_t, uint32_t>> candidates;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const int next = (k + 1) % 3;
            const GridPoint& p = point_of_corner[3 * t + k];
            const GridPoint& q = point_of_corner[3 * t + next];
            if (!p.valid || !q.valid) continue;
            const uint32_t a = mesh.triangles[t][k];
            const uint32_t b = mesh.triangles[t][next];
            // Ends at u = 0.4 and 0.6 with equal v round to 0 and 1 and become a candidate pair.
            // Ends that differ in both u and v are diagonal and give neither a merge nor a pair.
            if (p.u == q.u && p.v == q.v) sets.unite(a, b);
            else if ((p.v == q.v && one_apart(p.u, q.u)) || (p.u == q.u && one_apart(p.v, q.v)))
                candidates.push_back({a, b});
        }

    FieldGraph graph;
    std::vector<uint32_t> point_of_vertex(split_vertices, kNone);
    std::vector<Vec3> normal_sum;
    for (uint32_t v = 0; v < split_vertices; ++v) {
        // This loop needs each root to be the smallest vertex of its set: a member copies its
        // root's number, which must already have been assigned.
        const uint32_t root = sets.find(v);
        if (root == v) {
            point_of_vertex[v] = static_cast<uint32_t>(graph.weights.size());
            graph.weights.push_back(0);
            normal_sum.emplace_back();
        } else {
            point_of_vertex[v] = point_of_vertex[root];
        }
        const uint32_t point = point_of_vertex[v];
        normal_sum[point] = normal_sum[point] + mesh.normals[v];
        ++graph.weights[point];
    }
    const std::size_t point_count = graph.weights.size();

    // Each point's weighted sum of corner positions, with its total weight.
    struct Blend {
        Vec3 sum{};
        double weight = 0.0;
    };
    std::vector<Blend> blend(point_count);
    std::vector<uint8_t> exact(point_count, 0);
    graph.positions.assign(point_count, Vec3{});
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        const Vec2 base = mesh.uv[3 * t];
        const Vec2 e1 = mesh.uv[3 * t + 1] - base;
        const Vec2 e2 = mesh.uv[3 * t + 2] - base;
        const double det = cross(e1, e2);
        for (int k = 0; k < 3; ++k) {
            const GridPoint& g = point_of_corner[3 * t + k];
            if (!g.valid) continue;
            const uint32_t point = point_of_vertex[tri[k]];
            const Vec2 pair = mesh.uv[3 * t + k];
            const double du = pair.x - static_cast<double>(g.u);
            const double dv = pair.y - static_cast<double>(g.v);
            // The weight falls from 1 on the integer point to about 0.105 at distance 0.5, so the
            // blend favours corners close to the point.
            const double w = std::exp(-9.0 * (du * du + dv * dv));
            blend[point].sum = blend[point].sum + mesh.positions[tri[k]] * w;
            blend[point].weight += w;
            // The first triangle that contains the point decides its position. The negated
            // comparison turns away flat triangles and a NaN determinant alike.
            if (exact[point] || !(std::abs(det) >= 1e-300)) continue;
            const double dU = static_cast<double>(g.u) - base.x;
            const double dV = static_cast<double>(g.v) - base.y;
            // Solves l1 * e1 + l2 * e2 = (dU, dV) by Cramer's rule. For corners (0.8, 0.9), (1.2,
            // 0.9), (0.8, 1.3) and the point (1, 1), l1 is 0.5, and l2 and l0 are 0.25 each.
            const double l1 = (e2.y * dU - e2.x * dV) / det;
            const double l2 = (e1.x * dV - e1.y * dU) / det;
            const double l0 = 1.0 - l1 - l2;
            // The small tolerance accepts points on an edge or corner that rounding error pushes
            // just outside.
            if (l0 >= -1e-9 && l1 >= -1e-9 && l2 >= -1e-9) {
                graph.positions[point] = mesh.positions[tri[0]] * l0 + mesh.positions[tri[1]] * l1 +
                                         mesh.positions[tri[2]] * l2;
                exact[point] = 1;
            }
        }
    }
    graph.normals.resize(point_count);
    for (std::size_t p = 0; p < point_count; ++p) {
        // The weighted mean is the fallback for points that no incident triangle contained.
        if (!exact[p] && blend[p].weight > 0.0) graph.positions[p] = blend[p].sum / blend[p].weight;
        graph.normals[p] = normalize_or_zero(normal_sum[p]);
    }

    graph.neighbours.assign(point_count, {});
    for (const auto& [a, b] : candidates) {
        const uint32_t p = point_of_vertex[a];
        const uint32_t q = point_of_vertex[b];
        // The ends may have been merged through other edges, and a point must not become its own
        // neighbour.
        if (p == q) continue;
        graph.neighbours[p].push_back(q);
        graph.neighbours[q].push_back(p);
    }
    // One pair can arrive from both triangles of an edge and from several edges, so the lists are
    // sorted to let unique drop repeats.
    for (std::vector<uint32_t>& list : graph.neighbours) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return graph;
}

}  // namespace quorvane
