/*
 * Grows axis-parallel traces through the map, one triangle at a time and shortest first, until
 * they meet something. new_tracer and start_seed_traces create nodes and traces, and run_traces
 * then takes them from a queue keyed by length. A step looks for recorded crossings in its
 * triangle, records its own part and leaves through an edge or a corner. Traces share the Tracer:
 * its crossings, vertex passes and wall sides show where a trace must stop, and its nodes and
 * stations hold the meetings. Starting traces must exist before run_traces fills the queue.
 */
#include "tmesh/motorcycle.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <queue>
#include <string>

#include "core/internal_failure.hpp"
#include "core/types.hpp"
#include "math/numbers.hpp"

namespace quorvane {

namespace {

constexpr double kNear = 1e-6;      // collision tolerance in map units
constexpr double kAtStation = 4e-6;  // positions this close name the same place on a trace

// Fixed decimals with the sign always written ("{:+.3}").
std::string signed_fixed(double value, int decimals) {
    const std::string text = format_fixed(value, decimals);
    if (std::isnan(value) || text.front() == '-') return text;
    return "+" + text;
}

std::string point_text(const Vec3& p, int decimals) {
    std::string text = "(";
    text += signed_fixed(p.x, decimals);
    text += ", ";
    text += signed_fixed(p.y, decimals);
    text += ", ";
    text += signed_fixed(p.z, decimals);
    text += ")";
    return text;
}

void debug_line(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Clamp whose result becomes a station position: a bound or a value that is not
// a number is a broken invariant of the tracing. With hi below lo the upper
// bound wins.
double clamp_position(double x, double lo, double hi) {
    // fmax and fmin ignore a NaN operand and would return a bound, so the broken value would pass
    // unnoticed without this test.
    if (std::isnan(x) || std::isnan(lo) || std::isnan(hi))
        throw InternalFailure("a trace position is not a number");
    return std::fmin(std::fmax(x, lo), hi);
}

// Quarter turns from `other` to `d`: 0 is the same direction, 2 the opposite one, 1 and 3 cross
// it. For d = 0 and other = 3, -3 & 3 gives 1.
uint8_t relative_key(uint8_t d, uint8_t other) { return static_cast<uint8_t>((d - other) & 3); }

// trunc(v) of a key clamped to 0..255.
uint8_t key_base(double key) {
    // Arrival keys at singular nodes can lie between or before the spokes: 2.25 becomes 2 and -0.5
    // becomes 0.
    return static_cast<uint8_t>(saturate_u32(clamp_position(key, 0.0, 255.0)));
}

// Clearing `running` makes run_traces skip a queue entry still waiting for this trace. Setting
// `ended` tells later arrivals that the trace's length is final and its end node can be used.
void end_trace(TraceRecord& trace, uint32_t node, double key) {
    trace.running = 0;
    trace.ended = 1;
    trace.end_node = node;
    trace.end_key = key;
}

struct QueueEntry {
    double key;
    uint32_t trace;
};

// Orders the priority queue so that it yields the smallest key (IEEE total
// order), ties going to the smaller trace number.
struct LaterFirst {
    // The standard queue yields its greatest element, so this returns true when `a` has to come
    // out after `b`. The total order keeps the comparison consistent even for a NaN key.
    bool operator()(const QueueEntry& a, const QueueEntry& b) const {
        if (total_less(b.key, a.key)) return true;
        if (total_less(a.key, b.key)) return false;
        return a.trace > b.trace;
    }
};

using TraceQueue = std::priority_queue<QueueEntry, std::vector<QueueEntry>, LaterFirst>;

// A recorded crossing that the current step runs into.
struct Hit {
    double distance = 0.0;
    // A copy, because stop_at_hit appends to the crossings of the same triangle before it reads
    // this one, and a reference could dangle once the vector grows.
    Crossing crossing;
    bool perpendicular = false;
};

class TraceStepper {
public:
    TraceStepper(Tracer& tracer, TraceQueue& queue) : tr_(tracer), walker_(*tracer.walker), queue_(queue) {
        // Steps of length zero do not bring a trace nearer to its length limit, so a separate cap
        // on the steps guarantees an end. A limit of 800 allows 51200 + 1024 = 52224 steps; the
        // addition saturates instead of wrapping.
        const double scaled = 64.0 * tracer.length_limit;
        const uint64_t base = saturate_u64(scaled);
        constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
        step_cap_ = base > kMax - 1024 ? kMax : base + 1024;
    }

    // Moves trace `r` through its current triangle. Afterwards it has ended, is lost, or waits in
    // the queue with its new length, so that shorter traces move first.
    void advance(uint32_t r) {
        TraceRecord& trace = tr_.traces[r];
        const bool first_step = trace.steps == 0;
        ++trace.steps;
        if (tr_.length_limit < trace.length || trace.steps > step_cap_) {
            lose_trace(tr_, r, "too long");
            return;
        }
        const uint64_t t = trace.triangle;
        const Vec2 from = trace.point;
        const uint8_t d = trace.direction;
        const TriangleExit x = triangle_exit(walker_, t, from, d);
        if (x.kind == TriangleExit::kNoWayOut) {
            lose_trace(tr_, r, "no way out of the triangle");
            return;
        }
        // The test comes before the step is recorded, so a blocked trace leaves a crossing that
        // stops at the obstacle and cannot block others beyond it.
        if (const auto hit = find_hit(r, t, from, d, x.advance, first_step)) {
            stop_at_hit(r, t, from, d, *hit);
            return;
        }
        // Recording comes before leaving, because the vertex passes, the joins and the queue all
        // read the length that includes this step.
        record_trace_step(tr_, r, t, from, d, x.advance, x.point);
        if (x.kind == TriangleExit::kEdge)
            leave_through_edge(r, t, d, x);
        else
            leave_through_corner(r, t, x.index, d);
    }

private:
    // Finds the nearest recorded crossing within `a` ahead of `p`. Distances along the axis of
    // travel `ax` are multiplied by the sign `s`, so that ahead is positive for both directions of
    // travel.
    std::optional<Hit> find_hit(uint32_t r, uint64_t t, const Vec2& p, uint8_t d, double a,
                                bool first_step) const {
        const int ax = d % 2;
        const int other = 1 - ax;
        const double s = coord(direction_vector(d), ax);
        std::optional<Hit> best;
        const std::vector<Crossing>& crossings = tr_.triangle_crossings[t];
        // A run is passed over whole when none of its crossings can stop
        // the step: the trace's own crossings along its own axis never do,
        // and the bounds of a run's start points rule it out when even they
        // fail the tests below (the differences to p round monotonically). A
        // trace that runs to and fro through a triangle, and one caught where
        // another did, pass over its many crossings a run at a time.
        uint32_t begin = 0;
        for (const CrossingRun& run : tr_.crossing_runs[t]) {
            const uint32_t end = run.end;
            bool passed_over = false;
            // A crossing at right angles has a constant coordinate along `ax`, so the bounds of
            // the starts cover the whole run. Moving up from 2 with a = 1, a run whose starts lie
            // between 5 and 6 is 3 to 4 ahead and is passed over.
            if (run.axis != ax) {
                const double a0 = (coord(run.low, ax) - coord(p, ax)) * s;
                const double a1 = (coord(run.high, ax) - coord(p, ax)) * s;
                passed_over = std::fmax(a0, a1) < -kNear || std::fmin(a0, a1) > a + kNear;
            } else {
                passed_over = run.trace == r || coord(run.low, other) - coord(p, other) > kNear ||
                              coord(run.high, other) - coord(p, other) < -kNear;
            }
            if (passed_over) {
                begin = end;
                continue;
            }
            tr_.crossings_tested += end - begin;
            for (uint32_t i = begin; i < end; ++i) {
                const Crossing& c = crossings[i];
                // Traces leaving the same node do not block one another at first.
                if (first_step && c.position == 0.0 && c.start == p) continue;
                const Vec2 e = direction_vector(c.direction);
                Hit hit{0.0, c, false};
                if (c.direction % 2 != ax) {
                    // `along` is how far ahead the crossing's line lies, `across` how far from the
                    // crossing's start it is met. From (0, 1) towards +x with a = 3, a crossing
                    // from (2, 0) towards +y of length 2 gives along 2 and across 1, a hit at
                    // distance 2.
                    const double along = (coord(c.start, ax) - coord(p, ax)) * s;
                    const double across = (coord(p, other) - coord(c.start, other)) * coord(e, other);
                    if (!(-kNear <= along && along <= a + kNear && -kNear <= across && across <= c.length + kNear))
                        continue;
                    hit.distance = std::fmin(std::fmax(along, 0.0), a);
                    hit.perpendicular = true;
                } else {
                    if (c.id == r || std::fabs(coord(p, other) - coord(c.start, other)) > kNear) continue;
                    // On the same line the stretches have to overlap by more than kNear, so traces
                    // that merely touch end to end do not block. With a = 3, a crossing from 5
                    // ahead back to 1 ahead overlaps in [1, 3] and is hit at 1.
                    const double near = (coord(c.start, ax) - coord(p, ax)) * s;
                    const double far = near + c.length * coord(e, ax) * s;
                    const double lo = std::fmax(std::fmin(near, far), 0.0);
                    const double hi = std::fmin(std::fmax(near, far), a);
                    if (!(hi - lo > kNear)) continue;
                    hit.distance = lo;
                }
                // A later crossing wins when it is nearer by more than kNear. Within that
                // tolerance a perpendicular one replaces a parallel one, so that a plain crossing
                // is preferred to an overlap along the line.
                if (!best || hit.distance < best->distance - kNear ||
                    (hit.perpendicular && !best->perpendicular && hit.distance <= best->distance + kNear))
                    best = hit;
            }
            begin = end;
        }
        return best;
    }

    void stop_at_hit(uint32_t r, uint64_t t, const Vec2& p, uint8_t d, const Hit& hit) {
        const Vec2 dir = direction_vector(d);
        const Vec2 stop = p + hit.distance * dir;
        // The trace is first carried up to the obstacle, so its length, point and polyline already
        // end where the node will lie.
        record_trace_step(tr_, r, t, p, d, hit.distance, stop);

        const Crossing& c = hit.crossing;
        const int b = c.direction % 2;
        const double e = coord(direction_vector(c.direction), b);
        uint32_t other = c.id;
        // The offset from the crossing's start is added to the trace position of that start: a
        // crossing that begins at position 7 and is met 1 further on gives 8. The clamp removes
        // what the hit tolerance lets stick out.
        double position = c.position + clamp_position((coord(stop, b) - coord(c.start, b)) * e, 0.0, c.length);
        uint8_t key = relative_key(d, c.direction);
        // An absorbed trace lies reversed inside the one that took it over. With a length of 10,
        // position 3 becomes 7 and key 1 becomes 3. The trace named afterwards is not absorbed
        // itself, so stop_trace_on_trace does not convert a second time.
        if (tr_.traces[other].absorbed) {
            other = tr_.traces[other].absorbed_into;
            const double len = tr_.traces[other].length;
            position = clamp_position(len - position, 0.0, len);
            key ^= 2;
        }

        // At the start or the end of the other trace there may be a singular
        // node: running into it counts as running into the singularity.
        const TraceRecord& target = tr_.traces[other];
        uint32_t node = kNone;
        if (position <= kAtStation)
            node = target.start_node;
        else if (target.ended && position >= target.length - kAtStation)
            node = target.end_node;
        if (node != kNone && tr_.nodes[node].vertex && !tr_.nodes[node].on_line) {
            // The singularity's key is looked up from a triangle corner, so the corner with the
            // largest barycentric weight at the stop is taken. Equal weights go to the later
            // corner.
            const auto w = map_barycentric(walker_, t, stop);
            uint64_t corner = 0;
            for (uint64_t k = 1; k < 3; ++k)
                if (!total_less(w[k], w[corner])) corner = k;
            const double arrival = trace_hits_singularity(tr_, node, t, corner, d);
            end_trace(tr_.traces[r], node, arrival);
            return;
        }
        stop_trace_on_trace(tr_, r, other, position, key, map_point_position(walker_, t, stop));
    }

    void leave_through_edge(uint32_t r, uint64_t t, uint8_t d, const TriangleExit& x) {
        const uint64_t h = 3 * t + x.index;
        // The wall side turns the fraction along the edge into a position on the wall trace:
        // position 10, factor -1, length 4 and fraction 0.25 give 9.
        if (const WallSide& wall = tr_.wall_sides[h]; wall.present) {
            stop_trace_on_trace(tr_, r, wall.wall, wall.position + x.fraction * wall.factor * wall.length,
                                relative_key(d, wall.direction), map_point_position(walker_, t, x.point));
            return;
        }
        const auto across = cross_edge(walker_, t, x.index, x.fraction, d);
        if (!across) {
            lose_trace(tr_, r, "no triangle across the edge");
            return;
        }
        TraceRecord& trace = tr_.traces[r];
        // Triangle, point and direction change together, since the point and the direction are
        // expressed in the map coordinates of their own triangle.
        trace.triangle = across->triangle;
        trace.point = across->point;
        trace.direction = across->direction;
        queue_.push({trace.length, r});
    }

    void leave_through_corner(uint32_t r, uint64_t t, uint64_t k, uint8_t d) {
        const uint32_t v = walker_.mesh->triangles[t][k];
        const uint32_t n = tr_.node_of_vertex[v];
        if (n == kNone) {
            pass_vertex(r, t, k, d, v);
            return;
        }
        // The direction is reversed to find the spoke the trace came in along. The rank of that
        // spoke is also the start key new_tracer gave the trace leaving along it, which is how
        // join_on_spoke finds the partner.
        if (const auto& vertex = tr_.nodes[n].vertex) {
            // Arriving along a spoke from which a still running trace left: the
            // two run one line from its two ends and are joined.
            if (const auto spoke = near_direction_corner(walker_, t, k, d ^ 2)) {
                const std::vector<Spoke> spokes = vertex_spokes(walker_, *vertex);
                for (std::size_t rank = 0; rank < spokes.size(); ++rank) {
                    if (!(spokes[rank] == *spoke)) continue;
                    if (join_on_spoke(r, n, static_cast<double>(rank))) return;
                    break;
                }
            }
        }
        const double arrival = trace_hits_singularity(tr_, n, t, k, d);
        end_trace(tr_.traces[r], n, arrival);
    }

    // Joins trace `r` with the running trace that left node `n` along the spoke `rank`: `r` keeps
    // the whole line and takes over the partner's stations. False means there is no such trace, it
    // has stopped, or it is `r` itself, and the caller then counts an overlap.
    bool join_on_spoke(uint32_t r, uint32_t n, double rank) {
        for (uint32_t q = 0; q < tr_.traces.size(); ++q) {
            const TraceRecord& candidate = tr_.traces[q];
            // Comparing the doubles exactly is sound here, as both ranks are converted from whole
            // spoke indices.
            if (candidate.wall || candidate.start_node != n || candidate.start_key != rank) continue;
            if (q == r || !candidate.running) return false;
            TraceRecord& joined = tr_.traces[q];
            const std::vector<Station> stations = std::move(joined.stations);
            joined.stations.clear();
            // The length of `r` already reaches node `n`, where the partner started, so it is the
            // right length for mirroring the partner's positions.
            merge_stations(tr_, r, stations, tr_.traces[r].length);
            joined.running = 0;
            joined.absorbed = 1;
            // Crossings recorded under the partner's number stay in place, and later hits are led
            // to `r` through this index.
            joined.absorbed_into = r;
            end_trace(tr_.traces[r], n, rank);
            return true;
        }
        return false;
    }

    // The first trace through an ordinary vertex claims it and goes straight on; the next arrival
    // stops there, even if it is the same trace coming back.
    void pass_vertex(uint32_t r, uint64_t t, uint64_t k, uint8_t d, uint32_t v) {
        VertexPass& pass = tr_.passes[v];
        if (!pass.passed) {
            const auto next = direction_corner(walker_, t, k, d);
            if (!next) {
                lose_trace(tr_, r, "vertex B");
                return;
            }
            TraceRecord& trace = tr_.traces[r];
            pass = VertexPass{1, trace.length, next->triangle, next->corner, next->direction, r};
            trace.triangle = next->triangle;
            trace.point = walker_.uv[3 * next->triangle + next->corner];
            trace.direction = next->direction;
            queue_.push({trace.length, r});
            return;
        }
        // A later trace through the vertex stops on the first one there.
        for (const Spoke& entry : vertex_fan(walker_, t, k, d)) {
            // Directions compare only within one triangle's coordinates, so the fan is turned
            // around the vertex until it reaches the triangle in which the first trace left.
            if (entry.triangle != pass.triangle) continue;
            stop_trace_on_trace(tr_, r, pass.trace, pass.position, relative_key(entry.direction, pass.direction),
                                walker_.mesh->positions[v]);
            return;
        }
        lose_trace(tr_, r, "vertex A");
    }

    Tracer& tr_;
    const MapWalker& walker_;
    TraceQueue& queue_;
    uint64_t step_cap_ = 0;
};

}  // namespace

Result<Tracer> new_tracer(const MapWalker& walker, std::span<const uint8_t> singular,
                          std::span<const uint8_t> stop_half_edges, double length_limit) {
    if (!std::isfinite(length_limit))
        return fail(LibraryError::numerical("trace length limit " + format_number(length_limit) +
                                            " is not finite"));
    const std::size_t vertices = walker.mesh->positions.size();
    const std::size_t triangles = walker.mesh->triangles.size();
    if (singular.size() != vertices || stop_half_edges.size() != 3 * triangles)
        throw InternalFailure("tracer flags do not match the mesh");

    Tracer tracer;
    tracer.node_of_vertex.assign(vertices, kNone);
    tracer.triangle_crossings.resize(triangles);
    tracer.crossing_runs.resize(triangles);
    tracer.passes.resize(vertices);
    tracer.wall_sides.resize(3 * triangles);
    // The tracer keeps a pointer, so the walker has to outlive it.
    tracer.walker = &walker;
    tracer.length_limit = length_limit;
    tracer.debug_lost = std::getenv("QUORVANE_DEBUG_LOST") != nullptr;

    std::vector<uint8_t> on_wall(vertices, 0);
    // A vertex touching a stopping half-edge is marked, and a singular vertex so marked gets no
    // node and no traces here.
    for (uint32_t h = 0; h < stop_half_edges.size(); ++h) {
        if (!stop_half_edges[h]) continue;
        const auto [a, b] = half_edge_endpoints(*walker.mesh, h);
        on_wall[a] = 1;
        on_wall[b] = 1;
    }
    for (uint32_t v = 0; v < vertices; ++v) {
        if (!singular[v] || on_wall[v]) continue;
        const std::vector<Spoke> spokes = vertex_spokes(walker, v);
        const auto n = static_cast<uint32_t>(tracer.nodes.size());
        tracer.node_of_vertex[v] = n;
        // The third value is the number of spokes around the singular vertex; nodes made for seeds
        // and meetings get 4.
        tracer.nodes.push_back({v, walker.mesh->positions[v], static_cast<double>(spokes.size()), {}, 0});
        for (std::size_t i = 0; i < spokes.size(); ++i) start_trace(tracer, n, static_cast<double>(i), spokes[i]);
    }
    return tracer;
}

// Adds a running trace at the corner of its first triangle but does not queue it; run_traces does
// that. The push may move the trace list, so references into it do not survive this call.
void start_trace(Tracer& tracer, uint32_t node, double start_key, const Spoke& spoke) {
    TraceRecord trace;
    trace.polyline.push_back(tracer.nodes[node].position);
    trace.start_node = node;
    trace.start_key = start_key;
    trace.triangle = spoke.triangle;
    trace.point = tracer.walker->uv[3 * spoke.triangle + spoke.corner];
    trace.running = 1;
    trace.direction = spoke.direction;
    tracer.traces.push_back(std::move(trace));
}

void start_seed_traces(Tracer& tracer, std::span<const uint32_t> seeds) {
    for (const uint32_t v : seeds) {
        detail::check_index(v, tracer.passes.size(), "start_seed_traces");
        const auto n = static_cast<uint32_t>(tracer.nodes.size());
        // The node carries no vertex, so arrivals are handled as ordinary meetings and not as hits
        // on a singularity.
        tracer.nodes.push_back({std::nullopt, tracer.walker->mesh->positions[v], 4.0, {}, 0});
        const std::vector<Spoke> spokes = vertex_spokes(*tracer.walker, v);
        if (!spokes.empty())
            tracer.passes[v] = VertexPass{1, 0.0, spokes[0].triangle, spokes[0].corner, spokes[0].direction,
                                          static_cast<uint32_t>(tracer.traces.size())};
        for (std::size_t i = 0; i < spokes.size(); ++i) start_trace(tracer, n, static_cast<double>(i), spokes[i]);
    }
}

void run_traces(Tracer& tracer) {
    TraceQueue queue;
    for (uint32_t r = 0; r < tracer.traces.size(); ++r)
        if (tracer.traces[r].running) queue.push({0.0, r});
    TraceStepper stepper(tracer, queue);
    while (!queue.empty()) {
        const QueueEntry entry = queue.top();
        queue.pop();
        // While it waited, the trace may have been ended by a head-on meeting or absorbed by a
        // join.
        if (!tracer.traces[entry.trace].running) continue;
        stepper.advance(entry.trace);
    }
    tracer.unended_traces = 0;
    for (uint32_t r = 0; r < tracer.traces.size(); ++r) {
        const TraceRecord& trace = tracer.traces[r];
        // What remains was lost on the way: lose_trace clears `running` without setting `ended`.
        if (trace.ended || trace.absorbed) continue;
        ++tracer.unended_traces;
        if (tracer.debug_lost)
            debug_line("no end: trace " + format_count(r) + ", running " + (trace.running ? "true" : "false") +
                       ", wall " + (trace.wall ? "true" : "false") + ", length " + format_fixed(trace.length, 1) +
                       ", " + format_count(trace.steps) + " steps, at " +
                       point_text(trace.polyline.empty() ? Vec3{} : trace.polyline.back(), 3));
    }
}

void record_trace_step(Tracer& tracer, uint32_t r, uint64_t t, const Vec2& from, uint8_t d, double l,
                       const Vec2& to) {
    TraceRecord& trace = tracer.traces[r];
    // A step of zero length blocks nothing and adds no crossing or segment, but its point still
    // goes into the polyline.
    if (l > 0.0) {
        std::vector<Crossing>& crossings = tracer.triangle_crossings[t];
        crossings.push_back({from, l, trace.length, r, d});
        std::vector<CrossingRun>& runs = tracer.crossing_runs[t];
        const auto axis = static_cast<uint8_t>(d % 2);
        const auto end = static_cast<uint32_t>(crossings.size());
        // A start that is not a number leaves its run unbounded.
        constexpr double kInf = std::numeric_limits<double>::infinity();
        const bool finite = std::isfinite(from.x) && std::isfinite(from.y);
        const Vec2 low = finite ? from : Vec2{-kInf, -kInf};
        const Vec2 high = finite ? from : Vec2{kInf, kInf};
        // A run holds consecutive crossings of one trace along one axis, and its `end` is where
        // the next begins. find_hit depends on the runs covering the crossings without gaps, so
        // both lists must grow together.
        if (!runs.empty() && runs.back().trace == r && runs.back().axis == axis) {
            CrossingRun& run = runs.back();
            run.end = end;
            run.low = {std::fmin(run.low.x, low.x), std::fmin(run.low.y, low.y)};
            run.high = {std::fmax(run.high.x, high.x), std::fmax(run.high.y, high.y)};
        } else {
            runs.push_back({low, high, end, r, axis});
        }
        trace.segments.push_back({from, l, trace.length, static_cast<uint32_t>(t), d});
    }
    // The length is raised after the crossing and the segment were stored, because their position
    // is that of the step's start.
    trace.length += l;
    trace.point = to;
    trace.polyline.push_back(map_point_position(*tracer.walker, t, to));
}

// Ends trace `a` on trace `b` at position `p`, where `key` is the direction of `a` relative to `b`
// and `x` the point on the surface. An existing station or end node of `b` within kAtStation is
// reused; otherwise a node is made. `base` is the direction of `b` in the node's own numbering of
// sides.
void stop_trace_on_trace(Tracer& tracer, uint32_t a, uint32_t b, double p, uint8_t key, const Vec3& x) {
    if (tracer.traces[b].absorbed) {
        // One redirection is enough: the absorbing trace has ended, and join_on_spoke absorbs
        // running traces only.
        b = tracer.traces[b].absorbed_into;
        const double len = tracer.traces[b].length;
        p = clamp_position(len - p, 0.0, len);
        key ^= 2;
    }
    // A NaN would fail the comparisons below and end up as a new station without a usable
    // position.
    if (std::isnan(p)) throw InternalFailure("a trace position is not a number");
    TraceRecord& target = tracer.traces[b];
    uint32_t node = kNone;
    uint8_t base = 0;
    for (const Station& station : target.stations)
        if (std::fabs(station.position - p) <= kAtStation) {
            node = station.node;
            base = station.key;
            break;
        }
    if (node == kNone) {
        if (p <= kAtStation) {
            node = target.start_node;
            base = key_base(target.start_key);
        } else if (target.ended && p >= target.length - kAtStation) {
            node = target.end_node;
            // The end key names the side `b` came in by, so its direction of travel is the
            // opposite one: end key 3 gives base 1.
            base = key_base(target.end_key) ^ 2;
        }
    }
    if (node == kNone) {
        node = static_cast<uint32_t>(tracer.nodes.size());
        tracer.nodes.push_back({std::nullopt, x, 4.0, {}, 0});
        TraceRecord& met = tracer.traces[b];
        // `b` normally runs through the new node and takes sides 0 and 2. Only an arrival along
        // its line at its moving head ends it there too, which leaves side 0 free for `a`.
        if ((key & 1) || !met.running || p < met.length - kAtStation) {
            met.stations.push_back({p, node, 0});
            tracer.nodes[node].sides[0] = 1;
        } else {
            // Running into the other trace's head along its own line.
            end_trace(met, node, 2.0);
        }
        tracer.nodes[node].sides[2] = 1;
    }
    // The side taken is the one `a` comes from, opposite to its direction of travel: with base 0
    // and key 1 it is side 3. Arriving along `b` in the middle of its course gives side 0 or 2,
    // which is already taken and counts as an overlap.
    const uint8_t slot = static_cast<uint8_t>(((base + key) & 3) ^ 2);
    TraceNode& at = tracer.nodes[node];
    if (at.sides[slot]) {
        ++tracer.overlaps;
        if (tracer.debug_lost)
            debug_line("overlap B: trace " + format_count(a) + " stops on trace " + format_count(b) + " at " +
                       point_text(x, 4) + " where key " + format_count(slot) + " is taken");
    }
    at.sides[slot] = 1;
    end_trace(tracer.traces[a], node, slot);
}

// Counts an overlap and returns the key at which the trace arrives; ending the trace is left to
// the caller.
double trace_hits_singularity(Tracer& tracer, uint32_t node, uint64_t t, uint64_t k, uint8_t d) {
    const TraceNode& n = tracer.nodes[node];
    if (!n.vertex) throw InternalFailure("a trace runs into a singularity node without a vertex");
    std::optional<std::size_t> rank;
    if (const auto spoke = near_direction_corner(*tracer.walker, t, k, static_cast<uint8_t>((d & 3) ^ 2))) {
        const std::vector<Spoke> spokes = vertex_spokes(*tracer.walker, *n.vertex);
        for (std::size_t i = 0; i < spokes.size(); ++i)
            if (spokes[i] == *spoke) {
                rank = i;
                break;
            }
    }
    ++tracer.overlaps;
    if (tracer.debug_lost)
        debug_line("overlap A: a trace runs into singularity " + format_count(node) + " at " +
                   point_text(n.position, 4) + ", rank " +
                   (rank ? "Some(" + format_count(*rank) + ")" : std::string("None")));
    // The quarter puts the arrival just behind the spoke it came along, so rank 2 gives 2.25 and
    // shares no key with the trace that left there. Without a matching spoke, -0.5 sorts before
    // all of them.
    return rank ? static_cast<double>(*rank) + 0.25 : -0.5;
}

// Stops the trace without an end node, so run_traces counts it as unended.
void lose_trace(Tracer& tracer, uint32_t r, std::string_view reason) {
    TraceRecord& trace = tracer.traces[r];
    trace.running = 0;
    if (tracer.debug_lost)
        debug_line("lost trace " + format_count(r) + ": " + std::string(reason) + ", length " +
                   format_fixed(trace.length, 1) + ", " + format_count(trace.steps) + " steps, at " +
                   point_text(trace.polyline.empty() ? Vec3{} : trace.polyline.back(), 3));
}

void merge_stations(Tracer& tracer, uint32_t into, const std::vector<Station>& stations, double length) {
    std::vector<Station>& target = tracer.traces[into].stations;
    // Positions are measured from the other end and directions turned round: with length 10, a
    // station at 3 with key 0 becomes one at 7 with key 2. They are appended as they come, so the
    // list is not in order of position afterwards.
    for (const Station& s : stations)
        target.push_back({clamp_position(length - s.position, 0.0, length), s.node,
                          static_cast<uint8_t>((s.key & 3) ^ 2)});
}

}  // namespace quorvane
