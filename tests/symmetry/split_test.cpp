// The cut of a model at the mirror plane.
#include <gtest/gtest.h>

#include <vector>

#include "symmetry/mirror_check.hpp"
#include "symmetry/split.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

Vec3 area_vector(const TriMesh& m, const Triangle& t) {
    return cross(m.positions[t[1]] - m.positions[t[0]], m.positions[t[2]] - m.positions[t[0]]);
}

TEST(MirrorSplit, CrossingTrianglesBecomePiecesThatKeepTheirOrientation) {
    struct Case {
        const char* name;
        std::vector<Vec3> corners;
        std::size_t pieces;
        std::size_t new_vertices;
    };
    // Corners along x (the axis) and y, z spread so every piece has area.
    const std::vector<Case> cases = {
        {"+ - 0", {{1, 0, 0}, {-1, 1, 0}, {0, 0.5, 1}}, 2, 1},
        {"+ - -", {{1, 0, 0}, {-1, 1, 0}, {-1, 0, 1}}, 3, 2},
        {"- + +", {{-2, 0, 0}, {1, 1, 0}, {3, 0, 1}}, 3, 2},
        {"0 + -", {{0, 0, 0}, {1, 1, 0}, {-1, 0, 1}}, 2, 1},
    };
    for (const Case& c : cases) {
        const TriMesh mesh{c.corners, {{0, 1, 2}}};
        const MirrorSplit split = split_at_mirror_plane(mesh, SymmetryAxis::X, 1e-9);
        ASSERT_EQ(split.mesh.triangles.size(), c.pieces) << c.name;
        EXPECT_EQ(split.crossings.size(), c.new_vertices) << c.name;
        EXPECT_EQ(split.triangle_map, std::vector<uint32_t>(c.pieces, 0)) << c.name;
        const Vec3 n = area_vector(mesh, mesh.triangles[0]);
        double area = 0.0;
        for (const Triangle& t : split.mesh.triangles) {
            const Vec3 piece = area_vector(split.mesh, t);
            EXPECT_GT(dot(piece, n), 0.0) << c.name;
            area += norm(piece);
            // Each piece lies on one side.
            double lo = 0.0, hi = 0.0;
            for (const uint32_t v : t) {
                lo = std::min(lo, split.mesh.positions[v].x);
                hi = std::max(hi, split.mesh.positions[v].x);
            }
            EXPECT_TRUE(lo == 0.0 || hi == 0.0) << c.name;
        }
        EXPECT_NEAR(area, norm(n), 1e-12) << c.name;
        for (std::size_t i = 3; i < split.mesh.positions.size(); ++i) EXPECT_EQ(split.mesh.positions[i].x, 0.0);
        ASSERT_EQ(split.plane_edges.size(), 1u) << c.name;
        EXPECT_EQ(split.plane_edges[0].ends[0].x, 0.0);
        EXPECT_EQ(split.plane_edges[0].ends[1].x, 0.0);
    }
}

TEST(MirrorSplit, SharedCrossingEdgeGetsOneVertexAndValuesAreInterpolated) {
    // Two triangles sharing the edge 0-1 from x = -1 to x = 3.
    const TriMesh mesh{{{-1, 0, 0}, {3, 0, 0}, {1, 1, 0}, {1, -1, 0}}, {{0, 1, 2}, {1, 0, 3}}};
    const MirrorSplit split = split_at_mirror_plane(mesh, SymmetryAxis::X, 1e-9);
    // Crossed edges: 0-1 (shared, met first as 0 -> 1), 2-0 and 0-3.
    ASSERT_EQ(split.crossings.size(), 3u);
    EXPECT_EQ(split.crossings[0], (PlaneCrossing{0, 1, 0.25}));
    uint32_t uses = 0;
    for (const Triangle& t : split.mesh.triangles)
        for (const uint32_t v : t) uses += v == 4 ? 1 : 0;
    EXPECT_GE(uses, 4u);
    const std::vector<double> values = {0.0, 10.0, 4.0, 8.0};
    const std::vector<double> split_values = split_vertex_values(split, values);
    ASSERT_EQ(split_values.size(), 7u);
    EXPECT_EQ(split_values[4], 2.5);
    EXPECT_EQ(gather_triangle_values(split.triangle_map, std::vector<uint32_t>{7, 9}),
              (std::vector<uint32_t>{7, 7, 7, 9, 9, 9}));
}

TEST(MirrorSplit, OneSidedMeshComesBackUnchangedAndSnapFollowsEps) {
    TriMesh mesh = testing::tetrahedron();
    for (Vec3& p : mesh.positions) p.x += 0.5;
    const MirrorSplit same = split_at_mirror_plane(mesh, SymmetryAxis::X, 1e-6);
    EXPECT_EQ(same.mesh.triangles, mesh.triangles);
    EXPECT_EQ(same.mesh.positions.size(), mesh.positions.size());
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) EXPECT_EQ(same.mesh.positions[v].x, mesh.positions[v].x);
    EXPECT_EQ(same.triangle_map, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(same.crossings.empty());
    EXPECT_TRUE(same.plane_edges.empty());

    const double eps = 1e-3;
    const TriMesh near{{{0.5 * eps, 0, 0}, {2 * eps, 1, 0}, {1, 0, 1}}, {{0, 1, 2}}};
    const MirrorSplit snapped = split_at_mirror_plane(near, SymmetryAxis::X, eps);
    EXPECT_EQ(snapped.mesh.positions[0].x, 0.0);
    EXPECT_EQ(snapped.mesh.positions[1].x, 2 * eps);
}

TEST(MirrorSplit, PlaneEdgesAreListedOncePerEdge) {
    // A square in the plane x = 0 (two triangles) plus one border triangle in
    // the plane run from the larger to the smaller index on its border edge.
    const TriMesh mesh{{{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {0, 2, 0}},
                       {{0, 1, 2}, {0, 2, 3}, {4, 1, 0}}};
    const MirrorSplit split = split_at_mirror_plane(mesh, SymmetryAxis::X, 1e-9);
    // Listed: the edges some triangle runs from the smaller to the larger
    // index (0-1, 0-2, 0-4, 1-2, 2-3); the borders 0-3 and 1-4 are run the
    // other way only.
    std::vector<std::pair<double, double>> got;
    for (const EdgeRecord& e : split.plane_edges) got.emplace_back(e.ends[0].y + 10 * e.ends[0].z, e.ends[1].y + 10 * e.ends[1].z);
    const std::vector<std::pair<double, double>> want = {{0, 1}, {0, 11}, {0, 2}, {1, 11}, {11, 10}};
    EXPECT_EQ(got, want);
}

TEST(MirrorSplit, CallerEdgesAreCarriedThroughTheCut) {
    // Edge 0-1 crosses the plane; edge 1-2 ends at a vertex snapped onto it;
    // the last record names no edge and passes unchanged.
    const double eps = 1e-6;
    const TriMesh mesh{{{-1, 0, 0}, {3, 0, 0}, {0.1 * eps, 2, 0}}, {{0, 1, 2}}};
    const MirrorSplit split = split_at_mirror_plane(mesh, SymmetryAxis::X, eps);
    const std::vector<EdgeRecord> given = {{{mesh.positions[1], mesh.positions[0]}},
                                           {{mesh.positions[1], mesh.positions[2]}},
                                           {{Vec3{5, 5, 5}, Vec3{6, 6, 6}}}};
    const std::vector<EdgeRecord> out = split_edge_records(mesh, split, given);
    ASSERT_EQ(out.size(), 4u);
    const auto is_cut_edge = [&](const EdgeRecord& r) {
        for (const Triangle& t : split.mesh.triangles)
            for (int k = 0; k < 3; ++k) {
                const Vec3& a = split.mesh.positions[t[k]];
                const Vec3& b = split.mesh.positions[t[(k + 1) % 3]];
                const auto same = [](const Vec3& p, const Vec3& q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
                if ((same(a, r.ends[0]) && same(b, r.ends[1])) || (same(a, r.ends[1]) && same(b, r.ends[0])))
                    return true;
            }
        return false;
    };
    // 1 -> new vertex -> 0, then 1 -> snapped 2.
    EXPECT_TRUE(is_cut_edge(out[0]));
    EXPECT_TRUE(is_cut_edge(out[1]));
    EXPECT_EQ(out[0].ends[0].x, 3.0);
    EXPECT_EQ(out[0].ends[1].x, 0.0);
    EXPECT_EQ(out[1].ends[1].x, -1.0);
    EXPECT_TRUE(is_cut_edge(out[2]));
    EXPECT_EQ(out[2].ends[1].x, 0.0);
    EXPECT_EQ(out[3].ends[0].x, 5.0);
}

}  // namespace
}  // namespace quorvane
