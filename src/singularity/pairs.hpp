// The singularity stage of a piece: the `Singularities` record that a pairing
// strategy hands back (the cross field after pairing, with counters and
// energies of what the pairing did), the `SingularityPairing` interface the
// driver runs, its per-call options, and the none strategy, which passes the
// cross field through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "mesh/edge_keys.hpp"
#include "singularity/angle_field.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

struct Singularities {
    CrossField cross_field;         // the resulting field: face angles, matchings, vertex indices
    uint64_t singular_before = 0;   // singular vertices when the stage began
    uint64_t singular_after = 0;    // singular vertices when it ended
    uint64_t pairs_moved = 0;       // trial moves accepted
    uint64_t splits = 0;            // quarter turns moved off vertices of index two or more
    uint64_t trials = 0;            // trial moves made, accepted or undone
    double energy_before = 0.0;     // angle-field energy over all faces at the start
    double energy_after = 0.0;      // the same at the end
};

// What the caller hands to one pairing run.
struct PairingOptions {
    std::optional<double> reach;  // largest path cost of the first round and radius of the ball test; none = no limit
    double alignment = 0.0;       // alignment strength of the angle field
    double tolerance = 0.0;       // allowed energy growth, as a share of the energy before a move
    bool across_lines = true;     // whether first-round paths may pass through vertices of hard edges
};

// The pairing stage strategy, made per run; immutable.
class SingularityPairing {
public:
    virtual ~SingularityPairing() = default;
    // 0 for the none strategy, 1 for the pairs strategy.
    virtual uint8_t strategy_kind() const = 0;
    // The paired field; inputs are left unchanged.
    virtual Result<Singularities> run_singularity_pairing(const WorkSurface& surface, const CrossField& cross_field,
                                                          const PairingOptions& options) const = 0;
};

// The none strategy's run: a copy of the field, its singular vertices (index
// not 0) counted before and after, every other counter and energy 0. Never fails.
Singularities no_singularity_pairing(const WorkSurface& surface, const CrossField& cross_field,
                                     const PairingOptions& options);

// Fixed parameters of the pairs strategy.
struct PairingSettings {
    uint64_t trial_limit = 2000;  // most trial moves of one run
};

// Makes the strategy: kind 0 the none strategy, any other the pairs strategy
// with trial_limit 2000.
std::unique_ptr<SingularityPairing> make_singularity_pairing(uint8_t kind);

// The pairs strategy's run: splits vertices of index two or more, then cancels
// close pairs of opposite sign by moving quarter turns of period jump along
// short interior paths, keeping a move only when the energy does not grow
// beyond the bound of its round. Fails only with the errors of surface_frames.
Result<Singularities> pair_singularities(const PairingSettings& settings, const WorkSurface& surface,
                                         const CrossField& cross_field, const PairingOptions& options);

// One round of the pairing.
struct PairingRound {
    std::optional<double> radius;  // largest path cost; none = unlimited
    double factor = 1.0;           // accepted energy as a share of the energy before
    bool strict = false;           // keep paths off lines and apply the curvature-ball test
};

// What the searches of a pairing run read; built once per run.
struct PairingContext {
    std::vector<std::vector<uint32_t>> outgoing;  // per vertex: half-edges leaving it, ascending
    std::vector<double> defects;                  // per vertex: angle defect
    std::vector<uint8_t> line_marks;              // per vertex: 1 at an end of a hard edge
    const WorkSurface* surface = nullptr;
    const MeshTopology* topology = nullptr;
    edge_keys::KeyTable<uint32_t> directed;       // edge_keys::directed(start, end) -> half-edge
};

// The context of a framed work surface.
PairingContext build_pairing_context(const WorkSurface& surface, const FramedMesh& framed);

// A candidate path from a source to a partner, both included, with its cost.
struct PairCandidate {
    double cost = 0.0;
    std::vector<uint32_t> path;
};

using SingularList = std::vector<std::pair<uint32_t, int32_t>>;
using SingularMap = std::unordered_map<uint32_t, int32_t>;
using RejectedPairs = std::set<std::pair<uint32_t, uint32_t>>;

// Every vertex whose angle-field index is not 0, ascending, with that index.
SingularList singular_vertices(const PairingContext& context, const AngleField& field);

// Positive entries that are not prescribed, ascending; fills `map` from the list.
std::vector<uint32_t> pairing_sources(const SingularList& singular, const WorkSurface& surface, SingularMap& map);

// Up to three partners of `source` by a Dijkstra search over interior edges.
std::vector<PairCandidate> singularity_paths_from(uint32_t source, const PairingContext& context,
                                                  const SingularMap& singular, std::optional<double> radius,
                                                  bool keep_off_lines, const RejectedPairs& rejected);

// The candidates of every source in source order.
std::vector<PairCandidate> collect_pair_candidates(std::span<const uint32_t> sources, const PairingContext& context,
                                                   const SingularMap& singular, std::optional<double> radius,
                                                   bool keep_off_lines, const RejectedPairs& rejected);

// The half-edge from a to b when it exists and is interior.
std::optional<uint32_t> interior_half_edge(const PairingContext& context, uint32_t a, uint32_t b);

// The faces round the path's vertices grown by extra_rings + 6 rings of
// neighbouring faces; growth stops early once a ring adds nothing.
std::vector<uint32_t> faces_around_path(std::span<const uint32_t> vertices, uint64_t extra_rings,
                                        const PairingContext& context, const TriangleFrames& frames);

// Whether the vertices within cost `radius` of `vertex` hold at least an eighth
// of a turn of angle defect of sign `sign`.
bool singularity_turn_within_radius(const PairingContext& context, uint32_t vertex, int32_t sign, double radius);

// Developer report of how the angle field's vertex indices compare with the
// cross field's (QUORVANE_DEBUG_INDEX), and with QUORVANE_DEBUG_INDEX_PATCH =
// "vertex:rings:file" at the "entry" label, the faces round that vertex as an
// OBJ text. Never changes a result: a file that cannot be written is reported
// on the standard error stream.
void debug_singularity_index(const PairingContext& context, const AngleField& field, const TriangleFrames& frames,
                             const CrossField& cross_field, std::string_view label);

}  // namespace quorvane
