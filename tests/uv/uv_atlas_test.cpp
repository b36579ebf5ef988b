// The quad-grid layout and the packed atlas of polygon meshes: grid
// coordinates, charts within their reach, seams where the layout is cut, the
// candidate widths, placements without overlap (small wide charts included)
// and the once-only atlas of a handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "support/poly_fixtures.hpp"
#include "uv/uv_charts.hpp"
#include "uv/uv_packing.hpp"

namespace quorvane {
namespace {

using Faces = std::vector<std::vector<uint32_t>>;

// Every pair of faces of different charts, or of one chart with disagreeing
// corners, across a shared edge: the seams expected on a manifold quad mesh
// without irregular vertices.
std::set<VertexPair> edges_between_charts(const Faces& faces, const UvCharts& layout) {
    std::map<VertexPair, std::vector<uint32_t>> users;
    for (uint32_t f = 0; f < faces.size(); ++f)
        for (std::size_t k = 0; k < faces[f].size(); ++k) {
            const uint32_t a = faces[f][k], b = faces[f][(k + 1) % faces[f].size()];
            users[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    std::set<VertexPair> out;
    for (const auto& [edge, fs] : users)
        if (fs.size() == 2 && layout.face_chart[fs[0]] != layout.face_chart[fs[1]]) out.insert(edge);
    return out;
}

// The 4 x 4 unit blocks that every face covers in the packed atlas, in units
// of a quarter cell: no two faces may share one.
bool faces_overlap(const UvAtlas& atlas, const Faces& faces, double side) {
    const double s = side / 4.0 + 1.0;
    std::set<std::pair<int64_t, int64_t>> taken;
    std::size_t corner = 0;
    for (const auto& face : faces) {
        double lo_x = 1e300, lo_y = 1e300;
        for (std::size_t k = 0; k < face.size(); ++k) {
            lo_x = std::min(lo_x, atlas.packed[corner + k].x);
            lo_y = std::min(lo_y, atlas.packed[corner + k].y);
        }
        corner += face.size();
        if (face.size() != 4) continue;
        const auto ux = static_cast<int64_t>(std::llround(lo_x * s * 4.0));
        const auto uy = static_cast<int64_t>(std::llround(lo_y * s * 4.0));
        for (int64_t dx = 0; dx < 4; ++dx)
            for (int64_t dy = 0; dy < 4; ++dy)
                if (!taken.insert({ux + dx, uy + dy}).second) return true;
    }
    return false;
}

// The atlas side that build_uv_atlas chose, from the packing it would choose.
uint64_t chosen_side(const Faces& faces) {
    const UvCharts layout = build_uv_charts(faces);
    const auto order = uv_chart_order(layout.charts);
    uint64_t best = ~uint64_t{0};
    for (const uint64_t width : uv_candidate_widths(layout.charts, faces.size()))
        best = std::min(best, pack_uv_charts(layout.charts, order, width).side);
    return best;
}

TEST(UvCharts, SmallLayouts) {
    {
        const UvCharts empty = build_uv_charts(Faces{});
        EXPECT_TRUE(empty.grid.empty() && empty.charts.empty() && empty.seams.empty());
    }
    {
        const UvCharts one = build_uv_charts(Faces{{7, 8, 9, 10}});
        EXPECT_EQ(one.grid, (std::vector<Vec2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
        ASSERT_EQ(one.charts.size(), 1u);
        EXPECT_EQ(one.charts[0].cells.size(), 1u);
        EXPECT_TRUE(one.seams.empty());
    }
    {
        // A triangle beside a quad: its corners on the circle, a chart of its
        // own, and the shared edge no seam.
        const UvCharts mixed = build_uv_charts(Faces{{0, 1, 2, 3}, {1, 4, 2}});
        ASSERT_EQ(mixed.grid.size(), 7u);
        const double r = std::sqrt(3.0) / 4.0;
        EXPECT_EQ(mixed.grid[4], (Vec2{1.0, 0.5}));
        EXPECT_NEAR(mixed.grid[5].x, 0.25, 1e-15);
        EXPECT_NEAR(mixed.grid[5].y, 0.5 + r, 1e-15);
        EXPECT_NEAR(mixed.grid[6].x, 0.25, 1e-15);
        EXPECT_NEAR(mixed.grid[6].y, 0.5 - r, 1e-15);
        EXPECT_EQ(mixed.charts.size(), 2u);
        EXPECT_EQ(mixed.face_chart[1], 1u);
        EXPECT_TRUE(mixed.seams.empty());
    }
}

TEST(UvCharts, ClosedRingIsCutWhereItsTwoFrontsMeet) {
    // Quad i: bottom b_i, b_i+1, top t_i+1, t_i, with b_i = i and t_i = 8 + i.
    Faces ring;
    for (uint32_t i = 0; i < 8; ++i) ring.push_back({i, (i + 1) % 8, 8 + (i + 1) % 8, 8 + i});
    const UvCharts layout = build_uv_charts(ring);
    ASSERT_EQ(layout.charts.size(), 1u);
    const UvChart& chart = layout.charts[0];
    EXPECT_EQ(chart.width(), 7);
    EXPECT_EQ(chart.height(), 0);
    // Quads 1 to 4 lie on the side reached first, 5 to 7 on the other.
    EXPECT_EQ(chart.min_x, -3);
    EXPECT_EQ(layout.placement[4].x, 4);
    EXPECT_EQ(layout.placement[5].x, -3);
    EXPECT_EQ(layout.seams, (std::vector<VertexPair>{{5, 13}}));
}

TEST(UvCharts, LargeGridSplitsIntoChartsWithinReach) {
    const Faces faces = testing::quad_grid(40, 40).faces;
    const UvCharts layout = build_uv_charts(faces);
    ASSERT_GT(layout.charts.size(), 1u);
    EXPECT_EQ(layout.charts[0].cells.size(), 17u * 17u);
    for (const UvChart& chart : layout.charts) {
        EXPECT_LE(chart.width(), 32);
        EXPECT_LE(chart.height(), 32);
    }
    // On a regular grid the seams are exactly the edges between charts, and
    // the grid coordinates are the quads' own grid.
    const std::set<VertexPair> between = edges_between_charts(faces, layout);
    EXPECT_EQ(std::set<VertexPair>(layout.seams.begin(), layout.seams.end()), between);
    EXPECT_TRUE(std::is_sorted(layout.seams.begin(), layout.seams.end()));
    EXPECT_EQ(layout.grid[4 * (40 * 39 + 39) + 2], (Vec2{40, 40}));
}

TEST(UvCharts, ValenceThreeVertexCutsOneOfItsEdges) {
    // Centre 0, spokes 1, 2, 3, and one outer point between each two spokes.
    const Faces faces{{0, 1, 4, 2}, {0, 2, 5, 3}, {0, 3, 6, 1}};
    const UvCharts layout = build_uv_charts(faces);
    ASSERT_EQ(layout.charts.size(), 1u);
    int at_centre = 0;
    for (const auto& [a, b] : layout.seams) at_centre += a == 0 ? 1 : 0;
    EXPECT_EQ(layout.seams.size(), 1u);
    EXPECT_EQ(at_centre, 1);
}

TEST(UvCharts, ReachGrowsWithTheQuadCount) {
    EXPECT_EQ(uv_chart_reach(0), 16);
    EXPECT_EQ(uv_chart_reach(9800), 16);
    EXPECT_EQ(uv_chart_reach(9801), 17);
    EXPECT_EQ(uv_chart_reach(50000), 37);
}

TEST(UvPacking, CandidateWidthsAndPlacements) {
    {
        const UvAtlas empty = build_uv_atlas(Faces{});
        EXPECT_TRUE(empty.packed.empty() && empty.grid.empty());
        EXPECT_EQ(uv_candidate_widths({}, 0), (std::vector<uint64_t>{4, 4, 4, 4, 4}));
        EXPECT_EQ(chosen_side(Faces{}), 4u);
    }
    {
        const Faces quad{{0, 1, 2, 3}};
        const UvCharts layout = build_uv_charts(quad);
        EXPECT_EQ(uv_candidate_widths(layout.charts, 1), (std::vector<uint64_t>{5, 5, 5, 5, 6}));
        EXPECT_EQ(chosen_side(quad), 5u);
        const UvAtlas atlas = build_uv_atlas(quad);
        const double s = 2.25;
        EXPECT_EQ(atlas.packed, (std::vector<Vec2>{{0.5 / s, 0.5 / s}, {1.5 / s, 0.5 / s}, {1.5 / s, 1.5 / s},
                                                   {0.5 / s, 1.5 / s}}));
    }
    {
        // Eight quads in a row are too wide for every width unturned.
        const Faces strip = testing::quad_grid(8, 1).faces;
        const UvCharts layout = build_uv_charts(strip);
        const auto widths = uv_candidate_widths(layout.charts, 8);
        EXPECT_EQ(widths, (std::vector<uint64_t>{12, 13, 14, 14, 15}));
        const auto order = uv_chart_order(layout.charts);
        for (const uint64_t width : widths) {
            const AtlasPacking packing = pack_uv_charts(layout.charts, order, width);
            EXPECT_EQ(packing.charts[0], (ChartPlacement{0, 0, 1}));
            EXPECT_EQ(packing.side, 32u);
        }
    }
}

TEST(UvPacking, EqualChartsGoInIndexOrder) {
    // Four lone quads: equal charts, packed in index order along the first row.
    const Faces lone{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
    const UvCharts layout = build_uv_charts(lone);
    const auto order = uv_chart_order(layout.charts);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3}));
    const AtlasPacking packing = pack_uv_charts(layout.charts, order, 20);
    for (uint64_t c = 0; c < 4; ++c) EXPECT_EQ(packing.charts[c], (ChartPlacement{5 * c, 0, 0})) << c;

    // In the chosen atlas (width 9, S = 9) the second quad sits five units,
    // a cell and a quarter, right of the first, and the third starts row 5.
    EXPECT_EQ(chosen_side(lone), 9u);
    const UvAtlas atlas = build_uv_atlas(lone);
    const double s = 9.0 / 4.0 + 1.0;
    EXPECT_EQ(atlas.packed[4], (Vec2{(1.25 + 0.5) / s, 0.5 / s}));
    EXPECT_EQ(atlas.packed[8], (Vec2{0.5 / s, (1.25 + 0.5) / s}));
}

TEST(UvPacking, SmallWideChartsGetAPlaceWithoutOverlap) {
    // Seven quads in a row (28 units) and a few lone quads: every candidate
    // width of so few faces is narrower than the unturned row.
    for (const uint32_t length : {2u, 5u, 7u}) {
        Faces faces = testing::quad_grid(length, 1).faces;
        for (uint32_t i = 0; i < 3; ++i) faces.push_back({100 + 4 * i, 101 + 4 * i, 102 + 4 * i, 103 + 4 * i});
        const UvAtlas atlas = build_uv_atlas(faces);
        const double side = static_cast<double>(chosen_side(faces));
        EXPECT_FALSE(faces_overlap(atlas, faces, side)) << length;
        for (const Vec2& uv : atlas.packed) {
            EXPECT_GT(uv.x, 0.0) << length;
            EXPECT_LT(uv.x, 1.0) << length;
            EXPECT_GT(uv.y, 0.0) << length;
            EXPECT_LT(uv.y, 1.0) << length;
        }
    }
}

TEST(UvPacking, ChartsAtUnitOffsetsDoNotOverlap) {
    // Many small charts of mixed shapes land at columns that are not whole
    // cells; their packed squares must still be apart.
    Faces faces;
    uint32_t next = 0;
    for (uint32_t i = 0; i < 60; ++i) {
        const uint32_t length = 1 + i % 4;
        for (const auto& face : testing::quad_grid(length, 1 + i % 2).faces) {
            std::vector<uint32_t> shifted;
            for (const uint32_t v : face) shifted.push_back(next + v);
            faces.push_back(shifted);
        }
        next += (length + 1) * (2 + i % 2) + 1;
    }
    const UvAtlas atlas = build_uv_atlas(faces);
    EXPECT_FALSE(faces_overlap(atlas, faces, static_cast<double>(chosen_side(faces))));
    for (const Vec2& uv : atlas.packed) EXPECT_TRUE(uv.x > 0.0 && uv.x < 1.0 && uv.y > 0.0 && uv.y < 1.0);
}

TEST(UvPacking, TorusAtlasIsRepeatable) {
    const Faces faces = testing::quad_torus(60, 24, 3).faces;
    const UvAtlas first = build_uv_atlas(faces);
    const UvAtlas second = build_uv_atlas(faces);
    EXPECT_EQ(first.packed, second.packed);
    EXPECT_EQ(first.seams, second.seams);
    EXPECT_FALSE(faces_overlap(first, faces, static_cast<double>(chosen_side(faces))));
    EXPECT_FALSE(first.seams.empty());
}

TEST(OnceUvAtlas, ConcurrentFirstRequestsBuildOnce) {
    const OnceUvAtlas once;
    std::atomic<int> builds{0};
    std::atomic<bool> go{false};
    std::vector<const UvAtlas*> seen(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                seen[i] = once.get([&] {
                    ++builds;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return build_uv_atlas(Faces{{0, 1, 2, 3}});
                });
            });
        go = true;
    }
    EXPECT_EQ(builds.load(), 1);
    for (const UvAtlas* atlas : seen) {
        ASSERT_NE(atlas, nullptr);
        EXPECT_EQ(atlas, seen[0]);
    }
    EXPECT_EQ(seen[0]->packed.size(), 4u);
}

}  // namespace
}  // namespace quorvane
