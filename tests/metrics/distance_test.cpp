/*
 * Checks surface sampling, distance reports, edge-length spreads and face orientation on meshes
 * small enough to work out by hand, then on loaded assets. The distance tests follow the data:
 * area sums and seeded points on the source surface, the nearest face of the target for those
 * points, then quantiles, which the full report gives as percentages of the source's diagonal. The
 * grid and polyline builders supply known areas, edge lengths and facings, so expected values are
 * mostly closed-form numbers. The final test repeats the sampling with one and eight threads and
 * wants identical bits.
 */
#include "metrics/distance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "parallel/pool.hpp"
#include "support/meshes.hpp"
#include "support/poly_fixtures.hpp"

namespace quorvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Flat n x n grid of cells of size 1/n over the unit square, facing +z.
TriMesh flat_grid(uint32_t n) {
    TriMesh m;
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j) m.positions.push_back({double(i) / n, double(j) / n, 0.0});
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            // Vertex numbers run along y first, so a step in y adds 1 and a step in x adds n + 1.
            // With n = 2, cell (1, 0) has a = 3 and gives {3, 6, 7} and {3, 7, 4}, both
            // counterclockwise seen from +z.
            const uint32_t a = i * (n + 1) + j;
            m.triangles.push_back({a, a + n + 1, a + n + 2});
            m.triangles.push_back({a, a + n + 2, a + 1});
        }
    return m;
}

// The same grid as quads, lifted by `lift` along z.
PolyMesh quad_grid(uint32_t n, double lift) {
    PolyMesh m;
    for (uint32_t i = 0; i <= n; ++i)
        for (uint32_t j = 0; j <= n; ++j) m.positions.push_back({double(i) / n, double(j) / n, lift});
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t a = i * (n + 1) + j;
            // The corner with the smallest x and y comes first; the grouped report test relies on
            // this when it assigns a face by its first corner.
            m.faces.push_back({a, a + n + 1, a + n + 2, a + 1});
        }
    return m;
}

TEST(FlippedFaces, ListsDegenerateAndReversedFaces) {
    const TriMesh reference = flat_grid(10);
    const Bvh bvh = build_tri_mesh_bvh(reference);
    PolyMesh mesh;
    mesh.positions = {{0.2, 0.2, 0}, {0.4, 0.2, 0}, {0.4, 0.4, 0}, {0.2, 0.4, 0},      // on the surface
                      {0.2, 0.2, 10}, {0.4, 0.2, 10}, {0.4, 0.4, 10}, {0.2, 0.4, 10},  // far above it
                      {0.1, 0.1, 0}, {0.2, 0.2, 0.0}, {0.3, 0.3, 0}};                  // collinear
    mesh.faces = {
        {0, 1, 2, 3},  // 0: on the surface, facing its way
        {3, 2, 1, 0},  // 1: on the surface, reversed
        {0, 1},        // 2: fewer than three corners
        {8, 9, 10},    // 3: collinear corners
        {4, 5, 6, 7},  // 4: far away, judged by the nearest triangle: fine
        {7, 6, 5, 4},  // 5: far away and reversed
    };
    // Indices come in ascending order. Faces 2 and 3 span no area and so have no direction to
    // compare, yet they are listed along with the truly reversed 1 and 5.
    const std::vector<uint32_t> expected = {1, 2, 3, 5};
    EXPECT_EQ(flipped_faces(reference, bvh, mesh), expected);
    EXPECT_EQ(count_flipped_faces(reference, bvh, mesh), 4u);

    // Results are appended: the 99 already in the vector must survive in front of the new indices.
    // The length passed in is the diagonal of the unit square.
    std::vector<uint32_t> out = {99};
    check_face_orientation(reference, bvh, mesh, std::sqrt(2.0), out);
    EXPECT_EQ(out, (std::vector<uint32_t>{99, 1, 2, 3, 5}));
}

TEST(FlippedFaces, NearbyTriangleFacingTheFaceClearsIt) {
    // A face across a crease of the reference: one nearby triangle faces its
    // way, the nearest one does not.
    TriMesh reference;
    reference.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0.01}, {1, 0, 0.01}, {0, 1, 0.01}};
    reference.triangles = {{0, 2, 1}, {3, 4, 5}};  // facing -z at z = 0, +z at z = 0.01
    const Bvh bvh = build_tri_mesh_bvh(reference);
    PolyMesh mesh;
    mesh.positions = {{0.1, 0.1, 0.0}, {0.3, 0.1, 0.0}, {0.1, 0.3, 0.0}};
    // Both windings must pass: the -z face agrees with the triangle it lies on, the +z face with
    // the one 0.01 above. Judging by the nearest triangle alone would list the first face.
    mesh.faces = {{0, 1, 2}, {0, 2, 1}};  // +z and -z
    EXPECT_TRUE(flipped_faces(reference, bvh, mesh).empty());
}

TEST(FlippedFaces, EmptyReferenceListsOnlyDegenerateFaces) {
    PolyMesh mesh = quad_grid(2, 0.0);
    mesh.faces.push_back({3, 2, 1, 0});  // reversed: nothing to face against
    mesh.positions.push_back({2, 2, 0});
    // Vertices 0, 4 and 8 are (0, 0), (0.5, 0.5) and (1, 1), the grid's diagonal.
    mesh.faces.push_back({0, 4, 8});  // collinear
    const auto last = static_cast<uint32_t>(mesh.faces.size() - 1);

    const TriMesh nothing;
    EXPECT_EQ(flipped_faces(nothing, build_tri_mesh_bvh(nothing), mesh), (std::vector<uint32_t>{last}));

    // Having vertices is not enough to count as a surface: without triangles the result is the
    // same as for a wholly empty mesh.
    TriMesh points_only;
    points_only.positions = {{0, 0, 0}, {1, 1, 1}};
    EXPECT_EQ(flipped_faces(points_only, build_tri_mesh_bvh(points_only), mesh), (std::vector<uint32_t>{last}));
}

TEST(SurfaceSamples, DependOnlyOnMeshCountAndSeed) {
    const TriMesh grid = flat_grid(4);
    const auto a = sample_surface_points(grid, 500, 7);
    const auto b = sample_surface_points(grid, 500, 7);
    const auto c = sample_surface_points(grid, 500, 8);
    ASSERT_EQ(a.size(), 500u);
    // Points are compared exactly, not within a tolerance, so equal seeds must repeat the same
    // arithmetic.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // A longer run starts with the shorter one.
    const auto longer = sample_surface_points(grid, 600, 7);
    // This holds only if a point depends on its own index and the seed, not on the total count.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), longer.begin()));
    for (const Vec3& p : a) {
        EXPECT_GE(p.x, 0.0);
        EXPECT_LE(p.x, 1.0);
        EXPECT_GE(p.y, 0.0);
        EXPECT_LE(p.y, 1.0);
        EXPECT_EQ(p.z, 0.0);
    }
    EXPECT_TRUE(sample_surface_points(grid, 0, 7).empty());

    // A triangle with collinear corners has zero area, so there is nothing to sample and the
    // result is empty rather than 10 points on the line.
    TriMesh flat_line;
    flat_line.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat_line.triangles = {{0, 1, 2}};
    EXPECT_TRUE(sample_surface_points(flat_line, 10, 7).empty());
    EXPECT_TRUE(sample_surface_points(TriMesh{}, 10, 7).empty());
}

TEST(SurfaceSamples, CumulativeAreas) {
    const TriMesh grid = flat_grid(2);  // 8 triangles of area 1/8
    const CumulativeAreas all = cumulative_triangle_areas(grid, 0, 8);
    ASSERT_EQ(all.running.size(), 8u);
    EXPECT_DOUBLE_EQ(all.total, 1.0);
    // Entry i includes triangle i itself: after four triangles the sum is 4/8.
    EXPECT_DOUBLE_EQ(all.running[3], 0.5);
    // The range is half-open and its sum starts afresh: triangles 2 and 3 give 2/8, without the
    // area of the two before them.
    const CumulativeAreas part = cumulative_triangle_areas(grid, 2, 4);
    EXPECT_EQ(part.running.size(), 2u);
    EXPECT_DOUBLE_EQ(part.total, 0.25);
}

TEST(DistanceReport, QuantileRule) {
    const PolyMesh no_edges;
    // These two points span a diagonal of 1, which keeps scaling out of the expected values.
    const std::vector<Vec3> unit = {{0, 0, 0}, {1, 0, 0}};
    std::vector<double> hundred;
    for (int i = 0; i <= 100; ++i) hundred.push_back(i);
    const DistanceReport r = distance_quantiles(unit, no_edges, 101, hundred);
    EXPECT_DOUBLE_EQ(r.p50, 50.0);
    EXPECT_DOUBLE_EQ(r.p99, 99.0);
    // Quantiles interpolate between neighbours in sorted order: 0.999 x 100 is rank 99.9, nine
    // tenths of the way from 99 to 100.
    EXPECT_NEAR(r.p999, 99.9, 1e-12);
    EXPECT_EQ(r.sample_count, 101u);

    const std::vector<double> one = {3.5};
    const DistanceReport single = distance_quantiles(unit, no_edges, 1, one);
    EXPECT_EQ(single.p50, 3.5);
    EXPECT_EQ(single.p99, 3.5);
    EXPECT_EQ(single.p999, 3.5);

    // The sample count is reported as passed in, even with no distances. The quantiles are then
    // NaN, while the edge figures fall back to 0.
    const DistanceReport none = distance_quantiles(unit, no_edges, 42, {});
    EXPECT_TRUE(std::isnan(none.p50) && std::isnan(none.p99) && std::isnan(none.p999));
    EXPECT_EQ(none.sample_count, 42u);
    EXPECT_EQ(none.stretched, 0u);
    EXPECT_EQ(none.longest_over_median, 0.0);
    EXPECT_EQ(none.median_edge_percent, 0.0);

    // An empty group gives 0, unlike the NaN of the overall quantiles. For three values the rank
    // is 0.99 x 2 = 1.98, so the result is 50 + 0.98 x 50 = 99.
    EXPECT_EQ(group_p99({}), 0.0);
    EXPECT_DOUBLE_EQ(group_p99({100, 0, 50}), 99.0);  // sorted first: 0, 50, 100
}

// A polyline of two-corner faces along x whose distinct edges have the given
// lengths.
PolyMesh polyline(std::initializer_list<double> lengths) {
    PolyMesh m;
    double x = 0.0;
    m.positions.push_back({x, 0, 0});
    for (double l : lengths) {
        x += l;
        m.positions.push_back({x, 0, 0});
        const auto last = static_cast<uint32_t>(m.positions.size() - 1);
        // Going round a two-corner face passes the same edge twice, so the stretched counts below
        // come out right only if it is counted once.
        m.faces.push_back({last - 1, last});
    }
    return m;
}

TEST(DistanceReport, EdgeLengthSpread) {
    struct Case {
        const char* name;
        PolyMesh mesh;
        uint64_t stretched;
        double median;
        double longest_over_median;
    };
    // The median is the sorted entry at size / 2: 1, 2, 3, 4 gives entry 2, which is 3, and a
    // longest ratio of 4/3. A zero median with a longer edge present gives an infinite ratio, but
    // no edges at all gives 0.
    const Case cases[] = {
        {"odd count", polyline({1, 2, 2, 3, 10}), 1, 2.0, 5.0},
        {"even count takes the upper middle", polyline({4, 1, 3, 2}), 0, 3.0, 4.0 / 3.0},
        {"no edges", PolyMesh{}, 0, 0.0, 0.0},
        {"zero median", polyline({0, 0, 1}), 1, 0.0, kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EdgeLengthSpread s = poly_edge_length_spread(c.mesh);
        EXPECT_EQ(s.stretched, c.stretched);
        EXPECT_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.longest_over_median, c.longest_over_median);
    }
    // A quad's edges are counted once each, not once per side that uses them.
    PolyMesh two_quads = quad_grid(1, 0.0);
    // This face shares edges 2-3 and 0-1 with the grid's quad and adds both diagonals. The six
    // distinct lengths are four of 1 and two of sqrt(2), so the upper middle is 1.
    two_quads.faces.push_back({3, 2, 1, 0});
    EXPECT_EQ(poly_edge_length_spread(two_quads).median, 1.0);
}

TEST(DistanceReport, LiftedGridIsAtTheLiftEverywhere) {
    const TriMesh source = flat_grid(8);
    const PolyMesh target = quad_grid(8, 0.05);
    const double d = std::sqrt(2.0);  // diagonal of the source
    const DistanceReport r = distance_report(source, target, 2000, 1);
    EXPECT_EQ(r.sample_count, 2000u);
    // A distance of 0.05 is 100 x 0.05 / d percent of the diagonal. The edge median below follows
    // the same rule with edges of 1/8.
    EXPECT_NEAR(r.p50, 5.0 / d, 1e-12);
    EXPECT_NEAR(r.p99, 5.0 / d, 1e-12);
    EXPECT_NEAR(r.p999, 5.0 / d, 1e-12);
    EXPECT_EQ(r.stretched, 0u);
    EXPECT_NEAR(r.longest_over_median, 1.0, 1e-12);
    EXPECT_NEAR(r.median_edge_percent, 12.5 / d, 1e-12);
}

TEST(DistanceReport, NoAreaOrNoSamplesGivesNaNQuantiles) {
    TriMesh flat_line;
    flat_line.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat_line.triangles = {{0, 1, 2}};
    const PolyMesh target = quad_grid(2, 0.0);
    // Both pairs need the same type for the list to be deduced, hence the explicit uint64_t. One
    // case has no area, the other asks for no samples.
    for (const auto& [mesh, count] : {std::pair{flat_line, uint64_t{100}}, std::pair{flat_grid(2), uint64_t{0}}}) {
        const DistanceReport r = distance_report(mesh, target, count, 1);
        EXPECT_EQ(r.sample_count, count);
        EXPECT_TRUE(std::isnan(r.p50) && std::isnan(r.p99) && std::isnan(r.p999));
    }
    // All four faces belong to group 1, yet it reports 0 like the unused group 0, since no sample
    // reaches either.
    const auto grouped = grouped_distance_report(flat_line, target, 100, 1, std::vector<uint32_t>(4, 1), 2);
    EXPECT_EQ(grouped.group_p99, (std::vector<double>{0.0, 0.0}));
}

TEST(DistanceReport, GroupedReportSplitsByNearestFace) {
    const TriMesh source = flat_grid(8);
    PolyMesh target = quad_grid(8, 0.0);
    // Lift the faces with x above 0.5 (and their vertices) by 0.1: their
    // samples are 0.1 away, the others' 0.
    for (Vec3& p : target.positions)
        if (p.x > 0.5) p.z = 0.1;
    std::vector<uint32_t> groups(target.faces.size());
    for (std::size_t f = 0; f < target.faces.size(); ++f)
        groups[f] = target.positions[target.faces[f][0]].x >= 0.5 ? 1 : 0;
    const auto grouped = grouped_distance_report(source, target, 3000, 3, groups, 3);
    ASSERT_EQ(grouped.group_p99.size(), 3u);
    EXPECT_NEAR(grouped.group_p99[0], 0.0, 1e-12);
    EXPECT_GT(grouped.group_p99[1], 0.0);
    EXPECT_LE(grouped.group_p99[1], 10.0 / std::sqrt(2.0) + 1e-12);
    EXPECT_EQ(grouped.group_p99[2], 0.0);  // no face, so no sample

    const DistanceReport plain = distance_report(source, target, 3000, 3);
    // Same count and seed mean the same samples, so grouping must leave the overall report
    // unchanged to the last bit.
    EXPECT_EQ(std::memcmp(&plain, &grouped.overall, sizeof plain), 0);
}

TEST(DistanceReport, RealMeshAgainstItselfIsAtZero) {
    for (const auto& asset : testing::mesh_assets()) {
        // Sanitized builds run slowly, so they keep to the small assets and take a tenth of the
        // samples.
        if (testing::sanitized_build() && !asset.small) continue;
        SCOPED_TRACE(asset.name);
        const TriMesh m = testing::load_mesh(asset.name);
        const DistanceReport r = distance_report(m, testing::poly_from_tri(m), testing::sanitized_build() ? 2000 : 20000, 1);
        EXPECT_LT(r.p999, 1e-9);
        EXPECT_GE(r.p50, 0.0);
        EXPECT_GT(r.median_edge_percent, 0.0);
    }
}

TEST(DistanceReport, SameDistancesForOneAndEightThreads) {
    const TriMesh m = testing::load_mesh("bunny");
    PolyMesh target = testing::poly_from_tri(m);
    // Growing and shifting the target moves it off the source; against an exact copy the distances
    // would be near zero and the comparison would say little.
    for (Vec3& p : target.positions) p = p * 1.01 + Vec3{0.01, 0, 0};
    std::vector<FaceDistance> one, eight;
    parallel::with_thread_count(1, [&] { one = sample_distances_to_poly_mesh(m, target, 20000, 5); });
    parallel::with_thread_count(8, [&] { eight = sample_distances_to_poly_mesh(m, target, 20000, 5); });
    ASSERT_EQ(one.size(), 20000u);
    ASSERT_EQ(one.size(), eight.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(std::memcmp(&one[i].distance, &eight[i].distance, sizeof(double)), 0) << i;
        // The face must match too: equal distances could hide a tie between neighbouring faces
        // settled differently by thread count.
        ASSERT_EQ(one[i].face, eight[i].face) << i;
    }
    EXPECT_GT(one.back().distance, 0.0);
}

}  // namespace
}  // namespace quorvane
