// The quad-layout run around the pieces driver: the order of its checks, the
// repair with weights and groups carried over, the pole records of the
// result's irregular interior vertices, and the face group of every output
// face, computed for the whole result after the merge.
#include "remesher/quad_layout/quad_layout_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "config/settings_text.hpp"
#include "support/poly_fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::joined;
using testing::unit_cube;

// The identity remesh: the piece's triangles as the output faces.
PieceRunner identity_runner(double edge_length = 1.0) {
    return [edge_length](const QuadLayoutParams&, const TriMesh& piece, const RemeshInputs&, const Settings&,
                         uint64_t, ProgressSink&) -> Result<PieceMesh> {
        PieceMesh r;
        r.mesh = testing::poly_from_tri(piece);
        r.target_edge_length = edge_length;
        r.face_groups = {99};  // a piece's own groups never reach the result
        return r;
    };
}

// A runner that hands back a fixed mesh.
PieceRunner fixed_runner(PolyMesh mesh, double edge_length) {
    return [mesh, edge_length](const QuadLayoutParams&, const TriMesh&, const RemeshInputs&, const Settings&,
                               uint64_t, ProgressSink&) -> Result<PieceMesh> {
        PieceMesh r;
        r.mesh = mesh;
        r.target_edge_length = edge_length;
        return r;
    };
}

Result<PieceMesh> run(const TriMesh& mesh, const RemeshInputs& inputs, const PieceRunner& runner,
                      uint64_t threads = 1) {
    SilentSink sink;
    Settings settings = default_settings();
    settings.size_target = QuadCount{1000};
    settings.quads_around = 0.0;
    return quad_layout_run(QuadLayoutParams{}, mesh, inputs, settings, sink, runner, threads);
}

TEST(QuadLayoutRun, ChecksInOrder) {
    const TriMesh mesh = unit_cube();
    const std::vector<double> weights(3, 0.0);
    const std::vector<uint32_t> groups(5, 0);
    RemeshInputs inputs;
    inputs.weights = std::span<const double>(weights);
    inputs.face_groups = std::span<const uint32_t>(groups);
    auto both = run(mesh, inputs, identity_runner());
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().text(), "invalid parameters: 3 weights painted for 8 vertices");
    inputs.weights.reset();
    auto only_groups = run(mesh, inputs, identity_runner());
    ASSERT_FALSE(only_groups);
    EXPECT_EQ(only_groups.error().text(), "invalid parameters: 5 groups for 12 triangles");
    const std::vector<double> none;
    inputs.face_groups.reset();
    inputs.weights = std::span<const double>(none);
    EXPECT_FALSE(run(mesh, inputs, identity_runner()));

    Settings bad = default_settings();
    bad.adaptivity = 2.0;
    SilentSink sink;
    inputs.weights = std::span<const double>(weights);
    auto settings_first = quad_layout_run(QuadLayoutParams{}, mesh, inputs, bad, sink, identity_runner(), 1);
    ASSERT_FALSE(settings_first);
    EXPECT_EQ(settings_first.error().text(), "invalid parameters: adaptivity must be between 0 and 1, not 2");
}

// Two pieces with two groups each: every output face gets the group of the
// input triangle it covers, after the merge renumbered the faces. The input
// comes unwelded, so the groups are looked up through the repair.
TEST(QuadLayoutRun, FaceGroupsOfTheWholeResult) {
    TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    // Unweld: every triangle gets its own three vertices.
    TriMesh loose;
    for (const Triangle& t : mesh.triangles) {
        const auto base = static_cast<uint32_t>(loose.positions.size());
        for (const uint32_t v : t) loose.positions.push_back(mesh.positions[v]);
        loose.triangles.push_back({base, base + 1, base + 2});
    }
    const auto group_at = [](const Vec3& c) -> uint32_t { return (c.x > 2.0 ? 10 : 20) + (c.z > 0.5 ? 1 : 0); };
    std::vector<uint32_t> groups;
    for (uint32_t t = 0; t < loose.triangles.size(); ++t) {
        Vec3 c;
        for (const uint32_t v : loose.triangles[t]) c += loose.positions[v] / 3.0;
        groups.push_back(group_at(c));
    }
    RemeshInputs inputs;
    inputs.face_groups = std::span<const uint32_t>(groups);
    auto result = run(loose, inputs, identity_runner());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->pieces, 2u);
    EXPECT_EQ(result->welded_vertices, 72u - 16u);
    ASSERT_EQ(result->face_groups.size(), result->mesh.faces.size());
    for (std::size_t f = 0; f < result->mesh.faces.size(); ++f) {
        Vec3 c;
        for (const uint32_t v : result->mesh.faces[f]) c += result->mesh.positions[v] / 3.0;
        EXPECT_EQ(result->face_groups[f], group_at(c)) << "face " << f;
    }
    EXPECT_EQ(result->faces_across_groups, 0u);

    // Without groups the list stays empty.
    auto plain = run(loose, RemeshInputs{}, identity_runner());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->face_groups.empty());
    EXPECT_EQ(plain->faces_across_groups, 0u);
}

// The pieces handed to the runner face one way throughout, as the cleaned
// copy their work surfaces are built from: a cube with one side turned inside
// out comes to the runner as the outward cube. The relaxation and the fit
// project quads onto the piece by facing; on a turned side they would look
// for a sheet facing their way elsewhere. A consistent cube reaches it as it
// is.
TEST(QuadLayoutRun, PiecesFaceOneWayThroughout) {
    const TriMesh cube = unit_cube();
    TriMesh turned = cube;
    uint32_t flipped = 0;
    for (Triangle& t : turned.triangles) {
        bool top = true;
        for (const uint32_t v : t) top = top && turned.positions[v].z == 1.0;
        if (!top) continue;
        std::swap(t[1], t[2]);
        ++flipped;
    }
    ASSERT_EQ(flipped, 2u);

    // Each triangle as its corner points in corner order, started at its
    // least point; sorted.
    using Corners = std::array<std::array<double, 3>, 3>;
    const auto triangles_as_points = [](const TriMesh& mesh) {
        std::vector<Corners> out;
        for (const Triangle& t : mesh.triangles) {
            Corners c;
            for (int k = 0; k < 3; ++k) {
                const Vec3& p = mesh.positions[t[k]];
                c[k] = {p.x, p.y, p.z};
            }
            const auto least = std::min_element(c.begin(), c.end()) - c.begin();
            std::rotate(c.begin(), c.begin() + least, c.end());
            out.push_back(c);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto reached = [](const TriMesh& mesh) {
        auto seen = std::make_shared<std::vector<TriMesh>>();
        const PieceRunner runner = [seen](const QuadLayoutParams&, const TriMesh& piece, const RemeshInputs&,
                                          const Settings&, uint64_t, ProgressSink&) -> Result<PieceMesh> {
            seen->push_back(piece);
            PieceMesh r;
            r.mesh = testing::poly_from_tri(piece);
            r.target_edge_length = 1.0;
            return r;
        };
        EXPECT_TRUE(run(mesh, RemeshInputs{}, runner));
        return *seen;
    };
    for (const TriMesh* input : {static_cast<const TriMesh*>(&turned), &cube}) {
        const std::vector<TriMesh> pieces = reached(*input);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(triangles_as_points(pieces[0]), triangles_as_points(cube)) << (input == &cube ? "cube" : "turned");
    }
}

// A face whose corner samples reach into another group counts as across.
TEST(QuadLayoutRun, FacesAcrossGroups) {
    const TriMesh flat = testing::square_grid(4, 1, 1.0);
    std::vector<uint32_t> groups;
    for (uint32_t t = 0; t < flat.triangles.size(); ++t) groups.push_back(t < 4 ? 1 : 2);  // x below 2, or not
    RemeshInputs inputs;
    inputs.face_groups = std::span<const uint32_t>(groups);
    PolyMesh wide;  // one quad over the whole strip
    wide.positions = {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}};
    wide.faces = {{0, 1, 2, 3}};
    auto result = run(flat, inputs, fixed_runner(wide, 1.0));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->face_groups.size(), 1u);
    EXPECT_EQ(result->faces_across_groups, 1u);
}

// Closed pole-free quads give no record; every cube corner (three edges) is
// one, matched to an asked pole of valence 3 within twice the edge length; a
// border vertex never is one.
TEST(QuadLayoutRun, PoleRecordsOfIrregularInteriorVertices) {
    const std::vector<AskedPole> poles = {{{1.3, 1.3, 1.3}, 3}, {{1.1, 1.1, 1.1}, 5}, {{1.05, 1.0, 1.0}, 3},
                                          {{9, 9, 9}, 3}};
    RemeshInputs inputs;
    inputs.poles = poles;
    auto cube = run(unit_cube(), inputs, fixed_runner(testing::quad_cube(), 0.5));
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->poles.size(), 8u);
    for (const PoleRecord& p : cube->poles) EXPECT_EQ(p.valence, 3);
    // Vertex 7 sits at (1, 1, 1): the nearest pole of valence 3 within 1 is
    // pole 2 (pole 0 is farther, pole 1 has another valence).
    const PoleRecord& corner = cube->poles[7];
    ASSERT_TRUE(corner.asked_pole.has_value());
    EXPECT_EQ(*corner.asked_pole, 2u);
    EXPECT_NEAR(corner.point.x, 1.0, 1e-12);
    const auto& b = corner.barycentric;
    EXPECT_NEAR(b[0] + b[1] + b[2], 1.0, 1e-12);
    EXPECT_FALSE(cube->poles[0].asked_pole.has_value());

    auto torus = run(unit_cube(), inputs, fixed_runner(testing::quad_torus(6, 4), 0.5));
    ASSERT_TRUE(torus);
    EXPECT_TRUE(torus->poles.empty());
    auto grid = run(testing::square_grid(3, 3, 1.0), inputs, fixed_runner(testing::quad_grid(3, 3), 0.5));
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->poles.empty());
}

// A vertex of 300 edges is counted in full: its record says 255, and it does
// not pass for a pole of valence 300 - 256 = 44.
TEST(QuadLayoutRun, ValencesAreCountedInFullAndSaturated) {
    constexpr uint32_t kSides = 300;
    TriMesh bipyramid;
    bipyramid.positions = {{0, 0, 1}, {0, 0, -1}};
    for (uint32_t i = 0; i < kSides; ++i) {
        const double a = 2.0 * std::numbers::pi * i / kSides;
        bipyramid.positions.push_back({std::cos(a), std::sin(a), 0});
    }
    for (uint32_t i = 0; i < kSides; ++i) {
        const uint32_t a = 2 + i;
        const uint32_t b = 2 + (i + 1) % kSides;
        bipyramid.triangles.push_back({0, a, b});
        bipyramid.triangles.push_back({1, b, a});
    }
    const std::vector<AskedPole> poles = {{{0, 0, 1}, 44}};
    RemeshInputs inputs;
    inputs.poles = poles;
    auto result = run(bipyramid, inputs, identity_runner(1.0));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->poles.size(), 2u);  // the ring vertices have four edges
    for (const PoleRecord& p : result->poles) {
        EXPECT_EQ(p.valence, 255);
        EXPECT_FALSE(p.asked_pole.has_value());
    }
}

}  // namespace
}  // namespace quorvane
