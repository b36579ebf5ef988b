// The reflection check end to end: the mesh is analysed, every face gets its
// face tests and every pole vertex the pole test (both loops on the pool), and
// the faults come out in one fixed order with the number of poles examined.
// The C function quorvane_reflection_check calls check_reflection; the repair
// calls collect_faults on its working analysis and pole_fault on single
// vertices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "reflection/analysis.hpp"

namespace quorvane {

// The outcome of a check.
struct ReflectionCheck {
    std::vector<ReflectionFault> faults;  // in the fault order
    std::size_t poles_examined = 0;       // vertices that passed the pole conditions and had a face normal
};

// The fault order: kind rank (degenerate, folded, the three angle kinds
// together, thin), then the value (largest first for the angle kinds, smallest
// first for the others, in the IEEE total order), kind, subject, id.
bool fault_order_less(const ReflectionFault& a, const ReflectionFault& b);

ReflectionCheck check_reflection(const PolyMesh& mesh, std::span<const WeightedCrease> creases,
                                 const ReflectionParams& params);

// The same over positions and faces kept apart.
ReflectionCheck check_reflection(const std::vector<Vec3>& positions, const std::vector<std::vector<uint32_t>>& faces,
                                 std::span<const WeightedCrease> creases, const ReflectionParams& params);

ReflectionCheck collect_faults(const ReflectionAnalysis& analysis, const ReflectionParams& params);

// The BentPole fault of vertex v, if any; adds one to `examined` when the
// vertex is an interior pole (valence 3 or at least 5, fewer than two crease
// edges) with at least one face normal. `angle_limit` is in radians.
std::optional<ReflectionFault> pole_fault(const ReflectionAnalysis& analysis, uint32_t v, double angle_limit,
                                          std::size_t& examined);

}  // namespace quorvane
