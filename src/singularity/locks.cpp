/*
 * Finds corners between neighbouring hard edges where the cross makes no quarter turn, and gives
 * them one. For each interior vertex it walks the closed ring of triangles, cuts the ring into
 * fans at the hard edges, and compares the cross with the two edges bounding a fan. Chosen
 * half-edges are only collected during this walk, so every corner is judged on the unchanged input
 * field. Then the angle field is built, all the jumps are changed, and a single solve over all
 * faces smooths the result before it is converted back.
 */
#include "singularity/locks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "mesh/edge_keys.hpp"
#include "singularity/angle_field.hpp"

namespace quorvane {
namespace {

// Bounds the walk round a vertex, which otherwise ends only at a border or back at its start. A
// ring of 64 triangles is still handled; one of 65 is skipped.
constexpr std::size_t kMostRing = 64;

// Half-edge h is corner h % 3 of triangle h / 3. Step 0 gives its tail, 1 its head and 2 the
// remaining corner: h = 7 with step 2 is corner 0 of triangle 2.
uint32_t corner_of(const TriMesh& mesh, uint32_t h, uint32_t step) {
    return mesh.triangles[h / 3][(h % 3 + step) % 3];
}

double corner_angle(const Vec3& v, const Vec3& a, const Vec3& b) {
    const Vec3 x = a - v, y = b - v;
    double ratio = dot(x, y) / std::sqrt(dot(x, x) * dot(y, y));
    // A zero-length side gives 0/0; it counts as a straight angle of pi so that NaN doesn't reach
    // the sum. The clamp below keeps a ratio rounded just past 1 inside the domain of acos.
    if (std::isnan(ratio)) ratio = -1.0;
    return std::acos(std::clamp(ratio, -1.0, 1.0));
}

}  // namespace

int32_t edge_quarter_turns(const TriangleFrames& frames, std::span<const Vec3> positions, uint32_t v,
                           std::span<const double> angles, uint32_t f, uint32_t w) {
    const Vec3 e = positions[w] - positions[v];
    const double theta = std::atan2(dot(e, frames.y_axis[f]), dot(e, frames.x_axis[f]));
    // With the edge at 100 degrees and the arm at 5, 95/90 rounds to 1. The result is not reduced
    // modulo 4.
    return round_to_i32((theta - angles[f]) / (std::numbers::pi / 2.0));
}

Result<CornerLocks> lock_curve_corners(const WorkSurface& surface, const CrossField& cross_field, double alignment) {
    CornerLocks out;
    if (surface.curve_segments.empty() || surface.hard_edges.empty()) {
        out.cross_field = cross_field;
        return out;
    }
    const EdgeKeySet hard = edge_key_set(surface.hard_edges), uncreased = edge_key_set(surface.uncreased_edges),
                     angle = edge_key_set(surface.angle_edges);
    Result<FramedMesh> framed = surface_frames(surface);
    if (!framed) return std::unexpected(framed.error());
    const TriMesh& mesh = surface.mesh;
    const std::vector<uint32_t>& opposite = framed->topology.opposite;
    const TriangleFrames& frames = framed->frames;

    // The last triangle (in triangle order) holding each vertex, and its corner.
    std::vector<uint32_t> last_half_edge(mesh.positions.size(), kNone);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t)
        for (uint32_t c = 0; c < 3; ++c) last_half_edge[mesh.triangles[t][c]] = 3 * t + c;
    const auto marked = [&](uint32_t v, uint32_t x) { return uncreased.contains(v, x) && !angle.contains(v, x); };
    const auto prev = [](uint32_t h) { return 3 * (h / 3) + (h % 3 + 2) % 3; };

    std::vector<uint32_t> locks;
    std::vector<uint32_t> ring;
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        if (last_half_edge[v] == kNone) continue;
        ring.clear();
        bool skip = false;
        for (uint32_t h = last_half_edge[v];;) {
            if (ring.size() == kMostRing) {
                skip = true;
                break;
            }
            ring.push_back(h);
            // prev(h) is the side of the triangle that runs into v; its opposite leaves v in the
            // next triangle. A border there means the ring can't close, and the whole vertex is
            // skipped.
            const uint32_t next = opposite[prev(h)];
            if (next == kNone) {
                skip = true;
                break;
            }
            if (next == ring.front()) break;
            h = next;
        }
        if (skip) continue;
        const std::size_t n = ring.size();
        std::vector<std::size_t> entries;
        for (std::size_t j = 0; j < n; ++j)
            if (hard.contains(v, corner_of(mesh, ring[j], 1))) entries.push_back(j);
        if (entries.size() < 2) continue;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t e = entries[i], e_next = entries[(i + 1) % entries.size()];
            // The number of triangles from one hard edge to the next, wrapping past the end of the
            // ring: with n = 6, going from 5 to 1 gives 2, the triangles at 5 and 0.
            const std::size_t length = ((e_next + n - e - 1) % n) + 1;
            const uint32_t u = corner_of(mesh, ring[e], 1), t = corner_of(mesh, ring[e_next], 1);
            // A corner counts only where exactly one of its two edges is marked.
            if (marked(v, u) == marked(v, t)) continue;
            double corner = 0.0;
            int64_t turns = 0;
            for (std::size_t k = 0; k < length; ++k) {
                const uint32_t h = ring[(e + k) % n];
                corner += corner_angle(mesh.positions[v], mesh.positions[corner_of(mesh, h, 1)],
                                       mesh.positions[corner_of(mesh, h, 2)]);
                // A fan of `length` triangles has length - 1 inner crossings; the last triangle is
                // left over the hard edge itself, whose matching must stay out of the sum.
                if (k + 1 < length) turns += cross_field.matchings[prev(h)];
            }
            const uint32_t first = ring[e], last = ring[(e + length - 1) % n];
            const int64_t q_in = edge_quarter_turns(frames, mesh.positions, v, cross_field.angles, first / 3, u);
            const int64_t q_out = edge_quarter_turns(frames, mesh.positions, v, cross_field.angles, last / 3, t);
            // A multiple of 4 means that the cross meets both edges with the same arm: q_in 1,
            // turns 2 and q_out 3 give 4. The unsigned cast makes the mask work for negative sums.
            // The angle test is negated so that a NaN corner is skipped as well.
            if (((static_cast<uint64_t>(q_out + turns - q_in)) & 3u) != 0 || !(corner <= std::numbers::pi)) continue;
            ++out.corners_without_turn;
            // A single triangle has no inner edge to carry a jump, so the corner stays counted as
            // without a turn but gets none.
            if (length <= 1) continue;
            // The crossing nearest the middle of the fan whose far vertex is on no
            // feature edge; ties keep the smaller crossing.
            std::optional<std::size_t> best;
            uint64_t best_key = 0;
            for (std::size_t k = 0; k + 1 < length; ++k) {
                const uint32_t far = corner_of(mesh, ring[(e + k) % n], 2);
                bool on_line = false;
                for (const uint32_t x : framed->topology.neighbours[far])
                    if (hard.contains(far, x)) on_line = true;
                if (on_line) continue;
                // Twice the distance from the middle, which stays whole for odd lengths. For
                // length 5 the keys are 3, 1, 1, 3, and the strict comparison picks the second
                // crossing.
                const int64_t d = 2 * static_cast<int64_t>(k + 1) - static_cast<int64_t>(length);
                const uint64_t key = static_cast<uint64_t>(d < 0 ? -d : d);
                if (!best || key < best_key) {
                    best = k;
                    best_key = key;
                }
            }
            // The ring is closed, so this half-edge is interior, as angle_field_change_jump
            // requires.
            if (best) locks.push_back(prev(ring[(e + *best) % n]));
        }
    }
    if (locks.empty()) {
        out.cross_field = cross_field;
        return out;
    }
    AngleField field = build_angle_field(surface, framed->topology, frames, cross_field, alignment);
    for (const uint32_t h : locks) {
        angle_field_change_jump(field, h, +1);
        ++out.corners_given_turn;
    }
    std::vector<uint32_t> all(mesh.triangles.size());
    std::iota(all.begin(), all.end(), 0u);
    // The flags must match the list handed to the solve, and are cleared before conversion. With
    // every face listed, no angle is held fixed.
    angle_field_flag_faces(field, all, true);
    solve_angle_field(field, all);
    angle_field_flag_faces(field, all, false);
    out.cross_field = angle_field_to_cross_field(std::move(field));
    return out;
}

}  // namespace quorvane
