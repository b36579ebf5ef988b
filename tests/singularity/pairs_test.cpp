/*
 * Tests the cancelling of opposite singularities in a cross field, from the strategy that changes
 * nothing to the full search with its path finding, curvature test and debug output. Most inputs
 * start as a smooth torus field without singularities, into which jump changes put -1 and +1 pairs
 * at chosen half-edges before a new solve. The tests then check that pairing lowers the singular
 * count or the energy while the sum of the indices stays fixed. The helpers for paths and
 * curvature are also called directly, with a context built from the same surface and frames.
 */
#include "singularity/pairs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "crossfield/power.hpp"
#include "mesh/topology.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

TEST(NoSingularityPairing, PassesTheFieldThroughAndCountsItsSingularVertices) {
    // The field is made by hand and matches no mesh: the strategy gets an empty surface, so its
    // answer can depend on the field alone.
    CrossField field;
    field.angles = {0.1, -0.2};
    field.matchings = {0, 1, -1, 2, 0, 0};
    field.indices = {0, 1, -1, 2, 0, -3};
    const Singularities s = no_singularity_pairing(WorkSurface{}, field, PairingOptions{});
    EXPECT_EQ(s.cross_field, field);
    // Vertices are counted, not the size of their index: 1, -1, 2 and -3 make four.
    EXPECT_EQ(s.singular_before, 4u);
    EXPECT_EQ(s.singular_after, 4u);
    EXPECT_EQ(s.pairs_moved, 0u);
    EXPECT_EQ(s.splits, 0u);
    EXPECT_EQ(s.trials, 0u);
    EXPECT_EQ(s.energy_before, 0.0);
    EXPECT_EQ(s.energy_after, 0.0);

    field.indices = {0, 0, 0};
    EXPECT_EQ(no_singularity_pairing(WorkSurface{}, field, PairingOptions{}).singular_before, 0u);
}

TEST(SingularityPairingFactory, KindsOfTheTwoStrategies) {
    EXPECT_EQ(make_singularity_pairing(0)->strategy_kind(), 0);
    EXPECT_EQ(make_singularity_pairing(1)->strategy_kind(), 1);
    // A number other than the two kinds also gives strategy 1.
    EXPECT_EQ(make_singularity_pairing(9)->strategy_kind(), 1);
}

// The same weight goes to the first solve, the angle field and the pairing options, so that the
// energies compared belong to one and the same problem.
constexpr double kAlign = 0.5;

// The two members belong together: the field holds one angle per triangle and one index per vertex
// of this surface.
struct Perturbed {
    WorkSurface surface;
    CrossField field;
};

// A smooth torus field with quarter turns of jump moved across the given
// half-edges (each leaves a -1 at its tail and a +1 at its head), re-solved.
Perturbed perturbed_torus(std::initializer_list<uint32_t> half_edges) {
    Perturbed p;
    p.surface = build_work_surface(testing::torus(32, 12, 2.0, 0.7), {}, std::nullopt);
    const CrossField smooth = *power_cross_field(PowerSolverSettings{}, p.surface, CrossFieldOptions{kAlign, 0});
    const FramedMesh framed = *surface_frames(p.surface);
    AngleField field = build_angle_field(p.surface, framed.topology, framed.frames, smooth, kAlign);
    // The jumps must change before the solve, which then spreads the disturbance over the angles
    // and leaves the indices as the jumps set them.
    for (const uint32_t h : half_edges) angle_field_change_jump(field, h, -1);
    std::vector<uint32_t> all(field.angles.size());
    std::iota(all.begin(), all.end(), 0u);
    // Every face is listed, so every face is flagged for the solve; the flags are cleared again
    // before the field is converted.
    angle_field_flag_faces(field, all, true);
    angle_field_solve(field, all);
    angle_field_flag_faces(field, all, false);
    p.field = angle_field_to_cross_field(std::move(field));
    return p;
}

// The 64-bit start value sets the type of the whole sum, so the int8_t indices cannot overflow it.
// Each jump change adds -1 and +1, and pairing must keep this sum too.
int64_t index_sum(const CrossField& f) { return std::accumulate(f.indices.begin(), f.indices.end(), int64_t{0}); }
uint64_t singular_count(const CrossField& f) {
    return static_cast<uint64_t>(std::count_if(f.indices.begin(), f.indices.end(), [](int8_t i) { return i != 0; }));
}

TEST(PairSingularities, SmoothFieldWithoutSingularitiesIsLeftAlone) {
    const Perturbed p = perturbed_torus({});
    ASSERT_EQ(singular_count(p.field), 0u);
    const Singularities s = *pair_singularities(PairingSettings{}, p.surface, p.field, PairingOptions{1.0, kAlign, 0.1, true});
    EXPECT_EQ(s.cross_field, p.field);
    EXPECT_EQ(s.singular_before, 0u);
    EXPECT_EQ(s.singular_after, 0u);
    EXPECT_EQ(s.trials, 0u);
    // With no pair to move, no energy may be gained or lost, so exact equality is right here.
    EXPECT_EQ(s.energy_before, s.energy_after);
}

TEST(PairSingularities, CancelsNearbyOppositePairsTheSameWayEveryRun) {
    const Perturbed p = perturbed_torus({10, 400, 900});
    // Three half-edges give three tails of -1 and three heads of +1. A count of six also proves
    // that no two of them share a vertex, where indices would add up or cancel.
    ASSERT_EQ(singular_count(p.field), 6u);
    const PairingOptions options{2.0, kAlign, 0.1, true};
    const Singularities s = *pair_singularities(PairingSettings{}, p.surface, p.field, options);
    EXPECT_EQ(s.singular_before, 6u);
    EXPECT_LT(s.singular_after, s.singular_before);
    EXPECT_EQ(s.singular_after, singular_count(s.cross_field));
    EXPECT_EQ(index_sum(s.cross_field), index_sum(p.field));
    EXPECT_GE(s.pairs_moved, 1u);
    // A pair is moved only through a trial, and a trial may be turned down, so the trials can
    // outnumber the moves.
    EXPECT_LE(s.pairs_moved, s.trials);
    EXPECT_LT(s.energy_after, s.energy_before);
    // The second run gets identical input and must match exactly, so the order in which pairs are
    // tried may not vary between runs.
    const Singularities again = *pair_singularities(PairingSettings{}, p.surface, p.field, options);
    EXPECT_EQ(again.cross_field, s.cross_field);
    EXPECT_EQ(again.trials, s.trials);

    // The trial limit ends the pairing at once.
    const Singularities limited = *pair_singularities(PairingSettings{1}, p.surface, p.field, options);
    EXPECT_EQ(limited.trials, 1u);
    EXPECT_LE(limited.pairs_moved, 1u);
    EXPECT_EQ(index_sum(limited.cross_field), index_sum(p.field));
}

TEST(PairSingularities, SplitsAVertexOfIndexTwoBeforePairing) {
    // Two half-edges ending at one vertex give it +2 and their tails -1 each.
    const TriMesh mesh = testing::torus(32, 12, 2.0, 0.7);
    std::vector<uint32_t> into;
    for (uint32_t h = 0; h < 3 * mesh.triangles.size() && into.size() < 2; ++h)
        if (half_edge_endpoints(mesh, h).second == 30) into.push_back(h);
    // Both entries are read below, so the search must have found two half-edges.
    ASSERT_EQ(into.size(), 2u);
    // The mesh above has the same dimensions as the torus built here, so its half-edge numbers
    // hold for both. The check that follows confirms that vertex 30 really got +2.
    const Perturbed p = perturbed_torus({into[0], into[1]});
    ASSERT_EQ(p.field.indices[30], 2);
    // No reach that any path fits in: only the split acts.
    const Singularities s =
        *pair_singularities(PairingSettings{}, p.surface, p.field, PairingOptions{1e-9, kAlign, 0.1, true});
    EXPECT_EQ(s.splits, 1u);
    // A split is not counted as a trial.
    EXPECT_EQ(s.trials, 0u);
    EXPECT_EQ(s.cross_field.indices[30], 1);
    // The split only passes one quarter turn on: vertex 30 drops from 2 to 1 and another vertex
    // gains that 1.
    EXPECT_EQ(index_sum(s.cross_field), index_sum(p.field));
    EXPECT_EQ(std::count(s.cross_field.indices.begin(), s.cross_field.indices.end(), int8_t{2}), 0);
}

TEST(PairSingularities, SplitsAVertexOfIndexTwoWhoseNeighboursAreAllSingular) {
    // Vertex 30 gets +2 from two of its neighbours, which get -1; every other
    // neighbour gets +1 from a vertex two rings out. No neighbour is free, so
    // the quarter turn goes along a path to the nearest free vertex.
    const TriMesh mesh = testing::torus(32, 12, 2.0, 0.7);
    const MeshTopology topology = build_topology(mesh);
    const std::vector<uint32_t> ring(topology.neighbours[30].begin(), topology.neighbours[30].end());
    const auto in_ring = [&](uint32_t v) { return v == 30 || std::find(ring.begin(), ring.end(), v) != ring.end(); };
    std::vector<uint32_t> moves;
    std::vector<uint32_t> tails;
    // Takes the first two half-edges that end at vertex 30 and remembers their tails, which
    // already get -1 and so need no further move.
    for (uint32_t h = 0; h < 3 * mesh.triangles.size() && moves.size() < 2; ++h)
        if (half_edge_endpoints(mesh, h).second == 30) {
            moves.push_back(h);
            tails.push_back(half_edge_endpoints(mesh, h).first);
        }
    for (const uint32_t w : ring) {
        if (std::find(tails.begin(), tails.end(), w) != tails.end()) continue;
        for (uint32_t h = 0; h < 3 * mesh.triangles.size(); ++h) {
            const auto [from, to] = half_edge_endpoints(mesh, h);
            // The tail must lie outside the ring, or its -1 would disturb a neighbour or vertex
            // 30. It must also be unused so far, so that no vertex collects -2.
            if (to != w || in_ring(from) || std::find(tails.begin(), tails.end(), from) != tails.end()) continue;
            moves.push_back(h);
            tails.push_back(from);
            // One move per neighbour: a second would raise it to +2 and give the pairing another
            // vertex to split.
            break;
        }
    }
    // The moves are only known at run time and an initializer list cannot be filled from a vector,
    // so the smooth field is made first and the jump changes are repeated by hand on a copy.
    const Perturbed p = perturbed_torus(std::initializer_list<uint32_t>{});
    Perturbed q = p;
    {
        const FramedMesh framed = *surface_frames(q.surface);
        AngleField field = build_angle_field(q.surface, framed.topology, framed.frames, p.field, kAlign);
        for (const uint32_t h : moves) angle_field_change_jump(field, h, -1);
        std::vector<uint32_t> all(field.angles.size());
        std::iota(all.begin(), all.end(), 0u);
        angle_field_flag_faces(field, all, true);
        angle_field_solve(field, all);
        angle_field_flag_faces(field, all, false);
        q.field = angle_field_to_cross_field(std::move(field));
    }
    ASSERT_EQ(q.field.indices[30], 2);
    // Also catches a neighbour for which the search above found no half-edge, since its index
    // would still be 0.
    for (const uint32_t w : ring) ASSERT_NE(q.field.indices[w], 0) << "neighbour " << w;

    const Singularities s =
        *pair_singularities(PairingSettings{}, q.surface, q.field, PairingOptions{1e-9, kAlign, 0.1, true});
    EXPECT_EQ(s.splits, 1u);
    EXPECT_EQ(s.cross_field.indices[30], 1);
    // A neighbour on the path takes in a quarter turn and hands it on, so its index comes out
    // unchanged.
    for (const uint32_t w : ring) EXPECT_EQ(s.cross_field.indices[w], q.field.indices[w]) << "neighbour " << w;
    EXPECT_EQ(index_sum(s.cross_field), index_sum(q.field));
    EXPECT_EQ(std::count(s.cross_field.indices.begin(), s.cross_field.indices.end(), int8_t{2}), 0);
    // Vertex 30 stays singular with index 1 and the free vertex at the end of the path becomes
    // singular, hence one more than before.
    EXPECT_EQ(singular_count(s.cross_field), singular_count(q.field) + 1);
}

TEST(PairSingularities, PathsStayOnInteriorEdgesAndStopAtThreePartners) {
    const Perturbed p = perturbed_torus({10, 400, 900});
    const FramedMesh framed = *surface_frames(p.surface);
    const PairingContext context = build_pairing_context(p.surface, framed);
    const AngleField field = build_angle_field(p.surface, framed.topology, framed.frames, p.field, kAlign);
    SingularMap map;
    // Fills the map as well as returning the sources, so it has to run before the path search and
    // the lookups below.
    const std::vector<uint32_t> sources = pairing_sources(singular_vertices(context, field), p.surface, map);
    ASSERT_EQ(sources.size(), 3u);
    const std::vector<PairCandidate> found =
        singularity_paths_from(sources[0], context, map, std::nullopt, false, RejectedPairs{});
    ASSERT_EQ(found.size(), 3u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].path.front(), sources[0]);
        // The partner at the end of a path carries a negative index, so that a quarter turn moved
        // along the path can cancel both ends.
        EXPECT_LT(map.at(found[i].path.back()), 0);
        if (i > 0) {
            // Candidates come cheapest first; equal costs are allowed.
            EXPECT_LE(found[i - 1].cost, found[i].cost);
        }
        for (std::size_t j = 0; j + 1 < found[i].path.size(); ++j)
            EXPECT_TRUE(interior_half_edge(context, found[i].path[j], found[i].path[j + 1]));
    }
    // The adjacent partner made with the source is a two-vertex path.
    EXPECT_EQ(found[0].path.size(), 2u);
    // A rejected pair is not proposed again.
    const RejectedPairs rejected{{sources[0], found[0].path.back()}};
    // A rejected pair is keyed by source first, then partner, in the same order as the ends of the
    // path.
    const auto without = singularity_paths_from(sources[0], context, map, std::nullopt, false, rejected);
    for (const PairCandidate& c : without) EXPECT_NE(c.path.back(), found[0].path.back());
    // A huge ring count ends when the region stops growing.
    const uint32_t one[1] = {0};
    // The torus is connected, so rings grown from vertex 0 reach every triangle, and the largest
    // possible count must neither overflow nor loop on.
    EXPECT_EQ(faces_around_path(one, UINT64_MAX, context, framed.frames).size(), p.surface.mesh.triangles.size());
}

TEST(PairSingularities, CurvatureBallFollowsTheDefectsNearby) {
    const WorkSurface sphere = build_work_surface(testing::icosphere(2, 1.0), {}, std::nullopt);
    const FramedMesh framed = *surface_frames(sphere);
    const PairingContext context = build_pairing_context(sphere, framed);
    // A sphere holds 4 pi of defect: a ball of half the surface holds far more than pi/4.
    EXPECT_TRUE(singularity_turn_within_radius(context, 0, +1, 1.5));
    // The sign must agree with the curvature: the positive defect of a sphere calls for a +1,
    // never a -1.
    EXPECT_FALSE(singularity_turn_within_radius(context, 0, -1, 1.5));
    EXPECT_FALSE(singularity_turn_within_radius(context, 0, +1, 0.0));
    const WorkSurface flat = build_work_surface(testing::square_grid(8, 8, 1.0), {}, std::nullopt);
    const FramedMesh flat_framed = *surface_frames(flat);
    const PairingContext flat_context = build_pairing_context(flat, flat_framed);
    // The grid has 9 x 9 = 81 vertices and 40 is the middle one, 4 units from the border. A ball
    // of radius 2.5 therefore sees only flat interior, with no defect to justify a singularity.
    EXPECT_FALSE(singularity_turn_within_radius(flat_context, 40, +1, 2.5));
}

// Gives an empty string if the file cannot be opened, which then fails the content checks of the
// caller.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DebugSingularityIndex, ReportsAndWritesThePatchWithoutChangingTheResult) {
    const Perturbed p = perturbed_torus({10});
    const PairingOptions options{2.0, kAlign, 0.1, true};
    // The reference run comes before the debug variables are set, so it shows the result without
    // any reporting.
    const Singularities plain = *pair_singularities(PairingSettings{}, p.surface, p.field, options);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvane_index_debug";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "patch:12.obj";  // a colon inside the file name is kept
    // Removes what an earlier run may have left, so that the file read below can only come from
    // this one.
    std::filesystem::remove(file);

    setenv("QUORVANE_DEBUG_INDEX", "", 1);
    setenv("QUORVANE_DEBUG_INDEX_PATCH", ("12:0:" + file.string()).c_str(), 1);
    ::testing::internal::CaptureStderr();
    const Singularities debugged = *pair_singularities(PairingSettings{}, p.surface, p.field, options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(debugged.cross_field, plain.cross_field);
    // The one changed half-edge leaves a -1 and a +1, so two vertices are singular on entry. The
    // exit line expects none, as the pair has been cancelled.
    EXPECT_NE(err.find("index entry: 0 disagreements, 2 singular for the map, 0 of index 2 or more\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("index exit: 0 disagreements, 0 singular for the map, 0 of index 2 or more\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("round vertex 12 written to " + file.string() + "\n"), std::string::npos) << err;
    const std::string obj = read_file(file);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // file begins with a vertex line. The leading newlines in the next patterns tie them to line
    // starts in the same way.
    EXPECT_EQ(obj.rfind("v ", 0), 0u);
    EXPECT_NE(obj.find("\nf "), std::string::npos);
    EXPECT_NE(obj.find("\n# angle "), std::string::npos);
    EXPECT_NE(obj.find("\n# centre "), std::string::npos);

    // An unwritable patch file is reported and the run goes on.
    setenv("QUORVANE_DEBUG_INDEX_PATCH", ("12:0:" + (dir / "missing" / "p.obj").string()).c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The result is kept whole here, so that success can be asserted before the field is read.
    const Result<Singularities> unwritable = pair_singularities(PairingSettings{}, p.surface, p.field, options);
    const std::string err2 = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(unwritable.has_value());
    EXPECT_EQ(unwritable->cross_field, plain.cross_field);
    EXPECT_NE(err2.find("index: patch written to "), std::string::npos) << err2;

    // A malformed value writes nothing more.
    setenv("QUORVANE_DEBUG_INDEX_PATCH", "x:0:/nowhere", 1);
    ::testing::internal::CaptureStderr();
    (void)pair_singularities(PairingSettings{}, p.surface, p.field, options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("patch"), std::string::npos);
    // Environment variables belong to the whole process and would switch on the reports in later
    // tests.
    unsetenv("QUORVANE_DEBUG_INDEX");
    unsetenv("QUORVANE_DEBUG_INDEX_PATCH");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane
