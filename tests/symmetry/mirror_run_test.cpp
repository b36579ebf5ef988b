// The mirror run: a whole remesh whose result is exactly symmetric, and the
// carry-over of the result's poles to the caller's mesh.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "interface/remesh_entry.hpp"
#include "config/settings.hpp"
#include "symmetry/mirror_check.hpp"
#include "symmetry/mirror_run.hpp"
#include "symmetry/split.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

// A key for finding points by their exact bits in a std::set. Both zeros map to +0.0, because
// negating a coordinate of 0 gives -0.0: the two are equal as numbers but differ in their bits,
// and a point on the mirror plane would not match its own image.
std::tuple<uint64_t, uint64_t, uint64_t> bits(const Vec3& p) {
    const auto b = [](double x) { return std::bit_cast<uint64_t>(x == 0.0 ? 0.0 : x); };
    return {b(p.x), b(p.y), b(p.z)};
}

Settings mirror_settings(SymmetryAxis axis) {
    Settings settings = default_settings();
    settings.method = MethodKind::Triangles;
    settings.size_target = QuadCount{150};
    settings.adaptivity = 0.0;
    settings.quads_around = 0.0;
    settings.symmetry = axis;
    return settings;
}

TEST(MirrorRun, RemeshWithAnAxisGivesAnExactlySymmetricResult) {
    const TriMesh sphere = testing::icosphere(2, 1.0);
    // A caller edge that crosses the plane x = 0 (between two input vertices
    // on either side) must survive the cut.
    uint32_t a = kNone, b = kNone;
    // Takes the first edge that runs from x > 0.05 to x < -0.05, so a ends up on the positive side
    // and b on the negative one. The margin keeps out vertices on the plane or close to it, whose
    // edges would not clearly be cut.
    for (const Triangle& t : sphere.triangles)
        for (int k = 0; k < 3 && a == kNone; ++k)
            if (sphere.positions[t[k]].x > 0.05 && sphere.positions[t[(k + 1) % 3]].x < -0.05) {
                a = t[k];
                b = t[(k + 1) % 3];
            }
    ASSERT_NE(a, kNone);
    // The edge is handed over by the positions of its ends, not by vertex indices.
    const std::vector<EdgeRecord> given = {{{sphere.positions[a], sphere.positions[b]}}};
    std::vector<double> weights(sphere.positions.size(), 1.0);
    RemeshInputs inputs;
    inputs.edge_records = given;
    // The span only refers to the vector, so weights has to outlive the run. It holds one value
    // per input vertex.
    inputs.weights = std::span<const double>(weights);

    testing::RecordingSink sink(false);
    auto outcome = run_remesh(mirror_settings(SymmetryAxis::X), sphere, inputs, sink);
    ASSERT_TRUE(outcome) << outcome.error().text();
    const PolyMesh& mesh = outcome->mesh;
    ASSERT_FALSE(mesh.faces.empty());
    // Each face needs a partner on the other side, so an odd count would mean a face without one.
    EXPECT_EQ(mesh.faces.size() % 2, 0u);

    std::set<std::tuple<uint64_t, uint64_t, uint64_t>> points;
    for (const Vec3& p : mesh.positions) points.insert(bits(p));
    for (const Vec3& p : mesh.positions) EXPECT_TRUE(points.contains(bits(mirror_point(p, SymmetryAxis::X))));

    EXPECT_EQ(outcome->stats, poly_mesh_stats(mesh));
    // The sphere is closed, so a border edge in the result would mean that the halves were not
    // joined along the plane.
    EXPECT_EQ(outcome->stats.boundary_edges, 0u);
    EXPECT_EQ(outcome->off_the_plane, 0u);
    // The caller's crossing edge is held through the cut: hard edges of the
    // result run along it on both of its halves, and along its mirror image.
    const Vec3 pa = sphere.positions[a];
    const Vec3 pb = sphere.positions[b];
    // Repeating the last corner shrinks the triangle to the segment s0-s1, so the triangle routine
    // gives the closest point on a segment.
    const auto on_segment = [](const Vec3& p, const Vec3& s0, const Vec3& s1) {
        return distance(closest_point_on_triangle(p, s0, s1, s1), p) < 1e-6;
    };
    int along_positive = 0, along_negative = 0, along_image = 0;
    for (const auto& [p, q] : outcome->hard_edges) {
        ASSERT_LT(std::max(p, q), mesh.positions.size());
        const Vec3& u = mesh.positions[p];
        const Vec3& v = mesh.positions[q];
        // Both ends must lie on the caller's edge. The sign of u.x + v.x is that of the midpoint's
        // x and tells which half the piece belongs to.
        if (on_segment(u, pa, pb) && on_segment(v, pa, pb)) (u.x + v.x > 0 ? along_positive : along_negative)++;
        const Vec3 ma = mirror_point(pa, SymmetryAxis::X), mb = mirror_point(pb, SymmetryAxis::X);
        if (on_segment(u, ma, mb) && on_segment(v, ma, mb)) along_image++;
    }
    EXPECT_GT(along_positive, 0);
    EXPECT_GT(along_negative, 0);
    EXPECT_GT(along_image, 0);
}

TEST(MirrorRun, RefusesAnAsymmetricModelBeforeRemeshing) {
    TriMesh sphere = testing::icosphere(2, 1.0);
    for (Vec3& p : sphere.positions) p.x += 0.1;
    testing::RecordingSink sink(true);
    auto outcome = symmetric_remesh(mirror_settings(SymmetryAxis::X), sphere, {}, sink);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("symmetry across x: the model is not the same"), std::string::npos);
    // No stage was recorded, which shows that the refusal came before any remeshing work was
    // reported.
    EXPECT_TRUE(sink.stages.empty());
}

TEST(MirrorRun, PolesNameTheCallersTrianglesAndComeWithTheirImages) {
    // A square across x = 0 in z = 0, one triangle per side.
    const TriMesh mesh{{{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    const MirrorSplit split = split_at_mirror_plane(mesh, SymmetryAxis::X, 1e-9);
    // More triangles than the two given shows that the plane really cut them, so that the mapping
    // back to the caller's triangles is put to the test.
    ASSERT_GT(split.mesh.triangles.size(), 2u);
    // Find the cut triangle holding a point on the kept side.
    const Vec3 point{0.6, 0.5, 0.0};
    uint32_t cut = kNone;
    for (uint32_t t = 0; t < split.mesh.triangles.size() && cut == kNone; ++t) {
        const auto [p, q, r] = triangle_corners(split.mesh, t);
        if (distance(closest_point_on_triangle(point, p, q, r), point) < 1e-12) cut = t;
    }
    ASSERT_NE(cut, kNone);
    PoleRecord kept;
    kept.asked_pole = 0;
    kept.point = point;
    kept.triangle = cut;
    kept.valence = 5;
    // Same record on the far side of the plane. It must not survive: the result holds the kept
    // pole and its image, two records and not three or four.
    PoleRecord dropped = kept;
    dropped.point = Vec3{-0.6, 0.5, 0.0};
    const std::vector<PoleRecord> poles = {kept, dropped};
    const std::vector<PoleRecord> out = mirror_pole_records(poles, mesh, split, SymmetryAxis::X, 1e-9);
    ASSERT_EQ(out.size(), 2u);
    for (const PoleRecord& pole : out) {
        ASSERT_LT(pole.triangle, mesh.triangles.size());
        const auto [p, q, r] = triangle_corners(mesh, pole.triangle);
        // The weights must fit the caller's triangle, not the cut one. The diagonal has y = 0.8 at
        // x = 0.6, so the kept pole lies below it in triangle 0 with weights (0.2, 0.3, 0.5). At x
        // = -0.6 it has y = 0.2, so the image lies above it in triangle 1 with weights (0.5, 0.2,
        // 0.3).
        const Vec3 from_weights = pole.barycentric[0] * p + pole.barycentric[1] * q + pole.barycentric[2] * r;
        EXPECT_LT(distance(from_weights, pole.point), 1e-12);
        EXPECT_EQ(pole.valence, 5);
    }
    EXPECT_EQ(out[0].triangle, split.triangle_map[cut]);
    EXPECT_EQ(out[0].asked_pole, std::optional<uint32_t>(0));
    EXPECT_EQ(out[1].point.x, -0.6);
    // Only the kept pole answers the caller's request; its image must not claim the same
    // asked_pole a second time.
    EXPECT_FALSE(out[1].asked_pole);
}

}  // namespace
}  // namespace quorvane
