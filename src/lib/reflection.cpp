// The reflection functions: the check of a polygon mesh with creases and the
// accessors of its fault list; short shims over the polygon reader and the
// check, run inside the boundary guard.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "interface/guard.hpp"
#include "interface/readers.hpp"
#include "interface/reflection_inputs.hpp"
#include "quorvane.h"
#include "reflection/check.hpp"

// Reads a polygon mesh with creases, checks it once and keeps the resulting fault list in a
// handle; everything after that only reads the list. Callers first ask for the fault and part
// counts, size their buffers, then copy. The three copy functions walk the faults in the same
// order, so entry i describes the same fault in all their arrays. A null output array skips that
// column, and a null handle makes a copy do nothing.
#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The check handle: the faults in the check's order and the poles examined, or
// the error text with both empty.
struct QuorvaneReflectionCheck {
    std::vector<quorvane::ReflectionFault> faults;
    uint64_t poles_examined = 0;
    std::string error;
};

using namespace quorvane;

QUORVANE_EXPORT QuorvaneReflectionCheck* quorvane_reflection_check(
    const float* positions, uint64_t vertex_count, const uint32_t* face_sizes, uint64_t face_count,
    const uint32_t* corners, uint64_t corner_count, const uint32_t* crease_pairs, const float* crease_values,
    uint64_t crease_count, double planarity, double angle_limit, double thin_fraction) {
    return guarded_handle<QuorvaneReflectionCheck>(
        kChecking, [&]() -> std::expected<std::unique_ptr<QuorvaneReflectionCheck>, CreatorFailure> {
            auto read = read_poly_mesh_with_creases(positions, vertex_count, face_sizes, face_count, corners,
                                                    corner_count, crease_pairs, crease_values, crease_count);
            // A mesh that cannot be read ends the call here, before any parameter is looked at.
            if (!read) return std::unexpected(CreatorFailure(read.error()));
            // A second, untouched instance supplies the fallbacks, so default values are kept in
            // ReflectionParams alone and not repeated here.
            const ReflectionParams defaults;
            ReflectionParams params;
            params.planarity = parameter_or_default(planarity, defaults.planarity);
            params.angle_limit = parameter_or_default(angle_limit, defaults.angle_limit);
            params.thin_fraction = parameter_or_default(thin_fraction, defaults.thin_fraction);
            const auto creases = crease_records(read->creases);
            ReflectionCheck check = check_reflection(read->mesh, creases, params);
            auto handle = std::make_unique<QuorvaneReflectionCheck>();
            // Only the fault list is moved out of check, so reading its pole count on the next
            // line is still valid.
            handle->faults = std::move(check.faults);
            handle->poles_examined = check.poles_examined;
            return handle;
        });
}

QUORVANE_EXPORT int32_t quorvane_reflection_ok(const QuorvaneReflectionCheck* check) {
    return check != nullptr && check->error.empty() ? 1 : 0;
}

QUORVANE_EXPORT const char* quorvane_reflection_error(const QuorvaneReflectionCheck* check) {
    return check != nullptr ? check->error.c_str() : "no reflection check";
}

// Zero can mean a mesh without faults, a failed check or a null handle; quorvane_reflection_ok
// tells the first from the others.
QUORVANE_EXPORT uint64_t quorvane_reflection_fault_count(const QuorvaneReflectionCheck* check) {
    return check != nullptr ? check->faults.size() : 0;
}

QUORVANE_EXPORT uint64_t quorvane_reflection_pole_count(const QuorvaneReflectionCheck* check) {
    return check != nullptr ? check->poles_examined : 0;
}

// Sums the parts over the faults, which is the length both part arrays of
// quorvane_reflection_copy_parts need: faults with 3 and 4 parts give 7.
QUORVANE_EXPORT uint64_t quorvane_reflection_part_count(const QuorvaneReflectionCheck* check) {
    if (check == nullptr) return 0;
    uint64_t parts = 0;
    for (const ReflectionFault& fault : check->faults) parts += fault.parts.size();
    return parts;
}

// Each array that is passed needs one entry per fault, as many as quorvane_reflection_fault_count
// returns.
QUORVANE_EXPORT void quorvane_reflection_copy_faults(const QuorvaneReflectionCheck* check, uint8_t* kinds,
                                                     uint8_t* subjects, int32_t* ids, int32_t* corner_counts,
                                                     int32_t* offending, double* values) {
    if (check == nullptr) return;
    for (std::size_t i = 0; i < check->faults.size(); ++i) {
        const ReflectionFault& fault = check->faults[i];
        if (kinds) kinds[i] = static_cast<uint8_t>(fault.kind);
        if (subjects) subjects[i] = fault.subject;
        if (ids) ids[i] = static_cast<int32_t>(fault.id);
        if (corner_counts) corner_counts[i] = count_as_int32(fault.size);
        if (offending) offending[i] = count_as_int32(fault.offending);
        if (values) values[i] = fault.value;
    }
}

// Centres and normals take three floats per fault, the radii one. The values are narrowed from the
// fault record to float.
QUORVANE_EXPORT void quorvane_reflection_copy_frames(const QuorvaneReflectionCheck* check, float* centres,
                                                     float* normals, float* inner_radii, float* outer_radii) {
    if (check == nullptr) return;
    for (std::size_t i = 0; i < check->faults.size(); ++i) {
        const ReflectionFault& fault = check->faults[i];
        for (int c = 0; c < 3; ++c) {
            // Fault i fills slots 3i to 3i + 2, so fault 2 writes 6, 7 and 8.
            if (centres) centres[3 * i + c] = static_cast<float>(fault.centre[c]);
            if (normals) normals[3 * i + c] = static_cast<float>(fault.normal[c]);
        }
        if (inner_radii) inner_radii[i] = static_cast<float>(fault.inner_radius);
        if (outer_radii) outer_radii[i] = static_cast<float>(fault.outer_radius);
    }
}

// Flattens the part lists into one run with start offsets. Offsets needs one entry more than there
// are faults: part counts of 2, 0 and 3 give offsets 0, 2, 2, 5, and fault i owns the parts from
// offsets[i] up to but not including offsets[i + 1].
QUORVANE_EXPORT void quorvane_reflection_copy_parts(const QuorvaneReflectionCheck* check, uint32_t* offsets,
                                                    uint8_t* part_kinds, uint32_t* part_indices) {
    if (check == nullptr) return;
    uint32_t next = 0;
    for (std::size_t i = 0; i < check->faults.size(); ++i) {
        if (offsets) offsets[i] = next;
        for (const FaultPart& part : check->faults[i].parts) {
            if (part_kinds) part_kinds[next] = part.tag;
            if (part_indices) part_indices[next] = part.index;
            // Advances even when both part arrays are null, so a caller can ask for the offsets
            // alone and get the same numbers.
            ++next;
        }
    }
    // The closing offset equals the total part count and ends the last fault's range. With no
    // faults it is the only entry written, a zero at index 0.
    if (offsets) offsets[check->faults.size()] = next;
}

// Null is accepted. The error text handed out by this handle goes with it.
QUORVANE_EXPORT void quorvane_reflection_free(QuorvaneReflectionCheck* check) { delete check; }
