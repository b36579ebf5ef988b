/*
 * Runs the remesher end to end on a capped cylinder with n-gon output. The first test checks that
 * the caps come back as polygons in a watertight mesh, the second that a stop answered at the
 * first progress call ends the whole run, the third that the pool's thread count does not change
 * the result. They share one settings function and one constant mesh, and each run gets a fresh
 * sink.
 */
#include "interface/remesh_entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parallel/pool.hpp"
#include "support/recording_sink.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

Settings ngon_settings() {
    Settings s;
    s.faces = Faces::Ngons;
    s.method = MethodKind::Triangles;
    s.size_target = QuadCount{150};
    return s;
}

std::size_t faces_over_four(const PolyMesh& mesh) {
    return static_cast<std::size_t>(
        std::count_if(mesh.faces.begin(), mesh.faces.end(), [](const auto& f) { return f.size() > 4; }));
}

// A closed cylinder whose two flat caps are regions; its side is remeshed.
const TriMesh kCan = testing::tube(1.0, 2.0, 24, 6, true);

TEST(RemeshEntry, NgonOutputPutsTheFlatCapsBackAsPolygons) {
    testing::RecordingSink sink;
    const Result<PieceMesh> out = run_remesh(ngon_settings(), kCan, RemeshInputs{}, sink);
    ASSERT_TRUE(out) << out.error().message;
    // One polygon for each of the two caps; further faces with five or more corners are allowed.
    EXPECT_GE(faces_over_four(out->mesh), 2u);
    EXPECT_EQ(out->stats.boundary_edges, 0u);
    EXPECT_EQ(out->stats.non_manifold_edges, 0u);
    EXPECT_GE(out->merged_faces, 2u);
    const std::vector<std::string> keys = sink.keys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), "result/ngons");
    // The n-gon result is recorded last, so the final record must hold the very faces that are
    // returned.
    EXPECT_EQ(sink.records.back().faces, out->mesh.faces);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "result/quads"), keys.end()) << "the inner quad run records";
}

// Stops the run at its first stage only.
class StopOnceSink final : public ProgressSink {
public:
    bool wants_records() override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status progress(std::string_view) override {
        // Only the first call fails. Later calls would succeed but still be counted, so a run that
        // carried on after the stop shows up in calls.
        if (calls++ == 0) return fail(LibraryError::stopped());
        return {};
    }
    int calls = 0;
};

TEST(RemeshEntry, StopInsideTheFlatSplitEndsTheRun) {
    StopOnceSink sink;
    const Result<PieceMesh> out = run_remesh(ngon_settings(), kCan, RemeshInputs{}, sink);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ErrorKind::Stopped);
    EXPECT_EQ(sink.calls, 1) << "no second run of the whole mesh";
}

TEST(RemeshEntry, NgonOutputIsTheSameForOneAndEightPoolThreads) {
    auto run = [&](std::size_t threads) {
        Result<PieceMesh> out;
        parallel::with_thread_count(threads, [&] {
            SilentSink sink;
            out = run_remesh(ngon_settings(), kCan, RemeshInputs{}, sink);
        });
        return out;
    };
    const Result<PieceMesh> one = run(1);
    const Result<PieceMesh> eight = run(8);
    ASSERT_TRUE(one && eight);
    // Positions are compared exactly, without a tolerance, so even a different order of summing
    // between threads would fail here.
    EXPECT_EQ(one->mesh.positions, eight->mesh.positions);
    EXPECT_EQ(one->mesh.faces, eight->mesh.faces);
    EXPECT_EQ(one->hard_edges, eight->hard_edges);
    EXPECT_EQ(one->creases, eight->creases);
    EXPECT_EQ(one->merged_faces, eight->merged_faces);
}

}  // namespace
}  // namespace quorvane
