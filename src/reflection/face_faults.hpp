// The fault tests of one face of an analysed mesh: degenerate faces, folded and
// thin corners (by the fan triangles around the centroid), non-planar n-gons
// and triangles or n-gons whose surroundings bend away from them. The check
// runs them for every face on the pool; the repair for single faces and for the
// faces around a trial move. They only read the analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reflection/analysis.hpp"

namespace quorvane {

// Appends the faults of face f: a DegenerateFace alone, or in this order a
// NonPlanarFace, a FoldedCorner, a ThinCorner and a BentIrregularFace, each
// when found. `angle_limit` is in radians. Faces of fewer than three corners
// give nothing.
void face_faults(const ReflectionAnalysis& analysis, uint32_t f, const ReflectionParams& params, double angle_limit,
                 std::vector<ReflectionFault>& out);

// The largest angle (radians) between `direction` and the normals of the listed
// faces (but `left_out`) among those beyond `limit`, or none. On a mesh that is
// not consistently oriented opposite normals count as parallel; faces without a
// normal are skipped.
std::optional<double> normals_exceed_angle(const ReflectionAnalysis& analysis, std::span<const uint32_t> faces,
                                           uint32_t left_out, const Vec3& direction, double limit);

}  // namespace quorvane
