/*
 * Turns positions and polygons into the flat lookup tables that the fault tests read. One sweep
 * over the faces counts the faces at each vertex and gathers a record per directed side; sorting
 * those records brings the uses of an edge together, so edges, their faces and the orientation
 * flag come out of one linear pass. Creases are then matched to the edges by binary search, which
 * yields marks and neighbour lists. The face normals come last, because their floor needs the
 * length scale. The lookup functions index these tables without range checks, so callers must pass
 * valid indices.
 */
#include "reflection/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "math/numbers.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

// Copies on the first call only. From then on positions() returns the copy, so a span taken before
// that call still shows the unmoved mesh.
std::vector<Vec3>& ReflectionAnalysis::own_positions() {
    if (!owns_positions) {
        owned_positions = *borrowed_positions;
        owns_positions = true;
    }
    return owned_positions;
}

double mesh_length_scale(std::span<const Vec3> points) {
    bool any = false;
    // Both corners are read only once a finite point has set them, so a single point gives 0. The
    // points (0,0,0) and (2,5,1) give 5.
    Vec3 low, high;
    for (const Vec3& p : points) {
        if (!is_finite(p)) continue;
        low = any ? vmin(low, p) : p;
        high = any ? vmax(high, p) : p;
        any = true;
    }
    if (!any) return 0.0;
    const Vec3 extent = high - low;
    return std::fmax(extent.x, std::fmax(extent.y, extent.z));
}

namespace {

// The Newell sum over k corners, corner i at at(i).
template <class At>
Vec3 newell_sum(std::size_t k, At&& at) {
    // The sum relies on a Vec3 starting at zero. For the unit square (0,0,0), (1,0,0), (1,1,0),
    // (0,1,0) only the third side adds to z, (1 - 0) * (1 + 1) = 2, which is twice the area and
    // points up for counter-clockwise corners.
    Vec3 n;
    for (std::size_t i = 0; i < k; ++i) {
        const Vec3& a = at(i);
        // The modulo closes the polygon by joining the last corner to the first.
        const Vec3& b = at((i + 1) % k);
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n;
}

}  // namespace

Vec3 newell_vector(std::span<const Vec3> positions, std::span<const uint32_t> face) {
    return newell_sum(face.size(), [&](std::size_t i) -> const Vec3& { return positions[face[i]]; });
}

Vec3 newell_vector(std::span<const Vec3> corners) {
    return newell_sum(corners.size(), [&](std::size_t i) -> const Vec3& { return corners[i]; });
}

std::optional<Vec3> face_unit_normal(std::span<const Vec3> positions, std::span<const uint32_t> face, double floor) {
    if (face.size() < 3) return std::nullopt;
    const Vec3 n = newell_vector(positions, face);
    const double length = norm(n);
    // The negated comparison also rejects a NaN length, which `length <= floor` would let through
    // to the division.
    if (!(length > floor)) return std::nullopt;
    return n / length;
}

double newell_floor(const ReflectionAnalysis& analysis) { return analysis.area_floor(1e-12); }

// Item i owns the half-open range from offsets[i] to offsets[i + 1]: counts {2, 0, 3} give {0, 2,
// 2, 5}, and item 1 is empty. The total must fit in 32 bits.
std::vector<uint32_t> prefix_offsets(std::span<const uint32_t> counts) {
    std::vector<uint32_t> offsets(counts.size() + 1, 0);
    for (std::size_t i = 0; i < counts.size(); ++i) offsets[i + 1] = offsets[i] + counts[i];
    return offsets;
}

std::optional<std::size_t> find_edge(const ReflectionAnalysis& analysis, uint32_t a, uint32_t b) {
    // Edges are stored smaller vertex first and in ascending order, so the key needs the same form
    // for the binary search. A pair with a == b finds nothing, since such sides are never
    // recorded.
    const std::array<uint32_t, 2> key{std::min(a, b), std::max(a, b)};
    const auto it = std::lower_bound(analysis.edges.begin(), analysis.edges.end(), key);
    if (it == analysis.edges.end() || *it != key) return std::nullopt;
    return static_cast<std::size_t>(it - analysis.edges.begin());
}

std::span<const uint32_t> faces_of_edge_index(const ReflectionAnalysis& analysis, std::size_t edge) {
    const uint32_t begin = analysis.edge_face_starts[edge];
    const uint32_t end = analysis.edge_face_starts[edge + 1];
    return std::span<const uint32_t>(analysis.edge_face_list).subspan(begin, end - begin);
}

std::span<const uint32_t> faces_of_edge(const ReflectionAnalysis& analysis, uint32_t a, uint32_t b) {
    const auto edge = find_edge(analysis, a, b);
    if (!edge) return {};
    return faces_of_edge_index(analysis, *edge);
}

std::span<const uint32_t> vertex_neighbours(const ReflectionAnalysis& analysis, uint32_t v) {
    // Offsets v and v + 1 are both read, so v must be a vertex of the mesh. An isolated vertex has
    // two equal offsets and gives an empty span.
    const uint32_t begin = analysis.neighbour_starts[v];
    return std::span<const uint32_t>(analysis.neighbour_list).subspan(begin, analysis.neighbour_starts[v + 1] - begin);
}

std::span<const uint32_t> vertex_faces(const ReflectionAnalysis& analysis, uint32_t v) {
    const uint32_t begin = analysis.vertex_face_starts[v];
    return std::span<const uint32_t>(analysis.vertex_face_list)
        .subspan(begin, analysis.vertex_face_starts[v + 1] - begin);
}

namespace {

// One run of a face side along an undirected edge.
struct EdgeUseRecord {
    uint32_t smaller = 0;
    uint32_t larger = 0;
    uint32_t face = 0;
    uint8_t forward = 0;  // the side runs from the smaller vertex to the larger

    // Sorts by edge first, so all uses of an edge become adjacent, then by face, which leaves the
    // faces of each edge ascending.
    auto key() const { return std::tuple(smaller, larger, face, forward); }
};

// The distinct vertices of a face, ascending.
void distinct_corners(std::span<const uint32_t> face, std::vector<uint32_t>& out) {
    // The caller reuses `out` from face to face, which keeps its storage. A face {4, 7, 4, 2}
    // leaves {2, 4, 7}.
    out.assign(face.begin(), face.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace

ReflectionAnalysis analyse_for_reflection(const PolyMesh& mesh, std::span<const WeightedCrease> creases,
                                          double crease_weight) {
    return analyse_for_reflection(mesh.positions, mesh.faces, creases, crease_weight);
}

ReflectionAnalysis analyse_for_reflection(const std::vector<Vec3>& positions,
                                          const std::vector<std::vector<uint32_t>>& faces,
                                          std::span<const WeightedCrease> creases, double crease_weight) {
    ReflectionAnalysis analysis;
    analysis.borrowed_positions = &positions;
    analysis.faces = &faces;
    analysis.length_scale = mesh_length_scale(positions);
    const std::size_t vertex_count = positions.size();
    const std::size_t face_count = faces.size();

    // Faces around every vertex, each face once per vertex, and the directed
    // uses of the edges.
    std::vector<uint32_t> face_counts(vertex_count, 0);
    std::vector<EdgeUseRecord> uses;
    std::vector<uint32_t> corners;
    for (std::size_t f = 0; f < face_count; ++f) {
        const auto& face = faces[f];
        // Counting has to use the same distinct corners as the filling pass below, or the offsets
        // would not match the entries written.
        distinct_corners(face, corners);
        for (const uint32_t v : corners) ++face_counts[v];
        for (std::size_t i = 0; i < face.size(); ++i) {
            const uint32_t v = face[i];
            const uint32_t w = face[(i + 1) % face.size()];
            // A corner repeated in a row makes a side of no extent, which is no edge and would
            // make a vertex its own neighbour.
            if (v != w)
                uses.push_back({std::min(v, w), std::max(v, w), static_cast<uint32_t>(f), static_cast<uint8_t>(v < w)});
        }
    }
    analysis.vertex_face_starts = prefix_offsets(face_counts);
    analysis.vertex_face_list.resize(analysis.vertex_face_starts.back());
    {
        // A write cursor per vertex, starting at its first slot. Faces are visited in ascending
        // order, so each vertex's list is ascending without a sort.
        std::vector<uint32_t> next(analysis.vertex_face_starts.begin(), analysis.vertex_face_starts.end() - 1);
        for (std::size_t f = 0; f < face_count; ++f) {
            distinct_corners(faces[f], corners);
            for (const uint32_t v : corners) analysis.vertex_face_list[next[v]++] = static_cast<uint32_t>(f);
        }
    }

    // Edges from the sorted uses.
    std::sort(uses.begin(), uses.end(), [](const EdgeUseRecord& a, const EdgeUseRecord& b) { return a.key() < b.key(); });
    std::vector<uint32_t> use_counts;
    for (std::size_t u = 0; u < uses.size(); ++u) {
        const EdgeUseRecord& use = uses[u];
        // A new vertex pair opens a new edge. The sorted input makes `edges` ascending, which
        // find_edge depends on.
        if (analysis.edges.empty() || analysis.edges.back() != std::array<uint32_t, 2>{use.smaller, use.larger}) {
            analysis.edges.push_back({use.smaller, use.larger});
            use_counts.push_back(1);
            continue;
        }
        ++use_counts.back();
        // The first use has already continued, so uses[u - 1] belongs to the same edge. The second
        // use must run the other way, and a third breaks consistency whatever its direction. Faces
        // {0, 1, 2} and {2, 1, 3} run 1 to 2 and 2 to 1, so their shared edge keeps the flag true.
        if (!(use.forward != uses[u - 1].forward && use_counts.back() < 3)) analysis.consistently_oriented = false;
    }
    analysis.edge_face_starts = prefix_offsets(use_counts);
    analysis.edge_face_list.reserve(uses.size());
    for (const EdgeUseRecord& use : uses) analysis.edge_face_list.push_back(use.face);

    // Crease records: one per pair, the largest weight first.
    std::vector<WeightedCrease> records;
    records.reserve(creases.size());
    for (const WeightedCrease& c : creases) records.push_back({std::min(c.a, c.b), std::max(c.a, c.b), c.weight});
    std::sort(records.begin(), records.end(), [](const WeightedCrease& x, const WeightedCrease& y) {
        if (x.a != y.a) return x.a < y.a;
        if (x.b != y.b) return x.b < y.b;
        return total_less(y.weight, x.weight);
    });
    // Only the first record of each run survives, hence the descending weights in the sort.
    // Entries (3, 1, 0.2) and (1, 3, 1.0) leave (1, 3, 1.0).
    records.erase(std::unique(records.begin(), records.end(),
                              [](const WeightedCrease& x, const WeightedCrease& y) { return x.a == y.a && x.b == y.b; }),
                  records.end());

    // Marks, boundary vertices, crease counts and neighbours.
    const std::size_t edge_count = analysis.edges.size();
    analysis.edge_marks.assign(edge_count, 0);
    analysis.on_boundary.assign(vertex_count, 0);
    analysis.crease_counts.assign(vertex_count, 0);
    std::vector<uint32_t> neighbour_counts(vertex_count, 0);
    for (std::size_t e = 0; e < edge_count; ++e) {
        const auto [a, b] = analysis.edges[e];
        ++neighbour_counts[a];
        ++neighbour_counts[b];
        // This counts uses, not faces: an edge that one face runs along twice is no boundary.
        const bool boundary = use_counts[e] == 1;
        if (boundary) analysis.on_boundary[a] = analysis.on_boundary[b] = 1;
        const auto found = std::lower_bound(records.begin(), records.end(), analysis.edges[e],
                                            [](const WeightedCrease& r, const std::array<uint32_t, 2>& key) {
                                                return r.a != key[0] ? r.a < key[0] : r.b < key[1];
                                            });
        // Listed pairs that are no edge of the mesh are never looked up and have no effect. A
        // crease on the boundary still adds to the crease counts.
        const bool crease = found != records.end() && found->a == a && found->b == b && found->weight >= crease_weight;
        if (crease) {
            ++analysis.crease_counts[a];
            ++analysis.crease_counts[b];
        }
        analysis.edge_marks[e] = boundary || crease ? 1 : 0;
    }
    analysis.neighbour_starts = prefix_offsets(neighbour_counts);
    analysis.neighbour_list.resize(analysis.neighbour_starts.back());
    {
        std::vector<uint32_t> next(analysis.neighbour_starts.begin(), analysis.neighbour_starts.end() - 1);
        // The edge order makes each neighbour list ascending: edges (0,2), (1,2), (2,5) give
        // vertex 2 the list 0, 1, 5, smaller neighbours before larger ones.
        for (const auto& [a, b] : analysis.edges) {
            analysis.neighbour_list[next[a]++] = b;
            analysis.neighbour_list[next[b]++] = a;
        }
    }

    // Needs length_scale, which was set at the start.
    const double floor = newell_floor(analysis);
    analysis.face_normals = parallel::map_indices<std::optional<Vec3>>(
        face_count, [&](std::size_t f) { return face_unit_normal(positions, faces[f], floor); }, 1024);
    return analysis;
}

}  // namespace quorvane
