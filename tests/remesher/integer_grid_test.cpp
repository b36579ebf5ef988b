// The integer-grid run over scripted map and face stages: its stages and
// timings, and that the caller's inputs do not change its mesh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remesher/integer_grid.hpp"
#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

// Replaces the parametrization and the extraction alone; the stages before them and the relaxation
// after them run for real.
class ScriptedGrid final : public IntegerGridStages {
public:
    // Mutable because the stage methods are const; holds the rounds passed in the latest call.
    mutable uint64_t rounds = 0;
    // An empty parametrization will do, since extract_faces below does not look at it.
    Result<Parametrization> parametrize(const AnalysisChainResult&, double, uint64_t r) const override {
        rounds = r;
        return Parametrization{};
    }
    Result<PolyMesh> extract_faces(const WorkSurface&, const Parametrization&, double, uint64_t) const override {
        PolyMesh m = testing::quad_cube();
        // Moves the corners from 0..1 to -1..1 and then to length 1, so (1, 0, 0) becomes (1, -1,
        // -1) and ends near (0.58, -0.58, -0.58), on the unit sphere that the test remeshes.
        for (Vec3& p : m.positions) p = normalize_or_zero(p * 2.0 - Vec3{1, 1, 1});
        return m;
    }
};

// A small work mesh keeps the test fast.
IntegerGridParams small() {
    // The other parameters keep their defaults, among them the 40 rounds expected below.
    IntegerGridParams p;
    p.work_triangle_budget = 1500;
    p.max_work_triangles = 1500;
    return p;
}

TEST(IntegerGridRun, StagesAndTimingsWithoutFittingAndInputsIgnored) {
    const TriMesh sphere = testing::icosphere(2, 1.0);
    Settings settings = organic_settings(QuadCount{100});
    // Without volume fitting no "fitting" stage follows, so both lists end at the relaxation.
    settings.volume_fit = 0.0;
    const ScriptedGrid stages;
    RecordingSink sink;
    auto plain = integer_grid_run(small(), sphere, RemeshInputs{}, settings, sink, stages);
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_EQ(stages.rounds, 40u);
    EXPECT_EQ(sink.stages, (std::vector<std::string>{"preprocessing", "cross field", "singularities",
                                                     "parametrization", "extraction", "relaxation"}));
    // The first stage is timed as "preprocess" but announced as "preprocessing"; the other names
    // agree.
    std::vector<std::string> timings;
    for (const StageTiming& t : plain->timings) timings.emplace_back(t.stage);
    EXPECT_EQ(timings, (std::vector<std::string>{"preprocess", "cross field", "singularities", "parametrization",
                                                 "extraction", "relaxation"}));
    EXPECT_EQ(plain->stats.quads, 6u);
    const std::vector<std::string> keys = sink.keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "extraction/quads"), keys.end());

    const std::vector<double> weights(sphere.positions.size(), 0.5);
    CurveRecord curve;
    curve.points = {{1, 0, 0}, {0, 1, 0}};
    const std::vector<CurveRecord> curves = {curve};
    RemeshInputs inputs;
    inputs.curves = curves;
    inputs.weights = weights;
    RecordingSink quiet(false);
    auto with_inputs = integer_grid_run(small(), sphere, inputs, settings, quiet, stages);
    ASSERT_TRUE(with_inputs.has_value());
    EXPECT_EQ(with_inputs->mesh.positions, plain->mesh.positions);

    RecordingSink stopping;
    // Texts count from zero: preprocessing 0, cross field 1, singularities 2.
    stopping.stop_from = 3;  // at "parametrization"
    EXPECT_EQ(integer_grid_run(small(), sphere, RemeshInputs{}, settings, stopping, stages).error(),
              LibraryError::stopped());
}

}  // namespace
}  // namespace quorvane
