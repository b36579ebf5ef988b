#include "tmesh/motorcycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/shapes.hpp"
#include "tmesh/flat_map.hpp"

namespace quorvane {
namespace {

using testing::FlatMap;

// A grid whose columns are shifted up by a quarter per column: the line v = j
// from vertex (0, j) passes no vertex before (4, j - 1).
TriMesh sheared_grid(int nx, int ny) {
    TriMesh mesh = testing::square_grid(nx, ny, 1.0);
    for (Vec3& p : mesh.positions) p.y += 0.25 * p.x;
    return mesh;
}

uint32_t grid_vertex(int nx, int i, int j) { return static_cast<uint32_t>(j * (nx + 1) + i); }

class DebugLost {
public:
    explicit DebugLost(bool on) {
        if (on) setenv("QUORVANE_DEBUG_LOST", "1", 1);
        else unsetenv("QUORVANE_DEBUG_LOST");
    }
    ~DebugLost() { unsetenv("QUORVANE_DEBUG_LOST"); }
};

Tracer make_tracer(const FlatMap& map, double length_limit, const std::vector<uint32_t>& singular_vertices = {}) {
    std::vector<uint8_t> singular(map.mesh.positions.size(), 0);
    for (uint32_t v : singular_vertices) singular[v] = 1;
    const std::vector<uint8_t> stop(3 * map.mesh.triangles.size(), 0);
    auto tracer = new_tracer(map.walker, singular, stop, length_limit);
    EXPECT_TRUE(tracer.has_value());
    return std::move(*tracer);
}

// A node at vertex v (no singular mark) and a trace leaving it along map
// direction d; returns the trace number.
uint32_t start_from(Tracer& tracer, uint32_t v, uint8_t d) {
    const auto node = static_cast<uint32_t>(tracer.nodes.size());
    tracer.nodes.push_back({std::nullopt, tracer.walker->mesh->positions[v], 4.0, {}, 0});
    for (const Spoke& s : vertex_spokes(*tracer.walker, v))
        if (s.direction == d) {
            start_trace(tracer, node, d, s);
            return static_cast<uint32_t>(tracer.traces.size() - 1);
        }
    ADD_FAILURE() << "no spoke " << int(d) << " at vertex " << v;
    return kNone;
}

std::vector<Station> stations_of(const TraceRecord& r) { return r.stations; }

TEST(Motorcycle, HeadOnTracesMeetAtOneJunction) {
    FlatMap map(sheared_grid(4, 2));
    Tracer tracer = make_tracer(map, 100);
    const uint32_t a = start_from(tracer, grid_vertex(4, 0, 1), 0);
    const uint32_t b = start_from(tracer, grid_vertex(4, 4, 0), 2);
    run_traces(tracer);
    const TraceRecord& ta = tracer.traces[a];
    const TraceRecord& tb = tracer.traces[b];
    ASSERT_TRUE(ta.ended && tb.ended);
    ASSERT_EQ(tracer.nodes.size(), 3u);
    EXPECT_EQ(ta.end_node, 2u);
    EXPECT_EQ(tb.end_node, 2u);
    // The trace run into ends with key 2 (side 2); the mover takes slot 0.
    EXPECT_EQ(std::min(ta.end_key, tb.end_key), 0.0);
    EXPECT_EQ(std::max(ta.end_key, tb.end_key), 2.0);
    EXPECT_TRUE(ta.stations.empty() && tb.stations.empty());
    EXPECT_NEAR(ta.length + tb.length, 4.0, 1e-9);
    EXPECT_EQ(tracer.nodes[2].sides, (std::array<uint8_t, 4>{1, 0, 1, 0}));
    EXPECT_NEAR(tracer.nodes[2].position.y, 1.0, 1e-12);
    EXPECT_EQ(tracer.overlaps, 0u);
    EXPECT_EQ(tracer.unended_traces, 0u);
}

TEST(Motorcycle, SideHitsLeaveStationsAndShareTheirNode) {
    // A runs along v = 2; B comes up and C comes down the edge line u = 1 and
    // both reach the line after A has passed.
    FlatMap map(sheared_grid(4, 4));
    Tracer tracer = make_tracer(map, 100);
    const uint32_t a = start_from(tracer, grid_vertex(4, 0, 2), 0);
    const uint32_t b = start_from(tracer, grid_vertex(4, 1, 0), 1);
    const uint32_t c = start_from(tracer, grid_vertex(4, 1, 4), 3);
    run_traces(tracer);
    ASSERT_EQ(tracer.nodes.size(), 4u);  // three starts and one junction
    const uint32_t j = 3;
    EXPECT_EQ(stations_of(tracer.traces[a]), (std::vector<Station>{{1.0, j, 0}}));
    EXPECT_TRUE(tracer.traces[b].ended);
    EXPECT_EQ(tracer.traces[b].end_node, j);
    EXPECT_EQ(tracer.traces[b].end_key, 3.0);  // from the right of A's way forward
    EXPECT_NEAR(tracer.traces[b].length, 1.75, 1e-12);
    EXPECT_TRUE(tracer.traces[c].ended);
    EXPECT_EQ(tracer.traces[c].end_node, j);  // within 4e-6 of B's station: no new node
    EXPECT_EQ(tracer.traces[c].end_key, 1.0);
    EXPECT_NEAR(tracer.traces[c].length, 2.25, 1e-12);
    EXPECT_EQ(tracer.nodes[j].sides, (std::array<uint8_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(tracer.overlaps, 0u);
    // A runs on to the border corner (4, 1), where no corner owns +u.
    EXPECT_FALSE(tracer.traces[a].ended);
    EXPECT_NEAR(tracer.traces[a].length, 4.0, 1e-9);
    EXPECT_EQ(tracer.unended_traces, 1u);
}

// A trace caught in a fold runs to and fro and leaves thousands of crossings
// in a few triangles. The steps of other traces there pass over such crowds
// whole when no crossing in them can stop the step, and end where they would
// without them.
TEST(Motorcycle, CrowdsOfCrossingsOutOfReachArePassedOverWhole) {
    FlatMap map(sheared_grid(4, 4));
    const auto trace_all = [&](bool crowded) {
        Tracer tracer = make_tracer(map, 100);
        const uint32_t a = start_from(tracer, grid_vertex(4, 0, 2), 0);
        const uint32_t b = start_from(tracer, grid_vertex(4, 1, 0), 1);
        const uint32_t c = start_from(tracer, grid_vertex(4, 1, 4), 3);
        // A lost trace; crowded, with crossings far outside every step's
        // reach, along both axes, in every triangle.
        const uint32_t x = start_from(tracer, grid_vertex(4, 3, 3), 0);
        tracer.traces[x].running = 0;
        if (crowded) {
            for (uint64_t t = 0; t < map.mesh.triangles.size(); ++t)
                for (int k = 0; k < 2000; ++k)
                    record_trace_step(tracer, x, t, Vec2{50.0, 60.0}, static_cast<uint8_t>(k / 1000), 0.5,
                                      Vec2{50.0, 60.0});
        }
        run_traces(tracer);
        return std::tuple{std::move(tracer), a, b, c};
    };
    const auto [plain, pa, pb, pc] = trace_all(false);
    const auto [crowded, a, b, c] = trace_all(true);
    for (const auto& [p, q] : {std::pair{pa, a}, std::pair{pb, b}, std::pair{pc, c}}) {
        EXPECT_EQ(crowded.traces[q].ended, plain.traces[p].ended);
        EXPECT_EQ(crowded.traces[q].end_node, plain.traces[p].end_node);
        EXPECT_EQ(crowded.traces[q].end_key, plain.traces[p].end_key);
        EXPECT_EQ(crowded.traces[q].length, plain.traces[p].length);
        EXPECT_EQ(crowded.traces[q].stations, plain.traces[p].stations);
    }
    // Two runs of 1,000 per triangle, none of them tested one by one.
    EXPECT_EQ(crowded.crossings_tested, plain.crossings_tested);
}

TEST(Motorcycle, LaterTraceThroughAPassedVertexStopsOnTheFirst) {
    FlatMap map(testing::square_grid(4, 4, 1.0));
    Tracer tracer = make_tracer(map, 100);
    const uint32_t a = start_from(tracer, grid_vertex(4, 0, 2), 0);
    const uint32_t b = start_from(tracer, grid_vertex(4, 2, 0), 1);
    run_traces(tracer);
    ASSERT_EQ(tracer.nodes.size(), 3u);
    EXPECT_EQ(tracer.passes[grid_vertex(4, 2, 2)].trace, a);
    EXPECT_EQ(stations_of(tracer.traces[a]), (std::vector<Station>{{2.0, 2, 0}}));
    EXPECT_TRUE(tracer.traces[b].ended);
    EXPECT_EQ(tracer.traces[b].end_node, 2u);
    EXPECT_EQ(tracer.traces[b].end_key, 3.0);
    EXPECT_EQ(tracer.nodes[2].position, (Vec3{2, 2, 0}));
    EXPECT_EQ(tracer.traces[b].polyline.back(), (Vec3{2, 2, 0}));
}

TEST(Motorcycle, TracesMeetingAlongASpokeAreJoined) {
    // Two neighbouring singular vertices on one grid line: the trace from the
    // first reaches the second before the second's trace back along that line
    // has moved, and absorbs it.
    FlatMap map(testing::square_grid(4, 4, 1.0));
    const uint32_t left = grid_vertex(4, 1, 2), right = grid_vertex(4, 2, 2);
    Tracer tracer = make_tracer(map, 100, {left, right});
    ASSERT_EQ(tracer.nodes.size(), 2u);
    ASSERT_EQ(tracer.traces.size(), 8u);
    EXPECT_EQ(tracer.nodes[0].vertex, left);
    EXPECT_EQ(tracer.nodes[0].angle, 4.0);
    const std::vector<Spoke> right_spokes = vertex_spokes(map.walker, right);
    uint32_t along = kNone, back = kNone;
    for (uint32_t r = 0; r < 8; ++r) {
        const TraceRecord& t = tracer.traces[r];
        if (t.start_node == 0 && t.direction == 0) along = r;
        if (t.start_node == 1 && right_spokes[static_cast<std::size_t>(t.start_key)].direction == 2) back = r;
    }
    ASSERT_NE(along, kNone);
    ASSERT_NE(back, kNone);
    run_traces(tracer);
    const TraceRecord& t = tracer.traces[along];
    EXPECT_TRUE(t.ended);
    EXPECT_EQ(t.end_node, 1u);
    EXPECT_EQ(t.end_key, tracer.traces[back].start_key);
    EXPECT_DOUBLE_EQ(t.length, 1.0);
    EXPECT_TRUE(tracer.traces[back].absorbed);
    EXPECT_EQ(tracer.traces[back].absorbed_into, along);
    EXPECT_FALSE(tracer.traces[back].ended);
    // The second node's +v trace leaves through the triangle in which the
    // joining trace's last crossing ends at the node: it runs into that end at
    // once, which is running into the singularity (one overlap). The other
    // five traces run off the grid.
    uint32_t blocked = kNone;
    for (uint32_t r = 0; r < 8; ++r)
        if (r != along && tracer.traces[r].ended) blocked = r;
    ASSERT_NE(blocked, kNone);
    EXPECT_EQ(tracer.traces[blocked].start_node, 1u);
    EXPECT_EQ(right_spokes[static_cast<std::size_t>(tracer.traces[blocked].start_key)].direction, 1);
    EXPECT_EQ(tracer.traces[blocked].end_node, 1u);
    EXPECT_EQ(tracer.traces[blocked].length, 0.0);
    EXPECT_EQ(tracer.overlaps, 1u);
    EXPECT_EQ(tracer.unended_traces, 5u);
}

TEST(Motorcycle, MergedStationsCountBackwards) {
    FlatMap map(testing::square_grid(1, 1, 1.0));
    Tracer tracer = make_tracer(map, 100);
    start_from(tracer, 0, 0);
    merge_stations(tracer, 0, {{2.0, 5, 0}, {9.5, 6, 1}, {12.0, 7, 6}}, 10.0);
    EXPECT_EQ(stations_of(tracer.traces[0]), (std::vector<Station>{{8.0, 5, 2}, {0.5, 6, 3}, {0.0, 7, 0}}));
}

TEST(Motorcycle, SingularityArrivalsCountOverlaps) {
    DebugLost debug(true);
    FlatMap map(testing::square_grid(2, 2, 1.0));
    Tracer tracer = make_tracer(map, 100, {4});
    ::testing::internal::CaptureStderr();
    // Arriving at vertex 4 (corner 2 of t0) going +v: the reverse direction is
    // the spoke 4 -> 1, owned by the neighbouring corner across t0's edge 1 -> 4.
    const double key = trace_hits_singularity(tracer, 0, 0, 2, 1);
    // A corner two steps from the owner of the reverse direction finds nothing.
    const double lost = trace_hits_singularity(tracer, 0, 4, 1, 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::vector<Spoke> spokes = vertex_spokes(map.walker, 4);
    std::size_t rank = 0;
    while (rank < spokes.size() && spokes[rank].direction != 3) ++rank;
    EXPECT_EQ(key, static_cast<double>(rank) + 0.25);
    EXPECT_EQ(lost, -0.5);
    EXPECT_EQ(tracer.overlaps, 2u);
    EXPECT_EQ(err, "overlap A: a trace runs into singularity 0 at (+1.0000, +1.0000, +0.0000), rank Some(" +
                       std::to_string(rank) +
                       ")\n"
                       "overlap A: a trace runs into singularity 0 at (+1.0000, +1.0000, +0.0000), rank None\n");
}

// The collision rules of one trace stopping on another, all on one straight
// trace B of length 10 that starts at node 0 (start key 1) and has a station
// at 4 (node 1).
TEST(Motorcycle, StopOnTraceRuleTable) {
    enum class State { Running, Ended, Lost, Absorbed };
    struct Case {
        std::string name;
        State state;
        double p;
        uint8_t key;
        uint32_t node;  // 3 is a new junction
        double slot;
        uint64_t overlaps;
        std::vector<Station> stations;  // of B, or of C when B is absorbed into C
        bool b_ends_at_junction;
    };
    const std::vector<Station> base = {{4.0, 1, 0}};
    const std::vector<Case> cases = {
        {"at a station, within 4e-6", State::Running, 4.0 + 3e-6, 1, 1, 3, 0, base, false},
        {"at the start node", State::Running, 2e-6, 1, 0, 0, 0, base, false},
        {"at the end node of an ended trace", State::Ended, 10.0 - 3e-6, 2, 2, 1, 0, base, false},
        {"into the head of a running trace", State::Running, 10.0, 2, 3, 0, 0, base, true},
        {"onto the head from the side", State::Running, 10.0, 1, 3, 3, 0, {{4.0, 1, 0}, {10.0, 3, 0}}, false},
        {"into the end of a lost trace", State::Lost, 10.0, 2, 3, 0, 1, {{4.0, 1, 0}, {10.0, 3, 0}}, false},
        {"along the middle", State::Running, 6.0, 2, 3, 0, 1, {{4.0, 1, 0}, {6.0, 3, 0}}, false},
        {"across the middle from the left", State::Running, 6.0, 3, 3, 1, 0, {{4.0, 1, 0}, {6.0, 3, 0}}, false},
        {"on an absorbed trace, counted from the other end", State::Absorbed, 3.0, 1, 3, 1, 0,
         {{7.0, 3, 0}}, false},
    };
    FlatMap map(testing::square_grid(2, 2, 1.0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracer tracer = make_tracer(map, 100);
        for (int i = 0; i < 3; ++i) tracer.nodes.push_back({});
        TraceRecord b;
        b.start_node = 0;
        b.start_key = 1;
        b.length = 10;
        b.stations = base;
        b.running = c.state == State::Running;
        if (c.state == State::Ended) {
            b.ended = 1;
            b.end_node = 2;
            b.end_key = 3;
        }
        TraceRecord other = b;  // C, which absorbed B
        other.stations.clear();
        other.running = 1;
        if (c.state == State::Absorbed) {
            b.absorbed = 1;
            b.absorbed_into = 2;
        }
        tracer.traces = {b, TraceRecord{}, other};
        tracer.traces[1].running = 1;
        stop_trace_on_trace(tracer, 1, 0, c.p, c.key, {1, 2, 0});
        const TraceRecord& a = tracer.traces[1];
        EXPECT_TRUE(a.ended);
        EXPECT_FALSE(a.running);
        EXPECT_EQ(a.end_node, c.node);
        EXPECT_EQ(a.end_key, c.slot);
        EXPECT_EQ(tracer.overlaps, c.overlaps);
        EXPECT_EQ(tracer.nodes.size(), c.node == 3 ? 4u : 3u);
        const TraceRecord& met = tracer.traces[c.state == State::Absorbed ? 2 : 0];
        EXPECT_EQ(met.stations, c.stations);
        EXPECT_EQ(met.ended && met.end_node == 3 && met.end_key == 2.0, c.b_ends_at_junction);
        if (c.node == 3) {
            EXPECT_EQ(tracer.nodes[3].position, (Vec3{1, 2, 0}));
            EXPECT_FALSE(tracer.nodes[3].vertex);
        }
    }
}

TEST(Motorcycle, TwoArrivalsAtOneSideCountOneOverlap) {
    DebugLost debug(true);
    FlatMap map(testing::square_grid(1, 1, 1.0));
    Tracer tracer = make_tracer(map, 100);
    tracer.nodes.push_back({});
    tracer.traces.resize(3);
    tracer.traces[0].length = 10;
    for (TraceRecord& r : tracer.traces) r.running = 1;
    ::testing::internal::CaptureStderr();
    stop_trace_on_trace(tracer, 1, 0, 6.0, 1, {1, 2, 0});
    stop_trace_on_trace(tracer, 2, 0, 6.0 + 1e-6, 1, {1, 2, 0});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tracer.traces[1].end_node, tracer.traces[2].end_node);
    EXPECT_EQ(tracer.traces[0].stations.size(), 1u);
    EXPECT_EQ(tracer.overlaps, 1u);
    EXPECT_EQ(err, "overlap B: trace 2 stops on trace 0 at (+1.0000, +2.0000, +0.0000) where key 3 is taken\n");
}

struct LostRun {
    std::vector<double> lengths;
    std::vector<uint64_t> steps;
    uint64_t unended = 0;
    std::string err;
};

// Seed traces on a grid whose map is turned by 30 degrees: every trace runs
// off an edge of the border.
LostRun seed_traces_on_rotated_grid(bool debug_on) {
    DebugLost debug(debug_on);
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    FlatMap map(testing::square_grid(4, 4, 1.0),
                [&](const Vec3& p) { return Vec2{c * p.x - s * p.y, s * p.x + c * p.y}; });
    Tracer tracer = make_tracer(map, 100);
    const std::vector<uint32_t> seeds = {grid_vertex(4, 2, 2)};
    ::testing::internal::CaptureStderr();
    start_seed_traces(tracer, seeds);
    EXPECT_EQ(tracer.nodes.size(), 1u);
    EXPECT_EQ(tracer.traces.size(), 4u);
    EXPECT_EQ(tracer.passes[seeds[0]].trace, 0u);
    run_traces(tracer);
    LostRun run;
    run.err = ::testing::internal::GetCapturedStderr();
    for (const TraceRecord& r : tracer.traces) {
        EXPECT_FALSE(r.ended || r.running);
        run.lengths.push_back(r.length);
        run.steps.push_back(r.steps);
    }
    run.unended = tracer.unended_traces;
    EXPECT_EQ(tracer.overlaps, 0u);
    return run;
}

TEST(Motorcycle, LostTracesOnARotatedGrid) {
    const LostRun quiet = seed_traces_on_rotated_grid(false);
    const LostRun loud = seed_traces_on_rotated_grid(true);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.unended, 4u);
    for (double length : quiet.lengths) EXPECT_NEAR(length, 2.0 / std::cos(std::numbers::pi / 6), 1e-9);
    // The diagnostic lines change nothing.
    EXPECT_EQ(loud.lengths, quiet.lengths);
    EXPECT_EQ(loud.steps, quiet.steps);
    EXPECT_EQ(loud.unended, quiet.unended);

    std::istringstream lines(loud.err);
    std::string line;
    const std::string point = R"(\([+-]\d+\.\d{3}, [+-]\d+\.\d{3}, [+-]\d+\.\d{3}\))";
    const std::regex lost("lost trace [0-3]: no triangle across the edge, length 2\\.3, \\d+ steps, at " + point);
    const std::regex no_end("no end: trace [0-3], running false, wall false, length 2\\.3, \\d+ steps, at " + point);
    int lost_lines = 0, no_end_lines = 0;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, lost)) ++lost_lines;
        else if (std::regex_match(line, no_end)) ++no_end_lines;
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    EXPECT_EQ(lost_lines, 4);
    EXPECT_EQ(no_end_lines, 4);
}

TEST(Motorcycle, TooLongTracesAreLostWhenNextTaken) {
    DebugLost debug(true);
    FlatMap map(testing::square_grid(4, 4, 1.0));
    Tracer tracer = make_tracer(map, 0.5);
    const std::vector<uint32_t> seeds = {grid_vertex(4, 2, 2)};
    ::testing::internal::CaptureStderr();
    start_seed_traces(tracer, seeds);
    run_traces(tracer);
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const TraceRecord& r : tracer.traces) {
        EXPECT_EQ(r.length, 1.0);  // one step, then lost before the second
        EXPECT_EQ(r.steps, 2u);
    }
    EXPECT_EQ(tracer.unended_traces, 4u);
    EXPECT_NE(err.find("lost trace 0: too long, length 1.0, 2 steps, at (+"), std::string::npos);
}

TEST(Motorcycle, ZeroAdvanceLoopsEndAtTheStepCap) {
    // The second triangle is folded over the first in the map: the trace
    // bounces across their shared edge without advancing, so only the step cap
    // trunc(64 L) + 1024 ends it.
    TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
    FlatMap map(std::move(mesh), [](const Vec3& p) {
        return p.x == 1 && p.y == 1 ? Vec2{0.2, 0.2} : Vec2{p.x, p.y};
    });
    for (const double limit : {1.0, 2.5}) {
        SCOPED_TRACE(limit);
        Tracer tracer = make_tracer(map, limit);
        const uint32_t r = start_from(tracer, 0, 1);
        tracer.traces[r].point = {0, 0.5};
        tracer.traces[r].direction = 0;
        run_traces(tracer);
        EXPECT_FALSE(tracer.traces[r].running || tracer.traces[r].ended);
        EXPECT_EQ(tracer.traces[r].length, 0.5);
        EXPECT_EQ(tracer.traces[r].steps, static_cast<uint64_t>(std::trunc(64 * limit)) + 1024 + 1);
        EXPECT_EQ(tracer.traces[r].segments.size(), 1u);  // zero-length steps leave no crossing
    }
}

TEST(Motorcycle, NonFiniteLengthLimitIsRefused) {
    FlatMap map(testing::square_grid(1, 1, 1.0));
    const std::vector<uint8_t> singular(4, 0), stop(6, 0);
    for (const double limit : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        const auto tracer = new_tracer(map.walker, singular, stop, limit);
        ASSERT_FALSE(tracer.has_value());
        EXPECT_EQ(tracer.error().kind, ErrorKind::Numerical);
        EXPECT_EQ(tracer.error().text(), "numerical failure: trace length limit " +
                                             std::string(std::isnan(limit) ? "NaN" : "inf") + " is not finite");
    }
}

TEST(Motorcycle, SingularVerticesOnStopEdgesStartNothing) {
    FlatMap map(testing::square_grid(2, 2, 1.0));
    std::vector<uint8_t> singular(9, 0), stop(24, 0);
    singular[4] = singular[0] = 1;
    stop[0] = 1;  // t0's half-edge 0 -> 1 touches vertex 0 only
    const auto tracer = new_tracer(map.walker, singular, stop, 10);
    ASSERT_TRUE(tracer.has_value());
    ASSERT_EQ(tracer->nodes.size(), 1u);
    EXPECT_EQ(tracer->nodes[0].vertex, 4u);
    EXPECT_EQ(tracer->node_of_vertex[4], 0u);
    EXPECT_EQ(tracer->node_of_vertex[0], kNone);
    EXPECT_EQ(tracer->traces.size(), 4u);
    for (uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(tracer->traces[r].start_key, double(r));
        EXPECT_EQ(tracer->traces[r].polyline, (std::vector<Vec3>{{1, 1, 0}}));
        EXPECT_EQ(tracer->traces[r].point, (Vec2{1, 1}));
    }
}

}  // namespace
}  // namespace quorvane
