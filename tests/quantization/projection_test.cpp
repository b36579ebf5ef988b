#include "quantization/projection.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "hand_tmesh.hpp"
#include "hand_tubes.hpp"
#include "math/splitmix.hpp"

namespace quorvane {
namespace {

using testing::fan_of_rectangles;
using testing::hand_tmesh;
using testing::offset_ring;

std::vector<double> arc_lengths(const TMesh& t) {
    std::vector<double> out;
    for (const TMeshArc& arc : t.arcs) out.push_back(arc.length);
    return out;
}

std::vector<double> weights_of(const std::vector<double>& real) {
    std::vector<double> w;
    for (const double r : real) w.push_back(1.0 / (r + 1.0));
    return w;
}

RowProjector projector_on(const LengthProjector& base) {
    RowProjector p;
    p.base = std::make_shared<const LengthProjector>(base);
    return p;
}

// The exact projection x0 + D A^T (A D A^T)^-1 (b - A x0) by a dense solve.
std::vector<double> dense_projection(const std::vector<LengthRow>& rows, const std::vector<double>& targets,
                                     const std::vector<double>& x0, const std::vector<double>& spread) {
    const auto m = static_cast<Eigen::Index>(rows.size());
    const auto n = static_cast<Eigen::Index>(x0.size());
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(m, n);
    for (Eigen::Index r = 0; r < m; ++r)
        for (const RowEntry& e : rows[r].entries) a(r, static_cast<Eigen::Index>(e.arc)) += e.coefficient;
    Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(x0.data(), n);
    Eigen::VectorXd d = Eigen::Map<const Eigen::VectorXd>(spread.data(), n);
    Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(targets.data(), m);
    const Eigen::MatrixXd m_mat = a * d.asDiagonal() * a.transpose();
    const Eigen::VectorXd lambda = m_mat.completeOrthogonalDecomposition().solve(b - a * x);
    const Eigen::VectorXd out = x + d.asDiagonal() * a.transpose() * lambda;
    return {out.data(), out.data() + n};
}

TMesh jittered_fan(uint32_t k, uint64_t seed) {
    TMesh t = fan_of_rectangles(k);
    SplitMix64 rng{seed};
    for (TMeshArc& arc : t.arcs) arc.length = 1.0 + 2.0 * (static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
    return t;
}

TEST(LengthProjection, RectangleRowsMetWithoutClamping) {
    const TMesh t = jittered_fan(6, 7);
    const auto real = arc_lengths(t);
    const auto base = exact_real_lengths(t, real, weights_of(real), 0.0);
    ASSERT_TRUE(base.has_value());
    ASSERT_EQ(base->rows.size(), 12u);
    const auto projection = project_with_rows(projector_on(*base), {}, {});
    ASSERT_TRUE(projection.has_value());
    EXPECT_TRUE(projection->below_floor.empty());
    for (const LengthRow& row : base->rows) EXPECT_NEAR(row_value(row, projection->lengths), 0.0, 1e-6);
    const auto expected = dense_projection(base->rows, std::vector<double>(base->rows.size(), 0.0), real, base->spread);
    for (std::size_t a = 0; a < real.size(); ++a) EXPECT_NEAR(projection->lengths[a], expected[a], 1e-6);
}

TEST(LengthProjection, AddedRowsMatchTheDenseProjection) {
    const TMesh t = offset_ring(4.0, 4.0, 0.3);
    auto real = arc_lengths(t);
    real[2] += 0.2;  // sides no longer agree either
    const auto base = exact_real_lengths(t, real, weights_of(real), 0.0);
    ASSERT_TRUE(base.has_value());
    RowProjector p = projector_on(*base);
    // The shift of the helix, held at 0, and a width held at 2.5.
    const LengthRow shift{{{1, 1.0}}};
    const LengthRow width{{{2, 1.0}, {4, -0.5}}};
    EXPECT_EQ(add_projection_row(p, shift), 0u);
    EXPECT_EQ(add_projection_row(p, width), 1u);
    const std::vector<uint64_t> idx = {0, 1};
    const std::vector<double> targets = {0.0, 2.5};
    const auto projection = project_with_rows(p, idx, targets);
    ASSERT_TRUE(projection.has_value());
    std::vector<LengthRow> rows = base->rows;
    rows.push_back(shift);
    rows.push_back(width);
    std::vector<double> all_targets(base->rows.size(), 0.0);
    all_targets.push_back(0.0);
    all_targets.push_back(2.5);
    const auto expected = dense_projection(rows, all_targets, real, base->spread);
    for (std::size_t a = 0; a < real.size(); ++a) EXPECT_NEAR(projection->lengths[a], expected[a], 1e-6) << a;
    EXPECT_NEAR(row_value(shift, projection->lengths), 0.0, 1e-6);
    EXPECT_NEAR(row_value(width, projection->lengths), 2.5, 1e-6);
    for (const LengthRow& row : base->rows) EXPECT_NEAR(row_value(row, projection->lengths), 0.0, 1e-6);
}

TEST(LengthProjection, CachedSmallSystemGivesTheSameBits) {
    const TMesh t = jittered_fan(6, 11);
    const auto real = arc_lengths(t);
    const auto base = exact_real_lengths(t, real, weights_of(real), 0.0);
    ASSERT_TRUE(base.has_value());
    RowProjector p = projector_on(*base);
    for (uint64_t a = 0; a + 2 < real.size(); a += 2)
        add_projection_row(p, LengthRow{{{a, 1.0}, {a + 1, -0.5}, {a + 2, 0.25}}});
    SmallSystemCache cache;
    // Rows dropped one by one, a target moved, a row put back at the end.
    const std::vector<std::pair<std::vector<uint64_t>, std::vector<double>>> rounds = {
        {{0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}}, {{0, 1, 3, 4}, {0, 0, 0, 0}}, {{0, 1, 3}, {0, 0, 0}},
        {{0, 1, 3}, {0, 0.5, 0}},           {{0, 1, 3, 2}, {0, 0.5, 0, 0}}, {{1, 3, 2}, {0.5, 0, 0}},
        {{4}, {1}},
    };
    for (const auto& [indices, targets] : rounds) {
        const auto plain = project_with_rows(p, indices, targets);
        const auto cached = project_with_rows(p, indices, targets, &cache);
        ASSERT_TRUE(plain.has_value());
        ASSERT_TRUE(cached.has_value());
        ASSERT_EQ(plain->lengths.size(), cached->lengths.size());
        for (std::size_t a = 0; a < plain->lengths.size(); ++a)
            EXPECT_EQ(std::bit_cast<uint64_t>(plain->lengths[a]), std::bit_cast<uint64_t>(cached->lengths[a])) << a;
        EXPECT_EQ(plain->below_floor, cached->below_floor);
    }
}

// Every Schur entry of an added row against an earlier one is the plain pair
// sum, to the bit: over the arcs both rows hold, in arc order, the earlier
// row's coefficient times the later one's times the spread, minus the later
// row's u against the earlier row's z in the order of u. Projections and the
// rows a closing solve takes over from an earlier one rely on those bits.
TEST(LengthProjection, SchurEntriesAreThePairSumsInArcOrder) {
    const TMesh t = jittered_fan(6, 5);
    const auto real = arc_lengths(t);
    const auto base = exact_real_lengths(t, real, weights_of(real), 0.0);
    ASSERT_TRUE(base.has_value());
    RowProjector p = projector_on(*base);
    std::vector<LengthRow> rows;
    for (uint64_t a = 0; a + 3 < real.size(); a += 2)
        rows.push_back(LengthRow{{{a, 1.0}, {a + 1, -0.7}, {a + 3, 0.3}}});
    rows.push_back(LengthRow{{{0, 0.1}, {2, 1.0}, {3, -2.0}, {5, 0.6}, {7, 1.0}}});
    for (const LengthRow& row : rows) add_projection_row(p, row);
    const auto pair_sum = [&](std::size_t j, std::size_t k) {
        const AddedRow& a = p.added[j];
        const AddedRow& b = p.added[k];
        double sum = 0.0;
        for (const RowEntry& x : a.row.entries)
            for (const RowEntry& y : b.row.entries)
                if (x.arc == y.arc) sum += x.coefficient * y.coefficient * base->spread[x.arc];
        double dot = 0.0;
        for (const RowEntry& e : b.u.entries) dot += e.coefficient * a.z[e.arc];
        return sum - dot;
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(p.schur[k].size(), k + 1);
        for (std::size_t j = 0; j < k; ++j)
            EXPECT_EQ(std::bit_cast<uint64_t>(p.schur[k][j]), std::bit_cast<uint64_t>(pair_sum(j, k))) << j << ", " << k;
    }
}

// One rectangle: side 0 is arcs 0 (0.1) and 1 (5), side 2 is arc 3 (1); the
// sides 1 and 3 are arcs 2 and 4. Balancing pulls arc 0 below 0.
TMesh lopsided_rectangle() {
    return hand_tmesh(5, {{0, 1, 0.1}, {1, 2, 5.0}, {2, 3, 2.0}, {3, 4, 1.0}, {4, 0, 2.0}},
                      {{{8, 0, 2, 4, 6}, {1, 2, 1, 1, 1}}});
}

TEST(LengthProjection, ActiveSetHoldsArcsAtTheFloor) {
    const TMesh t = lopsided_rectangle();
    const auto real = arc_lengths(t);
    const auto base = exact_real_lengths(t, real, weights_of(real), 0.0);
    ASSERT_TRUE(base.has_value());
    const RowProjector p = projector_on(*base);

    const auto plain = project_with_rows(p, {}, {});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->below_floor, std::vector<uint64_t>{0});
    // Without the active set the negative length is raised to 0 and the
    // difference is not redistributed.
    const auto off = project_lengths(p, {}, {}, false);
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ((*off)[0], 0.0);
    EXPECT_GT(std::fabs(row_value(base->rows[0], *off)), 1e-3);

    uint64_t refactorizations = 0;
    const auto on = project_lengths(p, {}, {}, true, &refactorizations);
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ((*on)[0], 0.0);
    for (const double x : *on) EXPECT_GE(x, 0.0);
    for (const LengthRow& row : base->rows) EXPECT_NEAR(row_value(row, *on), 0.0, 1e-6);
    EXPECT_GE(refactorizations, 1u);
    EXPECT_LE(refactorizations, 20u);
}

TEST(LengthProjection, RefactorizationsStopAtTwenty) {
    // A high floor on many unbalanced rectangles: every pass can find new
    // arcs below it, but never more than twenty bases are factored.
    const TMesh t = jittered_fan(40, 11);
    const auto real = arc_lengths(t);
    const auto base = exact_real_lengths(t, real, weights_of(real), 0.999);
    ASSERT_TRUE(base.has_value());
    uint64_t refactorizations = 0;
    const auto on = project_lengths(projector_on(*base), {}, {}, true, &refactorizations);
    ASSERT_TRUE(on.has_value());
    EXPECT_LE(refactorizations, 20u);
    for (std::size_t a = 0; a < real.size(); ++a) EXPECT_GE((*on)[a], base->floor[a]);
}

TEST(LengthProjection, FixedArcsStayAtTheirFloor) {
    const TMesh t = offset_ring(4.0, 4.0, 0.3);
    const auto real = arc_lengths(t);
    const auto rect = exact_real_lengths(t, real, weights_of(real), 0.0);
    ASSERT_TRUE(rect.has_value());
    std::vector<double> floor(real.size(), 0.25);
    const std::vector<uint64_t> fixed = {1, 5};
    const auto base = least_squares_lengths(rect->rows, real, weights_of(real), floor, fixed);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->spread[1], 0.0);
    RowProjector p = projector_on(*base);
    // A row on fixed arcs only: u is empty, its Schur entry the regularization,
    // and holding it at any target moves no length.
    const uint64_t fixed_row = add_projection_row(p, LengthRow{{{1, 1.0}, {5, -1.0}}});
    EXPECT_TRUE(p.added[fixed_row].u.entries.empty());
    EXPECT_EQ(p.schur[fixed_row].back(), 1e-9);
    const uint64_t free_row = add_projection_row(p, LengthRow{{{2, 1.0}}});
    const std::vector<uint64_t> both = {fixed_row, free_row};
    const std::vector<double> targets = {0.0, 3.0};
    const auto projection = project_with_rows(p, both, targets);
    ASSERT_TRUE(projection.has_value());
    EXPECT_EQ(projection->lengths[1], 0.25);
    EXPECT_EQ(projection->lengths[5], 0.25);
    EXPECT_NEAR(projection->lengths[2], 3.0, 1e-6);
    const std::vector<uint64_t> just_free = {free_row};
    const std::vector<double> free_target = {3.0};
    const auto without = project_with_rows(p, just_free, free_target);
    ASSERT_TRUE(without.has_value());
    for (std::size_t a = 0; a < real.size(); ++a) EXPECT_NEAR(projection->lengths[a], without->lengths[a], 1e-6);
}

TEST(LengthProjection, NonFiniteLengthIsNoProjection) {
    const TMesh t = testing::single_rectangle();
    std::vector<double> real = arc_lengths(t);
    real[1] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> weights(real.size(), 1.0);
    const std::vector<double> floor(real.size(), 0.5);
    const auto base = exact_real_lengths(t, real, weights, 0.0);
    ASSERT_TRUE(base.has_value());
    const auto built = least_squares_lengths(base->rows, real, weights, floor, {});
    ASSERT_TRUE(built.has_value());
    // The NaN start spreads into every length of its row: never the floor.
    EXPECT_FALSE(project_with_rows(projector_on(*built), {}, {}).has_value());
    EXPECT_FALSE(project_lengths(projector_on(*built), {}, {}, true).has_value());
}

}  // namespace
}  // namespace quorvane
