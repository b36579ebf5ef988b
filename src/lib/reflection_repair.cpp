// The reflection repair functions: the repair of a polygon mesh with creases
// and the accessors of its outcome; short shims over the polygon reader and
// the repair, run inside the boundary guard.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "interface/guard.hpp"
#include "interface/readers.hpp"
#include "interface/reflection_inputs.hpp"
#include "math/numbers.hpp"
#include "quorvane.h"
#include "reflection/repair/repair.hpp"

// Repairs a polygon mesh with creases once and keeps the whole outcome in a handle, from which the
// accessors copy moved positions, scores, remaining faults and creases. They reach the outcome
// through one helper that turns both a null handle and a failed repair into a null pointer, so
// these two cases give the same zero or untouched buffers. Only the error text tells them apart.
// Lists are fetched in two steps: ask for the count, then copy into buffers of that size.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The repair handle: the outcome, or none with the error text.
struct QuorvaneReflectionRepair {
    // Its presence is the mark of success here, where the reflection check's handle relies on an
    // empty error text.
    std::optional<quorvane::RepairOutcome> outcome;
    std::string error;
};

namespace {

using namespace quorvane;

// The pointer returned looks into the handle and is valid only as long as the handle is.
const RepairOutcome* outcome_of(const QuorvaneReflectionRepair* repair) {
    return repair != nullptr && repair->outcome ? &*repair->outcome : nullptr;
}

}  // namespace

QUORVANE_EXPORT QuorvaneReflectionRepair* quorvane_reflection_repair(
    const float* positions, uint64_t vertex_count, const uint32_t* face_sizes, uint64_t face_count,
    const uint32_t* corners, uint64_t corner_count, const uint32_t* crease_pairs, const float* crease_values,
    uint64_t crease_count, const uint32_t* faces_to_repair, uint64_t repair_count, double planarity,
    double angle_limit, double thin_fraction, double step_fraction, double crease_angle) {
    return guarded_handle<QuorvaneReflectionRepair>(
        kRepairing, [&]() -> std::expected<std::unique_ptr<QuorvaneReflectionRepair>, CreatorFailure> {
            auto read = read_poly_mesh_with_creases(positions, vertex_count, face_sizes, face_count, corners,
                                                    corner_count, crease_pairs, crease_values, crease_count);
            if (!read) return std::unexpected(CreatorFailure(read.error()));
            // Three inputs are told apart: a null array with count 0 leaves this unset, an array
            // with count 0 makes a list that is present but empty, and a null array with a count
            // above 0 is refused. The repair receives the first two as different values, so they
            // must not be merged.
            std::optional<std::vector<uint32_t>> listed;
            if (faces_to_repair == nullptr && repair_count > 0)
                return std::unexpected(CreatorFailure("the faces to repair are missing"));
            if (faces_to_repair != nullptr) {
                listed.emplace(faces_to_repair, faces_to_repair + repair_count);
                for (const uint32_t f : *listed) {
                    // Faces are numbered from 0, so with 6 faces the number 6 is refused. The
                    // first bad entry ends the call and is named in the message.
                    if (f >= face_count) {
                        return std::unexpected(CreatorFailure("face " + format_count(f) + " is named, of " +
                                                              format_count(face_count) + " faces"));
                    }
                }
            }
            // Kept apart from params so that each fallback comes from RepairParams itself and is
            // not changed by the assignments below.
            const RepairParams defaults;
            RepairParams params;
            params.planarity = parameter_or_default(planarity, defaults.planarity);
            params.angle_limit = parameter_or_default(angle_limit, defaults.angle_limit);
            params.thin_fraction = parameter_or_default(thin_fraction, defaults.thin_fraction);
            params.step_fraction = parameter_or_default(step_fraction, defaults.step_fraction);
            // The argument and the field differ in name: crease_angle sets proposal_angle.
            params.proposal_angle = parameter_or_default(crease_angle, defaults.proposal_angle);
            const std::vector<WeightedCrease> creases = crease_records(read->creases);
            auto handle = std::make_unique<QuorvaneReflectionRepair>();
            // Filling the outcome is what makes quorvane_repair_ok answer 1.
            handle->outcome = repair_reflection(read->mesh, creases, listed, params);
            return handle;
        });
}

QUORVANE_EXPORT int32_t quorvane_repair_ok(const QuorvaneReflectionRepair* repair) {
    return outcome_of(repair) != nullptr ? 1 : 0;
}

// Empty after a successful repair. The pointer belongs to the handle and must not be used once
// that is freed.
QUORVANE_EXPORT const char* quorvane_repair_error(const QuorvaneReflectionRepair* repair) {
    return repair != nullptr ? repair->error.c_str() : "no reflection repair";
}

QUORVANE_EXPORT uint64_t quorvane_repair_vertex_count(const QuorvaneReflectionRepair* repair) {
    const RepairOutcome* o = outcome_of(repair);
    return o != nullptr ? o->positions.size() : 0;
}

// Needs room for three floats per vertex, with the vertex count taken from
// quorvane_repair_vertex_count.
QUORVANE_EXPORT void quorvane_repair_copy_positions(const QuorvaneReflectionRepair* repair, float* out) {
    const RepairOutcome* o = outcome_of(repair);
    if (o == nullptr) return;
    narrow_points(o->positions, out);
}

QUORVANE_EXPORT uint64_t quorvane_repair_moved_count(const QuorvaneReflectionRepair* repair) {
    const RepairOutcome* o = outcome_of(repair);
    return o != nullptr ? o->moved_vertices : 0;
}

// Returns the absolute figure and hands out the relative one through the optional pointer. Without
// an outcome relative is not written, so a caller that reads it then finds its own earlier value.
QUORVANE_EXPORT double quorvane_repair_largest_displacement(const QuorvaneReflectionRepair* repair,
                                                            double* relative) {
    const RepairOutcome* o = outcome_of(repair);
    if (o == nullptr) return 0.0;
    if (relative) *relative = o->largest_relative_displacement;
    return o->largest_displacement;
}

// Follows the same pattern: the repairs are returned, and the rounds are written only if asked for
// and only when there is an outcome.
QUORVANE_EXPORT uint64_t quorvane_repair_repair_count(const QuorvaneReflectionRepair* repair, uint64_t* rounds) {
    const RepairOutcome* o = outcome_of(repair);
    if (o == nullptr) return 0;
    if (rounds) *rounds = o->rounds_run;
    return o->repairs;
}

// Which selects the score: 0 before the repair, 1 after it, 2 with the creases. The arrays hold
// kFaultKindCount entries each, indexed by fault kind, and may be null separately.
QUORVANE_EXPORT uint64_t quorvane_repair_copy_score(const QuorvaneReflectionRepair* repair, int32_t which,
                                                    uint32_t* counts, double* worst, double* median) {
    const RepairOutcome* o = outcome_of(repair);
    // A selector out of range gives 0 and writes nothing. The test also lets the choice below
    // treat whatever is not 0 or 1 as 2.
    if (o == nullptr || which < 0 || which > 2) return 0;
    const RepairScore& score = which == 0 ? o->score_before : which == 1 ? o->score_after : o->score_with_creases;
    // Stands for a worst or median value the score does not have. Callers must test for it with
    // isnan, since NaN compares unequal even to itself; a zero could be mistaken for a measured
    // value.
    const double absent = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        const KindScore& kind = score.kinds[k];
        // The count passes through double, which holds whole numbers exactly up to 2^53, well past
        // the range of uint32_t.
        if (counts) counts[k] = saturate_u32(static_cast<double>(kind.count));
        if (worst) worst[k] = kind.worst.value_or(absent);
        if (median) median[k] = kind.median.value_or(absent);
    }
    return score.poles_examined;
}

QUORVANE_EXPORT uint64_t quorvane_repair_left_count(const QuorvaneReflectionRepair* repair) {
    const RepairOutcome* o = outcome_of(repair);
    return o != nullptr ? o->left.size() : 0;
}

// Each array needs quorvane_repair_left_count entries. The columns match those of the reflection
// check's fault copy, except that the offending count is left out and a reason is added.
QUORVANE_EXPORT void quorvane_repair_copy_left(const QuorvaneReflectionRepair* repair, uint8_t* kinds,
                                               uint8_t* subjects, int32_t* ids, int32_t* corner_counts,
                                               double* values, uint8_t* reasons) {
    const RepairOutcome* o = outcome_of(repair);
    if (o == nullptr) return;
    for (std::size_t i = 0; i < o->left.size(); ++i) {
        // The fault is only half of the entry; the reason is stored beside it and is read from the
        // list again below.
        const ReflectionFault& fault = o->left[i].fault;
        if (kinds) kinds[i] = static_cast<uint8_t>(fault.kind);
        if (subjects) subjects[i] = fault.subject;
        if (ids) ids[i] = static_cast<int32_t>(fault.id);
        if (corner_counts) corner_counts[i] = count_as_int32(fault.size);
        if (values) values[i] = fault.value;
        if (reasons) reasons[i] = static_cast<uint8_t>(o->left[i].reason);
    }
}

QUORVANE_EXPORT uint64_t quorvane_repair_crease_count(const QuorvaneReflectionRepair* repair) {
    const RepairOutcome* o = outcome_of(repair);
    return o != nullptr ? o->creases.size() : 0;
}

// Edges takes two vertex indices per crease and the other arrays one value, with the length from
// quorvane_repair_crease_count.
QUORVANE_EXPORT void quorvane_repair_copy_creases(const QuorvaneReflectionRepair* repair, uint32_t* edges,
                                                  double* angles, uint8_t* kinds, uint8_t* subjects, int32_t* ids,
                                                  double* values, uint8_t* flags) {
    const RepairOutcome* o = outcome_of(repair);
    if (o == nullptr) return;
    for (std::size_t i = 0; i < o->creases.size(); ++i) {
        const RepairCrease& c = o->creases[i];
        if (edges) {
            // Crease i fills slots 2i and 2i + 1, so crease 3 writes 6 and 7.
            edges[2 * i] = c.edge[0];
            edges[2 * i + 1] = c.edge[1];
        }
        if (angles) angles[i] = c.angle;
        if (kinds) kinds[i] = static_cast<uint8_t>(c.kind);
        if (subjects) subjects[i] = c.subject;
        if (ids) ids[i] = static_cast<int32_t>(c.id);
        if (values) values[i] = c.value;
        if (flags) flags[i] = c.mended;
    }
}

// Null is accepted. The outcome and the error text are destroyed together.
QUORVANE_EXPORT void quorvane_repair_free(QuorvaneReflectionRepair* repair) { delete repair; }
