#include "meshing/patch_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../quantization/hand_tmesh.hpp"
#include "metrics/quad_score.hpp"
#include "mesh/topology.hpp"
#include "flat_layout.hpp"
#include "quantization/plain_search.hpp"
#include "quantization/scoring.hpp"

namespace quorvane {
namespace {

using testing::plane_map;
using testing::trace_segment;

// The flat rectangle [0, 4] x [0, 3] as a 7 x 5 grid of squares, so that no
// whole point of the plane is a vertex inside.
WorkSurface flat_surface() { return testing::flat_surface(7, 5, 4.0, 3.0); }

// Two rectangles [0, 2] x [0, 3] and [2, 4] x [0, 3] sharing arc 6 from node 1
// (2, 0) to node 4 (2, 3); the other nodes are the corners 0 (0, 0), 2 (4, 0),
// 3 (4, 3), 5 (0, 3).
TMeshLayout two_rectangles(const WorkSurface& surface) {
    const std::vector<Vec2> at = {{0, 0}, {2, 0}, {4, 0}, {4, 3}, {2, 3}, {0, 3}};
    TMeshLayout layout;
    layout.tmesh = testing::hand_tmesh(
        6, {{0, 1, 2}, {1, 2, 2}, {2, 3, 3}, {3, 4, 2}, {4, 5, 2}, {5, 0, 3}, {1, 4, 3}},
        {{{10, 0, 12, 8}, {}}, {{13, 2, 4, 6}, {}}});
    TMesh& t = layout.tmesh;
    for (uint32_t n = 0; n < 6; ++n) {
        t.nodes[n].at = {at[n].x, at[n].y, 0.0};
        t.nodes[n].kind = (n == 1 || n == 4) ? kJunctionNode : kCornerNode;
    }
    const std::vector<uint8_t> directions = {0, 0, 1, 2, 2, 3, 1};
    for (uint32_t a = 0; a < t.arcs.size(); ++a) {
        TMeshArc& arc = t.arcs[a];
        arc.trace = a;
        arc.border = a == 6 ? 0 : 1;
        t.traces.push_back(trace_segment(surface.mesh, at[arc.nodes[0]], at[arc.nodes[1]], directions[a]));
    }
    layout.map = plane_map(surface.mesh);
    return layout;
}

QuantizationResult sound_result(std::vector<uint32_t> lengths) {
    QuantizationResult r;
    r.lengths = std::move(lengths);
    r.rectangles_hold = 1;
    r.sound = 1;
    r.quads = 12;
    return r;
}

// Lattice point of a TMesh node.
uint32_t point_at(const PatchGridMesh& m, Vec3 x) {
    for (uint32_t p = 0; p < m.mesh.positions.size(); ++p)
        if (distance(m.mesh.positions[p], x) < 1e-9) return p;
    return kNone;
}

TEST(PatchGrid, FlatLayoutGivesTheWholeGrid) {
    const WorkSurface surface = flat_surface();
    const TMeshLayout layout = two_rectangles(surface);
    const auto grid = mesh_patch_grids(surface, layout, sound_result({2, 2, 3, 2, 2, 3, 3}));
    ASSERT_TRUE(grid.has_value()) << grid.error().text();
    EXPECT_EQ(grid->point_count, 20u);
    EXPECT_EQ(grid->quad_count, 12u);
    EXPECT_EQ(grid->fallback_count, 0u);
    ASSERT_EQ(grid->mesh.positions.size(), 20u);
    ASSERT_EQ(grid->mesh.faces.size(), 12u);

    // Every point on its own whole point of the plane.
    std::set<std::pair<int, int>> seen;
    for (const Vec3& p : grid->mesh.positions) {
        const double x = std::round(p.x);
        const double y = std::round(p.y);
        EXPECT_NEAR(p.x, x, 1e-9);
        EXPECT_NEAR(p.y, y, 1e-9);
        EXPECT_EQ(p.z, 0.0);
        seen.insert({static_cast<int>(x), static_cast<int>(y)});
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(*seen.begin(), std::make_pair(0, 0));
    EXPECT_EQ(*seen.rbegin(), std::make_pair(4, 3));

    // A manifold, consistently turning grid of unit squares.
    const PolyHalfEdges he = build_poly_half_edges(grid->mesh);
    EXPECT_EQ(he.misoriented_edges, 0u);
    EXPECT_EQ(he.edges.size(), 31u);
    for (const EdgeUse& e : he.edges) {
        EXPECT_LE(e.uses, 2u);
        EXPECT_NEAR(distance(grid->mesh.positions[e.smaller], grid->mesh.positions[e.larger]), 1.0, 1e-9);
    }
    for (const auto& face : grid->mesh.faces) {
        ASSERT_EQ(face.size(), 4u);
        const Vec3& a = grid->mesh.positions[face[0]];
        const Vec3& b = grid->mesh.positions[face[1]];
        const Vec3& c = grid->mesh.positions[face[2]];
        EXPECT_GT(cross(b - a, c - a).z, 0.0);  // every quad turns like the map
    }

    // The four corners are held; nothing lies on a feature line.
    std::vector<uint32_t> corners = {point_at(*grid, {0, 0, 0}), point_at(*grid, {4, 0, 0}),
                                     point_at(*grid, {4, 3, 0}), point_at(*grid, {0, 3, 0})};
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(grid->held_fixed, corners);
    EXPECT_TRUE(grid->kept_on_lines.empty());
}

TEST(PatchGrid, FeatureArcKeepsItsPointsOnTheLine) {
    // With the shared arc on a feature line and no guide edges outside the
    // preferred ones, its junctions and stations are kept on the line.
    const WorkSurface surface = flat_surface();
    TMeshLayout layout = two_rectangles(surface);
    layout.tmesh.arcs[6].feature = 1;
    const auto grid = mesh_patch_grids(surface, layout, sound_result({2, 2, 3, 2, 2, 3, 3}));
    ASSERT_TRUE(grid.has_value());
    std::vector<uint32_t> line;
    for (int y = 0; y <= 3; ++y) line.push_back(point_at(*grid, {2.0, double(y), 0.0}));
    std::sort(line.begin(), line.end());
    EXPECT_EQ(grid->kept_on_lines, line);
    EXPECT_EQ(grid->held_fixed.size(), 4u);
}

TEST(PatchGrid, SharedPointsTakeTheSampleOfHighestPriority) {
    // Lengths 0 on the left rectangle's bottom and top flatten it: corner 0
    // falls onto junction 1, corner 5 onto junction 4, and the stations of the
    // left border onto those of the shared arc. Corners beat junctions; a
    // feature station beats a plain one; plain stations are averaged.
    struct Case {
        std::string name;
        uint8_t feature;
        double station_x;
    };
    const std::vector<Case> cases = {{"plain stations", 0, 1.0}, {"feature arc", 1, 2.0}};
    const WorkSurface surface = flat_surface();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMeshLayout layout = two_rectangles(surface);
        layout.tmesh.arcs[6].feature = c.feature;
        const auto grid = mesh_patch_grids(surface, layout, sound_result({0, 2, 3, 2, 0, 3, 3}));
        ASSERT_TRUE(grid.has_value());
        EXPECT_EQ(grid->point_count, 12u);
        EXPECT_EQ(grid->quad_count, 6u);
        EXPECT_NE(point_at(*grid, {0, 0, 0}), kNone);
        EXPECT_NE(point_at(*grid, {0, 3, 0}), kNone);
        EXPECT_EQ(point_at(*grid, {2, 0, 0}), kNone);
        EXPECT_NE(point_at(*grid, {c.station_x, 1, 0}), kNone);
        EXPECT_NE(point_at(*grid, {c.station_x, 2, 0}), kNone);
    }
}

TEST(PatchGrid, FeatureArcsOnGuideEdgesThatAreNotPreferredAreSoft) {
    // On an 8 x 6 grid the shared arc x = 2 runs along mesh edges; they are
    // line and guide edges, preferred or not.
    struct Case {
        std::string name;
        bool preferred;
        std::vector<uint8_t> soft;
    };
    const std::vector<Case> cases = {{"guide edges", false, {0, 0, 0, 0, 0, 0, 1}},
                                     {"preferred guide edges", true, {0, 0, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkSurface surface = testing::flat_surface(8, 6, 4.0, 3.0);
        for (uint32_t j = 0; j < 6; ++j) surface.hard_edges.push_back({j * 9 + 4, (j + 1) * 9 + 4});
        surface.uncreased_edges = surface.hard_edges;
        if (c.preferred) surface.angle_edges = surface.hard_edges;
        TMeshLayout layout = two_rectangles(surface);
        for (TMeshArc& arc : layout.tmesh.arcs) arc.feature = 1;
        const MeshTopology topology = build_topology(surface.mesh);
        const MapWalker walker =
            build_map_walker(surface.mesh, topology, layout.map.uv, layout.map.cut.cut, layout.map.cut.seam_turn);
        EXPECT_EQ(soft_arcs(surface, layout.tmesh, walker), c.soft);
        // Soft or not, the points of feature lines are kept on them.
        const auto grid = mesh_patch_grids(surface, layout, sound_result({2, 2, 3, 2, 2, 3, 3}));
        ASSERT_TRUE(grid.has_value());
        EXPECT_EQ(grid->kept_on_lines.size() + grid->held_fixed.size(), 14u + 2u);  // the border and the shared arc
    }
}

TEST(PatchGrid, ScaledLengthsSubdivideTheRectangles) {
    const WorkSurface surface = flat_surface();
    const TMeshLayout layout = two_rectangles(surface);
    const auto grid = mesh_patch_grids(surface, layout, sound_result({4, 4, 6, 4, 4, 6, 6}));
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->point_count, 9u * 7u);
    EXPECT_EQ(grid->quad_count, 48u);
    EXPECT_EQ(grid->fallback_count, 0u);
    for (const Vec3& p : grid->mesh.positions) {
        EXPECT_NEAR(2 * p.x, std::round(2 * p.x), 1e-9);
        EXPECT_NEAR(2 * p.y, std::round(2 * p.y), 1e-9);
    }
}

TEST(PatchGrid, UnsoundQuantizationsAreRefused) {
    const WorkSurface surface = flat_surface();
    const TMeshLayout layout = two_rectangles(surface);
    struct Case {
        std::string name;
        QuantizationResult result;
    };
    std::vector<Case> cases;
    cases.push_back({"rectangles do not hold", sound_result({2, 2, 3, 2, 2, 3, 3})});
    cases.back().result.rectangles_hold = 0;
    cases.push_back({"not sound", sound_result({2, 2, 3, 2, 2, 3, 3})});
    cases.back().result.sound = 0;
    cases.push_back({"one length short", sound_result({2, 2, 3, 2, 2, 3})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = mesh_patch_grids(surface, layout, c.result);
        ASSERT_FALSE(grid.has_value());
        EXPECT_EQ(grid.error().text(), "invalid mesh: the quantization does not stand for a sound quad mesh");
    }
}

TEST(PatchGrid, SideFramesMeasureStationsAlongEverySide) {
    const WorkSurface surface = flat_surface();
    const TMeshLayout layout = two_rectangles(surface);
    const auto frames = patch_side_frames(layout.tmesh, std::vector<uint32_t>{2, 2, 3, 2, 2, 3, 3});
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_TRUE(frames[0].has_value());
    EXPECT_EQ(frames[0]->side_stations[0], (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(frames[0]->side_stations[1], (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(frames[0]->side_length, (std::array<double, 4>{2, 3, 2, 3}));
    const auto uneven = patch_side_frames(layout.tmesh, std::vector<uint32_t>{2, 2, 3, 2, 1, 3, 3});
    EXPECT_FALSE(uneven[0].has_value());  // sides 0 and 2 disagree
    EXPECT_TRUE(uneven[1].has_value());

    const auto inward = side_point(*frames[0], layout.tmesh, 2, 0.5);  // top side, walked right to left
    ASSERT_TRUE(inward.has_value());
    EXPECT_EQ(inward->direction, 3);  // points down into the patch
    const Vec2 expected{1.5, 3.0};
    EXPECT_NEAR(inward->point.x, expected.x, 1e-12);
    EXPECT_NEAR(inward->point.y, expected.y, 1e-12);
}

TEST(PatchGrid, PlainQuantizationOfAGridLayoutMeshesOnTheSurface) {
    // Three columns and two rows of unequal rectangles over [0, 6] x [0, 4],
    // quantized by the plain search to about 96 quads, then meshed.
    const WorkSurface surface = testing::flat_surface(24, 16, 6.0, 4.0);
    TMeshLayout layout;
    layout.tmesh = testing::grid_layout(surface.mesh, {1.5, 2.5, 2.0}, {1.0, 3.0});
    layout.map = plane_map(surface.mesh);
    const TMesh& t = layout.tmesh;
    std::vector<double> real;
    for (const TMeshArc& arc : t.arcs) real.push_back(arc.length);
    const ArcStateGraph graph = build_arc_state_graph(tmesh_arc_halves(t));
    const auto folds = fold_terms_per_arc(fold_terms(t), t.arcs.size());
    QuantizeOptions options;
    options.wanted_quads = 96;
    options.tolerance = 0.1;
    QuantizationStats stats;
    stats.arcs = t.arcs.size();
    stats.sound = 1;
    const auto plain = plain_search(TubeQuantizer{}, t, graph, folds, real, options, stats, std::nullopt);
    ASSERT_TRUE(plain.has_value());
    const auto result = finish_quantization(t, graph, real, options, plain->lengths, plain->scale, plain->quads,
                                            plain->lower_bounds, stats);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(is_meshable(*result));
    EXPECT_LE(*result->quad_error, 0.1);

    const auto grid = mesh_patch_grids(surface, layout, *result);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->quad_count, result->quads);
    EXPECT_EQ(grid->fallback_count, 0u);
    const PolyHalfEdges he = build_poly_half_edges(grid->mesh);
    EXPECT_EQ(he.misoriented_edges, 0u);
    for (const EdgeUse& e : he.edges) EXPECT_LE(e.uses, 2u);
    for (const auto& face : grid->mesh.faces) {
        const Vec3& a = grid->mesh.positions[face[0]];
        const Vec3& c = grid->mesh.positions[face[2]];
        EXPECT_GT(cross(grid->mesh.positions[face[1]] - a, c - a).z, 0.0);
    }
    for (const Vec3& p : grid->mesh.positions) {
        EXPECT_GE(p.x, -1e-9);
        EXPECT_LE(p.x, 6.0 + 1e-9);
        EXPECT_GE(p.y, -1e-9);
        EXPECT_LE(p.y, 4.0 + 1e-9);
    }
}

}  // namespace
}  // namespace quorvane
