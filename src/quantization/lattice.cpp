/*
 * Turns one whole length per arc into a lattice of quads, working only with point numbers and
 * never with coordinates. Length checks run first; then one builder numbers nodes and arc
 * stations, records the joins of zero arcs, fills the rectangles patch by patch and finally merges
 * joined points. Until that last step quads and joins refer to grid points, afterwards quads refer
 * to merged points while joins keep grid point numbers. The steps share the growing lattice and
 * the table of first stations, so their order is fixed.
 */
#include "quantization/lattice.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace quorvane {
namespace {

constexpr uint64_t kMostGridPoints = kNone;  // grid point numbers stay below the missing index

LibraryError too_many_grid_points() {
    return LibraryError::numerical("the lattice of the lengths has more grid points than 32-bit numbers hold");
}

// Union-find over grid points with path halving; every class is rooted at its
// smallest grid point.
uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Good for one build, since `build` moves its results out of the members. It indexes the lengths
// by arc and narrows them to 32 bits untested, so `check_lattice_lengths` must have passed. The
// TMesh and the lengths are borrowed and must outlive it.
class LatticeBuilder {
public:
    LatticeBuilder(const TMesh& tmesh, std::span<const int64_t> lengths) : tmesh_(tmesh), lengths_(lengths) {}

    Result<Lattice> build() {
        number_stations();
        join_zero_arcs();
        for (uint32_t p = 0; p < tmesh_.patches.size(); ++p)
            if (!fill_patch(p)) return fail(too_many_grid_points());
        // Needs every join and quad in place: a join added later would merge nothing, and a quad
        // added later would keep grid point numbers.
        identify();
        lattice_.first_stations = std::move(first_station_);
        lattice_.arc_lengths.assign(lengths_.begin(), lengths_.end());
        return std::move(lattice_);
    }

private:
    // Nodes first, then the stations of every arc of length 2 or more.
    void number_stations() {
        const std::size_t n = tmesh_.nodes.size();
        auto& grid = lattice_.grid_points;
        // Node v becomes grid point v, which lets the rest of the builder use node numbers
        // directly as grid points.
        for (uint32_t v = 0; v < n; ++v) grid.push_back({kLatticeNode, v, 0, 0});
        first_station_.resize(tmesh_.arcs.size());
        for (uint32_t a = 0; a < tmesh_.arcs.size(); ++a) {
            // Set for short arcs too, though they own no station. With 10 nodes and lengths 3, 1,
            // 2 the entries are 10, 12, 12, and arc 0 owns points 10 and 11.
            first_station_[a] = static_cast<uint32_t>(grid.size());
            for (int64_t k = 1; k < lengths_[a]; ++k) grid.push_back({kLatticeStation, a, static_cast<uint32_t>(k), 0});
        }
    }

    void join_zero_arcs() {
        for (uint32_t a = 0; a < tmesh_.arcs.size(); ++a)
            if (lengths_[a] == 0) {
                const TMeshArc& arc = tmesh_.arcs[a];
                lattice_.joins.push_back({arc.nodes[0], arc.nodes[1], a, arc.length});
            }
    }

    // The grid point at step k (0 to L) along half-arc h.
    uint32_t station(uint32_t h, int64_t k) const {
        const uint32_t a = arc_of_half_arc(h);
        const int64_t length = lengths_[a];
        // Odd half-arcs run against their arc, so the step is counted from the other end. At
        // length 5, step 2 of an odd half-arc is m = 3, the station at first + 2.
        const int64_t m = (h & 1u) == 0 ? k : length - k;
        const TMeshArc& arc = tmesh_.arcs[a];
        if (m == 0) return arc.nodes[0];
        if (m == length) return arc.nodes[1];
        return first_station_[a] + static_cast<uint32_t>(m - 1);
    }

    // Fills one rectangle whose opposite sides agree; false when its interior
    // points would overflow the point numbers.
    bool fill_patch(uint32_t p) {
        const TMeshPatch& patch = tmesh_.patches[p];
        const auto sides = patch_boundary_sides(patch);
        if (!sides) return true;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        if (n == 0) return true;

        std::size_t start = 0;
        // A boundary list may begin in the middle of side 0. For sides 0, 1, 2, 3, 0 the walk
        // starts at position 4, so both parts of side 0 are collected in walking order. Without
        // such a position it starts at 0.
        for (std::size_t q = 0; q < n; ++q)
            if ((*sides)[q] == 0 && (*sides)[(q + n - 1) % n] == 3) {
                start = q;
                break;
            }

        // The sides' point lists are the builder's, kept from patch to patch.
        auto& side_points = side_points_;
        for (auto& list : side_points) list.clear();
        std::array<bool, 4> feature_side{};
        std::array<uint32_t, 2> longest{kNone, kNone};
        for (std::size_t step = 0; step < n; ++step) {
            const std::size_t q = (start + step) % n;
            const uint8_t s = (*sides)[q];
            const uint32_t h = patch.boundary[q];
            const uint32_t a = arc_of_half_arc(h);
            const TMeshArc& arc = tmesh_.arcs[a];
            const int64_t length = lengths_[a];
            auto& list = side_points[s];
            // The first half-arc of a side gives its starting point even at length 0, so a fully
            // collapsed side still holds one point and each list has one point more than its
            // steps.
            if (list.empty()) list.push_back((h & 1u) == 0 ? arc.nodes[0] : (length != 0 ? arc.nodes[1] : arc.nodes[0]));
            if (length >= 1) {
                // Starts at 1 because the list already ends with the point where this half-arc
                // begins, or with one joined to it across zero arcs.
                for (int64_t k = 1; k <= length; ++k) list.push_back(station(h, k));
                if (arc.feature) feature_side[s] = true;
            }
            // Sides 0 and 2 share one record, sides 1 and 3 the other. Real lengths are compared,
            // and the first arc met wins a tie.
            uint32_t& record = longest[s % 2];
            if (record == kNone || arc.length > tmesh_.arcs[record].length) record = a;
        }

        for (const auto& list : side_points)
            if (list.empty()) return true;
        // Sides that disagree are no failure: the patch gets no quads or joins and the build goes
        // on.
        if (side_points[0].size() != side_points[2].size() || side_points[1].size() != side_points[3].size())
            return true;
        const std::size_t w = side_points[0].size();
        const std::size_t hgt = side_points[1].size();
        const auto& s0 = side_points[0];
        const auto& s1 = side_points[1];
        const auto& s2 = side_points[2];
        const auto& s3 = side_points[3];

        // Sides 0 and 2 have no steps, so sides 1 and 3 fall together. Both lists follow the
        // boundary round and thus run opposite ways: with 4 points each, s1[0] meets s3[3]. A
        // patch flat both ways also ends here, with a single join.
        if (w == 1) {
            const uint32_t r = longest[0];
            if (feature_side[1] && feature_side[3]) lattice_.feature_folds.push_back(r);
            for (std::size_t k = 0; k < hgt; ++k)
                lattice_.joins.push_back({s1[k], s3[hgt - 1 - k], r, patch.side_lengths[0]});
            return true;
        }
        if (hgt == 1) {
            const uint32_t r = longest[1];
            if (feature_side[0] && feature_side[2]) lattice_.feature_folds.push_back(r);
            for (std::size_t k = 0; k < w; ++k)
                lattice_.joins.push_back({s0[k], s2[w - 1 - k], r, patch.side_lengths[1]});
            return true;
        }

        auto& grid = lattice_.grid_points;
        // Both sides have at least 2 points here, so the subtractions cannot wrap; a strip one
        // step wide has 0 inside points.
        const uint64_t inside = static_cast<uint64_t>(w - 2) * (hgt - 2);
        if (grid.size() + inside > kMostGridPoints) return false;
        const uint32_t base = static_cast<uint32_t>(grid.size());
        // Row by row, the order the last formula of `at` relies on. With w = 4 and hgt = 3, point
        // (2, 1) is base + 1.
        for (uint32_t j = 1; j + 1 < hgt; ++j)
            for (uint32_t i = 1; i + 1 < w; ++i) grid.push_back({kLatticeInside, p, i, j});
        // Maps column i and row j to a grid point. Sides 2 and 3 are read backwards because their
        // lists run against the columns and rows. The border tests must come before the last
        // formula, which holds for inside points only.
        const auto at = [&](std::size_t i, std::size_t j) -> uint32_t {
            if (j == 0) return s0[i];
            if (i == w - 1) return s1[j];
            if (j == hgt - 1) return s2[w - 1 - i];
            if (i == 0) return s3[hgt - 1 - j];
            return base + static_cast<uint32_t>((j - 1) * (w - 2) + (i - 1));
        };
        for (std::size_t j = 0; j + 1 < hgt; ++j)
            for (std::size_t i = 0; i + 1 < w; ++i)
                lattice_.quads.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
        return true;
    }

    // Identifies joined grid points and numbers the classes by their smallest
    // grid point.
    void identify() {
        const std::size_t count = lattice_.grid_points.size();
        std::vector<uint32_t> parent(count);
        for (uint32_t g = 0; g < count; ++g) parent[g] = g;
        for (const LatticeJoin& join : lattice_.joins) {
            const uint32_t ra = find_root(parent, join.a);
            const uint32_t rb = find_root(parent, join.b);
            // Hanging the larger root under the smaller keeps the smallest grid point as root.
            // Joins within one class change nothing.
            if (ra < rb) parent[rb] = ra;
            else if (rb < ra) parent[ra] = rb;
        }
        std::vector<uint32_t> root_point(count, kNone);
        lattice_.grid_to_point.resize(count);
        for (uint32_t g = 0; g < count; ++g) {
            const uint32_t root = find_root(parent, g);
            // Going upwards, a class is first met at its root, so points are numbered by smallest
            // member. If grid points 1 and 3 of four are joined, the map is 0, 1, 2, 1.
            if (root_point[root] == kNone) {
                root_point[root] = static_cast<uint32_t>(lattice_.points.size());
                lattice_.points.push_back(lattice_.grid_points[root]);
            }
            lattice_.grid_to_point[g] = root_point[root];
        }
        for (auto& quad : lattice_.quads)
            for (uint32_t& corner : quad) corner = lattice_.grid_to_point[corner];
        // Nodes hold the first grid numbers, so their points are simply the front of the map.
        lattice_.node_points.assign(lattice_.grid_to_point.begin(),
                                    lattice_.grid_to_point.begin() + static_cast<std::ptrdiff_t>(tmesh_.nodes.size()));
        lattice_.check_grid_to_point = lattice_.grid_to_point;
    }

    const TMesh& tmesh_;
    std::span<const int64_t> lengths_;
    std::vector<uint32_t> first_station_;
    std::array<std::vector<uint32_t>, 4> side_points_;
    Lattice lattice_;
};

}  // namespace

Status check_lattice_lengths(const TMesh& tmesh, std::span<const int64_t> lengths) {
    if (lengths.size() != tmesh.arcs.size())
        return fail(LibraryError::numerical("expected " + std::to_string(tmesh.arcs.size()) + " arc lengths, got " +
                                            std::to_string(lengths.size())));
    // Counts nodes and stations only. Points inside rectangles depend on the sides agreeing, so
    // `fill_patch` tests the limit again as it adds them.
    uint64_t grid_points = tmesh.nodes.size();
    for (std::size_t a = 0; a < lengths.size(); ++a) {
        const int64_t length = lengths[a];
        if (length > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
            return fail(LibraryError::numerical("arc " + std::to_string(a) + " has length " + std::to_string(length) +
                                                ", beyond the 32-bit range"));
        // The guard keeps zero and negative lengths out, whose length - 1 would wrap to a huge
        // unsigned number.
        if (length >= 2) grid_points += static_cast<uint64_t>(length - 1);
    }
    if (grid_points > kMostGridPoints) return fail(too_many_grid_points());
    return {};
}

Result<Lattice> build_lattice(const TMesh& tmesh, std::span<const int64_t> lengths) {
    if (auto fits = check_lattice_lengths(tmesh, lengths); !fits) return fail(fits.error());
    return LatticeBuilder(tmesh, lengths).build();
}

Result<LatticeGrid> lattice_from_lengths(const QuantizationResult& result, const TMesh& tmesh) {
    const std::vector<int64_t> lengths(result.lengths.begin(), result.lengths.end());
    auto lattice = build_lattice(tmesh, lengths);
    if (!lattice) return fail(lattice.error());
    // Moves only the base part out; the joins, folds and other check data are dropped with the
    // local lattice.
    return LatticeGrid(std::move(static_cast<LatticeGrid&>(*lattice)));
}

}  // namespace quorvane
