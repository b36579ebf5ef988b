/*
 * Meshes one piece by running the retry ladder several times and keeping the best outcome. The
 * first run uses the caller's settings. When there are locked curves or edge records, later runs
 * vary the work mesh and, for locked curves, how hard edges found by angle give way, and a ranking
 * decides whether a new outcome replaces the best one. A piece with neither is run again only if
 * it got no mesh. A failure that is not numerical ends the piece at once, and a locked curve still
 * at stake at the end turns even a finished mesh into a failure.
 */
#include "remesher/quad_layout/piece_retries.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "math/numbers.hpp"

namespace quorvane {

namespace {

// Looked up by its text among the fallback reasons, so it has to stay the same, letter for letter,
// as kMoreRectangles in attempt.hpp.
constexpr std::string_view kMoreRectanglesThanQuads = "the layout has more rectangles than quads asked for";

bool has_problem(const std::vector<Problem>& problems, std::string_view text) {
    return std::any_of(problems.begin(), problems.end(), [&](const Problem& p) { return p.text == text; });
}

void note(ProgressSink& sink, const std::string& text) {
    if (sink.wants_records()) sink.record("notes/lines", RecordValue(RecordValue::Text{text}));
}

// Lower is better, and the first test that holds decides: a fallback result that also let a line
// go is 4, not 2. Class 0 is the same condition as is_clean().
int outcome_class(const Result<PieceMesh>& o) {
    if (!o) return 5;
    if (o->through_fallback != 0) return 4;
    if (has_problem(o->problems, kHardEdgeLetGo)) return 3;
    if (o->guides_let_go != 0) return 2;
    if (o->turned_over != 0) return 1;
    return 0;
}

bool is_clean(const PieceMesh& o) {
    return o.through_fallback == 0 && !has_problem(o.problems, kHardEdgeLetGo) && o.guides_let_go == 0 &&
           o.turned_over == 0;
}

// Drops the fraction, so 1.15 times 1001 gives 1151, and a product beyond 64 bits is left to
// saturate_u64.
uint64_t scaled(double factor, uint64_t value) {
    return saturate_u64(std::trunc(factor * static_cast<double>(value)));
}

// After every ladder call: a curve without an edge counts as a line let go.
void raise_guides_for_lost_curves(Result<PieceMesh>& o) {
    // A larger count is kept: 0 becomes 1 and 3 stays 3. The raised count puts the outcome in
    // class 2 or worse and stops it from passing as clean, which leads to more tries.
    if (o && has_problem(o->problems, kCurveWithoutEdge)) o->guides_let_go = std::max<uint64_t>(1, o->guides_let_go);
}

}  // namespace

// The result holds positions in `inputs.curves`, in ascending order; curves_at_stake() compares
// them with the outcome's `let_go_lines`.
std::vector<uint64_t> locked_curves(const RemeshInputs& inputs) {
    std::vector<uint64_t> out;
    for (std::size_t i = 0; i < inputs.curves.size(); ++i)
        if (inputs.curves[i].unlocked == 0) out.push_back(i);
    return out;
}

std::vector<uint64_t> curves_at_stake(const std::vector<uint64_t>& locked, const Result<PieceMesh>& outcome) {
    // After a numerical failure no locked curve has been kept, so all are at stake. Other failures
    // give none, as they end the piece before any ranking.
    if (!outcome) return outcome.error().kind == ErrorKind::Numerical ? locked : std::vector<uint64_t>{};
    // These outcomes do not tell which curve suffered, so every locked one counts.
    if (outcome->through_fallback == 1 || has_problem(outcome->problems, kMapFoldsWithHardEdges) ||
        has_problem(outcome->problems, kCurveWithoutEdge))
        return locked;
    std::vector<uint64_t> out;
    const std::vector<uint32_t>& gone = outcome->let_go_lines;
    // With locked curves {0, 2, 5} and lines {2, 3} let go, only 2 is at stake.
    for (const uint64_t c : locked)
        if (std::find(gone.begin(), gone.end(), c) != gone.end()) out.push_back(c);
    return out;
}

// True only if the candidate is strictly better, so a tie keeps the earlier outcome. Locked curves
// at stake are compared first, then the class, then the number of curve edges: a candidate with
// none at stake in class 3 beats a best with one at stake in class 1.
bool rank_outcomes(const std::vector<uint64_t>& locked, const Result<PieceMesh>& candidate,
                   const Result<PieceMesh>& best) {
    const std::size_t a = curves_at_stake(locked, candidate).size();
    const std::size_t d = curves_at_stake(locked, best).size();
    if (a != d) return a < d;
    const int ca = outcome_class(candidate);
    const int cb = outcome_class(best);
    if (ca != cb) return ca < cb;
    const std::size_t ea = candidate ? candidate->curve_edge_ids.size() : 0;
    const std::size_t eb = best ? best->curve_edge_ids.size() : 0;
    return ea > eb;
}

Result<PieceMesh> remesh_piece_with_retries(const QuadLayoutParams& params, const TriMesh& piece,
                                            const RemeshInputs& inputs, const Settings& settings, uint64_t work_size,
                                            ProgressSink& sink, const PieceAttempts& attempts) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<uint64_t> locked = locked_curves(inputs);

    auto ladder = [&](const QuadLayoutParams& p, const Settings& s, uint64_t work, uint8_t mode) {
        Result<PieceMesh> r = retry_ladder(p, piece, inputs, s, work, mode, sink, attempts);
        raise_guides_for_lost_curves(r);
        return r;
    };
    // A numerical failure may go away on another run. Any other kind is returned straight away,
    // even when `best` already holds a mesh.
    auto ends_piece = [](const Result<PieceMesh>& r) { return !r && r.error().kind != ErrorKind::Numerical; };

    Result<PieceMesh> best = ladder(params, settings, work_size, locked.empty() ? 0 : 1);
    if (ends_piece(best)) return best;

    if (!locked.empty() || !inputs.edge_records.empty()) {
        std::vector<PieceOption> options;
        // The first option repeats the caller's settings, which have already been run, so the loop
        // below skips its ladder call and goes straight to the other work meshes.
        options.push_back({0.0, settings});
        if (!locked.empty() && settings.edge_angle.has_value()) {
            options.push_back({2.0, settings});
            Settings without = settings;
            without.edge_angle.reset();
            options.push_back({0.0, std::move(without)});
        }
        const uint8_t m = locked.empty() ? 3 : 2;

        for (std::size_t k = 0; k < options.size(); ++k) {
            const PieceOption& option = options[k];
            QuadLayoutParams option_params = params;
            option_params.let_go_distance = option.let_go_within;
            if (k > 0) {
                // The later options give up hard edges, a price paid only while a locked curve is
                // at stake.
                if (curves_at_stake(locked, best).empty()) break;
                if (option.settings.edge_angle.has_value())
                    note(sink, "done again with the hard edges found by their angle let go within " +
                                   format_number(option.let_go_within) + " quads of a locked curve");
                else
                    note(sink, "done again without the hard edges found by their angle: they give way to a locked "
                               "curve");
                Result<PieceMesh> result = ladder(option_params, option.settings, work_size, m);
                if (ends_piece(result)) return result;
                if (rank_outcomes(locked, result, best)) best = std::move(result);
            }
            // Each factor applies to the caller's numbers and not to the previous try: a work size
            // of 2001 gives 2301, 1740 and 2641.
            for (const double factor : std::array{1.15, 0.87, 1.32}) {
                if (best) {
                    // A clean outcome leaves nothing to gain. This break leaves only the loop over
                    // factors, so the next option may still run if a locked curve is at stake.
                    if (is_clean(*best) || has_problem(best->fallback_reasons, kMoreRectanglesThanQuads)) break;
                } else if (best.error().kind != ErrorKind::Numerical) {
                    break;
                }
                note(sink, "done again on another work mesh, of " + format_number(factor) +
                               " times the triangles: lines were let go, or quads turned over");
                QuadLayoutParams rerun = option_params;
                rerun.work_triangles_per_quad = factor * params.work_triangles_per_quad;
                rerun.max_work_triangles = scaled(factor, params.max_work_triangles);
                // Worked out anew for each try, because `best` may have changed since the last
                // one.
                const uint8_t mode = curves_at_stake(locked, best).empty() ? 3 : m;
                Result<PieceMesh> result = ladder(rerun, option.settings, scaled(factor, work_size), mode);
                if (ends_piece(result)) return result;
                if (rank_outcomes(locked, result, best)) best = std::move(result);
            }
        }
    } else if (!best) {
        // A piece without lines that no rung could mesh (its map folded every
        // time, and the integer-grid chain failed too) is tried on the other
        // work meshes before it is given up: whether a map folds over depends
        // much on the work mesh it is solved on. The first that meshes is kept.
        for (const double factor : std::array{1.15, 0.87, 1.32}) {
            note(sink, "done again on another work mesh, of " + format_number(factor) +
                           " times the triangles: the piece could not be meshed");
            QuadLayoutParams rerun = params;
            rerun.work_triangles_per_quad = factor * params.work_triangles_per_quad;
            rerun.max_work_triangles = scaled(factor, params.max_work_triangles);
            Result<PieceMesh> result = ladder(rerun, settings, scaled(factor, work_size), 0);
            if (ends_piece(result)) return result;
            // If all three tries fail numerically, `best` still holds the failure of the first
            // run, and that is the one returned.
            if (result) {
                best = std::move(result);
                break;
            }
        }
    }

    // Checked after every retry has been used up. Without locked curves the list is empty and the
    // outcome passes through.
    if (const std::vector<uint64_t> stake = curves_at_stake(locked, best); !stake.empty()) {
        std::string reason;
        if (!best) reason = "no mesh could be made with it";
        else if (!best->problems.empty()) reason = std::string(best->problems.front().text);
        else reason = "the map folds over with it";
        return fail(LibraryError::locked_curves(stake, std::move(reason)));
    }
    if (!best) return best;

    std::chrono::nanoseconds spent{0};
    for (const StageTiming& t : best->timings)
        spent += std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanoseconds);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // What the kept run's own stages do not account for, mostly the runs thrown away: 10.5 s
    // elapsed with 4 s of stages gives 6 s and 500000000 ns. It is held at 0 in case the stage
    // times add up to more than the elapsed time.
    const auto other = std::max<std::chrono::nanoseconds>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed) - spent, std::chrono::nanoseconds{0});
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(other);
    best->timings.push_back({"other runs and work", static_cast<uint64_t>(whole.count()),
                             static_cast<uint32_t>((other - whole).count())});

    // Done after all ranking, so edges let go at tips neither cause another run nor make an
    // outcome lose to another; they only mark the final result.
    if (best->tip_edges_let_go != 0) {
        note(sink, format_count(best->tip_edges_let_go) + " edges of lines let go round acute tips");
        best->guides_let_go = std::max<uint64_t>(1, best->guides_let_go);
        if (!has_problem(best->problems, kLetGoRoundTips)) add_problem(best->problems, kLetGoRoundTips, 1);
    }
    return best;
}

}  // namespace quorvane
