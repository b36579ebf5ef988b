/*
 * Runs the analysis chain on spheres and checks what leaves it: the surface with its prescribed
 * poles, the cross field, and the counts and timings written to the caller's record. A recording
 * sink gives the order of stage texts and records, and can also ask for a stop. On a sphere the +1
 * and -1 indices must sum to 8, which ties the singularity counts together. The last two tests
 * call the helpers for pole placement and index counting directly, on small inputs with known
 * answers.
 */
#include "remesher/front/analysis_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "crossfield/frames.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

std::vector<std::string_view> timing_names(const PieceMesh& record) {
    std::vector<std::string_view> out;
    for (const StageTiming& t : record.timings) out.push_back(t.stage);
    return out;
}

// Shared by the chain tests, which vary the mesh, settings, inputs and sink instead.
const AnalysisSizes kSizes{10.0, 1000, 4000};

// Follows one asked pole through placement, frames and the final field. A valence v gives the
// index 4 - v, so valence 5 becomes -1.
TEST(AnalysisChain, AskedPoleOfValenceFiveEndsAsASingularityAtItsVertex) {
    const TriMesh sphere = testing::icosphere(3, 1.0);
    const Settings settings = organic_settings(QuadCount{200});
    const AskedPole poles[] = {{{0.0, 0.0, 1.0}, 5}};
    RemeshInputs inputs;
    inputs.poles = poles;
    PieceMesh record;
    StageClock clock;
    testing::RecordingSink sink(false);
    auto result = analysis_chain(sphere, settings, kSizes, &inputs, true, AcuteCorners::held, 0.0, record, clock, sink);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->surface.prescribed_singularities.size(), 1u);
    const PrescribedSingularity pole = result->surface.prescribed_singularities[0];
    EXPECT_EQ(pole.index, -1);
    // The pole reaches the frames of the cross-field stage as a size term of
    // its own: the turn held round its vertex is a quarter turn less than
    // the vertex's defect.
    const FramedMesh framed = *surface_frames(result->surface);
    // The same surface without its pole serves as the baseline: subtracting its size terms leaves
    // only what the pole added.
    WorkSurface unposed = result->surface;
    unposed.prescribed_singularities.clear();
    const FramedMesh plain = *surface_frames(unposed);
    double turned = 0.0;
    // Sums that difference over the half-edges that start at the pole's vertex, which gives the
    // extra turn around it.
    for (uint32_t h = 0; h < framed.frames.size_term.size(); ++h)
        if (half_edge_endpoints(result->surface.mesh, h).first == pole.vertex)
            turned += framed.frames.size_term[h] - plain.frames.size_term[h];
    // A quarter turn is about 1.57 radians, so 1.0 separates it clearly from zero; the absolute
    // value leaves the sign convention open.
    EXPECT_GT(std::fabs(turned), 1.0);
    EXPECT_EQ(record.poles_imposed, 1u);
    // The field that leaves the chain has the asked index at that vertex
    // (the pairing leaves prescribed vertices alone): nine +1 and this -1.
    EXPECT_EQ(int{result->cross_field.indices[pole.vertex]}, -1);
    EXPECT_EQ(record.minus_singularities, 1u);
    // Nine +1 and one -1 give 8, four times the sphere's Euler characteristic of 2. The casts keep
    // the subtraction signed.
    EXPECT_EQ(static_cast<int64_t>(record.plus_singularities) - static_cast<int64_t>(record.minus_singularities), 8);
    EXPECT_EQ(sink.stages, (std::vector<std::string>{"preprocessing", "sizing", "cross field", "singularities"}));
    EXPECT_EQ(timing_names(record),
              (std::vector<std::string_view>{"preprocess", "sizing", "cross field", "singularities"}));
    EXPECT_GT(record.work_vertices, 0u);
    EXPECT_DOUBLE_EQ(record.target_edge_length, result->edge_length);
}

// Null inputs mean no poles, and the sizes stay uniform at 1. The sink hears neither sizing nor
// singularities, yet a "singularities" timing is still recorded.
TEST(AnalysisChain, IntegerGridRunAndNoPairingSkipTheirStages) {
    const TriMesh sphere = testing::icosphere(2, 1.0);
    Settings settings = organic_settings(QuadCount{100});
    // A reach of zero turns the pairing off.
    settings.singularity_reach = 0.0;
    PieceMesh record;
    StageClock clock;
    testing::RecordingSink sink(false);
    auto result = analysis_chain(sphere, settings, kSizes, nullptr, true, AcuteCorners::free, 0.0, record, clock, sink);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(sink.stages, (std::vector<std::string>{"preprocessing", "cross field"}));
    EXPECT_EQ(timing_names(record), (std::vector<std::string_view>{"preprocess", "cross field", "singularities"}));
    EXPECT_TRUE(result->surface.prescribed_singularities.empty());
    for (const double s : result->surface.size_factors) EXPECT_EQ(s, 1.0);
    // Since the indices sum to 8, eight +1 vertices leave no room for a -1.
    EXPECT_EQ(record.plus_singularities, 8u);
}

TEST(AnalysisChain, RecordsTheValencesAfterTheCrossFieldAndAfterTheSingularities) {
    const TriMesh sphere = testing::icosphere(2, 1.0);
    const Settings settings = organic_settings(QuadCount{100});
    PieceMesh record;
    StageClock clock;
    // Records are switched on here because the test reads their keys and points.
    testing::RecordingSink sink(true);
    auto result = analysis_chain(sphere, settings, kSizes, nullptr, true, AcuteCorners::free, 0.0, record, clock, sink);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::vector<std::string> keys = sink.keys();
    // Gives the position of a key, or keys.size() if it is absent. The ASSERT_LT checks below must
    // therefore come before the position is used to index sink.records.
    const auto at = [&](const std::string& key) {
        return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    };
    // Both stages hand over their field; the eight +1 vertices of the sphere
    // are valence-3 points, and the singularity layers come last.
    for (const char* prefix : {"cross-field", "singularities"}) {
        const std::string p(prefix);
        ASSERT_LT(at(p + "/surface"), keys.size()) << p;
        ASSERT_LT(at(p + "/valence-3"), keys.size()) << p;
        const auto& points = sink.records[at(p + "/valence-3")].points;
        EXPECT_EQ(points.size(), record.plus_singularities) << p;
    }
    EXPECT_LT(at("cross-field/valence-3"), at("singularities/surface"));
    // rfind with position 0 tests for a prefix: 0 means that the last key starts with
    // "singularities/".
    EXPECT_EQ(keys.back().rfind("singularities/", 0), 0u);
}

// A stop keeps the timing of the stage already finished, while a bad mesh is refused before any
// stage is announced.
TEST(AnalysisChain, StopRequestAndBadInputsFailAsThey) {
    const TriMesh sphere = testing::icosphere(2, 1.0);
    const Settings settings = organic_settings(QuadCount{100});
    PieceMesh record;
    StageClock clock;
    testing::RecordingSink sink(false);
    sink.stop_from = 1;
    auto stopped = analysis_chain(sphere, settings, kSizes, nullptr, true, AcuteCorners::free, 0.0, record, clock, sink);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), LibraryError::stopped());
    EXPECT_EQ(timing_names(record), (std::vector<std::string_view>{"preprocess"}));

    TriMesh broken = sphere;
    // Points a triangle at a vertex that the sphere does not have.
    broken.triangles[0][0] = 100000;
    testing::RecordingSink quiet(false);
    EXPECT_FALSE(analysis_chain(broken, settings, kSizes, nullptr, true, AcuteCorners::free, 0.0, record, clock, quiet)
                     .has_value());
    EXPECT_TRUE(quiet.stages.empty());
}

TEST(PlacePoles, NearestInteriorVertexOncePerVertexWithinTheRadius) {
    // Five vertices per row put vertex 6 at (1, 1) and vertex 12 at (2, 2).
    TriMesh grid = testing::square_grid(4, 4, 1.0);  // vertex 12 is the centre (2, 2)
    const AskedPole poles[] = {
        {{2.1, 2.0, 0.0}, 5},   // -> (12, -1)
        {{1.9, 2.0, 0.0}, 3},   // same vertex: dropped
        {{1.0, 1.1, 0.0}, 3},   // -> (6, +1)
        {{0.0, 0.0, 0.0}, 5},   // border vertex: dropped
        {{3.0, 3.0, 5.0}, 5},   // beyond the radius: dropped
    };
    const std::vector<PrescribedSingularity> placed = place_poles(grid, poles, 2.0);
    // The result keeps the order of asking, and the first pole at a vertex wins: vertex 12 stays
    // -1 although valence 3 is asked for there next.
    EXPECT_EQ(placed, (std::vector<PrescribedSingularity>{{12, -1}, {6, 1}}));
    EXPECT_TRUE(place_poles(TriMesh{}, poles, 2.0).empty());
    EXPECT_TRUE(place_poles(grid, {}, 2.0).empty());
}

// Zeros are not counted; 2 and -3 both fall into the third count.
TEST(CountIndices, CountsPlusOneMinusOneAndTheRest) {
    const int8_t indices[] = {0, 1, -1, 1, 2, -3, 0};
    EXPECT_EQ(count_indices(indices), (std::array<uint64_t, 3>{2, 1, 2}));
}

}  // namespace
}  // namespace quorvane
