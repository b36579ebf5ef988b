/*
 * Tests how flat parts of a closed triangle mesh are set aside and put back. planar_regions takes
 * flat regions out and leaves the other triangles as a smaller mesh with maps to the input;
 * polygons_from_regions then adds each region as one polygon to the result made from that
 * remainder. Both return an empty optional when no region is found or the parts no longer fit, so
 * the result must be tested before use.
 */
#include "ngon/planar_regions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ngon/region_polygons.hpp"
#include "support/poly_fixtures.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::unit_cube;

std::optional<PlanarSplit> split_of(const TriMesh& mesh, std::optional<std::vector<uint32_t>> groups = {}) {
    // The span points into the by-value parameter `groups`, which lives until this function
    // returns. Having no groups is passed on as an empty optional, not as an empty span.
    std::optional<std::span<const uint32_t>> view;
    if (groups) view = std::span<const uint32_t>(*groups);
    return planar_regions(NgonParams{}, mesh, 30.0, view);
}

TEST(PlanarRegions, CubeFacesAreSixSquaresEachBorderingFour) {
    const std::optional<PlanarSplit> split = split_of(unit_cube());
    ASSERT_TRUE(split);
    ASSERT_EQ(split->regions.size(), 6u);
    EXPECT_TRUE(split->remaining.triangles.empty());
    EXPECT_TRUE(split->remaining.positions.empty());
    for (std::size_t r = 0; r < 6; ++r) {
        const PlanarRegion& region = split->regions[r];
        EXPECT_EQ(region.boundary_loop.size(), 4u);
        // A cube side touches four of the other five, the opposite one being left out; the set
        // removes repeats before counting.
        const std::set<uint64_t> neighbours(region.neighbour_regions.begin(), region.neighbour_regions.end());
        EXPECT_EQ(neighbours.size(), 4u);
        EXPECT_FALSE(neighbours.contains(r));
        EXPECT_FALSE(neighbours.contains(kNoRegion));
    }
    // 1e-4 times the unit cube's diagonal, about 1.73e-4.
    EXPECT_NEAR(split->distance_tolerance, 1e-4 * std::sqrt(3.0), 1e-18);
}

TEST(PlanarRegions, WhatIsNoRegion) {
    // An open sheet is no region.
    EXPECT_FALSE(split_of(testing::square_grid(2, 2, 1.0)));

    // Of two flat triangles back to back, the later one alone is a region.
    const TriMesh pillow{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}};
    const std::optional<PlanarSplit> split = split_of(pillow);
    ASSERT_TRUE(split);
    ASSERT_EQ(split->regions.size(), 1u);
    // The loop follows triangle 1, which is (0, 2, 1); triangle 0 stays in the remainder.
    EXPECT_EQ(split->regions[0].boundary_loop, (std::vector<uint32_t>{0, 2, 1}));
    EXPECT_EQ(split->triangle_origins, std::vector<uint32_t>{0});

    // A cube side whose two triangles carry two face groups stays behind.
    const std::optional<PlanarSplit> grouped = split_of(unit_cube(), std::vector<uint32_t>{0, 0, 7, 7, 1, 2, 3, 3, 4, 4, 5, 5});
    ASSERT_TRUE(grouped);
    // Triangles 4 and 5 carry groups 1 and 2, so their side is not taken out. The other five pairs
    // each have one group.
    EXPECT_EQ(grouped->regions.size(), 5u);
    EXPECT_EQ(grouped->regions[1].group, 7u);
    // The remainder has its own numbering, which the origins translate: its triangle 0 is input
    // triangle 4, and its vertex 2 is input vertex 4.
    EXPECT_EQ(grouped->triangle_origins, (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(grouped->vertex_origins, (std::vector<uint32_t>{0, 1, 4, 5}));
}

// The remaining triangles of a split as their own "quad result", with the
// face groups of the caller's triangles.
PieceMesh remaining_as_result(const PlanarSplit& split, const std::vector<uint32_t>& groups) {
    PieceMesh outcome;
    outcome.mesh = testing::poly_from_tri(split.remaining);
    // `groups` is indexed by input triangle, so it has to be read through triangle_origins and not
    // by position in the remainder.
    for (const uint32_t t : split.triangle_origins) outcome.face_groups.push_back(groups[t]);
    return outcome;
}

TEST(PolygonsFromRegions, CubeOfRegionsOnly) {
    const std::optional<PlanarSplit> split = split_of(unit_cube());
    ASSERT_TRUE(split);
    // No triangle was left over, so the quad result is an empty piece and the regions alone supply
    // vertices and faces.
    const std::optional<PieceMesh> out = polygons_from_regions(*split, PieceMesh{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->mesh.positions, unit_cube().positions) << "one new vertex per corner, ascending";
    ASSERT_EQ(out->mesh.faces.size(), 6u);
    for (const auto& face : out->mesh.faces) EXPECT_EQ(face.size(), 4u);
    // Six polygons of four sides share each side with a neighbour: 6 * 4 / 2 = 12 edges.
    EXPECT_EQ(out->hard_edges.size(), 12u);
    ASSERT_EQ(out->creases.size(), 12u);
    for (const Crease& c : out->creases) EXPECT_EQ(c.weight, 1.0);
    EXPECT_EQ(out->merged_faces, 6u);
    EXPECT_EQ(out->stats.boundary_edges, 0u);
    EXPECT_TRUE(out->face_groups.empty());
}

TEST(PolygonsFromRegions, RegionsCloseTheHolesOfTheRemeshedPart) {
    struct Case {
        const char* name;
        std::vector<uint32_t> groups;
        std::size_t regions;
    };
    const std::vector<Case> cases{
        {"one side remeshed: corners and straight sides", {0, 0, 0, 0, 1, 2, 3, 3, 4, 4, 5, 5}, 5},
        {"four sides remeshed: two holes", {0, 0, 5, 5, 1, 2, 3, 4, 5, 6, 7, 8}, 2},
    };
    for (const Case& c : cases) {
        const std::optional<PlanarSplit> split = split_of(unit_cube(), c.groups);
        ASSERT_TRUE(split) << c.name;
        ASSERT_EQ(split->regions.size(), c.regions) << c.name;
        const PieceMesh quads = remaining_as_result(*split, c.groups);
        const std::optional<PieceMesh> out = polygons_from_regions(*split, quads);
        ASSERT_TRUE(out) << c.name;
        // Vertices already present are reused: in the first case the remainder brings 4 and the
        // regions add 4, in the second it brings all 8. The faces come to 2 + 5 = 7 and 8 + 2 =
        // 10.
        EXPECT_EQ(out->mesh.positions.size(), 8u) << c.name;
        EXPECT_EQ(out->mesh.faces.size(), quads.mesh.faces.size() + c.regions) << c.name;
        EXPECT_EQ(out->stats.boundary_edges, 0u) << c.name << ": the polygons close the surface";
        EXPECT_EQ(out->stats.non_manifold_edges, 0u) << c.name;
        EXPECT_EQ(out->face_groups.size(), out->mesh.faces.size()) << c.name;
        // Region polygons follow the remeshed faces in region order. The last region is triangles
        // 10 and 11 in the first case and 2 and 3 in the second, both of group 5.
        EXPECT_EQ(out->face_groups.back(), 5u) << c.name;
        EXPECT_EQ(out->merged_faces, c.regions) << c.name;

        // A boundary vertex lifted off the region's plane: nothing goes back.
        PieceMesh lifted = quads;
        // A lift of 0.01 is more than fifty times the distance tolerance of a unit cube.
        for (Vec3& p : lifted.mesh.positions)
            if (p.z == 1.0) p.z += 0.01;
        EXPECT_FALSE(polygons_from_regions(*split, lifted)) << c.name;
    }
}

}  // namespace
}  // namespace quorvane
