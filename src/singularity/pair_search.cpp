// The searches of the singularity pairing: singular vertices and sources,
// candidate paths to partners, the region of faces round a path and the
// curvature-ball test.
#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_set>

#include "math/numbers.hpp"
#include "singularity/pairs.hpp"

namespace quorvane {
namespace {

// Edge length measured in units of the mean size factor of its ends: length 2 between factors 1
// and 3 costs 1. Both searches below use it, so their radii are in these units and not in model
// units.
double edge_cost(const WorkSurface& surface, uint32_t a, uint32_t b) {
    const Vec3 d = surface.mesh.positions[a] - surface.mesh.positions[b];
    return norm(d) / ((surface.size_factors[a] + surface.size_factors[b]) * 0.5);
}

// Heap entry: pops the smallest distance first, then the smaller vertex.
struct HeapEntry {
    double distance;
    uint32_t vertex;
};
// std::priority_queue puts the greatest element on top, so the comparison is reversed: a ranks
// below b when b is nearer. The vertex tie-break makes the pop order of equal distances
// repeatable.
struct HeapAfter {
    bool operator()(const HeapEntry& a, const HeapEntry& b) const {
        if (total_less(b.distance, a.distance)) return true;
        if (total_less(a.distance, b.distance)) return false;
        return a.vertex > b.vertex;
    }
};
using Heap = std::priority_queue<HeapEntry, std::vector<HeapEntry>, HeapAfter>;

}  // namespace

// The context stores pointers to the surface and to the topology inside `framed`, so both must
// outlive it.
PairingContext build_pairing_context(const WorkSurface& surface, const FramedMesh& framed) {
    const TriMesh& mesh = surface.mesh;
    PairingContext context;
    context.surface = &surface;
    context.topology = &framed.topology;
    context.outgoing.resize(mesh.positions.size());
    context.directed = edge_keys::KeyTable<uint32_t>(3 * mesh.triangles.size());
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t a = mesh.triangles[t][c], b = mesh.triangles[t][(c + 1) % 3];
            bool inserted = false;
            uint32_t& half_edge = context.directed.get_or_insert(edge_keys::directed(a, b), inserted);
            // If several triangles run along the same directed edge, the table keeps the first
            // one, while the outgoing lists take them all. Visiting triangles in order leaves each
            // outgoing list ascending, the order angle_field_vertex_index asks for.
            if (inserted) half_edge = 3 * t + c;
            context.outgoing[a].push_back(3 * t + c);
        }
    }
    context.defects = vertex_angle_defects(mesh, framed.frames).defect;
    context.line_marks.assign(mesh.positions.size(), 0);
    for (const VertexPair& e : surface.hard_edges) {
        // Checking the larger end covers both, and must come before the marks are written.
        detail::check_index(std::max(e.first, e.second), mesh.positions.size(), "pairing: hard edge");
        context.line_marks[e.first] = context.line_marks[e.second] = 1;
    }
    return context;
}

// The list comes out in ascending vertex order. Border vertices have index 0 and so don't appear.
SingularList singular_vertices(const PairingContext& context, const AngleField& field) {
    SingularList out;
    for (uint32_t v = 0; v < context.outgoing.size(); ++v) {
        const int32_t k = angle_field_vertex_index(field, v, context.outgoing[v]);
        if (k != 0) out.emplace_back(v, k);
    }
    return out;
}

// The map receives every singular vertex, prescribed ones included, because the path search must
// also stop at those. Only positive, unprescribed vertices become sources, in list order.
std::vector<uint32_t> pairing_sources(const SingularList& singular, const WorkSurface& surface, SingularMap& map) {
    map.clear();
    for (const auto& [v, k] : singular) map.emplace(v, k);
    std::unordered_set<uint32_t> prescribed;
    for (const PrescribedSingularity& p : surface.prescribed_singularities) prescribed.insert(p.vertex);
    std::vector<uint32_t> sources;
    for (const auto& [v, k] : singular)
        if (k > 0 && !prescribed.contains(v)) sources.push_back(v);
    return sources;
}

std::optional<uint32_t> interior_half_edge(const PairingContext& context, uint32_t a, uint32_t b) {
    const uint32_t* half_edge = context.directed.find(edge_keys::directed(a, b));
    // The pair is directed: an edge that no triangle runs along from a to b gives nothing, just as
    // a border edge does.
    if (half_edge == nullptr || context.topology->opposite[*half_edge] == kNone) return std::nullopt;
    return *half_edge;
}

// Dijkstra search from the source that yields at most three paths to negative singular vertices,
// nearest first. Only reached vertices enter the maps, so a small radius keeps the work local on a
// large mesh.
std::vector<PairCandidate> singularity_paths_from(uint32_t source, const PairingContext& context,
                                                  const SingularMap& singular, std::optional<double> radius,
                                                  bool keep_off_lines, const RejectedPairs& rejected) {
    const WorkSurface& surface = *context.surface;
    std::unordered_set<uint32_t> prescribed;
    for (const PrescribedSingularity& p : surface.prescribed_singularities) prescribed.insert(p.vertex);
    std::unordered_map<uint32_t, double> distance{{source, 0.0}};
    std::unordered_map<uint32_t, uint32_t> predecessor;
    Heap heap;
    heap.push({0.0, source});
    std::vector<PairCandidate> out;
    while (!heap.empty()) {
        const HeapEntry top = heap.top();
        heap.pop();
        const uint32_t l = top.vertex;
        const double d = top.distance;
        // A vertex is pushed again whenever a shorter way to it turns up, and its older entries
        // stay in the heap. They surface later with a larger distance and are dropped here.
        if (d > distance.at(l)) continue;
        // Any singular vertex other than the source ends its branch, even when it is prescribed,
        // rejected or positive. No path therefore has another singular vertex in its interior.
        if (const auto it = singular.find(l); it != singular.end()) {
            if (it->second < 0 && !prescribed.contains(l) && !rejected.contains({source, l})) {
                PairCandidate c{d, {}};
                // Predecessors lead from the partner back to the source, so the path is reversed
                // to run from source to partner.
                for (uint32_t x = l;; x = predecessor.at(x)) {
                    c.path.push_back(x);
                    if (x == source) break;
                }
                std::reverse(c.path.begin(), c.path.end());
                out.push_back(std::move(c));
                if (out.size() == 3) break;
            }
            if (l != source) continue;
        }
        // Boundary vertices are never passed through; keep_off_lines keeps
        // paths off line-marked vertices other than the source.
        bool on_border = false;
        for (const uint32_t h : context.outgoing[l])
            if (context.topology->opposite[h] == kNone) on_border = true;
        if (on_border) continue;
        // This comes after partners are collected, so a partner on a marked line can still end a
        // path; it just can't be passed through.
        if (keep_off_lines && l != source && context.line_marks[l]) continue;
        for (const uint32_t n : context.topology->neighbours[l]) {
            // Only edges with a triangle on both sides may be steps, since a period jump can be
            // changed on interior half-edges alone.
            if (!interior_half_edge(context, l, n)) continue;
            const double next = d + edge_cost(surface, l, n);
            // The bound is strict: a vertex at exactly the radius is left out. Without a radius
            // the search runs on until three partners are found or the heap is empty.
            if (radius && !(next < *radius)) continue;
            const auto it = distance.find(n);
            if (it == distance.end() || next < it->second) {
                distance[n] = next;
                predecessor[n] = l;
                heap.push({next, n});
            }
        }
    }
    return out;
}

// Each source is searched on its own, so the result is grouped by source, with distances ascending
// only inside a group, and one partner may appear under several sources.
std::vector<PairCandidate> collect_pair_candidates(std::span<const uint32_t> sources, const PairingContext& context,
                                                   const SingularMap& singular, std::optional<double> radius,
                                                   bool keep_off_lines, const RejectedPairs& rejected) {
    std::vector<PairCandidate> out;
    for (const uint32_t s : sources) {
        std::vector<PairCandidate> found = singularity_paths_from(s, context, singular, radius, keep_off_lines, rejected);
        for (PairCandidate& c : found) out.push_back(std::move(c));
    }
    return out;
}

// Starts with the faces touching the path vertices and grows across edges in breadth-first order,
// so the result has no duplicates and nearer faces come first.
std::vector<uint32_t> faces_around_path(std::span<const uint32_t> vertices, uint64_t extra_rings,
                                        const PairingContext& context, const TriangleFrames& frames) {
    std::vector<uint32_t> faces;
    std::unordered_set<uint32_t> seen;
    for (const uint32_t v : vertices) {
        detail::check_index(v, context.outgoing.size(), "pairing: path vertex");
        for (const uint32_t h : context.outgoing[v])
            if (seen.insert(h / 3).second) faces.push_back(h / 3);
    }
    // r + 6 growth steps; a step that adds nothing ends the growth, so a huge
    // ring count costs no more than the faces it can reach.
    const uint64_t steps = extra_rings > UINT64_MAX - 6 ? UINT64_MAX : extra_rings + 6;
    std::size_t begin = 0;
    for (uint64_t step = 0; step < steps; ++step) {
        const std::size_t end = faces.size();
        // Only faces added by the previous step are expanded; earlier ones have no unseen
        // neighbours left. Access is by index, as push_back may move the storage during the loop.
        for (std::size_t i = begin; i < end; ++i) {
            const uint32_t f = faces[i];
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t g = frames.neighbour[3 * f + c];
                if (g != kNone && seen.insert(g).second) faces.push_back(g);
            }
        }
        if (faces.size() == end) break;
        begin = end;
    }
    return faces;
}

// Sums the angle defects of the vertices within `radius` of `vertex`, itself included, and tests
// whether they amount to enough curvature of the given sign. Unlike the path search, it passes
// through border, singular and line-marked vertices.
bool singularity_turn_within_radius(const PairingContext& context, uint32_t vertex, int32_t sign, double radius) {
    const WorkSurface& surface = *context.surface;
    std::unordered_map<uint32_t, double> distance{{vertex, 0.0}};
    Heap heap;
    heap.push({0.0, vertex});
    double sum = 0.0;
    while (!heap.empty()) {
        const HeapEntry top = heap.top();
        heap.pop();
        // Skipping outdated entries also keeps the sum right: without it, a vertex pushed twice
        // would have its defect added twice.
        if (top.distance > distance.at(top.vertex)) continue;
        sum += context.defects[top.vertex];
        for (const uint32_t n : context.topology->neighbours[top.vertex]) {
            const double next = top.distance + edge_cost(surface, top.vertex, n);
            // Here a vertex at exactly the radius belongs to the ball.
            if (!(next <= radius)) continue;
            const auto it = distance.find(n);
            if (it == distance.end() || next < it->second) {
                distance[n] = next;
                heap.push({next, n});
            }
        }
    }
    // The threshold is pi/4, half a quarter turn. A sum of -1.2 passes with sign -1, as 1.2 is
    // above 0.785, and fails with sign +1.
    return sum * static_cast<double>(sign) >= 0.7853981633974483;
}

}  // namespace quorvane
