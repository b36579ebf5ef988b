/*
 * Gives every point of a quad lattice a position on the work surface and returns the resulting
 * quad mesh. mesh_patch_grids checks the quantization, derives the lattice and builds the map
 * walker; GridPlacer then samples each grid point as a layout node, a station on an arc or a point
 * inside a patch. Several grid points may share one lattice point, so samples are ranked and the
 * best rank decides the position. Points are located in the flat map and carried back to space,
 * with straight-line blends, counted as fallbacks, where that fails. Broken indices throw
 * InternalFailure.
 */
#include "meshing/patch_grid.hpp"

#include <algorithm>
#include <cmath>

#include "core/internal_failure.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/topology.hpp"
#include "preprocess/features.hpp"
#include "quantization/lattice.hpp"
#include "mesh/boxes.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {
namespace {

// clamp(x, 0, hi); a negative or undefined upper end is a broken layout.
double clamp_to_length(double x, double hi) {
    // Written as a negation so that NaN is caught too; std::clamp is undefined when the upper end
    // lies below the lower.
    if (!(hi >= 0.0)) throw InternalFailure("a negative arc or side length in patch meshing");
    return std::clamp(x, 0.0, hi);
}

// The last entry whose start is at most x, the first when x lies before all;
// the entries are in order of their starts.
template <class Range, class Start>
std::size_t last_starting_before(const Range& entries, double x, Start start) {
    // With starts 0, 2, 5: x = 1.9 gives entry 0, x = 2 gives 1, x = 9 gives 2 and x = -1 gives 0.
    // Among equal starts the last is taken. An empty range would also return 0, so callers test
    // for that first.
    const auto after = std::upper_bound(entries.begin(), entries.end(), x,
                                        [&](double value, const auto& e) { return value < start(e); });
    return after == entries.begin() ? 0 : static_cast<std::size_t>(after - entries.begin()) - 1;
}

// Grid point priorities: which sample of a shared point wins.
constexpr uint8_t kPlain = 0;
// accumulate compares these numbers, so their order is the rule: a firm line outranks even a node
// on a soft curve, and any of them outranks a plain sample.
constexpr uint8_t kLonePole = 1;
constexpr uint8_t kSoftLine = 2;
constexpr uint8_t kSoftCurveNode = 3;
constexpr uint8_t kLine = 4;
constexpr uint8_t kFixedNode = 5;

// For these node ranks the first sample is kept as it is, since the average of two different nodes
// would lie on neither. The other ranks are averaged.
bool first_sample_stays(uint8_t priority) {
    return priority == kLonePole || priority == kSoftCurveNode || priority == kFixedNode;
}

// Keeps references to its inputs, which must outlive the call to place(). The working vectors are
// empty until place() fills them.
class GridPlacer {
public:
    GridPlacer(const WorkSurface& surface, const TMesh& tmesh, const MapWalker& walker,
               std::span<const uint32_t> lengths, const LatticeGrid& lattice)
        : surface_(surface), tmesh_(tmesh), walker_(walker), lengths_(lengths), lattice_(lattice) {}

    PatchGridMesh place() {
        // The samplers below read soft_ and frames_, so both are built before the loop over grid
        // points.
        soft_ = soft_arcs(surface_, tmesh_, walker_);
        frames_ = patch_side_frames(tmesh_, lengths_);
        const std::size_t points = lattice_.points.size();
        priority_.assign(points, kPlain);
        sum_.assign(points, Vec3{});
        count_.assign(points, 0.0);
        held_.assign(points, 0);

        const std::size_t grid = std::min(lattice_.grid_points.size(), lattice_.grid_to_point.size());
        for (std::size_t g = 0; g < grid; ++g) {
            const uint32_t p = lattice_.grid_to_point[g];
            if (p >= points) throw InternalFailure("a grid point names a missing lattice point");
            const LatticePoint& gp = lattice_.grid_points[g];
            Vec3 at;
            uint8_t b = kPlain;
            // The kind decides what gp.id indexes: a node, an arc or a patch. Inside samples keep
            // the plain rank, so they yield to any line or ranked node at the same point.
            if (gp.kind == kLatticeNode) b = node_sample(gp.id, p, at);
            else if (gp.kind == kLatticeStation) b = station_sample(gp.id, gp.i, at);
            else at = inside_sample(gp.id, gp.i, gp.j);
            accumulate(p, b, at);
        }

        PatchGridMesh out;
        out.mesh.positions.resize(points);
        // The lower limit of 1 avoids 0/0: a lattice point that received no sample ends at the
        // origin, not at NaN.
        for (std::size_t p = 0; p < points; ++p) out.mesh.positions[p] = sum_[p] / std::max(count_[p], 1.0);
        // Being held takes precedence, so the two lists share no point, and both come out
        // ascending. A lone pole that is not held appears in neither.
        for (uint32_t p = 0; p < points; ++p) {
            if (held_[p]) out.held_fixed.push_back(p);
            else if (priority_[p] == kLine || priority_[p] == kSoftLine) out.kept_on_lines.push_back(p);
        }
        out.mesh.faces = quad_faces_to_polygons(lattice_.quads);
        out.point_count = points;
        out.quad_count = lattice_.quads.size();
        out.fallback_count = fallbacks_;
        return out;
    }

private:
    const TMeshArc& arc(uint64_t a) const {
        if (a >= tmesh_.arcs.size()) throw InternalFailure("a lattice point names a missing arc");
        return tmesh_.arcs[a];
    }

    // Takes the node's own position and ranks it by the feature arcs that meet there. One firm arc
    // is enough to make the node firm, however many soft ones join it.
    uint8_t node_sample(uint32_t n, uint32_t p, Vec3& at) {
        if (n >= tmesh_.nodes.size()) throw InternalFailure("a lattice point names a missing node");
        const TMeshNode& node = tmesh_.nodes[n];
        at = node.at;
        bool on_feature = false;
        bool on_firm_feature = false;
        for (const uint32_t h : node.halves) {
            const uint32_t a = arc_of_half_arc(h);
            if (arc(a).feature != 1) continue;
            on_feature = true;
            if (!soft_[a]) on_firm_feature = true;
        }
        // The flag is set on the lattice point, not passed through the rank, so the point stays
        // held even if another sample supplies its position. Junction nodes never set it.
        if ((node.kind != kJunctionNode && on_feature) || node.kind == kCornerNode) held_[p] = 1;
        if (node.kind == kJunctionNode) {
            if (!on_feature) return kPlain;
            return on_firm_feature ? kLine : kSoftLine;
        }
        // Where the surface has curve segments, a node reached only by soft feature arcs drops
        // below kLine, so a firm line through the same point wins. A corner node of this sort is
        // still held.
        if (on_feature && !surface_.curve_segments.empty()) return on_firm_feature ? kFixedNode : kSoftCurveNode;
        if (node.kind == kCornerNode) return kFixedNode;
        return on_feature ? kFixedNode : kLonePole;
    }

    uint8_t station_sample(uint32_t a, uint32_t step, Vec3& at) {
        const TMeshArc& r = arc(a);
        // Stations divide the arc's span evenly: step 1 of 4 on the span [2, 6] gives t = 0.25 and
        // trace position 3.
        const double t = static_cast<double>(step) / static_cast<double>(lengths_[a]);
        std::optional<MapPoint> found;
        if (r.trace < tmesh_.traces.size())
            found = locate_along_pieces(tmesh_.traces[r.trace], r.span[0] + t * (r.span[1] - r.span[0]));
        if (found) {
            at = map_point_position(walker_, found->triangle, found->point);
        } else {
            // Without a usable trace the station lies on the straight segment between the arc's
            // end nodes, which may leave the surface.
            ++fallbacks_;
            at = (1.0 - t) * node_at(r.nodes[0]) + t * node_at(r.nodes[1]);
        }
        if (r.feature == 0) return kPlain;
        return soft_[a] ? kSoftLine : kLine;
    }

    Vec3 node_at(uint32_t n) const {
        if (n >= tmesh_.nodes.size()) throw InternalFailure("an arc names a missing node");
        return tmesh_.nodes[n].at;
    }

    // Distance x runs from the side's own start, in the direction in which the patch boundary is
    // followed.
    std::optional<Vec3> side_position(const PatchSideFrame& frame, uint8_t side, double x) const {
        const auto found = side_point(frame, tmesh_, side, x);
        if (!found) return std::nullopt;
        return map_point_position(walker_, found->triangle, found->point);
    }

    // Blends the stations of opposite sides into map distances x and y, then starts at x on side 0
    // and walks y across the patch. The sides follow one another round the rectangle, so sides 2
    // and 3 run against sides 0 and 1 and are read from their far ends.
    Vec3 inside_sample(uint32_t q, uint32_t i, uint32_t j) {
        if (q >= frames_.size() || !frames_[q]) throw InternalFailure("a patch with a grid is a rectangle");
        const PatchSideFrame& frame = *frames_[q];
        const auto& s = frame.side_stations;
        const auto& len = frame.side_length;
        const std::size_t u = s[0].size();
        const std::size_t v = s[1].size();
        // At least two stations each way keep the divisions below off zero. Opposite sides have
        // equal station counts by patch_side_frames, so the mirrored indices stay in range as
        // well.
        if (u < 2 || v < 2 || i >= u || j >= v) throw InternalFailure("a grid point lies outside its rectangle");
        const double fx = static_cast<double>(i) / static_cast<double>(u - 1);
        const double fy = static_cast<double>(j) / static_cast<double>(v - 1);
        // With stations 0, 1, 4 on side 0 and 0, 2, 4 on side 2, i = 1 gives 1 and 4 - 2 = 2;
        // halfway up, x is 1.5.
        const double x = fy * (len[2] - s[2][u - 1 - i]) + (1.0 - fy) * s[0][i];
        const double y = fx * s[1][j] + (1.0 - fx) * (len[3] - s[3][v - 1 - j]);

        // side_point has already turned the direction a quarter from the side, so the walk leads
        // across the patch.
        if (auto start = side_point(frame, tmesh_, 0, clamp_to_length(x, len[0]))) {
            Vec2 point = start->point;
            if (const auto arrival =
                    walk_distance(walker_, start->triangle, point, start->direction, clamp_to_length(y, len[1])))
                return map_point_position(walker_, arrival->triangle, arrival->point);
        }

        // If the walk fails, the point is the average of two straight blends, one between each
        // pair of opposite sides. A pair with a missing side is left out; with neither pair the
        // result is the zero vector.
        ++fallbacks_;
        const auto p0 = side_position(frame, 0, s[0][i]);
        // No subtraction from the length here, unlike for x above: side_position already measures
        // from side 2's own start.
        const auto p2 = side_position(frame, 2, s[2][u - 1 - i]);
        const auto p3 = side_position(frame, 3, s[3][v - 1 - j]);
        const auto p1 = side_position(frame, 1, s[1][j]);
        Vec3 sum{};
        double pairs = 0.0;
        if (p0 && p2) {
            sum += (1.0 - fy) * *p0 + fy * *p2;
            pairs += 1.0;
        }
        if (p3 && p1) {
            sum += (1.0 - fx) * *p3 + fx * *p1;
            pairs += 1.0;
        }
        return sum / std::max(pairs, 1.0);
    }

    // Plain samples A and B followed by line samples C and D leave (C + D) / 2: C's higher rank
    // discards the earlier sum, and later plain samples are ignored.
    void accumulate(uint32_t p, uint8_t b, const Vec3& at) {
        if (b > priority_[p]) {
            priority_[p] = b;
            sum_[p] = Vec3{};
            count_[p] = 0.0;
        }
        if (b != priority_[p]) return;
        // The count test lets the first sample in after a reset and turns away later ones of the
        // same rank.
        if (first_sample_stays(b) && count_[p] > 0.0) return;
        sum_[p] += at;
        count_[p] += 1.0;
    }

    const WorkSurface& surface_;
    const TMesh& tmesh_;
    const MapWalker& walker_;
    std::span<const uint32_t> lengths_;
    const LatticeGrid& lattice_;

    // One entry per arc, 1 where soft_arcs found the arc to be soft.
    std::vector<uint8_t> soft_;
    // One entry per patch, empty where the patch could not be laid out as a rectangle.
    std::vector<std::optional<PatchSideFrame>> frames_;
    // From here to held_, one entry per lattice point. sum_ and count_ cover only the samples of
    // the rank now in priority_.
    std::vector<uint8_t> priority_;
    std::vector<Vec3> sum_;
    std::vector<double> count_;
    std::vector<uint8_t> held_;
    // Counts samples, not points: a shared point can add several, even if those samples are later
    // outranked.
    uint64_t fallbacks_ = 0;
};

}  // namespace

std::vector<std::optional<PatchSideFrame>> patch_side_frames(const TMesh& tmesh, std::span<const uint32_t> lengths) {
    std::vector<std::optional<PatchSideFrame>> frames(tmesh.patches.size());
    for (std::size_t q = 0; q < tmesh.patches.size(); ++q) {
        const TMeshPatch& patch = tmesh.patches[q];
        const auto sides = patch_boundary_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        std::size_t start = n;
        // The boundary is cyclic and side 0 may straddle the end of the array, so the start is the
        // side 0 entry that follows side 3. For sides 0, 1, 2, 3, 0 that is index 4, not 0.
        for (std::size_t k = 0; k < n; ++k)
            if ((*sides)[k] == 0 && (*sides)[(k + n - 1) % n] == 3) {
                start = k;
                break;
            }
        if (start == n) continue;

        PatchSideFrame frame;
        for (std::size_t step = 0; step < n; ++step) {
            const std::size_t k = (start + step) % n;
            const uint8_t s = (*sides)[k];
            const uint32_t h = patch.boundary[k];
            const uint32_t a = arc_of_half_arc(h);
            if (a >= tmesh.arcs.size() || a >= lengths.size())
                throw InternalFailure("a patch boundary names a missing arc");
            const double r = tmesh.arcs[a].length;
            const uint32_t whole = lengths[a];
            // The side's length before this arc is where the arc starts, so it must be read before
            // r is added below.
            const double t = frame.side_length[s];
            auto& stations = frame.side_stations[s];
            if (stations.empty()) stations.push_back(0.0);
            // An arc of zero steps adds its length but no station. Arcs of length 2 in two steps
            // and 3 in one step give stations 0, 1, 2, 5.
            if (whole > 0) {
                for (uint32_t m = 1; m < whole; ++m)
                    stations.push_back(t + static_cast<double>(m) * r / static_cast<double>(whole));
                // The end is t + r directly, not a quotient, so it equals the side length
                // accumulated after this arc exactly.
                stations.push_back(t + r);
            }
            frame.side_arcs[s].emplace_back(h, t);
            frame.side_length[s] += r;
        }
        // inside_sample pairs station i with its mirror on the opposite side, so a patch with
        // unequal counts gets no frame.
        if (frame.side_stations[0].size() != frame.side_stations[2].size() ||
            frame.side_stations[1].size() != frame.side_stations[3].size())
            continue;
        frames[q] = std::move(frame);
    }
    return frames;
}

std::optional<MapPoint> locate_along_pieces(const TMeshTrace& trace, double x) {
    const auto& pieces = trace.crossings;
    if (pieces.empty()) return std::nullopt;
    const Crossing& c = pieces[last_starting_before(pieces, x, [](const Crossing& k) { return k.position; })];
    // Positions past either end of the piece land on that end. With pieces at 0 (length 2) and 2
    // (length 3), x = 2.5 lies 0.5 into the second and x = 9 stops at its end.
    const double o = clamp_to_length(x - c.position, c.length);
    return MapPoint{c.start + o * direction_vector(c.direction), c.id, c.direction};
}

std::optional<MapPoint> side_point(const PatchSideFrame& frame, const TMesh& tmesh, uint8_t side, double x) {
    const auto& entries = frame.side_arcs[side & 3u];
    if (entries.empty()) return std::nullopt;
    const auto& [h, start] = entries[last_starting_before(entries, x, [](const auto& e) { return e.second; })];
    const uint32_t a = arc_of_half_arc(h);
    if (a >= tmesh.arcs.size()) throw InternalFailure("a side names a missing arc");
    const TMeshArc& r = tmesh.arcs[a];
    if (r.trace >= tmesh.traces.size()) return std::nullopt;
    const double o = clamp_to_length(x - start, r.length);
    // An odd half-arc runs against its arc, so the offset counts back from the far end: 1 along
    // the span [2, 6] is position 3 for an even half-arc and 5 for an odd one.
    const double position = (h % 2 == 0) ? r.span[0] + o : r.span[1] - o;
    auto found = locate_along_pieces(tmesh.traces[r.trace], position);
    if (!found) return std::nullopt;
    // Directions are quarter turns. The extra half turn for odd half-arcs makes this the same
    // quarter turn from the direction of travel either way: direction 0 becomes 1 for even and 3
    // for odd.
    found->direction = static_cast<uint8_t>((found->direction + 1 + 2 * (h % 2)) % 4);
    return found;
}

// A feature arc is soft when the hard edge nearest its middle is an uncreased edge that is not
// also an angle edge. All other arcs stay 0.
std::vector<uint8_t> soft_arcs(const WorkSurface& surface, const TMesh& tmesh, const MapWalker& walker) {
    std::vector<uint8_t> soft(tmesh.arcs.size(), 0);
    // Guide edges are the uncreased edges; the preferred ones are the angle
    // edges, which follow the caller's hard edges.
    edge_keys::KeySet preferred;
    for (const auto& [a, b] : surface.angle_edges) preferred.insert(edge_keys::directed(a, b));
    edge_keys::KeySet loose;
    insert_edge_keys_not_in(surface.uncreased_edges, preferred, loose);
    // With no such edges no arc can be soft, so the search tree is not built.
    if (loose.empty()) return soft;

    const auto& pos = surface.mesh.positions;
    std::vector<BvhTriangle> segments;
    segments.reserve(surface.hard_edges.size());
    // Each edge enters as a triangle with its last corner repeated, which lets the triangle tree
    // answer closest-segment queries. The order matches hard_edges, so a hit's item indexes that
    // list.
    for (const auto& [a, b] : surface.hard_edges) segments.push_back({pos[a], pos[b], pos[b]});
    const Bvh lines = build_bvh(std::move(segments));

    for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
        const TMeshArc& r = tmesh.arcs[a];
        if (r.feature == 0 || r.border == 1) continue;
        // The middle is used because at an arc's ends several hard edges may meet and be equally
        // near.
        const double middle = 0.5 * (r.span[0] + r.span[1]);
        std::optional<MapPoint> found;
        if (r.trace < tmesh.traces.size()) found = locate_along_pieces(tmesh.traces[r.trace], middle);
        Vec3 m;
        if (found) {
            m = map_point_position(walker, found->triangle, found->point);
        } else {
            if (r.nodes[0] >= tmesh.nodes.size() || r.nodes[1] >= tmesh.nodes.size())
                throw InternalFailure("an arc names a missing node");
            m = 0.5 * (tmesh.nodes[r.nodes[0]].at + tmesh.nodes[r.nodes[1]].at);
        }
        const ClosestPointHit hit = bvh_closest_point(lines, m);
        // Without a hit the arc stays firm.
        if (!hit.found || hit.item >= surface.hard_edges.size()) continue;
        const auto& [ea, eb] = surface.hard_edges[hit.item];
        if (loose.contains(edge_keys::directed(ea, eb))) soft[a] = 1;
    }
    return soft;
}

Result<PatchGridMesh> mesh_patch_grids(const WorkSurface& surface, const TMeshLayout& layout,
                                       const QuantizationResult& result) {
    const TMesh& tmesh = layout.tmesh;
    // The size test also lets the stages below index the lengths by arc; station_sample does so
    // with no test of its own.
    if (!result.rectangles_hold || !result.sound || result.lengths.size() != tmesh.arcs.size())
        return fail(LibraryError::invalid_mesh("the quantization does not stand for a sound quad mesh"));
    auto lattice = lattice_from_lengths(result, tmesh);
    if (!lattice) return fail(lattice.error());
    const MeshTopology topology = build_topology(surface.mesh);
    const MapWalker walker =
        build_map_walker(surface.mesh, topology, layout.map.uv, layout.map.cut.cut, layout.map.cut.seam_turn);
    // The placer refers to the locals above, which live until place() has returned its own mesh.
    return GridPlacer(surface, tmesh, walker, result.lengths, *lattice).place();
}

}  // namespace quorvane
