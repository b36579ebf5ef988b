#include "creases/creases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "parallel/pool.hpp"

namespace quorvane {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

void add_quad(TriMesh& m, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const auto base = static_cast<uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {a, b, c, d});
    m.triangles.push_back({base, base + 1, base + 2});
    m.triangles.push_back({base, base + 2, base + 3});
}

// Two unit quads sharing the edge (0, 1) along the x axis: face 0 flat in
// z = 0 on the side y < 0, face 1 turned up about the edge so that the normals
// make `fold` degrees.
struct Fold {
    PolyMesh mesh;
    TriMesh surface;
};

Fold folded_quads(double fold) {
    const double c = std::cos(fold * kDegree);
    const double s = std::sin(fold * kDegree);
    Fold f;
    f.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {1, -1, 0}, {1, c, s}, {0, c, s}};
    f.mesh.faces = {{2, 3, 1, 0}, {0, 1, 4, 5}};
    const auto& p = f.mesh.positions;
    add_quad(f.surface, p[2], p[3], p[1], p[0]);
    add_quad(f.surface, p[0], p[1], p[4], p[5]);
    return f;
}

std::vector<Crease> creases_of(const PolyMesh& mesh, const TriMesh& surface, std::span<const VertexPair> hard = {}) {
    return find_creases(CreaseParams{}, mesh, surface, build_tri_mesh_bvh(surface), hard);
}

TEST(Creases, WeightFollowsTheFoldAngle) {
    struct Case {
        double fold;
        double weight;  // 0: no crease
    };
    const Case cases[] = {{0, 0}, {20, 0}, {29, 0}, {40, 0.25}, {50, 0.5}, {70, 1}, {90, 1}, {120, 1}};
    for (const Case& c : cases) {
        const Fold f = folded_quads(c.fold);
        const std::vector<Crease> creases = creases_of(f.mesh, f.surface);
        if (c.weight == 0) {
            EXPECT_TRUE(creases.empty()) << c.fold;
        } else {
            ASSERT_EQ(creases.size(), 1u) << c.fold;
            EXPECT_EQ(creases[0].edge, (VertexPair{0, 1}));
            EXPECT_NEAR(creases[0].weight, c.weight, 1e-9) << c.fold;
        }
    }
}

TEST(Creases, HardEdgesAreFullCreasesOnceEach) {
    const Fold f = folded_quads(0);
    // (1, 0) and (0, 1) are one edge; (2, 3) is a border edge; (2, 4) is not an edge.
    const std::vector<VertexPair> hard{{1, 0}, {0, 1}, {3, 2}, {2, 4}};
    const std::vector<Crease> creases = creases_of(f.mesh, f.surface, hard);
    EXPECT_EQ(creases, (std::vector<Crease>{{{0, 1}, 1.0}, {{2, 3}, 1.0}}));
}

TEST(Creases, BorderAndCrowdedEdgesNeedToBeHard) {
    // A sharp fold, then a third face on the same edge.
    Fold f = folded_quads(90);
    f.mesh.positions.push_back({0, 1, 0});
    f.mesh.positions.push_back({1, 1, 0});
    f.mesh.faces.push_back({1, 0, 6, 7});
    EXPECT_TRUE(creases_of(f.mesh, f.surface).empty());

    // Border edges of a sharp fold give nothing, the fold edge itself does.
    const Fold open = folded_quads(90);
    const std::vector<Crease> creases = creases_of(open.mesh, open.surface);
    ASSERT_EQ(creases.size(), 1u);
    EXPECT_EQ(creases[0].edge, (VertexPair{0, 1}));
}

TEST(Creases, NoFacingSurfaceMeansNoCrease) {
    // The surface lacks the turned-up side: the samples of face 1 find no
    // triangle facing its way.
    const Fold f = folded_quads(90);
    TriMesh half;
    const auto& p = f.mesh.positions;
    add_quad(half, p[2], p[3], p[1], p[0]);
    EXPECT_TRUE(creases_of(f.mesh, half).empty());
}

// Two flat output faces over a surface whose bend differs between the near
// samples and the far ones: a crease needs the bend concentrated at the edge.
TEST(Creases, BendMustBeSharpAtTheEdge) {
    auto tilted_strip = [](TriMesh& m, double y0, double tilt) {
        const double c = std::cos(tilt * kDegree) * 0.08;
        const double s = std::sin(tilt * kDegree) * 0.08;
        add_quad(m, {-0.1, y0 - c, -s}, {1.1, y0 - c, -s}, {1.1, y0 + c, s}, {-0.1, y0 + c, s});
    };
    struct Case {
        double near;
        double far;
        double weight;
    };
    const Case cases[] = {{40, 60, 0.25}, {40, 80, 0}, {60, 40, 0.75}};
    for (const Case& c : cases) {
        PolyMesh mesh;
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {1, -1, 0}, {1, 1, 0}, {0, 1, 0}};
        mesh.faces = {{2, 3, 1, 0}, {0, 1, 4, 5}};
        TriMesh surface;
        add_quad(surface, mesh.positions[2], mesh.positions[3], mesh.positions[1], mesh.positions[0]);
        tilted_strip(surface, 0.1, c.near);  // through the near samples of face 1
        tilted_strip(surface, 0.5, c.far);   // through its far samples
        const std::vector<Crease> creases = creases_of(mesh, surface);
        if (c.weight == 0) {
            EXPECT_TRUE(creases.empty()) << c.near << " " << c.far;
        } else {
            ASSERT_EQ(creases.size(), 1u) << c.near << " " << c.far;
            EXPECT_NEAR(creases[0].weight, c.weight, 1e-9);
        }
    }
}

TEST(Creases, AscendingEdgeOrder) {
    // A strip of four quads folded 90 degrees at every inner edge, numbered so
    // that the faces meet their edges out of order, with hard border edges.
    PolyMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1},
                      {0, 0, 2}, {1, 0, 2}};
    mesh.faces = {{6, 7, 9, 8}, {2, 3, 5, 4}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    TriMesh surface;
    for (const auto& face : mesh.faces)
        add_quad(surface, mesh.positions[face[0]], mesh.positions[face[1]], mesh.positions[face[2]],
                 mesh.positions[face[3]]);
    const std::vector<VertexPair> hard{{9, 8}, {1, 0}};
    const std::vector<Crease> creases = creases_of(mesh, surface, hard);
    // Folds of 90 degrees at (2, 3), (4, 5) and (6, 7); the hard borders.
    const std::vector<VertexPair> expected{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}};
    ASSERT_EQ(creases.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(creases[i].edge, expected[i]);
        EXPECT_EQ(creases[i].weight, 1.0);
    }
}

TEST(Creases, SameListForAnyThreadCount) {
    // A 24 x 24 grid of quads folded along a ridge and a valley, so that many
    // edges are measured at once.
    constexpr uint32_t kSide = 24;
    PolyMesh mesh;
    for (uint32_t j = 0; j <= kSide; ++j)
        for (uint32_t i = 0; i <= kSide; ++i) {
            const double x = i, y = j;
            const double z = 0.8 * std::fabs(x - 8.0) - 0.3 * std::fabs(y - 15.0) + 0.02 * x * y;
            mesh.positions.push_back({x, y, z});
        }
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i) {
            const uint32_t a = j * (kSide + 1) + i;
            mesh.faces.push_back({a, a + 1, a + kSide + 2, a + kSide + 1});
        }
    TriMesh surface;
    for (const auto& face : mesh.faces)
        add_quad(surface, mesh.positions[face[0]], mesh.positions[face[1]], mesh.positions[face[2]],
                 mesh.positions[face[3]]);
    const std::vector<VertexPair> hard{{0, 1}};
    std::vector<Crease> one, eight;
    parallel::with_thread_count(1, [&] { one = creases_of(mesh, surface, hard); });
    parallel::with_thread_count(8, [&] { eight = creases_of(mesh, surface, hard); });
    ASSERT_GT(one.size(), 2u);
    ASSERT_EQ(one.size(), eight.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].edge, eight[i].edge) << "crease " << i;
        EXPECT_EQ(one[i].weight, eight[i].weight) << "crease " << i;
        if (i > 0) {
            EXPECT_LT(one[i - 1].edge, one[i].edge) << "crease " << i;
        }
    }
}

TEST(Creases, BrokenIndicesAreInternalFailures) {
    const Fold f = folded_quads(0);
    const std::vector<VertexPair> hard{{0, 99}};
    EXPECT_THROW(creases_of(f.mesh, f.surface, hard), std::logic_error);
    PolyMesh broken = f.mesh;
    broken.faces.push_back({0, 1, 42});
    EXPECT_THROW(creases_of(broken, f.surface), std::logic_error);
}

}  // namespace
}  // namespace quorvane
