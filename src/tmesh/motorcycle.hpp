// Motorcycle tracing of the patch layout: from every singular vertex and seed
// point a trace leaves along each axis direction of the map (and, added by the
// wall laying, from every corner of a held line between its walls); all traces
// advance together, shortest first, one triangle at a time, and each runs until
// it meets another trace, a wall, a singular vertex or trouble (it is lost).
// The wall laying creates the tracer, adds its walls and line-corner traces and
// runs it; the T-mesh assembly turns its nodes and traces into the TMesh.
//
// Positions along a trace and lengths are in map units along the trace's axis.
// Trouble is never an error: lost and unended traces and overlaps are counted
// for the layout to judge. With QUORVANE_DEBUG_LOST set, every lost trace,
// every overlap and every trace left without an end writes one line to the
// standard error stream; the lines never change a result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "math/vec3.hpp"
#include "tmesh/walk.hpp"

namespace quorvane {

struct TraceNode {
    std::optional<uint32_t> vertex;  // present only for a singular node: its vertex
    Vec3 position{};
    double angle = 4.0;  // total angle in quarter turns
    std::array<uint8_t, 4> sides{};  // side slots already taken by arriving traces
    uint8_t on_line = 0;  // a node at a corner of a held line
};

// A place where another trace stopped on this one.
struct Station {
    double position = 0.0;  // along this trace
    uint32_t node = 0;
    uint8_t key = 0;

    friend bool operator==(const Station&, const Station&) = default;
};

struct TraceRecord {
    uint64_t ended = 0;
    uint32_t end_node = 0;
    double end_key = 0.0;  // the key of its arrival at the end node
    std::vector<Station> stations;
    std::vector<Vec3> polyline;     // from the start node's position, one point per step
    std::vector<Crossing> segments;  // one per step of positive length, id = triangle
    uint32_t absorbed = 0;
    uint32_t absorbed_into = 0;  // the trace that stands for this one when absorbed
    uint32_t start_node = 0;
    double start_key = 0.0;  // the rank of its spoke at the start node
    double length = 0.0;     // traced so far
    // Walking state.
    uint64_t triangle = 0;
    Vec2 point{};  // in the chart of `triangle`
    uint64_t steps = 0;
    uint8_t wall = 0;    // laid along held edges
    uint8_t border = 0;  // on the border
    uint8_t curve = 0;   // made of curve edges (walls only)
    uint8_t running = 0;
    uint8_t direction = 0;  // in the chart of `triangle`
};

// The first trace through a vertex (or the wall laid along it, or the first
// trace of a seed), with the corner it went on in and its direction there.
struct VertexPass {
    uint64_t passed = 0;
    double position = 0.0;  // along the passing trace
    uint64_t triangle = 0;
    uint64_t corner = 0;
    uint8_t direction = 0;
    uint32_t trace = 0;
};

// A wall along a half-edge, filled by the wall laying.
struct WallSide {
    uint64_t present = 0;
    double position = 0.0;  // along the wall at the half-edge's start corner
    double factor = 1.0;    // +1 or -1: how the wall position changes along the half-edge
    double length = 0.0;    // the wall's length over this edge
    uint32_t wall = 0;      // the wall's trace number
    uint8_t direction = 0;  // the wall's direction in the chart of the half-edge's triangle
};

// A run of consecutive crossings in one triangle's list that belong to one
// trace and lie along one axis: the run ends before entry `end`, and begins
// where the run before it ends; `low` and `high` bound its start points.
struct CrossingRun {
    Vec2 low{};
    Vec2 high{};
    uint32_t end = 0;
    uint32_t trace = 0;
    uint8_t axis = 0;
};

struct Tracer {
    std::vector<uint32_t> node_of_vertex;               // per vertex, kNone for none
    std::vector<std::vector<Crossing>> triangle_crossings;  // per triangle, id = trace
    std::vector<std::vector<CrossingRun>> crossing_runs;    // per triangle, its crossings in runs
    std::vector<VertexPass> passes;                    // per vertex
    std::vector<WallSide> wall_sides;                  // per half-edge
    std::vector<TraceNode> nodes;
    std::vector<TraceRecord> traces;
    uint64_t off_grid_wall_edges = 0;  // counted by the wall laying
    uint64_t unended_traces = 0;
    uint64_t overlaps = 0;
    uint64_t crossings_tested = 0;  // crossings a step tested one by one for a hit
    const MapWalker* walker = nullptr;
    double length_limit = 0.0;  // L
    bool debug_lost = false;    // QUORVANE_DEBUG_LOST was set when the tracer was made
};

// The tracer with a node and a trace per spoke for every singular vertex that
// no stop half-edge touches. A length limit that is not finite would leave the
// step cap unbounded: it is refused as a numerical failure.
Result<Tracer> new_tracer(const MapWalker& walker, std::span<const uint8_t> singular,
                          std::span<const uint8_t> stop_half_edges, double length_limit);

// Appends a running trace leaving node n along `spoke` with start key k.
void start_trace(Tracer& tracer, uint32_t node, double start_key, const Spoke& spoke);

// A seed node and one trace per spoke for every seed vertex.
void start_seed_traces(Tracer& tracer, std::span<const uint32_t> seeds);

// Advances every running trace, shortest first, until none runs; then counts
// the unended traces.
void run_traces(Tracer& tracer);

// One step of trace r through triangle t from `from` along d over length l,
// arriving at `to`.
void record_trace_step(Tracer& tracer, uint32_t r, uint64_t t, const Vec2& from, uint8_t d, double l,
                       const Vec2& to);

// Ends trace a on trace b at position p along b, arriving with relative
// direction `key`, at surface point x.
void stop_trace_on_trace(Tracer& tracer, uint32_t a, uint32_t b, double p, uint8_t key, const Vec3& x);

// Counts an overlap at singular node n for a trace leaving triangle t through
// corner k along d; gives the arrival key (rank + 0.25, or -0.5 when the
// arrival spoke is not found).
double trace_hits_singularity(Tracer& tracer, uint32_t node, uint64_t t, uint64_t k, uint8_t d);

// Stops trace r without an end.
void lose_trace(Tracer& tracer, uint32_t r, std::string_view reason);

// Appends the stations of a trace run along the same line from the other end,
// counted backwards from `length` of the receiving trace.
void merge_stations(Tracer& tracer, uint32_t into, const std::vector<Station>& stations, double length);

}  // namespace quorvane
