#include "tmesh/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/internal_failure.hpp"
#include "parametrization/parametrization.hpp"
#include "support/shapes.hpp"
#include "tmesh/flat_map.hpp"

namespace quorvane {
namespace {

using testing::FlatMap;

// The unit square as two triangles: t0 = (0,0) (1,0) (1,1), t1 = (0,0) (1,1) (0,1).
TriMesh two_triangles() { return testing::square_grid(1, 1, 1.0); }

// t0 = A B C, t1 = A C D, t2 = B E C with A (0,0), B (1,0), C (1,1), D (0,1), E (2,0.5).
TriMesh three_triangles() {
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5, 0}}, {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}}};
}

// A quad whose second triangle is folded back over the first in the map: the
// line v = 0.5 bounces across the shared edge without advancing.
TriMesh folded_pair() { return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}}; }
Vec2 folded_chart(const Vec3& p) {
    if (p.x == 1 && p.y == 1) return {0.2, 0.2};
    return {p.x, p.y};
}

// Five right-angled corners around vertex 0 without cuts between them except
// the last edge: a cone of five quarter turns.
struct Cone {
    TriMesh mesh;
    Cone() {
        mesh.positions.push_back({0, 0, 1});
        for (int k = 0; k < 5; ++k) {
            const double a = 2 * std::numbers::pi * k / 5;
            mesh.positions.push_back({std::cos(a), std::sin(a), 0});
        }
        for (uint32_t k = 0; k < 5; ++k) mesh.triangles.push_back({0, 1 + k, 1 + (k + 1) % 5});
    }
};

TEST(MapWalker, TriangleExitTable) {
    struct Case {
        std::string name;
        int chart;  // 2 or 3 triangles
        uint64_t t;
        Vec2 from;
        uint8_t d;
        uint64_t kind;
        uint64_t index;
        double fraction;  // edges only
        Vec2 point;
        double advance;
    };
    const uint64_t E = TriangleExit::kEdge, C = TriangleExit::kCorner, N = TriangleExit::kNoWayOut;
    const std::vector<Case> cases = {
        {"through an edge", 2, 0, {0.5, 0.25}, 0, E, 1, 0.25, {1, 0.25}, 0.5},
        {"up through the diagonal", 2, 0, {0.75, 0.25}, 1, E, 2, 0.25, {0.75, 0.75}, 0.5},
        {"along an edge to its corner", 2, 0, {0.5, 0}, 0, C, 1, 0, {1, 0}, 0.5},
        {"within 1e-6 of a corner", 2, 0, {0.5, 5e-7}, 0, C, 1, 0, {1, 0}, 0.5},
        {"just beyond the corner tolerance", 2, 0, {0.5, 5e-6}, 0, E, 1, 5e-6, {1, 5e-6}, 0.5},
        {"exactly through the far corner", 2, 0, {1, 0.5}, 1, C, 2, 0, {1, 1}, 0.5},
        {"start on an edge does not leave through it", 2, 0, {0.75, 0.75}, 0, E, 1, 0.75, {1, 0.75}, 0.25},
        {"leftwards", 2, 1, {0.25, 0.5}, 2, E, 2, 0.5, {0, 0.5}, 0.25},
        {"outside every edge", 2, 0, {5, 5}, 0, N, 0, 0, {0, 0}, 0},
        {"behind the triangle: advance raised to 0", 2, 0, {1.5, 0.25}, 0, E, 1, 0.25, {1, 0.25}, 0},
        {"from an edge of the third triangle", 3, 2, {1, 0.25}, 0, E, 0, 0.5, {1.5, 0.25}, 0.5},
        {"into the corner of the third triangle", 3, 2, {1, 0.5}, 0, C, 1, 0, {2, 0.5}, 1},
    };
    FlatMap two(two_triangles());
    FlatMap three(three_triangles());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MapWalker& walker = c.chart == 2 ? two.walker : three.walker;
        const TriangleExit x = triangle_exit(walker, c.t, c.from, c.d);
        EXPECT_EQ(x.kind, c.kind);
        if (x.kind == N) continue;
        EXPECT_EQ(x.index, c.index);
        if (x.kind == E) {
            EXPECT_NEAR(x.fraction, c.fraction, 1e-12);
        }
        EXPECT_NEAR(x.point.x, c.point.x, 1e-12);
        EXPECT_NEAR(x.point.y, c.point.y, 1e-12);
        EXPECT_NEAR(x.advance, c.advance, 1e-12);
        EXPECT_GE(x.advance, 0.0);
    }

    // Corner exits land exactly on the corner's point.
    const TriangleExit corner = triangle_exit(two.walker, 0, {0.5, 5e-7}, 0);
    EXPECT_EQ(corner.point, (Vec2{1, 0}));

    // A chart with every corner on one point has no edge to cross.
    FlatMap collapsed(two_triangles(), [](const Vec3&) { return Vec2{3, 3}; });
    EXPECT_EQ(triangle_exit(collapsed.walker, 0, {3, 3}, 0).kind, N);
}

TEST(MapWalker, WalkDistanceTable) {
    struct Case {
        std::string name;
        uint64_t t;
        Vec2 from;
        uint8_t d;
        double distance;
        bool reached;
        uint64_t end_triangle;
        Vec2 end;
    };
    const std::vector<Case> cases = {
        {"distance 0 stays", 0, {0.5, 0.25}, 0, 0.0, true, 0, {0.5, 0.25}},
        {"within the start triangle", 0, {0.5, 0.25}, 0, 0.25, true, 0, {0.75, 0.25}},
        {"across an edge", 0, {0.5, 0.25}, 0, 0.75, true, 2, {1.25, 0.25}},
        {"across two edges", 1, {0.25, 0.5}, 0, 1.25, true, 2, {1.5, 0.5}},
        {"ending exactly on a corner ends inside", 1, {0.25, 0.5}, 0, 1.75, true, 2, {2, 0.5}},
        {"past a corner with no way on", 1, {0.25, 0.5}, 0, 1.8, false, 0, {}},
        {"out through the border", 0, {0.5, 0.25}, 0, 5.0, false, 0, {}},
        {"down through the border", 0, {0.5, 0.25}, 3, 1.0, false, 0, {}},
    };
    FlatMap map(three_triangles());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec2 p = c.from;
        const auto at = walk_distance(map.walker, c.t, p, c.d, c.distance);
        ASSERT_EQ(at.has_value(), c.reached);
        if (!at) continue;
        EXPECT_EQ(at->triangle, c.end_triangle);
        EXPECT_NEAR(at->point.x, c.end.x, 1e-12);
        EXPECT_NEAR(at->point.y, c.end.y, 1e-12);
        const Vec3 x = map_point_position(map.walker, at->triangle, at->point);
        EXPECT_NEAR(x.x, c.end.x, 1e-12);
        EXPECT_NEAR(x.y, c.end.y, 1e-12);
    }
}

TEST(MapWalker, WalkThroughAVertexContinuesFromTheOwningCorner) {
    // 2 x 2 grid: the line v = 1 from (0.25, 1) runs exactly through the middle
    // vertex (1, 1) and goes on in the triangle whose outgoing edge is +u there.
    FlatMap map(testing::square_grid(2, 2, 1.0));
    const TriangleExit x = triangle_exit(map.walker, 1, {0.25, 1}, 0);
    ASSERT_EQ(x.kind, TriangleExit::kCorner);
    EXPECT_EQ(map.vertex(1, x.index), 4u);
    Vec2 p{0.25, 1};
    const auto at = walk_distance(map.walker, 1, p, 0, 1.0);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->triangle, 6u);  // (4, 5, 8): corner 0 has the outgoing edge 4 -> 5
    EXPECT_EQ(at->point, (Vec2{1.25, 1}));
    EXPECT_EQ(p, (Vec2{1, 1}));  // the exact corner point of the owning triangle
}

TEST(MapWalker, SeamTurnsCarryDirectionsAndPoints) {
    // The second triangle's chart is the plane turned a quarter clockwise and
    // moved: (x, y) -> (y + 10, -x); crossing into it turns d into d - 1.
    FlatMap map(two_triangles(), [](const Vec3& p) { return Vec2{p.x, p.y}; });
    for (uint32_t c = 0; c < 3; ++c) {
        const Vec3& p = map.mesh.positions[map.vertex(1, c)];
        map.uv[3 + c] = {p.y + 10, -p.x};
    }
    map.cut_edge(2, 1);  // t0's diagonal (1,1) -> (0,0), opposite half-edge 3
    ASSERT_EQ(map.topology.opposite[2], 3u);
    const std::vector<uint8_t> into_rotated = {3, 0, 1, 2};
    for (uint8_t d = 0; d < 4; ++d) {
        EXPECT_EQ(carry_direction(map.walker, 2, d), into_rotated[d]);
        EXPECT_EQ(carry_direction(map.walker, 3, into_rotated[d]), d);
    }
    // A seam byte on an edge that is not cut changes nothing.
    map.seam_turn[0] = 1;
    EXPECT_EQ(carry_direction(map.walker, 0, 2), 2);

    const auto across = cross_edge(map.walker, 0, 2, 0.25, 1);
    ASSERT_TRUE(across);
    EXPECT_EQ(across->triangle, 1u);
    EXPECT_EQ(across->direction, 0);
    EXPECT_NEAR(across->point.x, 10.75, 1e-12);
    EXPECT_NEAR(across->point.y, -0.75, 1e-12);
    EXPECT_FALSE(cross_edge(map.walker, 0, 0, 0.5, 0));  // border

    Vec2 p{0.75, 0.25};
    const auto at = walk_distance(map.walker, 0, p, 1, 0.6);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->triangle, 1u);
    EXPECT_NEAR(at->point.x, 10.85, 1e-12);
    EXPECT_NEAR(at->point.y, -0.75, 1e-12);
    const Vec3 x = map_point_position(map.walker, at->triangle, at->point);
    EXPECT_NEAR(x.x, 0.75, 1e-12);
    EXPECT_NEAR(x.y, 0.85, 1e-12);
}

TEST(MapWalker, FoldedChartsHitTheStepLimit) {
    FlatMap map(folded_pair(), folded_chart);
    const TriangleExit back = triangle_exit(map.walker, 1, {0.5, 0.5}, 0);
    ASSERT_EQ(back.kind, TriangleExit::kEdge);
    EXPECT_EQ(back.advance, 0.0);
    Vec2 p{0, 0.5};
    EXPECT_FALSE(walk_distance(map.walker, 0, p, 0, 1.0));
}

// Directions of the spokes of v, and the number of fan corners owning each
// axis direction (given in the chart of the vertex's listed corner).
std::vector<uint8_t> spoke_directions(const MapWalker& w, uint32_t v) {
    std::vector<uint8_t> out;
    for (const Spoke& s : vertex_spokes(w, v)) out.push_back(s.direction);
    return out;
}

std::vector<int> owners_per_direction(const MapWalker& w, uint32_t v) {
    const uint32_t k = w.vertex_corner[v];
    std::vector<int> count(4, 0);
    for (uint8_t d = 0; d < 4; ++d)
        for (const Spoke& s : vertex_fan(w, k / 3, k % 3, d))
            count[d] += corner_owns_direction(w, s.triangle, s.corner, s.direction) ? 1 : 0;
    return count;
}

TEST(MapWalker, SpokesOfInteriorBorderAndConeVertices) {
    FlatMap grid(testing::square_grid(2, 2, 1.0));
    // Interior vertex: four spokes, turning by a quarter from one to the next
    // around the fan, every axis direction owned by exactly one corner.
    const auto inner = spoke_directions(grid.walker, 4);
    ASSERT_EQ(inner.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((inner[(i + 1) % 4] - inner[i]) & 3, 1) << i;
    EXPECT_EQ(owners_per_direction(grid.walker, 4), (std::vector<int>{1, 1, 1, 1}));
    // Along a shared edge only the corner with that outgoing edge owns it:
    // +u from vertex 4 is the outgoing edge 4 -> 5 of t6, the incoming one of t3.
    EXPECT_TRUE(corner_owns_direction(grid.walker, 6, 0, 0));
    EXPECT_FALSE(corner_owns_direction(grid.walker, 3, 2, 0));
    EXPECT_EQ(near_direction_corner(grid.walker, 3, 2, 0), (Spoke{6, 0, 0}));  // across the incoming edge
    EXPECT_EQ(near_direction_corner(grid.walker, 7, 0, 0), (Spoke{6, 0, 0}));  // across the outgoing edge
    // From t4 the owner is two corners away: only the whole fan finds it.
    EXPECT_EQ(near_direction_corner(grid.walker, 4, 1, 0), std::nullopt);
    EXPECT_EQ(direction_corner(grid.walker, 4, 1, 0), (Spoke{6, 0, 0}));

    // Border vertices own the directions along both border edges.
    auto sorted = [](std::vector<uint8_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(spoke_directions(grid.walker, 0)), (std::vector<uint8_t>{0, 1}));     // corner (0, 0)
    EXPECT_EQ(sorted(spoke_directions(grid.walker, 1)), (std::vector<uint8_t>{0, 1, 2}));  // (1, 0)
    EXPECT_EQ(sorted(spoke_directions(grid.walker, 8)), (std::vector<uint8_t>{2, 3}));     // (2, 2)
    EXPECT_EQ(owners_per_direction(grid.walker, 1), (std::vector<int>{1, 1, 1, 0}));

    // The cone: five spokes, the fan closed over five corners.
    Cone cone;
    FlatMap map(cone.mesh);
    for (uint32_t k = 0; k < 5; ++k) {
        // Corner at the apex (0, 0); the ring corners at quarter turns k and k + 1.
        const Vec2 ring[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        map.uv[3 * k] = {0, 0};
        map.uv[3 * k + 1] = ring[k % 4];
        map.uv[3 * k + 2] = ring[(k + 1) % 4];
    }
    map.cut_edge(14, 1);  // t4's edge back to the apex meets t0's first edge a quarter turn apart
    EXPECT_EQ(vertex_fan(map.walker, 0, 0, 0).size(), 5u);
    EXPECT_EQ(vertex_spokes(map.walker, 0).size(), 5u);
}

TEST(MapWalker, BarycentricWeightsAndDegenerateCharts) {
    FlatMap map(two_triangles());
    const auto w = map_barycentric(map.walker, 0, {0.75, 0.25});
    EXPECT_NEAR(w[0], 0.25, 1e-15);
    EXPECT_NEAR(w[1], 0.5, 1e-15);
    EXPECT_NEAR(w[2], 0.25, 1e-15);
    const auto outside = map_barycentric(map.walker, 0, {2, 0});  // not clamped
    EXPECT_LT(outside[0], 0.0);

    // Every corner on one line: every point maps to corner 0.
    FlatMap flat(two_triangles(), [](const Vec3& p) { return Vec2{p.x + p.y, 0}; });
    EXPECT_EQ(map_barycentric(flat.walker, 0, {0.3, 0.7}), (std::array<double, 3>{1, 0, 0}));
    const Vec3 x = map_point_position(flat.walker, 1, {0.3, 0.7});
    EXPECT_EQ(x, flat.mesh.positions[flat.vertex(1, 0)]);
}

TEST(MapWalker, VertexCornerIsTheLastCornerNamingTheVertex) {
    TriMesh mesh = two_triangles();
    mesh.positions.push_back({5, 5, 0});  // named by no triangle
    FlatMap map(std::move(mesh));
    EXPECT_EQ(map.walker.vertex_corner, (std::vector<uint32_t>{3, 1, 5, 4, kNone}));
    EXPECT_TRUE(vertex_spokes(map.walker, 4).empty());

    // Map lists of another length than the corners are refused.
    const std::vector<Vec2> short_uv(5);
    EXPECT_THROW(build_map_walker(map.mesh, map.topology, short_uv, map.cut, map.seam_turn), InternalFailure);
}

TEST(MapWalker, WalksTheMapOfAParametrization) {
    // A map record made by hand: the plane's own coordinates, doubled, on a
    // 3 x 3 grid without cuts.
    const TriMesh mesh = testing::square_grid(3, 3, 1.0);
    const MeshTopology topology = build_topology(mesh);
    Parametrization map;
    for (const Triangle& t : mesh.triangles)
        for (uint32_t v : t) map.uv.push_back({2 * mesh.positions[v].x, 2 * mesh.positions[v].y});
    map.cut.cut.assign(map.uv.size(), 0);
    map.cut.seam_turn.assign(map.uv.size(), 0);
    const MapWalker walker = build_map_walker(mesh, topology, map.uv, map.cut.cut, map.cut.seam_turn);
    Vec2 p{0.5, 1.0};  // inside triangle 1, the upper half of the first square
    const auto at = walk_distance(walker, 1, p, 0, 4.0);
    ASSERT_TRUE(at);
    const Vec3 x = map_point_position(walker, at->triangle, at->point);
    EXPECT_NEAR(x.x, 2.25, 1e-12);
    EXPECT_NEAR(x.y, 0.5, 1e-12);
    EXPECT_EQ(vertex_spokes(walker, 5).size(), 4u);  // an interior vertex of the grid
}

}  // namespace
}  // namespace quorvane
