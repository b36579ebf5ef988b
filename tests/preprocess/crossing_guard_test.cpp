#include "preprocess/crossing_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "preprocess/fixtures.hpp"
#include "parallel/pool.hpp"
#include "preprocess/validity.hpp"
#include "spatial/intersections.hpp"

namespace quorvane {
namespace {

// A crease as the remeshing meets it on CAD parts: a flat triangle (0, 1, 2)
// in z = 0 whose corner 0 lies just short of the line x = 0.5, and a triangle
// (3, 4, 5) standing upright on that line with its lower edge in the flat
// triangle's plane. `wall_x` puts the standing triangle elsewhere along x.
TriMesh crease(double wall_x = 0.5) {
    TriMesh m;
    m.positions = {{0.4, 0, 0},     {0, -0.5, 0},       {0, 0.5, 0},
                   {wall_x, -0.2, 0}, {wall_x, 0.2, 0}, {wall_x, 0, 1}};
    m.triangles = {{0, 1, 2}, {3, 4, 5}};
    return m;
}

TriMesh as_tri_mesh(const EditableMesh& mesh) {
    TriMesh m;
    m.positions = mesh.positions;
    for (const Triangle& t : mesh.triangles)
        if (t[0] != kNone) m.triangles.push_back(t);
    return m;
}

TEST(CrossingGuard, MovesThatPokeThroughAStandingTriangleAreRefused) {
    struct Case {
        const char* name;
        Vec3 start;  // of vertex 0
        Vec3 moved;
        bool made;
    };
    const Case cases[] = {
        {"beyond the crease line, in the plane", {0.4, 0, 0}, {0.6, 0, 0}, false},
        {"beyond the crease line, lifted", {0.4, 0, 0}, {0.6, 0, 0.05}, false},
        {"up to the crease line, short of it", {0.4, 0, 0}, {0.45, 0, 0}, true},
        {"beyond it, beside the standing triangle", {0.4, 0, 0}, {0.6, 0.9, 0}, true},
        {"crossing already, moved on", {0.6, 0, 0}, {0.65, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh input = crease();
        input.positions[0] = c.start;
        EditableMesh mesh = build_editable_mesh(input, {});
        const uint64_t before = count_self_intersections(as_tri_mesh(mesh));
        CrossingGuard guard(mesh);
        EXPECT_EQ(guard.move_if_clear(mesh, 0, c.moved), c.made);
        const Vec3 expected = c.made ? c.moved : c.start;
        EXPECT_EQ(mesh.positions[0].x, expected.x);
        EXPECT_EQ(mesh.positions[0].y, expected.y);
        EXPECT_EQ(mesh.positions[0].z, expected.z);
        if (before == 0) {
            EXPECT_EQ(count_self_intersections(as_tri_mesh(mesh)), 0u);
        }
    }
}

// The guard's boxes follow the triangles it lets move: the standing triangle
// is brought from far away to the crease one corner at a time, and then the
// flat corner may no longer pass the line.
TEST(CrossingGuard, SeesTrianglesWhereTheyWereMoved) {
    EditableMesh mesh = build_editable_mesh(crease(5.5), {});
    CrossingGuard guard(mesh);
    for (const uint32_t v : {3u, 4u, 5u}) {
        Vec3 p = mesh.positions[v];
        p.x = 0.5;
        ASSERT_TRUE(guard.move_if_clear(mesh, v, p)) << v;
    }
    EXPECT_FALSE(guard.move_if_clear(mesh, 0, {0.6, 0, 0}));
    EXPECT_EQ(count_self_intersections(as_tri_mesh(mesh)), 0u);
}

// A pass of moves told in advance (the lists of expect_moves) answers as the
// tree does: the standing triangle, brought to the crease or taken away from
// it within the pass, is seen where it is when the flat corner moves.
TEST(CrossingGuard, MovesToldInAdvanceSeeTrianglesWhereTheyWereMoved) {
    struct Case {
        const char* name;
        double wall_from;
        double wall_to;
        bool corner_made;
    };
    const Case cases[] = {
        {"brought to the crease", 5.5, 0.5, false},
        {"taken away from it", 0.5, 5.5, true},
        {"left far away", 5.5, 5.5, true},
    };
    for (const bool told : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (told ? ", told" : ", not told"));
            EditableMesh mesh = build_editable_mesh(crease(c.wall_from), {});
            CrossingGuard guard(mesh);
            std::vector<std::optional<Vec3>> moves(mesh.positions.size());
            for (const uint32_t v : {3u, 4u, 5u}) {
                Vec3 p = mesh.positions[v];
                p.x = c.wall_to;
                if (c.wall_to != c.wall_from) moves[v] = p;
            }
            moves[0] = Vec3{0.6, 0, 0};
            if (told) guard.expect_moves(mesh, moves);
            for (const uint32_t v : {3u, 4u, 5u})
                if (moves[v]) {
                    ASSERT_TRUE(guard.move_if_clear(mesh, v, *moves[v])) << v;
                }
            EXPECT_EQ(guard.move_if_clear(mesh, 0, *moves[0]), c.corner_made);
            guard.forget_moves();
            EXPECT_EQ(count_self_intersections(as_tri_mesh(mesh)), 0u);
            // The tree answers afterwards for the triangles where they are.
            EXPECT_EQ(guard.move_keeps_clear(mesh, 0, {0.7, 0, 0}), c.wall_to != 0.5);
        }
    }
}

// A collapse that puts the merged vertex beyond the crease line pushes the
// flat triangle through the standing one, as decimation's placements can;
// one that puts it short of the line does not.
TEST(CrossingGuard, CollapsesThatPokeThroughAreRefused) {
    struct Case {
        const char* name;
        Vec3 at;  // of the merged vertex
        bool made;
    };
    const Case cases[] = {
        {"merged beyond the line", {0.6, 0, 0}, false},
        {"merged short of it", {0.35, 0, -0.2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh input = crease();
        // (0, 6, 1) hangs below the flat triangle, so the edge (0, 6) has one
        // triangle and the collapse keeps (0, 1, 2) as (6, 1, 2).
        input.positions.push_back({0.3, 0, -0.4});
        input.triangles.push_back({0, 6, 1});
        EditableMesh mesh = build_editable_mesh(input, {});
        ASSERT_EQ(count_self_intersections(as_tri_mesh(mesh)), 0u);
        CrossingGuard guard(mesh);
        EXPECT_EQ(guard.collapse_if_clear(mesh, 0, 6, c.at), c.made);
        EXPECT_EQ(mesh.incident[0].empty(), c.made);
        EXPECT_EQ(count_self_intersections(as_tri_mesh(mesh)), 0u);
    }
}

// A pass of moves made by make_moves ends as the same moves asked of the
// guard one by one in vertex order do, whether its answers are worked out
// ahead on a pool or not: on two sheets a little apart, with moves large
// enough that many are refused (turning their triangles over or pushing
// them through the other sheet) and later answers read the points of
// refused earlier moves.
TEST(CrossingGuard, MadeMovesAreTheMovesAskedOneByOne) {
    TriMesh sheets = testing::flat_grid(12, 12, true, 0.1);
    const auto n = static_cast<uint32_t>(sheets.positions.size());
    const std::size_t triangles = sheets.triangles.size();
    for (uint32_t v = 0; v < n; ++v) sheets.positions.push_back(sheets.positions[v] + Vec3{0.0, 0.0, 0.02});
    for (std::size_t t = 0; t < triangles; ++t) {
        const Triangle& tri = sheets.triangles[t];
        sheets.triangles.push_back({tri[0] + n, tri[2] + n, tri[1] + n});
    }
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const EditableMesh start = build_editable_mesh(sheets, {});
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> step(-0.08, 0.08);
        std::vector<std::optional<Vec3>> moves(start.positions.size());
        for (std::size_t v = 0; v < moves.size(); ++v)
            if (v % 5 != 0) moves[v] = start.positions[v] + Vec3{step(random), step(random), step(random) * 0.5};

        EditableMesh asked = start;
        CrossingGuard asked_guard(asked);
        asked_guard.expect_moves(asked, moves);
        uint32_t made = 0;
        for (uint32_t v = 0; v < moves.size(); ++v)
            if (moves[v] && check_moved_triangles(asked, v, *moves[v], kNone) &&
                asked_guard.move_if_clear(asked, v, *moves[v]))
                ++made;
        asked_guard.forget_moves();
        const auto asked_moves = static_cast<uint32_t>(
            std::count_if(moves.begin(), moves.end(), [](const std::optional<Vec3>& m) { return m.has_value(); }));
        ASSERT_GT(made, asked_moves / 4);
        ASSERT_LT(made, asked_moves * 3 / 4);

        for (const std::size_t threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            EditableMesh mesh = start;
            CrossingGuard guard(mesh);
            parallel::with_thread_count(threads, [&] { guard.make_moves(mesh, moves); });
            for (std::size_t v = 0; v < mesh.positions.size(); ++v)
                ASSERT_TRUE(same_bits(mesh.positions[v], asked.positions[v])) << v;
            // The guard follows the moves: it answers as a new one does.
            CrossingGuard fresh(mesh);
            for (uint32_t v = 0; v < mesh.positions.size(); v += 7) {
                const Vec3 p = mesh.positions[v] + Vec3{0.0, 0.0, 0.03};
                ASSERT_EQ(guard.move_keeps_clear(mesh, v, p), fresh.move_keeps_clear(mesh, v, p)) << v;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane
