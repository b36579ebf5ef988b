/*
 * Finds hard edges in two steps: a dihedral-angle test runs first, then the fold test adds edges
 * the first pass missed, with an EdgeSet keeping the two results free of repeats. Edges the caller
 * marked are appended last, matched by position, so the list splits at one index into found and
 * given parts. The chain filter relies on that split and drops short runs from the found part
 * alone. The query route prepares a cleaned mesh once, then filters out border edges and
 * translates vertex numbers for each question.
 */
#include "preprocess/hard_edges.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "geometry/vertex_geometry.hpp"
#include "mesh/edge_keys.hpp"
#include "metrics/fold_test.hpp"
#include "preprocess/cleanup.hpp"

namespace quorvane {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// The fold test's parameters with the preprocessing defaults around the
// caller's edge angle.
FoldTestParams fold_params(double edge_angle) {
    // The angle is passed on in the options' own unit, while sharp_edges_by_angle gets its angle
    // converted to radians.
    FoldTestParams params;
    params.angle = edge_angle;
    params.radius = 0.5;
    params.near_ratio = 0.6;
    params.min_extent = 2.0;
    params.link_distance = 0.25;
    params.extra = {0.5, 0.25, 30.0, 0.6};
    return params;
}

// Both directions of an edge give the same key, so half-edges running opposite ways compare equal.
uint64_t undirected_key(const VertexPair& e) { return edge_keys::undirected(e.first, e.second); }

// Membership set of undirected edges; it is only looked up, never iterated.
class EdgeSet {
public:
    explicit EdgeSet(const std::vector<VertexPair>& edges) : table_(edges.size()) {
        for (const VertexPair& e : edges) insert(e);
    }
    // True when the edge was not in the set yet.
    bool insert(const VertexPair& e) {
        bool inserted = false;
        // Only the key matters here; the stored value is never read.
        table_.get_or_insert(undirected_key(e), inserted);
        return inserted;
    }
    bool contains(const VertexPair& e) const { return table_.find(undirected_key(e)) != nullptr; }

private:
    edge_keys::KeyTable<uint8_t> table_;
};

// An ordered pair of positions, compared bit for bit (so 0.0 and -0.0 differ).
using PositionPairBits = std::array<uint64_t, 6>;

// Comparing the bits as integers gives a strict order even for NaN coordinates, which the sort and
// binary search over these arrays depend on.
PositionPairBits position_pair_bits(const Vec3& a, const Vec3& b) {
    return {std::bit_cast<uint64_t>(a.x), std::bit_cast<uint64_t>(a.y), std::bit_cast<uint64_t>(a.z),
            std::bit_cast<uint64_t>(b.x), std::bit_cast<uint64_t>(b.y), std::bit_cast<uint64_t>(b.z)};
}

// The dihedral angle of the plain angle test, in degrees; none when only the
// border (and, with an edge angle, the fold test) decides.
std::optional<double> dihedral_angle(const PreprocessOptions& options, bool use_fold) {
    // With a crease angle of 40 and an edge angle of 30, an unusable length scale gives 30, since
    // the one plain test must serve both. With a usable scale it gives 40, and the edge angle goes
    // to the fold test instead.
    if (options.crease_angle) {
        if (options.edge_angle && !use_fold) return std::fmin(*options.crease_angle, *options.edge_angle);
        return options.crease_angle;
    }
    if (use_fold) return std::nullopt;
    return options.edge_angle;
}

}  // namespace

HardEdgeSets sharp_edges_for_preprocessing(const TriMesh& mesh, const MeshTopology& topology,
                                           const PreprocessOptions& options) {
    // A subnormal length scale still counts as positive.
    const bool use_fold = options.length_scale && *options.length_scale > 0.0 && std::isfinite(*options.length_scale);
    // use_fold speaks for the length scale alone. With neither angle set the result is empty
    // either way, and the later edge-angle check returns before the fold test.
    const std::optional<double> angle = dihedral_angle(options, use_fold);

    HardEdgeSets sets;
    sets.kept = sharp_edges_by_angle(mesh, topology.opposite, angle.has_value(),
                                     angle ? *angle * kRadiansPerDegree : 0.0, true);
    if (!options.edge_angle || !use_fold) return sets;

    // Seeded with the angle test's edges, so a fold that both tests find is listed once.
    EdgeSet seen(sets.kept);
    FoldTestEdges folds = hard_edge_fold_test(fold_params(*options.edge_angle), mesh, topology.opposite,
                                              *options.length_scale);
    // Confirmed folds go in before the left-out loop, so an edge present in both fold lists ends
    // up in kept alone.
    for (const VertexPair& e : folds.kept)
        if (seen.insert(e)) sets.kept.push_back(e);
    for (const VertexPair& e : folds.left_out)
        if (!seen.contains(e)) sets.left_out.push_back(e);
    return sets;
}

std::vector<VertexPair> find_input_feature_edges(const TriMesh& mesh, const PreprocessOptions& options) {
    return find_input_feature_edge_list(mesh, options).edges;
}

InputFeatureEdges find_input_feature_edge_list(const TriMesh& mesh, const PreprocessOptions& options) {
    const MeshTopology topology = build_topology(mesh);
    InputFeatureEdges out;
    out.edges = sharp_edges_for_preprocessing(mesh, topology, options).kept;
    // Must be read before any given edge is appended: let_go_short_fold_chains treats everything
    // from this index on as untouchable.
    out.first_given = out.edges.size();
    if (options.given_hard_edges.empty()) return out;
    std::vector<VertexPair>& kept = out.edges;

    // Holds the edges found so far and is not updated by the loop below; there, visiting an
    // opposite pair from its lower half-edge prevents the repeat.
    const EdgeSet known(kept);
    std::vector<PositionPairBits> given;
    given.reserve(2 * options.given_hard_edges.size());
    for (const EdgeRecord& record : options.given_hard_edges) {
        // Stored both ways round, so one lookup per edge is enough: a record from A to B also
        // matches a half-edge running from B to A.
        given.push_back(position_pair_bits(record.ends[0], record.ends[1]));
        given.push_back(position_pair_bits(record.ends[1], record.ends[0]));
    }
    std::sort(given.begin(), given.end());

    const std::size_t half_edges = topology.opposite.size();
    // The added one lets the count equal three per triangle, the most half-edges the triangles can
    // supply endpoints for.
    detail::check_index(half_edges, 3 * static_cast<uint64_t>(mesh.triangles.size()) + 1, "find_input_feature_edges");
    for (std::size_t h = 0; h < half_edges; ++h) {
        const uint32_t o = topology.opposite[h];
        // Border half-edges are skipped because the angle test has already kept them.
        if (o == kNone || h >= o) continue;
        const VertexPair e = half_edge_endpoints(mesh, static_cast<uint32_t>(h));
        if (known.contains(e)) continue;
        detail::check_index(std::max(e.first, e.second), mesh.positions.size(), "find_input_feature_edges");
        const PositionPairBits bits = position_pair_bits(mesh.positions[e.first], mesh.positions[e.second]);
        if (std::binary_search(given.begin(), given.end(), bits)) kept.push_back(e);
    }
    return out;
}

uint64_t let_go_short_fold_chains(const TriMesh& mesh, std::vector<VertexPair>& edges, std::size_t first_given,
                                  double shortest) {
    // The negated comparison turns away NaN along with zero and negative lengths.
    if (!(shortest > 0.0) || edges.empty()) return 0;
    first_given = std::min(first_given, edges.size());
    const std::size_t n = mesh.positions.size();

    // Triangles per hard edge: a fold has two, a border edge one. Only the
    // hard edges are counted, in a table of their own that stays small.
    edge_keys::KeyTable<uint32_t> slot_of(edges.size());
    for (const VertexPair& e : edges) {
        bool inserted = false;
        uint32_t& slot = slot_of.get_or_insert(undirected_key(e), inserted);
        // Slots are numbered by first appearance: the first new key makes the size 1 and gets slot
        // 0. A repeated edge shares the slot of its first copy.
        if (inserted) slot = static_cast<uint32_t>(slot_of.size() - 1);
    }
    std::vector<uint32_t> uses(slot_of.size(), 0);
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c)
            if (const uint32_t* slot = slot_of.find(edge_keys::undirected(t[c], t[(c + 1) % 3]))) ++uses[*slot];

    std::vector<uint32_t> degree(n, 0);  // over every hard edge
    std::vector<uint8_t> fold(edges.size(), 0);
    std::vector<uint32_t> fold_degree(n, 0);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [a, b] = edges[i];
        detail::check_index(std::max(a, b), n, "let_go_short_fold_chains");
        ++degree[a];
        ++degree[b];
        // An edge used by one triangle, or by three, is no fold, and neither is a given edge. All
        // of them still count in degree, so a chain ends where it meets one.
        if (i < first_given && uses[*slot_of.find(undirected_key(edges[i]))] == 2) {
            fold[i] = 1;
            ++fold_degree[a];
            ++fold_degree[b];
        }
    }
    // The fold edges at each vertex, in edge order.
    std::vector<uint32_t> start(n + 1, 0);
    // Running totals: fold degrees 2, 0, 3 give starts 0, 2, 2, 5, so the third vertex owns
    // entries 2 to 4 of `at`.
    for (uint32_t v = 0; v < n; ++v) start[v + 1] = start[v] + fold_degree[v];
    std::vector<uint32_t> at(start[n]);
    // Write cursors, copied so that `start` stays intact for the walk.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (!fold[i]) continue;
        at[fill[edges[i].first]++] = static_cast<uint32_t>(i);
        at[fill[edges[i].second]++] = static_cast<uint32_t>(i);
    }
    // A chain runs on through a vertex where it is the only hard line: two
    // hard edges, both folds.
    auto passes = [&](uint32_t v) { return degree[v] == 2 && fold_degree[v] == 2; };

    std::vector<uint8_t> seen(edges.size(), 0);
    std::vector<uint8_t> drop(edges.size(), 0);
    std::vector<uint32_t> chain;
    uint64_t dropped = 0;
    for (std::size_t first = 0; first < edges.size(); ++first) {
        if (!fold[first] || seen[first]) continue;
        chain.assign(1, static_cast<uint32_t>(first));
        seen[first] = 1;
        double length = distance(mesh.positions[edges[first].first], mesh.positions[edges[first].second]);
        // Walk out of both ends of the first edge.
        for (const uint32_t from : {edges[first].first, edges[first].second}) {
            uint32_t v = from;
            uint32_t came = static_cast<uint32_t>(first);
            while (passes(v)) {
                // passes(v) guarantees exactly two entries here, so the one that is not `came`
                // leads onward.
                const uint32_t next = at[start[v]] == came ? at[start[v] + 1] : at[start[v]];
                // The walk from the first end marks the whole loop, so the walk from the second
                // end stops at once and no length is counted twice.
                if (seen[next]) break;  // a closed loop
                seen[next] = 1;
                chain.push_back(next);
                length += distance(mesh.positions[edges[next].first], mesh.positions[edges[next].second]);
                v = edges[next].first == v ? edges[next].second : edges[next].first;
                came = next;
            }
        }
        // Three edges of 0.3 against a limit of 1 total 0.9 and all go; a fourth brings 1.2 and
        // all stay. A total equal to the limit, or NaN, also stays.
        if (!(length < shortest)) continue;
        for (const uint32_t i : chain) drop[i] = 1;
        dropped += chain.size();
    }
    if (dropped == 0) return 0;
    std::size_t k = 0;
    // Compacts in place; k never passes i, so no unread edge is overwritten. Every dropped edge
    // lay before first_given, so the given edges now start that many places earlier.
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (!drop[i]) edges[k++] = edges[i];
    edges.resize(k);
    return dropped;
}

Result<HardEdgeInput> prepare_hard_edge_input(const TriMesh& mesh) {
    Result<CleanedMesh> cleaned = clean_input_mesh(mesh);
    if (!cleaned) return fail(std::move(cleaned.error()));

    HardEdgeInput input;
    input.mesh = std::move(cleaned->mesh);
    input.vertex_origins = std::move(cleaned->vertex_origins);
    input.topology = build_topology(input.mesh);
    for (std::size_t h = 0; h < input.topology.opposite.size(); ++h) {
        if (input.topology.opposite[h] != kNone) continue;
        input.boundary_edges.push_back(undirected_key(half_edge_endpoints(input.mesh, static_cast<uint32_t>(h))));
    }
    // Sorting brings repeats together for unique and is what the binary search in find_hard_edges
    // needs.
    edge_keys::sort_keys(input.boundary_edges);
    input.boundary_edges.erase(std::unique(input.boundary_edges.begin(), input.boundary_edges.end()),
                               input.boundary_edges.end());
    return input;
}

HardEdgeSets find_hard_edges(const HardEdgeInput& input, const PreprocessOptions& options) {
    HardEdgeSets found = sharp_edges_for_preprocessing(input.mesh, input.topology, options);
    // Swaps in the caller's numbers but keeps the order of the ends, so the pair need not have its
    // smaller vertex first.
    auto to_caller = [&](const VertexPair& e) {
        detail::check_index(std::max(e.first, e.second), input.vertex_origins.size(), "find_hard_edges");
        return VertexPair{input.vertex_origins[e.first], input.vertex_origins[e.second]};
    };
    auto on_border = [&](const VertexPair& e) {
        return std::binary_search(input.boundary_edges.begin(), input.boundary_edges.end(), undirected_key(e));
    };

    HardEdgeSets sets;
    // The border test comes before translation because boundary_edges holds keys in the cleaned
    // mesh's numbering.
    for (const VertexPair& e : found.kept)
        if (!on_border(e)) sets.kept.push_back(to_caller(e));
    sets.left_out.reserve(found.left_out.size());
    // Left-out edges are passed on without the border test.
    for (const VertexPair& e : found.left_out) sets.left_out.push_back(to_caller(e));
    return sets;
}

}  // namespace quorvane
