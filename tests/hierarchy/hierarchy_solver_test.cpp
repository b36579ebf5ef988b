// The hierarchy cross-field solver: feature edges steer the field over the
// hierarchy, the seed drives the random start, the alignment option is not
// read, and a non-manifold work surface fails before any hierarchy is built.
#include "hierarchy/hierarchy_solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "preprocess/work_surface.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

WorkSurface surface_of(TriMesh mesh, std::vector<VertexPair> hard_edges = {}) {
    return build_work_surface(std::move(mesh), std::move(hard_edges), std::nullopt);
}

// Vertex indices of a square_grid(n, n, ...) along row j.
std::vector<VertexPair> row_edges(int n, int j) {
    std::vector<VertexPair> edges;
    for (int i = 0; i < n; ++i)
        edges.emplace_back(static_cast<uint32_t>(j * (n + 1) + i), static_cast<uint32_t>(j * (n + 1) + i + 1));
    return edges;
}

TEST(HierarchyCrossField, FeatureEdgesSteerTheFieldAndTheSeedDrivesItsStart) {
    // A flat grid whose middle row is a feature line along x: held by it, the
    // crosses of two seeds nearly agree; without it they differ.
    const int n = 12;
    const WorkSurface held = surface_of(testing::square_grid(n, n, 1.0), row_edges(n, n / 2));
    const WorkSurface free = surface_of(testing::square_grid(n, n, 1.0));
    const HierarchySolverSettings settings;
    auto a = hierarchy_cross_field(settings, held, CrossFieldOptions{0.0, 3});
    auto b = hierarchy_cross_field(settings, held, CrossFieldOptions{1.0, 3});
    auto c = hierarchy_cross_field(settings, held, CrossFieldOptions{0.0, 4});
    auto d = hierarchy_cross_field(settings, free, CrossFieldOptions{0.0, 3});
    auto e = hierarchy_cross_field(settings, free, CrossFieldOptions{0.0, 4});
    ASSERT_TRUE(a && b && c && d && e);
    EXPECT_EQ(*a, *b);  // the alignment is not read
    // Held by the line, the field hardly depends on the seed; free, it does.
    // Angles are taken modulo a quarter turn.
    auto gap = [](double x, double y) {
        const double q = 1.5707963267948966;
        const double d = std::fmod(std::fabs(x - y), q);
        return std::fmin(d, q - d);
    };
    double held_gap = 0.0, free_gap = 0.0;
    for (std::size_t t = 0; t < a->angles.size(); ++t) {
        held_gap += gap(a->angles[t], c->angles[t]);
        free_gap += gap(d->angles[t], e->angles[t]);
    }
    EXPECT_LT(held_gap, 0.1 * free_gap);
    EXPECT_GT(free_gap, 0.01 * static_cast<double>(a->angles.size()));
    for (int8_t index : a->indices) EXPECT_EQ(index, 0);
}

TEST(HierarchyCrossField, NonManifoldSurfaceFailsFirst) {
    TriMesh fan{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}}};
    WorkSurface s = surface_of(std::move(fan));
    auto r = hierarchy_cross_field(HierarchySolverSettings{}, s, CrossFieldOptions{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidMesh);
}

}  // namespace
}  // namespace quorvane
