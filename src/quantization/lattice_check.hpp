// The lattice check: whether the lattice of a length vector is a sound quad
// mesh of the same surface (one fan of quads round every point, four round a
// regular interior point, the right number round a singularity, no
// singularity glued onto another or onto a curve line, every hole still open
// with each step of its border on one quad) and, for every fault,
// the arc whose collapse caused it, so that a search can forbid that arc to be
// 0 and try again. Used by the searches, the repair walks and the finishing of
// a quantization; it only reads its inputs and may run on many threads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quantization/lattice.hpp"
#include "tmesh/tmesh.hpp"

namespace quorvane {

struct LatticeCheck {
    std::vector<uint64_t> reopen;      // arcs that must not have length 0, ascending, no repeats
    uint64_t unexplained = 0;          // faults without a responsible arc
    uint64_t wrong_singularities = 0;  // closed singular fans with as many quads as arc ends but the wrong count
    // Border arcs of holes whose border came out too short to stay open (two
    // border edges on the same two points close the hole up), where no
    // collapsed arc is to blame: each must grow past its present length.
    // Ascending, no repeats. Their faults are also counted in `unexplained`,
    // so a search that does not lengthen arcs still sees them.
    std::vector<uint64_t> lengthen;

    friend bool operator==(const LatticeCheck&, const LatticeCheck&) = default;
};

// A search looks at `reopen` and `unexplained` (the plain search also at
// `lengthen`); a sound length vector also has no wrong singularity.
inline bool lattice_is_sound(const LatticeCheck& check) {
    return check.reopen.empty() && check.unexplained == 0 && check.wrong_singularities == 0;
}

// The faults of `lattice`, built from `tmesh`; `merge` lets singularities
// that fall onto one point merge into one.
LatticeCheck check_lattice(const Lattice& lattice, const TMesh& tmesh, bool merge);

// Points + quads - distinct undirected quad edges.
int64_t lattice_euler(const LatticeGrid& lattice);

// The arc of the join with the largest real length (the smaller arc among
// equals) among the joins whose first end lies at point p; none without one.
std::optional<uint64_t> merged_arc_at(const Lattice& lattice, uint32_t p);

}  // namespace quorvane
