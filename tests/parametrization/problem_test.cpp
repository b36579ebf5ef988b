// Cut graphs, parametrization problems and their linear conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>

#include "core/types.hpp"
#include "parametrization/fixtures.hpp"
#include "parametrization/problem.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::constant_field;
using testing::plain_surface;

uint32_t vertex_of(const TriMesh& mesh, uint32_t corner) { return mesh.triangles[corner / 3][corner % 3]; }

TriMesh two_grids() {
    TriMesh a = testing::square_grid(3, 2, 1.0);
    const TriMesh b = testing::square_grid(2, 2, 1.0);
    const auto offset = static_cast<uint32_t>(a.positions.size());
    for (const Vec3& p : b.positions) a.positions.push_back(p + Vec3{10.0, 0.0, 0.0});
    for (const Triangle& t : b.triangles) a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    return a;
}

// The u-direction of the torus round the z axis at a triangle.
CrossField torus_field(const TriMesh& mesh) {
    return testing::field_following(mesh, [&](uint32_t t) {
        const Vec3 c = testing::centroid(mesh, t);
        return Vec3{-c.y, c.x, 0.0};
    });
}

TEST(CutToDisk, DiskWithoutSingularitiesIsNotCutAndHasOneClassPerVertex) {
    const WorkSurface surface = plain_surface(testing::square_grid(4, 3, 1.0));
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    auto problem = build_param_problem(surface, field, 1.0);
    ASSERT_TRUE(problem.has_value());
    const CutGraph& cut = problem->cut;
    for (uint8_t c : cut.cut) EXPECT_EQ(c, 0);
    EXPECT_EQ(cut.class_count, surface.mesh.positions.size());
    EXPECT_EQ(problem->variable_count, 2 * cut.class_count);
    // One class per vertex, numbered in order of the smallest corner.
    std::map<uint32_t, uint32_t> class_of_vertex;
    uint32_t next_class = 0;
    for (uint32_t j = 0; j < cut.corner_class.size(); ++j) {
        auto [it, inserted] = class_of_vertex.try_emplace(vertex_of(surface.mesh, j), next_class);
        if (inserted) ++next_class;
        EXPECT_EQ(cut.corner_class[j], it->second) << "corner " << j;
    }
    // Only the pins.
    const std::vector<LinearCondition> seams = seam_conditions(*problem);
    ASSERT_EQ(seams.size(), 2u);
    EXPECT_EQ(seams[0], (LinearCondition{{{0, 1.0}}, 0.0}));
    EXPECT_EQ(seams[1], (LinearCondition{{{1, 1.0}}, 0.0}));
}

TEST(CutToDisk, TwoPiecesGetTwoTreesAndTwoPins) {
    const WorkSurface surface = plain_surface(two_grids());
    const CrossField field = constant_field(surface.mesh, {0.6, 0.8, 0});
    auto problem = build_param_problem(surface, field, 1.0);
    ASSERT_TRUE(problem.has_value());
    const uint32_t second = 12;  // first triangle of the second grid
    EXPECT_EQ(problem->cut.triangle_turn[0], 0);
    EXPECT_EQ(problem->cut.triangle_turn[second], 0);
    EXPECT_EQ(problem->cut.class_count, surface.mesh.positions.size());
    const std::vector<LinearCondition> seams = seam_conditions(*problem);
    ASSERT_EQ(seams.size(), 4u);
    const uint64_t k = problem->cut.corner_class[3 * second];
    EXPECT_EQ(k, 12u);  // the second grid's vertices follow the first grid's 12
    EXPECT_EQ(seams[2], (LinearCondition{{{2 * k, 1.0}}, 0.0}));
    EXPECT_EQ(seams[3], (LinearCondition{{{2 * k + 1, 1.0}}, 0.0}));
}

TEST(CutToDisk, TorusIsCutAlongTwoLoopsAndCombedConsistently) {
    const WorkSurface surface = plain_surface(testing::torus(16, 8, 3.0, 1.0));
    const CrossField field = torus_field(surface.mesh);
    for (int8_t index : field.indices) ASSERT_EQ(index, 0);
    auto problem = build_param_problem(surface, field, 0.5);
    ASSERT_TRUE(problem.has_value());
    const CutGraph& cut = problem->cut;
    const std::vector<uint32_t>& opposite = problem->topology.opposite;

    std::set<uint32_t> cut_vertices;
    std::map<uint32_t, int> degree;
    uint64_t cut_edges = 0;
    for (uint32_t h = 0; h < opposite.size(); ++h) {
        ASSERT_NE(opposite[h], kNone);
        EXPECT_EQ(cut.cut[h], cut.cut[opposite[h]]);
        const int expected_turn =
            (((field.matchings[h] + cut.triangle_turn[opposite[h] / 3] - cut.triangle_turn[h / 3]) % 4) + 4) % 4;
        if (!cut.cut[h]) {
            // The combed field agrees across every uncut edge.
            EXPECT_EQ(expected_turn, 0) << "half-edge " << h;
            EXPECT_EQ(cut.seam_turn[h], 0);
            continue;
        }
        EXPECT_EQ(cut.seam_turn[h], expected_turn);
        ++degree[vertex_of(surface.mesh, h)];
        cut_vertices.insert(vertex_of(surface.mesh, h));
        if (h < opposite[h]) ++cut_edges;
    }
    // A torus opens to a disk along a graph with two independent cycles and
    // nothing dangling.
    EXPECT_EQ(cut_edges + 1, cut_vertices.size() + 2);
    for (const auto& [v, d] : degree) EXPECT_GE(d, 2) << "vertex " << v;

    // Corners on the two sides of a cut edge are in different classes; the
    // classes count the vertices once, plus once more per extra side of a cut.
    uint64_t extra_sides = 0;
    for (const auto& [v, d] : degree) extra_sides += d - 1;
    EXPECT_EQ(cut.class_count, surface.mesh.positions.size() + extra_sides);

    // No singular vertex: the quantities are seam translations only, at
    // least one pair for each of the two loops.
    const std::vector<LinearQuantity> quantities = integer_quantities(*problem, field);
    EXPECT_GE(quantities.size(), 4u);
    EXPECT_EQ(quantities.size() % 2, 0u);
}

TEST(BuildParamProblem, RejectsEdgeLengthsThatAreNotPositive) {
    const WorkSurface surface = plain_surface(testing::square_grid(2, 2, 1.0));
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    const struct {
        double length;
        const char* text;
    } cases[] = {{0.0, "invalid parameters: edge length 0 is not positive"},
                 {-2.5, "invalid parameters: edge length -2.5 is not positive"},
                 {std::numeric_limits<double>::infinity(), "invalid parameters: edge length inf is not positive"},
                 {std::numeric_limits<double>::quiet_NaN(), "invalid parameters: edge length NaN is not positive"}};
    for (const auto& c : cases) {
        auto problem = build_param_problem(surface, field, c.length);
        ASSERT_FALSE(problem.has_value());
        EXPECT_EQ(problem.error().text(), c.text);
    }
    EXPECT_TRUE(build_param_problem(surface, field, 5e-324).has_value());  // subnormal, but positive
}

TEST(BuildParamProblem, PassesOnTheFramedMeshErrors) {
    const WorkSurface empty = plain_surface(TriMesh{});
    auto problem = build_param_problem(empty, CrossField{}, 1.0);
    ASSERT_FALSE(problem.has_value());
    EXPECT_EQ(problem.error().text(), "invalid mesh: work mesh has no triangles");

    TriMesh twice = testing::square_grid(1, 1, 1.0);
    twice.triangles.push_back(twice.triangles[0]);
    const WorkSurface bad = plain_surface(twice);
    problem = build_param_problem(bad, CrossField{{0, 0, 0}, std::vector<int32_t>(9, 0), {0, 0, 0, 0}}, 1.0);
    ASSERT_FALSE(problem.has_value());
    EXPECT_EQ(problem.error().text(), "invalid mesh: work mesh has 3 non-manifold or inconsistently oriented edges");
}

TEST(BuildParamProblem, TargetsAreThePositionsInTheCombedFrameOverTheLocalSize) {
    WorkSurface surface = plain_surface(testing::square_grid(2, 2, 1.0));
    surface.size_factors[4] = 8.0;  // the middle vertex
    const CrossField field = constant_field(surface.mesh, {0, 1, 0});
    auto problem = build_param_problem(surface, field, 0.5);
    ASSERT_TRUE(problem.has_value());
    for (uint32_t t = 0; t < surface.mesh.triangles.size(); ++t) {
        const Triangle& tri = surface.mesh.triangles[t];
        // The cross is symmetric under quarter turns; after combing every
        // triangle carries the first triangle's arm, which is +x or +y.
        EXPECT_NEAR(std::abs(problem->directions[t][0].y), std::abs(problem->directions[0][0].y), 1e-12);
        double scale = 2.0;
        for (uint32_t v : tri)
            if (v == 4) scale /= 2.0;  // cube root of 8
        for (int c = 0; c < 3; ++c) {
            const Vec3& p = surface.mesh.positions[tri[c]];
            EXPECT_NEAR(problem->targets[t][c].x, dot(p, problem->directions[t][0]) * scale, 1e-12);
            EXPECT_NEAR(problem->targets[t][c].y, dot(p, problem->directions[t][1]) * scale, 1e-12);
        }
        const Vec3 d2 = cross(problem->frames.normal[t], problem->directions[t][0]);
        EXPECT_NEAR(distance(d2, problem->directions[t][1]), 0.0, 1e-12);
    }
}

// One-triangle and two-triangle cases of the set-aside rules; the field runs
// along +x everywhere.
TEST(BuildParamProblem, SetsAsideTrianglesByTheRules) {
    const double c50 = std::cos(50.0 * std::numbers::pi / 180.0);
    const double s50 = std::sin(50.0 * std::numbers::pi / 180.0);
    const struct {
        const char* name;
        TriMesh mesh;
        std::vector<VertexPair> lines;
        std::vector<uint8_t> aside;
    } cases[] = {
        {"two line edges along one direction",
         {{{0, 0, 0}, {1, 0, 0}, {1, 0.1, 0}, {0.5, -1, 0}}, {{0, 1, 2}, {0, 3, 1}}}, {{0, 1}, {2, 0}}, {1, 0}},
        {"one line edge only", {{{0, 0, 0}, {1, 0, 0}, {1, 0.1, 0}}, {{0, 1, 2}}}, {{0, 1}}, {0}},
        {"bent over 120 degrees between line edges",
         {{{0, 0, 0}, {1, 0, 0}, {1 + c50, s50, 0}}, {{0, 1, 2}}}, {{0, 1}, {1, 2}}, {1}},
        {"bent at 120 degrees or less", {{{0, 0, 0}, {1, 0, 0}, {1.5, 0.9, 0}}, {{0, 1, 2}}}, {{0, 1}, {1, 2}}, {0}},
        {"obtuse over 140 degrees on line edges",
         {{{0, 0, 0}, {1, 0, 0}, {0.5, 0.1, 0}, {0.5, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}}, {{0, 1}, {2, 3}}, {1, 0}},
        {"obtuse without line edges", {{{0, 0, 0}, {1, 0, 0}, {0.5, 0.1, 0}, {0.5, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}}, {}, {0, 0}},
        {"obtuse with a vertex off the lines",
         {{{0, 0, 0}, {1, 0, 0}, {0.5, 0.1, 0}, {0.5, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}}, {{0, 1}}, {0, 0}},
    };
    for (const auto& c : cases) {
        const WorkSurface surface = plain_surface(c.mesh, c.lines);
        const CrossField field = constant_field(surface.mesh, {1, 0, 0});
        auto problem = build_param_problem(surface, field, 1.0);
        ASSERT_TRUE(problem.has_value()) << c.name;
        for (std::size_t t = 0; t < c.aside.size(); ++t)
            EXPECT_EQ(problem->frames.area[t] == 0.0, c.aside[t] == 1) << c.name << ", triangle " << t;
    }
}

TEST(BuildParamProblem, SliverGetsNoWeightButKeepsItsClasses) {
    TriMesh mesh = testing::square_grid(3, 1, 1.0);
    mesh.positions.push_back({1.5, 1.0 + 1e-11, 0.0});  // vertex 8, just above the top border edge 5-6
    mesh.triangles.push_back({5, 6, 8});
    const uint32_t sliver = 6;
    const WorkSurface surface = plain_surface(mesh);
    const CrossField field = constant_field(surface.mesh, {1, 0, 0});
    auto problem = build_param_problem(surface, field, 1.0);
    ASSERT_TRUE(problem.has_value()) << problem.error().text();
    EXPECT_EQ(problem->frames.area[sliver], 0.0);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        if (t != sliver) {
            EXPECT_GT(problem->frames.area[t], 0.0);
        }
    EXPECT_EQ(problem->cut.class_count, mesh.positions.size());
}

// A framed mesh made once and given for several surfaces of its mesh (with
// and without line edges) poses each the problem the surface's own frames
// pose, the sliver set aside and the edge length still checked first.
TEST(BuildParamProblem, GivenFramedMeshPosesTheSameProblem) {
    TriMesh mesh = testing::square_grid(3, 2, 1.0);
    mesh.positions.push_back({1.5, 2.0 + 1e-11, 0.0});  // a sliver above the top border
    mesh.triangles.push_back({9, 10, 12});
    const auto framed = build_framed_mesh(mesh);
    ASSERT_TRUE(framed.has_value());
    for (const std::vector<VertexPair>& lines : {std::vector<VertexPair>{}, std::vector<VertexPair>{{0, 1}, {1, 2}, {4, 5}}}) {
        SCOPED_TRACE(lines.size());
        const WorkSurface surface = plain_surface(mesh, lines);
        const CrossField field = constant_field(surface.mesh, {1, 0, 0});
        auto own = build_param_problem(surface, field, 0.5);
        auto given = build_param_problem(surface, field, 0.5, *framed);
        ASSERT_TRUE(own.has_value() && given.has_value());
        EXPECT_EQ(given->variable_count, own->variable_count);
        EXPECT_EQ(given->cut.corner_class, own->cut.corner_class);
        EXPECT_EQ(given->topology.opposite, own->topology.opposite);
        EXPECT_EQ(given->frames.area, own->frames.area);
        EXPECT_EQ(given->anchor_weights, own->anchor_weights);
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(given->targets[t][c].x, own->targets[t][c].x);
                EXPECT_EQ(given->targets[t][c].y, own->targets[t][c].y);
            }
        EXPECT_EQ(given->frames.area[mesh.triangles.size() - 1], 0.0);
        auto refused = build_param_problem(surface, field, 0.0, *framed);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), "invalid parameters: edge length 0 is not positive");
    }
}

TEST(LineEdgesByAxis, EntriesNearACrossDirectionWithTheAxisTheyHold) {
    // A line edge from the origin that leaves the field by the given angle:
    // inside a pair of triangles, or on the border of a lone triangle. An
    // inner edge far from both arms is not held; a border edge always is, by
    // its nearer arm, since the layout walls every border edge.
    const struct {
        double degrees;
        bool border;
        bool entry;
        bool along_x;  // the edge runs along the field's x arm, not its y arm
    } cases[] = {{0.0, false, true, true},    {15.0, false, true, true},  {20.0, false, false, false},
                 {70.0, false, false, false}, {75.0, false, true, false}, {90.0, false, true, false},
                 {0.0, true, true, true},     {20.0, true, true, true},   {44.0, true, true, true},
                 {46.0, true, true, false},   {70.0, true, true, false}};
    for (const auto& c : cases) {
        const double a = c.degrees * std::numbers::pi / 180.0;
        TriMesh mesh{{{0, 0, 0}, {std::cos(a), std::sin(a), 0}, {std::cos(a + 1.2), std::sin(a + 1.2), 0}}, {{0, 1, 2}}};
        if (!c.border) {
            mesh.positions.push_back({std::cos(a - 1.2), std::sin(a - 1.2), 0});
            mesh.triangles.push_back({1, 0, 3});
        }
        const WorkSurface surface = plain_surface(mesh, {{1, 0}});
        const CrossField field = constant_field(surface.mesh, {1, 0, 0});
        auto problem = build_param_problem(surface, field, 1.0);
        ASSERT_TRUE(problem.has_value());
        const std::vector<LineEdge> entries = line_edges_by_axis(*problem);
        if (!c.entry) {
            EXPECT_TRUE(entries.empty()) << c.degrees;
            continue;
        }
        // An inner edge is seen once from each of its triangles.
        ASSERT_EQ(entries.size(), c.border ? 1u : 2u) << c.degrees;
        // The combed arm d1 is the arm nearest the triangle's first edge.
        const bool along_x = std::abs(problem->directions[0][0].x) > 0.5;
        EXPECT_EQ(entries[0], (LineEdge{0, 0, static_cast<uint8_t>(along_x == c.along_x ? 1 : 0)})) << c.degrees;
        const uint8_t axis = entries[0].axis;
        // Its condition holds the axis at both ends; its quantity is that coordinate.
        const LineConditions lines = line_conditions(*problem);
        ASSERT_EQ(lines.conditions.size(), entries.size());
        const uint64_t a0 = 2 * problem->cut.corner_class[0] + axis;
        const uint64_t a1 = 2 * problem->cut.corner_class[1] + axis;
        EXPECT_EQ(lines.conditions[0].terms, normalize_terms({{a0, 1.0}, {a1, -1.0}}));
        EXPECT_EQ(lines.quantities[0].terms, (std::vector<LinearTerm>{{a0, 1.0}}));
    }
}

TEST(NormalizeTerms, SortsSumsAndDropsZeros) {
    EXPECT_EQ(normalize_terms({{5, 1.0}, {2, -1.0}, {5, -1.0}, {3, 2.0}, {2, 0.5}}),
              (std::vector<LinearTerm>{{2, -0.5}, {3, 2.0}}));
    EXPECT_TRUE(normalize_terms({{1, 1.0}, {1, -1.0}}).empty());
}

TEST(IntegerQuantities, SingularClassesOnceEachAndNoTranslationAtASingularSeam) {
    // An octahedron has a singularity at each of its six vertices under any
    // smooth field; every seam there touches a singular vertex.
    const WorkSurface surface = plain_surface(testing::octahedron());
    const CrossField field = testing::field_following(surface.mesh, [](uint32_t) { return Vec3{0.3, 0.2, 1.0}; });
    auto problem = build_param_problem(surface, field, 1.0);
    ASSERT_TRUE(problem.has_value());
    std::set<uint32_t> singular_classes;
    for (uint32_t j = 0; j < problem->cut.corner_class.size(); ++j)
        if (field.indices[vertex_of(surface.mesh, j)] != 0) singular_classes.insert(problem->cut.corner_class[j]);
    ASSERT_FALSE(singular_classes.empty());
    bool every_vertex_singular = true;
    for (int8_t i : field.indices) every_vertex_singular = every_vertex_singular && i != 0;
    const std::vector<LinearQuantity> quantities = integer_quantities(*problem, field);
    ASSERT_GE(quantities.size(), 2 * singular_classes.size());
    std::size_t i = 0;
    for (uint32_t k : singular_classes) {
        EXPECT_EQ(quantities[i++].terms, (std::vector<LinearTerm>{{2 * uint64_t{k}, 1.0}}));
        EXPECT_EQ(quantities[i++].terms, (std::vector<LinearTerm>{{2 * uint64_t{k} + 1, 1.0}}));
    }
    if (every_vertex_singular) {
        EXPECT_EQ(quantities.size(), 2 * singular_classes.size());
    }
}

}  // namespace
}  // namespace quorvane
