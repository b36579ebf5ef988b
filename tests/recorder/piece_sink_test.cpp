/*
 * Checks the sinks and values that recording is built from. A PieceSink wraps another sink for one
 * piece of several: it puts the piece label before each stage name and the piece suffix after each
 * key, and passes values, the wish for records and the stop answer through unchanged. The inner
 * RecordingSink is held by reference, so what several wrappers send collects in one place. The
 * remaining tests cover the silent sink, the tag of each kind of value and the helpers that build
 * polylines and keys.
 */
#include "recorder/piece_sink.hpp"

#include <gtest/gtest.h>

#include "support/recording_sink.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

TEST(PieceSink, SuffixAndLabel) {
    struct Case {
        uint64_t index;
        uint64_t count;
        const char* suffix;
        const char* label;
    };
    // The index counts from 0 and the suffix uses it as it is, while the label adds 1 for people:
    // index 7 of 12 gives piece-007 and "piece 8 of 12". Three digits is a minimum width, not a
    // limit, so index 1000 is written in full rather than cut.
    const Case cases[] = {
        {0, 3, "piece-000", "piece 1 of 3"},
        {7, 12, "piece-007", "piece 8 of 12"},
        {12, 13, "piece-012", "piece 13 of 13"},
        {999, 1000, "piece-999", "piece 1000 of 1000"},
        {1000, 1001, "piece-1000", "piece 1001 of 1001"},
        {1234, 2000, "piece-1234", "piece 1235 of 2000"},
    };
    RecordingSink inner;
    for (const Case& c : cases) {
        PieceSink sink(c.index, c.count, inner);
        EXPECT_EQ(sink.key_suffix(), c.suffix) << c.index;
        EXPECT_EQ(sink.progress_label(), c.label) << c.index;
    }
}

TEST(PieceSink, RelabelsStagesAndKeys) {
    RecordingSink inner;
    // Declared outside the block below because the first record holds this mesh's address, which
    // is checked after the wrappers are gone.
    TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    {
        PieceSink first(0, 3, inner);
        ASSERT_TRUE(first.progress("layout"));
        PieceSink twelfth(12, 20, inner);
        // The suffix goes at the very end, after layer and name, so the records of one layer share
        // a prefix across pieces.
        twelfth.record("map/surface", RecordValue::Surface{mesh, std::nullopt});
        PieceSink third(3, 20, inner);
        third.record("notes/work mesh", RecordValue::Text{"a note"});
        PieceSink big(1000, 1001, inner);
        big.record("sizing/edge-length", RecordValue::Text{""});
    }
    EXPECT_EQ(inner.stages, std::vector<std::string>{"piece 1 of 3: layout"});
    EXPECT_EQ(inner.keys(), (std::vector<std::string>{"map/surface/piece-012", "notes/work mesh/piece-003",
                                                      "sizing/edge-length/piece-1000"}));
    // The value reaches the inner sink as it came, still referring to the caller's data.
    EXPECT_EQ(inner.records[0].source, &mesh);
    EXPECT_EQ(inner.records[0].tag, 0u);
    EXPECT_FALSE(inner.records[0].values.has_value());
    EXPECT_EQ(inner.records[1].text, "a note");
}

TEST(PieceSink, PassesOnWantsRecordsAndStop) {
    RecordingSink wanting(true);
    RecordingSink refusing(false);
    EXPECT_TRUE(PieceSink(0, 2, wanting).wants_records());
    EXPECT_FALSE(PieceSink(1, 2, refusing).wants_records());

    RecordingSink stopping;
    // Stages count from 0 here: the first call to progress goes through and the second is told to
    // stop.
    stopping.stop_from = 1;
    PieceSink sink(1, 2, stopping);
    EXPECT_TRUE(sink.progress("sizing"));
    const Status stopped = sink.progress("cross field");
    ASSERT_FALSE(stopped);
    // The inner sink's error comes back as it is, with no piece label added.
    EXPECT_EQ(stopped.error(), LibraryError::stopped());
    // The stage that was refused is listed too, since the inner sink notes it before answering.
    EXPECT_EQ(stopping.stages, (std::vector<std::string>{"piece 2 of 2: sizing", "piece 2 of 2: cross field"}));
}

TEST(SilentSink, WantsNothingAndNeverStops) {
    SilentSink sink;
    EXPECT_FALSE(sink.wants_records());
    // Recording without asking first is allowed; the value is dropped.
    sink.record("work/surface", RecordValue::Text{"ignored"});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sink.progress("preprocessing"));
}

TEST(RecordValue, TagsInOrder) {
    // One vertex and no triangles is enough, as the tag depends on the kind of value and not on
    // what it holds.
    TriMesh tri{{{0, 0, 0}}, {}};
    PolyMesh poly;
    // Lines, points and labels are named variables so that they outlive the values built from
    // them, which may refer to the caller's data instead of copying it.
    const std::vector<Polyline> lines{{{0, 0, 0}, {1, 0, 0}}};
    const std::vector<Vec3> points{{1, 2, 3}};
    const std::vector<std::string> labels{"a"};
    EXPECT_EQ(RecordValue(RecordValue::Surface{tri, std::nullopt}).tag(), 0u);
    EXPECT_EQ(RecordValue(RecordValue::Polygons{poly}).tag(), 1u);
    EXPECT_EQ(RecordValue(RecordValue::Lines{lines, {1, 2, 3}}).tag(), 2u);
    // Points with and without labels are both valid values.
    RecordingSink sink;
    sink.record("p/plain", RecordValue::Points{points, std::nullopt, {9, 8, 7}});
    sink.record("p/labelled", RecordValue::Points{points, std::span<const std::string>(labels), {9, 8, 7}});
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].tag, 3u);
    // Missing labels stay missing and do not turn into an empty list.
    EXPECT_FALSE(sink.records[0].labels.has_value());
    EXPECT_EQ(sink.records[1].labels, labels);
    EXPECT_EQ(sink.records[1].colour, (Colour{9, 8, 7}));
    EXPECT_EQ(RecordValue(RecordValue::Text{"t"}).tag(), 4u);
}

TEST(RecordBlocks, SegmentsOutlinesAndKeys) {
    const std::vector<Vec3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The first pair runs from the higher index to the lower. Its segment must start at vertex 2,
    // which shows that pairs are neither sorted nor turned round.
    const std::vector<std::pair<uint32_t, uint32_t>> edges{{2, 0}, {0, 1}};
    const std::vector<Polyline> segments = edge_segments(edges, positions);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (Polyline{{0, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(segments[1], (Polyline{{0, 0, 0}, {1, 0, 0}}));
    // The first corner is repeated at the end to close the outline, so three corners give four
    // points.
    EXPECT_EQ(triangle_outline(positions[0], positions[1], positions[2]),
              (Polyline{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(layer_key("layout", "surface"), "layout/surface");

    // Three positions allow indices 0 to 2; index 3 is just past the end and must throw instead of
    // reading beyond the array.
    const std::vector<std::pair<uint32_t, uint32_t>> broken{{0, 3}};
    EXPECT_THROW(edge_segments(broken, positions), std::logic_error);
}

}  // namespace
}  // namespace quorvane
