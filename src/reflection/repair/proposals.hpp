// What the reflection repair does after its vertex moves: it proposes sharp
// edges around the bent faults that are left as creases (one fault at a time,
// keeping a proposal only when the faults around it get better), marks the
// proposals whose fault is gone once all of them are added, and gives every
// fault that is left the reason it was left. Proposals are reported, never
// applied to the returned mesh.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "reflection/analysis.hpp"

namespace quorvane {

// One proposed crease and the fault it was proposed for.
struct RepairCrease {
    uint8_t subject = kFaceSubject;
    uint32_t id = 0;
    std::array<uint32_t, 2> edge{};  // (smaller, larger)
    double angle = 0.0;              // dihedral angle, degrees
    double value = 0.0;              // the fault's value
    uint8_t mended = 0;              // 1 when the fault is gone in the check with the proposed creases
    FaultKind kind = FaultKind::DegenerateFace;

    friend bool operator==(const RepairCrease&, const RepairCrease&) = default;
};

// Why a fault was left.
enum class LeftReason : uint8_t {
    needs_topology = 0,
    over_move_limit = 1,
    no_better_move = 2,
    gone_with_creases = 3,
    not_editable = 4,
    not_attempted = 5,
};

struct LeftFault {
    ReflectionFault fault;
    LeftReason reason = LeftReason::not_attempted;

    friend bool operator==(const LeftFault&, const LeftFault&) = default;
};

// The code of the latest failed attempt on a (face, kind) target (0, 1 or 2:
// the first three reasons).
using FailedRepairs = std::map<std::pair<uint32_t, FaultKind>, LeftReason>;

// The angle (radians) between the normals of the two faces of an edge, or
// none unless it has exactly two faces with normals.
std::optional<double> edge_dihedral_angle(const ReflectionAnalysis& analysis, std::size_t edge);

// Proposes creases for the faults in order and leaves the accepted edges
// marked in the analysis. `proposal_angle` is in degrees, `angle_limit` in
// radians.
std::vector<RepairCrease> propose_creases(ReflectionAnalysis& analysis, std::span<const ReflectionFault> faults,
                                          std::span<const uint8_t> editable_faces,
                                          std::span<const uint8_t> editable_vertices, double angle_limit,
                                          const ReflectionParams& params, double proposal_angle);

// The input creases, then every proposed edge with weight 1.
std::vector<WeightedCrease> with_proposed_creases(std::span<const WeightedCrease> input,
                                                  std::span<const RepairCrease> proposed);

// Sets every proposal's `mended` flag from the faults of the check with the
// proposed creases.
void mark_mended_creases(std::vector<RepairCrease>& proposed, std::span<const ReflectionFault> with_creases);

// One LeftFault per fault of the check after the moves, in its order.
std::vector<LeftFault> classify_left_faults(std::span<const ReflectionFault> after,
                                            std::span<const ReflectionFault> with_creases, std::size_t proposed,
                                            std::span<const uint8_t> editable_faces,
                                            std::span<const uint8_t> editable_vertices, const FailedRepairs& failed);

}  // namespace quorvane
