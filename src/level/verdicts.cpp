/*
 * Turns a finished placement into statistics, verdicts and a text report. measure_level measures
 * distances against the placed positions; without a cage the overall p99 alone decides the advice,
 * while with one cage_face_verdicts weighs each cage face and verdicts_only_denser reduces the
 * verdicts to a single answer. The results are stored in the placement itself, so
 * write_level_report has to run after measure_level to list them.
 */
#include "level/verdicts.hpp"

#include <array>
#include <cstdint>

#include "math/numbers.hpp"
#include "metrics/distance.hpp"

namespace quorvane {

void measure_level(LevelPlacement& placement, const PolyMesh& level, const TriMesh& source,
                   const LevelSettings& settings, const LevelCage* cage) {
    PolyMesh placed{placement.positions, level.faces};
    // A p99 that is not a number is not below the target.
    const auto close_enough = [&](double p99) { return p99 < settings.target; };
    placement.tag = LevelPlacementTag::Measured;
    if (cage == nullptr) {
        placement.statistics = distance_report(source, placed, settings.samples, settings.seed);
        placement.advice = close_enough(placement.statistics.p99) ? LevelAdvice::Done : LevelAdvice::More;
        return;
    }
    GroupedDistanceReport report =
        grouped_distance_report(source, placed, settings.samples, settings.seed, cage->faces, cage->face_count);
    placement.statistics = report.overall;
    CageResults results;
    // The verdicts read group_p99, so they are made before that vector is moved into the results.
    results.verdicts = cage_face_verdicts(level.faces, placement.statuses, *cage, report.group_p99,
                                          report.overall.p99, settings);
    results.missing = std::move(report.group_p99);
    // The overall p99 is asked first: once it is below the target the advice is Done, even if
    // single cage faces are still above it.
    if (close_enough(placement.statistics.p99)) placement.advice = LevelAdvice::Done;
    else if (verdicts_only_denser(results.verdicts)) placement.advice = LevelAdvice::Denser;
    else placement.advice = LevelAdvice::More;
    placement.cage = std::move(results);
}

std::vector<CageVerdict> cage_face_verdicts(const std::vector<std::vector<uint32_t>>& level_faces,
                                            std::span<const LevelStatus> statuses, const LevelCage& cage,
                                            std::span<const double> missing, double overall_p99,
                                            const LevelSettings& settings) {
    const std::size_t k = cage.face_count;
    std::vector<uint64_t> uses(k, 0);
    std::vector<uint64_t> bad(k, 0);
    for (std::size_t f = 0; f < level_faces.size(); ++f) {
        const uint32_t c = cage.faces[f];
        for (const uint32_t v : level_faces[f]) {
            // Corner uses are counted, not distinct vertices: a put-back vertex shared by four
            // level faces of one cage face adds 4 to both counts.
            ++uses[c];
            if (statuses[v] == LevelStatus::NotFound || statuses[v] == LevelStatus::PutBack) ++bad[c];
        }
    }
    std::vector<CageVerdict> verdicts(k, CageVerdict::Close);
    for (std::size_t c = 0; c < k; ++c) {
        const double x = missing[c];
        // A value equal to the target is still close. A NaN gets past this test, but x >
        // overall_p99 is then false, so it ends as Above.
        if (x <= settings.target) continue;
        // With a stall of 0.2 and 1.0 on the level below, a value over 0.8 counts as stalled.
        const bool stalled = cage.below && x > (1.0 - settings.stall) * (*cage.below)[c];
        // Multiplying instead of dividing keeps a cage face without level faces harmless: 0 > 0 is
        // false, so it is not stuck.
        const bool stuck = static_cast<double>(bad[c]) > settings.stuck * static_cast<double>(uses[c]);
        // With a target of 0.5, a stalled face at 0.9 is Denser when the overall p99 is 0.6, but
        // only Above when it is 1.0.
        verdicts[c] = (stalled || stuck) && x > overall_p99 ? CageVerdict::Denser : CageVerdict::Above;
    }
    return verdicts;
}

// An empty list, or one with nothing but Close, gives false, and measure_level then falls through
// to More.
bool verdicts_only_denser(std::span<const CageVerdict> verdicts) {
    bool denser = false;
    for (const CageVerdict v : verdicts) {
        if (v == CageVerdict::Above) return false;
        denser = denser || v == CageVerdict::Denser;
    }
    return denser;
}

std::string write_level_report(const LevelPlacement& placement) {
    std::string out;
    const auto line = [&out](std::string_view key, const std::string& value) {
        out.append(key);
        out.append(" = ");
        out.append(value);
        out.push_back('\n');
    };
    line("vertices", format_count(placement.statuses.size()));
    // The names are looked up by the status byte, so their order must follow the numbers of
    // LevelStatus.
    static constexpr std::array<std::string_view, 6> kStatusNames{"moved",     "on_line",  "reached",
                                                                   "not_found", "put_back", "held"};
    std::array<uint64_t, 6> counts{};
    for (const LevelStatus s : placement.statuses) ++counts[static_cast<uint8_t>(s)];
    for (std::size_t i = 0; i < kStatusNames.size(); ++i) line(kStatusNames[i], format_count(counts[i]));
    if (placement.tag == LevelPlacementTag::Measured) {
        const DistanceReport& s = placement.statistics;
        line("missing_p99", format_number(s.p99));
        line("missing_p50", format_number(s.p50));
        line("missing_p999", format_number(s.p999));
        line("stretched", format_count(s.stretched));
        line("longest_over_median", format_number(s.longest_over_median));
    }
    switch (placement.advice) {
        case LevelAdvice::Done: line("advice", "done"); break;
        case LevelAdvice::More: line("advice", "more"); break;
        case LevelAdvice::Denser: line("advice", "denser"); break;
        case LevelAdvice::None: break;
    }
    if (placement.cage) {
        uint64_t denser = 0, above = 0;
        for (const CageVerdict v : placement.cage->verdicts) {
            denser += v == CageVerdict::Denser;
            // Denser faces count here too: verdicts Close, Above, Denser, Denser give 2 denser
            // faces and 3 above the target.
            above += v != CageVerdict::Close;
        }
        line("denser_faces", format_count(denser));
        line("above_target_faces", format_count(above));
    }
    line("seconds", format_fixed(placement.seconds, 3));
    return out;
}

}  // namespace quorvane
