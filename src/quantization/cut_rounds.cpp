#include "quantization/cut_rounds.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "core/release.hpp"
#include "math/numbers.hpp"
#include "quantization/closing.hpp"
#include "quantization/diagnostics.hpp"
#include "quantization/repair.hpp"
#include "quantization/scoring.hpp"

namespace quorvane {
namespace {

constexpr int kCutRounds = 3;

// A row whose coefficients all have one sign only grows with the lengths.
bool one_signed(const LengthRow& row) {
    bool positive = true, negative = true;
    for (const RowEntry& e : row.entries) {
        positive = positive && e.coefficient > 0.0;
        negative = negative && e.coefficient < 0.0;
    }
    return !row.entries.empty() && (positive || negative);
}

bool has_positive_lower(const LengthRow& row, std::span<const int64_t> lower) {
    for (const RowEntry& e : row.entries)
        if (e.arc < lower.size() && lower[e.arc] > 0) return true;
    return false;
}

}  // namespace

uint64_t count_turns_in_corridor(const TurnRefs& turns, std::span<const int64_t> lengths) {
    const std::vector<double> now(lengths.begin(), lengths.end());
    uint64_t n = 0;
    for (const Turn& turn : turns)
        if (corridor_room(turn.corridor, now).room >= 0.0) ++n;
    return n;
}

Result<WayOutcome> run_cut_rounds(const WayJobContext& context, uint64_t way, const WayTurns& turns) {
    QuantizationStats stats;
    // The held turns' rows added by the solves so far: every round's held
    // list begins with the previous round's.
    RowProjector held_rows;
    const auto solve = [&](TurnRefs found, TurnRefs held, const SearchResult* start) {
        const ClosingSolveInputs inputs{context.quantizer, context.tmesh,   context.graph,     context.fold_terms,
                                        context.real_lengths, context.options, std::move(found), std::move(held),
                                        start != nullptr,  start,           context.exact,   context.parity,
                                        start == nullptr,  way,             &held_rows,
                                        start == nullptr ? context.plain : nullptr};
        return solve_quantization(inputs, stats);
    };

    auto first = solve(turns.found, turns.held, nullptr);
    if (!first) return fail(first.error());
    const SearchResult r0 = std::move(*first);

    std::vector<RoundResult> changed;
    const uint64_t miss = r0.quads > context.target_quads ? r0.quads - context.target_quads
                                                          : context.target_quads - r0.quads;
    const bool rounds = miss <= context.allowed_miss &&
                        mean_deviation(&r0, 0.0, context.real_lengths) <= context.most_deviation &&
                        context.switches.cut_rounds &&
                        !read_stored_way_lengths(context.switches, context.tmesh, way).has_value();
    if (rounds) {
        const bool debug = std::getenv("QUORVANE_DEBUG_TUBES") != nullptr;
        // The round's lists borrow the way's turns; the strips they add are
        // kept here, at addresses that stay put while more are added.
        std::deque<Turn> strips_kept;
        std::vector<const Turn*> found, held;
        for (const Turn& t : turns.found) found.push_back(&t);
        for (const Turn& t : turns.held) held.push_back(&t);
        // The keys of the found and of the held turns, in one table: most
        // held keys are found keys too, and are kept once.
        constexpr uint8_t kFound = 1, kHeld = 2;
        std::map<TurnKey, uint8_t> keys;
        // Marks the key with the flag; whether it was not marked so before.
        const auto mark = [&keys](const TurnKey& key, uint8_t flag) {
            uint8_t& flags = keys.try_emplace(key, uint8_t{0}).first->second;
            const bool fresh = (flags & flag) == 0;
            flags |= flag;
            return fresh;
        };
        for (const Turn& t : turns.found) mark(signed_turn_key(t.shift), kFound);
        for (const Turn& t : turns.held) mark(signed_turn_key(t.shift), kHeld);
        SearchResult current = r0;

        for (int round = 0; round < kCutRounds; ++round) {
            const std::vector<double> lengths(current.lengths.begin(), current.lengths.end());
            const double longest = 6.0 * std::fmax(1.0, std::sqrt(static_cast<double>(current.quads)));
            uint64_t newly_held = 0;
            // Whether each strip kept is newly held and newly found, in the
            // order of the strips: they are chosen while tracing, so the many
            // strips that add nothing, and those only found, are never given a
            // corridor.
            std::vector<std::pair<bool, bool>> added;
            const auto adds = [&](const Turn& strip) {
                if (std::fabs(row_value(strip.shift, context.real_lengths)) * current.scale > 0.12 * strip.around)
                    return TurnKeep::drop;
                const double v = row_value(strip.shift, lengths);
                const TurnKey key = signed_turn_key(strip.shift);
                const bool newly = std::fabs(v) >= 0.5 && mark(key, kHeld);
                if (newly) {
                    // A one-signed row over an arc at a positive lower bound
                    // can never close; it is held all the same.
                    if (one_signed(strip.shift) && has_positive_lower(strip.shift, current.lower_bounds))
                        spared_work().held_strips.fetch_add(1);
                    ++newly_held;
                }
                const bool new_found = mark(key, kFound);
                if (!newly && !new_found) return TurnKeep::drop;
                added.emplace_back(newly, new_found);
                // Only the corridors of held turns are read.
                return newly ? TurnKeep::whole : TurnKeep::without_corridor;
            };
            auto strips = strip_lengths(context.tmesh, lengths, cell_centres, longest, false, true, adds);
            for (std::size_t i = 0; i < strips.size(); ++i) {
                const auto [newly, new_found] = added[i];
                // The solves of the rounds read a strip's shift, trip and
                // corridor only: its along row and crossings (read by the
                // aimed walks and the way export of first solves) are let go.
                Turn& strip = strips[i].turn;
                strip.along = {};
                release_storage(strip.crossings);
                strips_kept.push_back(std::move(strip));
                if (newly) held.push_back(&strips_kept.back());
                if (new_found) found.push_back(&strips_kept.back());
            }
            if (debug)
                std::fprintf(stderr, "%s",
                             ("  cut round " + format_count(static_cast<uint64_t>(round)) + ": " +
                              format_count(newly_held) + " strips more held, " + format_count(held.size()) +
                              " in all\n")
                                 .c_str());
            if (newly_held == 0) break;

            auto next = solve(TurnRefs(found), TurnRefs(held), &current);
            if (!next) return fail(next.error());
            if (next->lengths == current.lengths) break;
            RoundResult result;
            result.turns_held = held.size();
            result.turns_in_corridor = count_turns_in_corridor(TurnRefs(held), next->lengths);
            result.found = std::move(*next);
            current = result.found;
            changed.push_back(std::move(result));
        }
    }

    WayOutcome outcome;
    RoundResult first_result;
    first_result.turns_held = turns.held.size();
    first_result.turns_in_corridor = count_turns_in_corridor(turns.held, r0.lengths);
    first_result.found = r0;
    outcome.rounds.push_back(std::move(first_result));
    for (RoundResult& r : changed) outcome.rounds.push_back(std::move(r));
    for (RoundResult& r : outcome.rounds) r.spirals = lattice_mesh_score(context.tmesh, r.found.lengths);
    outcome.moves = stats.moves;
    outcome.states_scanned = stats.states_scanned;
    outcome.work_ran_out = stats.work_ran_out;
    return outcome;
}

}  // namespace quorvane
