// The height bake: for every texel of a texture laid over a target mesh by the
// target's per-corner texture coordinates, the signed distance from the target
// to a source mesh along the target's interpolated normal, as a single-channel
// texture of 32-bit floats (a height map). Texels are claimed by the target
// triangles in texture space, optionally widened by a margin of texels around
// the charts, measured by rays into the source's hierarchy on threads of the
// bake's own, and written with a few counters. Behind quorvane_bake_height.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "math/vec2.hpp"
#include "math/vec3.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// The largest texture a bake takes, in texels (8192 x 8192): its heights,
// claim mask and texel jobs are held at once, about 40 bytes a texel.
inline constexpr uint64_t kMostBakeTexels = uint64_t{1} << 26;

// The texture coordinates (u, v) of corners 0, 1, 2 of one triangle.
using TriangleUvs = std::array<std::array<double, 2>, 3>;

// The target as the bake reads it; all four borrowed.
struct BakeTarget {
    std::span<const Vec3> positions;
    std::span<const Vec3> normals;  // one per vertex, of any length
    std::span<const Triangle> triangles;
    std::span<const TriangleUvs> uvs;  // per triangle, corners 0, 1, 2
};

struct BakeOutcome {
    std::vector<float> heights;  // width * height, by texel index y * width + x; NaN where nothing was measured
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t covered = 0;  // texels claimed by target triangles
    uint64_t astray = 0;   // covered texels whose height no ray found
    float low = 0.0f;      // smallest and largest height written; 0 when none was
    float high = 0.0f;
};

// What every measuring thread reads: the target, the source hierarchy and the
// reach.
struct BakeContext {
    std::span<const Vec3> positions;
    std::span<const Vec3> normals;
    std::span<const Triangle> triangles;
    const Bvh* source = nullptr;
    double reach = 0.0;
};

struct TexelHeight {
    float height = 0.0f;
    bool astray = false;  // no ray reached the source: the clamped closest-point distance
};

// The height at the point of target triangle t with barycentric weights
// (w0, w1) of corners 0 and 1.
TexelHeight measure_texel_height(const BakeContext& context, uint32_t t, double w0, double w1);

// The number of threads a bake measures on: QUORVANE_THREADS (or the hardware
// threads), never more than the hardware threads.
uint64_t bake_thread_count();

// Bakes the source's heights over the target into a width x height texture,
// searching `reach` along the normal, with a margin of `margin` texels around
// the charts (0 for none), measured on at most `threads` threads. Fails with
// the parameter and mesh messages of the bake; throws only on a broken
// invariant or when a thread cannot be started.
Result<BakeOutcome> bake_height_map(const BakeTarget& target, const TriMesh& source, uint64_t width, uint64_t height,
                                    double reach, uint64_t margin, uint64_t threads);

}  // namespace quorvane
