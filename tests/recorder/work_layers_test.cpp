/*
 * Checks which layers the recorder functions send to a sink for one small work surface, and in
 * what order. Each test builds the surface with small_surface, passes it to the recorder functions
 * together with a RecordingSink, and then looks at the keys, tags, polylines or values the sink
 * kept. Whether the sink wants records is part of the contract, so the last tests use a refusing
 * sink, directly or behind a PieceSink, to see what is skipped.
 */
#include "recorder/work_layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recorder/piece_sink.hpp"
#include "support/recording_sink.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A unit square of two triangles with per-vertex curvature and sizes set by
// hand, and two hard edges (one of them against the vertex order).
WorkSurface small_surface() {
    // k1, k2 and size_factors run parallel to the four positions, one entry per vertex. Vertex 1
    // has one NaN curvature and vertex 3 has two, so both the partly and the wholly undefined case
    // occur.
    WorkSurface s;
    s.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    s.mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    s.hard_edges = {{0, 1}, {3, 2}};
    s.k1 = {-3.0, kNaN, 0.25, kNaN};
    s.k2 = {2.0, -0.5, -1.0, kNaN};
    s.size_factors = {1.0, 0.5, 2.0, 1.5};
    s.bend = {0.9, 0.9, 0.9, 0.9};  // the surface's own bend, which the bend layer does not show
    return s;
}

const Polyline kFirstEdge{{0, 0, 0}, {1, 0, 0}};
const Polyline kSecondEdge{{0, 1, 0}, {1, 1, 0}};
const Colour kOrange{255, 140, 40};

// The bend of a vertex is the larger of |k1| and |k2|, leaving out NaN: vertex 0 gives max(3, 2) =
// 3, vertex 1 has only |-0.5| = 0.5, and vertex 3 has nothing left and stays NaN.
TEST(WorkLayers, VertexBendTakesTheLargerMagnitudeIgnoringNaN) {
    const std::vector<double> bend = vertex_bend(small_surface());
    ASSERT_EQ(bend.size(), 4u);
    EXPECT_EQ(bend[0], 3.0);
    EXPECT_EQ(bend[1], 0.5);
    EXPECT_EQ(bend[2], 1.0);
    EXPECT_TRUE(std::isnan(bend[3]));

    WorkSurface short_lists = small_surface();
    // k2 now holds three entries against four in k1; lists of unequal length must throw.
    short_lists.k2.pop_back();
    EXPECT_THROW(vertex_bend(short_lists), std::logic_error);
}

TEST(WorkLayers, WorkSurfaceLayersInOrder) {
    const WorkSurface s = small_surface();
    RecordingSink sink;
    record_work_surface(sink, s);
    EXPECT_EQ(sink.asked, 1);
    ASSERT_EQ(sink.keys(),
              (std::vector<std::string>{"work/surface", "work/hard-edges", "curvature/bend", "curvature/hard-edges"}));

    const auto& surface = sink.records[0];
    EXPECT_EQ(surface.tag, 0u);
    // The record points at the caller's mesh and not at a copy, so the surface has to outlive the
    // records.
    EXPECT_EQ(surface.source, &s.mesh);
    EXPECT_FALSE(surface.values.has_value());

    for (int i : {1, 3}) {
        const auto& edges = sink.records[i];
        EXPECT_EQ(edges.tag, 2u);
        EXPECT_EQ(edges.colour, kOrange);
        EXPECT_EQ(edges.polylines, (std::vector<Polyline>{kFirstEdge, kSecondEdge}));
    }

    const auto& bend = sink.records[2];
    EXPECT_EQ(bend.tag, 0u);
    EXPECT_EQ(bend.source, &s.mesh);
    ASSERT_TRUE(bend.values.has_value());
    ASSERT_EQ(bend.values->size(), 4u);
    EXPECT_EQ((*bend.values)[0], 3.0);
    EXPECT_EQ((*bend.values)[1], 0.5);
}

TEST(WorkLayers, WithoutHardEdgesOnlyTheSurfaces) {
    WorkSurface s = small_surface();
    s.hard_edges.clear();
    RecordingSink sink;
    record_work_surface(sink, s);
    EXPECT_EQ(sink.keys(), (std::vector<std::string>{"work/surface", "curvature/bend"}));
    record_sizing(sink, s);
    EXPECT_EQ(sink.keys().back(), "sizing/edge-length");
    EXPECT_EQ(sink.records.size(), 3u);
}

TEST(WorkLayers, SizingLayers) {
    const WorkSurface s = small_surface();
    RecordingSink sink;
    record_sizing(sink, s);
    ASSERT_EQ(sink.keys(), (std::vector<std::string>{"sizing/edge-length", "sizing/hard-edges"}));
    EXPECT_EQ(sink.records[0].values, s.size_factors);
    EXPECT_EQ(sink.records[0].source, &s.mesh);
    EXPECT_EQ(sink.records[1].polylines, (std::vector<Polyline>{kFirstEdge, kSecondEdge}));
}

TEST(WorkLayers, SameSourcesSameRecords) {
    const WorkSurface s = small_surface();
    RecordingSink a;
    RecordingSink b;
    record_work_surface(a, s);
    record_work_surface(b, s);
    ASSERT_EQ(a.keys(), b.keys());
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        EXPECT_EQ(a.records[i].polylines, b.records[i].polylines);
        // Only the presence of values is compared: the bend of vertex 3 is NaN, which is unequal
        // to itself, so comparing the lists could fail for identical runs.
        EXPECT_EQ(a.records[i].values.has_value(), b.records[i].values.has_value());
    }
}

// A sink that wants no records is asked once per recorder function and gets
// nothing; nothing is built for it either: the surface's curvature and size
// lists here are too short to build the layers from, which would fail.
TEST(WorkLayers, RefusingSinkGetsNothingAndNothingIsComputed) {
    WorkSurface s = small_surface();
    s.k1.clear();
    s.k2.clear();
    s.size_factors.clear();
    RecordingSink sink(false);
    EXPECT_NO_THROW(record_work_surface(sink, s));
    EXPECT_NO_THROW(record_sizing(sink, s));
    EXPECT_EQ(sink.asked, 2);
    EXPECT_TRUE(sink.records.empty());

    // A sink that wants them would have had the broken lists built.
    RecordingSink wanting;
    EXPECT_THROW(record_work_surface(wanting, s), std::logic_error);
    EXPECT_THROW(record_sizing(wanting, s), std::logic_error);
}

TEST(WorkLayers, HardEdgeLayerDoesNotAsk) {
    const WorkSurface s = small_surface();
    RecordingSink sink(false);
    // This function writes without asking, so the record arrives although the sink refuses; a
    // caller that cares must ask first.
    record_hard_edges_layer(sink, "layout", s);
    EXPECT_EQ(sink.asked, 0);
    EXPECT_EQ(sink.keys(), std::vector<std::string>{"layout/hard-edges"});
}

TEST(WorkLayers, UnderAPieceSink) {
    const WorkSurface s = small_surface();
    RecordingSink caller;
    // The first argument, padded to three digits, ends up behind each key: 2 becomes piece-002.
    PieceSink piece(2, 5, caller);
    record_sizing(piece, s);
    EXPECT_EQ(caller.keys(), (std::vector<std::string>{"sizing/edge-length/piece-002", "sizing/hard-edges/piece-002"}));

    RecordingSink refusing(false);
    PieceSink quiet(2, 5, refusing);
    // The refusal has to pass through the wrapper to the recorder function.
    record_work_surface(quiet, s);
    EXPECT_TRUE(refusing.records.empty());
}

}  // namespace
}  // namespace quorvane
