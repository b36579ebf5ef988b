/*
 * Runs place_level on small quad grids and a torus over triangle sources, and checks where
 * vertices end up and which status they get. The grids are simple enough to work out the expected
 * coordinates by hand, so these are compared exactly or to 1e-12. The grid tests turn sampling off
 * through unsampled(), which leaves a successful result Placed; the torus test samples, so its
 * result is Measured and carries cage results. The last two tests call the verdict and report
 * functions directly with hand-made input.
 */
#include "level/placement.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "level/verdicts.hpp"
#include "parallel/pool.hpp"
#include "support/poly_fixtures.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::quad_grid;
using testing::square_grid;

// A grid of nx by ny unit quads facing +z, every vertex lifted by height(x, y).
template <class Height>
PolyMesh lifted_grid(uint32_t nx, uint32_t ny, Height height) {
    PolyMesh level = quad_grid(nx, ny);
    for (Vec3& p : level.positions) p.z = height(p.x, p.y);
    return level;
}

PolyMesh flat_grid(uint32_t nx, uint32_t ny, double z) {
    return lifted_grid(nx, ny, [z](double, double) { return z; });
}

// Vertices are numbered row by row with nx + 1 in a row, so at(4, 2, 2) is 2 * 5 + 2 = 12.
uint32_t at(uint32_t nx, uint32_t i, uint32_t j) { return j * (nx + 1) + i; }

// Without samples there are no statistics and no cage verdicts, so these tests see the vertex
// placement alone.
LevelSettings unsampled() {
    LevelSettings s;
    s.samples = 0;
    return s;
}

TEST(LevelPlacement, RefusesLevelsCreasesSourcesAndCagesInOrder) {
    const PolyMesh level = flat_grid(4, 4, 0.0);  // 25 vertices, 16 faces
    const TriMesh source = square_grid(4, 4, 1.0);
    PolyMesh bad_face = level;
    // The 25 vertices end at index 24, so 25 is the smallest index that must be refused.
    bad_face.faces[3][2] = 25;
    // The first crease is valid, which shows that the check goes through the list and names the
    // offending pair.
    const std::vector<LevelCrease> bad_crease{{0, 1, 1.0}, {3, 99, 1.0}};
    const LevelCage short_cage{{0, 1, 2}, 4, std::nullopt};
    // Sixteen entries match the level's faces, so the length check passes and the single entry of
    // 4, one past the last cage face, is what fails.
    LevelCage far_cage{std::vector<uint32_t>(16, 0), 4, std::nullopt};
    far_cage.faces[5] = 4;
    const LevelCage short_below{std::vector<uint32_t>(16, 0), 4, std::vector<double>{0.1, 0.2}};
    struct Case {
        const PolyMesh* level;
        std::vector<LevelCrease> creases;
        bool empty_source;
        const LevelCage* cage;
        const char* want;
    };
    // The first row is wrong in its level, creases, source and cage at once, and the next three
    // each mend one of these. The message therefore has to move on to the next check, which fixes
    // the order of the checks. The last two rows vary the cage alone.
    const Case cases[] = {
        {&bad_face, bad_crease, true, &short_cage, "invalid mesh: a face of the level names vertex 25, of 25"},
        {&level, bad_crease, true, &short_cage, "invalid mesh: a crease names vertices 3 and 99, of 25"},
        {&level, {}, true, &short_cage, "invalid mesh: the source has no triangle"},
        {&level, {}, false, &short_cage, "invalid mesh: 3 cage faces named for the 16 faces of the level"},
        {&level, {}, false, &far_cage, "invalid mesh: a face of the level names cage face 4, of 4"},
        {&level, {}, false, &short_below, "invalid mesh: the level below is measured over 2 cage faces, not 4"},
    };
    for (const Case& c : cases) {
        // The positions stay and only the triangles go, so a source with vertices but no faces
        // counts as empty.
        const TriMesh used = c.empty_source ? TriMesh{source.positions, {}} : source;
        const LevelPlacement placement = place_level(*c.level, c.creases, used, unsampled(), c.cage);
        EXPECT_EQ(placement.tag, LevelPlacementTag::Failed) << c.want;
        ASSERT_TRUE(placement.failure.has_value()) << c.want;
        EXPECT_EQ(placement.failure->text(), c.want);
        EXPECT_TRUE(placement.positions.empty());
    }
}

TEST(LevelPlacement, FloatingLevelMovesOntoTheSourceAndKeepsItsBorder) {
    const PolyMesh level = flat_grid(4, 4, 0.3);
    const TriMesh source = square_grid(8, 8, 0.5);
    const LevelCage cage{std::vector<uint32_t>(16, 0), 1, std::nullopt};
    const LevelPlacement placement = place_level(level, {}, source, unsampled(), &cage);
    ASSERT_EQ(placement.tag, LevelPlacementTag::Placed);
    EXPECT_EQ(placement.advice, LevelAdvice::None);
    EXPECT_FALSE(placement.cage.has_value());  // no verdicts without samples, even with a cage
    for (uint32_t j = 0; j <= 4; ++j)
        for (uint32_t i = 0; i <= 4; ++i) {
            const uint32_t v = at(4, i, j);
            const bool border = i == 0 || j == 0 || i == 4 || j == 4;
            // Of the 25 vertices the 16 on the border are held and the 9 inside move.
            EXPECT_EQ(placement.statuses[v], border ? LevelStatus::Held : LevelStatus::Moved) << v;
            const Vec3 p = placement.positions[v];
            // The source is flat and directly below, so a move changes z alone; x and y must keep
            // their exact values.
            EXPECT_EQ(p.x, level.positions[v].x);
            EXPECT_EQ(p.y, level.positions[v].y);
            if (border) EXPECT_EQ(p.z, 0.3);
            else EXPECT_NEAR(p.z, 0.0, 1e-12);
        }
}

TEST(LevelPlacement, CreaseLinesSnapToSourceCreasesAndTheirEndsAndJunctionsStay) {
    // A roof whose ridge runs along x = 2; the level floats 0.2 above it with
    // a crease line drawn a little off the ridge, at x = 2.1.
    const auto roof = [](double x, double) { return 1.0 - 0.5 * std::fabs(x - 2.0); };
    // The half-unit spacing puts a column of source vertices on x = 2, so the ridge runs along
    // mesh edges. With a slope of 0.5 on both sides the normals turn by about 53 degrees across
    // it.
    TriMesh source = square_grid(8, 8, 0.5);
    for (Vec3& p : source.positions) p.z = roof(p.x, p.y);
    PolyMesh level = lifted_grid(4, 4, [&](double x, double y) { return roof(x, y) + 0.2; });
    // Shifted after the lift, so these vertices keep the ridge height of 1.2 instead of the 1.15
    // the raised roof has at x = 2.1.
    for (uint32_t j = 0; j <= 4; ++j) level.positions[at(4, 2, j)].x = 2.1;

    std::vector<LevelCrease> creases;
    // Four edges make one line through column 2. Its inner vertices have two crease edges each
    // until the branch below gives the middle one a third.
    for (uint32_t j = 0; j < 4; ++j) creases.push_back({at(4, 2, j), at(4, 2, j + 1), 1.0});
    creases.push_back({at(4, 2, 2), at(4, 1, 2), 0.5});  // makes (2, 2) a junction and (1, 2) an end
    creases.push_back({at(4, 1, 1), at(4, 1, 3), 0.0});  // no value: does not count
    creases.push_back({at(4, 3, 1), at(4, 3, 1), 1.0});  // equal ends: does not count
    const LevelPlacement placement = place_level(level, creases, source, unsampled(), nullptr);
    ASSERT_EQ(placement.tag, LevelPlacementTag::Placed);

    // Rows 1 and 3 are the line vertices that are neither ends nor junctions. From (2.1, j, 1.2)
    // the nearest point of the ridge is (2, j, 1), so the vertex slides onto the ridge without
    // moving along it.
    for (const uint32_t j : {1u, 3u}) {
        const uint32_t v = at(4, 2, j);
        EXPECT_EQ(placement.statuses[v], LevelStatus::OnLine) << j;
        EXPECT_NEAR(placement.positions[v].x, 2.0, 1e-12);
        EXPECT_NEAR(placement.positions[v].y, j, 1e-12);
        EXPECT_NEAR(placement.positions[v].z, 1.0, 1e-12);
    }
    EXPECT_EQ(placement.statuses[at(4, 2, 2)], LevelStatus::Held);
    EXPECT_EQ(placement.statuses[at(4, 1, 2)], LevelStatus::Held);
    // A held junction keeps its exact start, although it lies off the ridge.
    EXPECT_EQ(placement.positions[at(4, 2, 2)], level.positions[at(4, 2, 2)]);
    // The first three are touched only by the creases that do not count; (3, 3) is touched by none
    // and serves as the plain case.
    for (const uint32_t v : {at(4, 1, 1), at(4, 1, 3), at(4, 3, 1), at(4, 3, 3)})
        EXPECT_EQ(placement.statuses[v], LevelStatus::Moved) << v;

    // The same line drawn a whole unit off the ridge finds no crease within
    // reach and is placed like any other vertex.
    PolyMesh off = lifted_grid(4, 4, [&](double x, double y) { return roof(x, y) + 0.2; });
    std::vector<LevelCrease> off_line;
    for (uint32_t j = 0; j < 4; ++j) off_line.push_back({at(4, 1, j), at(4, 1, j + 1), 1.0});
    const LevelPlacement moved = place_level(off, off_line, source, unsampled(), nullptr);
    // Rows 0 and 4 are left out because they lie on the border and are ends of the line.
    for (const uint32_t j : {1u, 2u, 3u}) EXPECT_EQ(moved.statuses[at(4, 1, j)], LevelStatus::Moved) << j;
}

TEST(LevelPlacement, VertexFacingAwayFindsNothing) {
    PolyMesh level = flat_grid(4, 4, 0.3);
    for (auto& face : level.faces) std::swap(face[1], face[3]);  // faces -z, the source +z
    const LevelPlacement placement = place_level(level, {}, square_grid(8, 8, 0.5), unsampled(), nullptr);
    // The source is only 0.3 away, well within the distance other tests cover, so it is the
    // opposite facing that rules it out.
    EXPECT_EQ(placement.statuses[at(4, 2, 2)], LevelStatus::NotFound);
    // A vertex that finds nothing keeps its start bit for bit, as the held border does.
    EXPECT_EQ(placement.positions, level.positions);
}

TEST(LevelPlacement, FarSourceIsReachedByAtMostTheSearchRadius) {
    // 2.5 above the source, beyond the rays (far = 0: reach x 1) and the first
    // search, within four times the search radius.
    const PolyMesh level = flat_grid(4, 4, 2.5);
    LevelSettings settings = unsampled();
    settings.far = 0.0;
    const LevelPlacement placement = place_level(level, {}, square_grid(8, 8, 0.5), settings, nullptr);
    EXPECT_EQ(placement.statuses[at(4, 2, 2)], LevelStatus::Reached);
    // The move is cut to the search radius of 1, so the vertex goes from 2.5 down to 1.5 and not
    // all the way to the source at 0.
    EXPECT_EQ(placement.positions[at(4, 2, 2)].z, 1.5);
    settings.reach = 0.5;  // 4 x 0.5 no longer reaches 2.5
    EXPECT_EQ(place_level(level, {}, square_grid(8, 8, 0.5), settings, nullptr).statuses[at(4, 2, 2)],
              LevelStatus::NotFound);
}

TEST(LevelPlacement, FoldedFacesWalkTheirVerticesBackHalfwayPerRound) {
    // The one inner vertex of a 2 x 2 grid finds the source only beyond the
    // grid's right border, which folds the right faces; halfway back they are
    // sound again.
    const PolyMesh level = flat_grid(2, 2, 0.0);
    TriMesh source = square_grid(2, 4, 0.5);
    // The source now begins at x = 2.2, past the level's right border at x = 2 and 1.2 away from
    // the centre vertex.
    for (Vec3& p : source.positions) p.x += 2.2;
    LevelSettings settings = unsampled();
    // Lets the search cover that distance of 1.2.
    settings.reach = 2.0;
    const LevelPlacement placement = place_level(level, {}, source, settings, nullptr);
    EXPECT_EQ(placement.statuses[at(2, 1, 1)], LevelStatus::PutBack);
    // The first target is x = 2.2, and one step back gives (1 + 2.2) / 2 = 1.6, which is left of
    // the border again, so the walk stops there.
    EXPECT_EQ(placement.positions[at(2, 1, 1)], (Vec3{1.6, 1.0, 0.0}));
}

TEST(LevelPlacement, OffendersSitAtTheirStartAfterTwelveRounds) {
    // With no tilt allowed, the lifted centre's faces turn in every round.
    PolyMesh level = flat_grid(2, 2, 0.0);
    // The raised centre slants the faces around it, so putting it down on the flat source has to
    // turn their normals.
    level.positions[at(2, 1, 1)].z = 0.5;
    LevelSettings settings = unsampled();
    settings.tilt = 0.0;
    const LevelPlacement placement = place_level(level, {}, square_grid(4, 4, 0.5), settings, nullptr);
    EXPECT_EQ(placement.statuses[at(2, 1, 1)], LevelStatus::PutBack);
    // Twelve halvings alone would still leave the vertex 0.5 / 4096, about 0.00012, from its
    // start. Exact equality shows that it is put back completely.
    EXPECT_EQ(placement.positions[at(2, 1, 1)], level.positions[at(2, 1, 1)]);
    // With any turn allowed the same move is kept, so the tilt limit alone caused the return
    // above.
    settings.tilt = 180.0;
    const LevelPlacement kept = place_level(level, {}, square_grid(4, 4, 0.5), settings, nullptr);
    EXPECT_EQ(kept.statuses[at(2, 1, 1)], LevelStatus::Moved);
    EXPECT_NEAR(kept.positions[at(2, 1, 1)].z, 0.0, 1e-12);
}

std::vector<uint64_t> bits_of(const LevelPlacement& p) {
    std::vector<uint64_t> bits;
    for (const Vec3& v : p.positions)
        for (const double c : {v.x, v.y, v.z}) bits.push_back(std::bit_cast<uint64_t>(c));
    for (const LevelStatus s : p.statuses) bits.push_back(static_cast<uint64_t>(s));
    if (p.cage)
        for (std::size_t c = 0; c < p.cage->missing.size(); ++c) {
            bits.push_back(std::bit_cast<uint64_t>(p.cage->missing[c]));
            bits.push_back(static_cast<uint64_t>(p.cage->verdicts[c]));
        }
    for (const double d : {p.statistics.p99, p.statistics.p50, p.statistics.p999})
        bits.push_back(std::bit_cast<uint64_t>(d));
    return bits;
}

TEST(LevelPlacement, ClosedLevelLandsOnTheSourceTheSameWithOneAndEightThreads) {
    // A torus of quads blown up by 3 percent, over a finer triangle torus.
    PolyMesh level = testing::quad_torus(40, 20);
    // Scaling about the origin moves each vertex by 3 percent of its distance from there, so the
    // offset varies over the surface.
    for (Vec3& p : level.positions) p *= 1.03;
    const TriMesh source = testing::torus(64, 32, 2.0, 1.0);
    LevelCage cage;
    // Runs of eight level faces share a cage face: 0 to 7 belong to cage face 0, 8 to 15 to cage
    // face 1.
    for (std::size_t f = 0; f < level.faces.size(); ++f) cage.faces.push_back(static_cast<uint32_t>(f / 8));
    // The number of level faces must be a multiple of 8. Otherwise the last few would name a cage
    // face equal to the count, which place_level refuses.
    cage.face_count = level.faces.size() / 8;
    LevelSettings settings;
    settings.samples = 4000;
    LevelPlacement one, eight;
    parallel::with_thread_count(1, [&] { one = place_level(level, {}, source, settings, &cage); });
    parallel::with_thread_count(8, [&] { eight = place_level(level, {}, source, settings, &cage); });
    ASSERT_EQ(one.tag, LevelPlacementTag::Measured);
    EXPECT_EQ(bits_of(one), bits_of(eight));
    // A closed level has no border and no creases are given, so there is nothing to hold.
    for (const LevelStatus s : one.statuses) EXPECT_EQ(s, LevelStatus::Moved);
    ASSERT_TRUE(one.cage.has_value());
    EXPECT_EQ(one.cage->missing.size(), cage.face_count);
    // The quads cut the round tube's corners: a few percent of a
    // percent of the diagonal, well below what a 3 percent float would give.
    EXPECT_LT(one.statistics.p99, 1.0);
}

TEST(LevelVerdicts, JudgeEachCageFaceByTargetOverallStallAndStuck) {
    using enum LevelStatus;
    using enum CageVerdict;
    const std::vector<std::vector<uint32_t>> faces{{0, 1, 2, 3}};
    struct Case {
        double missing;
        double overall_p99;
        std::vector<LevelStatus> statuses;
        std::optional<double> below;
        CageVerdict want;
    };
    // The rules apply in order. Missing at or below the target is Close whatever the statuses say,
    // and above the target but not above the overall p99 is Above. Beyond both, too many stuck
    // corners or too little gain over the level below gives Denser. NotFound and PutBack count as
    // stuck but Held does not, or the fifth case would have 2 of 4. Going from 0.25 to 0.2 gains
    // 0.05 / 0.25, a fifth; from 0.3 it gains a third.
    const Case cases[] = {
        {0.05, 0.01, {NotFound, NotFound, NotFound, NotFound}, std::nullopt, Close},  // at the target
        {0.0, 0.01, {NotFound, NotFound, NotFound, NotFound}, std::nullopt, Close},   // no sample
        {0.2, 0.3, {NotFound, PutBack, NotFound, NotFound}, std::nullopt, Above},     // stuck, not above p99
        {0.2, 0.1, {NotFound, PutBack, Moved, Held}, std::nullopt, Denser},            // 2 of 4 stuck
        {0.2, 0.1, {NotFound, Moved, Moved, Held}, std::nullopt, Above},               // 1 of 4 is not more than 1/4
        {0.2, 0.1, {Moved, Moved, Moved, Moved}, 0.25, Denser},                        // improved by 20 percent
        {0.2, 0.1, {Moved, Moved, Moved, Moved}, 0.3, Above},                          // improved by a third
    };
    for (const Case& c : cases) {
        LevelCage cage{{0}, 1, std::nullopt};
        if (c.below) cage.below = std::vector<double>{*c.below};
        const std::vector<double> missing{c.missing};
        // The default target, stall and stuck values decide these cases, so changing a default can
        // change the table.
        const auto got = cage_face_verdicts(faces, c.statuses, cage, missing, c.overall_p99, LevelSettings{});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.want) << c.missing << " over " << c.overall_p99;
    }
    // True needs at least one Denser and no Above. Close is neutral, so a list of Close alone
    // gives false.
    EXPECT_TRUE(verdicts_only_denser(std::vector{Denser, Close, Denser}));
    EXPECT_FALSE(verdicts_only_denser(std::vector{Denser, Above}));
    EXPECT_FALSE(verdicts_only_denser(std::vector{Close, Close}));
}

TEST(LevelReport, LinesFollowWhatThePlacementTook) {
    // The tag stays at its default, so the report has the status counts and the time but no
    // measured lines.
    LevelPlacement unsampled_placement;
    unsampled_placement.statuses = {LevelStatus::Held, LevelStatus::Moved, LevelStatus::NotFound};
    unsampled_placement.seconds = 0.0004;
    EXPECT_EQ(write_level_report(unsampled_placement),
              "vertices = 3\nmoved = 1\non_line = 0\nreached = 0\nnot_found = 1\nput_back = 0\nheld = 1\n"
              "seconds = 0.000\n");

    LevelPlacement judged;
    judged.tag = LevelPlacementTag::Measured;
    judged.statuses = {LevelStatus::OnLine, LevelStatus::Reached, LevelStatus::PutBack};
    // The report prints the second to sixth values, from p99 to longest_over_median; the first and
    // last do not appear in it.
    judged.statistics = {60000, 0.25, 0.0625, 1.0, 3, 7.5, 0.5};
    // Denser faces are also above the target, so these three verdicts give denser_faces = 1 and
    // above_target_faces = 2.
    judged.cage = CageResults{{0.3, 0.01, 0.4}, {CageVerdict::Denser, CageVerdict::Close, CageVerdict::Above}};
    judged.advice = LevelAdvice::More;
    // Seconds are rounded to three decimals, here to 12.346, while the measured values print only
    // the digits they need.
    judged.seconds = 12.3456;
    EXPECT_EQ(write_level_report(judged),
              "vertices = 3\nmoved = 0\non_line = 1\nreached = 1\nnot_found = 0\nput_back = 1\nheld = 0\n"
              "missing_p99 = 0.25\nmissing_p50 = 0.0625\nmissing_p999 = 1\nstretched = 3\n"
              "longest_over_median = 7.5\nadvice = more\ndenser_faces = 1\nabove_target_faces = 2\n"
              "seconds = 12.346\n");
}

}  // namespace
}  // namespace quorvane
