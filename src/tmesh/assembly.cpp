/*
 * Builds a layout of nodes, arcs and patches on a triangle mesh from traces through its
 * parametrization, and measures how well the layout fits. A run marks border and held edges, has
 * build_walls make the traces, cuts those not absorbed into arcs at their stops, and walks along
 * the arcs to find the patches. The walk relies on lists_ and position_, which hold the half-arcs
 * leaving each node in key order and are filled along with the arcs. Half-arc 2a follows arc a
 * forwards and 2a + 1 backwards, so h / 2 is the arc and h ^ 1 the twin.
 */
#include "tmesh/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>

#include "core/internal_failure.hpp"
#include "core/types.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"
#include "tmesh/walls.hpp"

namespace quorvane {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegrees = 57.29577951308232;

// A stop of a trace: where an arc begins or ends.
struct Stop {
    double position = 0.0;
    // The first stop of a trace has no incoming key and the end stop no outgoing one; these stay
    // NaN and do not enter a node's list.
    double outgoing = kNaN;  // key of the arc leaving the node here
    uint32_t node = 0;
    double incoming = kNaN;  // key of the arc arriving here
};

struct KeyedHalf {
    double key = 0.0;
    uint32_t half = 0;
};

void sort_total(std::vector<KeyedHalf>& list) {
    // A plain less-than on NaN keys would break the strict weak ordering that the sort requires.
    // Being stable, the sort leaves equal keys in arc order.
    std::stable_sort(list.begin(), list.end(), [](const KeyedHalf& a, const KeyedHalf& b) { return total_less(a.key, b.key); });
}

// Triangle normal from the edges at corner 0, NaN for a zero-area triangle.
Vec3 unit_normal(const TriMesh& mesh, uint32_t t) {
    const Vec3 n = triangle_area_vector(mesh, t);
    return n / norm(n);
}

double angle_between(const Vec3& a, const Vec3& b) {
    const double c = dot(a, b);
    // Rounding can take the dot product of two parallel unit vectors just past 1, where acos
    // returns NaN, hence the clamp.
    return std::acos(std::fmin(std::fmax(c, -1.0), 1.0)) * kDegrees;
}

double uv_area(const Parametrization& map, uint64_t t) {
    const Vec2 a = map.uv[3 * t];
    const Vec2 b = map.uv[3 * t + 1];
    const Vec2 c = map.uv[3 * t + 2];
    // The sign is kept: (0,0), (1,0), (0,1) give 0.5, and the reverse order gives -0.5, so a
    // folded triangle lowers a sum of areas.
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Finds where a trace goes over a sharp bend of the surface. Angles between the normals of
// successive triangles are gathered into groups of nearby bends, and a group counts as a fold only
// if the surface directions on either side of it differ as well.
std::vector<std::pair<double, double>> find_folds(const TMeshTrace& trace, const TriMesh& mesh) {
    struct Group {
        double start, end, angle_sum, weighted;
    };
    std::vector<Group> groups;
    const auto& crossings = trace.crossings;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        const uint32_t t1 = crossings[i - 1].id;
        const uint32_t t2 = crossings[i].id;
        if (t1 == t2) continue;
        const double angle = angle_between(unit_normal(mesh, t1), unit_normal(mesh, t2));
        if (!std::isfinite(angle) || angle < 10.0) continue;
        const double q = crossings[i].position;
        // Bends of 20 degrees at 1.0 and 1.2 are 0.2 apart and share a group: the angle sum is 40,
        // the weighted sum 20 + 24 = 44, and the fold is placed at 44 / 40 = 1.1. The gap is
        // measured from the latest bend, so a group can grow longer than 0.25.
        if (!groups.empty() && q - groups.back().end <= 0.25) {
            Group& g = groups.back();
            g.end = q;
            g.angle_sum += angle;
            g.weighted += angle * q;
        } else {
            groups.push_back({q, q, angle, angle * q});
        }
    }
    std::vector<std::pair<double, double>> folds;
    for (const Group& g : groups) {
        const SpanNormal before = span_weighted_normal(crossings, mesh, g.start - 0.5, g.start);
        const SpanNormal after = span_weighted_normal(crossings, mesh, g.end, g.end + 0.5);
        if (before.count < 3 || after.count < 3) continue;
        const double angle = angle_between(before.normal, after.normal);
        // The sum adds unsigned angles, so a ripple of 20 degrees up and 20 down reaches 40 with
        // no lasting change of direction. The angle between the averaged normals before and after
        // rejects it.
        if (g.angle_sum >= 30.0 && angle >= 30.0) folds.emplace_back(g.weighted / g.angle_sum, angle);
    }
    return folds;
}

class Assembler {
public:
    Assembler(const WorkSurface& surface, const Singularities& singularities, const Parametrization& map)
        : surface_(surface), mesh_(surface.mesh), singularities_(singularities), map_(map) {}

    Result<TMesh> run(double length_limit) {
        const std::size_t vertices = mesh_.positions.size();
        const std::size_t triangles = mesh_.triangles.size();
        const std::size_t half_edges = 3 * triangles;
        if (map_.uv.size() != half_edges || map_.cut.cut.size() != half_edges ||
            map_.cut.seam_turn.size() != half_edges)
            throw InternalFailure("the map does not fit the work mesh");
        if (singularities_.cross_field.indices.size() != vertices)
            throw InternalFailure("the singularities do not fit the work mesh");

        topology_ = build_topology(mesh_);
        walker_ = build_map_walker(mesh_, topology_, map_.uv, map_.cut.cut, map_.cut.seam_turn);

        std::vector<uint8_t> singular(vertices, 0);
        for (std::size_t v = 0; v < vertices; ++v) singular[v] = singularities_.cross_field.indices[v] != 0 ? 1 : 0;

        // Held edges: the line edges without the guide edges the map let go.
        edge_keys::KeyTable<uint8_t> held(surface_.hard_edges.size());
        for (const VertexPair& e : surface_.hard_edges) held[edge_keys::undirected(e.first, e.second)] = 1;
        // The key is looked up first because indexing adds a missing key, as the loop above relies
        // on; a let-go edge that is not a hard edge must not enter the table.
        for (const VertexPair& e : map_.stats.let_go_edges)
            if (const uint64_t key = edge_keys::undirected(e.first, e.second); held.find(key)) held[key] = 0;
        const auto is_held = [&](uint64_t key) {
            const uint8_t* flag = held.find(key);
            return flag && *flag;
        };
        edge_keys::KeyTable<uint8_t> held_curves(surface_.curve_edges.size());
        for (const CurveEdge& c : surface_.curve_edges) {
            const uint64_t key = edge_keys::undirected(c.edge.first, c.edge.second);
            if (is_held(key)) held_curves[key] = 1;
        }

        std::vector<uint8_t> stop(half_edges, 0);
        std::vector<uint8_t> curve(half_edges, 0);
        std::vector<uint8_t> flagged = singular;
        for (uint32_t h = 0; h < half_edges; ++h) {
            const auto [a, b] = half_edge_endpoints(mesh_, h);
            const uint64_t key = edge_keys::undirected(a, b);
            if (topology_.opposite[h] == kNone || is_held(key)) stop[h] = 1;
            if (stop[h] && held_curves.find(key)) curve[h] = 1;
            // Marking the start vertex is enough: the other end of an inner edge is marked by the
            // opposite half-edge, and that of a border edge by the next half-edge along the
            // border.
            if (stop[h]) flagged[a] = 1;
        }

        // One seed per piece with nothing to start a trace from.
        std::vector<uint32_t> seeds;
        {
            std::vector<uint8_t> reached = flood_triangles_from_vertices(topology_.opposite, mesh_.triangles, flagged);
            std::vector<uint32_t> stack;
            for (uint32_t t = 0; t < triangles; ++t) {
                // What is still unreached belongs to a piece without singular vertex, border or
                // held edge, such as a smooth torus. The flood below marks the whole piece at
                // once, so its other triangles add no further seed.
                if (reached[t]) continue;
                seeds.push_back(mesh_.triangles[t][0]);
                reached[t] = 1;
                stack.push_back(t);
                while (!stack.empty()) {
                    const uint32_t s = stack.back();
                    stack.pop_back();
                    for (uint32_t c = 0; c < 3; ++c) {
                        const uint32_t o = topology_.opposite[3 * s + c];
                        if (o == kNone || reached[o / 3]) continue;
                        reached[o / 3] = 1;
                        stack.push_back(o / 3);
                    }
                }
            }
        }

        auto walls = build_walls(walker_, singular, stop, curve, seeds, length_limit);
        if (!walls) return fail(walls.error());
        WallsOutcome& out = *walls;

        TMesh tm;
        tm.off_grid_wall_edges = out.off_grid_wall_edges;
        tm.unended_traces = out.unended_traces;
        tm.overlaps = out.overlaps;
        // The order matters: build_arcs fills the lists that build_patches and build_nodes read,
        // and count needs the finished nodes, arcs and patches.
        build_arcs(tm, out);
        build_patches(tm, out);
        build_nodes(tm, out);
        build_traces(tm, out);
        count(tm, out);

        tm.folded_triangles = folded_map_triangles(map_).size();
        uint64_t adjacency = 0;
        for (std::size_t v = 0; v < topology_.neighbours.size(); ++v) adjacency += topology_.neighbours[v].size();
        // Each edge appears in the neighbour lists of both its ends, hence the halving: a
        // tetrahedron has 12 entries, so 6 edges, and 4 + 4 - 6 = 2.
        tm.mesh_euler = static_cast<int64_t>(vertices) + static_cast<int64_t>(triangles) -
                        static_cast<int64_t>(adjacency / 2);

        // Final flood, from the flagged vertices and the seeds.
        for (const uint32_t s : seeds) flagged[s] = 1;
        const std::vector<uint8_t> reached = flood_triangles_from_vertices(topology_.opposite, mesh_.triangles, flagged);
        double area = 0.0;
        for (uint64_t t = 0; t < triangles; ++t) {
            if (!reached[t]) {
                ++tm.unreached_triangles;
                continue;
            }
            area += uv_area(map_, t);
        }
        double rect_area = 0.0;
        for (const TMeshPatch& p : tm.patches)
            if (p.tag == 1)
                rect_area += (p.side_lengths[0] + p.side_lengths[2]) * (p.side_lengths[1] + p.side_lengths[3]) / 4.0;
        // Each rectangle counts as the product of its mean opposite sides: lengths 2, 3, 2, 3 give
        // 4 x 6 / 4 = 6. The excess is 0 when the rectangles add up to the map area; patches that
        // are not rectangles are left out of the sum and pull it down.
        tm.area_excess = area > 0.0 ? rect_area / area - 1.0 : 0.0;
        return tm;
    }

private:
    void build_arcs(TMesh& tm, const WallsOutcome& out) {
        lists_.assign(out.nodes.size(), {});
        std::vector<Stop> stops;
        for (uint32_t r = 0; r < out.traces.size(); ++r) {
            const TraceRecord& trace = out.traces[r];
            if (trace.absorbed) continue;
            stops.clear();
            stops.push_back({0.0, trace.start_key, trace.start_node, kNaN});
            std::vector<Station> stations = trace.stations;
            std::stable_sort(stations.begin(), stations.end(),
                             [](const Station& a, const Station& b) { return total_less(a.position, b.position); });
            // A trace passes straight through a station, so the arc arriving there lies two
            // quarter turns from the one leaving: key 0 pairs with 2, and 1 with 3.
            for (const Station& s : stations)
                stops.push_back({s.position, static_cast<double>(s.key), s.node, static_cast<double>((s.key & 3) ^ 2)});
            // Without an end there is no closing stop, so the stretch after the last station
            // yields no arc.
            if (trace.ended) stops.push_back({trace.length, kNaN, trace.end_node, trace.end_key});
            for (std::size_t i = 1; i < stops.size(); ++i) {
                const Stop& s = stops[i - 1];
                const Stop& e = stops[i];
                const auto a = static_cast<uint32_t>(tm.arcs.size());
                TMeshArc arc;
                arc.span = {s.position, e.position};
                arc.nodes = {s.node, e.node};
                arc.length = e.position - s.position;
                arc.trace = r;
                arc.border = trace.border;
                arc.feature = trace.wall;
                arc.curve = trace.curve;
                tm.arcs.push_back(arc);
                detail::check_index(s.node, lists_.size(), "trace_tmesh");
                detail::check_index(e.node, lists_.size(), "trace_tmesh");
                // Both halves are filed at the node they leave from: 2a at the start of the arc,
                // 2a + 1 at its end. That puts each half-arc in one list only, so a single place
                // per half is enough in position_.
                lists_[s.node].push_back({s.outgoing, 2 * a});
                lists_[e.node].push_back({e.incoming, 2 * a + 1});
            }
            if (trace.ended && !trace.absorbed) tm.longest_trace = std::fmax(tm.longest_trace, trace.length);
        }
        position_.assign(2 * tm.arcs.size(), 0);
        for (auto& list : lists_) {
            sort_total(list);
            for (uint32_t i = 0; i < list.size(); ++i) position_[list[i].half] = i;
        }
    }

    uint32_t arrival_node(const TMesh& tm, uint32_t h) const {
        const TMeshArc& arc = tm.arcs[h / 2];
        return h % 2 == 0 ? arc.nodes[1] : arc.nodes[0];
    }

    // Traces the closed loops of half-arcs. On arriving at a node, the walk looks up the twin of
    // the current half in the node's list and leaves by the entry before it, which keeps the same
    // patch on the same side. This maps half-arcs one to one, so each loop returns to its start;
    // the guard catches lists that break this.
    void build_patches(TMesh& tm, const WallsOutcome& out) {
        constexpr uint32_t kUnset = kNone;
        constexpr uint32_t kOutside = kNone - 1;
        const std::size_t halves = 2 * tm.arcs.size();
        std::vector<uint32_t> patch_of(halves, kUnset);
        for (uint32_t h0 = 0; h0 < halves; ++h0) {
            if (patch_of[h0] != kUnset) continue;
            const auto number = static_cast<uint32_t>(tm.patches.size());
            TMeshPatch patch;
            uint32_t h = h0;
            bool outside = false;
            for (std::size_t guard = 0;; ++guard) {
                if (guard > halves) throw InternalFailure("a patch boundary does not close");
                patch_of[h] = number;
                patch.boundary.push_back(h);
                // A border arc has no patch along its backward half, so a loop containing such a
                // half runs round the outside of the mesh. Its halves get kOutside instead of a
                // number, which keeps them from being walked again and leaves the number for the
                // next patch.
                if (h % 2 == 1 && tm.arcs[h / 2].border) outside = true;
                const uint32_t n = arrival_node(tm, h);
                const auto& list = lists_[n];
                const std::size_t k = list.size();
                const std::size_t p = position_[h ^ 1u];
                const KeyedHalf& next = list[(p + k - 1) % k];
                const double a = out.nodes[n].angle;
                // The turn is the angle between the two arcs in quarter turns, wrapped by the
                // node's full angle. With angle 4 and keys 0, 1, 2, arriving by key 0 leaves by
                // key 2: 0 - 2 = -2 becomes 2, straight on. Arriving by key 1 leaves by key 0 with
                // turn 1, a corner. A lone half leaves by itself and keeps turn 0.
                double turn = std::fmod(list[p].key - next.key, a);
                if (k != 1) {
                    if (turn < 0.0) turn += std::fabs(a);
                    else if (turn == 0.0) turn = a;
                }
                uint8_t corner = 0;
                // A turn that is NaN or not a whole number stays 0, which rules the patch out as a
                // rectangle.
                if (std::isfinite(turn) && turn == std::trunc(turn))
                    corner = static_cast<uint8_t>(saturate_u32(std::fmin(std::fmax(turn, 0.0), 255.0)));
                patch.corners.push_back(corner);
                h = next.half;
                if (h == h0) break;
            }
            if (outside) {
                for (const uint32_t b : patch.boundary) patch_of[b] = kOutside;
                continue;
            }
            uint32_t ones = 0;
            bool all_one_or_two = true;
            for (const uint8_t c : patch.corners) {
                if (c == 1) ++ones;
                if (c != 1 && c != 2) all_one_or_two = false;
            }
            if (ones == 4 && all_one_or_two) {
                patch.tag = 1;
                const std::size_t n = patch.corners.size();
                std::size_t first = 0;
                while (patch.corners[first] != 1) ++first;
                std::size_t side = 0;
                // Each corner value belongs to the end of its arc, so summing starts just after
                // the first corner. For corners 2, 1, 1, 2, 1, 1 the sides are arc 2, arcs 3 and
                // 4, arc 5, arcs 0 and 1. The starting corner comes up last, so side reaches 4
                // only after the final addition.
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t pos = (first + 1 + j) % n;
                    patch.side_lengths[side] += tm.arcs[patch.boundary[pos] / 2].length;
                    if (patch.corners[pos] == 1) ++side;
                }
            }
            tm.patches.push_back(std::move(patch));
        }
        for (uint32_t h = 0; h < halves; ++h)
            tm.arcs[h / 2].patches[h % 2] = patch_of[h] == kOutside ? kNone : patch_of[h];
    }

    // Nodes keep the order of the outcome, so the node numbers already stored in the arcs remain
    // valid.
    void build_nodes(TMesh& tm, const WallsOutcome& out) {
        tm.nodes.reserve(out.nodes.size());
        for (uint32_t n = 0; n < out.nodes.size(); ++n) {
            const TraceNode& tn = out.nodes[n];
            TMeshNode node;
            for (const KeyedHalf& kh : lists_[n]) node.halves.push_back(kh.half);
            if (tn.vertex) {
                node.kind = kSingularityNode;
                node.vertex = *tn.vertex;
                node.index = singularities_.cross_field.indices[*tn.vertex];
            } else {
                node.kind = tn.on_line ? kCornerNode : kJunctionNode;
            }
            node.at = tn.position;
            tm.nodes.push_back(std::move(node));
        }
    }

    void build_traces(TMesh& tm, const WallsOutcome& out) {
        tm.traces.reserve(out.traces.size());
        // Absorbed traces are copied too, although they have no arcs, because each arc names its
        // trace by index.
        for (const TraceRecord& r : out.traces) {
            TMeshTrace trace;
            trace.polyline = r.polyline;
            trace.crossings = r.segments;
            trace.feature = r.wall;
            trace.border = r.border;
            if (!trace.feature) trace.folds = find_folds(trace, mesh_);
            tm.traces.push_back(std::move(trace));
        }
    }

    void count(TMesh& tm, const WallsOutcome& out) {
        for (const TMeshNode& n : tm.nodes) {
            if (n.kind == kSingularityNode) ++tm.singularity_nodes;
            if (n.kind == kJunctionNode && n.halves.size() == 3) ++tm.t_junctions;
        }
        for (const TraceRecord& r : out.traces)
            if (!r.wall) ++tm.free_traces;
        tm.node_count = tm.nodes.size();
        tm.arc_count = tm.arcs.size();
        tm.patch_count = tm.patches.size();
        for (const TMeshArc& a : tm.arcs)
            if (a.length < 0.5) ++tm.short_arcs;
        for (const TMeshPatch& p : tm.patches) {
            if (p.tag != 1) continue;
            ++tm.rectangle_count;
            const auto& s = p.side_lengths;
            tm.side_mismatch = std::fmax(tm.side_mismatch, std::fmax(std::fabs(s[0] - s[2]), std::fabs(s[1] - s[3])));
            if (std::fmin(s[0], s[1]) < 0.5) ++tm.short_rectangles;
        }
        // The same formula as mesh_euler on the layout; the two agree when the arcs cut the whole
        // surface into discs.
        tm.layout_euler = static_cast<int64_t>(tm.node_count) - static_cast<int64_t>(tm.arc_count) +
                          static_cast<int64_t>(tm.patch_count);
    }

    const WorkSurface& surface_;
    const TriMesh& mesh_;
    const Singularities& singularities_;
    const Parametrization& map_;
    MeshTopology topology_;
    MapWalker walker_;
    std::vector<std::vector<KeyedHalf>> lists_;  // per node: (key, half-arc), sorted by key
    std::vector<uint32_t> position_;             // per half-arc: its place in its node's list
};

}  // namespace

// Spreads breadth-first across shared edges from the triangles touching a flagged vertex. Marking
// a triangle when it is queued, not when it is taken out, keeps it from being queued twice.
std::vector<uint8_t> flood_triangles_from_vertices(std::span<const uint32_t> opposite,
                                                   std::span<const Triangle> triangles,
                                                   std::span<const uint8_t> flagged) {
    std::vector<uint8_t> reached(triangles.size(), 0);
    std::deque<uint32_t> queue;
    for (uint32_t t = 0; t < triangles.size(); ++t) {
        if (reached[t]) continue;
        const Triangle& tri = triangles[t];
        if (flagged[tri[0]] || flagged[tri[1]] || flagged[tri[2]]) {
            reached[t] = 1;
            queue.push_back(t);
        }
    }
    while (!queue.empty()) {
        const uint32_t t = queue.front();
        queue.pop_front();
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t o = opposite[3 * t + c];
            if (o == kNone || reached[o / 3]) continue;
            reached[o / 3] = 1;
            queue.push_back(o / 3);
        }
    }
    return reached;
}

SpanNormal span_weighted_normal(std::span<const Crossing> crossings, const TriMesh& mesh, double lo, double hi) {
    SpanNormal result;
    Vec3 sum{};
    for (const Crossing& c : crossings) {
        // Only the part inside the window counts: a crossing at 1.0 of length 0.4 has weight 1.4 -
        // 1.2 = 0.2 in the window from 1.2 to 1.7.
        const double overlap = std::fmin(c.position + c.length, hi) - std::fmax(c.position, lo);
        if (!(overlap > 0.0)) continue;
        ++result.count;
        const Vec3 n = triangle_area_vector(mesh, c.id);
        const double len = norm(n);
        if (len > 0.0) sum += (n / len) * overlap;
    }
    const Vec3 unit = sum / norm(sum);
    // With no overlap, or with normals that cancel out, the division is 0 / 0 and the NaN result
    // is reported as not valid with a zero normal.
    result.valid = is_finite(unit);
    result.normal = result.valid ? unit : Vec3{};
    return result;
}

Result<TMesh> trace_tmesh(const WorkSurface& surface, const Singularities& singularities, const Parametrization& map,
                          double length_limit) {
    // The assembler only refers to the arguments and lives for this one call, so its lists start
    // empty each time.
    return Assembler(surface, singularities, map).run(length_limit);
}

}  // namespace quorvane
