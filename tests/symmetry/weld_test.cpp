// The mirror and weld of a mirror run's result and the carry-over of its edge
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <tuple>
#include <vector>

#include "symmetry/mirror_check.hpp"
#include "symmetry/split.hpp"
#include "symmetry/weld.hpp"
#include "support/poly_fixtures.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using Faces = std::vector<std::vector<uint32_t>>;

// The exact bits of a point, with -0 taken as +0 (the mirror of a plane point).
std::tuple<uint64_t, uint64_t, uint64_t> bits(const Vec3& p) {
    const auto b = [](double x) { return std::bit_cast<uint64_t>(x == 0.0 ? 0.0 : x); };
    return {b(p.x), b(p.y), b(p.z)};
}

TEST(MirrorWeld, SymmetricShapeWeldsIntoAnExactMirror) {
    for (const SymmetryAxis axis : {SymmetryAxis::X, SymmetryAxis::Y, SymmetryAxis::Z}) {
        // A sphere cut at the plane, so that the plane is traced by edges.
        const TriMesh sphere = testing::icosphere(2, 1.0);
        const MirrorSplit split = split_at_mirror_plane(sphere, axis, 1e-9);
        const PolyMesh result = testing::poly_from_tri(split.mesh);
        const auto [welded, maps] = symmetry_seam(result, axis, 1e-9);

        std::size_t kept = 0;
        for (const auto& f : result.faces) {
            double sum = 0;
            for (const uint32_t v : f) sum += axis_coordinate(result.positions[v], axis);
            kept += sum >= 0 ? 1 : 0;
        }
        ASSERT_EQ(welded.faces.size(), 2 * kept);
        ASSERT_EQ(maps.face_sources.size(), welded.faces.size());
        EXPECT_TRUE(std::equal(maps.face_sources.begin(), maps.face_sources.begin() + kept,
                               maps.face_sources.begin() + kept));

        std::set<std::tuple<uint64_t, uint64_t, uint64_t>> points;
        for (const Vec3& p : welded.positions) points.insert(bits(p));
        EXPECT_EQ(points.size(), welded.positions.size());
        for (const Vec3& p : welded.positions) EXPECT_TRUE(points.contains(bits(mirror_point(p, axis))));

        // Faces come in mirror pairs, reversed.
        for (std::size_t f = 0; f < kept; ++f) {
            std::vector<uint32_t> image(welded.faces[f].rbegin(), welded.faces[f].rend());
            for (uint32_t& v : image) v = maps.mirror_vertices[v];
            EXPECT_EQ(welded.faces[kept + f], image);
        }
        const PolyMeshStats stats = poly_mesh_stats(welded);
        EXPECT_EQ(stats.boundary_edges, 0u);
        EXPECT_EQ(stats.non_manifold_edges, 0u);
        uint64_t plane = 0;
        for (uint32_t v = 0; v < maps.mirror_vertices.size(); ++v) plane += maps.mirror_vertices[v] == v ? 1 : 0;
        EXPECT_EQ(welded.positions.size(), 2 * maps.mirror_vertices.size() - plane);
        EXPECT_EQ(maps.left_off_plane, 0u);
    }
}

TEST(MirrorWeld, DroppedFacesPullSharedVerticesOntoThePlane) {
    PolyMesh result;
    result.positions = {{0.02, 0, 0}, {0.02, 1, 0},  {1, 0, 0},   {1, 1, 0},
                        {-0.07, 0.5, 0}, {0, 0.5, 1}, {-0.5, 2, 0}, {-0.5, 2, 1}};
    // A kept quad; a dropped triangle of mean -0.01; a triangle that lies in
    // the plane once its vertices are pulled onto it; a triangle of mean
    // exactly 0, which is kept.
    result.faces = {{0, 2, 3, 1}, {4, 0, 1}, {5, 1, 0}, {6, 2, 7}};
    const auto [welded, maps] = symmetry_seam(result, SymmetryAxis::X, 1e-9);
    EXPECT_EQ(maps.kept_vertices, (std::vector<uint32_t>{0, 1, 2, 3, kNone, 4, 5, 6}));
    EXPECT_EQ(maps.snap_distances, (std::vector<double>{0.02, 0.02, 0.0, 0.0, 0.0, 0.5, 0.5}));
    EXPECT_EQ(maps.face_sources, (std::vector<uint32_t>{0, 3, 0, 3}));
    ASSERT_EQ(welded.faces.size(), 4u);
    EXPECT_EQ(welded.faces[0], (std::vector<uint32_t>{0, 2, 3, 1}));
    EXPECT_EQ(welded.faces[1], (std::vector<uint32_t>{5, 2, 6}));
    // Border vertices on the plane are shared; 2 and 3 get images, and so does
    // vertex 4 (the old 5), which is on the plane but on no border edge.
    EXPECT_EQ(maps.mirror_vertices[0], 0u);
    EXPECT_EQ(maps.mirror_vertices[1], 1u);
    EXPECT_EQ(maps.mirror_vertices[5], 5u);
    EXPECT_NE(maps.mirror_vertices[4], 4u);
    EXPECT_EQ(welded.faces[2], (std::vector<uint32_t>{1, maps.mirror_vertices[3], maps.mirror_vertices[2], 0}));
    EXPECT_EQ(welded.positions[maps.mirror_vertices[2]].x, -1.0);
}

TEST(MirrorWeld, FarVerticesAreLeftAndCountedPastTheSnapLimit) {
    PolyMesh result;
    result.positions = {{0.3, 0, 0}, {0.3, 1, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0.5, 0}};
    result.faces = {{0, 2, 3, 1}, {4, 0, 1}};
    const auto [welded, maps] = symmetry_seam(result, SymmetryAxis::X, 1e-9, 0.1);
    EXPECT_EQ(maps.left_off_plane, 2u);
    EXPECT_EQ(maps.snap_distances, (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(welded.positions[0].x, 0.3);
    const auto [moved, moved_maps] = symmetry_seam(result, SymmetryAxis::X, 1e-9);
    EXPECT_EQ(moved_maps.left_off_plane, 0u);
    EXPECT_EQ(moved.positions[0].x, 0.0);
}

TEST(MirrorWeld, EdgeRecordsComeOutForBothHalves) {
    PolyMesh result;
    // A strip across the plane: kept quad 0-2-3-1 at x >= 0, dropped 4-0-1-5.
    result.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, 1, 0}};
    result.faces = {{0, 2, 3, 1}, {4, 0, 1, 5}};
    const auto [welded, maps] = symmetry_seam(result, SymmetryAxis::X, 1e-9);
    ASSERT_EQ(welded.positions.size(), 6u);
    const uint32_t m2 = maps.mirror_vertices[2];
    const uint32_t m3 = maps.mirror_vertices[3];

    // Kept half: itself and its image; on the plane: once; a repeat (either
    // orientation): nothing more; into the dropped half or no edge: nothing.
    const std::vector<VertexPair> hard = {{2, 3}, {0, 1}, {3, 2}, {4, 0}, {0, 3}};
    EXPECT_EQ(mirror_hard_edges(maps, hard), (std::vector<VertexPair>{{2, 3}, {m2, m3}, {0, 1}}));

    const std::vector<Crease> creases = {{{0, 2}, 0.75}};
    EXPECT_EQ(mirror_creases(maps, creases), (std::vector<Crease>{{{0, 2}, 0.75}, {{0, m2}, 0.75}}));
    const std::vector<CurveEdgeId> curves = {{{3, 1}, 4}};
    EXPECT_EQ(mirror_curve_edges(maps, curves), (std::vector<CurveEdgeId>{{{3, 1}, 4}, {{m3, 1}, 4}}));
}

}  // namespace
}  // namespace quorvane
