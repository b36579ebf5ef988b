// The reflection check on a real quad result of the library: fandisk
// remeshed at 2,000 quads with its creases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "parallel/pool.hpp"
#include "reflection/check.hpp"
#include "reflection/repair/repair.hpp"
#include "reflection/repair/tally.hpp"
#include "support/meshes.hpp"
#include "support/quad_results.hpp"

namespace quorvane {
namespace {

using RealResult = testing::QuadResult;

// Remeshed once for every test of the file.
const RealResult& fandisk_quads() {
    static const RealResult result = testing::remesh_with_creases("fandisk", "quads = 2000");
    return result;
}

int rank(FaultKind kind) {
    if (kind == FaultKind::DegenerateFace) return 0;
    if (kind == FaultKind::FoldedCorner) return 1;
    if (kind == FaultKind::ThinCorner) return 3;
    return 2;
}

TEST(ReflectionOfARealResult, FaultsOfFandiskAt2000QuadsAreSortedAndTallied) {
    if (testing::sanitized_build()) GTEST_SKIP() << "a full remesh is too slow under the sanitizers";
    const RealResult& r = fandisk_quads();
    ASSERT_GT(r.mesh.faces.size(), 1000u);
    const ReflectionParams params;
    const ReflectionCheck check = check_reflection(r.mesh, r.creases, params);
    ASSERT_FALSE(check.faults.empty());
    EXPECT_GT(check.poles_examined, 0u);

    // Sorted: kind rank; then value, largest first among the angle kinds and
    // smallest first otherwise; then kind, subject, id. No two alike.
    for (std::size_t i = 1; i < check.faults.size(); ++i) {
        const ReflectionFault& a = check.faults[i - 1];
        const ReflectionFault& b = check.faults[i];
        const bool ordered =
            rank(a.kind) < rank(b.kind) ||
            (rank(a.kind) == rank(b.kind) &&
             ((rank(a.kind) == 2 ? a.value > b.value : a.value < b.value) ||
              (a.value == b.value &&
               (a.kind < b.kind || (a.kind == b.kind && (a.subject < b.subject ||
                                                         (a.subject == b.subject && a.id < b.id)))))));
        ASSERT_TRUE(ordered) << "faults " << i - 1 << " and " << i;
    }

    // The tally and the score count what the list holds.
    std::size_t counts[kFaultKindCount] = {};
    double bend = 0.0, thin_deficit = 0.0;
    for (const ReflectionFault& f : check.faults) {
        ++counts[static_cast<int>(f.kind)];
        if (f.kind == FaultKind::BentPole || f.kind == FaultKind::BentIrregularFace) bend += f.value;
        if (f.kind == FaultKind::ThinCorner) thin_deficit += std::fmax(params.thin_fraction - f.value, 0.0);
        // A quad mesh has no triangles or n-gons to bend or be non-planar, and
        // every pole fault sits at a vertex of valence 3 or at least 5.
        EXPECT_NE(f.kind, FaultKind::NonPlanarFace);
        EXPECT_NE(f.kind, FaultKind::BentIrregularFace);
        if (f.kind == FaultKind::BentPole) {
            EXPECT_TRUE(f.size == 3 || f.size >= 5);
            EXPECT_GT(f.value, params.angle_limit);
        }
    }
    EXPECT_GT(counts[static_cast<int>(FaultKind::BentPole)], 0u);
    const FaultTally tally = tally_faults(check.faults, params.thin_fraction);
    EXPECT_EQ(tally.degenerate_faces, counts[0]);
    EXPECT_EQ(tally.folded_corners, counts[1]);
    EXPECT_EQ(tally.thin_corners, counts[5]);
    EXPECT_NEAR(tally.bend_sum, bend, 1e-9 * bend);
    EXPECT_NEAR(tally.thin_deficit, thin_deficit, 1e-12);
    const RepairScore score = score_faults(check, r.creases.size());
    for (std::size_t k = 0; k < kFaultKindCount; ++k) EXPECT_EQ(score.kinds[k].count, counts[k]) << k;
    EXPECT_EQ(score.poles_examined, check.poles_examined);
}

TEST(ReflectionOfARealResult, TheCheckIsTheSameWithOneAndEightThreads) {
    if (testing::sanitized_build()) GTEST_SKIP() << "a full remesh is too slow under the sanitizers";
    const RealResult& r = fandisk_quads();
    ReflectionCheck one, eight;
    parallel::with_thread_count(1, [&] { one = check_reflection(r.mesh, r.creases, {}); });
    parallel::with_thread_count(8, [&] { eight = check_reflection(r.mesh, r.creases, {}); });
    EXPECT_EQ(one.poles_examined, eight.poles_examined);
    EXPECT_TRUE(one.faults == eight.faults);
}

// The invariants of a repair on a real result: no vertex ends farther from
// where it was than the share of its nearest-neighbour distance, and no face
// turns over or gets a folded corner it did not have.
void expect_sound_repair(const RealResult& r, const RepairParams& params) {
    const RepairOutcome o = repair_reflection(r.mesh, r.creases, std::nullopt, params);
    ASSERT_EQ(o.positions.size(), r.mesh.positions.size());
    const ReflectionAnalysis input = analyse_for_reflection(r.mesh, r.creases, params.crease_weight);
    uint64_t moved = 0;
    for (uint32_t v = 0; v < o.positions.size(); ++v) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const uint32_t w : vertex_neighbours(input, v))
            nearest = std::fmin(nearest, distance(r.mesh.positions[v], r.mesh.positions[w]));
        const double d = distance(o.positions[v], r.mesh.positions[v]);
        if (d > 0.0) ++moved;
        ASSERT_LE(d, 1.000000001 * params.step_fraction * nearest) << "vertex " << v;
    }
    EXPECT_EQ(moved, o.moved_vertices);
    EXPECT_LE(o.largest_relative_displacement, 1.000000001 * params.step_fraction);
    const double floor = newell_floor(input);
    for (uint32_t f = 0; f < r.mesh.faces.size(); ++f) {
        const auto before = face_unit_normal(r.mesh.positions, r.mesh.faces[f], floor);
        const auto after = face_unit_normal(o.positions, r.mesh.faces[f], floor);
        if (before && after) {
            EXPECT_GT(dot(*before, *after), 0.0) << "face " << f << " turned over";
        }
    }
    const ReflectionParams check = params.check_params();
    const ReflectionCheck first = check_reflection(r.mesh, r.creases, check);
    const ReflectionCheck last = check_reflection(o.positions, r.mesh.faces, r.creases, check);
    std::vector<uint32_t> folded_before;
    for (const auto& f : first.faults)
        if (f.kind == FaultKind::FoldedCorner) folded_before.push_back(f.id);
    for (const auto& f : last.faults) {
        if (f.kind != FaultKind::FoldedCorner) continue;
        EXPECT_NE(std::find(folded_before.begin(), folded_before.end(), f.id), folded_before.end())
            << "face " << f.id << " was folded by the repair";
    }
    EXPECT_LE(compare_tallies(o.tally_after, o.tally_before), 0);
    EXPECT_GT(o.repairs, 0u);
}

TEST(ReflectionOfARealResult, ARepairKeepsEveryVertexWithinItsLimitAndTurnsNoFaceOver) {
    if (testing::sanitized_build()) GTEST_SKIP() << "a full remesh is too slow under the sanitizers";
    const RealResult& r = fandisk_quads();
    expect_sound_repair(r, RepairParams{});
    RepairParams eager;  // thin from a third of the mean fan area, with long steps: many more moves
    eager.thin_fraction = 0.35;
    eager.step_fraction = 0.3;
    expect_sound_repair(r, eager);
}

TEST(ReflectionOfARealResult, TheRepairIsTheSameWithOneAndEightThreads) {
    if (testing::sanitized_build()) GTEST_SKIP() << "a full remesh is too slow under the sanitizers";
    const RealResult& r = fandisk_quads();
    RepairParams params;
    params.thin_fraction = 0.35;
    RepairOutcome one, eight;
    parallel::with_thread_count(1, [&] { one = repair_reflection(r.mesh, r.creases, std::nullopt, params); });
    parallel::with_thread_count(8, [&] { eight = repair_reflection(r.mesh, r.creases, std::nullopt, params); });
    EXPECT_TRUE(one.positions == eight.positions);
    EXPECT_TRUE(one.left == eight.left);
    EXPECT_TRUE(one.creases == eight.creases);
    EXPECT_EQ(one.score_after, eight.score_after);
    EXPECT_EQ(one.repairs, eight.repairs);
}

}  // namespace
}  // namespace quorvane
