/*
 * Checks how a work surface is built from a triangle mesh and a list of hard edges, and how its
 * edge and curve lists are validated. The build tests compare geometry, curvature and bend with
 * values known from spheres and cylinders, then repeat the build on loaded meshes and on different
 * thread counts. The validation tests start from one consistent surface, damage it in a single
 * place and look for the matching message. `check_work_surface_lists` links both halves: it
 * returns nothing for a sound surface and a text for a broken one, and its options say whether
 * hard edges must be sorted and which curve records apply.
 */
#include "preprocess/work_surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "curvature/shapes.hpp"
#include "geometry/vertex_geometry.hpp"
#include "mesh/topology.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WorkSurfaceRounds, FollowTheLengthScale) {
    struct Case {
        double diagonal, mean;
        std::optional<double> length;
        uint64_t rounds;
    };
    // The expected count is the square of length over mean edge, to the nearest integer, after the
    // length is capped at a tenth of the diagonal. For 0.3 and 0.1 the quotient falls just below 3
    // in doubles, so cutting the square down would give 8, not 9. A zero mean makes the quotient
    // infinite and ends at the limit of 400.
    const Case cases[] = {
        {10.0, 0.1, std::nullopt, 0},  // no length scale: unsmoothed
        {10.0, 0.1, 0.25, 6},          // (0.25 / 0.1)^2 = 6.25
        {10.0, 0.1, 0.35, 12},         // about 12.25
        {10.0, 0.2, 0.5, 6},           // 6.25
        {10.0, 0.1, 0.15, 2},          // 2.25
        {10.0, 0.1, 1e6, 100},         // capped by a tenth of the diagonal: (1 / 0.1)^2
        {1e6, 0.1, 1e6, 400},          // much larger than the mesh: at most 400
        {10.0, 0.1, 0.0, 0},
        {10.0, 0.1, -3.0, 0},
        {10.0, 0.1, kNaN, 0},
        {kNaN, 0.1, 0.3, 9},           // a NaN diagonal leaves the length scale
        {kInf, 0.1, 0.3, 9},
        {10.0, 0.0, 0.3, 400},
    };
    // An absent length is printed as -1 in the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(curvature_smoothing_rounds(c.diagonal, c.mean, c.length), c.rounds)
            << c.diagonal << " " << c.mean << " " << c.length.value_or(-1);
}

TEST(WorkSurface, FreshSurfaceHasDefaultsAndKeepsItsHardEdges) {
    TriMesh sphere = testing::icosphere(3, 1.0);
    // The sphere is moved into the build below, so the comparisons need their own copy.
    const TriMesh copy = sphere;
    // These references point into `sphere` and are read only before it is moved from.
    const Triangle& t0 = sphere.triangles[0];
    const Triangle& t1 = sphere.triangles[7];
    // Unsorted, mixed orientation.
    const std::vector<VertexPair> edges = {{t0[1], t0[0]}, {t1[0], t1[2]}, {t0[1], t0[2]}};
    const WorkSurface s = build_work_surface(std::move(sphere), edges, 0.2);
    const std::size_t n = copy.positions.size();
    EXPECT_EQ(s.mesh.positions, copy.positions);
    EXPECT_EQ(s.mesh.triangles, copy.triangles);
    // The build keeps the hard edges in the order and orientation given; it neither sorts nor
    // normalises them.
    EXPECT_EQ(s.hard_edges, edges);
    EXPECT_EQ(s.vertex_normals, vertex_normals(copy));
    EXPECT_EQ(s.vertex_areas, vertex_areas(copy));
    EXPECT_EQ(s.size_factors, std::vector<double>(n, 1.0));
    EXPECT_TRUE(s.curve_segments.empty() && s.segment_curves.empty() && s.uncreased_edges.empty() &&
                s.sharp_curve_edges.empty() && s.curve_edges.empty() && s.locked_curve_edges.empty() &&
                s.angle_edges.empty() && s.prescribed_singularities.empty());
    EXPECT_EQ(s.curve_gaps, 0u);
    EXPECT_EQ(s.tip_edges_let_go, 0u);
    ASSERT_EQ(s.k1.size(), n);
    for (std::size_t v = 0; v < n; ++v) {
        EXPECT_NEAR(s.k1[v], 1.0, 0.05);
        EXPECT_NEAR(s.k2[v], 1.0, 0.05);
        // On a unit sphere both curvatures are near 1, so no direction dominates and the bend
        // stays near zero.
        EXPECT_LT(s.bend[v], 0.05);
    }
    EXPECT_EQ(check_work_surface_lists(s, {.sorted_hard_edges = false, .curves = {}}), std::nullopt);
    EXPECT_NE(check_work_surface_lists(s), std::nullopt);  // not sorted
}

TEST(WorkSurface, LengthScaleSmoothsTheCurvature) {
    // On a bumpy sphere, smoothing lowers the spread of k1; without a length
    // scale the tensors are used as fitted.
    TriMesh bumpy = testing::icosphere(3, 1.0);
    // Each radius changes by at most 1 percent, but the sine of the vertex index varies
    // irregularly, so the fitted curvature becomes noisy.
    for (std::size_t v = 0; v < bumpy.positions.size(); ++v)
        bumpy.positions[v] = bumpy.positions[v] * (1.0 + 0.01 * std::sin(37.0 * static_cast<double>(v)));
    auto spread = [](const std::vector<double>& k) {
        const auto [lo, hi] = std::minmax_element(k.begin(), k.end());
        return *hi - *lo;
    };
    const WorkSurface raw = build_work_surface(bumpy, {}, std::nullopt);
    const WorkSurface smooth = build_work_surface(bumpy, {}, 0.3);
    // Asking for less than half the spread makes a token amount of smoothing fail too.
    EXPECT_LT(spread(smooth.k1), 0.5 * spread(raw.k1));
}

TEST(WorkSurface, CylinderBendsInOneDirection) {
    const TriMesh cylinder = testing::tube(0.5, 3.0, 64, 60, false);
    const WorkSurface s = build_work_surface(cylinder, {}, std::nullopt);
    // Bend against epsilon = 2 / diagonal: k1 = 2 is not large against it here.
    const double epsilon = 2.0 / std::sqrt(1.0 + 1.0 + 9.0);
    // The box is 1 by 1 by 3, so epsilon is about 0.603 and 2 / 2.603 is about 0.768. Taking off
    // 0.1 and dividing by 0.9 gives an expected bend of about 0.743.
    const double expected = (2.0 / (2.0 + epsilon) - 0.1) / 0.9;
    for (std::size_t v = 0; v < cylinder.positions.size(); ++v) {
        const Vec3& p = cylinder.positions[v];
        // Vertices near the two ends are left out; the expected values are tested only along the
        // middle.
        if (p.z < 0.3 || p.z > 2.7) continue;
        EXPECT_NEAR(s.k1[v], 2.0, 0.05);
        EXPECT_NEAR(s.k2[v], 0.0, 0.05);
        EXPECT_NEAR(s.bend[v], expected, 0.03);
        // The direction of least curvature runs along the axis. Its sign carries no meaning, hence
        // the absolute value.
        EXPECT_GT(std::fabs(s.d2[v].z), 0.999);
    }
}

// A small surface with every list filled consistently: a flat grid whose
// hard edges are rows of the grid; curve 0 unlocked and sharp, curve 1 locked.
struct Filled {
    WorkSurface surface;
    std::vector<CurveRecord> curves;
};

Filled filled_surface() {
    TriMesh grid = testing::flat_grid(4, 4, 1.0);
    // Row edges of rows 1 and 2 (vertex ids j * 5 + i), sorted ascending.
    std::vector<VertexPair> hard;
    // Rows outside and columns inside produce the pairs in ascending order, (5, 6) to (8, 9) and
    // then (10, 11) to (13, 14), so no sort is needed.
    for (uint32_t j : {1u, 2u})
        for (uint32_t i = 0; i < 4; ++i) hard.emplace_back(j * 5 + i, j * 5 + i + 1);
    Filled f{build_work_surface(std::move(grid), hard, std::nullopt), {}};
    WorkSurface& s = f.surface;
    s.curve_segments = {{{0, 1, 0}, {4, 1, 0}}, {{0, 2, 0}, {4, 2, 0}}};
    s.segment_curves = {0, 1};
    s.uncreased_edges = s.hard_edges;
    s.angle_edges = {s.hard_edges[0]};
    // Edge 0 is already an angle edge, and an edge may not be in both lists. Of the other seven, 1
    // to 3 belong to curve 0 in row 1, and 4 to 7 to curve 1 in row 2.
    for (std::size_t k = 1; k < s.hard_edges.size(); ++k)
        s.curve_edges.push_back({s.hard_edges[k], k < 4 ? 0u : 1u});
    // Walking `curve_edges` in order keeps both derived lists in the same order. They must agree
    // with the flags set on the curve records below.
    for (const CurveEdge& r : s.curve_edges) {
        if (r.curve == 1) s.locked_curve_edges.push_back(r.edge);
        if (r.curve == 0) s.sharp_curve_edges.push_back(r.edge);
    }
    f.curves.resize(2);
    f.curves[0].sharp = 1;
    f.curves[0].unlocked = 1;
    f.curves[1].unlocked = 0;  // locked
    return f;
}

TEST(WorkSurfaceCheck, NamesTheFirstBrokenInvariant) {
    {
        // The untouched surface has to pass first; otherwise a fault found below might not come
        // from the damage.
        const Filled f = filled_surface();
        ASSERT_EQ(check_work_surface_lists(f.surface, {.sorted_hard_edges = true, .curves = f.curves}), std::nullopt);
    }
    struct Case {
        const char* what;
        std::function<void(Filled&)> spoil;
        const char* fault;  // a part of the message
    };
    // Some damage breaks two rules, and the expected text then fixes which is reported. Appending
    // (0, 24) after (13, 14) also spoils the ascending order, yet the missing mesh edge must be
    // named.
    const Case cases[] = {
        {"short normals", [](Filled& f) { f.surface.vertex_normals.pop_back(); }, "vertex_normals has"},
        {"short size factors", [](Filled& f) { f.surface.size_factors.push_back(1.0); }, "size_factors has"},
        {"segment without curve", [](Filled& f) { f.surface.segment_curves.pop_back(); }, "segment_curves has"},
        {"bend out of range", [](Filled& f) { f.surface.bend[3] = 1.5; }, "bend of vertex 3"},
        {"missing singular vertex", [](Filled& f) { f.surface.prescribed_singularities.push_back({999, 1}); },
         "missing vertex 999"},
        {"not a mesh edge", [](Filled& f) { f.surface.hard_edges.push_back({0, 24}); },
         "is not an edge of the mesh"},
        {"unsorted hard edges", [](Filled& f) { std::swap(f.surface.hard_edges[0], f.surface.hard_edges[1]); },
         "ascending order"},
        {"uncreased edge not hard", [](Filled& f) { f.surface.uncreased_edges.push_back({0, 1}); },
         "uncreased_edges entry"},
        {"flipped orientation",
         [](Filled& f) { std::swap(f.surface.angle_edges[0].first, f.surface.angle_edges[0].second); },
         "angle_edges entry 0"},
        {"order lost", [](Filled& f) { std::swap(f.surface.curve_edges[0], f.surface.curve_edges[1]); },
         "curve_edges entry"},
        {"curve edge also an angle edge", [](Filled& f) { f.surface.angle_edges.push_back(f.surface.hard_edges[1]); },
         "also an angle edge"},
        {"locked edge not a curve edge",
         [](Filled& f) { f.surface.locked_curve_edges.insert(f.surface.locked_curve_edges.begin(), f.surface.hard_edges[0]); },
         "locked_curve_edges entry 0"},
        {"unlocked curve counted as locked",
         [](Filled& f) {
             // This edge is a real curve edge and goes in front, where it keeps the list ordered,
             // so only the unlocked flag of curve 0 contradicts it.
             f.surface.locked_curve_edges.insert(f.surface.locked_curve_edges.begin(), f.surface.curve_edges[0].edge);
         },
         "locked curves"},
        {"locked curve edge missing", [](Filled& f) { f.surface.locked_curve_edges.pop_back(); }, "locked curves"},
        {"sharp curve edge missing", [](Filled& f) { f.surface.sharp_curve_edges.clear(); }, "sharp curves"},
        {"curve lists without segments",
         [](Filled& f) {
             // Both lists are emptied so that their lengths still match; clearing one alone would
             // trigger the `segment_curves` size message instead.
             f.surface.curve_segments.clear();
             f.surface.segment_curves.clear();
         },
         "without curve segments"},
    };
    for (const Case& c : cases) {
        Filled f = filled_surface();
        c.spoil(f);
        const auto fault = check_work_surface_lists(f.surface, {.sorted_hard_edges = true, .curves = f.curves});
        // A fatal assertion is needed because the next line dereferences the result.
        ASSERT_TRUE(fault.has_value()) << c.what;
        EXPECT_NE(fault->find(c.fault), std::string::npos) << c.what << ": " << *fault;
    }
}

TEST(WorkSurface, RealMeshesKeepTheInvariants) {
    for (const auto& asset : testing::mesh_assets()) {
        if (testing::sanitized_build() && !asset.small) continue;
        if (asset.name == "snowden" || asset.name == "refined_elephant") continue;  // large: the benchmark's
        TriMesh mesh = testing::load_mesh(asset.name);
        const MeshTopology topology = build_topology(mesh);
        std::vector<VertexPair> hard = sharp_edges_by_angle(mesh, topology.opposite, true, 0.6, true);
        // The check below uses its default options, which demand ascending hard edges.
        std::sort(hard.begin(), hard.end());
        // The mean has to be taken before the mesh is moved into the build.
        const double mean = edge_length_stats(mesh).mean;
        const WorkSurface s = build_work_surface(std::move(mesh), hard, 3.0 * mean);
        EXPECT_EQ(check_work_surface_lists(s), std::nullopt) << asset.name;
        EXPECT_EQ(s.hard_edges, hard) << asset.name;
        for (std::size_t v = 0; v < s.k1.size(); ++v) {
            ASSERT_TRUE(std::isfinite(s.k1[v]) && std::isfinite(s.k2[v])) << asset.name << " vertex " << v;
            // The principal curvatures are ordered by magnitude, not by signed value: -3 may be k1
            // beside a k2 of 2.
            ASSERT_GE(std::fabs(s.k1[v]), std::fabs(s.k2[v])) << asset.name << " vertex " << v;
        }
    }
}

// Comparing bytes is stricter than `==` on doubles: 0.0 and -0.0 differ, while identical NaNs
// match.
bool same_bits(const void* a, const void* b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

template <class T>
bool same_list(const std::vector<T>& a, const std::vector<T>& b) {
    // The sizes are compared first, so `memcmp` does not read past the shorter list.
    return a.size() == b.size() && same_bits(a.data(), b.data(), a.size() * sizeof(T));
}

TEST(WorkSurface, BuildDoesNotDependOnThreadCount) {
    const char* name = testing::sanitized_build() ? "couplingdown" : "refined_elephant";
    const TriMesh mesh = testing::load_mesh(name);
    // Four mean edge lengths ask for 16 smoothing rounds unless the diagonal caps them, so the
    // comparison covers smoothing as well as fitting.
    const double length = 4.0 * edge_length_stats(mesh).mean;
    WorkSurface one, eight;
    parallel::with_thread_count(1, [&] { one = build_work_surface(mesh, {}, length); });
    parallel::with_thread_count(8, [&] { eight = build_work_surface(mesh, {}, length); });
    EXPECT_TRUE(same_list(one.vertex_normals, eight.vertex_normals));
    EXPECT_TRUE(same_list(one.vertex_areas, eight.vertex_areas));
    EXPECT_TRUE(same_list(one.k1, eight.k1));
    EXPECT_TRUE(same_list(one.k2, eight.k2));
    EXPECT_TRUE(same_list(one.d1, eight.d1));
    EXPECT_TRUE(same_list(one.d2, eight.d2));
    EXPECT_TRUE(same_list(one.bend, eight.bend));
}

}  // namespace
}  // namespace quorvane
