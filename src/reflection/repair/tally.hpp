// How the reflection repair judges faults: a fault list reduced to a tally of
// six numbers compared field by field with tolerances (a trial change is kept
// only when the tally around it gets better), the neighbourhoods over which a
// vertex move or a crease proposal is tallied, and the per-kind statistics
// reported before and after a repair.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "reflection/analysis.hpp"
#include "reflection/check.hpp"

namespace quorvane {

// Six numbers in the order of comparison.
struct FaultTally {
    uint64_t degenerate_faces = 0;
    uint64_t folded_corners = 0;
    double bend_sum = 0.0;       // degrees of every BentIrregularFace and BentPole
    double nonplanar_sum = 0.0;  // degrees of every NonPlanarFace
    uint64_t thin_corners = 0;
    double thin_deficit = 0.0;  // sum of max(thin_fraction - value, 0) over the ThinCorner faults

    friend bool operator==(const FaultTally&, const FaultTally&) = default;
};

// A tally, or a difference of two tallies, as six 64-bit floats.
using TallyVector = std::array<double, 6>;
TallyVector tally_vector(const FaultTally& tally);

// The statistics of one kind of fault.
struct KindScore {
    std::optional<double> worst;   // smallest value for kinds 0, 1, 5; largest for kinds 2, 3, 4
    std::optional<double> median;
    uint64_t count = 0;

    friend bool operator==(const KindScore&, const KindScore&) = default;
};

// The statistics of one fault list.
struct RepairScore {
    std::optional<uint64_t> crease_count;  // crease records the check was given
    std::array<KindScore, kFaultKindCount> kinds{};
    uint64_t poles_examined = 0;

    friend bool operator==(const RepairScore&, const RepairScore&) = default;
};

// Faces and vertices, each ascending without repeats.
struct Neighbourhood {
    std::vector<uint32_t> faces;
    std::vector<uint32_t> vertices;
};

FaultTally tally_faults(std::span<const ReflectionFault> faults, double thin_fraction);

// The tally of the faults of the listed faces, then of the listed vertices'
// pole tests, on the analysis as it stands.
FaultTally tally_local_faults(const ReflectionAnalysis& analysis, std::span<const uint32_t> faces,
                              std::span<const uint32_t> vertices, const ReflectionParams& params, double angle_limit);

// -1 when a improves on b, 0 when they compare equal, 1 otherwise. Fields are
// compared in order with the tolerances 0.5, 0.5, 1e-6, 1e-6, 0.5, 1e-9; the
// first beyond its tolerance decides by the IEEE total order.
int compare_tallies(const TallyVector& a, const TallyVector& b);
int compare_tallies(const FaultTally& a, const FaultTally& b);

// The faces whose tests can see the normals changed by moving these vertices,
// and the vertices whose pole tests can.
Neighbourhood move_neighbourhood(const ReflectionAnalysis& analysis, std::span<const uint32_t> moved);

// The given vertices and the faces around them.
Neighbourhood crease_neighbourhood(const ReflectionAnalysis& analysis, std::span<const uint32_t> vertices);

RepairScore score_faults(const ReflectionCheck& check, uint64_t crease_count);

}  // namespace quorvane
