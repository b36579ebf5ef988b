/*
 * Splits a triangle mesh into flat regions and the rest. Each triangle is flood-filled into
 * exactly one component across edges that bend little; the component is then tested for closed
 * edges, flatness, facing, face group and outline, and kept only if all pass. Component numbers
 * are used until the end, because rejected components still have to be recognised as neighbours;
 * only then are they translated to region indices. Triangles of rejected components go to the
 * remaining mesh with their origins recorded.
 */
#include "ngon/planar_regions.hpp"

#include <cmath>

#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

// One flood-filled component, accepted or not.
struct Component {
    // Stays false for a component that fails a test; its slot remains so that `component_of` keeps
    // pointing at valid entries.
    bool accepted = false;
    PlanarRegion region;
};

// A vertex shared by several triangles is added once for each of them, so the caller divides by
// three times the triangle count.
Vec3 sum_corner_positions(Vec3 start, const TriMesh& mesh, std::span<const uint32_t> triangles) {
    for (const uint32_t t : triangles)
        for (const uint32_t v : mesh.triangles[t]) start += mesh.positions[v];
    return start;
}

// The comparison is negated so that a NaN distance counts as off the plane.
bool any_corner_off_plane(const TriMesh& mesh, std::span<const uint32_t> triangles, const PlaneFrame& frame,
                          double tolerance) {
    for (const uint32_t t : triangles)
        for (const uint32_t v : mesh.triangles[t])
            if (!(std::abs(dot(mesh.positions[v] - frame.origin, frame.normal)) <= tolerance)) return true;
    return false;
}

// Per side (a, b) of the loop: the component of the triangle holding (b, a).
std::vector<uint64_t> loop_neighbour_regions(std::span<const uint32_t> loop,
                                             const edge_keys::KeyTable<uint32_t>& half_edges,
                                             std::span<const uint32_t> component_of) {
    std::vector<uint64_t> neighbours;
    neighbours.reserve(loop.size());
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const uint32_t a = loop[i];
        const uint32_t b = loop[(i + 1) % loop.size()];
        // A neighbour with consistent winding runs along the shared edge the other way, hence (b,
        // a). The values collected are component numbers, not yet region indices.
        const uint32_t* across = half_edges.find(edge_keys::directed(b, a));
        neighbours.push_back(across == nullptr ? kNoRegion : component_of[*across]);
    }
    return neighbours;
}

}  // namespace

std::optional<PlanarSplit> planar_regions(const NgonParams& params, const TriMesh& mesh, double angle,
                                          std::optional<std::span<const uint32_t>> groups) {
    const uint32_t triangle_count = static_cast<uint32_t>(mesh.triangles.size());

    // 1. tolerances
    Vec3 low{INFINITY, INFINITY, INFINITY};
    Vec3 high{-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3& p : mesh.positions) {
        low = vmin(low, p);
        high = vmax(high, p);
    }
    const Vec3 extent = high - low;
    const double distance_tolerance = std::sqrt(dot(extent, extent)) * params.distance_factor;
    // The cosine falls as the angle grows, so an edge bends too much when its cosine is below this
    // limit: for 60 degrees the limit is 0.5, and normals with a dot product of 0.4 are separated.
    const double cosine_limit = std::cos(angle * kDegreesToRadians);
    const double angle_tolerance = params.angle_tolerance * kDegreesToRadians;

    // 2. normals, 3. half-edges and bad edges
    const std::vector<Vec3> normals = unit_triangle_normals(mesh, 0, triangle_count);
    edge_keys::KeyTable<uint32_t> half_edges(3 * std::size_t{triangle_count});
    EdgeKeySet bad_edges;
    for (uint32_t t = 0; t < triangle_count; ++t) {
        const Triangle& tri = mesh.triangles[t];
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = tri[c];
            const uint32_t b = tri[(c + 1) % 3];
            bool inserted = false;
            uint32_t& owner = half_edges.get_or_insert(edge_keys::directed(a, b), inserted);
            // Two triangles running along an edge in the same direction leave no unique neighbour
            // across it, so the edge is marked and spoils each component that touches it.
            if (!inserted) bad_edges.insert(a, b);
            owner = t;
        }
    }

    // 4.-10. components
    std::vector<uint32_t> component_of(triangle_count, kNone);
    std::vector<Component> components;
    std::vector<uint32_t> queue;
    std::vector<VertexPair> boundary;
    // Seeds go upwards, so a component's number follows its lowest triangle, which gives the
    // regions their order.
    for (uint32_t seed = 0; seed < triangle_count; ++seed) {
        if (component_of[seed] != kNone) continue;
        const uint32_t r = static_cast<uint32_t>(components.size());
        components.emplace_back();
        component_of[seed] = r;
        queue.assign(1, seed);
        boundary.clear();
        bool ok = true;
        // The queue is read by index and never popped, so after the flood it is the full triangle
        // list of the component, used by the tests below.
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const uint32_t p = queue[head];
            const Triangle& tri = mesh.triangles[p];
            for (int c = 0; c < 3; ++c) {
                const uint32_t a = tri[c];
                const uint32_t b = tri[(c + 1) % 3];
                const uint32_t* across = half_edges.find(edge_keys::directed(b, a));
                if (across == nullptr || bad_edges.contains(a, b)) {
                    // The flood goes on after a failure. Stopping here would leave the rest of the
                    // component unassigned, and a later seed could turn that part into a region of
                    // its own.
                    ok = false;
                    continue;
                }
                const uint32_t w = *across;
                const double cosine = dot(normals[p], normals[w]);
                if (cosine_limit > cosine) {
                    // Stored in the triangle's own direction, so the chained outline runs
                    // counter-clockwise seen from the normal side.
                    boundary.push_back({a, b});
                } else if (component_of[w] == kNone) {
                    component_of[w] = r;
                    queue.push_back(w);
                }
            }
        }

        // 5. plane
        Vec3 area;
        // The cross products sum to an area-weighted normal, so slivers hardly tilt the plane.
        for (const uint32_t t : queue) {
            const Triangle& tri = mesh.triangles[t];
            const Vec3& p0 = mesh.positions[tri[0]];
            area += cross(mesh.positions[tri[1]] - p0, mesh.positions[tri[2]] - p0) / 2.0;
        }
        // A zero area gives infinity and a NaN area gives NaN; both fail the range test, and the
        // component stays rejected.
        const double inv = 1.0 / norm(area);
        if (!(inv > 0.0 && inv < INFINITY)) continue;
        const Vec3 normal = area * inv;
        const Vec3 origin = sum_corner_positions({}, mesh, queue) / (3.0 * static_cast<double>(queue.size()));
        const PlaneFrame frame = plane_frame(normal, origin);

        // 6.-8. flatness, facing, one face group
        if (any_corner_off_plane(mesh, queue, frame, distance_tolerance)) ok = false;
        // Flatness alone would let through triangles folded back onto the plane; each one must
        // face the same way as the mean normal.
        for (const uint32_t t : queue)
            if (!(dot(normals[t], normal) > 0.0)) ok = false;
        uint32_t group = 0;
        if (groups) {
            group = (*groups)[seed];
            for (const uint32_t t : queue)
                if ((*groups)[t] != group) ok = false;
        }

        // 9.-10. outline
        if (!ok) continue;
        // Several outlines, as around a hole, or none at all, as on a smooth closed body, give no
        // loop and reject the component.
        std::optional<std::vector<uint32_t>> loop = single_boundary_loop(boundary);
        if (!loop || !polygon_is_acceptable(frame, mesh.positions, *loop, angle_tolerance)) continue;
        Component& component = components[r];
        component.accepted = true;
        component.region.loop_positions.reserve(loop->size());
        for (const uint32_t v : *loop) component.region.loop_positions.push_back(mesh.positions[v]);
        component.region.boundary_loop = std::move(*loop);
        component.region.frame = frame;
        component.region.group = group;
    }

    // 11. regions enclosed by one other region
    for (Component& component : components) {
        if (!component.accepted) continue;
        component.region.neighbour_regions =
            loop_neighbour_regions(component.region.boundary_loop, half_edges, component_of);
        const std::vector<uint64_t>& neighbours = component.region.neighbour_regions;
        // An accepted region has at least three sides, so front() exists.
        const uint64_t q = neighbours.front();
        bool one_neighbour = true;
        for (const uint64_t n : neighbours) one_neighbour = one_neighbour && n == q;
        // Clearing the flag during the pass matters: if two regions have only each other as
        // neighbour, the first is dropped, and the second then sees a rejected neighbour and
        // stays. The size test keeps kNoRegion from being used as an index.
        if (one_neighbour && q < components.size() && components[q].accepted) component.accepted = false;
    }

    // 12.-13. output
    std::vector<uint64_t> region_index(components.size(), kNoRegion);
    PlanarSplit split;
    for (std::size_t r = 0; r < components.size(); ++r) {
        if (!components[r].accepted) continue;
        region_index[r] = split.regions.size();
        split.regions.push_back(std::move(components[r].region));
    }
    if (split.regions.empty()) return std::nullopt;
    for (PlanarRegion& region : split.regions)
        for (uint64_t& n : region.neighbour_regions) n = n < region_index.size() ? region_index[n] : kNoRegion;

    std::vector<uint32_t> renumbered(mesh.positions.size(), kNone);
    for (uint32_t t = 0; t < triangle_count; ++t) {
        if (region_index[component_of[t]] != kNoRegion) continue;
        Triangle tri;
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = mesh.triangles[t][c];
            // Vertices get their new index when first met, so those used only inside regions never
            // enter the remaining mesh, while outline vertices next to a remaining triangle do.
            if (renumbered[v] == kNone) {
                renumbered[v] = static_cast<uint32_t>(split.remaining.positions.size());
                split.remaining.positions.push_back(mesh.positions[v]);
                split.vertex_origins.push_back(v);
            }
            tri[c] = renumbered[v];
        }
        split.remaining.triangles.push_back(tri);
        split.triangle_origins.push_back(t);
    }
    split.distance_tolerance = distance_tolerance;
    split.angle_tolerance = angle_tolerance;
    return split;
}

}  // namespace quorvane
