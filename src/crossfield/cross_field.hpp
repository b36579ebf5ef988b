// CrossField: the four-direction field that the "cross field" stage hands on,
// stored per triangle as one arm angle in the triangle's frame, per half-edge
// as the matching (quarter turns from the own cross to the neighbour's) and per
// vertex as the singularity index in quarter turns (+1 asks for valence 3, -1
// for valence 5). Every producer of a field (the power and hierarchy solvers,
// the angle field after pairing and corner locks) builds the record with
// cross_field_matchings; the layout, the parametrization and the recorder read
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crossfield/frames.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

struct CrossField {
    std::vector<double> angles;      // per triangle: arm angle in the frame, in [-pi/4, pi/4]
    std::vector<int32_t> matchings;  // per half-edge: -1, 0, 1 or 2 quarter turns; 0 on a border
    std::vector<int8_t> indices;     // per vertex: singularity index in quarter turns; 0 on a border

    friend bool operator==(const CrossField&, const CrossField&) = default;
};

// The record of per-triangle arm angles (taken over and reduced to a quarter
// turn). Without period jumps a matching is the nearest whole number of
// quarter turns between the two crosses once transport and size term are
// applied; with them (one per half-edge) it is k_f + jump - k_g, k the quarter
// turns removed from each angle. Indices from the defects, the unreduced
// matchings and the transports round each interior vertex.
CrossField cross_field_matchings(const TriMesh& mesh, const TriangleFrames& frames, std::vector<double> angles,
                                 std::optional<std::span<const int32_t>> period_jumps = std::nullopt);

// Quarter turns of a / (pi / 2), rounded half away from zero and saturated to
// 32 bits (NaN gives 0).
int32_t quarter_turns(double a);

// The matching of an unreduced turn h: its value in {-1, 0, 1, 2} modulo 4.
constexpr int32_t reduce_matching(int32_t h) {
    return static_cast<int32_t>((static_cast<uint32_t>(h) + 1u) & 3u) - 1;
}

}  // namespace quorvane
