#include "crossfield/frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

constexpr double kPi = std::numbers::pi;

WorkSurface plain_surface(TriMesh mesh) {
    WorkSurface s;
    s.size_factors.assign(mesh.positions.size(), 1.0);
    s.mesh = std::move(mesh);
    return s;
}

TEST(FramedMesh, RefusesMeshesWithoutTrianglesOrWithRepeatedDirectedEdges) {
    struct Case {
        TriMesh mesh;
        std::string text;
    };
    const Case cases[] = {
        {TriMesh{{{0, 0, 0}}, {}}, "invalid mesh: work mesh has no triangles"},
        // Two triangles running the edge 0 -> 1 the same way.
        {TriMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 1, 3}}},
         "invalid mesh: work mesh has 1 non-manifold or inconsistently oriented edges"},
        // Three triangles on one edge in one direction.
        {TriMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}}},
         "invalid mesh: work mesh has 2 non-manifold or inconsistently oriented edges"},
    };
    for (const Case& c : cases) {
        const Result<FramedMesh> framed = build_framed_mesh(c.mesh);
        ASSERT_FALSE(framed.has_value());
        EXPECT_EQ(framed.error().kind, ErrorKind::InvalidMesh);
        EXPECT_EQ(framed.error().text(), c.text);
        WorkSurface s = plain_surface(c.mesh);
        EXPECT_EQ(surface_frames(s).error().text(), c.text);
    }
}

// Transports, weights and size terms of opposite half-edges agree bit for bit.
void expect_antisymmetric(const FramedMesh& framed) {
    const TriangleFrames& f = framed.frames;
    std::size_t interior = 0;
    for (uint32_t h = 0; h < f.neighbour.size(); ++h) {
        const uint32_t o = framed.topology.opposite[h];
        if (o == kNone) continue;
        ++interior;
        ASSERT_EQ(f.neighbour[h], o / 3);
        ASSERT_EQ(f.transport[o], -f.transport[h]) << "half-edge " << h;
        ASSERT_EQ(f.weight[o], f.weight[h]) << "half-edge " << h;
        ASSERT_EQ(f.size_term[o], -f.size_term[h]) << "half-edge " << h;
        ASSERT_LE(std::fabs(f.transport[h]), kPi);
    }
    EXPECT_GT(interior, 0u);
}

TEST(FramedMesh, OppositeHalfEdgesCarryNegatedTransportsAndEqualWeights) {
    const TriMesh bunny = testing::load_mesh("bunny");
    const Result<FramedMesh> framed = build_framed_mesh(bunny);
    ASSERT_TRUE(framed.has_value());
    expect_antisymmetric(*framed);

    // Size factors that vary over the surface: the size terms are negated too.
    WorkSurface s = plain_surface(bunny);
    for (std::size_t v = 0; v < s.size_factors.size(); ++v) s.size_factors[v] = 0.5 + 0.001 * double(v % 997);
    const Result<FramedMesh> sized = surface_frames(s);
    ASSERT_TRUE(sized.has_value());
    expect_antisymmetric(*sized);
    EXPECT_NE(sized->frames.size_term, framed->frames.size_term);
}

TEST(FramedMesh, FramesOfTwoTrianglesInOnePlane) {
    // Square (0,0)-(2,0)-(2,1)-(0,1) cut along 0-2; the second triangle starts at corner 2.
    const TriMesh mesh{{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 0}}};
    const Result<FramedMesh> framed = build_framed_mesh(mesh);
    ASSERT_TRUE(framed.has_value());
    const TriangleFrames& f = framed->frames;
    EXPECT_EQ(f.x_axis[0], (Vec3{1, 0, 0}));
    EXPECT_EQ(f.y_axis[0], (Vec3{0, 1, 0}));
    EXPECT_EQ(f.normal[0], (Vec3{0, 0, 1}));
    EXPECT_DOUBLE_EQ(f.area[0], 1.0);
    EXPECT_EQ(f.x_axis[1], (Vec3{-1, 0, 0}));
    // Half-edge 2 (2 -> 0) and half-edge 5 (0 -> 2): the second frame is the
    // first turned by pi, so a direction turns by pi (wrapped) into it.
    EXPECT_EQ(f.neighbour[2], 1u);
    EXPECT_EQ(f.neighbour[5], 0u);
    EXPECT_NEAR(std::fabs(f.transport[2]), kPi, 1e-12);
    EXPECT_EQ(f.transport[5], -f.transport[2]);
    EXPECT_DOUBLE_EQ(f.weight[2], 3.0 * 5.0 / 2.0);
    // Border half-edges: no neighbour, no transport, no weight.
    for (const uint32_t h : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(f.neighbour[h], kNone);
        EXPECT_EQ(f.transport[h], 0.0);
        EXPECT_EQ(f.weight[h], 0.0);
        EXPECT_EQ(f.size_term[h], 0.0);
    }
    const VertexAngleDefects d = vertex_angle_defects(mesh, f);
    for (uint8_t b : d.border) EXPECT_EQ(b, 1);
    EXPECT_NEAR(d.defect[1], 2 * kPi - kPi / 2, 1e-12);
}

TEST(FramedMesh, ZeroAreaTriangleHasNoFrameAndNoWeights) {
    // Triangle 1 is flat along the x axis (vertex 3 on edge 0-1's line).
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {1, 0, 3}}};
    const Result<FramedMesh> framed = build_framed_mesh(mesh);
    ASSERT_TRUE(framed.has_value());
    const TriangleFrames& f = framed->frames;
    EXPECT_EQ(f.area[1], 0.0);
    EXPECT_EQ(f.normal[1], Vec3{});
    EXPECT_EQ(f.x_axis[1], Vec3{});
    EXPECT_EQ(f.y_axis[1], Vec3{});
    EXPECT_EQ(f.neighbour[0], 1u);
    EXPECT_EQ(f.weight[0], 0.0);
    EXPECT_EQ(f.weight[3], 0.0);
    // alpha on the flat side is atan2(0, 0) = 0; on the other side 0 as well.
    EXPECT_EQ(f.transport[0], 0.0);
}

TEST(FramedMesh, AngleDefectsOfFlatCubeAndBorderVertices) {
    const TriMesh grid = testing::square_grid(3, 3, 1.0);
    const Result<FramedMesh> g = build_framed_mesh(grid);
    const VertexAngleDefects flat = vertex_angle_defects(grid, g->frames);
    EXPECT_NEAR(flat.defect[5], 0.0, 1e-12);  // interior vertex (1, 1)
    EXPECT_EQ(flat.border[5], 0);
    EXPECT_EQ(flat.border[0], 1);
    EXPECT_NEAR(flat.defect[0], 2 * kPi - kPi / 2, 1e-12);

    const TriMesh cube = testing::unit_cube();
    const Result<FramedMesh> c = build_framed_mesh(cube);
    const VertexAngleDefects corners = vertex_angle_defects(cube, c->frames);
    for (std::size_t v = 0; v < 8; ++v) {
        EXPECT_NEAR(corners.defect[v], kPi / 2, 1e-12) << v;
        EXPECT_EQ(corners.border[v], 0);
    }
}

TEST(SurfaceFrames, SizeTermsFollowTheSizeFactors) {
    WorkSurface s = plain_surface(testing::icosphere(2, 1.0));
    const Result<FramedMesh> unit = surface_frames(s);
    ASSERT_TRUE(unit.has_value());
    for (double t : unit->frames.size_term) ASSERT_EQ(t, 0.0);

    // One factor a hair off 1.0 switches the size terms on: the half-edges at
    // that vertex get 2 ln(s) / w.
    s.size_factors[7] = 1.0000001;
    const Result<FramedMesh> nudged = surface_frames(s);
    ASSERT_TRUE(nudged.has_value());
    std::size_t changed = 0;
    for (uint32_t h = 0; h < nudged->frames.size_term.size(); ++h) {
        const auto [a, b] = half_edge_endpoints(s.mesh, h);
        const double t = nudged->frames.size_term[h];
        if (a == 7) EXPECT_NEAR(t, 2.0 * std::log(1.0000001) / nudged->frames.weight[h], 1e-18);
        else if (b == 7) EXPECT_NEAR(t, -2.0 * std::log(1.0000001) / nudged->frames.weight[h], 1e-18);
        else EXPECT_EQ(t, 0.0);
        changed += t != 0.0;
    }
    EXPECT_GT(changed, 0u);
}

TEST(SurfaceFrames, SizeFactorsWithoutALogarithmAreANumericalFailure) {
    for (const double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        WorkSurface s = plain_surface(testing::icosphere(1, 1.0));
        s.size_factors[3] = bad;
        const Result<FramedMesh> framed = surface_frames(s);
        ASSERT_FALSE(framed.has_value()) << bad;
        EXPECT_EQ(framed.error().kind, ErrorKind::Numerical);
        EXPECT_EQ(framed.error().text(), "numerical failure: the size factor of vertex 3 is not a finite positive number");
    }
}

TEST(SurfaceFrames, PrescribedSingularityGetsItsQuarterTurn) {
    WorkSurface s = plain_surface(testing::icosphere(2, 1.0));
    const uint32_t v = 5;
    s.prescribed_singularities = {{v, 1}};
    const Result<FramedMesh> framed = surface_frames(s);
    ASSERT_TRUE(framed.has_value());
    expect_antisymmetric(*framed);
    const VertexAngleDefects d = vertex_angle_defects(s.mesh, framed->frames);
    // Round v the size terms of the leaving half-edges sum to defect - pi/2;
    // round every other vertex to minus its area share of that remainder.
    std::vector<double> leaving(s.mesh.positions.size(), 0.0);
    for (uint32_t h = 0; h < framed->frames.size_term.size(); ++h)
        leaving[half_edge_endpoints(s.mesh, h).first] += framed->frames.size_term[h];
    EXPECT_NEAR(leaving[v], d.defect[v] - kPi / 2, 1e-6);
    double others = 0.0;
    for (std::size_t w = 0; w < leaving.size(); ++w)
        if (w != v) others += leaving[w];
    EXPECT_NEAR(others, -(d.defect[v] - kPi / 2), 1e-6);
}

TEST(SurfaceFrames, PrescribedSingularitiesWithoutFreeAreaFail) {
    // Every vertex of the tetrahedron prescribed; the one free vertex is
    // unused and has no area, so the remainder would be divided by zero.
    TriMesh mesh = testing::tetrahedron();
    mesh.positions.push_back({5, 5, 5});
    WorkSurface s = plain_surface(mesh);
    for (uint32_t v = 0; v < 4; ++v) s.prescribed_singularities.push_back({v, 1});
    const Result<FramedMesh> framed = surface_frames(s);
    ASSERT_FALSE(framed.has_value());
    EXPECT_EQ(framed.error().text(),
              "numerical failure: the prescribed singularities cannot be spread over the surface");
}

}  // namespace
}  // namespace quorvane
