/*
 * Runs the preprocessing pipeline on small made meshes and on loaded models, then checks the work
 * surface that comes out: its list consistency, manifoldness, triangle count, hard edges and curve
 * edges. Helpers near the top turn a wanted triangle count into the edge length put in the
 * options, and reduce a surface to a fault text or an equality answer. Runs on a prepared input
 * change that input, since it keeps decimated meshes for later runs, so the order of runs matters
 * there. Thread independence is tested by repeating a run on one and on eight threads and
 * demanding equal surfaces.
 */
#include "preprocess/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "fixtures.hpp"
#include "parallel/pool.hpp"
#include "support/meshes.hpp"

namespace quorvane {
namespace {

// Sums the length of each triangle's area vector. Taking the norm before adding keeps triangles
// that face opposite ways from cancelling, so a closed mesh still gives its full area; a mesh
// without triangles gives 0.
double mesh_area(const TriMesh& m) {
    double a = 0.0;
    for (uint32_t t = 0; t < m.triangles.size(); ++t) a += norm(triangle_area_vector(m, t));
    return a;
}

// The target edge length a driver would pass for `triangles` work triangles.
double target_length(const TriMesh& m, uint64_t triangles) {
    // An equilateral triangle of side L has area sqrt(3)/4 * L^2, and N of them should cover the
    // mesh area A, so L = sqrt(4A / (sqrt(3) N)). For a tube of radius 1 and length 4, A is about
    // 25.1, and 3000 triangles give L of about 0.139. `triangles` must not be zero, as it is a
    // divisor.
    return std::sqrt(4.0 * mesh_area(m) / (std::sqrt(3.0) * static_cast<double>(triangles)));
}

// Turns "no fault" into an empty string, so that a test comparing with "" prints the fault's own
// text when it fails. `curves` should be the list the surface was made with; an empty span stands
// for a run without curves.
std::string fault_of(const WorkSurface& s, std::span<const CurveRecord> curves) {
    const auto fault = check_work_surface_lists(s, WorkSurfaceCheck{.sorted_hard_edges = true, .curves = curves});
    return fault ? *fault : std::string();
}

// Compares exactly, with no tolerance, so a different vertex order or a last-bit difference in a
// position counts as a different surface. That strictness is what the thread-count and reuse tests
// rely on. A field takes part only if it is listed here.
bool same_surface(const WorkSurface& a, const WorkSurface& b) {
    return a.mesh.positions == b.mesh.positions && a.mesh.triangles == b.mesh.triangles &&
           a.hard_edges == b.hard_edges && a.uncreased_edges == b.uncreased_edges &&
           a.angle_edges == b.angle_edges && a.curve_edges == b.curve_edges &&
           a.locked_curve_edges == b.locked_curve_edges && a.k1 == b.k1 && a.bend == b.bend &&
           a.tip_edges_let_go == b.tip_edges_let_go && a.curve_gaps == b.curve_gaps;
}

TEST(Preprocessing, RefusesAZeroWorkSizeBeforeLookingAtTheMesh) {
    PreprocessOptions options;
    // One vertex, but a triangle naming vertices 0, 1 and 2. With the default options both the
    // size and the mesh are wrong, so the error text tells which check runs first.
    const TriMesh invalid{{{0, 0, 0}}, {{0, 1, 2}}};
    const auto r = run_full_preprocessing(FullPreprocessor{}, invalid, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid parameters: work mesh size is zero");
    options.work_triangles = 100;
    const auto bad = run_full_preprocessing(FullPreprocessor{}, invalid, options);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid mesh: triangle 0 references a missing vertex");
    // The three points lie on one line, so the indices are valid but the only triangle has no
    // area. This gets past the missing-vertex check and reaches the later one.
    const auto flat = run_full_preprocessing(FullPreprocessor{}, TriMesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}},
                                             options);
    ASSERT_FALSE(flat);
    EXPECT_EQ(flat.error().text(), "invalid mesh: mesh has no non-degenerate triangle");
}

TEST(Preprocessing, StrategiesMadePerRun) {
    const auto full = make_preprocessor(false);
    const auto clean = make_preprocessor(true);
    EXPECT_EQ(full->strategy_kind(), 0);
    EXPECT_EQ(clean->strategy_kind(), 1);
    // The defaults are fields of the concrete class, so they can be read only after a cast. The
    // assertion that follows stops the test before a null pointer would be dereferenced.
    const auto* f = dynamic_cast<const FullPreprocessor*>(full.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->isotropic_rounds, 6u);
    EXPECT_EQ(f->decimation_ratio, 2.0);

    // The clean-only run returns the cleaned input with its border as hard edges.
    const TriMesh grid = testing::flat_grid(4, 4, false);
    PreprocessOptions options;
    const auto s = clean->run_preprocessor(grid, options);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->mesh.triangles.size(), grid.triangles.size());
    // A 4 by 4 grid has 4 border edges on each of its 4 sides, hence 16.
    EXPECT_EQ(s->hard_edges.size(), 16u);
    EXPECT_TRUE(s->uncreased_edges.empty() && s->curve_segments.empty());
    const auto fault = check_work_surface_lists(*s, WorkSurfaceCheck{.sorted_hard_edges = false, .curves = {}});
    // The message is evaluated only when the expectation fails, which is when `fault` holds a text
    // to dereference.
    EXPECT_FALSE(fault) << *fault;
}

TEST(Preprocessing, RealMeshesBecomeManifoldWorkMeshesOfTheWantedSize) {
    const bool small = testing::sanitized_build();
    // Sanitized builds run much slower, so they use one model and a smaller work size.
    const uint64_t work = small ? 800 : 5000;
    const std::vector<std::string> names =
        small ? std::vector<std::string>{"mushroom"} : std::vector<std::string>{"bunny", "fandisk", "mushroom", "couplingdown"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const TriMesh input = testing::load_mesh(name);
        // Two curves drawn through the box of the model, laid onto its surface:
        // an open diagonal and a closed loop round the middle.
        Vec3 lo = input.positions.front(), hi = lo;
        for (const Vec3& p : input.positions) {
            lo = vmin(lo, p);
            hi = vmax(hi, p);
        }
        const Vec3 mid = (lo + hi) * 0.5, half = (hi - lo) * 0.5;
        std::vector<CurveRecord> curves(2);
        // k runs to 40 inclusive, giving 41 points from one box corner to the opposite one; k = 20
        // is the box centre. Most such points need not lie on the model, so the run has to bring
        // the curve to the surface.
        for (int k = 0; k <= 40; ++k) curves[0].points.push_back(lo + (hi - lo) * (k / 40.0));
        // Stops at 39 because k = 40 would be the angle 2 pi, the first point again. The `closed`
        // flag joins the last point to the first instead.
        for (int k = 0; k < 40; ++k) {
            const double a = 2.0 * std::numbers::pi * k / 40.0;
            curves[1].points.push_back(mid + Vec3{half.x * std::cos(a), half.y * std::sin(a), 0.0});
        }
        curves[1].closed = 1;
        // One curve is left lockable and the other is not, so a single run covers both settings.
        curves[1].unlocked = 1;
        PreprocessOptions options;
        options.edge_angle = 30.0;
        options.length_scale = target_length(input, work);
        options.work_triangles = work;
        options.curves = curves;
        const auto run = [&](std::size_t threads) {
            // The result is made inside the callback but needed after it, so an optional holds its
            // place until the callback has filled it.
            std::optional<Result<WorkSurface>> out;
            parallel::with_thread_count(threads, [&] { out = make_preprocessor(false)->run_preprocessor(input, options); });
            return std::move(*out);
        };
        const Result<WorkSurface> one = run(1);
        ASSERT_TRUE(one) << one.error().text();
        const WorkSurface& s = *one;
        EXPECT_EQ(testing::manifold_fault(s.mesh), "");
        // A factor of two either way is allowed: for 5000 wanted triangles, 2501 to 9999 pass.
        EXPECT_GT(s.mesh.triangles.size(), work / 2);
        EXPECT_LT(s.mesh.triangles.size(), work * 2);
        EXPECT_EQ(fault_of(s, curves), "");
        EXPECT_FALSE(s.curve_segments.empty());
        if (name == "mushroom") {
            EXPECT_FALSE(s.hard_edges.empty());  // its border
        }
        if (name == "fandisk") {
            EXPECT_FALSE(s.angle_edges.empty());
        }
        // The eight-thread run must equal the one-thread run exactly, so results may not depend on
        // how work is divided.
        const Result<WorkSurface> eight = run(8);
        ASSERT_TRUE(eight);
        EXPECT_TRUE(same_surface(s, *eight));
    }
}

// A driver preprocessing one input at several work sizes prepares it once:
// a run on the prepared input is the run on the mesh, a second run at the
// same size is the first again, and a smaller size after it (decimated
// further from the kept copy) still makes a sound work mesh of its size, the
// same on one thread and on eight; a run at that smaller size again takes
// the copy the first decimated further.
TEST(Preprocessing, RunsOnAPreparedInputShareItsDecimatedCopy) {
    const TriMesh input = testing::load_mesh("fandisk");  // 12,946 triangles: decimated for both sizes
    const bool small = testing::sanitized_build();
    const uint64_t larger = small ? 1200 : 3000;
    const uint64_t smaller = larger / 2;
    PreprocessOptions options;
    options.edge_angle = 30.0;
    options.length_scale = target_length(input, larger);
    options.work_triangles = larger;
    const FullPreprocessor preprocessor;

    auto prepared = prepare_preprocess_input(input, options);
    ASSERT_TRUE(prepared) << prepared.error().text();
    const auto first = preprocessor.run_prepared(*prepared, options);
    ASSERT_TRUE(first) << first.error().text();
    // Starts from the mesh itself, giving a reference that owes nothing to `prepared`.
    const auto plain = preprocessor.run_preprocessor(input, options);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(same_surface(*first, *plain));
    ASSERT_EQ(prepared->decimated.size(), 1u);
    const auto again = preprocessor.run_prepared(*prepared, options);
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_surface(*first, *again));
    // Still one entry: the repeated run found the kept copy and did not add another.
    EXPECT_EQ(prepared->decimated.size(), 1u);

    // Only the triangle count changes. `length_scale` stays the one computed for the larger size.
    PreprocessOptions less = options;
    less.work_triangles = smaller;
    const auto run_smaller = [&](std::size_t threads) {
        std::optional<Result<WorkSurface>> out;
        parallel::with_thread_count(threads, [&] {
            // Preparing inside the callback puts that step under the chosen thread count too, and
            // gives each call its own input with no copies kept from an earlier call.
            auto fresh = prepare_preprocess_input(input, options);
            if (!fresh) return;
            (void)preprocessor.run_prepared(*fresh, options);
            // Must come after the run at the larger size, which leaves the copy that this one
            // decimates further.
            out = preprocessor.run_prepared(*fresh, less);
        });
        return std::move(*out);
    };
    const auto one = run_smaller(1);
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_EQ(testing::manifold_fault(one->mesh), "");
    EXPECT_EQ(fault_of(*one, {}), "");
    EXPECT_FALSE(one->angle_edges.empty());
    // Relative miss from the wanted count: 1600 triangles for 1500 give about 0.067. The limit of
    // 0.15 admits counts between 1275 and 1725, far tighter than the factor of two used for the
    // other models.
    const double off = static_cast<double>(one->mesh.triangles.size()) / static_cast<double>(smaller) - 1.0;
    EXPECT_LT(std::fabs(off), 0.15) << one->mesh.triangles.size();
    const auto eight = run_smaller(8);
    ASSERT_TRUE(eight);
    EXPECT_TRUE(same_surface(*one, *eight));

    // Without hard edges found by angle both sizes start from the same
    // copy; a second run at the smaller size takes the copy that the first
    // decimated further, and is the first run again.
    PreprocessOptions plain_larger = options;
    plain_larger.edge_angle.reset();
    PreprocessOptions plain_smaller = plain_larger;
    plain_smaller.work_triangles = smaller;
    auto kept = prepare_preprocess_input(input, plain_larger);
    ASSERT_TRUE(kept);
    (void)preprocessor.run_prepared(*kept, plain_larger);
    const auto smaller_first = preprocessor.run_prepared(*kept, plain_smaller);
    // Two sizes have run, yet there is one first-stage copy, so both started from it. The further
    // decimated mesh is kept in a list of its own.
    ASSERT_EQ(kept->decimated.size(), 1u);
    ASSERT_EQ(kept->decimated_further.size(), 1u);
    const auto smaller_again = preprocessor.run_prepared(*kept, plain_smaller);
    ASSERT_TRUE(smaller_first && smaller_again);
    EXPECT_EQ(kept->decimated_further.size(), 1u);
    EXPECT_TRUE(same_surface(*smaller_first, *smaller_again));
}

// An open tube of radius 1 along z from 0 to 4.
TriMesh open_cylinder(int around, int along) {
    TriMesh m;
    for (int j = 0; j <= along; ++j)
        for (int i = 0; i < around; ++i) {
            // The angle stops one step short of a full turn, so no ring repeats its first vertex.
            // Both divisions are done in double because the left operand already is one. `along`
            // must be at least 1.
            const double a = 2.0 * std::numbers::pi * i / around;
            m.positions.push_back({std::cos(a), std::sin(a), 4.0 * j / along});
        }
    // The modulo wraps the column, so the last quad of a ring uses the ring's first vertices and
    // the seam is closed: with 48 around, id(48, 0) is 0. Rows are not wrapped, which leaves the
    // two ends open as borders.
    auto id = [&](int i, int j) { return static_cast<uint32_t>(j * around + (i % around)); };
    for (int j = 0; j < along; ++j)
        for (int i = 0; i < around; ++i) {
            // Both triangles of a quad share the diagonal from (i, j) to (i + 1, j + 1) and run
            // counterclockwise seen from outside, so their normals point outward.
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

// The curve edges as a graph: vertex -> degree.
std::map<uint32_t, int> curve_degrees(const WorkSurface& s) {
    // Vertices on no curve edge are absent from the map. In an open chain the two ends have degree
    // 1 and the rest 2; in a closed loop each has 2; a branch shows up as 3 or more.
    std::map<uint32_t, int> degree;
    for (const CurveEdge& c : s.curve_edges) {
        ++degree[c.edge.first];
        ++degree[c.edge.second];
    }
    return degree;
}

double curve_edge_length(const WorkSurface& s) {
    double sum = 0.0;
    for (const CurveEdge& c : s.curve_edges) sum += distance(s.mesh.positions[c.edge.first], s.mesh.positions[c.edge.second]);
    return sum;
}

TEST(Preprocessing, AnOpenCurveAroundACylinderIsFollowedWithoutGaps) {
    const TriMesh tube = open_cylinder(48, 32);
    // Three quarters of a turn at mid-height, after a one-point curve that is skipped.
    std::vector<CurveRecord> curves(2);
    curves[0].points = {{1, 0, 1}};
    for (int k = 0; k <= 60; ++k) {
        const double a = 1.5 * std::numbers::pi * k / 60.0;
        // The radius 1.05 places the points slightly off the tube, whose radius is 1, so the curve
        // must be projected. The expected length is therefore taken at radius 1: 1.5 pi, about
        // 4.71.
        curves[1].points.push_back({1.05 * std::cos(a), 1.05 * std::sin(a), 2.0});
    }
    const double arc = 1.5 * std::numbers::pi;
    for (const uint8_t unlocked : {uint8_t{0}, uint8_t{1}}) {
        curves[1].unlocked = unlocked;
        PreprocessOptions options;
        options.curves = curves;
        options.work_triangles = testing::sanitized_build() ? 1200 : 3000;
        options.length_scale = target_length(tube, options.work_triangles);
        const auto r = run_full_preprocessing(FullPreprocessor{}, tube, options);
        ASSERT_TRUE(r) << r.error().text();
        const WorkSurface& s = *r;
        EXPECT_EQ(fault_of(s, curves), "");
        EXPECT_EQ(testing::manifold_fault(s.mesh), "");
        EXPECT_EQ(s.curve_gaps, 0u);
        ASSERT_FALSE(s.curve_segments.empty());
        // Segments name their curve by its index in the input list. The skipped one-point curve
        // keeps index 0, so each segment here must say 1.
        EXPECT_EQ(s.segment_curves, std::vector<uint32_t>(s.curve_segments.size(), 1));
        ASSERT_FALSE(s.curve_edges.empty());
        for (const CurveEdge& c : s.curve_edges) EXPECT_EQ(c.curve, 1u);
        // One unbroken chain: two ends, every other vertex on two curve edges.
        int ends = 0;
        for (const auto& [v, d] : curve_degrees(s)) {
            EXPECT_LE(d, 2) << v;
            ends += d == 1;
            EXPECT_NEAR(s.mesh.positions[v].z, 2.0, 0.3) << v;
        }
        EXPECT_EQ(ends, 2);
        EXPECT_NEAR(curve_edge_length(s), arc, 0.1 * arc);
        // Locked exactly when the curve's `unlocked` flag is clear.
        EXPECT_EQ(s.locked_curve_edges.size(), unlocked ? 0u : s.curve_edges.size());
        EXPECT_TRUE(s.sharp_curve_edges.empty());
    }
}

TEST(Preprocessing, AClosedSquareOnAPlateIsALoopOfCurveEdges) {
    const TriMesh plate = testing::flat_grid(24, 24, false, 0.5);
    std::vector<CurveRecord> curves(1);
    // Four corners make only three sides; the fourth, from the last point back to the first, comes
    // from `closed`.
    curves[0].points = {{3.1, 3.2, 0}, {8.9, 3.2, 0}, {8.9, 8.7, 0}, {3.1, 8.7, 0}};
    curves[0].closed = 1;
    curves[0].sharp = 1;
    PreprocessOptions options;
    options.curves = curves;
    options.work_triangles = testing::sanitized_build() ? 800 : 2000;
    options.length_scale = target_length(plate, options.work_triangles);
    const auto r = run_full_preprocessing(FullPreprocessor{}, plate, options);
    ASSERT_TRUE(r) << r.error().text();
    const WorkSurface& s = *r;
    EXPECT_EQ(fault_of(s, curves), "");
    EXPECT_EQ(s.curve_gaps, 0u);
    ASSERT_FALSE(s.curve_segments.empty());
    // The last segment must end where the first starts, so the closing side was followed as well.
    EXPECT_LT(distance(s.curve_segments.back().end, s.curve_segments.front().start), 1e-12);
    const auto degrees = curve_degrees(s);
    ASSERT_FALSE(degrees.empty());
    // No vertex of degree 1 means the loop has no loose end, and none above 2 means it does not
    // branch.
    for (const auto& [v, d] : degrees) EXPECT_EQ(d, 2) << v;
    // The sides are 8.9 - 3.1 = 5.8 and 8.7 - 3.2 = 5.5, so the perimeter is 22.6 and the
    // tolerance 2.26.
    const double perimeter = 2.0 * (5.8 + 5.5);
    EXPECT_NEAR(curve_edge_length(s), perimeter, 0.1 * perimeter);  // corners may be rounded by an edge
    EXPECT_EQ(s.sharp_curve_edges.size(), s.curve_edges.size());
    // `unlocked` was left at its default, so the curve's edges are expected to be locked as well
    // as sharp.
    EXPECT_EQ(s.locked_curve_edges.size(), s.curve_edges.size());
}

}  // namespace
}  // namespace quorvane
