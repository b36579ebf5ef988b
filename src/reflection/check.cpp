/*
 * Runs the face tests and the pole test over an analysed mesh and merges their faults into one
 * sorted list. check_reflection builds the analysis and passes it to collect_faults, which
 * converts the angle limit to radians once, handles the faces, then the vertices, and sorts at the
 * end. Both loops only read the analysis, so their chunks share it without locks. pole_fault
 * handles a single vertex and changes nothing but the caller's counter.
 */
#include "reflection/check.hpp"

#include <algorithm>
#include <cmath>

#include "math/numbers.hpp"
#include "parallel/pool.hpp"
#include "reflection/face_faults.hpp"

namespace quorvane {

namespace {

int kind_rank(FaultKind kind) {
    switch (kind) {
        case FaultKind::DegenerateFace: return 0;
        case FaultKind::FoldedCorner: return 1;
        case FaultKind::ThinCorner: return 3;
        // Covers NonPlanarFace, BentIrregularFace and BentPole. Their values are all in degrees,
        // so they can be ranked against one another; a new kind would land here too.
        default: return 2;
    }
}

ReflectionFault make_pole_fault(uint32_t v, std::size_t valence, std::size_t offending, std::span<const double> angles,
                                const Vec3& position, const Vec3& averaged, double mean_distance) {
    ReflectionFault fault;
    fault.subject = kVertexSubject;
    fault.id = v;
    fault.size = valence;
    fault.offending = offending;
    double largest = 0.0;
    for (const double a : angles) largest = std::fmax(largest, a);
    fault.value = largest * kRadiansToDegrees;
    fault.centre = position;
    fault.normal = averaged;
    // A pole has no outline of its own, so both radii hold the mean distance to its neighbours.
    fault.inner_radius = mean_distance;
    fault.outer_radius = mean_distance;
    fault.kind = FaultKind::BentPole;
    return fault;
}

}  // namespace

bool fault_order_less(const ReflectionFault& a, const ReflectionFault& b) {
    const int ra = kind_rank(a.kind);
    const int rb = kind_rank(b.kind);
    if (ra != rb) return ra < rb;
    const bool largest_first = ra == 2;
    // total_less gives even NaN a fixed place, which std::sort needs for a valid order. Bends of 3
    // and 8 degrees come out as 8, 3, while thin fans of 0.1 and 0.05 come out as 0.05, 0.1.
    if (total_less(a.value, b.value)) return !largest_first;
    if (total_less(b.value, a.value)) return largest_first;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.subject != b.subject) return a.subject < b.subject;
    // A face or vertex gives at most one fault per kind, so the id settles the last ties and the
    // result does not depend on how the sort treats equals.
    return a.id < b.id;
}

std::optional<ReflectionFault> pole_fault(const ReflectionAnalysis& analysis, uint32_t v, double angle_limit,
                                          std::size_t& examined) {
    const auto faces = vertex_faces(analysis, v);
    const auto neighbours = vertex_neighbours(analysis, v);
    const std::size_t valence = neighbours.size();
    // Valence counts neighbours, not faces. A vertex where a single crease ends is still tested;
    // with two or more crease edges it is left out.
    if (faces.empty() || !(valence == 3 || valence >= 5) || analysis.on_boundary[v] != 0 ||
        analysis.crease_counts[v] >= 2)
        return std::nullopt;
    Vec3 sum;
    std::optional<Vec3> first;
    std::size_t normals = 0;
    for (const uint32_t f : faces) {
        if (!analysis.face_normals[f]) continue;
        if (!first) first = analysis.face_normals[f];
        sum += *analysis.face_normals[f];
        ++normals;
    }
    if (normals == 0) return std::nullopt;
    ++examined;
    const double length_squared = squared_norm(sum);
    // Opposed normals such as (0,0,1) and (0,0,-1) cancel to a zero sum, so the first normal
    // stands in and the division by zero is avoided.
    const Vec3 averaged = length_squared > 0.0 ? sum / std::sqrt(length_squared) : *first;
    std::vector<double> angles;
    angles.reserve(normals);
    std::size_t beyond = 0;
    for (const uint32_t f : faces) {
        if (!analysis.face_normals[f]) continue;
        const double d = dot(*analysis.face_normals[f], averaged);
        // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN,
        // hence the clamp. Without consistent orientation the sign of a normal means nothing: d =
        // -1 is 180 degrees for an oriented mesh and 0 otherwise.
        const double angle = analysis.consistently_oriented ? std::acos(std::clamp(d, -1.0, 1.0))
                                                            : std::acos(std::fmin(std::fabs(d), 1.0));
        angles.push_back(angle);
        if (angle > angle_limit) ++beyond;
    }
    if (beyond == 0) return std::nullopt;
    const auto positions = analysis.positions();
    double sum_distance = 0.0;
    for (const uint32_t w : neighbours) sum_distance += distance(positions[w], positions[v]);
    // The valence is at least 3 here, so the division has a nonzero divisor.
    return make_pole_fault(v, valence, beyond, angles, positions[v], averaged,
                           sum_distance / static_cast<double>(valence));
}

ReflectionCheck collect_faults(const ReflectionAnalysis& analysis, const ReflectionParams& params) {
    const double limit = params.angle_limit * kDegreesToRadians;
    ReflectionCheck check;
    check.faults = parallel::concat_ordered<ReflectionFault>(
        0, analysis.face_count(), 512, [&](std::size_t lo, std::size_t hi, std::vector<ReflectionFault>& out) {
            for (std::size_t f = lo; f < hi; ++f) face_faults(analysis, static_cast<uint32_t>(f), params, limit, out);
        });
    // Each vertex gives at most one fault; a chunk also counts its examined poles.
    struct PoleChunk {
        std::vector<ReflectionFault> faults;
        std::size_t examined = 0;
    };
    PoleChunk poles = parallel::reduce_ordered(
        0, analysis.vertex_count(), 1024, PoleChunk{},
        [&](std::size_t lo, std::size_t hi) {
            PoleChunk chunk;
            for (std::size_t v = lo; v < hi; ++v) {
                // The counter belongs to the chunk, so threads do not share it; the totals are
                // added when chunks are joined.
                if (auto fault = pole_fault(analysis, static_cast<uint32_t>(v), limit, chunk.examined))
                    chunk.faults.push_back(std::move(*fault));
            }
            return chunk;
        },
        [](PoleChunk acc, PoleChunk part) {
            acc.examined += part.examined;
            acc.faults.insert(acc.faults.end(), std::make_move_iterator(part.faults.begin()),
                              std::make_move_iterator(part.faults.end()));
            return acc;
        });
    check.poles_examined = poles.examined;
    check.faults.insert(check.faults.end(), std::make_move_iterator(poles.faults.begin()),
                        std::make_move_iterator(poles.faults.end()));
    // Sorting mixes face and pole faults and makes the order independent of how the loops were
    // split.
    std::sort(check.faults.begin(), check.faults.end(), fault_order_less);
    return check;
}

ReflectionCheck check_reflection(const PolyMesh& mesh, std::span<const WeightedCrease> creases,
                                 const ReflectionParams& params) {
    return check_reflection(mesh.positions, mesh.faces, creases, params);
}

ReflectionCheck check_reflection(const std::vector<Vec3>& positions, const std::vector<std::vector<uint32_t>>& faces,
                                 std::span<const WeightedCrease> creases, const ReflectionParams& params) {
    // The analysis borrows both vectors only for this call. The faults hold their own values, so
    // the result may outlive the mesh.
    const ReflectionAnalysis analysis = analyse_for_reflection(positions, faces, creases, params.crease_weight);
    return collect_faults(analysis, params);
}

}  // namespace quorvane
