/*
 * Traces layouts over small surfaces whose nodes, arcs and patches can be counted by hand. Most
 * tests build a mesh, wrap it as a WorkSurface, add singular marks and a map, and pass all three
 * through traced() to get a TMesh. The links between nodes, arcs and patches are then checked by
 * expect_consistent, and the counts, lengths and Euler numbers by the test itself. The last two
 * tests call the flood and the span normal directly, without a trace.
 */
#include "tmesh/assembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tmesh/layout.hpp"
#include "tmesh/layout_fixtures.hpp"

namespace quorvane {
namespace {

using testing::plane_map;
using testing::singular_at;
using testing::surface_of;

// A failed trace is recorded by EXPECT, because ASSERT cannot be used in a function that returns a
// value. The caller then goes on with an empty TMesh, so a test that indexes into the result needs
// its own ASSERT on the size first.
TMesh traced(const WorkSurface& surface, const Singularities& s, const Parametrization& map, double limit = 100.0) {
    auto tm = trace_tmesh(surface, s, map, limit);
    EXPECT_TRUE(tm.has_value());
    return tm ? std::move(*tm) : TMesh{};
}

// Every arc in the halves of its two nodes, every inner half-arc once in the
// boundary of its patch.
void expect_consistent(const TMesh& tm) {
    for (uint32_t a = 0; a < tm.arcs.size(); ++a) {
        const TMeshArc& arc = tm.arcs[a];
        EXPECT_LE(arc.span[0], arc.span[1]);
        const auto& start = tm.nodes[arc.nodes[0]].halves;
        const auto& end = tm.nodes[arc.nodes[1]].halves;
        // Arc a owns half-arcs 2a, listed at its start node, and 2a + 1, listed at its end node.
        // An arc that returns to its own node still passes, since the two numbers differ.
        EXPECT_EQ(std::count(start.begin(), start.end(), 2 * a), 1);
        EXPECT_EQ(std::count(end.begin(), end.end(), 2 * a + 1), 1);
    }
    std::vector<int> seen(2 * tm.arcs.size(), 0);
    for (uint32_t p = 0; p < tm.patches.size(); ++p)
        for (const uint32_t h : tm.patches[p].boundary) {
            // Dividing by 2 gives the arc and the remainder its side: half-arc 7 is side 1 of arc
            // 3.
            EXPECT_EQ(tm.arcs[h / 2].patches[h % 2], p);
            ++seen[h];
        }
    // A side with a patch must be met exactly once, and a side marked kNone not at all, so a
    // half-arc listed twice or left out shows up here.
    for (uint32_t h = 0; h < seen.size(); ++h)
        EXPECT_EQ(seen[h], tm.arcs[h / 2].patches[h % 2] == kNone ? 0 : 1) << "half-arc " << h;
    // The totals are stored apart from the lists and have to agree with them.
    EXPECT_EQ(tm.node_count, tm.nodes.size());
    EXPECT_EQ(tm.arc_count, tm.arcs.size());
    EXPECT_EQ(tm.patch_count, tm.patches.size());
}

TEST(TMeshAssembly, FlatGridIsOneRectangleOfItsSides) {
    const TriMesh grid = testing::square_grid(4, 3, 1.0);
    const WorkSurface surface = surface_of(grid);
    const TMesh tm = traced(surface, singular_at(grid.positions.size()), plane_map(grid));
    expect_consistent(tm);
    // The inner edges of the grid leave no trace in the layout: only the four corners and the four
    // straight sides between them remain.
    EXPECT_EQ(tm.node_count, 4u);
    EXPECT_EQ(tm.arc_count, 4u);
    ASSERT_EQ(tm.patch_count, 1u);
    for (const TMeshNode& n : tm.nodes) EXPECT_EQ(n.kind, kCornerNode);
    for (const TMeshArc& a : tm.arcs) {
        EXPECT_EQ(a.border, 1);
        EXPECT_EQ(a.feature, 1);
        EXPECT_EQ(a.patches[1], kNone);  // the outer side of the border
    }
    const TMeshPatch& patch = tm.patches[0];
    EXPECT_EQ(patch.tag, 1u);
    // There is one entry per boundary half-arc, and each of the four sides is a single arc, so
    // every entry is marked.
    EXPECT_EQ(patch.corners, (std::vector<uint8_t>{1, 1, 1, 1}));
    // The walk starts on the bottom wall (the first arc, 4 long) and its first
    // corner entry follows it, so side 0 is the right-hand side and the bottom
    // is side 3.
    ASSERT_EQ(patch.boundary.front(), 0u);
    EXPECT_EQ(tm.arcs[0].length, 4.0);
    EXPECT_EQ(patch_boundary_sides(patch), (std::vector<uint8_t>{3, 0, 1, 2}));
    // In side order these are right 3, top 4, left 3 and bottom 4.
    EXPECT_EQ(patch.side_lengths, (std::array<double, 4>{3.0, 4.0, 3.0, 4.0}));
    // Nodes minus arcs plus patches is 4 - 4 + 1 = 1, the Euler number of a disc.
    EXPECT_EQ(tm.layout_euler, 1);
    EXPECT_EQ(tm.mesh_euler, 1);
    EXPECT_EQ(tm.free_traces, 0u);
    EXPECT_EQ(tm.unreached_triangles, 0u);
    EXPECT_NEAR(tm.area_excess, 0.0, 1e-12);
    EXPECT_TRUE(layout_is_sound(tm));
}

TEST(TMeshAssembly, LShapedPlateSplitsIntoThreeRectanglesAtTwoTJunctions) {
    const TriMesh plate = testing::l_plate();
    const WorkSurface surface = surface_of(plate);
    const TMesh tm = traced(surface, singular_at(plate.positions.size()), plane_map(plate));
    expect_consistent(tm);
    // Six corners of the L and the two points where traces meet the border.
    EXPECT_EQ(tm.node_count, 8u);
    EXPECT_EQ(tm.t_junctions, 2u);
    // The six sides become eight arcs once two of them are split by a junction, and the two traces
    // add one each. The Euler number is then 8 - 10 + 3 = 1.
    EXPECT_EQ(tm.arc_count, 10u);
    EXPECT_EQ(tm.patch_count, 3u);
    EXPECT_EQ(tm.rectangle_count, 3u);
    EXPECT_EQ(tm.free_traces, 2u);
    EXPECT_EQ(tm.layout_euler, tm.mesh_euler);
    EXPECT_EQ(tm.side_mismatch, 0.0);
    EXPECT_NEAR(tm.area_excess, 0.0, 1e-12);
    EXPECT_TRUE(layout_is_sound(tm));
    // The reflex corner is a node of five quarter turns with both traces
    // leaving it; each ends on the border, at a junction of three half-arcs.
    uint64_t junctions = 0;
    for (const TMeshNode& n : tm.nodes)
        if (n.kind == kJunctionNode) {
            ++junctions;
            // Two of the halves belong to the border side that was split, the third to the trace
            // that ends there.
            EXPECT_EQ(n.halves.size(), 3u);
        }
    EXPECT_EQ(junctions, 2u);
}

// A closed surface without singular marks offers no corner or border for a trace to start from, so
// the layout depends on a seed node.
TEST(TMeshAssembly, TorusWithoutSingularitiesGetsOneSeedAndOneRectangle) {
    const testing::FlatTorus torus = testing::flat_torus(6, 4);
    const WorkSurface surface = surface_of(torus.mesh);
    const TMesh tm = traced(surface, singular_at(torus.mesh.positions.size()), torus.map);
    expect_consistent(tm);
    // The seed node is the first node, at corner 0 of triangle 0.
    ASSERT_FALSE(tm.nodes.empty());
    EXPECT_EQ(tm.nodes[0].kind, kJunctionNode);
    EXPECT_EQ(tm.nodes[0].at, torus.mesh.positions[torus.mesh.triangles[0][0]]);
    EXPECT_EQ(tm.nodes[0].halves.size(), 4u);
    EXPECT_EQ(tm.free_traces, 4u);
    EXPECT_EQ(tm.mesh_euler, 0);
    EXPECT_EQ(tm.layout_euler, 0);
    ASSERT_EQ(tm.patch_count, 1u);
    EXPECT_EQ(tm.patches[0].tag, 1u);
    // The sides are 6 and 4 long, but which of them is side 0 depends on where the boundary walk
    // starts; the sum holds either way.
    EXPECT_NEAR(tm.patches[0].side_lengths[0] + tm.patches[0].side_lengths[1], 10.0, 1e-9);
    EXPECT_EQ(tm.unreached_triangles, 0u);
    EXPECT_TRUE(layout_is_sound(tm)) << "overlaps " << tm.overlaps << " unended " << tm.unended_traces
                                     << " excess " << tm.area_excess << " mismatch " << tm.side_mismatch;
}

TEST(TMeshAssembly, TwoTorusPiecesGetOneSeedEach) {
    testing::FlatTorus a = testing::flat_torus(6, 4);
    const testing::FlatTorus b = testing::flat_torus(6, 4);
    // The count has to be read before the second torus is appended, because its triangles number
    // their vertices from 0 and need exactly this offset.
    const auto shift = static_cast<uint32_t>(a.mesh.positions.size());
    for (const Vec3& p : b.mesh.positions) a.mesh.positions.push_back(p + Vec3{20.0, 0.0, 0.0});
    for (Triangle t : b.mesh.triangles) {
        for (uint32_t& v : t) v += shift;
        a.mesh.triangles.push_back(t);
    }
    // The map values are appended in the same order as the triangles, so that both lists stay in
    // step.
    a.map.uv.insert(a.map.uv.end(), b.map.uv.begin(), b.map.uv.end());
    // These lists must match uv in length; resize keeps the entries of the first torus and sets
    // the added ones to 0.
    a.map.cut.cut.resize(a.map.uv.size(), 0);
    a.map.cut.seam_turn.resize(a.map.uv.size(), 0);
    const WorkSurface surface = surface_of(a.mesh);
    const TMesh tm = traced(surface, singular_at(a.mesh.positions.size()), a.map);
    uint64_t seeds = 0;
    // The count of four halves tells a seed from a junction where a trace ends on a line, which
    // has three.
    for (const TMeshNode& n : tm.nodes)
        if (n.halves.size() == 4 && n.kind == kJunctionNode) ++seeds;
    EXPECT_EQ(seeds, 2u);
    EXPECT_EQ(tm.patch_count, 2u);
    EXPECT_EQ(tm.mesh_euler, 0);
    EXPECT_EQ(tm.layout_euler, 0);
    EXPECT_TRUE(layout_is_sound(tm));
}

// A plate of 16 x 4 units in squares of a quarter, sheared so that the lines
// of its map pass no vertex, then bent up by 90 degrees along x = 8 (a crease
// that is not a line edge). A singular mark at (4, 2) sends traces along u.
TEST(TMeshAssembly, TracedLineAcrossACreaseGetsOneFoldThere) {
    TriMesh plate = testing::square_grid(64, 16, 0.25);
    for (Vec3& p : plate.positions) p.y += 0.05 * p.x;
    // The map is taken while the plate is still flat. After the bend every point beyond the crease
    // has x = 8 and its distance along the plate would be lost.
    const Parametrization map = plane_map(plate);
    for (Vec3& p : plate.positions)
        if (p.x > 8.0) p = {8.0, p.y, p.x - 8.0};
    // The shear moved the mark up by 0.05 * 4 = 0.2, hence y = 2.2.
    const uint32_t v = testing::vertex_at(plate, {4.0, 2.0 + 0.2, 0.0});
    ASSERT_NE(v, UINT32_MAX);
    const WorkSurface surface = surface_of(plate);
    const TMesh tm = traced(surface, singular_at(plate.positions.size(), {{v, 1}}), map);
    uint64_t folds = 0;
    for (const TMeshTrace& trace : tm.traces) {
        if (trace.feature) {
            EXPECT_TRUE(trace.folds.empty());
            continue;
        }
        for (const auto& [position, angle] : trace.folds) {
            ++folds;
            // The trace starts at x = 4 and meets the crease at x = 8, so the fold is 4 along it;
            // the tolerance is a little over one square.
            EXPECT_NEAR(position, 4.0, 0.3);
            EXPECT_NEAR(angle, 90.0, 5.0);
        }
    }
    // Only the trace that runs towards larger x reaches the crease, so a second fold would mean
    // that one bend was counted twice.
    EXPECT_EQ(folds, 1u);
}

TEST(TMeshAssembly, FloodReachesOnlyPiecesWithAFlaggedVertex) {
    const TriMesh two = testing::joined(testing::square_grid(1, 1, 1.0), testing::square_grid(1, 1, 1.0), {5, 0, 0});
    const auto topology = build_topology(two);
    std::vector<uint8_t> flagged(two.positions.size(), 0);
    flagged[0] = 1;
    const auto reached = flood_triangles_from_vertices(topology.opposite, two.triangles, flagged);
    // Each square has two triangles, and the two squares share no edge. Flagging vertex 0
    // therefore reaches triangles 0 and 1 and stops there.
    EXPECT_EQ(reached, (std::vector<uint8_t>{1, 1, 0, 0}));
}

TEST(TMeshAssembly, SpanNormalWeighsCrossingsByTheirOverlap) {
    TriMesh bent;
    bent.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bent.triangles = {{0, 1, 2}, {0, 3, 1}};  // normals +z and +y
    // Each crossing has length 1, and they start at 0, 1 and 2; the first lies in triangle 0, the
    // others in triangle 1.
    const std::vector<Crossing> crossings = {{{}, 1.0, 0.0, 0, 0}, {{}, 1.0, 1.0, 1, 0}, {{}, 1.0, 2.0, 1, 0}};
    const SpanNormal n = span_weighted_normal(crossings, bent, 0.5, 2.0);
    // The span from 0.5 to 2 covers half of the first crossing and all of the second, and only
    // touches the start of the third, which is not counted. The weighted sum is 0.5 in z and 1 in
    // y, which scales to 1 / sqrt(5) and 2 / sqrt(5).
    EXPECT_EQ(n.count, 2u);
    ASSERT_TRUE(n.valid);
    EXPECT_NEAR(n.normal.z, 1.0 / std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(n.normal.y, 2.0 / std::sqrt(5.0), 1e-12);
    // The last crossing ends at 3, so nothing overlaps this span and there is no normal to give.
    EXPECT_FALSE(span_weighted_normal(crossings, bent, 5.0, 6.0).valid);
}

}  // namespace
}  // namespace quorvane
