/*
 * Turns one set of real arc lengths into whole ones while trying to bring the shifts of a list of
 * held turns to zero. A solve first projects the real lengths onto the shift rows of the turns it
 * keeps, then searches whole lengths near the projection, repairs them by walks and, with
 * corridors in play, may widen and search again. The kept turns, their projection rows, the aimed
 * real lengths and the current whole lengths are shared by these steps, so their order matters.
 * The projection rows can be borrowed from the job and are returned after the solve, which lets
 * the next solve skip adding them. Debug text and an export of the solve come last and change no
 * lengths.
 */
#include "quantization/closing.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "math/numbers.hpp"
#include "quantization/diagnostics.hpp"
#include "quantization/repair.hpp"
#include "quantization/scoring.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void debug_text(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// "{:+W.D}" and "{:W.D}": fixed decimals, right-aligned in a field of W.
std::string padded_fixed(double value, int width, int decimals, bool sign) {
    // The plus goes in before the padding, so it stands next to the digits and counts towards the
    // width: 2.5 with width 6, one decimal and a sign becomes two spaces and "+2.5". NaN and
    // negative zero get no plus, and text wider than the field is left whole.
    std::string text = format_fixed(value, decimals);
    if (sign && !std::isnan(value) && !std::signbit(value)) text.insert(0, 1, '+');
    if (text.size() < static_cast<std::size_t>(width)) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    return text;
}

// The pieces joined in order (chains of operator+ on temporaries trip a false
// warning of g++ 12).
std::string cat(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) text += piece;
    return text;
}

std::string place_text(const Vec3& p) {
    return cat({"(", padded_fixed(p.x, 0, 3, true), ", ", padded_fixed(p.y, 0, 3, true), ", ",
                padded_fixed(p.z, 0, 3, true), ")"});
}

std::vector<double> as_doubles(std::span<const int64_t> lengths) {
    return std::vector<double>(lengths.begin(), lengths.end());
}

// Where a turn is reported: the first node of the arc of the first boundary
// half-arc of its patch.
Vec3 turn_place(const TMesh& tmesh, const Turn& turn) {
    // A patch index out of range, an empty boundary or a bad node index gives a default Vec3
    // instead of a failure, as the place is only reported. The arc index of the half-arc is not
    // tested, so it must be valid.
    if (turn.patch >= tmesh.patches.size()) return {};
    const TMeshPatch& patch = tmesh.patches[turn.patch];
    if (patch.boundary.empty()) return {};
    const TMeshArc& arc = tmesh.arcs[arc_of_half_arc(patch.boundary[0])];
    return arc.nodes[0] < tmesh.nodes.size() ? tmesh.nodes[arc.nodes[0]].at : Vec3{};
}

// Kept corridors with room on `lengths`; none unless corridors are switched on.
std::vector<const Corridor*> corridors_with_room(bool on, std::span<const Turn* const> kept,
                                                 std::span<const double> lengths) {
    // The result points into the turns themselves, which must therefore outlive it. A room of
    // exactly 0 still counts as room; `narrow_corridors` uses the opposite test, so a corridor is
    // one or the other on given lengths.
    std::vector<const Corridor*> out;
    if (!on) return out;
    for (const Turn* turn : kept)
        if (corridor_room(turn->corridor, lengths).room >= 0.0) out.push_back(&turn->corridor);
    return out;
}

// Returns positions in `corridors`, not pointers, so the result is valid only for the list it was
// made from.
std::vector<std::size_t> narrow_corridors(std::span<const Corridor* const> corridors, std::span<const double> lengths) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < corridors.size(); ++i)
        if (corridor_room(*corridors[i], lengths).room < 0.0) out.push_back(i);
    return out;
}

// Half a unit is the line between closed and shifted: a row value of 0.4 counts as closed, -1 as
// shifted. The sign does not matter.
uint64_t count_shifted_of(std::span<const Turn* const> turns, std::span<const double> lengths) {
    uint64_t n = 0;
    for (const Turn* turn : turns)
        if (std::fabs(row_value(turn->shift, lengths)) >= 0.5) ++n;
    return n;
}

uint64_t count_with_room(std::span<const Turn* const> turns, std::span<const double> lengths) {
    uint64_t n = 0;
    for (const Turn* turn : turns)
        if (corridor_room(turn->corridor, lengths).room >= 0.0) ++n;
    return n;
}

// The quad measure of real lengths: the sum over the rectangles of the
// products of their side 0 and side 1 sums.
double quad_measure(const TMesh& tmesh, std::span<const double> lengths) {
    // Only sides 0 and 1 enter, since their product is already the area of a rectangle. With arcs
    // 1.5 and 0.5 on side 0 and one arc 3 on side 1, the patch adds 2 * 3 = 6. A patch without
    // boundary sides adds nothing.
    double total = 0.0;
    for (const TMeshPatch& patch : tmesh.patches) {
        const auto sides = patch_boundary_sides(patch);
        if (!sides) continue;
        const std::size_t n = std::min(sides->size(), patch.boundary.size());
        double sums[2] = {0.0, 0.0};
        for (std::size_t q = 0; q < n; ++q) {
            const uint8_t side = (*sides)[q];
            const uint32_t a = arc_of_half_arc(patch.boundary[q]);
            if (side <= 1 && a < lengths.size()) sums[side] += lengths[a];
        }
        total += sums[0] * sums[1];
    }
    return total;
}

// Whether a search aiming at `targets` may begin from `start`: the quad
// measure of the targets at the start's scale lies within a factor 2 of the
// start's quad count. Lengths that a projection shrank (or grew) far are
// searched from zero lengths instead, which costs far less than walking every
// length of the start there.
bool start_near(const TMesh& tmesh, const SearchResult& start, std::span<const double> targets) {
    // The measure is a product of two lengths, so the scale enters squared. At scale 10 a measure
    // of 3 asks for 300 quads, and a start with 150 to 600 quads is near. A start with 0 quads
    // passes only if the wanted count is 0 too.
    const double wanted = start.scale * start.scale * quad_measure(tmesh, targets);
    const double quads = static_cast<double>(start.quads);
    return wanted <= 2.0 * quads && quads <= 2.0 * wanted;
}

// The current whole lengths of the solve.
struct Current {
    std::vector<int64_t> lengths;
    // Factor from real to whole units: at scale 20 a real length of 0.25 stands for 5.
    double scale = 1.0;
    // Lower bounds as the search returned them; they travel with the lengths into the repair, into
    // the next search's start and into the result.
    std::vector<int64_t> lower;
};

// State of a single solve. `run` may be called once, as it appends to the kept turns and moves the
// lengths out at its end; `hand_back_held_rows` comes after it and takes the projection rows away.
class ClosingSolve {
public:
    ClosingSolve(const ClosingSolveInputs& in, QuantizationStats& stats) : in_(in), stats_(stats) {}

    Result<SearchResult> run() {
        const char* tubes_env = std::getenv("QUORVANE_DEBUG_TUBES");
        const char* corridors_env = std::getenv("QUORVANE_DEBUG_CORRIDORS");
        debug_tubes_ = tubes_env != nullptr;
        debug_corridors_ = corridors_env != nullptr;
        const auto started = Clock::now();
        const QuantizeSwitches& switches = in_.options.switches;

        // Addresses are kept rather than copies, which also lets the test for `all_held` below
        // compare turns by identity and position.
        for (const Turn& turn : in_.held) kept_.push_back(&turn);
        x_.assign(in_.real_lengths.begin(), in_.real_lengths.end());

        // Stored aimed input of the way.
        bool skip_projection = false;
        if (in_.first_solve)
            if (auto stored = read_stored_aimed(switches, in_.tmesh, in_.way)) {
                // Stored turns are indices into `held`, and those out of range are dropped. An
                // empty list means no choice was stored, so all held turns stay kept.
                if (!stored->turns.empty()) {
                    kept_.clear();
                    for (const uint64_t n : stored->turns)
                        if (n < in_.held.size()) kept_.push_back(&in_.held[n]);
                }
                // Stored lengths stand in for the projected ones, so both the projection and the
                // later widening are left out.
                if (stored->lengths) {
                    x_ = *stored->lengths;
                    skip_projection = true;
                }
            }

        // The shift rows of the kept turns, added to the call's rectangle rows.
        // Rows of held turns that earlier solves of the job added are taken
        // as they stand: a row's terms depend only on the rows before it.
        rows_.base = in_.projector;
        // Without a base no rows can be added; `project_rounds` then falls back to the real
        // lengths and the widening returns early.
        if (rows_.base) {
            // Borrowing needs the kept turns to be exactly the held ones in the same order,
            // because the job's rows are matched by position.
            bool all_held = kept_.size() == in_.held.size();
            for (std::size_t i = 0; all_held && i < kept_.size(); ++i) all_held = kept_[i] == &in_.held[i];
            if (all_held && in_.held_rows != nullptr && in_.held_rows->base == rows_.base &&
                in_.held_rows->added.size() <= kept_.size()) {
                // The borrowed rows must equal the shifts of the first kept turns one by one. With
                // 2 borrowed rows and 5 kept turns, rows 0 and 1 are compared here and only turns
                // 2 to 4 get new rows below.
                bool same = true;
                for (std::size_t i = 0; same && i < in_.held_rows->added.size(); ++i)
                    same = in_.held_rows->added[i].row == kept_[i]->shift;
                if (same) {
                    // This moves the rows out of the job, so its `held_rows` has no usable content
                    // until `hand_back_held_rows` refills it.
                    rows_ = std::move(*in_.held_rows);
                    for (std::size_t i = 0; i < rows_.added.size(); ++i) kept_rows_.push_back(i);
                }
            }
            // Starts after the borrowed rows, if there are any. From here on `kept_rows_[i]` is
            // the row index of `kept_[i]`.
            for (std::size_t i = kept_rows_.size(); i < kept_.size(); ++i)
                kept_rows_.push_back(add_projection_row(rows_, kept_[i]->shift));
            // The held rows go back to the job when the solve ends (see
            // `hand_back_held_rows`), not as a copy made here: a copy would keep
            // every added row's z twice for the length of the solve.
            if (all_held && in_.held_rows != nullptr) held_row_count_ = rows_.added.size();
        }
        // A cut round projects without the active set, whatever the switch says.
        active_set_ = switches.active_set && !in_.cut_round;

        if (!skip_projection) project_rounds(started);

        // Whole lengths near the projected ones.
        const auto search_started = Clock::now();
        std::optional<SearchResult> start;
        // An explicit start is used as it is. The search start is only a suggestion and is
        // measured against `x_`, so this choice has to follow the projection.
        if (in_.start) start = *in_.start;
        else if (in_.search_start && start_near(in_.tmesh, *in_.search_start, x_)) start = *in_.search_start;
        auto found = plain_search(in_.quantizer, in_.tmesh, in_.graph, in_.fold_terms, x_, in_.options, stats_, start);
        if (!found) return fail(found.error());
        if (debug_tubes_) debug_text("  searched in " + format_fixed(seconds_since(search_started), 1) + " s\n");
        current_ = {std::move(found->lengths), found->scale, std::move(found->lower_bounds)};

        // The corridors kept open for the rest of the solve.
        std::vector<double> corridor_targets;
        // Decides on which lengths a corridor must have had room to be protected: the whole
        // lengths of the given start, or else the call's real lengths at the scale just found. The
        // projected lengths are not used, since they may already have squeezed a corridor.
        if (in_.start) {
            corridor_targets = as_doubles(in_.start->lengths);
        } else {
            corridor_targets.reserve(in_.real_lengths.size());
            for (const double r : in_.real_lengths) corridor_targets.push_back(r * current_.scale);
        }
        // Turns dropped by the projection are gone from `kept_` by now, so their corridors are not
        // protected. The list stays fixed afterwards, which makes narrow counts before and after a
        // widening comparable.
        corridors_ = corridors_with_room(switches.corridors, kept_, corridor_targets);

        bool stored_lengths = false;
        if (in_.first_solve)
            if (auto stored = read_stored_way_lengths(switches, in_.tmesh, in_.way)) {
                // Only the lengths are replaced; scale and lower bounds remain those of the
                // search. Stored lengths are final, so neither repair nor widening touches them.
                current_.lengths = std::move(*stored);
                stored_lengths = true;
            }
        if (!stored_lengths) {
            repair(x_, current_);
            // Widening projects anew and may replace `x_`, so a solve on stored aimed lengths gets
            // the repair alone.
            if (!skip_projection) {
                auto widened = widen_corridors();
                if (!widened) return fail(widened.error());
            }
        }

        report(corridor_targets);
        if (in_.first_solve && switches.export_dir) export_way();

        // Counted before the next line moves the lengths out; the report and the export above need
        // them in place for the same reason.
        const uint64_t quads = count_quads(in_.tmesh.patches, current_.lengths);
        return SearchResult{std::move(current_.lengths), current_.scale, quads, std::move(current_.lower)};
    }

private:
    // Projects the kept turns to 0, dropping the turn that stays most shifted
    // until every kept turn closes to within 0.001.
    void project_rounds(Clock::time_point started) {
        uint64_t rounds = 0;
        while (!kept_.empty()) {
            ++rounds;
            std::optional<std::vector<double>> projected;
            // Every kept row is asked to be 0. Without a base `projected` stays empty and is
            // handled like a projection that failed.
            if (rows_.base) {
                const std::vector<double> zeros(kept_rows_.size(), 0.0);
                projected = project_lengths(rows_, kept_rows_, zeros, active_set_, nullptr, &small_);
            }
            if (!projected) {
                // Back to the unprojected lengths, so the search still has something to aim at.
                // The turns kept so far stay in the list and can still be aimed at by the repair.
                x_.assign(in_.real_lengths.begin(), in_.real_lengths.end());
                break;
            }
            x_ = std::move(*projected);
            double largest = 0.0;
            // One past the end means no turn found. It is never used for the erase, since a
            // largest shift above 0.001 implies that some turn was picked.
            std::size_t worst = kept_.size();
            for (std::size_t i = 0; i < kept_.size(); ++i) {
                const double s = std::fabs(row_value(kept_[i]->shift, x_));
                if (s > largest) {
                    largest = s;
                    worst = i;
                }
            }
            if (largest <= 0.001) break;
            // One turn leaves per round, so the loop ends. With shifts 0.0004, -0.02 and 0.3 the
            // third goes and the other two are projected again. Both lists lose the same position
            // to stay parallel; the row itself remains in `rows_`, so the other row indices hold
            // and the job can get its rows back whole.
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(worst));
            kept_rows_.erase(kept_rows_.begin() + static_cast<std::ptrdiff_t>(worst));
        }
        if (debug_tubes_)
            debug_text("  projected " + format_count(rounds) + " times, " + format_count(kept_.size()) +
                       " turns kept, " + format_fixed(seconds_since(started), 1) + " s\n");
    }

    // Repairs the searched lengths by walks. A cut-round solve keeps near
    // its quad target and aims at no turn.
    void repair(std::span<const double> reals, Current& current) {
        std::optional<QuadTarget> quad_target;
        if (in_.cut_round) {
            // Without a wanted count the searched lengths set their own target. For 1000 quads and
            // a tolerance of 0.1 the target carries 1000 and 100.
            const uint64_t q = in_.options.wanted_quads ? *in_.options.wanted_quads
                                                        : count_quads(in_.tmesh.patches, current.lengths);
            quad_target = QuadTarget{q, saturate_u64(static_cast<double>(q) * in_.options.tolerance)};
        }
        std::vector<const Turn*> aimed;
        // Uses the kept turns, not all held ones: a turn the projection gave up is no aim of the
        // repair either.
        if (in_.options.switches.aimed_repair && !in_.cut_round) aimed = kept_;
        const RepairContext context{in_.tmesh, in_.graph,  in_.fold_terms, in_.found, std::move(aimed),
                                    corridors_, quad_target, in_.parity,     in_.options};
        repair_by_walks(context, reals, current.scale, current.lower, current.lengths, stats_);
    }

    // Up to two rounds that ask the real width of every narrow corridor to
    // grow by its missing units, and keep the new lengths only when they
    // leave fewer narrow corridors and no more shifted turns.
    Status widen_corridors() {
        for (int round = 0; round < 2; ++round) {
            const std::vector<double> now = as_doubles(current_.lengths);
            const auto narrow = narrow_corridors(corridors_, now);
            // Nothing narrow is the normal end. This return and the ones for a missing projector,
            // a failed projection or a rejected try all report success and leave the current
            // lengths standing.
            if (narrow.empty()) return {};
            if (!rows_.base) return {};
            for (const std::size_t c : narrow) {
                const Corridor& corridor = *corridors_[c];
                const CorridorRoom room = corridor_room(corridor, now);
                // The width is the sum of one row ahead and one behind, picked where
                // `corridor_room` found the room on the present whole lengths.
                const LengthRow width =
                    add_rows(corridor_row(corridor, true, room.ahead), corridor_row(corridor, false, room.behind));
                const double w = row_value(width, x_);
                const uint64_t index = add_projection_row(rows_, width);
                // The room is negative here, so subtracting it adds the missing units, and the
                // result is divided back to real units. Width 0.2 at scale 10 with room -1.5 gives
                // 2 + 1.5 = 3.5, a target of 0.35. The target is never less than 1.5 whole units:
                // width 0.02 with room -0.5 would give 0.7 and is raised to 1.5, a target of 0.15.
                widths_.push_back({index, std::fmax(w * current_.scale - room.room, 1.5) / current_.scale});
            }
            std::vector<uint64_t> indices = kept_rows_;
            std::vector<double> targets(kept_rows_.size(), 0.0);
            // The list also holds the widths asked for in the first round, so a second round keeps
            // asking for them. The kept turns go on asking for 0.
            for (const auto& [index, target] : widths_) {
                indices.push_back(index);
                targets.push_back(target);
            }
            auto projected = project_lengths(rows_, indices, targets, active_set_, nullptr, &small_);
            if (!projected) return {};
            const std::vector<double> x_new = std::move(*projected);

            // A copy, because the current lengths must survive if the new ones are rejected.
            SearchResult start{current_.lengths, current_.scale, count_quads(in_.tmesh.patches, current_.lengths),
                               current_.lower};
            auto found = plain_search(in_.quantizer, in_.tmesh, in_.graph, in_.fold_terms, x_new, in_.options, stats_,
                                      std::optional<SearchResult>(std::move(start)));
            // Unlike a failed projection, a failed search ends the whole solve with its error.
            if (!found) return fail(found.error());
            Current next{std::move(found->lengths), found->scale, std::move(found->lower_bounds)};
            // Repaired before it is judged, so that both sides of the comparison are repaired
            // lengths.
            repair(x_new, next);

            const std::vector<double> after = as_doubles(next.lengths);
            const auto narrow_after = narrow_corridors(corridors_, after);
            const uint64_t shifted_before = count_shifted_of(kept_, now);
            const uint64_t shifted_after = count_shifted_of(kept_, after);
            if (debug_corridors_)
                debug_text("  corridors widened: " + format_count(narrow.size()) + " turns out of " +
                           format_count(corridors_.size()) + " -> " + format_count(narrow_after.size()) + ", " +
                           format_count(shifted_before) + " held shifted -> " + format_count(shifted_after) + "\n");
            // Going from 4 narrow corridors to 3 with 2 shifted turns before and after is
            // accepted; 4 to 4 is not, nor is 4 to 1 if the shifted turns rise from 2 to 3. A
            // rejection also gives up the second round.
            if (!(narrow_after.size() < narrow.size() && shifted_after <= shifted_before)) return {};
            current_ = std::move(next);
            // Must follow `current_`, because the next round measures the real widths on `x_`.
            x_ = x_new;
        }
        return {};
    }

    // Compares rows, not addresses: the callers ask about turns from `found`, while `kept_` points
    // into `held`.
    bool kept_has_row(const LengthRow& row) const {
        for (const Turn* turn : kept_)
            if (turn->shift == row) return true;
        return false;
    }

    // Writes to stderr only, each block under its own environment variable. It needs the final
    // whole lengths, so it runs before `run` moves them out.
    void report(std::span<const double> corridor_targets) {
        const std::vector<double> now = as_doubles(current_.lengths);
        if (std::getenv("QUORVANE_DEBUG_TURNS") != nullptr)
            for (const Turn& turn : in_.found) {
                const double v = row_value(turn.shift, now);
                if (std::fabs(v) < 0.5) continue;
                // Round and real shift are multiplied by the scale so that they read in the same
                // whole units as the shift `v`.
                debug_text(cat({"  shifted ", padded_fixed(v, 3, 0, true), ": round ",
                                padded_fixed(turn.around * current_.scale, 6, 1, false), " real shift ",
                                padded_fixed(row_value(turn.shift, in_.real_lengths) * current_.scale, 6, 2, true),
                                " at ", place_text(turn_place(in_.tmesh, turn)),
                                kept_has_row(turn.shift) ? " held" : "", "\n"}));
            }
        if (debug_corridors_)
            debug_text("corridors round: " + format_count(kept_.size()) + " kept, " +
                       format_count(count_with_room(kept_, corridor_targets)) + " with room before, " +
                       format_count(count_with_room(kept_, now)) + " after\n");
        if (debug_tubes_) {
            std::vector<const Turn*> held, found;
            for (const Turn& t : in_.held) held.push_back(&t);
            for (const Turn& t : in_.found) found.push_back(&t);
            debug_text("  after the integer search: " + format_count(count_shifted_of(kept_, now)) + " of " +
                       format_count(kept_.size()) + " kept turns, " + format_count(count_shifted_of(held, now)) +
                       " of " + format_count(held.size()) + " held, " + format_count(count_shifted_of(found, now)) +
                       " of " + format_count(found.size()) + " found still shifted\n");
        }
    }

    // Writes two files for the way: the solve's input and outcome, and the strips measured on its
    // whole lengths. The caller must have checked that an export directory is set, as it is
    // dereferenced below without a test.
    void export_way() {
        const TMesh& tmesh = in_.tmesh;
        const Way& way = closing_way(in_.way);
        const uint64_t quads = count_quads(tmesh.patches, current_.lengths);
        const double spirals = lattice_mesh_score(tmesh, current_.lengths);
        const std::vector<double> now = as_doubles(current_.lengths);

        std::string text = "{\"call\":\"" + call_key_value(tmesh) + "\",\"way\":" + format_count(in_.way);
        text += ",\"offsets\":" + spaced_floats(way.offsets);
        text += ",\"most_lean\":" + format_number(way.most_lean);
        text += ",\"longest\":" + format_number(way.longest);
        text += ",\"scale\":" + format_number(current_.scale);
        text += ",\"quads\":" + format_count(quads);
        // JSON has no infinity or NaN, so a score that is not finite is written as -1.
        text += ",\"spirals\":" + format_number(std::isfinite(spirals) ? spirals : -1.0);
        text += ",\"real\":" + spaced_floats(in_.real_lengths);
        text += ",\"lengths\":" + spaced_wholes(std::span<const int64_t>(current_.lengths));
        text += ",\"lower\":" + spaced_wholes(std::span<const int64_t>(current_.lower));
        text += ",";
        // Appends between two commas into the open object, so it has to write plain members
        // without braces around them.
        write_tmesh_json(text, tmesh);
        text += ",\"turns\":[";
        for (std::size_t i = 0; i < in_.found.size(); ++i) {
            const Turn& turn = in_.found[i];
            // Stays -1 if no held turn has the same shift row; among equal rows the first one
            // gives the index.
            int64_t held_index = -1;
            for (std::size_t h = 0; h < in_.held.size(); ++h)
                if (in_.held[h].shift == turn.shift) {
                    held_index = static_cast<int64_t>(h);
                    break;
                }
            const Vec3 at = turn_place(tmesh, turn);
            if (i > 0) text += ",";
            text += "{\"shift\":" + row_json(turn.shift);
            text += ",\"along\":" + row_json(turn.along);
            text += ",\"around\":" + format_number(turn.around);
            // Real shift per unit of the way around: a shift of 0.3 over a round of 6 is a lean of
            // 0.05.
            text += ",\"lean\":" + format_number(std::fabs(row_value(turn.shift, in_.real_lengths)) / turn.around);
            text += ",\"patch\":" + format_count(turn.patch);
            text += ",\"at\":[" + format_number(at.x) + "," + format_number(at.y) + "," + format_number(at.z) + "]";
            text += std::string(",\"held\":") + (held_index >= 0 ? "true" : "false");
            text += ",\"held_index\":" + format_signed(held_index);
            // Differs from "held" for a turn that was held but dropped during the projection: held
            // is true and kept is false.
            text += std::string(",\"kept\":") + (kept_has_row(turn.shift) ? "true" : "false");
            text += ",\"side\":" + format_count(turn.side);
            text += ",\"offset\":" + format_number(turn.offset);
            text += ",\"crossings\":[";
            for (std::size_t c = 0; c < turn.crossings.size(); ++c) {
                const TurnCrossing& crossing = turn.crossings[c];
                if (c > 0) text += ",";
                text += cat({"[", format_count(crossing.patch), ",", format_count(crossing.half_arc), ",",
                             format_count(crossing.next_patch), ",", format_number(crossing.offset), "]"});
            }
            text += "]}";
        }
        text += "]}";

        std::string helices = "[";
        // Grows with the square root of the quad count, as a length across the mesh does: 2500
        // quads give 300. The inner maximum keeps it at 6 or more, even for 0 quads.
        const double longest = 6.0 * std::fmax(1.0, std::sqrt(static_cast<double>(quads)));
        const auto strips = strip_lengths(tmesh, now, cell_centres, longest, false, true);
        for (std::size_t i = 0; i < strips.size(); ++i) {
            const Turn& strip = strips[i].turn;
            if (i > 0) helices += ",";
            helices += "{\"shift\":" + row_json(strip.shift);
            helices += ",\"around\":" + format_number(strip.around);
            // The pitch is the strip's shift on the whole lengths and the field value is the same
            // row on the real lengths at the current scale, so the two can be compared directly.
            helices += ",\"pitch\":" + format_number(row_value(strip.shift, now));
            helices += ",\"field\":" + format_number(current_.scale * row_value(strip.shift, in_.real_lengths));
            helices += "}";
        }
        helices += "]";

        const std::filesystem::path dir = *in_.options.switches.export_dir / call_key(tmesh);
        const std::string way_name = "way-" + format_count(in_.way);
        write_export_file(dir, way_name + ".json", text);
        write_export_file(dir, way_name + "-helices.json", helices);
    }

public:
    // Leaves the rows of the held turns in the job's `held_rows`, the rows the
    // solve added after them (corridor widths) dropped: those rows are what the
    // job's next solve starts from. Rows are only ever appended, so the first
    // rows and their Schur columns stand as they were when the held ones were
    // added.
    void hand_back_held_rows() {
        // The count is set only if the solve began with exactly the held turns and the job has a
        // place for rows. Otherwise the rows belong to another selection and are dropped with the
        // solve.
        if (!held_row_count_ || in_.held_rows == nullptr) return;
        const std::size_t n = *held_row_count_;
        rows_.added.resize(n);
        rows_.schur.resize(n);
        // The first member of an entry is its row index. Since rows are appended, the entries of
        // later rows sit at the back of each list, and popping until an index below `n` is enough.
        for (auto& list : rows_.arc_added)
            while (!list.empty() && list.back().first >= n) list.pop_back();
        *in_.held_rows = std::move(rows_);
    }

private:
    // A reference, as are the stats, so both must outlive the solve. The kept turns and corridors
    // point into what it refers to.
    const ClosingSolveInputs& in_;
    QuantizationStats& stats_;
    std::optional<std::size_t> held_row_count_;  // rows of held turns, when they go back to the job
    bool debug_tubes_ = false;
    bool debug_corridors_ = false;
    bool active_set_ = true;
    // Turns still asked to close, pointing into `held`; it shrinks during the projection and stays
    // parallel to `kept_rows_`.
    std::vector<const Turn*> kept_;
    std::vector<uint64_t> kept_rows_;
    RowProjector rows_;
    SmallSystemCache small_;  // of the projections on rows_
    // The real lengths now aimed at: the call's own, stored ones, or the latest accepted
    // projection.
    std::vector<double> x_;
    Current current_;
    std::vector<const Corridor*> corridors_;
    // Row index in `rows_` and target width in real units, for every widening asked for so far.
    std::vector<std::pair<uint64_t, double>> widths_;
};

}  // namespace

// The same test as `count_shifted_of`, for turns held by value; the threshold of 0.5 has to stay
// equal in both for their counts to agree.
uint64_t count_shifted(std::span<const Turn> turns, std::span<const double> lengths) {
    uint64_t n = 0;
    for (const Turn& turn : turns)
        if (std::fabs(row_value(turn.shift, lengths)) >= 0.5) ++n;
    return n;
}

Result<SearchResult> solve_quantization(const ClosingSolveInputs& inputs, QuantizationStats& stats) {
    ClosingSolve solve(inputs, stats);
    Result<SearchResult> result = solve.run();
    // Runs after a failed solve as well, since the job's rows may have been moved into the solve
    // and would otherwise be lost to the next one.
    solve.hand_back_held_rows();
    return result;
}

}  // namespace quorvane
