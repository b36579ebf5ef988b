/*
 * Walks the open boundary of a quad mesh backwards and builds from it one polygon face per planar
 * region. The open sides are first indexed by their end vertex; the hole search and the chains
 * between corners both read that index, so it is built before any polygon is appended. Region
 * corners are then tied to vertex indices, either existing boundary vertices or new ones, and each
 * loop is assembled from corners and chains, or taken whole from a hole. A loop is tested in its
 * region's plane before it joins the mesh, and the mesh as a whole is checked last.
 */
#include "ngon/region_polygons.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

// The open sides of the quad result, as the vertices a of the sides (a, b)
// whose reverse is not a side, listed per end b (ascending). Each vertex's
// list follows the faces and their corners in order, so that whatever reads
// it first reads the same entry on every run.
using Predecessors = std::map<uint32_t, std::vector<uint32_t>>;

edge_keys::KeySet collect_directed_edges(const std::vector<std::vector<uint32_t>>& faces) {
    edge_keys::KeySet sides;
    for (const std::vector<uint32_t>& face : faces)
        for (std::size_t k = 0; k < face.size(); ++k)
            sides.insert(edge_keys::directed(face[k], face[(k + 1) % face.size()]));
    return sides;
}

// A side is open when no face runs it the other way; one run the same way by two faces is listed
// once. Faces {0,1,2} and {2,1,3} give the lists 0: {2}, 1: {0}, 2: {3}, 3: {1}. Stepping from
// vertex to predecessor yields 0, 2, 3, 1, which runs each open side in reverse, as an adjoining
// face must to be oriented alike.
Predecessors boundary_predecessors(const std::vector<std::vector<uint32_t>>& faces) {
    const edge_keys::KeySet sides = collect_directed_edges(faces);
    edge_keys::KeySet listed;
    Predecessors predecessors;
    for (const std::vector<uint32_t>& face : faces) {
        for (std::size_t k = 0; k < face.size(); ++k) {
            const uint32_t a = face[k];
            const uint32_t b = face[(k + 1) % face.size()];
            if (sides.contains(edge_keys::directed(b, a)) || !listed.insert(edge_keys::directed(a, b))) continue;
            predecessors[b].push_back(a);
        }
    }
    return predecessors;
}

const std::vector<uint32_t>& predecessors_of(const Predecessors& predecessors, uint32_t v) {
    // Static, so that a reference can be returned for a vertex without open sides as well.
    static const std::vector<uint32_t> kNoPredecessors;
    const auto it = predecessors.find(v);
    return it == predecessors.end() ? kNoPredecessors : it->second;
}

// The candidate nearest to `point`; ties go to the lower index.
uint32_t nearest_boundary_vertex(const Predecessors& candidates, const Vec3& point,
                                 const std::vector<Vec3>& positions) {
    // Stays kNone when there are no candidates; the caller has to test for that before using it as
    // an index.
    uint32_t best = kNone;
    double best_distance = 0.0;
    for (const auto& [v, list] : candidates) {
        const double d = squared_distance(positions[v], point);
        if (best == kNone || total_less(d, best_distance)) {
            best = v;
            best_distance = d;
        }
    }
    return best;
}

// The normal is unit, so the dot product is a signed distance and compares directly with a length.
bool near_plane(const PlaneFrame& frame, const Vec3& p, double tolerance) {
    return std::abs(dot(p - frame.origin, frame.normal)) <= tolerance;
}

// The first hole from `from` on that lies in the region's plane with its
// centroid inside the region's outline; holes.size() when none does.
std::size_t find_region_hole(const std::vector<std::vector<uint32_t>>& holes, std::size_t from,
                             const PlanarRegion& region, const std::vector<Vec3>& positions, double tolerance) {
    std::vector<Vec2> outline;
    outline.reserve(region.loop_positions.size());
    for (const Vec3& p : region.loop_positions) outline.push_back(plane_point(region.frame, p));
    for (std::size_t h = from; h < holes.size(); ++h) {
        bool in_plane = true;
        Vec2 centroid;
        for (const uint32_t v : holes[h]) {
            in_plane = in_plane && near_plane(region.frame, positions[v], tolerance);
            centroid += plane_point(region.frame, positions[v]);
        }
        if (!in_plane) continue;
        // A hole holds at least its start vertex, so the divisor is not zero.
        centroid /= static_cast<double>(holes[h].size());
        bool inside = true;
        // The centroid must lie on or to the left of the line through every side, with the outline
        // taken as counter-clockwise.
        for (std::size_t j = 0; j < outline.size() && inside; ++j) {
            const Vec2& q0 = outline[j];
            const Vec2& q1 = outline[(j + 1) % outline.size()];
            inside = cross(q1 - q0, centroid - q0) >= 0.0;
        }
        if (inside) return h;
    }
    return holes.size();
}

// The closed loops of boundary vertices, each running against the open sides.
std::vector<std::vector<uint32_t>> find_holes(const Predecessors& predecessors, std::size_t vertex_count) {
    std::vector<std::vector<uint32_t>> holes;
    std::vector<uint8_t> used(vertex_count, 0);
    const std::size_t keys = predecessors.size();
    // Marking a closed ring as used keeps it from being listed again from another of its vertices.
    // A walk that does not close marks nothing, so a ring it ran into can still be found from its
    // own vertices.
    for (const auto& [v, list] : predecessors) {
        if (list.size() != 1 || used[v] != 0) continue;
        std::vector<uint32_t> loop{v};
        for (uint32_t current = v;;) {
            const std::vector<uint32_t>& before = predecessors_of(predecessors, current);
            // The length limit ends walks that enter a ring without v and would circle there for
            // ever. With the lists 0: {1}, 1: {2}, 2: {3}, 3: {1}, the walk from 0 does not meet 0
            // again and stops once the loop outgrows the 4 keys.
            if (before.size() != 1 || before.front() == v || loop.size() > keys) break;
            loop.push_back(before.front());
            current = before.front();
        }
        bool closed = true;
        // Checks every step, the one from the last vertex back to v included. It searches the
        // whole list because the walk may have stopped at a vertex with several predecessors, one
        // of them v.
        for (std::size_t k = 0; k < loop.size() && closed; ++k) {
            const std::vector<uint32_t>& before = predecessors_of(predecessors, loop[k]);
            closed = std::find(before.begin(), before.end(), loop[(k + 1) % loop.size()]) != before.end();
        }
        if (!closed) continue;
        for (const uint32_t w : loop) used[w] = 1;
        holes.push_back(std::move(loop));
    }
    return holes;
}

struct RegionCorner {
    Vec3 position;
    bool touches_remaining = false;
};

}  // namespace

// The outcome is taken by value and changed in place, so a half-built mesh is dropped with it on
// every early return.
std::optional<PieceMesh> polygons_from_regions(const PlanarSplit& split, PieceMesh outcome) {
    PolyMesh& result = outcome.mesh;
    const double tolerance = split.distance_tolerance;

    // 1. open sides and their predecessors
    const Predecessors predecessors = boundary_predecessors(result.faces);
    const std::size_t keys = predecessors.size();

    // 2. region corners: where one neighbour along an outline gives way to another
    std::map<uint32_t, RegionCorner> corners;
    for (const PlanarRegion& region : split.regions) {
        const std::size_t n = region.boundary_loop.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Entry i is the neighbour across the side from corner i to corner i + 1. With
            // neighbours {7, 7, 3, 3}, corners arise at i = 0 (3 to 7) and i = 2 (7 to 3).
            const uint64_t before = region.neighbour_regions[(i + n - 1) % n];
            const uint64_t after = region.neighbour_regions[i];
            if (before == after) continue;
            // The first region to reach a vertex sets its position; later ones can only raise the
            // flag, which is final once all regions have been seen.
            RegionCorner& corner =
                corners.try_emplace(region.boundary_loop[i], RegionCorner{region.loop_positions[i], false})
                    .first->second;
            if (before == kNoRegion || after == kNoRegion) corner.touches_remaining = true;
        }
    }

    // 3. corner map
    const std::size_t quad_vertices = result.positions.size();
    std::map<uint32_t, uint32_t> corner_map;
    std::vector<uint8_t> given(quad_vertices, 0);
    for (const auto& [input_vertex, corner] : corners) {
        // A corner that lies only between regions gets a new vertex; one at the remeshed part must
        // reuse a quad boundary vertex, or the polygon would not join the mesh there.
        if (!corner.touches_remaining) {
            corner_map[input_vertex] = static_cast<uint32_t>(result.positions.size());
            result.positions.push_back(corner.position);
            continue;
        }
        const uint32_t v = nearest_boundary_vertex(predecessors, corner.position, result.positions);
        // Two corners may not share a vertex. The negated comparison also refuses a NaN distance.
        if (v == kNone || given[v] != 0 || !(distance(result.positions[v], corner.position) <= 10.0 * tolerance))
            return std::nullopt;
        given[v] = 1;
        corner_map[input_vertex] = v;
    }
    // Sized after the new corner vertices were appended, since it is indexed by them too.
    std::vector<uint8_t> in_corner_set(result.positions.size(), 0);
    for (const auto& [input_vertex, v] : corner_map) in_corner_set[v] = 1;

    // 4. holes
    const std::vector<std::vector<uint32_t>> holes = find_holes(predecessors, quad_vertices);
    std::vector<uint8_t> hole_taken(holes.size(), 0);

    // 5.-7. one polygon per region
    EdgeKeySet appended;
    std::vector<uint32_t> polygon;
    std::vector<uint32_t> chain;
    for (const PlanarRegion& region : split.regions) {
        const std::size_t n = region.boundary_loop.size();
        std::vector<std::size_t> slots;
        // Takes in vertices that are corners only for another region, so that both polygons have a
        // vertex there.
        for (std::size_t i = 0; i < n; ++i)
            if (corner_map.contains(region.boundary_loop[i])) slots.push_back(i);
        polygon.clear();
        if (slots.empty()) {
            // Without corners the region takes a whole hole, and the match must be unique: no
            // hole, one already taken or a second fitting one gives up.
            const std::size_t h = find_region_hole(holes, 0, region, result.positions, tolerance);
            if (h == holes.size() || hole_taken[h] != 0 ||
                find_region_hole(holes, h + 1, region, result.positions, tolerance) != holes.size())
                return std::nullopt;
            hole_taken[h] = 1;
            polygon = holes[h];
        } else {
            for (std::size_t s = 0; s < slots.size(); ++s) {
                const uint32_t head = corner_map.at(region.boundary_loop[slots[s]]);
                polygon.push_back(head);
                // The neighbour cannot change between two successive slots, as a change would have
                // made a corner, so the first side speaks for the whole stretch.
                if (region.neighbour_regions[slots[s]] != kNoRegion) continue;
                const uint32_t tail = corner_map.at(region.boundary_loop[slots[(s + 1) % slots.size()]]);
                bool found = false;
                // With a single slot, tail equals head and the chain runs round the whole ring
                // back to it.
                for (const uint32_t start : predecessors_of(predecessors, head)) {
                    chain.clear();
                    for (uint32_t w = start;;) {
                        // Tested before the corner check below, because the tail is itself in the
                        // corner set. It is not added to the chain; the next slot puts it in as
                        // its head.
                        if (w == tail) {
                            found = true;
                            break;
                        }
                        if (in_corner_set[w] != 0 || !near_plane(region.frame, result.positions[w], tolerance) ||
                            chain.size() > keys)
                            break;
                        chain.push_back(w);
                        const std::vector<uint32_t>& before = predecessors_of(predecessors, w);
                        if (before.size() != 1) break;
                        w = before.front();
                    }
                    if (found) break;
                }
                if (!found) return std::nullopt;
                polygon.insert(polygon.end(), chain.begin(), chain.end());
            }
        }

        // 6. the polygon's tests
        if (polygon.size() < 3) return std::nullopt;
        // Sorting a copy brings repeated vertices together while the polygon keeps its order: {4,
        // 7, 9, 7} becomes {4, 7, 7, 9} and is refused.
        std::vector<uint32_t> sorted = polygon;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
        if (!polygon_is_acceptable(region.frame, result.positions, polygon, split.angle_tolerance)) {
            std::vector<uint8_t> held(polygon.size());
            for (std::size_t i = 0; i < polygon.size(); ++i) held[i] = in_corner_set[polygon[i]];
            const std::vector<uint8_t> all_held(polygon.size(), 1);
            if (!polygon_survives_subdivision(region.frame, result.positions, polygon, held) ||
                !polygon_survives_subdivision(region.frame, result.positions, polygon, all_held) ||
                !polygon_is_simple(region.frame, result.positions, polygon))
                return std::nullopt;
        }

        // 7. its sides become hard edges and full creases
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const uint32_t a = polygon[i];
            const uint32_t b = polygon[(i + 1) % polygon.size()];
            // A side already recorded adds no second hard edge or crease.
            if (!appended.insert(a, b)) continue;
            outcome.hard_edges.push_back({a, b});
            outcome.creases.push_back({{a, b}, 1.0});
        }
        if (!outcome.face_groups.empty()) outcome.face_groups.push_back(region.group);
        result.faces.push_back(polygon);
    }

    // 8. statistics
    PolyMeshStats stats = poly_mesh_stats(result);
    // The polygons were tested one by one; this is the check of them together with the quad faces,
    // so it needs all of them appended.
    if (stats.non_manifold_edges > 0) return std::nullopt;
    outcome.merged_faces += split.regions.size();
    outcome.stats = std::move(stats);
    return outcome;
}

}  // namespace quorvane
