#include "relax/untangle.hpp"

#include <gtest/gtest.h>

#include "metrics/distance.hpp"
#include "relax/relax_fixtures.hpp"

namespace quorvane {
namespace {

using testing::flat_surface;
using testing::quad_grid;

struct Flat {
    TriMesh plane;
    Bvh bvh;
    explicit Flat(uint32_t n) : plane(flat_surface(n)), bvh(build_tri_mesh_bvh(plane)) {}
    std::vector<uint32_t> flipped(const PolyMesh& mesh) const { return flipped_faces(plane, bvh, mesh); }
};

TEST(UntanglingRelaxation, UnfoldsAPushedVertex) {
    constexpr uint32_t n = 6;
    const Flat flat(n);
    const PolyMesh home = quad_grid(n, n);
    PolyMesh mesh = home;
    mesh.positions[3 * (n + 1) + 3] = {4.2, 3.9, 0};  // across the diagonal of its upper right quad
    const std::vector<uint32_t> before = flat.flipped(mesh);
    ASSERT_EQ(before.size(), 1u);
    relax_with_bvh(mesh, flat.bvh, nullptr, before);
    EXPECT_TRUE(flat.flipped(mesh).empty());
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        EXPECT_EQ(mesh.positions[v].z, 0.0) << v;                                 // kept on the surface
        EXPECT_LT(distance(mesh.positions[v], home.positions[v]), 1.0) << v;      // and near home
    }
}

TEST(UntanglingRelaxation, FewerFlipsWhenSeveralVerticesArePushed) {
    constexpr uint32_t n = 10;
    const Flat flat(n);
    PolyMesh mesh = quad_grid(n, n);
    const auto at = [&](uint32_t i, uint32_t j) -> Vec3& { return mesh.positions[j * (n + 1) + i]; };
    at(2, 2) = {3.2, 2.9, 0};
    at(6, 3) = {5.0, 1.9, 0};
    at(4, 7) = {4.4, 8.3, 0};
    at(5, 7) = {5.9, 7.4, 0};
    const std::vector<uint32_t> before = flat.flipped(mesh);
    ASSERT_GE(before.size(), 3u);
    relax_with_bvh(mesh, flat.bvh, nullptr, before);
    EXPECT_LT(flat.flipped(mesh).size(), before.size());
}

TEST(UntanglingRelaxation, GoodFacesAndEmptyListsLeaveTheMesh) {
    const Flat flat(4);
    PolyMesh mesh = quad_grid(4, 4);
    const PolyMesh start = mesh;
    relax_with_bvh(mesh, flat.bvh, nullptr, {});
    EXPECT_EQ(mesh.positions, start.positions);
    const std::vector<uint32_t> all = {0, 5, 10, 15, 99};  // 99 names no face
    relax_with_bvh(mesh, flat.bvh, nullptr, all);
    EXPECT_EQ(mesh.positions, start.positions);  // every corner sine is 1: no penalty
}

TEST(UntanglingRelaxation, FixedAndLineVerticesKeepTheirPlace) {
    // A fold next to the border, with a feature line along the row y = 2:
    // border vertices never move and line vertices stay on the line.
    constexpr uint32_t n = 6;
    const Flat flat(n);
    PolyMesh mesh = quad_grid(n, n);
    mesh.positions[2 * (n + 1) + 1] = {2.7, 2.0, 0};  // on the line, pushed past its neighbour
    mesh.positions[1 * (n + 1) + 1] = {1.0, -0.4, 0}; // pushed over the border
    const FeatureLines lines = testing::segment_lines({{{0, 2, 0}, {6, 2, 0}}}, 0.25);
    const PolyMesh start = mesh;
    relax_with_bvh(mesh, flat.bvh, &lines, flat.flipped(mesh));
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        const uint32_t i = v % (n + 1), j = v / (n + 1);
        if (j == 2) {
            EXPECT_EQ(mesh.positions[v].y, 2.0) << v;  // border ends of the line slide along it
        } else if (i == 0 || j == 0 || i == n || j == n) {
            EXPECT_EQ(mesh.positions[v], start.positions[v]) << v;
        }
    }
    EXPECT_NE(mesh.positions, start.positions);
}

}  // namespace
}  // namespace quorvane
