// The singularity stage of a piece: the `Singularities` record that a pairing
// strategy hands back (the cross field after pairing, with counters and
// energies of what the pairing did), the `SingularityPairing` interface the
// driver runs, its per-call options, and the none strategy, which passes the
// cross field through unchanged.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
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

}  // namespace quorvane
