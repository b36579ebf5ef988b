/*
 * Turns face lists into weighted sums by counting incidences first and picking rules second.
 * subdivision_topology numbers the edges and lists which faces and edges meet;
 * subdivision_vertex_class reads those lists to give a vertex its role, and the step and limit
 * rules branch on that role. Contributions are gathered with repeats in a scratch list, and merged
 * folds them into one entry per vertex. When some face is not a quad, limit_stencils takes one
 * step, finds limits on the finer mesh and uses compose_stencils to express them over the old
 * vertices. A topology must be used with the face list it was built from.
 */
#include "subdivision/stencils.hpp"

#include <algorithm>
#include <cassert>

#include "core/types.hpp"

namespace quorvane {

namespace {

// Sums the entries of each vertex in the order they were added and lists the
// vertices ascending.
Stencil merged(std::vector<StencilEntry>& entries) {
    // Stable insertion sort: the lists are short (a vertex and its ring).
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const StencilEntry e = entries[i];
        std::size_t j = i;
        // The strict comparison keeps entries of equal vertex in the order they were added, so
        // their weights are summed in a fixed order and rounding is repeatable.
        while (j > 0 && entries[j - 1].vertex > e.vertex) {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = e;
    }
    Stencil out;
    out.reserve(entries.size());
    for (const StencilEntry& e : entries) {
        // Sorting has put repeats side by side, so comparing with the last output entry is enough:
        // (2, 0.25), (7, 0.25), (2, 0.125) becomes (2, 0.375), (7, 0.25).
        if (!out.empty() && out.back().vertex == e.vertex)
            out.back().weight += e.weight;
        else
            out.push_back(e);
    }
    return out;
}

// Appends without looking for repeats; these stay until merged runs. The two lists must be
// different vectors, since push_back can move the storage being walked.
void add_scaled(std::vector<StencilEntry>& into, const Stencil& stencil, double scale) {
    for (const StencilEntry& e : stencil) into.push_back({e.vertex, e.weight * scale});
}

// Gives each corner an equal share, 0.25 for a quad. A vertex named by two corners gets two
// entries here, which add up when the stencil passes through merged or compose_stencils.
Stencil face_point_stencil(const std::vector<uint32_t>& face) {
    Stencil s;
    s.reserve(face.size());
    const double w = 1.0 / static_cast<double>(face.size());
    for (const uint32_t v : face) s.push_back({v, w});
    return s;
}

// Edges are stored smaller end first, so v can be in either place. v must be an end of the edge;
// for an edge from v to itself the result is v.
uint32_t other_end(const std::pair<uint32_t, uint32_t>& edge, uint32_t v) {
    return edge.first == v ? edge.second : edge.first;
}

}  // namespace

uint32_t SubdivisionTopology::edge_of(uint32_t a, uint32_t b) const {
    const uint32_t* e = edge_index.find(edge_keys::undirected(a, b));
    return e != nullptr ? *e : kNone;
}

namespace {

// Flat lists from per-item counts: offsets only, items sized and zeroed.
VertexNeighbours lists_with_counts(const std::vector<uint64_t>& counts) {
    // Running sums turn counts into ranges: counts 2, 0, 3 give offsets 0, 2, 2, 5 and five items.
    // List i runs from offsets[i] up to offsets[i + 1], so an empty list has two equal offsets.
    VertexNeighbours lists;
    lists.offsets.assign(counts.size() + 1, 0);
    for (std::size_t i = 0; i < counts.size(); ++i) lists.offsets[i + 1] = lists.offsets[i] + counts[i];
    lists.items.resize(lists.offsets.back());
    return lists;
}

}  // namespace

// Works in two passes: the first numbers the edges and counts uses, the second writes face numbers
// into lists sized from those counts. Both must walk faces and corners in the same order.
SubdivisionTopology subdivision_topology(const FaceList& faces, uint32_t vertex_count) {
    SubdivisionTopology t;
    std::size_t sides = 0;
    for (const auto& face : faces) sides += face.size();
    t.edge_index = edge_keys::KeyTable<uint32_t>(sides / 2 + 1);
    // Half the sides fits a closed mesh, where two sides share an edge. Borders need more: a lone
    // quad has 4 edges against a reserve of 3, and the vector then grows.
    t.edges.reserve(sides / 2 + 1);

    // Edge numbers in walking order, and the edge of every face side.
    std::vector<uint32_t> side_edge;
    side_edge.reserve(sides);
    std::vector<uint64_t> edge_uses;
    edge_uses.reserve(sides / 2 + 1);
    std::vector<uint64_t> corners_at(vertex_count, 0);
    for (const auto& face : faces) {
        const std::size_t k = face.size();
        for (std::size_t i = 0; i < k; ++i) {
            const uint32_t a = face[i];
            const uint32_t b = face[(i + 1) % k];
            assert(a < vertex_count && b < vertex_count);
            // Counts corners, not faces, so a face naming a vertex twice adds two. The fill below
            // writes one item per corner and relies on this.
            ++corners_at[a];
            bool fresh = false;
            uint32_t& slot = t.edge_index.get_or_insert(edge_keys::undirected(a, b), fresh);
            // A new edge takes the current size of the edge list as its number, so numbers have no
            // gaps and edge_uses stays parallel to edges.
            if (fresh) {
                slot = static_cast<uint32_t>(t.edges.size());
                t.edges.emplace_back(std::min(a, b), std::max(a, b));
                edge_uses.push_back(0);
            }
            ++edge_uses[slot];
            side_edge.push_back(slot);
        }
    }

    t.faces_per_edge = lists_with_counts(edge_uses);
    t.faces_per_vertex = lists_with_counts(corners_at);
    // Write positions, one per list, starting at the list's first item. They are copies because
    // the offsets must keep marking where lists begin; the final offset is dropped as it starts no
    // list.
    std::vector<uint64_t> edge_fill(t.faces_per_edge.offsets.begin(), t.faces_per_edge.offsets.end() - 1);
    std::vector<uint64_t> corner_fill(t.faces_per_vertex.offsets.begin(), t.faces_per_vertex.offsets.end() - 1);
    // Advances once per corner, matching side_edge, which got one entry per corner in the same
    // walk. This spares a second key lookup.
    std::size_t side = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (const uint32_t v : faces[f]) {
            t.faces_per_vertex.items[corner_fill[v]++] = static_cast<uint32_t>(f);
            t.faces_per_edge.items[edge_fill[side_edge[side++]]++] = static_cast<uint32_t>(f);
        }
    }

    // Edges at each vertex, in edge order (a side from a vertex to itself is
    // listed once).
    std::vector<uint64_t> edges_at(vertex_count, 0);
    for (const auto& [a, b] : t.edges) {
        ++edges_at[a];
        if (b != a) ++edges_at[b];
    }
    t.edges_per_vertex = lists_with_counts(edges_at);
    std::vector<uint64_t> fill(t.edges_per_vertex.offsets.begin(), t.edges_per_vertex.offsets.end() - 1);
    // Walking edges by number leaves each vertex's list ascending, which also fixes which open end
    // comes first in boundary_neighbours.
    for (std::size_t e = 0; e < t.edges.size(); ++e) {
        const auto [a, b] = t.edges[e];
        t.edges_per_vertex.items[fill[a]++] = static_cast<uint32_t>(e);
        if (b != a) t.edges_per_vertex.items[fill[b]++] = static_cast<uint32_t>(e);
    }
    return t;
}

SubdivisionVertexClass subdivision_vertex_class(const SubdivisionTopology& topology, uint32_t vertex) {
    SubdivisionVertexClass c;
    const auto& edges = topology.edges_per_vertex[vertex];
    const std::size_t face_count = topology.faces_per_vertex[vertex].size();
    c.valence = static_cast<uint32_t>(edges.size());
    std::size_t open = 0;
    uint32_t open_ends[2] = {kNone, kNone};
    for (const uint32_t e : edges) {
        // An edge counts as open unless it has exactly two uses, so one shared by three faces is
        // open too.
        if (topology.faces_per_edge[e].size() == 2) continue;
        // Only two ends are stored, but counting goes on, so a vertex with three open edges is not
        // taken for a boundary one.
        if (open < 2) open_ends[open] = other_end(topology.edges[e], vertex);
        ++open;
    }
    // A cube corner passes with 3 faces and 3 edges. Without the face_count test, a vertex with no
    // edges and no faces would pass as 0 == 0 and later divide by a zero valence.
    if (open == 0 && face_count > 0 && face_count == edges.size()) {
        c.role = SubdivisionVertexRole::Interior;
    } else if (open == 2 && edges.size() == face_count + 1) {
        c.role = SubdivisionVertexRole::Boundary;
        c.boundary_neighbours = {open_ends[0], open_ends[1]};
    }
    return c;
}

// New points are numbered by position in the stencil list: old vertices keep their numbers, face f
// becomes V + f and edge e becomes V + F + e. The three loops that append stencils must keep this
// order, since the new faces are built from these numbers.
SubdivisionStep subdivision_stencils(const FaceList& faces, uint32_t vertex_count) {
    const SubdivisionTopology t = subdivision_topology(faces, vertex_count);
    const uint32_t V = vertex_count;
    const auto F = static_cast<uint32_t>(faces.size());
    const auto E = static_cast<uint32_t>(t.edges.size());

    SubdivisionStep step;
    step.stencils.reserve(std::size_t{V} + F + E);
    std::vector<Stencil> face_points(F);
    for (uint32_t f = 0; f < F; ++f) face_points[f] = face_point_stencil(faces[f]);

    std::vector<StencilEntry> scratch;
    for (uint32_t v = 0; v < V; ++v) {
        const SubdivisionVertexClass c = subdivision_vertex_class(t, v);
        scratch.clear();
        if (c.role == SubdivisionVertexRole::Interior) {
            const double n = c.valence;
            const double nn = 1.0 / (n * n);
            // The weights sum to 1: (n - 2)/n plus n neighbours and n face points at 1/n² each.
            // For n = 4 among quads, merging gives 0.5 + 4/64 = 0.5625 for the vertex, 3/32 per
            // edge neighbour and 1/64 per diagonal corner.
            scratch.push_back({v, (n - 2.0) / n});
            for (const uint32_t e : t.edges_per_vertex[v]) scratch.push_back({other_end(t.edges[e], v), nn});
            for (const uint32_t f : t.faces_per_vertex[v]) add_scaled(scratch, face_points[f], nn);
        } else if (c.role == SubdivisionVertexRole::Boundary) {
            // Only neighbours along open edges take part, so the border's new shape does not
            // depend on vertices inside the mesh.
            scratch.push_back({v, 0.75});
            scratch.push_back({c.boundary_neighbours.first, 0.125});
            scratch.push_back({c.boundary_neighbours.second, 0.125});
        } else {
            scratch.push_back({v, 1.0});
        }
        step.stencils.push_back(merged(scratch));
    }
    for (uint32_t f = 0; f < F; ++f) step.stencils.push_back(face_points[f]);
    for (uint32_t e = 0; e < E; ++e) {
        const auto [a, b] = t.edges[e];
        const auto& users = t.faces_per_edge[e];
        scratch.clear();
        // Between two quads, each end gets 0.25 + 2/16 = 0.375 and the four far corners 1/16 each.
        // An edge with one use, or more than two, takes its midpoint instead.
        if (users.size() == 2) {
            scratch.push_back({a, 0.25});
            scratch.push_back({b, 0.25});
            add_scaled(scratch, face_points[users[0]], 0.25);
            add_scaled(scratch, face_points[users[1]], 0.25);
        } else {
            scratch.push_back({a, 0.5});
            scratch.push_back({b, 0.5});
        }
        step.stencils.push_back(merged(scratch));
    }

    std::size_t corners = 0;
    for (const auto& face : faces) corners += face.size();
    step.faces.reserve(corners);
    step.parents.reserve(corners);
    for (uint32_t f = 0; f < F; ++f) {
        const auto& face = faces[f];
        const std::size_t k = face.size();
        for (std::size_t i = 0; i < k; ++i) {
            const uint32_t c = face[i];
            const uint32_t next = face[(i + 1) % k];
            // Adding k before subtracting keeps the unsigned index from wrapping below zero at the
            // first corner.
            const uint32_t prev = face[(i + k - 1) % k];
            // The order is corner, next edge point, face point, previous edge point, which keeps
            // the old face's winding. For a single triangle 0, 1, 2, V + F is 4 and the first quad
            // is 0, 4, 3, 6. The edge lookups succeed because each side was entered in the
            // topology.
            step.faces.push_back({c, V + F + t.edge_of(c, next), V + f, V + F + t.edge_of(prev, c)});
            step.parents.push_back(f);
        }
    }
    return step;
}

// Expects quads, as the corner opposite the vertex is found two places on, and a topology built
// from the same face list.
Stencil vertex_limit_stencil(const SubdivisionTopology& topology, const FaceList& faces, uint32_t vertex) {
    const SubdivisionVertexClass c = subdivision_vertex_class(topology, vertex);
    std::vector<StencilEntry> scratch;
    if (c.role == SubdivisionVertexRole::Interior) {
        const double n = c.valence;
        const double h = 1.0 / ((n + 5.0) * n);
        // With h = 1/(n(n + 5)) the weights n²h, 4h per neighbour and h per opposite corner sum to
        // 1. For n = 4 they are 16/36, 4/36 and 1/36.
        scratch.push_back({vertex, n * n * h});
        for (const uint32_t e : topology.edges_per_vertex[vertex])
            scratch.push_back({other_end(topology.edges[e], vertex), 4.0 * h});
        // Entries of one face are consecutive in the vertex's list (faces are
        // walked in order); the m-th of them stands for the m-th corner of
        // that face naming the vertex.
        uint32_t last_face = kNone;
        std::size_t occurrence = 0;
        for (const uint32_t f : topology.faces_per_vertex[vertex]) {
            // For a face list 3, 7, 7 this gives 0, 0, 1, so the second entry of face 7 uses its
            // second matching corner rather than the first one again.
            occurrence = f == last_face ? occurrence + 1 : 0;
            last_face = f;
            const auto& face = faces[f];
            const std::size_t k = face.size();
            std::size_t j = 0;
            for (std::size_t i = 0, seen = 0; i < k; ++i) {
                if (face[i] != vertex) continue;
                if (seen++ == occurrence) {
                    j = i;
                    break;
                }
            }
            scratch.push_back({face[(j + 2) % k], h});
        }
    } else if (c.role == SubdivisionVertexRole::Boundary) {
        scratch.push_back({vertex, 2.0 / 3.0});
        scratch.push_back({c.boundary_neighbours.first, 1.0 / 6.0});
        scratch.push_back({c.boundary_neighbours.second, 1.0 / 6.0});
    } else {
        scratch.push_back({vertex, 1.0});
    }
    return merged(scratch);
}

// An empty face list counts as all quads; every vertex is then kept and its stencil is itself with
// weight 1.
std::vector<Stencil> limit_stencils(const FaceList& faces, uint32_t vertex_count) {
    const bool all_quads = std::all_of(faces.begin(), faces.end(), [](const auto& f) { return f.size() == 4; });
    if (all_quads) {
        const SubdivisionTopology t = subdivision_topology(faces, vertex_count);
        std::vector<Stencil> out(vertex_count);
        for (uint32_t v = 0; v < vertex_count; ++v) out[v] = vertex_limit_stencil(t, faces, v);
        return out;
    }
    const SubdivisionStep step = subdivision_stencils(faces, vertex_count);
    const auto fine_count = static_cast<uint32_t>(step.stencils.size());
    const SubdivisionTopology t = subdivision_topology(step.faces, fine_count);
    // The step leaves old vertices at the front of the finer mesh under the same numbers, so
    // limits are taken for those points alone.
    std::vector<Stencil> limits(vertex_count);
    for (uint32_t v = 0; v < vertex_count; ++v) limits[v] = vertex_limit_stencil(t, step.faces, v);
    return compose_stencils(limits, step.stencils, vertex_count);
}

// Sums into an array over all base vertices but resets just the touched ones, so a stencil's cost
// follows its own size. With outer (0, 0.5), (1, 0.5) and inner stencils (2, 1) and (2, 0.5), (4,
// 0.5), the result is (2, 0.75), (4, 0.25).
std::vector<Stencil> compose_stencils(const std::vector<Stencil>& outer, const std::vector<Stencil>& inner,
                                      uint32_t base_vertex_count) {
    std::vector<double> weight(base_vertex_count, 0.0);
    std::vector<uint8_t> touched_mark(base_vertex_count, 0);
    std::vector<uint32_t> touched;
    std::vector<Stencil> out(outer.size());
    for (std::size_t s = 0; s < outer.size(); ++s) {
        touched.clear();
        for (const StencilEntry& point : outer[s]) {
            assert(point.vertex < inner.size());
            for (const StencilEntry& base : inner[point.vertex]) {
                assert(base.vertex < base_vertex_count);
                // A separate mark is needed because a weight of zero can also mean that
                // contributions cancelled.
                if (!touched_mark[base.vertex]) {
                    touched_mark[base.vertex] = 1;
                    touched.push_back(base.vertex);
                }
                weight[base.vertex] += point.weight * base.weight;
            }
        }
        std::sort(touched.begin(), touched.end());
        Stencil& result = out[s];
        result.reserve(touched.size());
        for (const uint32_t b : touched) {
            result.push_back({b, weight[b]});
            // Both arrays must be back at zero before the next outer stencil, or its sums would
            // start from this one's.
            weight[b] = 0.0;
            touched_mark[b] = 0;
        }
    }
    return out;
}

}  // namespace quorvane
