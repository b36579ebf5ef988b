/*
 * Builds a field record from one arm angle per triangle, in steps that depend on each other. The
 * angles are reduced first and the quarter turns taken off are kept, because the period-jump form
 * needs them. Whole turns across the interior half-edges follow, still unreduced: modulo 4 they
 * give the matchings, and summed with the transports they give the vertex indices. Without period
 * jumps the frames must already hold their final size terms.
 */
#include "crossfield/cross_field.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "math/numbers.hpp"
#include "parallel/pool.hpp"

namespace quorvane {
namespace {

constexpr double kQuarter = std::numbers::pi / 2.0;

int32_t saturate_i32(double value) {
    const int64_t wide = saturate_i64(value);
    if (wide < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (wide > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(wide);
}

// Index of an interior vertex: its defect plus the turns of the half-edges
// leaving it (already summed in ascending half-edge order), in quarter turns,
// kept as the low eight bits of the saturated whole number.
int8_t vertex_singularity_index(double defect, bool border, double turn_sum) {
    if (border) return 0;
    const double c = defect + turn_sum;
    // A quarter turn of total angle counts as 1: a cube corner has defect pi/2, so with a turn sum
    // of 0 its index is 1.
    const int32_t index = saturate_i32(std::round(4.0 * c / (2.0 * std::numbers::pi)));
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(index) & 0xffu));
}

}  // namespace

int32_t quarter_turns(double a) { return saturate_i32(std::round(a / kQuarter)); }

CrossField cross_field_matchings(const TriMesh& mesh, const TriangleFrames& frames, std::vector<double> angles,
                                 std::optional<std::span<const int32_t>> period_jumps) {
    const std::size_t tri_count = mesh.triangles.size();
    const std::size_t half_edges = 3 * tri_count;
    if (angles.size() != tri_count) detail::index_out_of_range("cross field: angle list", angles.size(), tri_count);
    if (frames.neighbour.size() != half_edges)
        detail::index_out_of_range("cross field: frames", frames.neighbour.size(), half_edges);
    if (period_jumps && period_jumps->size() != half_edges)
        detail::index_out_of_range("cross field: period jumps", period_jumps->size(), half_edges);
    detail::check_triangle_indices(mesh, "cross field");

    CrossField field;
    std::vector<int32_t> turns(tri_count);
    for (std::size_t f = 0; f < tri_count; ++f) {
        turns[f] = quarter_turns(angles[f]);
        // An angle of 2.0 is 1.27 quarter turns, so one turn is removed and about 0.43 stays.
        angles[f] -= turns[f] * kQuarter;
    }
    field.angles = std::move(angles);

    // Unreduced turns per half-edge; 0 on a border, where nothing is summed.
    std::vector<int32_t> unreduced(half_edges, 0);
    parallel::for_each_index(
        0, half_edges,
        [&](std::size_t i) {
            const uint32_t g = frames.neighbour[i];
            if (g == kNone) return;
            const std::size_t f = i / 3;
            if (period_jumps) {
                // Formed in 64 bits so that it cannot overflow; keeping the low 32 bits leaves the
                // value modulo 4, and so the matching, unchanged.
                const int64_t h = int64_t{turns[f]} + (*period_jumps)[i] - turns[g];
                unreduced[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(h)));
            } else {
                // Seen from the other side of the edge each difference is exactly negated and
                // rounding is symmetric, so the two half-edges get opposite turns.
                const double a = field.angles[g] - field.angles[f] - (frames.transport[i] + frames.size_term[i]);
                unreduced[i] = saturate_i32(std::round(a / kQuarter));
            }
        },
        4096);
    field.matchings.resize(half_edges);
    for (std::size_t i = 0; i < half_edges; ++i) field.matchings[i] = reduce_matching(unreduced[i]);

    std::vector<double> turn_sum(mesh.positions.size(), 0.0);
    // The sums need the unreduced turns: 3 reduces to -1, and losing that full turn would shift
    // the index by 4. Several half-edges add to one vertex, so the loop is serial and its order
    // fixed.
    for (uint32_t i = 0; i < half_edges; ++i) {
        if (frames.neighbour[i] == kNone) continue;
        const uint32_t start = mesh.triangles[i / 3][i % 3];
        turn_sum[start] += unreduced[i] * kQuarter + frames.transport[i];
    }
    const VertexAngleDefects defects = vertex_angle_defects(mesh, frames);
    field.indices.resize(mesh.positions.size());
    for (std::size_t v = 0; v < mesh.positions.size(); ++v)
        field.indices[v] = vertex_singularity_index(defects.defect[v], defects.border[v] != 0, turn_sum[v]);
    return field;
}

}  // namespace quorvane
