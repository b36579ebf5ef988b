#include "preprocess/hard_edges.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using EdgeSet = std::set<std::pair<uint32_t, uint32_t>>;

EdgeSet undirected(const std::vector<VertexPair>& edges) {
    EdgeSet set;
    for (const auto& [a, b] : edges) set.insert({std::min(a, b), std::max(a, b)});
    return set;
}

// The cube [0, 2]^3 as 12 outward triangles. Its vertices are stored from
// index 1 in reverse order behind an unused vertex 0, so that the cleaned
// numbering differs from the caller's. `open` leaves out the top face.
TriMesh small_cube(bool open = false) {
    const Vec3 corners[8] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
    const uint32_t quads[6][4] = {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5},
                                  {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};
    auto id = [](uint32_t corner) { return 8 - corner; };
    TriMesh mesh;
    mesh.positions.push_back({5, 5, 5});
    for (int i = 7; i >= 0; --i) mesh.positions.push_back(corners[i]);
    for (int f = 0; f < (open ? 5 : 6); ++f) {
        const uint32_t* q = quads[f];
        mesh.triangles.push_back({id(q[0]), id(q[1]), id(q[2])});
        mesh.triangles.push_back({id(q[0]), id(q[2]), id(q[3])});
    }
    return mesh;
}

// The 12 cube edges of small_cube in the caller's numbering; without the top
// face's four edges when `open`.
EdgeSet cube_edges(bool open = false) {
    const uint32_t edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                   {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
    EdgeSet set;
    for (int e = 0; e < 12; ++e) {
        if (open && e >= 8) continue;
        const uint32_t a = 8 - edges[e][0], b = 8 - edges[e][1];
        set.insert({std::min(a, b), std::max(a, b)});
    }
    return set;
}

// The cube [-1, 1]^3 with every face an n x n grid cut along diagonals,
// welded; `edges` gets the segments of the 12 cube edges.
TriMesh grid_cube(int n, EdgeSet* edges) {
    const testing::VertexPairs segments = testing::grid_cube_edges(n);
    edges->insert(segments.begin(), segments.end());
    return testing::grid_cube(n);
}

PreprocessOptions angles(std::optional<double> crease, std::optional<double> edge,
                         std::optional<double> length = std::nullopt) {
    PreprocessOptions options;
    options.crease_angle = crease;
    options.edge_angle = edge;
    options.length_scale = length;
    options.work_triangles = 100000;
    return options;
}

HardEdgeSets query(const TriMesh& mesh, const PreprocessOptions& options) {
    const Result<HardEdgeInput> input = prepare_hard_edge_input(mesh);
    EXPECT_TRUE(input.has_value()) << input.error().text();
    return input ? find_hard_edges(*input, options) : HardEdgeSets{};
}

TEST(HardEdgeTests, CubeEdgesInTheCallersNumbering) {
    struct Case {
        const char* name;
        bool open;
        PreprocessOptions options;
        EdgeSet kept;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"edge angle", false, angles(std::nullopt, 30.0), cube_edges()},
        {"crease angle", false, angles(20.0, std::nullopt), cube_edges()},
        {"crease below a NaN edge angle", false, angles(20.0, nan), cube_edges()},
        {"no angle: border only", false, angles(std::nullopt, std::nullopt), {}},
        {"angle above the folds", false, angles(std::nullopt, 100.0), {}},
        {"open cube without its border", true, angles(std::nullopt, 30.0), cube_edges(true)},
        {"open cube, no angle", true, angles(std::nullopt, std::nullopt), {}},
    };
    for (const Case& c : cases) {
        const HardEdgeSets sets = query(small_cube(c.open), c.options);
        EXPECT_EQ(undirected(sets.kept), c.kept) << c.name;
        EXPECT_EQ(sets.kept.size(), c.kept.size()) << c.name << ": an edge occurs twice";
        EXPECT_TRUE(sets.left_out.empty()) << c.name;
    }
}

// Preprocessing's own list keeps the border; find_hard_edges leaves it out.
TEST(HardEdgeTests, PreprocessingKeepsTheBorder) {
    const TriMesh open = small_cube(true);
    const Result<HardEdgeInput> input = prepare_hard_edge_input(open);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->boundary_edges.size(), 4u);
    const std::vector<VertexPair> border = find_input_feature_edges(input->mesh, angles(std::nullopt, std::nullopt));
    ASSERT_EQ(border.size(), 4u);
    for (const VertexPair& e : border)
        EXPECT_TRUE(std::binary_search(input->boundary_edges.begin(), input->boundary_edges.end(),
                                       edge_keys::undirected(e.first, e.second)));
    EXPECT_EQ(find_input_feature_edges(input->mesh, angles(std::nullopt, 30.0)).size(), 12u);
}

TEST(HardEdgeTests, UnusableLengthScalesDisableTheFoldTest) {
    EdgeSet segments;
    const TriMesh cube = grid_cube(4, &segments);
    const double values[] = {0.0, -1.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (const double length : values) {
        // Without the fold test the edge angle alone decides (crease 100 would
        // otherwise win with the fold test on).
        const HardEdgeSets sets = query(cube, angles(100.0, 30.0, length));
        EXPECT_EQ(undirected(sets.kept), segments) << length;
        EXPECT_TRUE(sets.left_out.empty()) << length;
    }
}

TEST(HardEdgeTests, FoldTestConfirmsCubeEdges) {
    EdgeSet segments;
    const TriMesh cube = grid_cube(8, &segments);
    const double step = 0.25;
    for (const std::optional<double> crease : {std::optional<double>{}, std::optional<double>{20.0}}) {
        const HardEdgeSets sets = query(cube, angles(crease, 30.0, 2.0 * step));
        EXPECT_EQ(undirected(sets.kept), segments) << crease.has_value();
        EXPECT_EQ(sets.kept.size(), segments.size()) << "an edge found by angle and by fold occurs twice";
        EXPECT_TRUE(sets.left_out.empty());
    }
}

// A flat 10 x 10 grid with one vertex lifted: no border, no crease angle, so
// with the fold test every edge sharper than the edge angle ends up either
// kept or left out, once.
TEST(HardEdgeTests, FoldTestSplitsTheCandidates) {
    TriMesh mesh;
    const int n = 10;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) mesh.positions.push_back({double(i), double(j), (i == 5 && j == 5) ? 1.0 : 0.0});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.triangles.push_back({a, b, d});
            mesh.triangles.push_back({a, d, c});
        }
    const HardEdgeSets plain = query(mesh, angles(std::nullopt, 30.0));
    ASSERT_EQ(plain.kept.size(), 12u);
    const HardEdgeSets folded = query(mesh, angles(std::nullopt, 30.0, 1.0));
    EXPECT_FALSE(folded.left_out.empty());
    EdgeSet all = undirected(folded.kept);
    for (const auto& e : undirected(folded.left_out)) EXPECT_TRUE(all.insert(e).second) << "in both lists";
    EXPECT_EQ(all, undirected(plain.kept));
    EXPECT_EQ(folded.kept.size() + folded.left_out.size(), plain.kept.size());
}

// A flat 3 x 3 grid: interior edges are given by the positions of their ends.
TEST(HardEdgeTests, GivenEdgesMatchByExactEndPositions) {
    TriMesh mesh;
    for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 3; ++i) mesh.positions.push_back({double(i), double(j), 0.0});
    for (uint32_t j = 0; j < 3; ++j)
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t a = j * 4 + i, b = a + 1, c = a + 4, d = c + 1;
            mesh.triangles.push_back({a, b, d});
            mesh.triangles.push_back({a, d, c});
        }
    const std::size_t border = 12;
    const Vec3 p5 = mesh.positions[5], p6 = mesh.positions[6], p9 = mesh.positions[9];
    struct Case {
        const char* name;
        std::vector<EdgeRecord> given;
        EdgeSet added;
    };
    const Case cases[] = {
        {"as stored", {{{p5, p6}}}, {{5, 6}}},
        {"reversed", {{{p6, p5}}}, {{5, 6}}},
        {"two edges", {{{p5, p6}}, {{p9, p5}}}, {{5, 6}, {5, 9}}},
        {"given twice", {{{p5, p6}}, {{p6, p5}}}, {{5, 6}}},
        {"a diagonal", {{{mesh.positions[0], p5}}}, {{0, 5}}},
        {"moved by one ulp", {{{p5, {std::nextafter(p6.x, 9.0), p6.y, p6.z}}}}, {}},
        {"negative zero", {{{p5, {p6.x, p6.y, -0.0}}}}, {}},
        {"not an edge", {{{p5, mesh.positions[15]}}}, {}},
        {"a border edge", {{{mesh.positions[0], mesh.positions[1]}}}, {}},
    };
    for (const Case& c : cases) {
        PreprocessOptions options = angles(std::nullopt, 30.0);
        options.given_hard_edges = c.given;
        const std::vector<VertexPair> edges = find_input_feature_edges(mesh, options);
        ASSERT_GE(edges.size(), border) << c.name;
        const std::vector<VertexPair> added(edges.begin() + border, edges.end());
        EXPECT_EQ(undirected(added), c.added) << c.name;
        EXPECT_EQ(added.size(), c.added.size()) << c.name;
        // The given edges play no part in the hard-edge queries.
        EXPECT_TRUE(query(mesh, options).kept.empty()) << c.name;
    }
}

// One prepared input answers many questions; each answer equals that of a
// fresh input, and asking leaves the prepared input as it was.
TEST(HardEdgeTests, PreparedInputGivesTheSameAnswers) {
    EdgeSet segments;
    const TriMesh cube = grid_cube(6, &segments);
    const Result<HardEdgeInput> input = prepare_hard_edge_input(cube);
    ASSERT_TRUE(input.has_value());
    const PreprocessOptions questions[] = {angles(std::nullopt, 30.0, 1.0 / 3.0), angles(20.0, 30.0),
                                           angles(std::nullopt, std::nullopt), angles(std::nullopt, 30.0, 1.0 / 3.0)};
    for (const PreprocessOptions& options : questions) {
        const HardEdgeSets cached = find_hard_edges(*input, options);
        const HardEdgeSets fresh = query(cube, options);
        EXPECT_EQ(cached.kept, fresh.kept);
        EXPECT_EQ(cached.left_out, fresh.left_out);
    }
    EXPECT_EQ(input->mesh.triangles, prepare_hard_edge_input(cube)->mesh.triangles);
}

// On a flat 6 x 6 grid of unit squares: a fold chain across the grid, a
// one-edge fold, a one-edge border piece and a one-edge given edge. Only the
// short fold goes; the others stay in their order.
TEST(HardEdgeTests, ShortFoldChainsAreLetGo) {
    const TriMesh mesh = testing::square_grid(6, 6, 1.0);
    auto id = [](uint32_t i, uint32_t j) { return j * 7 + i; };
    std::vector<VertexPair> edges;
    for (uint32_t i = 0; i < 6; ++i) edges.push_back({id(i, 3), id(i + 1, 3)});  // long interior chain
    edges.push_back({id(2, 1), id(3, 1)});                                          // short interior fold
    edges.push_back({id(0, 0), id(1, 0)});                                          // border
    edges.push_back({id(2, 5), id(3, 5)});                                          // given
    const std::vector<VertexPair> before = edges;
    EXPECT_EQ(let_go_short_fold_chains(mesh, edges, 8, 2.5), 1u);
    std::vector<VertexPair> expected = before;
    expected.erase(expected.begin() + 6);
    EXPECT_EQ(edges, expected);
    // A chain as long as the limit stays; a limit of 0 lets nothing go.
    edges = before;
    EXPECT_EQ(let_go_short_fold_chains(mesh, edges, 8, 1.0), 0u);
    EXPECT_EQ(let_go_short_fold_chains(mesh, edges, 8, 0.0), 0u);
    EXPECT_EQ(edges, before);
    // Two short chains meeting at a branch of a long line both go; the long
    // line stays whole.
    edges = before;
    edges.insert(edges.begin() + 6, VertexPair{id(3, 3), id(3, 4)});
    EXPECT_EQ(let_go_short_fold_chains(mesh, edges, 9, 2.5), 2u);
    EXPECT_EQ(edges.size(), 8u);
}

TEST(HardEdgeTests, PrepareReturnsTheCleanupFailure) {
    const TriMesh flat = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
    const Result<HardEdgeInput> input = prepare_hard_edge_input(flat);
    ASSERT_FALSE(input.has_value());
    EXPECT_EQ(input.error().text(), "invalid mesh: mesh has no non-degenerate triangle");
}

double total_area(const TriMesh& mesh) {
    double area = 0.0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) area += norm(triangle_area_vector(mesh, t));
    return area;
}

// Invariants over the shared meshes: kept and left-out edges join two
// vertices of the caller's mesh whose positions are the ends of a side of its
// triangles (welded copies of a vertex stand for one another), are never on
// its border, are listed once (on a manifold mesh), and the two lists are apart.
TEST(HardEdgeTests, RealMeshInvariants) {
    using Point = std::array<double, 3>;
    using Side = std::pair<Point, Point>;
    for (const testing::MeshAsset& asset : testing::mesh_assets()) {
        if (testing::sanitized_build() && !asset.small) continue;
        const TriMesh mesh = testing::load_mesh(asset.name);
        const Result<HardEdgeInput> input = prepare_hard_edge_input(mesh);
        ASSERT_TRUE(input.has_value()) << asset.name << ": " << input.error().text();
        const HardEdgeSets sets =
            find_hard_edges(*input, angles(std::nullopt, 30.0, std::sqrt(total_area(mesh) / 2000)));

        auto side = [&](uint32_t a, uint32_t b) {
            const Vec3 p = mesh.positions[a], q = mesh.positions[b];
            Point x{p.x, p.y, p.z}, y{q.x, q.y, q.z};
            return x < y ? Side{x, y} : Side{y, x};
        };
        std::map<Side, int> uses;
        for (const Triangle& t : mesh.triangles)
            for (int c = 0; c < 3; ++c) ++uses[side(t[c], t[(c + 1) % 3])];
        const EdgeSet kept = undirected(sets.kept), left_out = undirected(sets.left_out);
        // Where the repair splits a non-manifold edge, two copies of it can
        // give the same pair of the caller's vertices.
        if (asset.manifold) {
            EXPECT_EQ(kept.size(), sets.kept.size()) << asset.name;
            EXPECT_EQ(left_out.size(), sets.left_out.size()) << asset.name;
        }
        for (const auto& [a, b] : kept) {
            ASSERT_LT(b, mesh.positions.size()) << asset.name;
            const auto found = uses.find(side(a, b));
            ASSERT_NE(found, uses.end()) << asset.name << ": kept edge is not an edge of the mesh";
            EXPECT_FALSE(left_out.contains({a, b})) << asset.name;
            if (asset.manifold) {
                EXPECT_EQ(found->second, 2) << asset.name << ": kept edge on the border";
            }
        }
        for (const auto& [a, b] : left_out) {
            ASSERT_LT(b, mesh.positions.size()) << asset.name;
            ASSERT_TRUE(uses.contains(side(a, b))) << asset.name;
        }
    }
}

TEST(HardEdgeTests, FandiskHasPlausibleHardEdges) {
    if (testing::sanitized_build()) GTEST_SKIP() << "large mesh";
    const TriMesh mesh = testing::load_mesh("fandisk");
    const Result<HardEdgeInput> input = prepare_hard_edge_input(mesh);
    ASSERT_TRUE(input.has_value());
    const double length = std::sqrt(total_area(mesh) / 2000);
    const PreprocessOptions options = angles(std::nullopt, 30.0, length);

    const HardEdgeSets one = find_hard_edges(*input, options);
    // Fandisk's crisp features run over several hundred edges; by angle alone
    // about as many, and the fold test keeps most of them.
    const HardEdgeSets by_angle = find_hard_edges(*input, angles(std::nullopt, 30.0));
    EXPECT_GT(by_angle.kept.size(), 300u);
    EXPECT_LT(by_angle.kept.size(), 3000u);
    EXPECT_GT(one.kept.size(), by_angle.kept.size() / 2);
    EXPECT_LT(one.kept.size(), 2 * by_angle.kept.size());
    // Every kept or left-out edge is sharper than the edge angle.
    const EdgeSet sharp = undirected(by_angle.kept);
    for (const auto& e : undirected(one.kept)) EXPECT_TRUE(sharp.contains(e));
    for (const auto& e : undirected(one.left_out)) EXPECT_TRUE(sharp.contains(e));
}

TEST(HardEdgeTests, SameAnswerWithOneAndEightThreads) {
    const TriMesh mesh = testing::load_mesh(testing::sanitized_build() ? "couplingdown" : "fandisk");
    const Result<HardEdgeInput> input = prepare_hard_edge_input(mesh);
    ASSERT_TRUE(input.has_value());
    const PreprocessOptions options = angles(std::nullopt, 30.0, std::sqrt(total_area(mesh) / 2000));
    HardEdgeSets one, eight;
    parallel::with_thread_count(1, [&] { one = find_hard_edges(*input, options); });
    parallel::with_thread_count(8, [&] { eight = find_hard_edges(*input, options); });
    EXPECT_FALSE(one.kept.empty());
    EXPECT_EQ(one.kept, eight.kept);
    EXPECT_EQ(one.left_out, eight.left_out);
}

}  // namespace
}  // namespace quorvane
