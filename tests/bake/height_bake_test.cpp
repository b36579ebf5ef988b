// The height bake: its checks and messages, which triangle owns a texel, the
// heights along the normal and their fallback, the margin continued beyond the
// charts, and the same texture on one thread as on eight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "bake/height_bake.hpp"

namespace quorvane {
namespace {

// A flat target square [0, 1]^2 at z = 0 (normals +z) whose texture
// coordinates are the square scaled into [lo, hi]^2.
struct FlatTarget {
    std::vector<Vec3> positions{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Vec3> normals{4, Vec3{0, 0, 1}};
    std::vector<Triangle> triangles{{0, 1, 2}, {0, 2, 3}};
    std::vector<TriangleUvs> uvs;

    explicit FlatTarget(double lo = 0.0, double hi = 1.0) {
        auto uv = [&](const Vec3& p) { return std::array<double, 2>{lo + (hi - lo) * p.x, lo + (hi - lo) * p.y}; };
        for (const Triangle& t : triangles) uvs.push_back({uv(positions[t[0]]), uv(positions[t[1]]), uv(positions[t[2]])});
    }

    BakeTarget view() const { return {positions, normals, triangles, uvs}; }
};

// The plane z = lift + slope * x over [-2, 3]^2, facing +z.
TriMesh lifted_plane(double lift, double slope = 0.0) {
    TriMesh mesh;
    for (const auto& [x, y] : {std::pair{-2.0, -2.0}, {3.0, -2.0}, {3.0, 3.0}, {-2.0, 3.0}})
        mesh.positions.push_back({x, y, lift + slope * x});
    mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    return mesh;
}

// A wavy height field over [-0.5, 1.5]^2 that crosses the target plane.
TriMesh wavy_surface() {
    TriMesh mesh;
    const int n = 24;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -0.5 + 2.0 * i / n, y = -0.5 + 2.0 * j / n;
            mesh.positions.push_back({x, y, 0.2 * std::sin(5 * x) * std::cos(4 * y)});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const auto v = [&](int a, int b) { return static_cast<uint32_t>(b * (n + 1) + a); };
            mesh.triangles.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            mesh.triangles.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    return mesh;
}

Result<BakeOutcome> bake(const BakeTarget& target, const TriMesh& source, uint64_t w, uint64_t h, double reach,
                         uint64_t margin = 0, uint64_t threads = 4) {
    return bake_height_map(target, source, w, h, reach, margin, threads);
}

TEST(HeightBake, UnitSquareOverALiftedCopy) {
    const FlatTarget target;
    const auto found = bake(target.view(), lifted_plane(0.5), 8, 8, 1.0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->covered, 64u);
    EXPECT_EQ(found->astray, 0u);
    EXPECT_EQ(found->heights, std::vector<float>(64, 0.5f));
    EXPECT_EQ(found->low, 0.5f);
    EXPECT_EQ(found->high, 0.5f);

    // Beyond the reach every texel falls back to the clamped closest distance.
    const auto astray = bake(target.view(), lifted_plane(0.5), 8, 8, 0.4);
    ASSERT_TRUE(astray.has_value());
    EXPECT_EQ(astray->astray, 64u);
    EXPECT_EQ(astray->heights, std::vector<float>(64, 0.4f));

    // Below the target, the height is negative; a source through the point
    // itself is no hit.
    const auto below = bake(target.view(), lifted_plane(-0.25), 4, 4, 1.0);
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(below->heights, std::vector<float>(16, -0.25f));
    const auto through = bake(target.view(), lifted_plane(0.0), 4, 4, 1.0);
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(through->astray, 16u);
}

TEST(HeightBake, RefusesBadParameters) {
    const FlatTarget target;
    const TriMesh source = lifted_plane(0.5);
    FlatTarget short_normals;
    short_normals.normals.pop_back();
    FlatTarget bad_index;
    bad_index.triangles[1][2] = 4;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        BakeTarget target;
        TriMesh source;
        uint64_t w, h;
        double reach;
        const char* text;
    } cases[] = {
        {target.view(), source, 0, 8, 1.0, "invalid parameters: a texture of no size"},
        {target.view(), source, 8, 0, nan, "invalid parameters: a texture of no size"},
        {target.view(), source, 8193, 8192, 1.0,
         "invalid parameters: a texture of 8193 x 8192 texels is larger than the 67108864 texels a bake takes"},
        {target.view(), source, 8, 8, 0.0, "invalid parameters: reach 0 is not positive"},
        {target.view(), source, 8, 8, -2.5, "invalid parameters: reach -2.5 is not positive"},
        {target.view(), source, 8, 8, nan, "invalid parameters: reach NaN is not positive"},
        {target.view(), source, 8, 8, inf, "invalid parameters: reach inf is not positive"},
        {short_normals.view(), source, 8, 8, 1.0,
         "invalid parameters: 3 normals for 4 vertices, 2 sets of texture coordinates for 2 triangles"},
        {bad_index.view(), source, 8, 8, 1.0, "invalid mesh: a triangle of the target names a vertex it does not have"},
        {target.view(), TriMesh{}, 8, 8, 1.0, "invalid mesh: mesh has no triangles"},
    };
    for (const Case& c : cases) {
        const auto outcome = bake(c.target, c.source, c.w, c.h, c.reach);
        ASSERT_FALSE(outcome.has_value()) << c.text;
        EXPECT_EQ(outcome.error().text(), c.text);
    }
    // The largest texture passes the checks (a source error shows it got there).
    const auto largest = bake(target.view(), TriMesh{}, 8192, 8192, 1.0);
    EXPECT_EQ(largest.error().text(), "invalid mesh: mesh has no triangles");
}

TEST(HeightBake, EarlierTriangleOwnsSharedTexels) {
    // A second copy of the square, ten above the first, over the same texture
    // coordinates, and a triangle squeezed to one texture point.
    FlatTarget target;
    for (const Vec3 p : std::vector<Vec3>(target.positions)) target.positions.push_back(p + Vec3{0, 0, 10});
    target.normals.resize(8, Vec3{0, 0, 1});
    target.triangles.push_back({4, 5, 6});
    target.triangles.push_back({4, 6, 7});
    target.uvs.push_back(target.uvs[0]);
    target.uvs.push_back(target.uvs[1]);
    target.triangles.push_back({0, 1, 2});
    target.uvs.push_back({{{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}});
    const auto outcome = bake(target.view(), lifted_plane(0.5), 8, 8, 1.0);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->covered, 64u);
    EXPECT_EQ(outcome->heights, std::vector<float>(64, 0.5f));
}

TEST(HeightBake, NothingClaimedLeavesNaNAndStartsNoWork) {
    // The square's coordinates lie outside the texture.
    const FlatTarget target(2.0, 3.0);
    const auto outcome = bake(target.view(), lifted_plane(0.5), 4, 4, 1.0, 2);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->covered, 0u);
    EXPECT_EQ(outcome->low, 0.0f);
    EXPECT_EQ(outcome->high, 0.0f);
    for (const float h : outcome->heights) EXPECT_TRUE(std::isnan(h));
}

TEST(HeightBake, ZeroNormalIsAstrayAtHeightZero) {
    FlatTarget target;
    target.normals.assign(4, Vec3{0, 0, 0});
    const auto outcome = bake(target.view(), lifted_plane(0.5), 2, 2, 1.0);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->astray, 4u);
    EXPECT_EQ(outcome->heights, std::vector<float>(4, 0.0f));
}

TEST(HeightBake, MarginContinuesTheHeightsBeyondTheChart) {
    // Texture coordinates [4.5, 11.5] / 16: texel centres 4.5 to 11.5 are
    // covered, the centre of column 3 lies one texel outside, column 2 two.
    // Over the plane z = 0.5 + 0.25 x the heights are linear in x, so the
    // continuation is exact within one texel of the border and stops one
    // texel beyond it.
    const FlatTarget target(4.5 / 16.0, 11.5 / 16.0);
    const TriMesh source = lifted_plane(0.5, 0.25);
    const auto at = [](const BakeOutcome& o, uint64_t x, uint64_t y) { return o.heights[y * o.width + x]; };
    const float one_texel_out = static_cast<float>(0.5 + 0.25 * (-1.0 / 7.0));

    const auto none = bake(target.view(), source, 16, 16, 2.0, 0);
    const auto one = bake(target.view(), source, 16, 16, 2.0, 1);
    const auto two = bake(target.view(), source, 16, 16, 2.0, 2);
    ASSERT_TRUE(none && one && two);
    for (const BakeOutcome* o : {&*none, &*one, &*two}) {
        EXPECT_EQ(o->covered, 64u);
        EXPECT_EQ(o->astray, 0u);
        EXPECT_NEAR(at(*o, 8, 8), 0.5 + 0.25 * (4.0 / 7.0), 1e-6);
    }
    EXPECT_TRUE(std::isnan(at(*none, 3, 8)));
    EXPECT_NEAR(at(*one, 3, 8), one_texel_out, 1e-6);  // exactly one texel away: within the margin
    EXPECT_TRUE(std::isnan(at(*one, 2, 8)));
    EXPECT_TRUE(std::isnan(at(*one, 3, 3)));  // the corner is sqrt(2) away
    EXPECT_NEAR(at(*two, 2, 8), one_texel_out, 1e-6);
    // The corner texel is sqrt(2) from the square's corner: one texel beyond
    // it along the diagonal.
    EXPECT_NEAR(at(*two, 3, 3), 0.5 + 0.25 * (-1.0 / (7.0 * std::sqrt(2.0))), 1e-6);
    EXPECT_NEAR(at(*two, 12, 8), 0.5 + 0.25 * (8.0 / 7.0), 1e-6);
    EXPECT_NEAR(two->low, one_texel_out, 1e-6);
}

TEST(HeightBake, SameTextureOnOneThreadAsOnEight) {
    const FlatTarget target(0.1, 0.9);
    const TriMesh source = wavy_surface();
    const auto serial = bake(target.view(), source, 61, 47, 0.15, 3, 1);
    const auto threaded = bake(target.view(), source, 61, 47, 0.15, 3, 8);
    ASSERT_TRUE(serial && threaded);
    EXPECT_GT(serial->astray, 0u);
    EXPECT_LT(serial->astray, serial->covered);
    EXPECT_EQ(serial->covered, threaded->covered);
    EXPECT_EQ(serial->astray, threaded->astray);
    EXPECT_EQ(serial->low, threaded->low);
    EXPECT_EQ(serial->high, threaded->high);
    ASSERT_EQ(serial->heights.size(), threaded->heights.size());
    EXPECT_EQ(std::memcmp(serial->heights.data(), threaded->heights.data(), serial->heights.size() * sizeof(float)),
              0);
}

TEST(HeightBake, NearerSideWinsAndTiesGoOutward) {
    // Source sheets at 0.3 and -0.3, both facing +z: the forward ray meets the
    // upper one from behind, the backward ray the lower one from the front.
    TriMesh both = lifted_plane(0.3);
    TriMesh below = lifted_plane(-0.3);
    for (Triangle& t : below.triangles)
        for (uint32_t& v : t) v += 4;
    both.positions.insert(both.positions.end(), below.positions.begin(), below.positions.end());
    both.triangles.insert(both.triangles.end(), below.triangles.begin(), below.triangles.end());
    const FlatTarget target;
    const auto tie = bake(target.view(), both, 2, 2, 1.0);
    ASSERT_TRUE(tie.has_value());
    EXPECT_EQ(tie->heights, std::vector<float>(4, 0.3f));
    for (Vec3& p : both.positions)
        if (p.z < 0) p.z = -0.2;
    const auto nearer = bake(target.view(), both, 2, 2, 1.0);
    ASSERT_TRUE(nearer.has_value());
    EXPECT_EQ(nearer->heights, std::vector<float>(4, -0.2f));
}

TEST(HeightBake, ThreadsNeverExceedTheHardware) {
    const char* before = std::getenv("QUORVANE_THREADS");
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    const uint64_t hardware = std::max<uint64_t>(std::thread::hardware_concurrency(), 1);
    setenv("QUORVANE_THREADS", "100000", 1);
    EXPECT_EQ(bake_thread_count(), hardware);
    setenv("QUORVANE_THREADS", "1", 1);
    EXPECT_EQ(bake_thread_count(), 1u);
    if (kept) setenv("QUORVANE_THREADS", kept->c_str(), 1);
    else unsetenv("QUORVANE_THREADS");
}

}  // namespace
}  // namespace quorvane
