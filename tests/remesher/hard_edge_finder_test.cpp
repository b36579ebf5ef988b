// Hard edges by method: the answers on cubes (one piece, two pieces, a mesh
// that needs repair), the analysis cache of a finder (once per key, 16 kept,
// forgotten when the painted weights change), pieces whose analysis fails, and
// questions asked at once from several threads.
#include "remesher/hard_edge_finder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "config/settings_text.hpp"
#include "parallel/pool.hpp"
#include "remesher/methods.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::joined;
using testing::unit_cube;

// Sets the crease angle itself, so that the 90 degree edges of a cube count as hard whatever the
// default is. Tests that do not care about size take the 2000 quads.
Settings with(MethodKind method, SizeTarget target = QuadCount{2000}) {
    Settings s = default_settings();
    s.method = method;
    s.crease_angle = 30.0;
    s.size_target = target;
    return s;
}

// The answer's kept edges as ordered position pairs: each must join two cube
// corners that differ in one coordinate.
std::set<std::pair<std::array<double, 3>, std::array<double, 3>>> edge_positions(const TriMesh& mesh,
                                                                                const std::vector<VertexPair>& edges) {
    std::set<std::pair<std::array<double, 3>, std::array<double, 3>>> out;
    for (auto [a, b] : edges) {
        std::array<double, 3> p{mesh.positions[a].x, mesh.positions[a].y, mesh.positions[a].z};
        std::array<double, 3> q{mesh.positions[b].x, mesh.positions[b].y, mesh.positions[b].z};
        // Ordering the ends makes a-b and b-a one entry. The size of the set is then the number of
        // distinct edges in space, even where several vertices share a position.
        if (q < p) std::swap(p, q);
        int differ = 0;
        // Counts the coordinates that differ: 1 along a cube edge, 2 across a face, 3 through the
        // body. A wrong edge is reported with EXPECT because a fatal assertion needs a function
        // that returns void.
        for (int k = 0; k < 3; ++k) differ += p[k] != q[k];
        EXPECT_EQ(differ, 1) << "edge " << a << "-" << b << " is not a cube edge";
        out.emplace(p, q);
    }
    return out;
}

Result<HardEdges> ask(HardEdgeFinder& finder, const Settings& settings,
                      std::optional<std::span<const double>> weights = std::nullopt) {
    // The weights are viewed, not copied here, so the caller's vector has to live through the
    // call. Without the argument the inputs hold no weights at all, which is not the same as an
    // empty list.
    RemeshInputs inputs;
    inputs.weights = weights;
    return finder_find_hard_edges(finder, inputs, settings);
}

TEST(HardEdgeFinder, CubeEdgesForEveryMethod) {
    for (MethodKind method :
         {MethodKind::InstantMeshes, MethodKind::IntegerGrid, MethodKind::QuadLayout, MethodKind::Triangles}) {
        // A new finder for each method, so no answer can come from what another method left in the
        // caches.
        HardEdgeFinder finder;
        finder.mesh = unit_cube();
        auto edges = ask(finder, with(method));
        ASSERT_TRUE(edges) << method_name(method) << ": " << edges.error().text();
        // Twelve pairs and twelve distinct places together rule out an edge that is named twice.
        EXPECT_EQ(edges->kept.size(), 12u) << method_name(method);
        EXPECT_EQ(edge_positions(finder.mesh, edges->kept).size(), 12u) << method_name(method);
        EXPECT_TRUE(edges->left_out.empty()) << method_name(method);
    }
}

TEST(HardEdgeFinder, TwoPiecesAnswerInTheCallersNumbering) {
    HardEdgeFinder finder;
    // The second cube is moved by 3, clear of the first, and its vertices follow the first cube's
    // eight as 8 to 15.
    finder.mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    auto edges = ask(finder, with(MethodKind::QuadLayout));
    ASSERT_TRUE(edges) << edges.error().text();
    ASSERT_EQ(edges->kept.size(), 24u);
    std::size_t first = 0;
    // Adds 1 for an edge with both ends in the first cube. If the numbers within each piece came
    // back instead of the caller's, the edges of both cubes would lie in 0 to 7 and the count
    // would be 24.
    for (auto [a, b] : edges->kept) first += (a < 8) && (b < 8);
    EXPECT_EQ(first, 12u);
    EXPECT_EQ(edge_positions(finder.mesh, edges->kept).size(), 24u);
    ASSERT_TRUE(finder.caches.pieces);
    EXPECT_EQ(finder.caches.pieces->size(), 2u);
    EXPECT_EQ(finder.caches.piece_caches.size(), 2u);
}

// A cube stored as six separate faces: the repair welds it into one closed
// piece and the answer names the caller's vertices.
TEST(HardEdgeFinder, RepairedMeshAnswersInTheCallersNumbering) {
    const TriMesh cube = unit_cube();
    HardEdgeFinder finder;
    // Relies on unit_cube listing the two triangles of a face one after the other, so that face f
    // owns triangles 2f and 2f + 1.
    for (std::size_t f = 0; f < 6; ++f) {
        const auto base = static_cast<uint32_t>(finder.mesh.positions.size());
        // The cube's vertex numbers met so far in this face; the place in the list plus base is
        // the new number. Two triangles share a diagonal, so six corners give four entries, and
        // six faces give 24 vertices.
        std::vector<uint32_t> seen;
        for (std::size_t t = 2 * f; t < 2 * f + 2; ++t) {
            Triangle out{};
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = cube.triangles[t][c];
                auto at = std::find(seen.begin(), seen.end(), v);
                if (at == seen.end()) {
                    seen.push_back(v);
                    finder.mesh.positions.push_back(cube.positions[v]);
                    // push_back may move the storage and leave the old iterator invalid, so it is
                    // taken anew.
                    at = seen.end() - 1;
                }
                out[c] = base + static_cast<uint32_t>(at - seen.begin());
            }
            finder.mesh.triangles.push_back(out);
        }
    }
    ASSERT_EQ(finder.mesh.positions.size(), 24u);
    auto edges = ask(finder, with(MethodKind::QuadLayout));
    ASSERT_TRUE(edges) << edges.error().text();
    EXPECT_TRUE(finder.caches.repair.has_value());
    // Places are counted, not pairs of numbers: a cube edge exists once in each of the two faces
    // that meet there, under different vertex numbers.
    EXPECT_EQ(edge_positions(finder.mesh, edges->kept).size(), 12u);
    for (auto [a, b] : edges->kept) EXPECT_TRUE(a < 24 && b < 24);
}

TEST(HardEdgeFinder, AnalysisOncePerKeyAndSixteenKept) {
    HardEdgeFinder finder;
    finder.mesh = unit_cube();
    const Settings first = with(MethodKind::IntegerGrid, EdgeLength{0.1});
    ASSERT_TRUE(ask(finder, first));
    ASSERT_TRUE(ask(finder, first));
    // A reference into the finder's cache, so it shows what each later question adds or drops.
    auto& lengths = finder.caches.whole_mesh.analysis_lengths;
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths[0].second, 0.1);

    // The lengths 0.11 to 0.26 make seventeen keys together with 0.1, one more than are kept, so
    // the oldest has to go.
    for (int k = 1; k <= 16; ++k) ASSERT_TRUE(ask(finder, with(MethodKind::IntegerGrid, EdgeLength{0.1 + k * 0.01})));
    ASSERT_EQ(lengths.size(), kKeptAnalyses);
    // The work numbers must be the ones the finder uses for the integer grid, or this key would
    // match no entry whether or not the first was dropped. The front entry is checked as well:
    // with 0.1 gone, 0.11 is the oldest.
    const AnalysisKey evicted = analysis_key(first, SizePlanWork{10.0, 20000, 120000}, nullptr);
    EXPECT_TRUE(std::none_of(lengths.begin(), lengths.end(), [&](const auto& e) { return e.first == evicted; }));
    // 0.1 + 0.01 need not round to the same double as 0.11, so the comparison allows for rounding.
    EXPECT_DOUBLE_EQ(lengths.front().second, 0.11);

    // Triangles questions plan afresh every time and keep no analysis.
    HardEdgeFinder other;
    other.mesh = unit_cube();
    ASSERT_TRUE(ask(other, with(MethodKind::Triangles, EdgeLength{0.1})));
    EXPECT_TRUE(other.caches.whole_mesh.analysis_lengths.empty());
    EXPECT_TRUE(other.caches.whole_mesh.prepared_input.has_value());
}

TEST(HardEdgeFinder, ChangedWeightsForgetTheAnalyses) {
    HardEdgeFinder finder;
    finder.mesh = unit_cube();
    const std::vector<double> a(8, 0.25);
    std::vector<double> b = a;
    b[3] = 0.75;
    // Two edge lengths make two keys, so the number of entries tells a wiped cache from one that
    // merely grew.
    const Settings coarse = with(MethodKind::QuadLayout, EdgeLength{0.2});
    const Settings fine = with(MethodKind::QuadLayout, EdgeLength{0.1});
    // Quad-layout questions on a single piece keep their analyses under model, while the integer
    // grid's and the triangles' are looked up under whole_mesh.
    auto& lengths = finder.caches.model.analysis_lengths;

    ASSERT_TRUE(ask(finder, coarse, a));
    ASSERT_TRUE(ask(finder, fine, a));
    EXPECT_EQ(lengths.size(), 2u);
    ASSERT_TRUE(ask(finder, coarse, b));  // new weights: both analyses forgotten, one made
    EXPECT_EQ(lengths.size(), 1u);
    ASSERT_TRUE(finder.caches.weights);
    EXPECT_EQ(*finder.caches.weights, b);
    ASSERT_TRUE(ask(finder, coarse, b));  // the same weights: reused
    EXPECT_EQ(lengths.size(), 1u);
    ASSERT_TRUE(ask(finder, fine, b));
    EXPECT_EQ(lengths.size(), 2u);
    ASSERT_TRUE(ask(finder, coarse));  // no weights: forgotten again
    EXPECT_EQ(lengths.size(), 1u);
    EXPECT_FALSE(finder.caches.weights);
    EXPECT_TRUE(finder.caches.model.prepared_input.has_value());  // prepared inputs stay

    // A NaN weight never equals the cached one.
    std::vector<double> with_nan = a;
    // NaN differs from itself, so even the second question with this very vector wipes the cache:
    // fine replaces coarse and one entry is left, where equal weights would leave two.
    with_nan[0] = NAN;
    ASSERT_TRUE(ask(finder, coarse, with_nan));
    ASSERT_TRUE(ask(finder, fine, with_nan));
    EXPECT_EQ(lengths.size(), 1u);
}

TEST(HardEdgeFinder, RefusesWeightsOfAnotherLength) {
    HardEdgeFinder finder;
    finder.mesh = unit_cube();
    // A wrong number of weights fails the whole question, unlike a wrong value on one piece, which
    // leaves out that piece alone.
    const std::vector<double> weights(5, 0.5);
    auto edges = ask(finder, with(MethodKind::QuadLayout), weights);
    ASSERT_FALSE(edges);
    EXPECT_EQ(edges.error().text(), "invalid parameters: 5 weights painted for 8 vertices");
}

// With a size range every piece runs its own analysis; weights above 1 on the
// second cube make its analysis fail, and the answer holds the first cube's
// edges only.
TEST(HardEdgeFinder, APieceWhoseAnalysisFailsIsLeftOut) {
    HardEdgeFinder finder;
    finder.mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    std::vector<double> weights(16, 0.5);
    // Sixteen weights match the sixteen vertices, so the length check passes and the values 2.0
    // come to light in the second cube's own analysis.
    for (std::size_t v = 8; v < 16; ++v) weights[v] = 2.0;
    auto edges = ask(finder, with(MethodKind::QuadLayout, QuadRange{0.2, 0.05}), weights);
    ASSERT_TRUE(edges) << edges.error().text();
    ASSERT_EQ(edges->kept.size(), 12u);
    for (auto [a, b] : edges->kept) EXPECT_TRUE(a < 8 && b < 8);
    // Each piece has its own cache, in the order of the pieces, and a failed analysis stores
    // nothing there.
    EXPECT_EQ(finder.caches.piece_caches[0].analysis_lengths.size(), 1u);
    EXPECT_TRUE(finder.caches.piece_caches[1].analysis_lengths.empty());
}

TEST(HardEdgeFinder, FailuresOfTheQuestion) {
    struct Case {
        MethodKind method;
        SizeTarget target;
        const char* text;
    };
    // A bad target concerns every piece alike, so it must come back as the error of the question
    // and not as an answer with both cubes left out. The triangles method words a zero count
    // differently from the quad methods.
    const Case cases[] = {
        {MethodKind::Triangles, QuadCount{0}, "invalid parameters: target count is zero"},
        {MethodKind::IntegerGrid, QuadCount{0}, "invalid parameters: target quad count is zero"},
        {MethodKind::QuadLayout, EdgeLength{-1.0}, "invalid parameters: edge length -1 is not positive"},
        {MethodKind::IntegerGrid, QuadRange{0.1, 0.2},
         "invalid parameters: quads from 0.2 to 0.1: not a smallest and a largest size"},
    };
    for (const Case& c : cases) {
        HardEdgeFinder finder;
        finder.mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
        auto edges = ask(finder, with(c.method, c.target));
        ASSERT_FALSE(edges) << c.text;
        EXPECT_EQ(edges.error().text(), c.text);
    }
    HardEdgeFinder flat;
    // Three points on one line, so the single triangle has no area.
    flat.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.mesh.triangles = {{0, 1, 2}};
    auto edges = ask(flat, with(MethodKind::InstantMeshes));
    ASSERT_FALSE(edges);
    EXPECT_EQ(edges.error().text(), "invalid mesh: mesh has no non-degenerate triangle");
    EXPECT_FALSE(flat.caches.whole_mesh.prepared_input.has_value());
}

// Questions on one finder from several threads at once are taken one at a
// time and answer as they would alone.
TEST(HardEdgeFinder, OverlappingQuestionsOnOneFinder) {
    const TriMesh mesh = joined(unit_cube(), unit_cube(), {3, 0, 0});
    const MethodKind methods[] = {MethodKind::QuadLayout, MethodKind::IntegerGrid, MethodKind::Triangles,
                                  MethodKind::InstantMeshes};
    // The reference answers, in the order of methods, each from a finder of its own with empty
    // caches.
    std::vector<HardEdges> alone;
    for (MethodKind m : methods) {
        HardEdgeFinder finder;
        finder.mesh = mesh;
        auto edges = ask(finder, with(m, EdgeLength{0.1}));
        ASSERT_TRUE(edges);
        alone.push_back(*edges);
    }
    HardEdgeFinder shared;
    shared.mesh = mesh;
    // Each thread writes its own slot, so got needs no lock. A failed question leaves its slot
    // empty and is reported once the threads are done.
    std::vector<std::optional<HardEdges>> got(8);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all eight
        // before got is read.
        std::vector<std::jthread> threads;
        // i is captured by value because the loop moves on while the threads run. With i % 4 each
        // method is asked twice, so questions for the same cache entries overlap as well.
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] {
                auto edges = ask(shared, with(methods[i % 4], EdgeLength{0.1}));
                if (edges) got[i] = std::move(*edges);
            });
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[i]->kept, alone[i % 4].kept);
        EXPECT_EQ(got[i]->left_out, alone[i % 4].left_out);
    }
}

TEST(HardEdgeFinder, SameAnswerForOneAndEightPoolThreads) {
    const TriMesh mesh = joined(joined(unit_cube(), unit_cube(), {3, 0, 0}), unit_cube(), {0, 3, 0}, 0.5);
    std::vector<HardEdges> answers;
    for (std::size_t threads : {1u, 8u}) {
        parallel::with_thread_count(threads, [&] {
            HardEdgeFinder finder;
            finder.mesh = mesh;
            auto edges = ask(finder, with(MethodKind::QuadLayout));
            // A failed ASSERT leaves just the lambda, not the test; the size check after the loop
            // then notices the missing answer.
            ASSERT_TRUE(edges);
            answers.push_back(*edges);
        });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].kept, answers[1].kept);
    EXPECT_EQ(answers[0].left_out, answers[1].left_out);
    // Three cubes with twelve edges each, so equal answers cannot both be empty.
    EXPECT_EQ(answers[0].kept.size(), 36u);
}

}  // namespace
}  // namespace quorvane
