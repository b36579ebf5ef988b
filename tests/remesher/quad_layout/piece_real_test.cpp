// A piece through the library's own quad-layout stages: one attempt on a small
// torus hands the map, layout and quantization layers to a recording sink in
// stage order; a piece's retries on a torus and on a sphere give closed,
// manifold, all-quad meshes without the integer-grid fallback; and a small,
// much bent open piece of a CAD assembly, asked for a handful of quads, is
// meshed open by its retries although its first work mesh meshes by no rung.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "mesh/components.hpp"
#include "mesh/repair.hpp"
#include "remesher/quad_layout/attempt.hpp"
#include "remesher/quad_layout/piece_retries.hpp"
#include "remesher/quad_layout/pieces.hpp"
#include "remesher/quad_layout/quad_budget.hpp"
#include "support/meshes.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

using testing::RecordingSink;

const TriMesh& small_torus() {
    static const TriMesh mesh = testing::torus(48, 24, 2.0, 0.7);
    return mesh;
}

std::ptrdiff_t index_of(const std::vector<std::string>& keys, const std::string& key) {
    const auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? -1 : it - keys.begin();
}

TEST(RunAttemptLibraryStages, TorusRecordsTheMapLayoutAndQuantizationLayersInStageOrder) {
    const Settings settings = organic_settings(QuadCount{300});
    RecordingSink sink;
    auto result = run_attempt(QuadLayoutParams{}, small_torus(), RemeshInputs{}, settings, 3000,
                              AttemptOptions{1, AcuteCorners::free, 0}, sink);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    const auto* meshed = std::get_if<AttemptOutcome::Meshed>(&result->value);
    ASSERT_NE(meshed, nullptr) << "the attempt did not mesh the torus";

    const std::vector<std::string> keys = sink.keys();
    const auto map = index_of(keys, "map/surface");
    const auto layout = index_of(keys, "layout/surface");
    const auto cuts = index_of(keys, "layout/cuts");
    const auto quantization = index_of(keys, "quantization/surface");
    const auto lengths = index_of(keys, "quantization/lengths");
    const auto quads = index_of(keys, "meshing/quads");
    ASSERT_GE(map, 0);
    EXPECT_GT(layout, map);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "map/surface"), 1);
    EXPECT_GT(cuts, layout);
    EXPECT_GT(quantization, cuts);
    EXPECT_GT(lengths, quantization);
    EXPECT_GT(quads, lengths);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "layout/surface"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "quantization/lengths"), 1);

    // Both surfaces are the one work mesh; one whole length per arc.
    const auto& work = sink.records[static_cast<std::size_t>(layout)];
    const auto& again = sink.records[static_cast<std::size_t>(quantization)];
    EXPECT_FALSE(work.triangles.empty());
    EXPECT_EQ(work.positions, again.positions);
    EXPECT_EQ(work.triangles, again.triangles);
    const auto& labels = sink.records[static_cast<std::size_t>(lengths)];
    ASSERT_TRUE(labels.labels.has_value());
    EXPECT_FALSE(labels.labels->empty());
    EXPECT_EQ(labels.labels->size(), labels.points.size());
    for (const std::string& l : *labels.labels)
        EXPECT_EQ(l.find_first_not_of("0123456789"), std::string::npos) << l;
    EXPECT_EQ(meshed->piece.stats.quads, meshed->piece.mesh.faces.size());
}

// A run of the stages without a recording sink records nothing.
TEST(RunAttemptLibraryStages, NoLayersForASinkThatWantsNone) {
    const Settings settings = organic_settings(QuadCount{300});
    RecordingSink sink(false);
    auto result = run_attempt(QuadLayoutParams{}, small_torus(), RemeshInputs{}, settings, 3000,
                              AttemptOptions{1, AcuteCorners::free, 0}, sink);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_TRUE(sink.records.empty());
    EXPECT_GT(sink.asked, 0);
}

TEST(RemeshPieceWithRetries, ClosedPiecesComeOutClosedManifoldAndAllQuads) {
    const struct {
        const char* name;
        TriMesh mesh;
        uint64_t quads;
    } cases[] = {
        {"torus", small_torus(), 300},
        {"sphere", testing::icosphere(4, 1.0), 400},
    };
    for (const auto& c : cases) {
        SilentSink sink;
        auto piece = remesh_piece_with_retries(QuadLayoutParams{}, c.mesh, RemeshInputs{},
                                               organic_settings(QuadCount{c.quads}), 3000, sink);
        ASSERT_TRUE(piece.has_value()) << c.name << ": " << piece.error().text();
        const PolyMeshStats stats = poly_mesh_stats(piece->mesh);
        EXPECT_EQ(piece->through_fallback, 0) << c.name;
        EXPECT_GT(stats.faces, c.quads / 2) << c.name;
        EXPECT_EQ(stats.quads, stats.faces) << c.name;
        EXPECT_EQ(stats.boundary_edges, 0u) << c.name;
        EXPECT_EQ(stats.non_manifold_edges, 0u) << c.name;
        EXPECT_EQ(stats, piece->stats) << c.name;
    }
}

// Piece 8 of the 47 of b9_mesh as a run of 500 quads cuts it, with the
// settings and work-mesh size that run gives it: 186 triangles over 1.2 % of
// the surface, genus 2 with three border loops whose corners span 25 to 600
// degrees, and 6 quads asked, about 1.6 quad lengths across the piece. On its
// first work mesh the seamless map folds next to a border corner of 350
// degrees with the borders held (there are no guide edges to let go), the
// last-resort map without line conditions leaves the borders off the grid,
// and the integer-grid map, whose borders round to the same few whole
// numbers, collapses to points that close no face: the retries on the other
// work meshes must follow.
struct CutPiece {
    TriMesh mesh;
    Settings settings;
    uint64_t work_size = 0;
};

CutPiece small_bent_piece() {
    const TriMesh b9 = testing::load_mesh("b9_mesh");
    const std::optional<RepairedTriMesh> repair = repair_tri_mesh(b9);
    const TriMesh& whole = repair ? repair->mesh : b9;
    const std::vector<MeshComponent> pieces = split_components(whole);
    const auto asked = build_settings(nullptr, "quads = 500");
    EXPECT_TRUE(asked.has_value());
    auto budget = split_quad_budget(whole, pieces, RemeshInputs{}, *asked);
    EXPECT_TRUE(budget.has_value());
    const std::size_t p = 7;
    EXPECT_EQ(pieces[p].mesh.triangles.size(), 186u);
    EXPECT_EQ(budget->shares[p].quads, 6u);
    return {pieces[p].mesh, piece_stage_options(*budget, *asked, budget->shares[p].quads),
            piece_work_size(QuadLayoutParams{}.work_triangle_budget, total_triangle_area(pieces[p].mesh),
                            budget->total_area)};
}

TEST(RemeshPieceWithRetries, ASmallBentOpenPieceNoRungMeshesOnItsFirstWorkMeshIsMeshedOpen) {
    const CutPiece cut = small_bent_piece();
    ASSERT_EQ(cut.work_size, 1500u);
    ASSERT_EQ(cut.mesh.positions.size(), 115u);
    SilentSink sink;
    auto piece = remesh_piece_with_retries(QuadLayoutParams{}, cut.mesh, RemeshInputs{}, cut.settings,
                                           cut.work_size, sink);
    ASSERT_TRUE(piece.has_value()) << piece.error().text();
    const PolyMeshStats stats = poly_mesh_stats(piece->mesh);
    EXPECT_GT(stats.faces, 0u);
    EXPECT_EQ(stats.quads, stats.faces);
    EXPECT_GT(stats.boundary_edges, 0u);
    EXPECT_EQ(stats.non_manifold_edges, 0u);
    // The piece's own topology: V - E + F of its triangles is -5.
    const auto euler = [](std::size_t v, std::size_t e, std::size_t f) {
        return static_cast<int64_t>(v) - static_cast<int64_t>(e) + static_cast<int64_t>(f);
    };
    EXPECT_EQ(euler(stats.vertices, stats.edges, stats.faces), -5);
}

}  // namespace
}  // namespace quorvane
