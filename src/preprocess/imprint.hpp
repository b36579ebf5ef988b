// Imprint of drawn curves: before the work mesh is remeshed isotropically,
// preprocessing lays each of the caller's curves onto the input surface and
// makes the EditableMesh follow it by a chain of feature edges (vertices moved
// onto the curve or made by edge splits, joined directly or by short paths).
// The result also carries the curve as laid, as short straight segments with
// their curve index and sharp flag, which the remeshing snaps onto and the
// feature-edge transfer matches against, and the number of unjoined places.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/remesh_inputs.hpp"
#include "math/vec3.hpp"
#include "preprocess/dynamic_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// A straight piece of a curve as laid on the surface.
using ImprintSegment = CurveSegment;

struct ImprintResult {
    std::vector<ImprintSegment> segments;   // curve by curve, in sample order
    std::vector<uint8_t> segment_flags;     // per segment: the `sharp` flag of its curve
    std::vector<uint32_t> segment_curves;   // per segment: its curve's index in the caller's list
    uint64_t failed_joins = 0;              // consecutive curve vertices left unjoined
};

// Imprints every curve of two or more points into `mesh`. `reference` is the
// hierarchy over the triangles of the cleaned input and `reference_normals`
// their unit normals by triangle index. Never fails: curves that cannot be
// laid are skipped (their index still counts), gaps are counted.
ImprintResult imprint_curves(EditableMesh& mesh, const Bvh& reference, std::span<const Vec3> reference_normals,
                             std::span<const CurveRecord> curves);

}  // namespace quorvane
