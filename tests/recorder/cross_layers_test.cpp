/*
 * Runs record_valences on tiny hand-built meshes and checks what reaches a RecordingSink: keys in
 * order, colours and geometry. The name passed in becomes the first part of each key. The surface
 * comes first, then the crosses, then one layer per kind of singular vertex, and a kind without
 * vertices gives no layer. Records are read by position, so the key list is asserted before any
 * indexing.
 */
#include "recorder/cross_layers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/recording_sink.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

// An equilateral triangle of side 1 in z = 0 and a fourth, unused vertex.
const TriMesh kTriangle{{{0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}, {3, 3, 3}}, {{0, 1, 2}}};

std::vector<std::string> keys_of(const RecordingSink& sink) {
    std::vector<std::string> keys;
    for (const auto& r : sink.records) keys.push_back(r.key);
    return keys;
}

TEST(CrossLayers, CrossOfAnEquilateralTriangleAndNoValenceLayersWithoutSingularities) {
    RecordingSink sink;
    // One angle per triangle, three integers per triangle and one integer per vertex. The last
    // list is all zero, so no vertex is singular and the key list must end at the crosses.
    const CrossField field{{0.0}, {0, 0, 0}, {0, 0, 0, 0}};
    record_valences(sink, "cross-field", kTriangle, field);
    ASSERT_EQ(keys_of(sink), (std::vector<std::string>{"cross-field/surface", "cross-field/crosses"}));
    const auto& crosses = sink.records[1];
    EXPECT_EQ(crosses.colour, (Colour{210, 210, 210}));
    ASSERT_EQ(crosses.polylines.size(), 2u);
    // The triangle is sqrt(3)/2 high and its centroid lies a third of the way up, at y =
    // sqrt(3)/6, about 0.289.
    const Vec3 c{0.5, std::sqrt(3.0) / 6, 0};
    // Angle 0: one segment along x, one along y, half-length 0.3, through the centroid.
    const Polyline& along_x = crosses.polylines[0];
    const Polyline& along_y = crosses.polylines[1];
    EXPECT_NEAR(distance(along_x[0], c - Vec3{0.3, 0, 0}), 0.0, 1e-12);
    EXPECT_NEAR(distance(along_x[1], c + Vec3{0.3, 0, 0}), 0.0, 1e-12);
    EXPECT_NEAR(distance(along_y[0], c - Vec3{0, 0.3, 0}), 0.0, 1e-12);
    EXPECT_NEAR(distance(along_y[1], c + Vec3{0, 0.3, 0}), 0.0, 1e-12);
}

TEST(CrossLayers, SingularVerticesSplitByValence) {
    RecordingSink sink;
    // The per-vertex integer picks the layer: 1 goes to valence-3, -1 to valence-5 and 2 to
    // valence-other. Vertex 3 has 0 and must appear in none of them.
    const CrossField field{{0.2}, {0, 0, 0}, {1, -1, 2, 0}};
    record_valences(sink, "singularities", kTriangle, field);
    ASSERT_EQ(keys_of(sink), (std::vector<std::string>{"singularities/surface", "singularities/crosses",
                                                       "singularities/valence-3", "singularities/valence-5",
                                                       "singularities/valence-other"}));
    EXPECT_EQ(sink.records[2].points, (std::vector<Vec3>{kTriangle.positions[0]}));
    EXPECT_EQ(sink.records[2].colour, (Colour{60, 160, 255}));
    EXPECT_EQ(sink.records[3].points, (std::vector<Vec3>{kTriangle.positions[1]}));
    EXPECT_EQ(sink.records[3].colour, (Colour{255, 80, 60}));
    EXPECT_EQ(sink.records[4].points, (std::vector<Vec3>{kTriangle.positions[2]}));
    EXPECT_EQ(sink.records[4].colour, (Colour{255, 0, 255}));
}

TEST(CrossLayers, NonManifoldMeshLosesOnlyItsCrossesAndASilentSinkGetsNothing) {
    // Both triangles run along edge 0-1 from 0 to 1, so they disagree on orientation there. The
    // surface and the singular vertex 2 need no such agreement and are still recorded.
    const TriMesh bad{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 1, 3}}};
    const CrossField field{{0.0, 0.0}, std::vector<int32_t>(6, 0), {0, 0, -1, 0}};
    RecordingSink sink;
    record_valences(sink, "cross-field", bad, field);
    EXPECT_EQ(keys_of(sink), (std::vector<std::string>{"cross-field/surface", "cross-field/valence-5"}));

    RecordingSink silent(false);
    record_valences(silent, "cross-field", bad, field);
    EXPECT_TRUE(silent.records.empty());
}

}  // namespace
}  // namespace quorvane
