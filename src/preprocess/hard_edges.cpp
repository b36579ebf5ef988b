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
    FoldTestParams params;
    params.angle = edge_angle;
    params.radius = 0.5;
    params.near_ratio = 0.6;
    params.min_extent = 2.0;
    params.link_distance = 0.25;
    params.extra = {0.5, 0.25, 30.0, 0.6};
    return params;
}

uint64_t undirected_key(const HardEdge& e) { return edge_keys::undirected(e.first, e.second); }

// Membership set of undirected edges; it is only looked up, never iterated.
class EdgeSet {
public:
    explicit EdgeSet(const std::vector<HardEdge>& edges) : table_(edges.size()) {
        for (const HardEdge& e : edges) insert(e);
    }
    // True when the edge was not in the set yet.
    bool insert(const HardEdge& e) {
        bool inserted = false;
        table_.get_or_insert(undirected_key(e), inserted);
        return inserted;
    }
    bool contains(const HardEdge& e) const { return table_.find(undirected_key(e)) != nullptr; }

private:
    edge_keys::KeyTable<uint8_t> table_;
};

// An ordered pair of positions, compared bit for bit (so 0.0 and -0.0 differ).
using PositionPairBits = std::array<uint64_t, 6>;

PositionPairBits position_pair_bits(const Vec3& a, const Vec3& b) {
    return {std::bit_cast<uint64_t>(a.x), std::bit_cast<uint64_t>(a.y), std::bit_cast<uint64_t>(a.z),
            std::bit_cast<uint64_t>(b.x), std::bit_cast<uint64_t>(b.y), std::bit_cast<uint64_t>(b.z)};
}

// The dihedral angle of the plain angle test, in degrees; none when only the
// border (and, with an edge angle, the fold test) decides.
std::optional<double> dihedral_angle(const PreprocessOptions& options, bool use_fold) {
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
    const std::optional<double> angle = dihedral_angle(options, use_fold);

    HardEdgeSets sets;
    sets.kept = sharp_edges_by_angle(mesh, topology.opposite, angle.has_value(),
                                     angle ? *angle * kRadiansPerDegree : 0.0, true);
    if (!options.edge_angle || !use_fold) return sets;

    EdgeSet seen(sets.kept);
    FoldTestEdges folds = hard_edge_fold_test(fold_params(*options.edge_angle), mesh, topology.opposite,
                                              *options.length_scale);
    for (const HardEdge& e : folds.kept)
        if (seen.insert(e)) sets.kept.push_back(e);
    for (const HardEdge& e : folds.left_out)
        if (!seen.contains(e)) sets.left_out.push_back(e);
    return sets;
}

std::vector<HardEdge> find_input_feature_edges(const TriMesh& mesh, const PreprocessOptions& options) {
    const MeshTopology topology = build_topology(mesh);
    std::vector<HardEdge> kept = sharp_edges_for_preprocessing(mesh, topology, options).kept;
    if (options.given_hard_edges.empty()) return kept;

    const EdgeSet known(kept);
    std::vector<PositionPairBits> given;
    given.reserve(2 * options.given_hard_edges.size());
    for (const EdgeRecord& record : options.given_hard_edges) {
        given.push_back(position_pair_bits(record.ends[0], record.ends[1]));
        given.push_back(position_pair_bits(record.ends[1], record.ends[0]));
    }
    std::sort(given.begin(), given.end());

    const std::size_t half_edges = topology.opposite.size();
    detail::check_index(half_edges, 3 * static_cast<uint64_t>(mesh.triangles.size()) + 1, "find_input_feature_edges");
    for (std::size_t h = 0; h < half_edges; ++h) {
        const uint32_t o = topology.opposite[h];
        if (o == kNone || h >= o) continue;
        const HardEdge e = half_edge_endpoints(mesh, static_cast<uint32_t>(h));
        if (known.contains(e)) continue;
        detail::check_index(std::max(e.first, e.second), mesh.positions.size(), "find_input_feature_edges");
        const PositionPairBits bits = position_pair_bits(mesh.positions[e.first], mesh.positions[e.second]);
        if (std::binary_search(given.begin(), given.end(), bits)) kept.push_back(e);
    }
    return kept;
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
    edge_keys::sort_keys(input.boundary_edges);
    input.boundary_edges.erase(std::unique(input.boundary_edges.begin(), input.boundary_edges.end()),
                               input.boundary_edges.end());
    return input;
}

HardEdgeSets find_hard_edges(const HardEdgeInput& input, const PreprocessOptions& options) {
    HardEdgeSets found = sharp_edges_for_preprocessing(input.mesh, input.topology, options);
    auto to_caller = [&](const HardEdge& e) {
        detail::check_index(std::max(e.first, e.second), input.vertex_origins.size(), "find_hard_edges");
        return HardEdge{input.vertex_origins[e.first], input.vertex_origins[e.second]};
    };
    auto on_border = [&](const HardEdge& e) {
        return std::binary_search(input.boundary_edges.begin(), input.boundary_edges.end(), undirected_key(e));
    };

    HardEdgeSets sets;
    for (const HardEdge& e : found.kept)
        if (!on_border(e)) sets.kept.push_back(to_caller(e));
    sets.left_out.reserve(found.left_out.size());
    for (const HardEdge& e : found.left_out) sets.left_out.push_back(to_caller(e));
    return sets;
}

}  // namespace quorvane
