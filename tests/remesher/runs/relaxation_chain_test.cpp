// The relaxation chain and the finishing passes on quad meshes made in code
// over flat work surfaces, and the pole record of an output vertex.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "metrics/distance.hpp"
#include "relax/relax_fixtures.hpp"
#include "remesher/runs/relaxation_chain.hpp"
#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

// A 4 x 4 grid of unit squares as input, work mesh and (as quads) output;
// vertex (i, j) is j * 5 + i in all three.
uint32_t at(uint32_t i, uint32_t j) { return j * 5 + i; }

WorkSurface flat_work(std::vector<VertexPair> hard = {}) {
    return build_work_surface(testing::square_grid(4, 4, 1.0), std::move(hard), 1.0);
}

std::vector<VertexPair> row_edges(uint32_t j) {
    std::vector<VertexPair> out;
    for (uint32_t i = 0; i < 4; ++i) out.push_back({at(i, j), at(i + 1, j)});
    return out;
}

TEST(RelaxationChain, StagesAndRecordsFollowVolumeFit) {
    const TriMesh surface = testing::square_grid(4, 4, 1.0);
    const WorkSurface work = flat_work();
    const LaplacianRelaxStep step(2);
    for (const double fit : {0.0, 1.0}) {
        PolyMesh mesh = testing::quad_grid(4, 4);
        RecordingSink sink;
        OutputVertexLists lists{{1, 2}, {0}};
        auto result = relaxation_chain(mesh, surface, work, 1.0, &lists, step, fit, Fitter::LeastSquares, sink);
        ASSERT_TRUE(result.has_value());
        // No feature edges: no lines (the lists are dropped), no hard edges.
        EXPECT_FALSE(result->lines.has_value());
        EXPECT_TRUE(result->edges.hard_edges.empty());
        if (fit == 0.0) {
            EXPECT_EQ(sink.stages, (std::vector<std::string>{"relaxation"}));
            EXPECT_TRUE(sink.records.empty());
        } else {
            EXPECT_EQ(sink.stages, (std::vector<std::string>{"relaxation", "fitting"}));
            EXPECT_EQ(sink.keys(), (std::vector<std::string>{"relaxation/quads"}));
        }
        for (const Vec3& p : mesh.positions) EXPECT_NEAR(p.z, 0.0, 1e-12);
    }
    RecordingSink stopping;
    stopping.stop_from = 0;
    PolyMesh mesh = testing::quad_grid(4, 4);
    EXPECT_EQ(relaxation_chain(mesh, surface, work, 1.0, nullptr, step, 1.0, Fitter::LeastSquares, stopping).error(),
              LibraryError::stopped());
}

TEST(ResultHardEdges, SortsEdgesAlongLinesByTheNearestFeatureEdge) {
    const TriMesh surface = testing::square_grid(4, 4, 1.0);
    WorkSurface work = flat_work(row_edges(2));
    for (const VertexPair& e : row_edges(2)) work.curve_edges.push_back({e, 5});
    work.sharp_curve_edges = {row_edges(2)[0], row_edges(2)[1]};
    const PolyMesh mesh = testing::quad_grid(4, 4);
    const auto lines = build_feature_lines(work, 1.0, nullptr);
    ASSERT_TRUE(lines.has_value());
    const Bvh bvh = build_tri_mesh_bvh(surface);
    const EdgeSets sets = result_hard_edges_and_creases(mesh, surface, work, bvh, &*lines);
    // Sharp curve edges with an id: listed as id, sharp and hard; the others
    // are curve edges only.
    EXPECT_EQ(sets.curve_edge_ids.size(), 4u);
    for (const CurveEdgeId& id : sets.curve_edge_ids) EXPECT_EQ(id.curve, 5u);
    EXPECT_EQ(sets.sharp_curve_edges, (std::vector<VertexPair>{row_edges(2)[0], row_edges(2)[1]}));
    EXPECT_EQ(sets.hard_edges, sets.sharp_curve_edges);
    EXPECT_EQ(sets.curve_edges, (std::vector<VertexPair>{row_edges(2)[2], row_edges(2)[3]}));
    ASSERT_EQ(sets.creases.size(), 2u);
    EXPECT_EQ(sets.creases[0].weight, 1.0);

    // Without curve edges every edge along lines is hard.
    const WorkSurface plain = flat_work(row_edges(2));
    const auto plain_lines = build_feature_lines(plain, 1.0, nullptr);
    EXPECT_EQ(result_hard_edges_and_creases(mesh, surface, plain, bvh, &*plain_lines).hard_edges, row_edges(2));
}

TEST(HardEdgeBroken, CoveredLinesHoldAndUncoveredOrDoublingBackBreak) {
    const WorkSurface work = flat_work(row_edges(2));
    EXPECT_FALSE(hard_edge_broken(testing::quad_grid(4, 4), work, 1.0));
    PolyMesh shifted = testing::quad_grid(4, 4);
    for (Vec3& p : shifted.positions) p.y += 0.5;
    EXPECT_TRUE(hard_edge_broken(shifted, work, 1.0));
    EXPECT_FALSE(hard_edge_broken(shifted, flat_work(), 1.0));

    // Two followed edges leaving one vertex 5 degrees apart, both covered.
    const double a = 5.0 * std::numbers::pi / 180.0;
    TriMesh wedge;
    wedge.positions = {{0, 0, 0}, {1, 0, 0}, {std::cos(a), std::sin(a), 0}};
    wedge.triangles = {{0, 1, 2}};
    const WorkSurface narrow = build_work_surface(wedge, {{0, 1}, {0, 2}}, 1.0);
    PolyMesh face;
    face.positions = wedge.positions;
    face.faces = {{0, 1, 2}};
    EXPECT_TRUE(hard_edge_broken(face, narrow, 1.0));
}

TEST(CurvesWithoutEdges, ACurveOnlyThroughDiagonalCornersHasNoEdge) {
    WorkSurface work = flat_work();
    work.curve_segments = {{{0, 2, 0}, {4, 2, 0}}, {{0, 0, 0}, {2, 2, 0}}, {{2, 2, 0}, {4, 4, 0}}};
    work.segment_curves = {0, 3, 3};
    EXPECT_EQ(curves_without_edges(testing::quad_grid(4, 4), work, 1.0), (std::vector<uint32_t>{3}));
}

TEST(FlippedFacesNearCurves, CountsOnlyFlipsNearASegment) {
    const TriMesh surface = testing::square_grid(4, 4, 1.0);
    PolyMesh mesh = testing::quad_grid(4, 4);
    std::reverse(mesh.faces[0].begin(), mesh.faces[0].end());  // the quad at the origin faces away
    const std::vector<CurveSegment> near = {{{0, 1, 0}, {1, 1, 0}}};
    const std::vector<CurveSegment> far = {{{4, 4, 0}, {4, 3.5, 0}}};
    EXPECT_EQ(flipped_faces_near_curves(mesh, surface, near, 1.0), 1u);
    EXPECT_EQ(flipped_faces_near_curves(mesh, surface, far, 1.0), 0u);
    EXPECT_EQ(flipped_faces_near_curves(mesh, surface, {}, 1.0), 0u);
}

TEST(FinalRelax, LeavesAMeshWithoutFlipsUntouched) {
    const TriMesh surface = testing::square_grid(4, 4, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(surface);
    PolyMesh mesh = testing::quad_grid(4, 4);
    const PolyMesh before = mesh;
    EXPECT_FALSE(final_relax(mesh, surface, bvh, nullptr));
    EXPECT_EQ(mesh.positions, before.positions);
    EXPECT_EQ(mesh.faces, before.faces);
}

TEST(FinalRelax, UntanglesAFoldedVertexWhenThatHelps) {
    const TriMesh surface = testing::square_grid(4, 4, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(surface);
    PolyMesh mesh = testing::quad_grid(4, 4);
    mesh.positions[at(2, 2)] = {3.1, 3.1, 0.0};  // folds the quads round it
    const std::size_t folded = flipped_faces(surface, bvh, mesh).size();
    ASSERT_GT(folded, 0u);
    EXPECT_TRUE(final_relax(mesh, surface, bvh, nullptr));
    EXPECT_LT(flipped_faces(surface, bvh, mesh).size(), folded);
}

TEST(FinalRelax, OpensAQuadFoldedOverARidgeThoughNoFaceIsFlipped) {
    // The middle quad of a grid laid over a sharp ridge is folded along both
    // diagonals, yet faces the roof.
    const testing::RidgeRoof ridge(1.2);
    const TriMesh& roof = ridge.mesh;
    const Bvh bvh = build_tri_mesh_bvh(roof);
    PolyMesh mesh = ridge.grid_on_roof();
    ASSERT_TRUE(flipped_faces(roof, bvh, mesh).empty());
    ASSERT_TRUE(quad_folded_on_both_diagonals(mesh.positions, mesh.faces[4]));
    EXPECT_TRUE(final_relax(mesh, roof, bvh, nullptr));
    EXPECT_TRUE(flipped_faces(roof, bvh, mesh).empty());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        EXPECT_FALSE(quad_folded_on_both_diagonals(mesh.positions, mesh.faces[f])) << f;
}

TEST(FinalRelax, OpensASaddleQuadWhoseCornersAllOpenTowardTheSurface) {
    // Two opposite corners of a quad of a flat grid sit 0.8 above the plane:
    // the quad is folded along both diagonals, but each of its corners, and
    // every corner of its neighbours, opens wide about the plane's normal.
    const TriMesh surface = testing::square_grid(4, 4, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(surface);
    PolyMesh mesh = testing::quad_grid(4, 4);
    mesh.positions[at(2, 1)].z = 0.8;
    mesh.positions[at(1, 2)].z = 0.8;
    const auto folded = [](const PolyMesh& m) {
        std::size_t count = 0;
        for (const auto& face : m.faces) count += quad_folded_on_both_diagonals(m.positions, face) ? 1 : 0;
        return count;
    };
    ASSERT_EQ(folded(mesh), 1u);
    ASSERT_TRUE(flipped_faces(surface, bvh, mesh).empty());
    EXPECT_TRUE(final_relax(mesh, surface, bvh, nullptr));
    EXPECT_EQ(folded(mesh), 0u);
    EXPECT_TRUE(flipped_faces(surface, bvh, mesh).empty());
}

TEST(FinalRelax, PutsBackAVertexPushedOutOfItsOwnRing) {
    // Quads round a vertex of three (point 0) as a 50,000-quad sphere's
    // meshing left them, laid flat: point 0 is a corner of its three faces
    // instead of lying inside them, one of them (the fourth) is folded along
    // both diagonals, and no small step of a corner gets it open again.
    const std::vector<std::pair<double, double>> at = {
        {0.0, 0.0},     {-6.35, -3.83}, {-5.71, 3.24},  {-3.14, -0.27}, {-4.35, -1.73}, {-1.34, 2.31},
        {-0.06, 2.47},  {1.1, 2.88},    {-9.21, -2.06}, {-10.34, -1.1}, {-11.4, -0.14}, {4.23, -4.98},
        {2.37, -4.73},  {-0.29, -4.47}, {-7.07, 4.06},  {-4.0, 2.31},   {-2.56, 6.47},  {-3.6, 5.52},
        {-4.7, 4.41},   {0.29, -2.75},  {2.34, -2.77},  {3.96, -2.7},   {-0.01, -0.83}, {1.72, -0.67},
        {3.12, -0.38},  {-5.63, 1.13},  {-7.07, 1.95},  {-8.38, 2.75},  {-7.12, -0.32}, {-8.54, 0.51},
        {-9.8, 1.34},   {-1.44, 5.77},  {-2.41, 4.84},  {-3.47, 3.74},  {-5.93, 5.21},  {-4.8, 6.29},
        {-3.73, 7.27}};
    PolyMesh mesh;
    for (const auto& [x, y] : at) mesh.positions.push_back({x, y, 0.0});
    mesh.faces = {{1, 13, 19, 4},   {13, 12, 20, 19}, {12, 11, 21, 20}, {4, 19, 22, 3},   {19, 20, 23, 22},
                  {20, 21, 24, 23}, {3, 22, 5, 0},    {22, 23, 6, 5},   {23, 24, 7, 6},   {0, 15, 25, 3},
                  {15, 2, 26, 25},  {2, 14, 27, 26},  {3, 25, 28, 4},   {25, 26, 29, 28}, {26, 27, 30, 29},
                  {4, 28, 8, 1},    {28, 29, 9, 8},   {29, 30, 10, 9},  {7, 31, 32, 6},   {31, 16, 17, 32},
                  {6, 32, 33, 5},   {32, 17, 18, 33}, {5, 33, 15, 0},   {33, 18, 2, 15},  {14, 2, 18, 34},
                  {34, 18, 17, 35}, {35, 17, 16, 36}};
    TriMesh plane;
    plane.positions = {{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}};
    plane.triangles = {{0, 1, 2}, {0, 2, 3}};
    const Bvh bvh = build_tri_mesh_bvh(plane);
    const auto folded = [](const PolyMesh& m) {
        std::vector<std::size_t> out;
        for (std::size_t f = 0; f < m.faces.size(); ++f)
            if (quad_folded_on_both_diagonals(m.positions, m.faces[f])) out.push_back(f);
        return out;
    };
    ASSERT_EQ(folded(mesh), (std::vector<std::size_t>{6}));
    ASSERT_TRUE(flipped_faces(plane, bvh, mesh).empty());
    EXPECT_TRUE(final_relax(mesh, plane, bvh, nullptr));
    EXPECT_TRUE(folded(mesh).empty());
    EXPECT_TRUE(flipped_faces(plane, bvh, mesh).empty());
}

TEST(PoleRecord, MatchesTheNearestPoleOfTheSameValence) {
    const TriMesh mesh = testing::square_grid(4, 4, 1.0);
    const Bvh bvh = build_tri_mesh_bvh(mesh);
    const std::vector<AskedPole> poles = {
        {{1.3, 1.0, 0.0}, 5}, {{1.0, 1.1, 0.0}, 5}, {{1.0, 1.02, 0.0}, 3}, {{1.0, 1.05, 0.0}, 5}};
    const Vec3 p{1.0, 1.0, 0.2};
    auto record = pole_record(p, bvh, mesh, poles, 5, 0.5);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->asked_pole, std::optional<uint32_t>(3));
    EXPECT_EQ(record->valence, 5);
    EXPECT_NEAR(record->point.z, 0.0, 1e-12);
    const auto [a, b, c] = triangle_corners(mesh, record->triangle);
    const Vec3 back = a * record->barycentric[0] + b * record->barycentric[1] + c * record->barycentric[2];
    EXPECT_NEAR(distance(back, Vec3{1.0, 1.0, 0.0}), 0.0, 1e-12);
    EXPECT_FALSE(pole_record(p, bvh, mesh, poles, 4, 0.5)->asked_pole.has_value());
    EXPECT_FALSE(pole_record(p, Bvh{}, mesh, poles, 5, 0.5).has_value());
}

}  // namespace
}  // namespace quorvane
