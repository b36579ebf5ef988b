/*
 * Feeds a two-triangle square and a small hand-built TMesh to record_layout and
 * record_quantization, then compares the recorded layers. Both send the surface and the traces
 * sorted into cuts, borders and hard edges; the first adds nodes by kind, the second a label per
 * arc. Layers with nothing to show are left out, so the expected key lists depend on which traces
 * and lengths the input holds. The last test calls the helpers directly.
 */
#include "recorder/layout_layers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/recording_sink.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

// Unit square split along the diagonal 0-2, both triangles counter-clockwise seen from above.
WorkSurface square_surface() {
    WorkSurface s;
    s.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    s.mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    return s;
}

// Sets just the line and the two flags that sort a trace into its layer; everything else in the
// trace keeps its default.
TMeshTrace trace(Polyline line, uint8_t border, uint8_t feature) {
    TMeshTrace t;
    t.polyline = std::move(line);
    t.border = border;
    t.feature = feature;
    return t;
}

// Two nodes, one arc between them, and traces of every kind: a cut, a border
// that is also a feature, a hard edge, and a single-point cut left out.
TMesh small_tmesh() {
    TMesh m;
    TMeshNode a, b;
    a.kind = kSingularityNode;
    a.at = {0, 0, 0};
    b.kind = kCornerNode;
    // Three different coordinates, so that the arc's middle (1, 2, 3) would show up a swapped axis
    // or a node taken in place of the midpoint.
    b.at = {2, 4, 6};
    m.nodes = {a, b};
    TMeshArc arc;
    arc.nodes = {0, 1};
    m.arcs = {arc};
    m.traces = {trace({{0, 0, 0}, {1, 0, 0}}, 0, 0), trace({{0, 1, 0}, {1, 1, 0}}, 1, 1),
                trace({{0, 0, 0}, {0, 1, 0}}, 0, 1), trace({{5, 5, 5}}, 0, 0)};
    return m;
}

TEST(LayoutLayers, LayoutLayersByTraceFlagsAndNodeKind) {
    RecordingSink sink;
    // A named variable, because the record keeps the address of the caller's mesh and that address
    // is compared below.
    const WorkSurface surface = square_surface();
    record_layout(sink, surface, small_tmesh());
    EXPECT_EQ(sink.keys(), (std::vector<std::string>{"layout/surface", "layout/cuts", "layout/borders",
                                                     "layout/hard-edges", "layout/singularities", "layout/corners"}));
    EXPECT_EQ(sink.records[0].source, &surface.mesh);
    EXPECT_FALSE(sink.records[0].values);
    ASSERT_EQ(sink.records[1].polylines.size(), 1u);  // the one-point cut is left out
    EXPECT_EQ(sink.records[1].polylines[0], (Polyline{{0, 0, 0}, {1, 0, 0}}));
    EXPECT_EQ(sink.records[1].colour, (Colour{255, 225, 80}));
    EXPECT_EQ(sink.records[2].polylines[0], (Polyline{{0, 1, 0}, {1, 1, 0}}));  // border, though also a feature
    EXPECT_EQ(sink.records[2].colour, (Colour{80, 220, 255}));
    // Two traces have the feature flag, but the one that is also a border has already gone to the
    // borders, which leaves one.
    ASSERT_EQ(sink.records[3].polylines.size(), 1u);
    EXPECT_EQ(sink.records[3].colour, (Colour{255, 140, 40}));
    EXPECT_EQ(sink.records[4].points, (std::vector<Vec3>{{0, 0, 0}}));
    EXPECT_EQ(sink.records[4].colour, (Colour{255, 80, 60}));
    EXPECT_FALSE(sink.records[4].labels);
    EXPECT_EQ(sink.records[5].points, (std::vector<Vec3>{{2, 4, 6}}));
    EXPECT_EQ(sink.records[5].colour, (Colour{120, 230, 120}));
}

TEST(LayoutLayers, QuantizationLabelsEveryArcAtItsMiddle) {
    RecordingSink sink;
    QuantizationResult result;
    // Lengths run parallel to the arcs: one arc, one length.
    result.lengths = {3};
    // The surface here is a temporary that ends with this statement, so the source pointer in the
    // first record must not be followed afterwards.
    record_quantization(sink, square_surface(), small_tmesh(), result);
    EXPECT_EQ(sink.keys(), (std::vector<std::string>{"quantization/surface", "quantization/cuts",
                                                     "quantization/borders", "quantization/hard-edges",
                                                     "quantization/lengths"}));
    const testing::RecordedValue& lengths = sink.records.back();
    // Halfway between the nodes at (0, 0, 0) and (2, 4, 6).
    EXPECT_EQ(lengths.points, (std::vector<Vec3>{{1, 2, 3}}));
    EXPECT_EQ(lengths.labels, (std::vector<std::string>{"3"}));
    EXPECT_EQ(lengths.colour, (Colour{255, 225, 80}));
}

TEST(LayoutLayers, LengthsOfAnotherArcCountOnlyLoseTheLengthLayer) {
    // The mesh has one arc, so no lengths is one too few and two is one too many. In both cases
    // the labels could not be matched to arcs; the call still returns normally and the other
    // layers are kept.
    for (const std::vector<uint32_t>& lengths : {std::vector<uint32_t>{}, std::vector<uint32_t>{3, 4}}) {
        RecordingSink sink;
        QuantizationResult result;
        result.lengths = lengths;
        TMesh m = small_tmesh();
        m.traces.resize(1);  // a cut only: no border or hard-edge layer
        record_quantization(sink, square_surface(), m, result);
        EXPECT_EQ(sink.keys(), (std::vector<std::string>{"quantization/surface", "quantization/cuts"}));
    }
}

TEST(LayoutLayers, NothingForASinkThatWantsNoRecords) {
    RecordingSink sink(false);
    TMesh broken = small_tmesh();
    // Node 7 does not exist among two nodes. Working out arc midpoints would throw, so returning
    // normally shows that the sink is asked before any layer is built.
    broken.arcs[0].nodes = {0, 7};  // never looked at
    record_layout(sink, square_surface(), broken);
    record_quantization(sink, square_surface(), broken, QuantizationResult{});
    EXPECT_TRUE(sink.records.empty());
    // One question per call, not one per layer.
    EXPECT_EQ(sink.asked, 2);
}

TEST(LayoutLayers, HelpersKeepTheirOrderAndRefuseBrokenArcs) {
    // The last value is the largest 32-bit unsigned number; going through a signed type would
    // print -1.
    EXPECT_EQ(length_labels(std::vector<uint32_t>{0, 10, 4294967295u}),
              (std::vector<std::string>{"0", "10", "4294967295"}));
    TMesh m = small_tmesh();
    EXPECT_TRUE(node_positions(m, kJunctionNode).empty());
    // With two nodes the valid indices are 0 and 1, so 2 is the first one out of range.
    m.arcs[0].nodes = {0, 2};
    EXPECT_THROW(arc_midpoints(m), std::logic_error);
}

}  // namespace
}  // namespace quorvane
