// The reflection repair behind quorvane_reflection_repair: it checks a polygon
// mesh with creases, then in bounded rounds moves vertices by small amounts to
// remove the folded corners, non-planar faces and thin corners of the faces it
// may edit (a set of moves is kept only when the faults around it get better,
// and no vertex ever ends farther than a share of its nearest-neighbour
// distance from where it started), proposes creases around the bent faults
// left, and reports the scores before, after the moves and after the proposed
// creases with every fault left and why. The faces never change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "reflection/analysis.hpp"
#include "reflection/repair/moves.hpp"
#include "reflection/repair/proposals.hpp"
#include "reflection/repair/tally.hpp"

namespace quorvane {

struct RepairParams {
    double planarity = 0.002;     // as in ReflectionParams
    double angle_limit = 1.0;     // degrees, as in ReflectionParams
    double thin_fraction = 0.15;  // as in ReflectionParams
    double crease_weight = 0.999; // a crease record counts from this weight
    double step_fraction = 0.1;   // largest move: this share of the vertex's nearest-neighbour distance
    double proposal_angle = 30.0; // degrees: smallest dihedral angle of a proposed crease
    uint64_t rounds = 8;          // most repair rounds

    ReflectionParams check_params() const { return {planarity, angle_limit, thin_fraction, crease_weight}; }
};

struct RepairOutcome {
    RepairScore score_before;
    RepairScore score_after;
    RepairScore score_with_creases;
    std::vector<Vec3> positions;  // one per input vertex; the faces are the input's
    std::vector<RepairCrease> creases;
    std::vector<LeftFault> left;  // one per fault of the check after the moves, in its order
    uint64_t moved_vertices = 0;
    double largest_displacement = 0.0;
    double largest_relative_displacement = 0.0;  // displacement over the nearest-neighbour distance
    FaultTally tally_before;
    FaultTally tally_after;
    FaultTally tally_with_creases;
    uint64_t rounds_run = 0;
    uint64_t repairs = 0;
};

// Without a list every face may be repaired; with one only the listed faces
// (indices at or above the face count are ignored) and their corners.
RepairOutcome repair_reflection(const PolyMesh& mesh, std::span<const WeightedCrease> creases,
                                const std::optional<std::vector<uint32_t>>& faces_to_repair,
                                const RepairParams& params);

// Sets the positions of the moves in order and recomputes the normals of the
// faces around the moved vertices; gives the undo list, which applied the same
// way restores what the moves replaced. The first call makes the analysis's
// positions its own.
std::vector<RepairMove> apply_vertex_moves(ReflectionAnalysis& analysis, std::span<const RepairMove> moves);

}  // namespace quorvane
