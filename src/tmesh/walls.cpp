/*
 * Turns flagged half-edges of a mapped surface into wall traces, then runs other traces against
 * them. find_line_stars groups the wall edges round a vertex into sectors measured in quarter
 * turns. WallLayer gives nodes to the stars that are not straight, lays walls from node to node,
 * and starts traces inside the sectors. Its steps share one Tracer and depend on the order in
 * run(): walls need nodes, and shortcuts need finished walls. build_walls then adds the seed
 * traces, runs them all and hands over the lists.
 */
#include "tmesh/walls.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <optional>
#include <utility>

#include "core/internal_failure.hpp"
#include "core/types.hpp"
#include "math/numbers.hpp"
#include "mesh/topology.hpp"

namespace quorvane {

namespace {

// The half-edge that names the undirected edge of a star entry.
uint64_t key_half_edge(const LineSector& e) {
    // The two ends of an inner edge see half_edge and twin swapped, so the smaller number is a key
    // both agree on. A border edge has one half-edge: half_edge at the end it leaves, twin of the
    // closing entry (kind 0) at the other.
    if (e.kind == 1) return e.has_twin ? std::min(e.half_edge, e.twin) : e.half_edge;
    return e.twin;
}

// Map step of half-edge s in its own triangle's chart.
Vec2 map_vector(const MapWalker& walker, uint64_t s) { return walker.uv[next_half_edge(s)] - walker.uv[s]; }

// Absolute value of the larger component (u on a tie) and the direction code
// of that component's sign: 0 / 1 positive u / v, 2 / 3 negative.
struct Dominant {
    double extent = 0.0;
    double other = 0.0;  // absolute value of the smaller component
    uint8_t direction = 0;
};

// A step of (0.0004, -2) gives extent 2, other 0.0004 and direction 3. A zero step gives extent 0
// and direction 0.
Dominant dominant_of(const Vec2& m) {
    if (std::fabs(m.x) >= std::fabs(m.y)) return {std::fabs(m.x), std::fabs(m.y), static_cast<uint8_t>(m.x >= 0.0 ? 0 : 2)};
    return {std::fabs(m.y), std::fabs(m.x), static_cast<uint8_t>(m.y >= 0.0 ? 1 : 3)};
}

// At an extent of 2 the sideways part may reach 0.002; below an extent of 0.001 the floor of 1e-6
// decides.
bool off_grid(const Dominant& d) { return d.other > std::fmax(0.001 * d.extent, 1e-6); }

// The map angle of corner c of triangle t; a flat corner counts positive.
double corner_angle(const MapWalker& walker, uint64_t t, uint64_t c) {
    const Vec2 p = walker.uv[3 * t + c];
    const Vec2 a = walker.uv[3 * t + (c + 1) % 3] - p;
    const Vec2 b = walker.uv[3 * t + (c + 2) % 3] - p;
    const double cr = cross(a, b);
    // A cross product that is tiny relative to the edge lengths loses its sign, so a corner of
    // nearly 180 degrees gives +pi and not -pi. A clearly negative one keeps it and lowers the
    // sector's sum.
    const double y = std::fabs(cr) > 1e-9 * norm(a) * norm(b) ? cr : std::fabs(cr);
    return std::atan2(y, dot(a, b));
}

class WallLayer {
public:
    WallLayer(Tracer& tracer, std::span<const uint8_t> stop, std::span<const uint8_t> curve,
              std::span<const uint8_t> singular)
        : tr_(tracer), walker_(*tracer.walker), stop_(stop), curve_(curve), singular_(singular) {}

    void run() {
        stars_ = find_line_stars(walker_, stop_);
        star_of_vertex_.assign(walker_.mesh->positions.size(), {});
        // A vertex can have several stars, for instance where separate fans of triangles touch,
        // hence a list.
        for (uint32_t s = 0; s < stars_.size(); ++s) star_of_vertex_[stars_[s].vertex].push_back(s);
        node_of_star_.assign(stars_.size(), kNone);
        // Sized per half-edge, but an edge is marked and looked up just at the slot of its
        // key_half_edge.
        walled_.assign(stop_.size(), 0);
        make_star_nodes();
        lay_walls();
        add_shortcuts();
        start_wall_node_traces();
    }

private:
    void add_star_node(uint32_t s, uint8_t on_line) {
        const LineStar& star = stars_[s];
        uint64_t angle = 0;
        for (const LineSector& e : star.sectors) angle += e.turns;
        // The outside of an open star counts as two turns: a straight border point gets 2 + 2 = 4,
        // like a full turn inside, and a right-angled border corner gets 1 + 2 = 3.
        if (star.open) angle += 2;
        TraceNode node;
        if (singular_[star.vertex] && !star.open) node.vertex = star.vertex;
        node.position = walker_.mesh->positions[star.vertex];
        node.angle = static_cast<double>(angle);
        node.on_line = on_line;
        node_of_star_[s] = static_cast<uint32_t>(tr_.nodes.size());
        tr_.nodes.push_back(node);
    }

    void make_star_nodes() {
        for (uint32_t s = 0; s < stars_.size(); ++s) {
            const LineStar& star = stars_[s];
            const auto& e = star.sectors;
            // Straight means two turns on one side and two turns, or the border, on the other. An
            // open star's second entry is the closing one with no turns, so just the first is
            // checked there. Line ends, bends and junctions get nodes.
            const bool straight = e.size() == 2 && e[0].turns == 2 && (star.open || e[1].turns == 2);
            if (!straight) add_star_node(s, 1);
        }
    }

    void lay_walls() {
        std::deque<std::pair<uint32_t, uint32_t>> work;
        for (uint32_t s = 0; s < stars_.size(); ++s)
            if (node_of_star_[s] != kNone)
                for (uint32_t i = 0; i < stars_[s].sectors.size(); ++i) work.emplace_back(s, i);
        for (;;) {
            while (!work.empty()) {
                const auto [s, i] = work.front();
                work.pop_front();
                const LineSector& e = stars_[s].sectors[i];
                // A wall is usually queued from both its ends; the second finds it walled and is
                // dropped. A closing entry is passed over because its border edge is a kind 1
                // entry at the other end.
                if (e.kind == 1 && !walled_[key_half_edge(e)]) lay_wall(s, i);
            }
            // A closed line without any corner gets one node at its first star.
            bool found = false;
            // With the queue empty, an edge still free lies on a line that meets no node. One such
            // line is queued and laid before the next search, so its other stars are no longer
            // free by then.
            for (uint32_t s = 0; s < stars_.size() && !found; ++s) {
                if (node_of_star_[s] != kNone) continue;
                const auto& sectors = stars_[s].sectors;
                for (uint32_t i = 0; i < sectors.size(); ++i) {
                    if (sectors[i].kind != 1 || walled_[key_half_edge(sectors[i])]) continue;
                    add_star_node(s, 0);
                    const LineSector& first = sectors[0];
                    const bool first_free = first.kind == 1 && !walled_[key_half_edge(first)];
                    // One entry is enough: the walk goes round the line and ends at the node just
                    // added.
                    work.emplace_back(s, first_free ? 0 : i);
                    found = true;
                    break;
                }
            }
            if (!found) break;
        }
    }

    void lay_wall(uint32_t star, uint32_t entry) {
        // This index goes into passes and wall_sides during the walk, but the trace is pushed at
        // the end. Nothing else may be pushed to traces in between.
        const auto w = static_cast<uint32_t>(tr_.traces.size());
        TraceRecord wall;
        wall.start_node = node_of_star_[star];
        // Keys count quarter turns from the star's first entry: sectors of 1, 1 and 2 turns have
        // keys 0, 1 and 2.
        wall.start_key = static_cast<double>(stars_[star].sectors[entry].turns_before);
        wall.wall = 1;
        // The border and curve flags start set and are cleared by the first edge that fails them,
        // so they describe the whole wall.
        wall.border = 1;
        wall.curve = 1;
        double position = 0.0;
        uint32_t a = stars_[star].vertex;
        uint32_t s_at = star;
        uint32_t e_at = entry;
        // Bounded by the number of wall half-edges: each step walls one edge.
        for (std::size_t guard = 0; guard <= stop_.size(); ++guard) {
            const LineSector e = stars_[s_at].sectors[e_at];
            walled_[key_half_edge(e)] = 1;
            if (e.kind != 1 && !e.has_twin) throw InternalFailure("a spoke has a side");
            const bool forwards = e.kind == 1;
            const uint64_t side = forwards ? e.half_edge : e.twin;
            const Dominant dom = dominant_of(map_vector(walker_, side));
            // A closing entry has no half-edge leaving the vertex, so its border half-edge is read
            // backwards: ^ 2 swaps 0 with 2 and 1 with 3, and the vertex is at the half-edge's far
            // corner.
            const uint8_t direction = forwards ? dom.direction : static_cast<uint8_t>(dom.direction ^ 2);
            const uint64_t corner = forwards ? side % 3 : (side % 3 + 1) % 3;
            const uint64_t triangle = side / 3;
            wall.segments.push_back(
                {walker_.uv[3 * triangle + corner], dom.extent, position, static_cast<uint32_t>(triangle), direction});
            // The first wall to reach a vertex keeps the record.
            if (!tr_.passes[a].passed) tr_.passes[a] = VertexPass{1, position, triangle, corner, direction, w};
            const double end = position + dom.extent;

            if (e.kind == 1) {
                const Dominant own = dominant_of(map_vector(walker_, e.half_edge));
                tr_.wall_sides[e.half_edge] = WallSide{1, position, 1.0, own.extent, w, own.direction};
                if (off_grid(own)) ++tr_.off_grid_wall_edges;
            }
            if (e.has_twin) {
                const Dominant own = dominant_of(map_vector(walker_, e.twin));
                // A side holds the wall position at the start of its own half-edge and the sign of
                // change along it. For an edge from 3 to 5 the half-edge gets 3 and +1, the twin 5
                // and -1. The flipped direction makes the twin's side point along the wall too.
                tr_.wall_sides[e.twin] =
                    WallSide{1, end, -1.0, own.extent, w, static_cast<uint8_t>(own.direction ^ 2)};
                // Both sides of an inner edge are tested, so one edge can add two to the count.
                if (off_grid(own)) ++tr_.off_grid_wall_edges;
            }
            // A closing entry stands for a border edge.
            if (e.kind == 1 && e.has_twin) wall.border = 0;
            if (!curve_[e.kind == 1 ? e.half_edge : e.twin]) wall.curve = 0;
            wall.polyline.push_back(walker_.mesh->positions[a]);
            position = end;

            const uint32_t b = e.far_vertex;
            const uint64_t key = key_half_edge(e);
            uint32_t f_star = kNone;
            uint32_t f_entry = 0;
            // Finds the entry by which the wall arrives at b. It is matched by edge key, since b
            // may have several stars and a star several entries.
            for (const uint32_t s : star_of_vertex_[b]) {
                const auto& sectors = stars_[s].sectors;
                for (uint32_t i = 0; i < sectors.size(); ++i)
                    if (key_half_edge(sectors[i]) == key) {
                        f_star = s;
                        f_entry = i;
                        break;
                    }
                if (f_star != kNone) break;
            }
            if (f_star == kNone) throw InternalFailure("a wall edge is listed at both its ends");
            if (node_of_star_[f_star] == kNone) {
                // The wall runs straight through b.
                s_at = f_star;
                // A star without a node has exactly two entries, as make_star_nodes gave nodes to
                // the others, so the wall leaves by the entry it did not arrive by.
                e_at = f_entry == 0 ? 1 : 0;
                a = b;
                continue;
            }
            if (!tr_.passes[b].passed) tr_.passes[b] = VertexPass{1, end, triangle, corner, direction, w};
            wall.polyline.push_back(walker_.mesh->positions[b]);
            wall.ended = 1;
            // For a closed line this is the start node again.
            wall.end_node = node_of_star_[f_star];
            wall.end_key = static_cast<double>(stars_[f_star].sectors[f_entry].turns_before);
            wall.length = end;
            wall.running = 0;
            wall.direction = 0;
            tr_.traces.push_back(std::move(wall));
            return;
        }
        throw InternalFailure("a wall does not end");
    }

    // A triangle whose two edges carry one wall stops traces on that wall at
    // its third edge, seen from the neighbour across it. One pass over the
    // walls as laid: shortcuts are not combined with each other.
    void add_shortcuts() {
        // A copy made before any change, so a shortcut added below is not taken for a laid wall by
        // a later triangle.
        std::vector<uint8_t> laid(tr_.wall_sides.size());
        for (std::size_t h = 0; h < laid.size(); ++h) laid[h] = tr_.wall_sides[h].present ? 1 : 0;
        const std::size_t triangles = walker_.mesh->triangles.size();
        constexpr std::array<std::array<uint64_t, 3>, 3> kPairs{{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}};
        for (uint64_t t = 0; t < triangles; ++t)
            for (const auto& [i, j, k] : kPairs) {
                const uint64_t h1 = 3 * t + i;
                const uint64_t h2 = 3 * t + j;
                if (!laid[h1] || !laid[h2]) continue;
                const WallSide first = tr_.wall_sides[h1];
                const WallSide second = tr_.wall_sides[h2];
                if (first.wall != second.wall) continue;
                const uint32_t o = walker_.opposite[3 * t + k];
                if (o == kNone || tr_.wall_sides[o].present) continue;
                // Edges i and j lead from corner i to corner k, and o runs between the same
                // corners the same way. It can therefore take the first side's position and factor
                // with the summed length: two lengths of 1 from position 3 cover 3 to 5.
                tr_.wall_sides[o] =
                    WallSide{1, first.position, first.factor, second.length + first.length, first.wall, first.direction};
            }
    }

    // A sector of n turns gets up to n - 1 traces, at the quarter turns strictly between its
    // walls. With 3 turns, turns_before 4 and d0 = 3, it tries directions 0 and 1 with keys 5 and
    // 6.
    void start_wall_node_traces() {
        for (uint32_t s = 0; s < stars_.size(); ++s) {
            if (node_of_star_[s] == kNone) continue;
            for (const LineSector& e : stars_[s].sectors) {
                if (e.kind != 1) continue;
                const uint8_t d0 = dominant_of(map_vector(walker_, e.half_edge)).direction;
                // The first corner round the vertex from the wall that owns a
                // direction holds the spoke of the sector's first turn with it;
                // past a whole turn (a sector of more than four, at a cone
                // round a line corner) that is the spoke four turns back, or
                // the wall itself. Those spokes are found from the one a turn
                // before them instead.
                std::optional<Spoke> before;
                for (uint64_t u = 1; u < e.turns; ++u) {
                    std::optional<Spoke> spoke;
                    if (u < 4) {
                        const auto d = static_cast<uint8_t>((d0 + u) % 4);
                        spoke = direction_corner(walker_, e.half_edge / 3, e.half_edge % 3, d);
                    } else if (before) {
                        const auto d = static_cast<uint8_t>((before->direction + 1) % 4);
                        spoke = direction_corner(walker_, before->triangle, before->corner, d);
                    }
                    before = spoke;
                    // A turn without an owning corner starts no trace. From the fourth turn on
                    // this also ends the sector's search, since `before` stays empty.
                    if (!spoke) continue;
                    start_trace(tr_, node_of_star_[s], static_cast<double>(e.turns_before + u), *spoke);
                }
            }
        }
    }

    Tracer& tr_;
    const MapWalker& walker_;
    std::span<const uint8_t> stop_;
    std::span<const uint8_t> curve_;
    std::span<const uint8_t> singular_;
    std::vector<LineStar> stars_;
    std::vector<std::vector<uint32_t>> star_of_vertex_;
    std::vector<uint32_t> node_of_star_;
    std::vector<uint8_t> walled_;
};

}  // namespace

std::vector<LineStar> find_line_stars(const MapWalker& walker, std::span<const uint8_t> stop_half_edges) {
    const std::size_t half_edges = stop_half_edges.size();
    std::vector<uint8_t> visited(half_edges, 0);
    std::vector<LineStar> stars;
    constexpr double kQuarter = std::numbers::pi / 2.0;
    // The first pass takes the border half-edges. Stars are walked counter-clockwise, so an open
    // one must begin at its most clockwise edge or it would miss the sectors before it. The second
    // pass picks up the closed stars.
    for (int pass = 0; pass < 2; ++pass)
        for (uint64_t start = 0; start < half_edges; ++start) {
            if (!stop_half_edges[start] || visited[start]) continue;
            if (pass == 0 && walker.opposite[start] != kNone) continue;
            LineStar star;
            star.vertex = walker.mesh->triangles[start / 3][start % 3];
            uint64_t h = start;
            uint64_t running = 0;
            // Each sector starts at a distinct wall half-edge leaving the vertex.
            for (std::size_t guard = 0; guard <= half_edges; ++guard) {
                visited[h] = 1;
                double sum = 0.0;
                uint64_t t = h / 3;
                uint64_t c = h % 3;
                uint64_t g = 0;
                for (std::size_t steps = 0;; ++steps) {
                    if (steps > half_edges) throw InternalFailure("a vertex fan does not close");
                    sum += corner_angle(walker, t, c);
                    g = 3 * t + (c + 2) % 3;
                    const uint32_t o = walker.opposite[g];
                    if (stop_half_edges[g] || o == kNone) break;
                    t = o / 3;
                    c = o % 3;
                }
                // A sum of 93 degrees makes 1 turn and 176 makes 2. A sector of 20 degrees would
                // round to 0 but is held at 1, so that no two entries of a star share a key.
                const uint64_t turns = std::max<uint64_t>(1, saturate_u64(std::round(sum / kQuarter)));
                const uint32_t twin = walker.opposite[h];
                const uint32_t far = walker.mesh->triangles[h / 3][(h % 3 + 1) % 3];
                star.sectors.push_back({1, h, twin != kNone ? 1u : 0u, twin == kNone ? 0u : twin, turns, running, far});
                running += turns;
                const uint32_t og = walker.opposite[g];
                if (og == kNone) {
                    const uint32_t from = walker.mesh->triangles[g / 3][g % 3];
                    // The closing entry stores the incoming border half-edge as its twin, has no
                    // turns of its own, and takes the star's total as its key.
                    star.sectors.push_back({0, 0, 1, g, 0, running, from});
                    star.open = 1;
                    break;
                }
                // The other side of the edge that ended this sector leaves the same vertex and
                // starts the next one.
                h = og;
                if (h == start) break;
                if (guard == half_edges) throw InternalFailure("a line star does not close");
            }
            stars.push_back(std::move(star));
        }
    return stars;
}

Result<WallsOutcome> build_walls(const MapWalker& walker, std::span<const uint8_t> singular,
                                 std::span<const uint8_t> stop_half_edges, std::span<const uint8_t> curve_half_edges,
                                 std::span<const uint32_t> seeds, double length_limit) {
    if (curve_half_edges.size() != stop_half_edges.size())
        throw InternalFailure("curve flags do not match the half-edges");
    auto made = new_tracer(walker, singular, stop_half_edges, length_limit);
    if (!made) return fail(made.error());
    Tracer& tracer = *made;
    // Walls go first so that wall_sides is complete before run_traces.
    WallLayer(tracer, stop_half_edges, curve_half_edges, singular).run();
    start_seed_traces(tracer, seeds);
    run_traces(tracer);
    // The tracer ends with this call, so its lists are moved out.
    return WallsOutcome{std::move(tracer.nodes), std::move(tracer.traces), tracer.off_grid_wall_edges,
                        tracer.unended_traces, tracer.overlaps};
}

}  // namespace quorvane
