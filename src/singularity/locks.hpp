// Locks at acute curve corners: where a drawn curve meets another feature edge
// at a sharp corner and the cross field makes no quarter turn inside the
// corner, one quarter turn of period jump is put on an interior edge of the
// corner's fan and the angle field is re-solved, so that a quad corner can sit
// in the angle. Run by the analysis chain after the singularity pairing while
// acute corners are held.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

struct CornerLocks {
    CrossField cross_field;             // the field with the corners' quarter turns
    uint64_t corners_without_turn = 0;  // corners found where the field makes no quarter turn
    uint64_t corners_given_turn = 0;    // quarter turns added
};

// The field with locks at the acute corners of the surface's curves. The input
// is returned unchanged without curve segments or hard edges. Fails only with
// the errors of surface_frames.
Result<CornerLocks> lock_curve_corners(const WorkSurface& surface, const CrossField& cross_field, double alignment);

// Quarter turns, in triangle f, from the cross's arm to the edge (v, w).
int32_t edge_quarter_turns(const TriangleFrames& frames, std::span<const Vec3> positions, uint32_t v,
                           std::span<const double> angles, uint32_t f, uint32_t w);

}  // namespace quorvane
