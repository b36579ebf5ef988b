#include "mesh/repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "core/internal_failure.hpp"
#include "mesh/components.hpp"
#include "mesh/topology.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using Ids = std::vector<uint32_t>;

struct EdgeCensus {
    std::size_t boundary = 0;      // edges with one side
    std::size_t non_manifold = 0;  // edges with three or more
};

EdgeCensus census(const TriMesh& mesh) {
    std::map<std::pair<uint32_t, uint32_t>, int> sides;
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = t[c], b = t[(c + 1) % 3];
            ++sides[{std::min(a, b), std::max(a, b)}];
        }
    EdgeCensus result;
    for (const auto& [key, n] : sides) {
        if (n == 1) ++result.boundary;
        if (n >= 3) ++result.non_manifold;
    }
    return result;
}

// Every output vertex sits where its origin is, and every output triangle lies
// on its input triangle (up to the weld tolerance).
void expect_origins_consistent(const TriMesh& input, const RepairedTriMesh& r) {
    ASSERT_EQ(r.vertex_origin.size(), r.mesh.positions.size());
    ASSERT_EQ(r.triangle_origin.size(), r.mesh.triangles.size());
    for (std::size_t v = 0; v < r.vertex_origin.size(); ++v)
        ASSERT_EQ(r.mesh.positions[v], input.positions[r.vertex_origin[v]]) << "vertex " << v;
    for (std::size_t t = 0; t < r.mesh.triangles.size(); ++t) {
        const Triangle& in = input.triangles[r.triangle_origin[t]];
        for (int c = 0; c < 3; ++c)
            ASSERT_LT(distance(r.mesh.positions[r.mesh.triangles[t][c]], input.positions[in[c]]), 1e-6)
                << "triangle " << t;
    }
}

using testing::tetrahedron;

// An octahedron cut along its equator: the lower half has its own copies 6..9
// of the equator vertices 1..4, moved by `offset`.
TriMesh octahedron_cut_at_equator(Vec3 offset) {
    TriMesh mesh{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
                 {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {5, 7, 6}, {5, 8, 7}, {5, 9, 8}, {5, 6, 9}}};
    for (uint32_t v = 1; v <= 4; ++v) mesh.positions.push_back(mesh.positions[v] + offset);
    return mesh;
}

TriMesh open_bow_tie() {
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}}};
}

TEST(RepairTriMesh, SoundMeshesNeedNothing) {
    struct Case {
        std::string name;
        TriMesh mesh;
    };
    TriMesh flipped = tetrahedron();
    std::swap(flipped.triangles[0][1], flipped.triangles[0][2]);
    // A second tetrahedron on vertices 0, 4, 5, 6 (mirrored), sharing only vertex 0.
    TriMesh touching = tetrahedron();
    for (uint32_t v = 1; v <= 3; ++v) touching.positions.push_back(-1.0 * touching.positions[v]);
    for (const Triangle& t : tetrahedron().triangles)
        touching.triangles.push_back({t[0] ? t[0] + 3 : 0u, t[1] ? t[1] + 3 : 0u, t[2] ? t[2] + 3 : 0u});
    const TriMesh disc{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}};
    const std::vector<Case> cases = {
        {"closed tetrahedron", tetrahedron()},
        {"inconsistently oriented", flipped},
        {"two closed surfaces touching at a vertex", touching},
        {"open disc", disc},
        {"seam moved apart by 1e-6 of the diagonal", octahedron_cut_at_equator({1e-6 * std::sqrt(12.0), 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(validate_tri_mesh(c.mesh).has_value());
        EXPECT_FALSE(repair_tri_mesh(c.mesh).has_value());
    }
}

TEST(RepairTriMesh, UnusedVertexIsDropped) {
    TriMesh mesh = tetrahedron();
    mesh.positions.push_back({5, 5, 5});
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mesh.positions.size(), 4u);
    EXPECT_EQ(r->vertex_origin, (Ids{0, 2, 1, 3}));  // renumbered by first use
    EXPECT_EQ(r->welded_vertices, 0u);
    EXPECT_EQ(r->edges_taken_apart, 0u);
    expect_origins_consistent(mesh, *r);
}

TEST(RepairTriMesh, WeldsASeamOntoTheLowerVertices) {
    const TriMesh mesh = octahedron_cut_at_equator({0, 0, 0});
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mesh.positions.size(), 6u);
    EXPECT_EQ(r->welded_vertices, 4u);
    EXPECT_EQ(r->edges_taken_apart, 0u);
    for (const uint32_t origin : r->vertex_origin) EXPECT_LT(origin, 6u);
    EXPECT_EQ(census(r->mesh).boundary, 0u);
    EXPECT_EQ(r->triangle_origin, (Ids{0, 1, 2, 3, 4, 5, 6, 7}));
    expect_origins_consistent(mesh, *r);
}

TEST(RepairTriMesh, TriangleCollapsedByTheWeldIsDropped) {
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {3, 4, 5}}};
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->triangle_origin, (Ids{0}));
    EXPECT_EQ(r->mesh.positions.size(), 3u);
    EXPECT_EQ(r->welded_vertices, 1u);
}

TEST(RepairTriMesh, BowTieVertexIsSplit) {
    const TriMesh mesh = open_bow_tie();
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mesh.positions.size(), 6u);
    EXPECT_EQ(r->vertex_origin, (Ids{0, 1, 2, 0, 3, 4}));
    EXPECT_EQ(r->edges_taken_apart, 0u);
    EXPECT_EQ(r->welded_vertices, 0u);
}

// The split adds a vertex and the dropped unused vertex removes one: the
// vertex count is unchanged, yet the mesh was repaired and must be returned.
TEST(RepairTriMesh, SplitIsNotCancelledByADroppedUnusedVertex) {
    TriMesh mesh = open_bow_tie();
    mesh.positions.push_back({7, 7, 7});
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mesh.positions.size(), mesh.positions.size());
    EXPECT_EQ(r->vertex_origin, (Ids{0, 1, 2, 0, 3, 4}));
    expect_origins_consistent(mesh, *r);
}

// The weld cell comes from the vertices in use: a far-away unused vertex must not
// make it large enough to weld boundary vertices a millimetre apart.
TEST(RepairTriMesh, StrayUnusedVertexDoesNotWidenTheWeld) {
    TriMesh strip;
    for (uint32_t i = 0; i <= 10; ++i) {
        strip.positions.push_back({0.001 * i, 0, 0});
        strip.positions.push_back({0.001 * i, 1, 0});
    }
    for (uint32_t i = 0; i < 10; ++i) {
        strip.triangles.push_back({2 * i, 2 * i + 2, 2 * i + 1});
        strip.triangles.push_back({2 * i + 1, 2 * i + 2, 2 * i + 3});
    }
    EXPECT_FALSE(repair_tri_mesh(strip).has_value());
    strip.positions.push_back({1e7, 1e7, 1e7});
    const auto r = repair_tri_mesh(strip);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->welded_vertices, 0u);
    EXPECT_EQ(r->mesh.positions.size(), 22u);
    EXPECT_EQ(r->mesh.triangles.size(), 20u);
}

TEST(RepairTriMesh, OverUsedEdgeKeepsTheFlatPairJoined) {
    // Triangles 0 and 1 continue each other across edge 0-1 and run it opposite
    // ways; triangle 2 stands up on it.
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}},
                       {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->edges_taken_apart, 1u);
    EXPECT_EQ(r->mesh.positions.size(), 7u);
    const auto& t = r->mesh.triangles;
    EXPECT_EQ(t[0][0], t[1][1]);
    EXPECT_EQ(t[0][1], t[1][0]);
    EXPECT_NE(t[2][0], t[0][0]);
    EXPECT_NE(t[2][1], t[0][1]);
    EXPECT_EQ(census(r->mesh).non_manifold, 0u);
    expect_origins_consistent(mesh, *r);
}

TEST(RepairTriMesh, SameWayHalfEdgesAreNeverPaired) {
    // Triangles 0 and 1 are flat across edge 0-1 but both run 0 -> 1.
    const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}},
                       {{0, 1, 2}, {0, 1, 3}, {1, 0, 4}}};
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->edges_taken_apart, 1u);
    EXPECT_EQ(r->mesh.positions.size(), 9u);
    EXPECT_NE(r->mesh.triangles[0][0], r->mesh.triangles[1][0]);
}

// A triangle as its three corner positions, rotated to start at the smallest.
std::array<Vec3, 3> positioned(const TriMesh& mesh, const Triangle& t) {
    std::array<Vec3, 3> p{mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]};
    auto less = [](const Vec3& x, const Vec3& y) { return std::tie(x.x, x.y, x.z) < std::tie(y.x, y.y, y.z); };
    std::rotate(p.begin(), std::min_element(p.begin(), p.end(), less), p.end());
    return p;
}

// A back-to-back pair of triangles on the sphere (a fin between two ring
// neighbours, or a flap on one of its edges) encloses nothing: both copies go
// and the sphere comes back whole, closed and in one piece, rather than with
// the pair taken apart as over-used edges into a loose flap or a hole.
TEST(RepairTriMesh, BackToBackPairsAreDropped) {
    const TriMesh sphere = testing::load_mesh("defects/sphere");
    for (const char* name : {"defects/fin_two_edges", "defects/flap_one_edge"}) {
        SCOPED_TRACE(name);
        const TriMesh mesh = testing::load_mesh(name);
        const auto r = repair_tri_mesh(mesh);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->mesh.triangles.size(), sphere.triangles.size());
        EXPECT_EQ(r->mesh.positions.size(), sphere.positions.size());
        for (std::size_t t = 0; t < sphere.triangles.size(); ++t)
            ASSERT_EQ(positioned(r->mesh, r->mesh.triangles[t]), positioned(sphere, sphere.triangles[t]))
                << "triangle " << t;
        const EdgeCensus edges = census(r->mesh);
        EXPECT_EQ(edges.boundary, 0u);
        EXPECT_EQ(edges.non_manifold, 0u);
        EXPECT_EQ(r->edges_taken_apart, 0u);
        EXPECT_EQ(split_components(r->mesh).size(), 1u);
        expect_origins_consistent(mesh, *r);
    }
}

// Two prisms stand on the edges of one triangle of the sphere, one inside the
// other: the outer one faces out, the inner one in, so that together they are
// one thin closed shell, as a scan leaves a plug inside a short tube. Each
// edge of the triangle carries the sphere's flat pair and the two walls, back
// to back. The walls are folded onto each other there: the sphere stays whole
// and the shell stays closed, with no border left at the triangle's edges.
TEST(RepairTriMesh, WallsBackToBackOnAnEdgeCloseOnEachOther) {
    const TriMesh sphere = testing::load_mesh("defects/sphere");
    TriMesh mesh = sphere;
    const Triangle base = sphere.triangles[0];
    const Vec3 a = sphere.positions[base[0]], b = sphere.positions[base[1]], c = sphere.positions[base[2]];
    const Vec3 centre = (a + b + c) / 3.0;
    const Vec3 up = normalize_or_zero(cross(b - a, c - a));
    // The cap of a prism: the base's corners drawn towards its centre and raised.
    auto cap = [&](double shrink, double height) {
        const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
        for (const Vec3& p : {a, b, c}) mesh.positions.push_back(centre + shrink * (p - centre) + height * up);
        return std::array<uint32_t, 3>{first, first + 1, first + 2};
    };
    const auto outer = cap(0.95, 0.08), inner = cap(0.9, 0.05);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t j = (i + 1) % 3;
        // Outer walls run the base's edges the way the base does; inner ones
        // the other way.
        mesh.triangles.push_back({base[i], base[j], outer[j]});
        mesh.triangles.push_back({base[i], outer[j], outer[i]});
        mesh.triangles.push_back({inner[i], inner[j], base[j]});
        mesh.triangles.push_back({inner[i], base[j], base[i]});
    }
    mesh.triangles.push_back({outer[0], outer[1], outer[2]});
    mesh.triangles.push_back({inner[0], inner[2], inner[1]});
    ASSERT_TRUE(validate_tri_mesh(mesh).has_value());
    ASSERT_EQ(census(mesh).non_manifold, 3u);

    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->edges_taken_apart, 3u);
    ASSERT_EQ(r->mesh.triangles.size(), mesh.triangles.size());
    const EdgeCensus edges = census(r->mesh);
    EXPECT_EQ(edges.boundary, 0u);
    EXPECT_EQ(edges.non_manifold, 0u);
    EXPECT_EQ(build_half_edge_opposites(r->mesh).bad_edges, 0u);
    const std::vector<MeshComponent> pieces = split_components(r->mesh);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].mesh.triangles.size(), sphere.triangles.size());
    EXPECT_EQ(pieces[1].mesh.triangles.size(), 14u);
    // The base's corners get one copy more each, for the shell.
    EXPECT_EQ(r->mesh.positions.size(), mesh.positions.size() + 3);
    expect_origins_consistent(mesh, *r);
}

// Repeated copies with one orientation collapse to the first; a copy that
// runs the other way cancels one of them.
TEST(RepairTriMesh, RepeatedTrianglesKeepOneCopy) {
    struct Case {
        const char* name;
        std::vector<Triangle> extra;  // added to a tetrahedron
        Ids origins;
    };
    const std::vector<Case> cases = {
        {"same way twice", {{0, 2, 1}}, {0, 1, 2, 3}},
        {"same way three times", {{2, 1, 0}, {1, 0, 2}}, {0, 1, 2, 3}},
        {"two same way, one back", {{0, 2, 1}, {0, 1, 2}}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh mesh = tetrahedron();
        ASSERT_EQ(mesh.triangles[0], (Triangle{0, 2, 1})) << "the cases assume the first face";
        mesh.triangles.insert(mesh.triangles.end(), c.extra.begin(), c.extra.end());
        const auto r = repair_tri_mesh(mesh);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->triangle_origin, c.origins);
        const EdgeCensus edges = census(r->mesh);
        EXPECT_EQ(edges.boundary, 0u);
        EXPECT_EQ(edges.non_manifold, 0u);
        EXPECT_EQ(r->mesh.positions.size(), 4u);
    }
}

// Three sheets along the path 6-1-8: pairing edge 1-6 and then edge 1-8 each
// by its flattest pair would unite the corner classes at vertex 1 again and
// put all three triangles of edge 1-6 on one pair of output vertices. The
// pairing at one edge is tested against every over-used edge at its two ends.
TEST(RepairTriMesh, PairingsAtNeighbouringEdgesNeverRejoinAnEdge) {
    const TriMesh mesh = testing::load_mesh("defects/step8");
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->edges_taken_apart, 2u);
    EXPECT_EQ(census(r->mesh).non_manifold, 0u);
    EXPECT_EQ(build_half_edge_opposites(r->mesh).bad_edges, 0u);
    EXPECT_EQ(r->mesh.triangles.size(), mesh.triangles.size());
    expect_origins_consistent(mesh, *r);
}

TEST(RepairTriMesh, CleanSharedMeshesNeedNothing) {
    for (const testing::MeshAsset& asset : testing::mesh_assets()) {
        if (!asset.manifold || asset.name == "boeing" || asset.name == "elephant-with-holes") continue;
        if (testing::sanitized_build() && !asset.small) continue;
        SCOPED_TRACE(asset.name);
        EXPECT_FALSE(repair_tri_mesh(testing::load_mesh(asset.name)).has_value());
    }
}

TEST(RepairTriMesh, BoeingSeamsAreWelded) {
    const TriMesh mesh = testing::load_mesh("boeing");
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->welded_vertices, 1477u);
    EXPECT_EQ(r->mesh.positions.size(), mesh.positions.size() - 1477);
    EXPECT_EQ(r->mesh.triangles.size(), mesh.triangles.size());
    EXPECT_EQ(r->edges_taken_apart, 0u);
    const EdgeCensus edges = census(r->mesh);
    EXPECT_EQ(edges.boundary, 0u);
    EXPECT_EQ(edges.non_manifold, 0u);
    expect_origins_consistent(mesh, *r);
}

// The 65 duplicates where hole boundaries touch are welded, which makes 65
// bow-tie vertices that the repair then takes apart again.
TEST(RepairTriMesh, ElephantWithHolesDuplicatesAreWeldedThenSplit) {
    const TriMesh mesh = testing::load_mesh("elephant-with-holes");
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->welded_vertices, 65u);
    EXPECT_EQ(r->edges_taken_apart, 0u);
    EXPECT_EQ(r->mesh.positions.size(), mesh.positions.size());
    EXPECT_EQ(census(r->mesh).boundary, census(mesh).boundary);
    expect_origins_consistent(mesh, *r);
}

TEST(RepairTriMesh, SnowdenNonManifoldEdgesAreTakenApart) {
    if (testing::sanitized_build()) GTEST_SKIP() << "large mesh";
    const TriMesh mesh = testing::load_mesh("snowden");
    const auto r = repair_tri_mesh(mesh);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->edges_taken_apart, 88u);
    EXPECT_EQ(census(r->mesh).non_manifold, 0u);
    // The walls standing back to back on its over-used edges close on each
    // other: the repair opens no border beside the scan's own holes.
    EXPECT_EQ(census(r->mesh).boundary, census(mesh).boundary);
    EXPECT_EQ(split_components(r->mesh).size(), 4u);
    expect_origins_consistent(mesh, *r);
    // A second repair has nothing left to take apart.
    const auto again = repair_tri_mesh(r->mesh);
    if (again) {
        EXPECT_EQ(again->edges_taken_apart, 0u);
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Whole-mesh passes refuse an index past the vertices (a caller that skipped
// validation) with an internal failure naming the pass, rather than write
// through it; the guard at the C boundary turns that into the creator's text.
TEST(MeshIndexChecks, UnvalidatedIndicesThrowAnInternalFailure) {
    const TriMesh bad{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 7}}};
    const auto message = [](auto&& pass) -> std::string {
        try {
            pass();
        } catch (const InternalFailure& e) {
            return e.what();
        }
        return "no failure";
    };
    EXPECT_EQ(message([&] { (void)repair_tri_mesh(bad); }), "repair_tri_mesh: index 7 out of range (bound 3)");
    EXPECT_EQ(message([&] { (void)build_topology(bad); }), "mesh topology: index 7 out of range (bound 3)");
    EXPECT_EQ(message([&] { (void)build_half_edge_opposites(bad); }), "mesh topology: index 7 out of range (bound 3)");
}

}  // namespace
}  // namespace quorvane
