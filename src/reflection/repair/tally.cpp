/*
 * Turns lists of reflection faults into numbers that can be compared. A caller picks a
 * neighbourhood around changed vertices, tallies the faults there before and after the change, and
 * lets compare_tallies decide which state is better. Since the tally reads the analysis as it
 * stands, positions and normals must be up to date before each call. The final score is separate:
 * it works on a whole check and keeps a median and a worst value per kind instead of sums.
 */
#include "reflection/repair/tally.hpp"

#include <algorithm>
#include <cmath>

#include "math/numbers.hpp"
#include "reflection/face_faults.hpp"

namespace quorvane {

// Whole counts become doubles so that one loop can compare all fields; the order here is the
// priority order.
TallyVector tally_vector(const FaultTally& t) {
    return {static_cast<double>(t.degenerate_faces), static_cast<double>(t.folded_corners), t.bend_sum,
            t.nonplanar_sum, static_cast<double>(t.thin_corners), t.thin_deficit};
}

FaultTally tally_faults(std::span<const ReflectionFault> faults, double thin_fraction) {
    FaultTally tally;
    for (const ReflectionFault& fault : faults) {
        switch (fault.kind) {
            case FaultKind::DegenerateFace: ++tally.degenerate_faces; break;
            case FaultKind::FoldedCorner: ++tally.folded_corners; break;
            case FaultKind::BentIrregularFace:
            case FaultKind::BentPole: tally.bend_sum += fault.value; break;
            case FaultKind::NonPlanarFace: tally.nonplanar_sum += fault.value; break;
            case FaultKind::ThinCorner: {
                ++tally.thin_corners;
                // With a thin_fraction of 0.15, a corner of value 0.1 adds 0.05 and one of value
                // 0.2 adds nothing, though both raise the count.
                const double deficit = thin_fraction - fault.value;
                if (deficit > 0.0) tally.thin_deficit += deficit;  // NaN counts 0
                break;
            }
        }
    }
    return tally;
}

// A face or vertex listed twice is tallied twice, so the lists must be free of repeats, as the
// neighbourhood functions return them.
FaultTally tally_local_faults(const ReflectionAnalysis& analysis, std::span<const uint32_t> faces,
                              std::span<const uint32_t> vertices, const ReflectionParams& params, double angle_limit) {
    std::vector<ReflectionFault> faults;
    for (const uint32_t f : faces) face_faults(analysis, f, params, angle_limit, faults);
    std::size_t examined = 0;
    for (const uint32_t v : vertices) {
        if (auto fault = pole_fault(analysis, v, angle_limit, examined)) faults.push_back(std::move(*fault));
    }
    return tally_faults(faults, params.thin_fraction);
}

int compare_tallies(const TallyVector& a, const TallyVector& b) {
    // Counts differ by whole numbers, so 0.5 lets a difference of one decide while the sums get a
    // small margin for rounding.
    static constexpr TallyVector kTolerances{0.5, 0.5, 1e-6, 1e-6, 0.5, 1e-9};
    for (std::size_t i = 0; i < a.size(); ++i) {
        // One folded corner fewer wins here even if bend_sum grows by 50, because later fields are
        // then not looked at.
        if (!(std::fabs(a[i] - b[i]) > kTolerances[i])) continue;  // a NaN difference counts as equal
        return total_less(a[i], b[i]) ? -1 : 1;
    }
    return 0;
}

int compare_tallies(const FaultTally& a, const FaultTally& b) { return compare_tallies(tally_vector(a), tally_vector(b)); }

namespace {

// std::unique drops only adjacent repeats, so the sort has to come first.
void sort_unique(std::vector<uint32_t>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::vector<uint32_t> faces_around(const ReflectionAnalysis& analysis, std::span<const uint32_t> vertices) {
    std::vector<uint32_t> faces;
    for (const uint32_t v : vertices) {
        const auto around = vertex_faces(analysis, v);
        faces.insert(faces.end(), around.begin(), around.end());
    }
    sort_unique(faces);
    return faces;
}

}  // namespace

// Goes out two rings: the faces at the moved vertices, all corners of those faces, then all faces
// at those corners. One inner vertex of a regular quad grid gives 9 vertices and 16 faces.
Neighbourhood move_neighbourhood(const ReflectionAnalysis& analysis, std::span<const uint32_t> moved) {
    const std::vector<uint32_t> first = faces_around(analysis, moved);
    Neighbourhood hood;
    for (const uint32_t f : first) {
        const auto face = analysis.face(f);
        hood.vertices.insert(hood.vertices.end(), face.begin(), face.end());
    }
    sort_unique(hood.vertices);
    hood.faces = faces_around(analysis, hood.vertices);
    return hood;
}

Neighbourhood crease_neighbourhood(const ReflectionAnalysis& analysis, std::span<const uint32_t> vertices) {
    Neighbourhood hood;
    hood.vertices.assign(vertices.begin(), vertices.end());
    sort_unique(hood.vertices);
    hood.faces = faces_around(analysis, hood.vertices);
    return hood;
}

RepairScore score_faults(const ReflectionCheck& check, uint64_t crease_count) {
    RepairScore score;
    score.crease_count = crease_count;
    score.poles_examined = check.poles_examined;
    for (std::size_t k = 0; k < kFaultKindCount; ++k) {
        std::vector<double> values;
        for (const ReflectionFault& fault : check.faults)
            if (static_cast<std::size_t>(fault.kind) == k) values.push_back(fault.value);
        if (values.empty()) continue;
        // A total order gives NaN values a fixed place too; a plain less-than would break the
        // ordering std::sort requires.
        std::sort(values.begin(), values.end(), TotalLess{});
        const std::size_t n = values.size();
        KindScore& entry = score.kinds[k];
        // An even count averages the middle two: 10, 20, 40, 50 gives 30. A kind without faults
        // keeps its median and worst absent.
        entry.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
        // These are the numeric values of FaultKind, so reordering that enum changes which end
        // counts as worst.
        const bool largest_worst = k == 2 || k == 3 || k == 4;
        entry.worst = largest_worst ? values.back() : values.front();
        entry.count = n;
    }
    return score;
}

}  // namespace quorvane
