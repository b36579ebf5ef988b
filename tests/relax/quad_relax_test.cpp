#include "relax/quad_relax.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "parallel/pool.hpp"
#include "relax/relax_fixtures.hpp"
#include "relax/vertex_kinds.hpp"

namespace quorvane {
namespace {

using testing::flat_surface;
using testing::jitter_interior;
using testing::mean_corner_cosine;
using testing::quad_grid;

bool same_bits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

TEST(QuadRelaxation, JitteredFlatGridSquaresUpWithinTheMoveCap) {
    constexpr uint32_t n = 8;
    PolyMesh mesh = quad_grid(n, n);
    jitter_interior(mesh, n, 0.3, 7);
    const TriMesh plane = flat_surface(n);
    const Bvh surface = build_tri_mesh_bvh(plane);
    const PolyMesh start = mesh;
    PolyMesh copy = mesh;
    const RelaxAdjacency adj = relax_adjacency(copy, nullptr);

    relax_passes(mesh, surface, nullptr, QuadRelaxParams{});

    const double before = mean_corner_cosine(start);
    const double after = mean_corner_cosine(mesh);
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        // The plane holds every tangential step, so the cap shows after projection.
        const double cap = 0.5 * mean_neighbour_distance(v, adj.neighbours, start.positions);
        EXPECT_LE(distance(mesh.positions[v], start.positions[v]), cap * (1 + 1e-12)) << v;
        EXPECT_EQ(mesh.positions[v].z, 0.0) << v;
        if (adj.kinds[v] == RelaxVertexKind::Fixed) {
            EXPECT_EQ(mesh.positions[v], start.positions[v]) << v;
        }
    }
    for (const auto& f : mesh.faces) EXPECT_GT(poly_face_area_vector(mesh.positions, f).z, 0.0);
}

TEST(QuadRelaxation, RegularGridStaysAndTrianglesGetNoTargets) {
    const TriMesh plane = flat_surface(4);
    const Bvh surface = build_tri_mesh_bvh(plane);
    PolyMesh grid = quad_grid(4, 4);
    const PolyMesh start = grid;
    relax_passes(grid, surface, nullptr, QuadRelaxParams{});
    for (uint32_t v = 0; v < grid.positions.size(); ++v)
        EXPECT_NEAR(distance(grid.positions[v], start.positions[v]), 0.0, 1e-12) << v;

    PolyMesh triangles = testing::poly_from_tri(testing::square_grid(4, 4, 1.0));
    jitter_interior(triangles, 4, 0.2, 3);
    const PolyMesh tri_start = triangles;
    relax_passes(triangles, surface, nullptr, QuadRelaxParams{});
    EXPECT_TRUE(same_bits(triangles.positions, tri_start.positions));
}

TEST(QuadRelaxation, NoPassesOnlySnaps) {
    PolyMesh mesh = quad_grid(4, 4);
    mesh.positions[12].y += 0.1;  // centre, 0.1 off the line y = 2
    const FeatureLines lines = testing::segment_lines({{{-1, 2, 0}, {5, 2, 0}}}, 0.25);
    PolyMesh snapped = mesh;
    relax_adjacency(snapped, &lines);
    const Bvh surface = build_tri_mesh_bvh(flat_surface(4));
    QuadRelaxParams params;
    params.passes = 0;
    relax_passes(mesh, surface, &lines, params);
    EXPECT_TRUE(same_bits(mesh.positions, snapped.positions));
    EXPECT_EQ(mesh.positions[12], (Vec3{2, 2, 0}));
}

TEST(QuadRelaxation, LineVerticesStayOnTheirLine) {
    constexpr uint32_t n = 6;
    PolyMesh mesh = quad_grid(n, n);
    jitter_interior(mesh, n, 0.2, 11);
    const FeatureLines lines = testing::segment_lines({{{-1, 3, 0}, {7, 3, 0}}}, 0.25);
    const Bvh surface = build_tri_mesh_bvh(flat_surface(n));
    relax_passes(mesh, surface, &lines, QuadRelaxParams{});
    for (uint32_t i = 0; i <= n; ++i) EXPECT_NEAR(mesh.positions[3 * (n + 1) + i].y, 3.0, 1e-12) << i;
}

TEST(QuadRelaxation, FoldCheckSeesTurnedFacesAndThinCorners) {
    PolyMesh mesh = quad_grid(2, 2);  // centre vertex 4 in four faces
    const VertexNeighbours faces = faces_of_vertices(mesh);
    const std::vector<Vec3> up(4, Vec3{0, 0, 1});
    FoldCheck check = vertex_fold_check(4, faces, up, mesh);
    EXPECT_EQ(check.facing, 0b1111u);
    EXPECT_DOUBLE_EQ(check.worst_sine, 1.0);

    mesh.positions[4] = {3.5, 1, 0};  // far past its right neighbour: the two right faces turn over
    check = vertex_fold_check(4, faces, up, mesh);
    EXPECT_EQ(check.facing, 0b0101u);
    EXPECT_LT(check.worst_sine, 0.0);

    mesh.positions[4] = mesh.positions[5];  // a zero side counts -1
    EXPECT_EQ(vertex_fold_check(4, faces, up, mesh).worst_sine, -1.0);
}

TEST(QuadRelaxation, FaceMeasures) {
    const std::vector<Vec3> p = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    const std::vector<uint32_t> quad = {0, 1, 2, 3};
    EXPECT_EQ(poly_face_area_vector(p, quad), (Vec3{0, 0, 2}));
    EXPECT_EQ(face_corner_normal(p, quad), (Vec3{0, 0, 1}));
    EXPECT_EQ(face_corner_normal(p, std::vector<uint32_t>{0, 1}), Vec3{});
    EXPECT_EQ(poly_face_area_vector(p, std::vector<uint32_t>{0, 1}), Vec3{});
    const std::vector<Vec3> sums = {{0, 0, 1}, {0, 0, 3}, {0, 0, -1}, {0, 0, 0}};
    EXPECT_EQ(face_reference_normal(quad, sums), (Vec3{0, 0, 1}));
    EXPECT_EQ(face_reference_normal(std::vector<uint32_t>{2, 3}, std::vector<Vec3>{{}, {}, {}, {}}), Vec3{});
}

// A jittered grid draped over a steep ridge: some quads lie folded along both
// diagonals over it, others only along one (a reflex corner). A move that
// raises such a reflex corner's sine can fold its quad along the other
// diagonal too; it is refused, on one thread and on several alike.
TEST(QuadRelaxation, NoMoveFoldsAQuadAlongBothDiagonals) {
    const testing::RidgeRoof roof(1.5);
    const Bvh surface = build_tri_mesh_bvh(roof.mesh);
    for (const uint64_t seed : {6u, 29u, 37u}) {
        PolyMesh start = quad_grid(3, 3);
        jitter_interior(start, 3, 0.2, seed);
        for (Vec3& p : start.positions) p.z = roof.height(p.x, p.y);
        for (const std::size_t threads : {1u, 4u}) {
            PolyMesh mesh = start;
            parallel::with_thread_count(threads, [&] { relax_passes(mesh, surface, nullptr, QuadRelaxParams{}); });
            EXPECT_FALSE(same_bits(mesh.positions, start.positions)) << seed;
            for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
                if (!quad_folded_on_both_diagonals(mesh.positions, mesh.faces[f])) continue;
                EXPECT_TRUE(quad_folded_on_both_diagonals(start.positions, start.faces[f]))
                    << "seed " << seed << ", " << threads << " threads: face " << f << " folded";
            }
        }
    }
}

// With several threads the accept step first judges every move as if all
// lower moves of the pass were taken, and judges again where a refused one
// touches the vertex: a high least sine makes many moves refused among
// accepted neighbours, so both ways of judging meet there.
TEST(QuadRelaxation, SameBitsOnOneAndEightThreads) {
    constexpr uint32_t n = 20;
    PolyMesh start = quad_grid(n, n);
    jitter_interior(start, n, 0.3, 5);
    const FeatureLines lines = testing::segment_lines({{{-1, 10, 0}, {21, 10, 0}}}, 0.35);
    const Bvh surface = build_tri_mesh_bvh(flat_surface(n));
    for (const double min_corner_sine : {0.3, 0.95}) {
        QuadRelaxParams params;
        params.passes = 10;
        params.min_corner_sine = min_corner_sine;
        PolyMesh one = start, eight = start, unrefused = start;
        parallel::with_thread_count(1, [&] { relax_passes(one, surface, &lines, params); });
        parallel::with_thread_count(8, [&] { relax_passes(eight, surface, &lines, params); });
        EXPECT_TRUE(same_bits(one.positions, eight.positions)) << min_corner_sine;
        EXPECT_FALSE(same_bits(one.positions, start.positions)) << min_corner_sine;
        if (min_corner_sine > 0.5) {
            QuadRelaxParams lenient = params;
            lenient.min_corner_sine = -2.0;  // no corner is ever too thin
            relax_passes(unrefused, surface, &lines, lenient);
            EXPECT_FALSE(same_bits(one.positions, unrefused.positions)) << "no move was refused";
        }
    }
}

}  // namespace
}  // namespace quorvane
