// Wall laying and tracing: the lines of the patch layout on one work surface.
// A wall is a held line laid along mesh edges (border edges and held feature
// edges); a traced line is a parameter line of the map drawn by the motorcycle
// tracing from singular vertices, from the corners of walls and from seed
// points until it meets another line.
//
// Around every vertex on a wall the sectors between consecutive wall edges form
// its line star, each sector with its angle in whole quarter turns of the map.
// A vertex where the walls do not just run straight through becomes a node;
// walls are laid from node to node as finished traces, every wall half-edge
// stops the tracing, and traces leave every wall node inside its sectors. The
// T-mesh assembly calls build_walls once per map and turns its outcome into
// the TMesh.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "tmesh/motorcycle.hpp"
#include "tmesh/walk.hpp"

namespace quorvane {

// One entry of a line star.
struct LineSector {
    uint64_t kind = 1;        // 1 a sector beginning at a wall half-edge, 0 the closing entry of an open star
    uint64_t half_edge = 0;   // kind 1: the wall half-edge leaving the vertex where the sector begins
    uint64_t has_twin = 0;    // kind 1: whether half_edge has an opposite; kind 0: always 1
    uint64_t twin = 0;        // kind 1: that opposite; kind 0: the border half-edge arriving at the vertex
    uint64_t turns = 0;       // the sector's angle in quarter turns (at least 1; 0 for the closing entry)
    uint64_t turns_before = 0;  // sum of turns of the earlier entries
    uint32_t far_vertex = 0;    // the other end of the entry's wall edge
};

struct LineStar {
    std::vector<LineSector> sectors;
    uint32_t vertex = 0;
    uint8_t open = 0;  // the rotation reached the border
};

struct WallsOutcome {
    std::vector<TraceNode> nodes;
    std::vector<TraceRecord> traces;
    uint64_t off_grid_wall_edges = 0;  // sides of wall edges whose map step is off the grid directions
    uint64_t unended_traces = 0;
    uint64_t overlaps = 0;
};

// The line stars of every vertex on a stop half-edge: border half-edges first,
// then every stop half-edge, each star rotating counter-clockwise from the
// half-edge it starts at. Exposed for tests; build_walls calls it.
std::vector<LineStar> find_line_stars(const MapWalker& walker, std::span<const uint8_t> stop_half_edges);

// The nodes and traces of one map: singular vertices off the walls, wall nodes,
// walls, traces from wall nodes and seeds, all traced to their ends.
// `singular` is one flag per vertex, `stop_half_edges` and `curve_half_edges`
// one per half-edge, `seeds` one vertex per piece without anything else to
// start from, `length_limit` the trace length limit. Only a length limit that
// is not finite fails (numerical failure); trouble of the traces is counted.
Result<WallsOutcome> build_walls(const MapWalker& walker, std::span<const uint8_t> singular,
                                 std::span<const uint8_t> stop_half_edges, std::span<const uint8_t> curve_half_edges,
                                 std::span<const uint32_t> seeds, double length_limit);

}  // namespace quorvane
