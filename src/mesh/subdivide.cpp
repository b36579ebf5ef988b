/*
 * Refines a triangle mesh in whole passes until its edges are short enough or a stop condition is
 * met. Each pass reads the current triangles, gets midpoints from a table that lives for that
 * pass, and writes a new triangle list, while positions grow in place. The new list replaces the
 * old one only once the pass is complete, so a pass cut short can be undone by trimming the
 * positions.
 */
#include "mesh/subdivide.hpp"

#include <array>
#include <utility>
#include <vector>

#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

// Bounds the work when edges stay above the limit, for example any edge of nonzero length when the
// length is 0.
constexpr int kMaxPasses = 32;

}  // namespace

TriMesh subdivide_long_edges(TriMesh mesh, double length) {
    detail::check_triangle_indices(mesh, "subdivide_long_edges");
    // Squared lengths are compared, which avoids roots: with length 1, an edge of 3 gives 9 > 1,
    // its halves 2.25 > 1, its quarters 0.5625, so two passes split it.
    const double limit = length * length;
    std::vector<Vec3>& pos = mesh.positions;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        edge_keys::KeyTable<uint32_t> midpoints;
        const std::size_t vertices_before = pos.size();
        std::vector<Triangle> out;
        out.reserve(mesh.triangles.size());
        bool overflow = false;

        auto is_long = [&](uint32_t x, uint32_t y) { return squared_distance(pos[x], pos[y]) > limit; };
        // The midpoint of edge x-y: found in this pass's map or appended.
        auto midpoint = [&](uint32_t x, uint32_t y) -> uint32_t {
            bool inserted = false;
            // The undirected key lets the neighbour that runs the edge from y to x find the same
            // midpoint.
            uint32_t& index = midpoints.get_or_insert(edge_keys::undirected(x, y), inserted);
            if (inserted) {
                index = kNone;
                // kNone marks "no midpoint", so it must not become a vertex index.
                if (pos.size() >= kNone) {
                    overflow = true;
                    return 0;
                }
                const Vec3 m = (pos[x] + pos[y]) * 0.5;
                index = static_cast<uint32_t>(pos.size());
                pos.push_back(m);
            }
            return index;
        };

        for (const Triangle& tri : mesh.triangles) {
            const uint32_t a = tri[0], b = tri[1], c = tri[2];
            const bool l0 = is_long(a, b), l1 = is_long(b, c), l2 = is_long(c, a);
            const uint32_t mab = l0 ? midpoint(a, b) : kNone;
            const uint32_t mbc = l1 ? midpoint(b, c) : kNone;
            const uint32_t mca = l2 ? midpoint(c, a) : kNone;
            // Four is the most one triangle can add.
            if (overflow || out.size() + 4 > kNone) {
                overflow = true;
                break;
            }
            const int long_edges = int(l0) + int(l1) + int(l2);
            if (long_edges == 0) {
                out.push_back(tri);
            } else if (long_edges == 1) {
                // Long edge x-y, third corner z, in the triangle's cyclic order.
                const auto [x, y, z, m] = l0 ? std::array{a, b, c, mab}
                                        : l1 ? std::array{b, c, a, mbc}
                                             : std::array{c, a, b, mca};
                out.push_back({x, m, z});
                out.push_back({m, y, z});
            } else if (long_edges == 2) {
                // Long edges x-y and y-z sharing corner y, in cyclic order.
                const auto [x, y, z, mxy, myz] = !l2 ? std::array{a, b, c, mab, mbc}
                                                : !l0 ? std::array{b, c, a, mbc, mca}
                                                      : std::array{c, a, b, mca, mab};
                out.push_back({myz, mxy, y});
                // The rest, the quadrilateral x, mxy, myz, z, is cut along its
                // shorter diagonal (x-myz on a tie).
                if (squared_distance(pos[x], pos[myz]) > squared_distance(pos[z], pos[mxy])) {
                    // With x (0,0), y (2,4), z (2,0) the squared diagonals are 8 and 5, so the cut
                    // runs z-mxy.
                    out.push_back({z, x, mxy});
                    out.push_back({z, mxy, myz});
                } else {
                    out.push_back({z, x, myz});
                    out.push_back({x, mxy, myz});
                }
            } else {
                out.push_back({a, mab, mca});
                out.push_back({mab, b, mbc});
                out.push_back({mca, mbc, c});
                out.push_back({mab, mbc, mca});
            }
        }
        if (overflow) {
            // The pass would leave the 32-bit index range: keep the last mesh.
            pos.resize(vertices_before);
            break;
        }
        mesh.triangles = std::move(out);
        // The table starts empty in each pass, so any split appends a vertex; an unchanged count
        // means nothing was split.
        if (pos.size() == vertices_before) break;
    }
    return mesh;
}

}  // namespace quorvane
