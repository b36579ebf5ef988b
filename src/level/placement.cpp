/*
 * Places the vertices of a polygon level on a source triangle mesh. place_level validates the
 * input, derives borders, pins, normals and sizes once, then places every vertex on its own in
 * parallel from that shared read-only data. Repair rounds follow: faces that fail level_face_fails
 * name their moved vertices, and these are drawn back towards their start positions, which stay
 * unchanged throughout. Positions are written only between the parallel passes, so all faces of a
 * round are judged on the same state.
 */
#include "level/placement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "fitting/fitter.hpp"
#include "level/verdicts.hpp"
#include "math/numbers.hpp"
#include "parallel/pool.hpp"
#include "preprocess/hard_edges.hpp"

namespace quorvane {
namespace {

// The last round puts offenders back fully instead of halving, so a vertex halved in all eleven
// earlier rounds still keeps 1/2048 of its move before that.
constexpr int kRounds = 12;
constexpr double kDegrees = 0.017453292519943295;

// The checks made before anything is placed, in their fixed order.
Status validate_level(const PolyMesh& level, std::span<const LevelCrease> creases, const TriMesh& source,
                      const LevelCage* cage) {
    // The index checks come first because the later steps use these indices to address arrays
    // without testing them again.
    const uint64_t n = level.positions.size();
    for (const auto& face : level.faces)
        for (const uint32_t v : face)
            if (v >= n)
                return fail(LibraryError::invalid_mesh("a face of the level names vertex " + format_count(v) + ", of " +
                                                       format_count(n)));
    for (const LevelCrease& c : creases)
        if (c.a >= n || c.b >= n)
            return fail(LibraryError::invalid_mesh("a crease names vertices " + format_count(c.a) + " and " +
                                                   format_count(c.b) + ", of " + format_count(n)));
    if (source.triangles.empty()) return fail(LibraryError::invalid_mesh("the source has no triangle"));
    if (cage != nullptr) {
        if (cage->faces.size() != level.faces.size())
            return fail(LibraryError::invalid_mesh(format_count(cage->faces.size()) + " cage faces named for the " +
                                                   format_count(level.faces.size()) + " faces of the level"));
        for (const uint32_t c : cage->faces)
            if (c >= cage->face_count)
                return fail(LibraryError::invalid_mesh("a face of the level names cage face " + format_count(c) +
                                                       ", of " + format_count(cage->face_count)));
        if (cage->below && cage->below->size() != cage->face_count)
            return fail(LibraryError::invalid_mesh("the level below is measured over " +
                                                   format_count(cage->below->size()) + " cage faces, not " +
                                                   format_count(cage->face_count)));
    }
    return {};
}

// Per-vertex neighbours from the edge-use counts in key order, and the border
// flags: an edge used by other than two face sides marks both its ends.
struct LevelEdges {
    VertexNeighbours neighbours;
    std::vector<bool> border;
};

LevelEdges level_edges(const PolyMesh& level) {
    const std::size_t n = level.positions.size();
    const EdgeUseCounts uses = edge_use_counts(level);
    LevelEdges out;
    out.border.assign(n, false);
    std::vector<uint64_t> degree(n + 1, 0);
    for (const EdgeUse& e : uses) {
        ++degree[e.smaller];
        ++degree[e.larger];
        if (e.uses != 2) out.border[e.smaller] = out.border[e.larger] = true;
    }
    // Running sums turn degrees into ranges: degrees 2, 3, 1 give offsets 0, 2, 5, 6, and the
    // neighbours of v are the items from offsets[v] up to offsets[v + 1].
    out.neighbours.offsets.assign(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) out.neighbours.offsets[v + 1] = out.neighbours.offsets[v] + degree[v];
    out.neighbours.items.resize(out.neighbours.offsets[n]);
    // One write position per vertex, starting at its range; the final offset is left out because
    // it starts no range.
    std::vector<uint64_t> next(out.neighbours.offsets.begin(), out.neighbours.offsets.end() - 1);
    for (const EdgeUse& e : uses) {
        out.neighbours.items[next[e.smaller]++] = e.larger;
        out.neighbours.items[next[e.larger]++] = e.smaller;
    }
    return out;
}

// The number of counting creases (distinct ends, value above 0) naming each vertex.
std::vector<uint32_t> crease_degrees(std::span<const LevelCrease> creases, std::size_t vertex_count) {
    std::vector<uint32_t> degree(vertex_count, 0);
    for (const LevelCrease& c : creases) {
        // The negated comparison also drops a crease whose value is NaN.
        if (c.a == c.b || !(c.value > 0.0)) continue;
        ++degree[c.a];
        ++degree[c.b];
    }
    return degree;
}

// Border vertices, ends of crease lines and crease junctions stay where they are.
std::vector<bool> level_pinned_vertices(const std::vector<bool>& border, std::span<const uint32_t> crease_degree) {
    std::vector<bool> pinned(border.size());
    // A vertex with exactly two creases lies inside a crease line and stays free, so that it can
    // slide onto a crease of the source.
    for (std::size_t v = 0; v < border.size(); ++v)
        pinned[v] = border[v] || crease_degree[v] == 1 || crease_degree[v] > 2;
    return pinned;
}

// The smallest distance to a neighbour (NaN distances ignored); 0 without a
// neighbour or when it is not finite.
std::vector<double> shortest_neighbour_distance(const VertexNeighbours& neighbours, std::span<const Vec3> positions) {
    std::vector<double> sizes(positions.size(), 0.0);
    for (std::size_t v = 0; v < positions.size(); ++v) {
        // fmin returns its other operand when one is NaN, so the first real distance replaces this
        // start value, and a vertex without neighbours keeps it.
        double shortest = std::numeric_limits<double>::quiet_NaN();
        for (const uint32_t w : neighbours[v]) shortest = std::fmin(shortest, distance(positions[v], positions[w]));
        sizes[v] = std::isfinite(shortest) ? shortest : 0.0;
    }
    return sizes;
}

// The source's crease edges as segment items, or none when it has none. A
// failure to prepare the source is the placement's failure.
Result<std::optional<Bvh>> level_crease_lines(const TriMesh& source, const LevelSettings& settings) {
    auto input = prepare_hard_edge_input(source);
    if (!input) return fail(input.error());
    PreprocessOptions options;
    options.crease_angle = settings.crease_angle;
    options.work_triangles = 100000;
    const HardEdgeSets edges = find_hard_edges(*input, options);
    if (edges.kept.empty()) return std::optional<Bvh>();
    std::vector<BvhTriangle> items;
    items.reserve(edges.kept.size());
    // Each segment is stored as a triangle with its second end doubled, which lets the triangle
    // tree answer closest-point queries on lines.
    for (const auto& [a, b] : edges.kept)
        items.push_back({source.positions[a], source.positions[b], source.positions[b]});
    return std::optional<Bvh>(build_bvh(std::move(items)));
}

// What every vertex placement reads.
struct LevelWork {
    std::span<const Vec3> start;
    std::span<const Vec3> normals;
    std::span<const double> sizes;
    const std::vector<bool>* pinned = nullptr;
    std::span<const uint32_t> crease_degree;
    const Bvh* source = nullptr;
    const Bvh* crease_lines = nullptr;  // null without crease lines
    const LevelSettings* settings = nullptr;
};

struct PlacedVertex {
    Vec3 position;
    LevelStatus status = LevelStatus::NotFound;
};

// Tries the placements from most to least specific and takes the first that succeeds; a vertex
// that is held or finds nothing keeps its start position.
PlacedVertex place_level_vertex(uint32_t v, const LevelWork& work) {
    const Vec3 p = work.start[v];
    if ((*work.pinned)[v]) return {p, LevelStatus::Held};
    const LevelSettings& settings = *work.settings;
    const double s = work.sizes[v];
    // All search lengths scale with the local size: with the default reach 1 and far 8, a size of
    // 0.5 gives a radius of 0.5, rays of length 4 and a wide search of radius 2.
    const double r = settings.reach * s;
    // Without a crease line in reach the vertex goes on to the surface searches below like any
    // other.
    if (work.crease_degree[v] == 2 && work.crease_lines != nullptr) {
        const ClosestPointHit hit = bvh_closest_within(*work.crease_lines, p, r);
        if (hit.found) return {hit.point, LevelStatus::OnLine};
    }
    const Vec3 n = work.normals[v];
    // A zero normal gives neither a ray direction nor a side to compare source triangles with.
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return {p, LevelStatus::NotFound};

    const double length = std::fmax(settings.reach, settings.far) * s;
    // Both rays pass the same n as the facing reference, so looking backwards does not turn round
    // which side of the source counts.
    const RayHit ahead = bvh_raycast_facing(*work.source, p, n, length, *work.source, n);
    const RayHit behind = bvh_raycast_facing(*work.source, p, -n, length, *work.source, n);
    // The nearer hit wins, and a tie goes to the one ahead.
    if (ahead.found && (!behind.found || ahead.t <= behind.t)) return {p + ahead.t * n, LevelStatus::Moved};
    if (behind.found) return {p - behind.t * n, LevelStatus::Moved};

    const ClosestPointHit near = bvh_closest_facing_in_list(*work.source, p, r, *work.source, n);
    if (near.found) return {near.point, LevelStatus::Moved};
    const ClosestPointHit wide = bvh_closest_facing_in_list(*work.source, p, 4.0 * r, *work.source, n);
    if (wide.found) {
        // r is finite and not below 0, so the clamp's bounds are in order.
        const double d = std::clamp(dot(wide.point - p, n), -r, r);
        return {p + d * n, LevelStatus::Reached};
    }
    return {p, LevelStatus::NotFound};
}

}  // namespace

// Tells whether placing spoiled a face: it turned too far, a side stretched without staying near
// the source, or a convex corner was lost. The turn test comes first because it needs no search in
// the source.
bool level_face_fails(std::span<const uint32_t> face, std::span<const Vec3> start, std::span<const Vec3> placed,
                      const LevelSettings& settings, const Bvh& source_bvh) {
    const Vec3 a = centroid_area_vector(start, face);
    const Vec3 b = centroid_area_vector(placed, face);
    // Compares the cosine of the turn without dividing, so a face with zero area gives 0 < 0 and
    // goes on to the later tests. At a tilt of 180 the right side is the lowest value the dot
    // product can reach, apart from rounding.
    if (dot(a, b) < norm(a) * norm(b) * std::cos(settings.tilt * kDegrees)) return true;

    const std::size_t k = face.size();
    for (std::size_t i = 0; i < k; ++i) {
        // The previous corner; adding k first keeps the unsigned index from wrapping, so in a quad
        // i = 0 gives corner 3.
        const uint32_t from = face[(i + k - 1) % k];
        const uint32_t to = face[i];
        const double length = distance(start[from], start[to]);
        // With stretch 4, a side that was 1 long may grow to 4 freely; at 4.5 its midpoint must
        // lie near the source.
        if (!(distance(placed[from], placed[to]) > settings.stretch * length)) continue;
        // A hug of zero refuses every overstretched side without searching.
        if (!(settings.hug > 0.0)) return true;
        const ClosestPointHit hit = bvh_closest_point(source_bvh, 0.5 * (placed[from] + placed[to]));
        if (!hit.found) return true;
        const double reach = length * settings.hug;
        // Squares are compared because the hit carries a squared distance.
        if (hit.squared_distance > reach * reach) return true;
    }

    // Each state is judged against its own area vector. Only a corner that was convex and no
    // longer is counts, so a corner that began concave cannot fail the face.
    const std::vector<bool> was = convex_corner_flags(start, face, a);
    const std::vector<bool> is = convex_corner_flags(placed, face, b);
    for (std::size_t i = 0; i < k; ++i)
        if (was[i] && !is[i]) return true;
    return false;
}

// The corners that differ from their start in at least one coordinate. The comparison is exact, so
// pinned vertices and those already put back fully are not named again, and a failing face whose
// corners all sit at their start offers nothing to repair.
std::vector<uint32_t> moved_face_vertices(std::span<const uint32_t> face, std::span<const Vec3> start,
                                          std::span<const Vec3> placed) {
    std::vector<uint32_t> moved;
    for (const uint32_t v : face) {
        const Vec3& s = start[v];
        const Vec3& p = placed[v];
        if (s.x != p.x || s.y != p.y || s.z != p.z) moved.push_back(v);
    }
    return moved;
}

LevelPlacement place_level(const PolyMesh& level, std::span<const LevelCrease> creases, const TriMesh& source,
                           const LevelSettings& settings, const LevelCage* cage) {
    LevelPlacement placement;
    if (Status valid = validate_level(level, creases, source, cage); !valid) {
        placement.tag = LevelPlacementTag::Failed;
        placement.failure = std::move(valid.error());
        return placement;
    }
    // The measured time covers placing and repair, but neither the validation above nor the
    // statistics at the end.
    const auto clock_start = std::chrono::steady_clock::now();
    const Bvh source_bvh = build_tri_mesh_bvh(source);
    const std::size_t n = level.positions.size();

    const LevelEdges edges = level_edges(level);
    const std::vector<uint32_t> crease_degree = crease_degrees(creases, n);
    const std::vector<bool> pinned = level_pinned_vertices(edges.border, crease_degree);

    std::optional<Bvh> crease_lines;
    // Finding the source's creases is extra work that only vertices with two creases use, so it is
    // skipped, along with its possible failure, when there are none.
    if (std::find(crease_degree.begin(), crease_degree.end(), 2u) != crease_degree.end()) {
        auto lines = level_crease_lines(source, settings);
        if (!lines) {
            placement.tag = LevelPlacementTag::Failed;
            placement.failure = std::move(lines.error());
            return placement;
        }
        crease_lines = std::move(*lines);
    }

    const std::vector<Vec3> normals = poly_vertex_normals(level);
    const std::vector<double> sizes = shortest_neighbour_distance(edges.neighbours, level.positions);
    LevelWork work;
    work.start = level.positions;
    work.normals = normals;
    work.sizes = sizes;
    work.pinned = &pinned;
    work.crease_degree = crease_degree;
    work.source = &source_bvh;
    work.crease_lines = crease_lines ? &*crease_lines : nullptr;
    work.settings = &settings;

    const std::vector<PlacedVertex> placed = parallel::map_indices<PlacedVertex>(
        n, [&](std::size_t v) { return place_level_vertex(static_cast<uint32_t>(v), work); }, 64);
    placement.positions.resize(n);
    placement.statuses.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        placement.positions[v] = placed[v].position;
        placement.statuses[v] = placed[v].status;
    }

    std::span<const Vec3> start = level.positions;
    // Pulling a vertex back changes every face around it, so all faces are judged anew each round
    // until no offender is left.
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<uint32_t> offenders = parallel::concat_ordered<uint32_t>(
            0, level.faces.size(), 256, [&](std::size_t lo, std::size_t hi, std::vector<uint32_t>& out) {
                for (std::size_t f = lo; f < hi; ++f) {
                    const auto& face = level.faces[f];
                    if (!level_face_fails(face, start, placement.positions, settings, source_bvh)) continue;
                    const std::vector<uint32_t> moved = moved_face_vertices(face, start, placement.positions);
                    out.insert(out.end(), moved.begin(), moved.end());
                }
            });
        // A vertex shared by several failing faces is collected once per face; without removing
        // the repeats it would be halved several times in one round.
        std::sort(offenders.begin(), offenders.end());
        offenders.erase(std::unique(offenders.begin(), offenders.end()), offenders.end());
        if (offenders.empty()) break;
        for (const uint32_t v : offenders) {
            Vec3& p = placement.positions[v];
            // A vertex moved by 1 is left with 0.5 after one round and 0.25 after two.
            p = round < kRounds ? start[v] + 0.5 * (p - start[v]) : start[v];
            // The status stays PutBack even when the shortened move passes in the next round.
            placement.statuses[v] = LevelStatus::PutBack;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - clock_start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    // Whole seconds and the remaining nanoseconds are converted apart: 2.25 s becomes 2 +
    // 250000000 / 1e9.
    placement.seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;

    // Measuring comes last because it is meant for the repaired positions; with zero samples it is
    // left out.
    if (settings.samples > 0) measure_level(placement, level, source, settings, cage);
    return placement;
}

}  // namespace quorvane
