/*
 * Turns the gap between a target mesh and a source mesh into a texture of signed heights, measured
 * along the target's interpolated normals. After validation, one pass gives texels to the
 * triangles whose texture area holds their centres, and a second pass, which needs the first one's
 * mask, gives nearby empty texels to the closest triangle edge. Both passes only produce job
 * lists; the heights come later, when the lists are split into chunks and each thread casts rays
 * against a bounding volume hierarchy of the source. A texel appears in at most one job, so the
 * threads share the height array without locks.
 */
#include "bake/height_bake.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include "core/release.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "remesher/quad_layout/piece_workers.hpp"

namespace quorvane {

namespace {

// A texel whose centre lies in a target triangle, with the centre's weights.
struct CoveredJob {
    double w0 = 0.0;
    double w1 = 0.0;
    // Row-major index y * width + x: in a texture 8 wide, column 3 of row 2 is texel 19.
    uint32_t texel = 0;
    uint32_t triangle = 0;
};

// A texel outside every triangle but within the margin of one: the weights of
// the nearest boundary point q, the distance to it in texels, and the weights
// of the texel centre (outside the triangle, not clamped).
struct MarginJob {
    double q0 = 0.0;
    double q1 = 0.0;
    double distance = 0.0;
    double w0 = 0.0;
    double w1 = 0.0;
    uint32_t texel = 0;
    uint32_t triangle = 0;
};

// A target triangle in texel space, with twice its signed area; none when the
// area is not finite or too small to claim anything.
struct TexelTriangle {
    std::array<Vec2, 3> p;
    double a2 = 0.0;
};

// Texture coordinates are only scaled, not flipped or wrapped, so row 0 lies at v = 0 and parts
// outside [0, 1] fall off the texture.
std::optional<TexelTriangle> texel_triangle(const TriangleUvs& uv, double width, double height) {
    TexelTriangle tri;
    for (int c = 0; c < 3; ++c) tri.p[c] = {uv[c][0] * width, uv[c][1] * height};
    const auto& [p0, p1, p2] = tri.p;
    tri.a2 = (p2.y - p0.y) * (p1.x - p0.x) - (p2.x - p0.x) * (p1.y - p0.y);
    // The finite test is needed on its own, since a NaN area compares false with 1e-12 and would
    // pass. Both passes skip a triangle without a value here, which keeps texel_weights from
    // dividing by zero.
    if (!std::isfinite(tri.a2) || std::abs(tri.a2) < 1e-12) return std::nullopt;
    return tri;
}

// Barycentric weights (w0, w1) of point c.
Vec2 texel_weights(const TexelTriangle& tri, const Vec2& c) {
    const auto& [p0, p1, p2] = tri.p;
    // Dividing by the signed area cancels the winding, so inside points get positive weights
    // either way round. For (0,0), (4,0), (0,4) the area term is 16, and the centre (0.5, 0.5)
    // gets 12/16 = 0.75 and 2/16 = 0.125, leaving 0.125 for the third corner.
    return {((p1.x - c.x) * (p2.y - c.y) - (p2.x - c.x) * (p1.y - c.y)) / tri.a2,
            ((p2.x - c.x) * (p0.y - c.y) - (p0.x - c.x) * (p2.y - c.y)) / tri.a2};
}

// Columns or rows [lo, hi) of the texels whose span meets [from, to], within
// [0, count).
std::pair<uint64_t, uint64_t> texel_span(double from, double to, uint64_t count) {
    // A plain cast of a negative or oversized double to uint64_t is undefined, hence the
    // saturating conversion. Only the upper end is cut to `count`: 2.3 to 5.1 gives [2, 6), while
    // 9.2 to 11 with a count of 8 gives [9, 8), which the callers' loops treat as empty.
    return {saturate_u64(std::floor(from)), std::min(saturate_u64(std::ceil(to)), count)};
}

struct TexelBox {
    uint64_t x0, x1, y0, y1;
};

// `widen` is in texels and grows the box on all four sides: zero when claiming, the margin when
// looking for texels around a triangle. The box is only a first filter, and the callers still test
// each texel.
TexelBox texel_box(const TexelTriangle& tri, double widen, uint64_t width, uint64_t height) {
    const auto& [p0, p1, p2] = tri.p;
    const auto [x0, x1] = texel_span(std::fmin(p0.x, std::fmin(p1.x, p2.x)) - widen,
                                     std::fmax(p0.x, std::fmax(p1.x, p2.x)) + widen, width);
    const auto [y0, y1] = texel_span(std::fmin(p0.y, std::fmin(p1.y, p2.y)) - widen,
                                     std::fmax(p0.y, std::fmax(p1.y, p2.y)) + widen, height);
    return {x0, x1, y0, y1};
}

Vec2 texel_centre(uint64_t x, uint64_t y) { return {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5}; }

struct Claims {
    std::vector<uint8_t> mask;  // 1 where a triangle claimed the texel
    std::vector<CoveredJob> jobs;
};

// First pass: the first triangle in index order whose texel-space area holds a
// texel centre owns the texel.
Claims claim_texels(const BakeTarget& target, uint64_t width, uint64_t height) {
    Claims claims;
    // The product cannot overflow, because validate_bake has already bounded the texel count.
    claims.mask.assign(width * height, 0);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    for (uint32_t t = 0; t < target.triangles.size(); ++t) {
        const auto tri = texel_triangle(target.uvs[t], w, h);
        if (!tri) continue;
        const TexelBox box = texel_box(*tri, 0.0, width, height);
        for (uint64_t y = box.y0; y < box.y1; ++y)
            for (uint64_t x = box.x0; x < box.x1; ++x) {
                const Vec2 weights = texel_weights(*tri, texel_centre(x, y));
                // The small slack lets a centre on an edge shared by two triangles count as inside
                // despite rounding, instead of being missed by both. If both accept it, the mask
                // leaves it with the first.
                const bool inside = weights.x >= -1e-9 && weights.y >= -1e-9 && weights.x + weights.y <= 1.000000001;
                const uint64_t texel = y * width + x;
                if (!inside || claims.mask[texel] != 0) continue;
                claims.mask[texel] = 1;
                claims.jobs.push_back({weights.x, weights.y, static_cast<uint32_t>(texel), t});
            }
    }
    return claims;
}

// Second pass: every unclaimed texel within `margin` texels of a triangle's
// boundary goes to the triangle whose boundary is nearest, the earlier one on
// ties; the jobs come sorted by texel.
std::vector<MarginJob> margin_texels(const BakeTarget& target, const std::vector<uint8_t>& mask, uint64_t width,
                                     uint64_t height, uint64_t margin) {
    const double m = static_cast<double>(margin);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    // Keyed by texel, so storage grows with the texels in the margin and not with the whole
    // texture.
    edge_keys::KeyTable<MarginJob> nearest;
    std::vector<uint32_t> texels;  // the keys of `nearest`, in the order they entered
    for (uint32_t t = 0; t < target.triangles.size(); ++t) {
        const auto tri = texel_triangle(target.uvs[t], w, h);
        if (!tri) continue;
        const TexelBox box = texel_box(*tri, m, width, height);
        for (uint64_t y = box.y0; y < box.y1; ++y)
            for (uint64_t x = box.x0; x < box.x1; ++x) {
                const uint64_t texel = y * width + x;
                if (mask[texel] != 0) continue;
                const Vec2 c = texel_centre(x, y);
                double best = std::numeric_limits<double>::infinity();
                Vec2 q;
                for (int i = 0; i < 3; ++i) {
                    const Vec2& a = tri->p[i];
                    const Vec2 e = tri->p[(i + 1) % 3] - a;
                    // Projects the centre on the edge and clamps to its ends. With a = (0,0), e =
                    // (4,0) and c = (5,1), 20/16 = 1.25 becomes 1, so the nearest point is the
                    // corner (4,0). The 1e-300 floor rules out a division by zero.
                    const double s = std::fmax(0.0, std::fmin(1.0, dot(c - a, e) / std::fmax(squared_norm(e), 1e-300)));
                    const Vec2 on_edge = a + s * e;
                    const double d = std::hypot(c.x - on_edge.x, c.y - on_edge.y);
                    if (d < best) {
                        best = d;
                        q = on_edge;
                    }
                }
                // The widened box has square corners but the margin is round: with a margin of 2,
                // a texel 2 off a corner both ways is about 2.83 away and is dropped. The negated
                // form also drops a `best` that stayed infinite.
                if (!(best <= m)) continue;
                bool inserted = false;
                MarginJob& entry = nearest.get_or_insert(texel, inserted);
                // `inserted` must be tested first, as a new entry holds no measured distance yet.
                // The `<=` is what keeps the earlier triangle on a tie.
                if (!inserted && entry.distance <= best) continue;
                if (inserted) texels.push_back(static_cast<uint32_t>(texel));
                // Both sets of weights refer to this triangle, so their difference is the step
                // from the texel centre to its boundary, which measure_margin extends inwards.
                const Vec2 wq = texel_weights(*tri, q);
                const Vec2 wc = texel_weights(*tri, c);
                entry = {wq.x, wq.y, best, wc.x, wc.y, static_cast<uint32_t>(texel), t};
            }
    }
    // A texel enters the list only on insertion, so there are no duplicates, and sorting makes the
    // job order independent of the order in which triangles reached the texels.
    std::sort(texels.begin(), texels.end());
    std::vector<MarginJob> jobs;
    jobs.reserve(texels.size());
    for (const uint32_t texel : texels) jobs.push_back(*nearest.find(texel));
    return jobs;
}

// The height of a margin texel: the line through the inner point and the
// boundary point q continued by the same step beyond q.
TexelHeight measure_margin(const BakeContext& context, const MarginJob& job) {
    const TexelHeight at_q = measure_texel_height(context, job.triangle, job.q0, job.q1);
    // Limits the step to one texel. At distance 3, k is 1/3 and the inner point lies one texel
    // past q, on the side away from the centre; at 0.5, k is 1 and the step is half a texel. The
    // floor keeps a zero distance from giving NaN.
    const double k = std::fmin(job.distance, 1.0) / std::fmax(job.distance, 1e-12);
    const TexelHeight inner = measure_texel_height(context, job.triangle, job.q0 + (job.q0 - job.w0) * k,
                                                   job.q1 + (job.q1 - job.w1) * k);
    // With 2.0 at q and 1.5 at the inner point the result is 2.5. Being extrapolated, it can
    // exceed the reach: q at +reach and inner at -reach give three times the reach.
    return {(at_q.height - inner.height) + at_q.height, at_q.astray};
}

// Measures jobs [0, covered + margin) in consecutive chunks of `chunk` jobs,
// one thread per chunk, all started before any is joined; each job writes its
// own texel. Gives the number of astray covered jobs. A failure on a thread,
// or a thread that cannot be started, is thrown after every started thread
// has ended.
uint64_t measure_chunks(const BakeContext& context, const std::vector<CoveredJob>& covered,
                        const std::vector<MarginJob>& margin, uint64_t chunk, std::vector<float>& heights) {
    const uint64_t jobs = covered.size() + margin.size();
    // Rounds up, so `chunk` must not be zero: 10 jobs in chunks of 4 make three chunks of 4, 4 and
    // 2.
    const uint64_t chunks = (jobs + chunk - 1) / chunk;
    // One slot per chunk for counts and failures, so no two threads write the same element.
    std::vector<uint64_t> astray(chunks, 0);
    std::vector<std::exception_ptr> failures(chunks);
    auto run = [&](uint64_t c) {
        try {
            const uint64_t end = std::min(jobs, (c + 1) * chunk);
            for (uint64_t i = c * chunk; i < end; ++i) {
                // One index runs over both lists, covered jobs first, so a chunk may straddle the
                // boundary.
                if (i < covered.size()) {
                    const CoveredJob& job = covered[i];
                    const TexelHeight m = measure_texel_height(context, job.triangle, job.w0, job.w1);
                    heights[job.texel] = m.height;
                    astray[c] += m.astray ? 1 : 0;
                } else {
                    const MarginJob& job = margin[i - covered.size()];
                    heights[job.texel] = measure_margin(context, job).height;
                }
            }
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is stored
            // here; the rest of that chunk stays unmeasured.
            failures[c] = std::current_exception();
        }
    };
    {
        // The inner scope is the join: jthread joins in its destructor, both at the closing brace
        // and when starting a thread throws. Everything `run` refers to is declared outside and
        // outlives the threads.
        std::vector<std::jthread> threads;
        threads.reserve(chunks);
        for (uint64_t c = 0; c < chunks; ++c) threads.emplace_back(run, c);
    }
    // If several chunks failed, the one with the lowest index is reported.
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    uint64_t total = 0;
    for (const uint64_t a : astray) total += a;
    return total;
}

Status validate_bake(const BakeTarget& target, const TriMesh& source, uint64_t width, uint64_t height,
                     double reach) {
    if (width == 0 || height == 0) return fail(LibraryError::invalid_parameters("a texture of no size"));
    // Dividing instead of multiplying avoids overflow, and relies on the zero check above. With a
    // limit of 100 and a height of 7, widths up to 14 pass.
    if (width > kMostBakeTexels / height)
        return fail(LibraryError::invalid_parameters("a texture of " + format_count(width) + " x " +
                                                     format_count(height) + " texels is larger than the " +
                                                     format_count(kMostBakeTexels) + " texels a bake takes"));
    if (!(std::isfinite(reach) && reach > 0.0))
        return fail(LibraryError::invalid_parameters("reach " + format_number(reach) + " is not positive"));
    // The later passes index these arrays in parallel without bounds checks, so the sizes and the
    // vertex indices below must be settled here.
    if (target.normals.size() != target.positions.size() || target.uvs.size() != target.triangles.size())
        return fail(LibraryError::invalid_parameters(
            format_count(target.normals.size()) + " normals for " + format_count(target.positions.size()) +
            " vertices, " + format_count(target.uvs.size()) + " sets of texture coordinates for " +
            format_count(target.triangles.size()) + " triangles"));
    for (const Triangle& tri : target.triangles)
        for (const uint32_t v : tri)
            if (v >= target.positions.size())
                return fail(LibraryError::invalid_mesh("a triangle of the target names a vertex it does not have"));
    return validate_tri_mesh(source);
}

}  // namespace

// Casts one ray out along the normal and one in against it, and takes the nearer hit, positive
// outwards and negative inwards. Only when both miss does it fall back on the closest source
// point, and then it reports the texel as astray. The weights are not range checked, because
// margin jobs may pass a point outside the triangle.
TexelHeight measure_texel_height(const BakeContext& context, uint32_t t, double w0, double w1) {
    const double w2 = (1.0 - w0) - w1;
    const Triangle& tri = context.triangles[t];
    const Vec3 p = w0 * context.positions[tri[0]] + w1 * context.positions[tri[1]] + w2 * context.positions[tri[2]];
    Vec3 n = w0 * context.normals[tri[0]] + w1 * context.normals[tri[1]] + w2 * context.normals[tri[2]];
    const double f = 1.0 / std::sqrt(squared_norm(n));
    // Normals that cancel to zero give an infinite f, infinite ones give 0 or NaN; none yields a
    // direction, so the texel gets height 0 and counts as astray.
    if (!(std::isfinite(f) && f > 0.0)) return {0.0f, true};
    n *= f;

    const RayHit out = bvh_raycast_back(*context.source, p, n, context.reach);
    const RayHit in = bvh_raycast_front(*context.source, p, -n, context.reach);
    // Hits at 0.5 outwards and 0.2 inwards give -0.2; equal distances go to the outward hit.
    if (out.found && in.found) return {static_cast<float>(out.t <= in.t ? out.t : -in.t), false};
    if (out.found) return {static_cast<float>(out.t), false};
    if (in.found) return {static_cast<float>(-in.t), false};

    const ClosestPointHit closest = bvh_closest_point(*context.source, p);
    // Keeps only the part of the offset along the normal, then clamps it so a far-off point cannot
    // exceed what a ray could have measured: with a reach of 1, an offset of 3 becomes 1.
    double s = closest.found ? dot(n, closest.point - p) : 0.0;
    if (s < -context.reach) s = -context.reach;
    if (s > context.reach) s = context.reach;
    return {static_cast<float>(s), true};
}

uint64_t bake_thread_count() {
    // hardware_concurrency may return 0 when the count is unknown, which would otherwise make the
    // minimum 0.
    const uint64_t hardware = std::max<uint64_t>(std::thread::hardware_concurrency(), 1);
    return std::min(worker_thread_count(), hardware);
}

Result<BakeOutcome> bake_height_map(const BakeTarget& target, const TriMesh& source, uint64_t width, uint64_t height,
                                    double reach, uint64_t margin, uint64_t threads) {
    if (auto valid = validate_bake(target, source, width, height, reach); !valid) return fail(valid.error());

    Claims claims = claim_texels(target, width, height);
    std::vector<MarginJob> margin_jobs;
    if (margin > 0) margin_jobs = margin_texels(target, claims.mask, width, height, margin);
    // The mask has served both passes, so its memory is given back before the hierarchy is built;
    // claims.jobs is still needed below.
    release_storage(claims.mask);

    BakeOutcome outcome;
    outcome.width = width;
    outcome.height = height;
    outcome.covered = claims.jobs.size();
    // NaN marks texels that no job writes, which tells them apart from a real height of 0.
    outcome.heights.assign(width * height, std::numeric_limits<float>::quiet_NaN());

    const Bvh bvh = build_tri_mesh_bvh(source);
    // The context holds a pointer to `bvh`, which therefore has to outlive the measuring.
    const BakeContext context{target.positions, target.normals, target.triangles, &bvh, reach};
    const uint64_t jobs = claims.jobs.size() + margin_jobs.size();
    if (jobs == 0) return outcome;
    // Zero threads is treated as one, and there are never more than there are jobs. Rounding the
    // chunk up can use fewer threads than asked: 9 jobs for 6 threads make chunks of 2, hence 5
    // threads.
    const uint64_t used = std::max<uint64_t>(1, std::min(threads, jobs));
    const uint64_t chunk = std::max<uint64_t>(1, (jobs + used - 1) / used);
    outcome.astray = measure_chunks(context, claims.jobs, margin_jobs, chunk, outcome.heights);

    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    auto widen = [&](uint32_t texel) {
        const float value = outcome.heights[texel];
        // A NaN height is left out of the range, so low and high come from actual numbers.
        if (std::isnan(value)) return;
        low = std::min(low, value);
        high = std::max(high, value);
    };
    // Walking the jobs instead of the texture visits just the texels that were measured; margin
    // texels widen the range too, though they count in neither `covered` nor `astray`.
    for (const CoveredJob& job : claims.jobs) widen(job.texel);
    for (const MarginJob& job : margin_jobs) widen(job.texel);
    outcome.low = low;
    outcome.high = high;
    return outcome;
}

}  // namespace quorvane
