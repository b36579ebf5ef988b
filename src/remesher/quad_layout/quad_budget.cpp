/*
 * Turns the size target into a number of wanted quads and splits it over the connected pieces by
 * area, or by painted-weighted area when there are weights. split_quad_budget drives this:
 * wanted_quads gives the total, each selected piece's share is rounded and raised to
 * least_piece_quads, an excess is taken back, and pieces that thin_piece_quads finds too thin get
 * quads from the others. The vectors there run parallel to the pieces, so index p means the same
 * piece throughout. Poles and curves are split separately, by asking the piece hierarchies which
 * surface is nearest to each point.
 */
#include "remesher/quad_layout/quad_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "math/numbers.hpp"
#include "mesh/topology.hpp"
#include "remesher/front/size_plan.hpp"
#include "spatial/bvh.hpp"
#include "thickness/thickness.hpp"

namespace quorvane {

namespace {

// Pieces with a smaller quad share than this are skipped.
constexpr double kLeastQuadShare = 0.5;

// Sums of quad counts saturate instead of wrapping round.
uint64_t add_saturated(uint64_t a, uint64_t b) {
    // Comparing a with max - b keeps the test itself from wrapping.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The run's wanted quads Q and edge length L, or the size target's failure.
struct Wanted {
    double quads = 0.0;
    double edge_length = 0.0;
};

// A count Q gives L = sqrt(area / Q), a length gives Q = area / L^2, and a range is treated as the
// geometric mean of its two sizes. With area 100, a count of 400 gives L = 0.5, and a range from 1
// to 4 gives L = 2 and Q = 25.
Result<Wanted> wanted_quads(const SizeTarget& target, double area) {
    if (const auto* count = std::get_if<QuadCount>(&target)) {
        if (count->quads == 0) return fail(LibraryError::invalid_parameters("target quad count is zero"));
        if (auto ok = check_planned_quads(target, area); !ok) return fail(std::move(ok.error()));
        const double q = static_cast<double>(count->quads);
        return Wanted{q, std::sqrt(area / q)};
    }
    if (const auto* length = std::get_if<EdgeLength>(&target)) {
        const double l = length->length;
        // The negated form also refuses NaN, which fails l > 0.0.
        if (!(l > 0.0 && std::isfinite(l)))
            return fail(LibraryError::invalid_parameters("edge length " + format_number(l) + " is not positive"));
        if (auto ok = check_planned_quads(target, area); !ok) return fail(std::move(ok.error()));
        return Wanted{area / (l * l), l};
    }
    const QuadRange& range = std::get<QuadRange>(target);
    const double g = range.largest;
    const double s = range.smallest;
    if (!(s > 0.0 && std::isfinite(s) && std::isfinite(g) && g >= s))
        return fail(LibraryError::invalid_parameters("quads from " + format_number(s) + " to " + format_number(g) +
                                                     ": not a smallest and a largest size"));
    return Wanted{area / (g * s), std::sqrt(g * s)};
}

// Area of a piece with every triangle weighted by contrast^(mean corner weight).
double weighted_area(const MeshComponent& piece, std::span<const double> weights, double contrast) {
    double sum = 0.0;
    for (uint32_t t = 0; t < piece.mesh.triangles.size(); ++t) {
        double w = 0.0;
        for (const uint32_t v : piece.mesh.triangles[t]) {
            detail::check_index(v, piece.vertex_ids.size(), "weighted_area");
            detail::check_index(piece.vertex_ids[v], weights.size(), "weighted_area");
            w += weights[piece.vertex_ids[v]];
        }
        sum += std::pow(contrast, w / 3.0) * norm(triangle_area_vector(piece.mesh, t));
    }
    return sum;
}

}  // namespace

// A side without an opposite marks a border and settles the count at 1. Otherwise the Euler
// characteristic V + F - E decides: a tetrahedron has 4 + 4 - 6 = 2 and gets 6, a torus has 0 and
// gets 16.
uint64_t least_piece_quads(const TriMesh& piece) {
    const MeshTopology topology = build_topology(piece);
    for (const uint32_t opposite : topology.opposite)
        if (opposite == kNone) return 1;
    const int64_t v = static_cast<int64_t>(piece.positions.size());
    const int64_t f = static_cast<int64_t>(piece.triangles.size());
    const int64_t e = static_cast<int64_t>(topology.neighbours.items.size() / 2);
    return v + f - e < 2 ? 16 : 6;
}

// Compares f, the edge length the share gives, with m, the thickness divided by k. With area 100,
// 100 quads, edge length 1, quads_around 8 and a measured thickness of 4, f is 1, m is 0.5 and the
// piece needs 100 / 0.25 = 400 quads. `quads` must not be zero, as it divides the area.
std::optional<uint64_t> thin_piece_quads(uint64_t, const TriMesh& piece, uint64_t quads, double edge_length,
                                         const Settings& settings) {
    const double a = total_triangle_area(piece);
    const double f = std::sqrt(a / static_cast<double>(quads));
    const double k = std::fmax(settings.quads_around, 4.0);
    const double t = piece_thickness(piece, k * f);
    // A sixteenth of the run's edge length is the floor, which bounds the count of a nearly flat
    // piece: 256 quads per unit of area at edge length 1.
    const double m = std::fmax(t / k, edge_length * 0.0625);
    if (std::isnan(m) || m >= f) return std::nullopt;
    const uint64_t n = saturate_u64(std::ceil(a / (m * m)));
    if (n > quads) return n;
    return std::nullopt;
}

// The passes must keep their order: raw shares, selection with the least counts, cutting back to
// the budget, then the thin step, which starts from the counts the cut has left. The number of
// weights is checked before any weight is indexed.
Result<QuadBudget> split_quad_budget(const TriMesh& mesh, std::span<const MeshComponent> pieces,
                                     const RemeshInputs& inputs, const Settings& settings) {
    const double area = total_triangle_area(mesh);
    auto wanted = wanted_quads(settings.size_target, area);
    if (!wanted) return fail(wanted.error());
    if (inputs.weights && inputs.weights->size() != mesh.positions.size())
        return fail(LibraryError::invalid_parameters(format_count(inputs.weights->size()) + " weights painted for " +
                                                     format_count(mesh.positions.size()) + " vertices"));
    const double q = wanted->quads;
    const std::size_t n = pieces.size();

    std::vector<double> piece_areas(n);
    std::vector<double> weighted(n);
    double weighted_sum = 0.0;
    double area_sum = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
        piece_areas[p] = total_triangle_area(pieces[p].mesh);
        weighted[p] = inputs.weights ? weighted_area(pieces[p], *inputs.weights, settings.density_contrast)
                                     : piece_areas[p];
        weighted_sum += weighted[p];
        area_sum += piece_areas[p];
    }

    QuadBudget budget;
    budget.shares.resize(n);
    budget.total_area = area;
    budget.target_edge_length = wanted->edge_length;
    budget.is_range = std::holds_alternative<QuadRange>(settings.size_target);

    std::vector<double> shares(n);
    std::size_t largest = 0;
    for (std::size_t p = 0; p < n; ++p) {
        // The smallest normal double replaces a zero sum, so that a model without area gets shares
        // of 0 rather than NaN.
        shares[p] = weighted[p] * q / std::fmax(weighted_sum, 0x1p-1022);
        if (shares[p] > shares[largest]) largest = p;
    }
    // Stays 0 for a skipped piece, whose quads are 0 as well, so subtracting the least count below
    // can't wrap.
    std::vector<uint64_t> least(n, 0);
    for (std::size_t p = 0; p < n; ++p) {
        const double share = shares[p];
        PieceShare& out = budget.shares[p];
        // A piece whose share rounds to no quad at all (a scrap a scan leaves
        // behind, or a flap cut off at a non-manifold edge by the repair) is
        // too small to be meshed: it would only come back as its box or a
        // fold. The piece with the largest share is always meshed.
        const bool too_small = share < kLeastQuadShare && p != largest;
        // skip_pieces_under is compared with a share in quads, not with an area. The relative area
        // test is strict, so pieces of zero area fail it even when the whole model has none.
        out.selected = share >= settings.skip_pieces_under && piece_areas[p] > 1e-12 * area_sum && !too_small;
        if (!out.selected) continue;
        least[p] = least_piece_quads(pieces[p].mesh);
        out.quads = std::max(least[p], saturate_u64(std::round(share)));
    }

    // Over budget: take back quads above each piece's least count, in
    // proportion, never below that count.
    const uint64_t k = saturate_u64(std::round(q));
    uint64_t h = 0;
    uint64_t g = 0;
    for (std::size_t p = 0; p < n; ++p) {
        h = add_saturated(h, budget.shares[p].quads);
        g = add_saturated(g, budget.shares[p].quads - least[p]);
    }
    // With a budget of 72, one closed piece at 70 and another raised from 2 to 6, the excess is 4
    // and g is 64. The fraction is 1/16, so the first gives up 4 and ends at 66 while the second
    // keeps its 6.
    if (h > k && g != 0) {
        uint64_t excess = h - k;
        const double f = std::fmin(1.0, static_cast<double>(excess) / static_cast<double>(g));
        for (std::size_t p = 0; p < n; ++p) {
            // Rounding down and capping at what is left of the excess keep the sum from falling
            // below the budget, though it may stay above it.
            uint64_t& o = budget.shares[p].quads;
            const uint64_t r =
                std::min(saturate_u64(std::floor(static_cast<double>(o - least[p]) * f)), excess);
            o -= r;
            excess -= r;
        }
    }

    // piece_stage_options keeps a range instead of setting a count, so moving quads between pieces
    // would not change any piece's size target.
    if (budget.is_range) return budget;

    // Thin pieces get more quads, taken from the other selected pieces.
    std::vector<std::optional<uint64_t>> thin(n);
    uint64_t need = 0;
    uint64_t selected_sum = 0;
    uint64_t thin_sum = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const PieceShare& share = budget.shares[p];
        if (!share.selected) continue;
        selected_sum = add_saturated(selected_sum, share.quads);
        if (share.quads == 0) continue;
        thin[p] = thin_piece_quads(p, pieces[p].mesh, share.quads, wanted->edge_length, settings);
        if (!thin[p]) continue;
        need = add_saturated(need, *thin[p] - share.quads);
        thin_sum = add_saturated(thin_sum, share.quads);
    }
    const uint64_t others = selected_sum - thin_sum;
    // At most half of the wanted quads move. With 1000 quads, a thin piece of 100 that needs 900
    // lacks 800 and the others hold 900, so the cap of 500 wins: the thin piece ends at 600 and
    // the others shrink to 400.
    const uint64_t movable = std::min({need, others, saturate_u64(q * 0.5)});
    // Past this return need and others are both above zero, so the two divisions are defined.
    if (movable == 0) return budget;
    const double grant = static_cast<double>(movable) / static_cast<double>(need);
    const double shrink = 1.0 - static_cast<double>(movable) / static_cast<double>(others);
    for (std::size_t p = 0; p < n; ++p) {
        PieceShare& share = budget.shares[p];
        if (!share.selected) continue;
        if (thin[p]) {
            const uint64_t given = add_saturated(
                share.quads, saturate_u64(std::round(static_cast<double>(*thin[p] - share.quads) * grant)));
            budget.thin_notes.push_back(ThinPieceNote{p, share.quads, given});
            share.quads = given;
        } else {
            // The quads moved to thin pieces never take a piece below the
            // fewest quads its topology allows.
            share.quads =
                std::max<uint64_t>(least[p], saturate_u64(std::round(static_cast<double>(share.quads) * shrink)));
        }
    }
    return budget;
}

std::vector<Bvh> piece_bvhs(std::span<const MeshComponent> pieces) {
    std::vector<Bvh> bvhs;
    bvhs.reserve(pieces.size());
    for (const MeshComponent& piece : pieces) bvhs.push_back(build_tri_mesh_bvh(piece.mesh));
    return bvhs;
}

// The search radius starts at infinity and shrinks with each nearer hit, so later pieces are
// searched only within the best distance so far. The strict comparison keeps the earlier piece on
// a tie.
std::vector<std::size_t> nearest_piece_of_points(std::span<const Vec3> points, std::span<const Bvh> bvhs) {
    std::vector<std::size_t> out(points.size(), 0);
    for (std::size_t k = 0; k < points.size(); ++k) {
        double best_squared = INFINITY;
        for (std::size_t p = 0; p < bvhs.size(); ++p) {
            const ClosestPointHit hit = bvh_closest_within(bvhs[p], points[k], std::sqrt(best_squared));
            if (hit.found && hit.squared_distance < best_squared) {
                out[k] = p;
                best_squared = hit.squared_distance;
            }
        }
    }
    return out;
}

std::vector<std::vector<AskedPole>> split_poles_by_piece(std::span<const MeshComponent> pieces,
                                                         std::span<const AskedPole> poles) {
    std::vector<std::vector<AskedPole>> out(pieces.size());
    // Without pieces the nearest index would still be 0, which is out of range for an empty
    // result.
    if (poles.empty() || pieces.empty()) return out;
    const std::vector<Bvh> bvhs = piece_bvhs(pieces);
    std::vector<Vec3> points;
    points.reserve(poles.size());
    for (const AskedPole& pole : poles) points.push_back(pole.position);
    const std::vector<std::size_t> nearest = nearest_piece_of_points(points, bvhs);
    for (std::size_t i = 0; i < poles.size(); ++i) out[nearest[i]].push_back(poles[i]);
    return out;
}

std::vector<PieceCurves> split_curves_by_piece(std::span<const MeshComponent> pieces,
                                               std::span<const CurveRecord> curves) {
    std::vector<PieceCurves> out(pieces.size());
    if (curves.empty() || pieces.empty()) return out;
    const std::vector<Bvh> bvhs = piece_bvhs(pieces);

    for (std::size_t i = 0; i < curves.size(); ++i) {
        const CurveRecord& curve = curves[i];
        const std::size_t count = curve.points.size();
        if (count == 0) continue;
        const std::vector<std::size_t> piece_of = nearest_piece_of_points(curve.points, bvhs);
        if (std::all_of(piece_of.begin(), piece_of.end(), [&](std::size_t p) { return p == piece_of[0]; })) {
            out[piece_of[0]].curves.push_back(curve);
            out[piece_of[0]].curve_ids.push_back(i);
            continue;
        }
        // A closed curve is walked from a point whose predecessor lies on another piece, so that a
        // run across its end is not cut in two. Pieces 0 0 1 1 0 start at index 2 and give the
        // runs 2 3 and 4 0 1; an open curve would give 0 1, 2 3 and a lone 4.
        std::size_t start = 0;
        if (curve.closed != 0)
            for (std::size_t k = 0; k < count; ++k)
                if (piece_of[k] != piece_of[(k + count - 1) % count]) {
                    start = k;
                    break;
                }
        CurveRecord run;
        for (std::size_t step = 0; step < count; ++step) {
            const std::size_t at = (start + step) % count;
            run.points.push_back(curve.points[at]);
            const bool last = step + 1 == count;
            if (!last && piece_of[(at + 1) % count] == piece_of[at]) continue;
            // A single point makes no segment and is dropped. Several runs can carry the same id,
            // as a curve may visit a piece more than once.
            if (run.points.size() >= 2) {
                run.closed = 0;
                run.sharp = curve.sharp;
                run.unlocked = curve.unlocked;
                out[piece_of[at]].curves.push_back(std::move(run));
                out[piece_of[at]].curve_ids.push_back(i);
            }
            run = CurveRecord{};
        }
    }
    return out;
}

// For a range the settings come back unchanged and `quads` has no effect.
Settings piece_stage_options(const QuadBudget& budget, const Settings& settings, uint64_t quads) {
    Settings piece = settings;
    if (!budget.is_range) piece.size_target = QuadCount{quads};
    return piece;
}

}  // namespace quorvane
