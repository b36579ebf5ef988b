// The reflection check on a real quad result of the library: fandisk
// remeshed at 2,000 quads with its creases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "config/settings.hpp"
#include "interface/remesh_entry.hpp"
#include "parallel/pool.hpp"
#include "recorder/sink.hpp"
#include "reflection/check.hpp"
#include "reflection/repair/tally.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

struct RealResult {
    PolyMesh mesh;
    std::vector<WeightedCrease> creases;
};

// Remeshed once for every test of the file.
const RealResult& fandisk_quads() {
    static const RealResult result = [] {
        RealResult r;
        auto settings = build_settings(nullptr, "quads = 2000");
        if (!settings) return r;
        SilentSink sink;
        auto outcome = run_remesh(*settings, testing::load_mesh("fandisk"), {}, sink);
        if (!outcome) return r;
        r.mesh = std::move(outcome->mesh);
        for (const Crease& c : outcome->creases) r.creases.push_back({c.edge.first, c.edge.second, c.weight});
        return r;
    }();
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

}  // namespace
}  // namespace quorvane
