// The deferred sink hands on, later and in order, exactly the calls a sink
// would have had: records of every kind with their values copied (the
// originals are gone by then), the questions whether records are wanted, and
// stage texts up to the first one the sink fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remesher/quad_layout/deferred_sink.hpp"
#include "support/recording_sink.hpp"

namespace quorvane {
namespace {

using testing::RecordedValue;
using testing::RecordingSink;

// One call of every kind, made on `sink` from values that live only here.
void make_calls(ProgressSink& sink) {
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.triangles = {{0, 1, 2}};
    std::vector<double> values = {0.5, 1.5, 2.5};
    PolyMesh quads;
    quads.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    quads.faces = {{0, 1, 2, 3}};
    std::vector<Polyline> lines = {{{0, 0, 0}, {0, 0, 1}}};
    std::vector<Vec3> points = {{1, 2, 3}};
    std::vector<std::string> labels = {"a"};
    std::string text = "a note";

    if (auto ok = sink.progress("first"); !ok) return;
    if (sink.wants_records()) {
        sink.record("s/plain", RecordValue(RecordValue::Surface{mesh, std::nullopt}));
        sink.record("s/values", RecordValue(RecordValue::Surface{mesh, std::span<const double>(values)}));
        sink.record("p", RecordValue(RecordValue::Polygons{quads}));
    }
    if (auto ok = sink.progress("second"); !ok) return;
    sink.record("l", RecordValue(RecordValue::Lines{lines, Colour{1, 2, 3}}));
    sink.record("pts", RecordValue(RecordValue::Points{points, std::span<const std::string>(labels), Colour{4, 5, 6}}));
    sink.record("pts/bare", RecordValue(RecordValue::Points{points, std::nullopt, Colour{}}));
    sink.record("notes/x", RecordValue(RecordValue::Text{text}));
    // The values change after the calls: a copy made at the call keeps the old ones.
    values[0] = -1.0;
    quads.positions[0] = {9, 9, 9};
    text = "changed";
    (void)sink.progress("third");
}

void expect_same(const RecordedValue& got, const RecordedValue& want) {
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.tag, want.tag) << want.key;
    EXPECT_EQ(got.positions, want.positions) << want.key;
    EXPECT_EQ(got.triangles, want.triangles) << want.key;
    EXPECT_EQ(got.faces, want.faces) << want.key;
    EXPECT_EQ(got.values, want.values) << want.key;
    EXPECT_EQ(got.polylines, want.polylines) << want.key;
    EXPECT_EQ(got.points, want.points) << want.key;
    EXPECT_EQ(got.labels, want.labels) << want.key;
    EXPECT_EQ(got.colour, want.colour) << want.key;
    EXPECT_EQ(got.text, want.text) << want.key;
}

TEST(DeferredSink, ReplayGivesTheCallsTheSinkWouldHaveHad) {
    struct Case {
        const char* name;
        bool wants;
        std::optional<std::size_t> stop_from;
    };
    const std::vector<Case> cases = {
        {"records wanted", true, std::nullopt},
        {"no records", false, std::nullopt},
        {"stop at the second stage", true, 1},
        {"stop at the first stage", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink direct(c.wants);
        direct.stop_from = c.stop_from;
        make_calls(direct);

        DeferredSink deferred(c.wants);
        make_calls(deferred);
        RecordingSink later(c.wants);
        later.stop_from = c.stop_from;
        const Status replayed = deferred.replay(later);

        EXPECT_EQ(replayed.has_value(), !c.stop_from.has_value());
        EXPECT_EQ(later.stages, direct.stages);
        EXPECT_EQ(later.asked, direct.asked);
        ASSERT_EQ(later.records.size(), direct.records.size());
        for (std::size_t i = 0; i < direct.records.size(); ++i) expect_same(later.records[i], direct.records[i]);
    }
}

}  // namespace
}  // namespace quorvane
