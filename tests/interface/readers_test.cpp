/*
 * Feeds raw pointers and counts, as a caller would hand them over, to the readers that build
 * meshes, curves, poles, weights and hard-edge chains, and checks the values or the refusal. A
 * refusal is the error string of an expected and is compared word for word, so the tables also fix
 * which check speaks first. A null array mostly means absent and gives an empty result; the mesh
 * arrays are the exception, since they may be null only when their count is zero. Hard edges take
 * a longer path: pairs are joined into chains of vertices, and the chains become curves through
 * the mesh positions.
 */
#include "interface/readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// A caller's mesh as flat arrays; `map` empty means no corner map, and
// `null_positions` / `null_triangles` hand over null pointers with the counts.
struct MeshArrays {
    const char* name;
    std::vector<float> positions = {};
    // Kept apart from the size of positions, so that a case can claim more vertices than the array
    // holds.
    uint64_t n = 0;
    std::vector<uint32_t> triangles = {};
    uint64_t t = 0;
    std::vector<uint32_t> map = {};
    // Number of map entries handed over; triangle corners must lie below it when a map is given.
    uint64_t corners = 0;
    bool null_positions = false;
    bool null_triangles = false;
    // Decides on its own whether the map pointer is passed; read does not look at whether map is
    // empty.
    bool map_given = false;
    const char* message = nullptr;  // expected refusal, or null for success
};

// The null flags pass nullptr outright because data() of an empty vector may or may not be null.
ReadResult<TriMesh> read(const MeshArrays& m) {
    return read_triangle_mesh(m.null_positions ? nullptr : m.positions.data(), m.n,
                              m.null_triangles ? nullptr : m.triangles.data(), m.t,
                              m.map_given ? m.map.data() : nullptr, m.corners);
}

// Three vertices as nine floats, x, y and z in turn; the valid indices are 0 to 2.
const std::vector<float> kThree = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// Several inputs break more than one rule, so the message shows which check comes first: missing
// arrays before indices, and the corners of a triangle before its vertices. The size limits follow
// from 32-bit numbering. With three half-edges to a triangle, 1431655765 triangles would need
// 4294967295 half-edges, the largest 32-bit value, and are refused; one triangle fewer needs
// 4294967292 and fits.
TEST(ReadTriangleMesh, MessagesInCheckOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<MeshArrays> cases = {
        {"empty with null arrays", {}, 0, {}, 0, {}, 0, true, true},
        {"null triangles with a triangle", kThree, 3, {}, 1, {}, 0, false, true, false, "the mesh arrays are missing"},
        {"null positions with vertices", {}, 3, {0, 1, 2}, 1, {}, 0, true, false, false,
         "the mesh arrays are missing"},
        // Missing arrays are found before any index is looked at.
        {"missing arrays before bad index", {}, 3, {9, 9, 9}, 1, {}, 0, true, false, false,
         "the mesh arrays are missing"},
        {"vertex equal to n", kThree, 3, {0, 1, 3}, 1, {}, 0, false, false, false,
         "a triangle names vertex 3, of 3 vertices"},
        {"corner 0 is tested first", kThree, 3, {7, 5, 0}, 1, {}, 0, false, false, false,
         "a triangle names vertex 7, of 3 vertices"},
        {"triangles in order", kThree, 3, {0, 1, 2, 2, 1, 4, 0, 0, 9}, 3, {}, 0, false, false, false,
         "a triangle names vertex 4, of 3 vertices"},
        // Corner 0 maps to a vertex out of range, but corner 2's entry is out
        // of the map: all three corners are tested before any vertex.
        {"corners before vertices", kThree, 3, {0, 1, 3}, 1, {9, 0, 1}, 3, false, false, true,
         "a triangle names corner 3, of 3 corners"},
        {"mapped vertex equal to n", kThree, 3, {0, 1, 2}, 1, {0, 3, 1}, 3, false, false, true,
         "a triangle names vertex 3, of 3 vertices"},
        {"map with no corners", kThree, 3, {0, 1, 2}, 1, {0}, 0, false, false, true,
         "a triangle names corner 0, of 0 corners"},
        {"corner map", kThree, 3, {0, 1, 2}, 1, {2, 1, 0}, 3, false, false, true},
        // Counts that 32-bit indices cannot number are refused before any
        // array is read (the arrays here are far shorter than the counts).
        {"vertices beyond 32-bit indices", kThree, uint64_t{1} << 32, {0, 1, 2}, 1, {}, 0, false, false, false,
         "a mesh of 4294967296 vertices is too large (at most 4294967294)"},
        {"half-edges beyond 32-bit indices", kThree, 3, {0, 1, 2}, 1431655765u, {}, 0, false, false, false,
         "a mesh of 1431655765 triangles is too large (at most 1431655764)"},
        // Judged later by validation, not here.
        {"non-finite and degenerate pass", {nan, 0, 0, 1, 0, 0, 0, 1, 0}, 3, {0, 0, 0, 0, 1, 2}, 2},
        {"no triangles passes", kThree, 3, {}, 0},
    };
    for (const MeshArrays& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mesh = read(c);
        if (c.message) {
            // The assertion must stop the test, since error() may not be called on an expected
            // that holds a value. It also ends the loop, so later cases do not run.
            ASSERT_FALSE(mesh.has_value());
            EXPECT_EQ(mesh.error(), c.message);
        } else {
            ASSERT_TRUE(mesh.has_value()) << mesh.error();
            EXPECT_EQ(mesh->positions.size(), c.n);
            EXPECT_EQ(mesh->triangles.size(), c.t);
        }
    }
}

// Triangle corners index the map and the map's entries index the positions. Corners 3, 0, 1 give
// map[3], map[0], map[1], which is 1, 2, 1; corners 2, 1, 0 give 0, 1, 2. The map may have more
// entries than there are vertices, here 4 for 3, and a triangle that repeats a vertex is kept.
TEST(ReadTriangleMesh, WidensPositionsAndAppliesTheCornerMap) {
    const std::vector<float> positions = {0.1f, -2.5f, 3e30f, 1, 2, 3, 4, 5, 6};
    const std::vector<uint32_t> corners = {3, 0, 1, 2, 1, 0};
    const std::vector<uint32_t> map = {2, 1, 0, 1};
    const auto mesh = read_triangle_mesh(positions.data(), 3, corners.data(), 2, map.data(), 4);
    ASSERT_TRUE(mesh.has_value()) << mesh.error();
    // Widening keeps the float's exact value, so the expected number is double(0.1f); the double
    // 0.1 would not compare equal.
    EXPECT_EQ(mesh->positions[0], (Vec3{double(0.1f), -2.5, double(3e30f)}));
    EXPECT_EQ(mesh->positions[2], (Vec3{4, 5, 6}));
    EXPECT_EQ(mesh->triangles[0], (Triangle{1, 2, 1}));
    EXPECT_EQ(mesh->triangles[1], (Triangle{0, 1, 2}));
}

TEST(ReadCurves, CountsOptionBitsAndAbsence) {
    std::vector<float> points;
    for (int i = 0; i < 5; ++i) points.insert(points.end(), {float(i), 0, 0});
    const std::vector<uint32_t> per_curve = {2, 0, 3};
    // Bit 0 is closed, bit 1 sharp and bit 2 unlocked. 0b101 gives closed and unlocked; 0b11111010
    // gives sharp alone, its bits 3 to 7 being ignored. The flags come out as 0 or 1, so unlocked
    // is 1 and not the masked value 4.
    const std::vector<uint8_t> options = {0b101, 0b11111010, 0};
    const auto curves = read_curves(points.data(), per_curve.data(), options.data(), 3);
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[0].points.size(), 2u);
    EXPECT_EQ(curves[1].points.size(), 0u);
    ASSERT_EQ(curves[2].points.size(), 3u);
    // Curves take their points from one shared run: the first uses points 0 and 1, the empty one
    // none, so the third starts at point 2.
    EXPECT_EQ(curves[2].points[0].x, 2.0);
    EXPECT_EQ(curves[2].points[2].x, 4.0);
    EXPECT_EQ((std::array{curves[0].closed, curves[0].sharp, curves[0].unlocked}), (std::array<uint8_t, 3>{1, 0, 1}));
    EXPECT_EQ((std::array{curves[1].closed, curves[1].sharp, curves[1].unlocked}), (std::array<uint8_t, 3>{0, 1, 0}));

    // Missing options clear the flags but still leave the curves, unlike missing points or counts,
    // which give no curves at all.
    const auto no_options = read_curves(points.data(), per_curve.data(), nullptr, 3);
    ASSERT_EQ(no_options.size(), 3u);
    EXPECT_EQ(no_options[0].closed + no_options[0].sharp + no_options[0].unlocked, 0);

    EXPECT_TRUE(read_curves(points.data(), per_curve.data(), options.data(), 0).empty());
    EXPECT_TRUE(read_curves(points.data(), nullptr, options.data(), 3).empty());
    EXPECT_TRUE(read_curves(nullptr, per_curve.data(), options.data(), 3).empty());
}

TEST(ReadPoles, ValencesAndAbsence) {
    const std::vector<float> positions = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<uint8_t> good = {3, 5, 3};
    const auto poles = read_poles(positions.data(), good.data(), 3);
    ASSERT_TRUE(poles.has_value());
    ASSERT_EQ(poles->size(), 3u);
    EXPECT_EQ((*poles)[1].position, (Vec3{4, 5, 6}));
    EXPECT_EQ((*poles)[1].valence, 5);

    const std::vector<uint8_t> bad = {3, 4, 7};
    // Poles are checked in order, so the 4 is reported and the 7 behind it is not.
    EXPECT_EQ(read_poles(positions.data(), bad.data(), 3).error(), "a pole of valence 4: only 3 and 5 can be placed");
    const std::vector<uint8_t> high = {255};
    // The valence must be written as a number; a uint8_t sent to a stream would come out as a
    // character.
    EXPECT_EQ(read_poles(positions.data(), high.data(), 1).error(),
              "a pole of valence 255: only 3 and 5 can be placed");
    // With no poles to read, or with either array missing, the bad valences are not looked at.
    EXPECT_TRUE(read_poles(positions.data(), bad.data(), 0)->empty());
    EXPECT_TRUE(read_poles(positions.data(), nullptr, 3)->empty());
    EXPECT_TRUE(read_poles(nullptr, bad.data(), 3)->empty());
}

TEST(ReadPaintedWeights, WidensAndRefusesNonFiniteWeights) {
    // The result has two layers: the expected says whether the weights were acceptable, the
    // optional inside whether there were any. A null array is a success holding nothing.
    EXPECT_FALSE(read_painted_weights(nullptr, 3)->has_value());
    // A negative weight is accepted; only non-finite ones are refused.
    const std::vector<float> weights = {0.5f, -1, 2};
    const auto read = read_painted_weights(weights.data(), 3);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ(**read, (std::vector<double>{0.5, -1, 2}));

    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> nan_weight = {1, std::nanf(""), 1};
    const std::vector<float> inf_weight = {1, 1, -inf};
    EXPECT_EQ(read_painted_weights(nan_weight.data(), 3).error(), "painted weight NaN of vertex 1 is not finite");
    EXPECT_EQ(read_painted_weights(inf_weight.data(), 3).error(), "painted weight -inf of vertex 2 is not finite");
}

TEST(ReadFaceGroups, ViewsTheCallersArray) {
    const std::vector<uint32_t> groups = {4, 4, 9};
    const auto view = read_face_groups(groups.data(), 3);
    ASSERT_TRUE(view.has_value());
    // The same address shows that nothing was copied, so the caller's array must outlive the view.
    EXPECT_EQ(view->data(), groups.data());
    EXPECT_EQ(view->size(), 3u);
    EXPECT_FALSE(read_face_groups(nullptr, 3).has_value());
}

// --- given hard edges

struct ChainCase {
    const char* name;
    // Two entries to an edge, in any direction and order.
    std::vector<uint32_t> pairs;
    // Expected chains in output order. A closed chain does not repeat its first vertex at the end.
    std::vector<HardEdgeChain> chains;
};

// Chains break at vertices whose degree is not 2. Walks from such vertices come first, by
// ascending vertex and then by ascending neighbour; loops without one follow, which is why 20-21
// precedes 10-11-12. A loop starts at its smallest vertex and goes to the smaller neighbour: 5 has
// neighbours 7 and 9, giving 5, 7, 6, 9. In the two triangles, vertices 1 and 2 have degree 3, so
// the walks from 1 through 0, straight across and through 3 all end at 2.
TEST(ChainHardEdges, OpenPathsJunctionsAndLoops) {
    const std::vector<ChainCase> cases = {
        {"one pair", {4, 2}, {{{2, 4}, false}}},
        {"open path from its smaller end", {3, 2, 1, 2, 5, 3}, {{{1, 2, 3, 5}, false}}},
        {"loop from its smallest vertex", {0, 1, 1, 2, 2, 0}, {{{0, 1, 2}, true}}},
        {"loop given out of order", {7, 5, 6, 9, 5, 9, 6, 7}, {{{5, 7, 6, 9}, true}}},
        {"junction splits the path", {0, 1, 1, 2, 1, 3}, {{{0, 1}, false}, {{1, 2}, false}, {{1, 3}, false}}},
        {"path through a junction", {0, 1, 1, 2, 2, 3, 2, 4, 4, 5},
         {{{0, 1, 2}, false}, {{2, 3}, false}, {{2, 4, 5}, false}}},
        // Two loops meeting at vertex 0: both start at the junction and close there.
        {"figure eight", {0, 1, 1, 2, 2, 0, 0, 3, 3, 4, 4, 0}, {{{0, 1, 2}, true}, {{0, 3, 4}, true}}},
        // A loop hanging off a path: the junction starts every chain through it.
        {"loop on a path", {9, 0, 0, 1, 1, 2, 2, 0}, {{{0, 1, 2}, true}, {{0, 9}, false}}},
        {"two pieces", {10, 11, 11, 12, 12, 10, 20, 21}, {{{20, 21}, false}, {{10, 11, 12}, true}}},
        // A pair given twice is one edge; its ends have degree 2 and no third edge.
        {"repeated pair", {0, 1, 1, 0}, {{{0, 1}, false}}},
        {"two triangles sharing an edge", {0, 1, 1, 2, 2, 0, 1, 3, 3, 2},
         {{{1, 0, 2}, false}, {{1, 2}, false}, {{1, 3, 2}, false}}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes the number of pairs, half the number of entries. The 30 is the vertex
        // count, above the largest index used, 21.
        const auto chains = chain_hard_edges(c.pairs.data(), c.pairs.size() / 2, 30);
        ASSERT_TRUE(chains.has_value()) << chains.error();
        // Stops here on a wrong count, because the loop below indexes chains by the expected size.
        ASSERT_EQ(chains->size(), c.chains.size());
        for (size_t i = 0; i < c.chains.size(); ++i) {
            EXPECT_EQ((*chains)[i].vertices, c.chains[i].vertices) << "chain " << i;
            EXPECT_EQ((*chains)[i].closed, c.chains[i].closed) << "chain " << i;
        }
    }
}

// Both ends must be below 8 and must differ. The first offending pair is reported, so (7, 7) hides
// (9, 9), and its ends are printed in the order given, as (8, 0) shows.
TEST(ChainHardEdges, RefusesPairsInOrder) {
    const std::vector<std::pair<std::vector<uint32_t>, const char*>> cases = {
        {{0, 1, 7, 7, 9, 9}, "edge (7, 7) is not an edge of a mesh of 8 vertices"},
        {{0, 1, 2, 8}, "edge (2, 8) is not an edge of a mesh of 8 vertices"},
        {{8, 0}, "edge (8, 0) is not an edge of a mesh of 8 vertices"},
        {{4294967295u, 0}, "edge (4294967295, 0) is not an edge of a mesh of 8 vertices"},
    };
    for (const auto& [pairs, message] : cases) {
        SCOPED_TRACE(message);
        const auto chains = chain_hard_edges(pairs.data(), pairs.size() / 2, 8);
        ASSERT_FALSE(chains.has_value());
        EXPECT_EQ(chains.error(), message);
    }
    // A null array counts as no hard edges, even with a count of 3.
    EXPECT_TRUE(chain_hard_edges(nullptr, 3, 8)->empty());
}

TEST(ReadHardEdgeCurves, SharpUnlockedCurvesThroughTheMeshPositions) {
    TriMesh mesh;
    // Vertex i lies at (i, 10i, 0), so a point in a curve tells which vertex it came from.
    for (int i = 0; i < 4; ++i) mesh.positions.push_back({double(i), double(10 * i), 0});
    const std::vector<uint32_t> pairs = {0, 1, 1, 2, 2, 0, 2, 3};
    // Vertex 2 has neighbours 0, 1 and 3. The walk towards 0 returns through 1 and closes, and the
    // one towards 3 ends there.
    const auto curves = read_hard_edge_curves(pairs.data(), 4, mesh);
    ASSERT_TRUE(curves.has_value()) << curves.error();
    // Vertex 2 is a junction: the loop closes there and the tail starts there.
    ASSERT_EQ(curves->size(), 2u);
    const CurveRecord& loop = (*curves)[0];
    EXPECT_EQ(loop.points, (std::vector<Vec3>{{2, 20, 0}, {0, 0, 0}, {1, 10, 0}}));
    EXPECT_EQ((std::array{loop.closed, loop.sharp, loop.unlocked}), (std::array<uint8_t, 3>{1, 1, 1}));
    const CurveRecord& tail = (*curves)[1];
    EXPECT_EQ(tail.points, (std::vector<Vec3>{{2, 20, 0}, {3, 30, 0}}));
    EXPECT_EQ((std::array{tail.closed, tail.sharp, tail.unlocked}), (std::array<uint8_t, 3>{0, 1, 1}));

    // Without vertices no index is in range, so the first pair is already refused.
    EXPECT_EQ(read_hard_edge_curves(pairs.data(), 4, TriMesh{}).error(),
              "edge (0, 1) is not an edge of a mesh of 0 vertices");
    EXPECT_TRUE(read_hard_edge_curves(nullptr, 4, mesh)->empty());
}

// A long path and a large loop stay linear: no chain walk rescans a vertex.
TEST(ChainHardEdges, LongChainsAndWideJunctions) {
    constexpr uint32_t kCount = 50000;
    std::vector<uint32_t> pairs;
    // Pairs run from the larger index to the smaller, so the walk cannot lean on their direction.
    for (uint32_t i = 0; i + 1 < kCount; ++i) pairs.insert(pairs.end(), {i + 1, i});
    pairs.insert(pairs.end(), {kCount - 1, 0});  // closes the loop
    auto chains = chain_hard_edges(pairs.data(), pairs.size() / 2, kCount);
    ASSERT_TRUE(chains.has_value());
    ASSERT_EQ(chains->size(), 1u);
    EXPECT_TRUE((*chains)[0].closed);
    EXPECT_EQ((*chains)[0].vertices.size(), kCount);
    // Vertex 0 has neighbours 1 and 49999, and the walk must leave towards the smaller.
    EXPECT_EQ((*chains)[0].vertices[1], 1u);

    std::vector<uint32_t> star;
    // Vertex 0 gets degree 49999 and the others degree 1, so no two spokes can join and each is a
    // chain of its own.
    for (uint32_t i = 1; i < kCount; ++i) star.insert(star.end(), {0, i});
    chains = chain_hard_edges(star.data(), star.size() / 2, kCount);
    ASSERT_TRUE(chains.has_value());
    EXPECT_EQ(chains->size(), kCount - 1);
}

TEST(ChunkReaders, StridesAndNarrowing) {
    const std::vector<float> floats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<uint32_t> indices = {0, 1, 2, 3, 4, 5, 6, 7};

    const auto points = read_point_triples(floats.data(), 4);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[3], (Vec3{10, 11, 12}));

    // Two triples use six of the eight indices; the count decides, not the array's length.
    const auto triangles = read_index_triples(indices.data(), 2);
    EXPECT_EQ(triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));

    const auto rows = read_index_rows(indices.data(), 2, 4);
    EXPECT_EQ(rows, (std::vector<std::vector<uint32_t>>{{0, 1, 2, 3}, {4, 5, 6, 7}}));

    const auto uvs = read_texture_triples(floats.data(), 2);
    ASSERT_EQ(uvs.size(), 2u);
    // A triangle takes six floats, a pair for each corner. Triangle 1 starts at float 6, so its
    // corner 2 is floats 10 and 11, with values 11 and 12.
    EXPECT_EQ(uvs[1][2], (std::array<double, 2>{11, 12}));

    const std::vector<float> values = {0.25f, -3};
    const auto weighted = read_weighted_pairs(indices.data(), values.data(), 2);
    // Entry i joins indices 2i and 2i + 1 with value i, so the value -3 goes with the pair (2, 3).
    EXPECT_EQ(weighted, (std::vector<WeightedPair>{{{0, 1}, 0.25}, {{2, 3}, -3}}));
    EXPECT_TRUE(read_weighted_pairs(indices.data(), nullptr, 2).empty());

    // One float more than two points need; the -1 must survive to show that nothing is written
    // past the sixth.
    std::vector<float> out(7, -1.0f);
    // 1e300 is beyond the range of float and must come out as infinity.
    narrow_points(std::vector<Vec3>{{0.1, 1e300, -2}, {3, 4, 5}}, out.data());
    EXPECT_EQ(out, (std::vector<float>{0.1f, std::numeric_limits<float>::infinity(), -2, 3, 4, 5, -1}));
    narrow_values(std::vector<double>{0.5, 1.5}, out.data());
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 1.5f);
    // Still the z of the first point written above: narrow_values fills only as many floats as it
    // was given values.
    EXPECT_EQ(out[2], -2.0f);

    const std::vector<uint8_t> bytes = {1, 0, 5};
    EXPECT_EQ(copy_bytes(bytes.data(), 3), bytes);
    EXPECT_TRUE(copy_bytes(nullptr, 3).empty());
    EXPECT_TRUE(read_point_triples(nullptr, 4).empty());
}

}  // namespace
}  // namespace quorvane
