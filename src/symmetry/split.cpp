/*
 * Cuts a mesh along the mirror plane so that no triangle has corners on both sides, and restates
 * the data attached to the mesh for the result. The cut keeps the input vertices at their indices
 * and appends one vertex per crossed edge, in the order of the crossing records; it also notes the
 * source triangle of every piece. The other functions rely on that order and those notes to extend
 * vertex values, repeat triangle values and divide edge records.
 */
#include "symmetry/split.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "mesh/edge_keys.hpp"
#include "symmetry/mirror_check.hpp"

namespace quorvane {

namespace {

// Map from an input edge (smaller, larger) to its new vertex, built from the
// crossing records.
edge_keys::KeyTable<uint32_t> crossing_table(const MirrorSplit& split, uint32_t input_vertices) {
    // Crossing i became vertex input_vertices + i: with 100 input vertices, crossing 3 is vertex
    // 103. This holds as long as the cut appends a position and a crossing record together.
    edge_keys::KeyTable<uint32_t> table(split.crossings.size());
    for (uint32_t i = 0; i < split.crossings.size(); ++i)
        table[edge_keys::undirected(split.crossings[i].a, split.crossings[i].b)] = input_vertices + i;
    return table;
}

}  // namespace

MirrorSplit split_at_mirror_plane(const TriMesh& mesh, SymmetryAxis axis, double eps) {
    detail::check_triangle_indices(mesh, "split_at_mirror_plane");
    MirrorSplit split;
    const std::size_t n = mesh.positions.size();
    std::vector<double> snapped(n);
    split.mesh.positions = mesh.positions;
    for (std::size_t v = 0; v < n; ++v) {
        const double c = axis_coordinate(mesh.positions[v], axis);
        // Coordinates within eps become exactly 0, so the sign tests and the comparisons with 0.0
        // below need no tolerance. With eps = 0.001, 0.0004 turns into 0 and 0.002 stays.
        snapped[v] = std::fabs(c) > eps ? c : 0.0;
        if (snapped[v] == 0.0) set_axis_coordinate(split.mesh.positions[v], axis, 0.0);
    }

    edge_keys::KeyTable<uint32_t> edge_vertex;
    std::vector<uint64_t> plane_keys;
    split.mesh.triangles.reserve(mesh.triangles.size());
    split.triangle_map.reserve(mesh.triangles.size());

    struct Entry {
        uint32_t vertex;
        double value;
    };
    for (uint32_t i = 0; i < mesh.triangles.size(); ++i) {
        const Triangle& tri = mesh.triangles[i];
        std::array<Entry, 6> polygon{};
        std::size_t size = 0;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = tri[k];
            const uint32_t w = tri[(k + 1) % 3];
            // Corners and crossings are entered in the order met around the triangle, so pieces
            // cut from this polygon keep its winding.
            polygon[size++] = {v, snapped[v]};
            // Both signs must be strict: an edge that ends on the plane already has a vertex there
            // and must not get a second one.
            const bool crosses = (snapped[v] > 0.0 && snapped[w] < 0.0) || (snapped[v] < 0.0 && snapped[w] > 0.0);
            if (!crosses) continue;
            bool inserted = false;
            // The key ignores direction, so the neighbour across this edge finds the same vertex
            // and the two sides of the cut stay joined.
            uint32_t& slot = edge_vertex.get_or_insert(edge_keys::undirected(v, w), inserted);
            if (inserted) {
                // The share of the way from v to w: values 3 and -1 give 3 / 4 = 0.75. It is
                // stored with v and w in this order, because for the reverse order the share would
                // be 0.25.
                const double t = snapped[v] / (snapped[v] - snapped[w]);
                const Vec3& pv = mesh.positions[v];
                Vec3 p = pv + t * (mesh.positions[w] - pv);
                // Interpolation can miss the plane by a rounding error, so the coordinate is set
                // to 0 outright.
                set_axis_coordinate(p, axis, 0.0);
                slot = static_cast<uint32_t>(split.mesh.positions.size());
                split.mesh.positions.push_back(p);
                split.crossings.push_back({v, w, t});
            }
            polygon[size++] = {slot, 0.0};
        }

        if (size == 3) {
            split.mesh.triangles.push_back(tri);
            split.triangle_map.push_back(i);
            // An uncut triangle may still have an edge lying in the plane. It is recorded by a
            // triangle that runs it from the smaller to the larger index, which spares a second
            // entry from a neighbour running it the other way.
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = tri[k];
                const uint32_t w = tri[(k + 1) % 3];
                if (snapped[v] == 0.0 && snapped[w] == 0.0 && v < w) plane_keys.push_back(edge_keys::directed(v, w));
            }
            continue;
        }

        // Four or five entries: exactly two of them lie on the plane.
        std::array<std::size_t, 2> on_plane{};
        std::size_t found = 0;
        for (std::size_t e = 0; e < size && found < 2; ++e)
            if (polygon[e].value == 0.0) on_plane[found++] = e;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t start = on_plane[k];
            const std::size_t stop = on_plane[(k + 1) % 2];
            // Counts the entries from one plane point round to the other, both included. For
            // corner values 1, -1, -1 the polygon has five entries with the plane points at 1 and
            // 4: from 1 to 4 there are (4 + 5 - 1) % 5 + 1 = 4 entries, and from 4 to 1 there are
            // (1 + 5 - 4) % 5 + 1 = 3.
            const std::size_t length = (stop + size - start) % size + 1;
            const auto at = [&](std::size_t j) { return polygon[(start + j) % size].vertex; };
            // A fan around the first plane point: four entries give two triangles, three give one.
            // All pieces name the same source triangle i.
            for (std::size_t j = 1; j + 1 < length; ++j) {
                split.mesh.triangles.push_back({at(0), at(j), at(j + 1)});
                split.triangle_map.push_back(i);
            }
        }
        // A triangle with a repeated corner can meet one new vertex twice; that
        // is no edge.
        const uint32_t p = polygon[on_plane[0]].vertex;
        const uint32_t q = polygon[on_plane[1]].vertex;
        if (p != q) plane_keys.push_back(edge_keys::undirected(p, q));
    }

    // Sorting brings equal keys together, which std::unique needs, and gives the plane edges an
    // order that does not depend on the order of the triangles.
    edge_keys::sort_keys(plane_keys);
    plane_keys.erase(std::unique(plane_keys.begin(), plane_keys.end()), plane_keys.end());
    split.plane_edges.reserve(plane_keys.size());
    for (const uint64_t key : plane_keys)
        split.plane_edges.push_back(
            {{split.mesh.positions[edge_keys::first_of(key)], split.mesh.positions[edge_keys::second_of(key)]}});
    return split;
}

std::vector<double> split_vertex_values(const MirrorSplit& split, std::span<const double> values) {
    // The input values keep their places and one value per crossing follows, matching the vertex
    // order of the cut mesh.
    std::vector<double> out(values.begin(), values.end());
    out.reserve(values.size() + split.crossings.size());
    for (const PlaneCrossing& c : split.crossings) {
        detail::check_index(std::max(c.a, c.b), values.size(), "split_vertex_values");
        // t runs from a to b, so it weighs the value at b: t = 0.75 with 2 at a and 6 at b gives
        // 4.5 + 0.5 = 5.
        out.push_back(c.t * values[c.b] + (1.0 - c.t) * values[c.a]);
    }
    return out;
}

std::vector<uint32_t> gather_triangle_values(std::span<const uint32_t> triangle_map, std::span<const uint32_t> values) {
    std::vector<uint32_t> out;
    out.reserve(triangle_map.size());
    for (const uint32_t t : triangle_map) {
        detail::check_index(t, values.size(), "gather_triangle_values");
        // Pieces of one triangle share its value: the map 0, 0, 1 over the values 7, 9 gives 7, 7,
        // 9.
        out.push_back(values[t]);
    }
    return out;
}

std::vector<EdgeRecord> split_edge_records(const TriMesh& input, const MirrorSplit& split,
                                           std::span<const EdgeRecord> records) {
    if (records.empty()) return {};
    // The exact bits of a point, so that matching follows the positions the
    // caller gave and not a tolerance.
    struct PointBits {
        std::array<uint64_t, 3> bits;
        bool operator==(const PointBits&) const = default;
    };
    struct PointHash {
        // Equality compares all three words, so two points with the same hash cost time but are
        // not taken for one another.
        std::size_t operator()(const PointBits& p) const noexcept {
            uint64_t h = 0x9E3779B97F4A7C15ull;
            for (const uint64_t b : p.bits) h = (h ^ b) * 0xBF58476D1CE4E5B9ull + (h >> 29);
            return static_cast<std::size_t>(h);
        }
    };
    const auto bits_of = [](const Vec3& p) {
        // +0 and -0 name the same point.
        const auto b = [](double x) { return std::bit_cast<uint64_t>(x == 0.0 ? 0.0 : x); };
        return PointBits{{b(p.x), b(p.y), b(p.z)}};
    };

    // Input vertices by position (several vertices may share one).
    std::unordered_map<PointBits, std::vector<uint32_t>, PointHash> vertices_at;
    for (uint32_t v = 0; v < input.positions.size(); ++v) vertices_at[bits_of(input.positions[v])].push_back(v);

    // Undirected edges of the input triangles, for membership.
    edge_keys::KeyTable<uint8_t> input_edges(3 * input.triangles.size());
    // The stored 1 has no meaning of its own; the lookup below asks only whether the key is there.
    for (const Triangle& t : input.triangles)
        for (int k = 0; k < 3; ++k) input_edges[edge_keys::undirected(t[k], t[(k + 1) % 3])] = 1;

    const edge_keys::KeyTable<uint32_t> crossing = crossing_table(split, static_cast<uint32_t>(input.positions.size()));
    // Ends are written from the cut mesh and not from the record, because vertices near the plane
    // were moved onto it and the restated ends must equal the new positions exactly.
    const std::vector<Vec3>& cut = split.mesh.positions;

    std::vector<EdgeRecord> out;
    out.reserve(records.size());
    for (const EdgeRecord& record : records) {
        const auto first = vertices_at.find(bits_of(record.ends[0]));
        const auto second = vertices_at.find(bits_of(record.ends[1]));
        bool matched = false;
        if (first != vertices_at.end() && second != vertices_at.end()) {
            // Where several vertices share a position, every pair joined by an input edge gives
            // its own output, so one record can turn into several.
            for (const uint32_t a : first->second)
                for (const uint32_t b : second->second) {
                    if (a == b || input_edges.find(edge_keys::undirected(a, b)) == nullptr) continue;
                    matched = true;
                    // A crossed edge no longer exists as a whole in the cut mesh, so it becomes
                    // two records that meet at its crossing vertex.
                    if (const uint32_t* n = crossing.find(edge_keys::undirected(a, b))) {
                        out.push_back({{cut[a], cut[*n]}});
                        out.push_back({{cut[*n], cut[b]}});
                    } else {
                        out.push_back({{cut[a], cut[b]}});
                    }
                }
        }
        // A record that fits no mesh edge is passed on as the caller gave it instead of being
        // dropped.
        if (!matched) out.push_back(record);
    }
    return out;
}

}  // namespace quorvane
