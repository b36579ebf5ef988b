/*
 * Keeps a run's stage times, each measured from the previous call on the same clock, and its
 * problem counts, merged by text.
 */
#include "remesher/records/outcome.hpp"

#include <algorithm>
#include <limits>

namespace quorvane {

void record_stage_time(StageClock& clock, PieceMesh& outcome, std::string_view stage) {
    const auto now = std::chrono::steady_clock::now();
    // The steady clock never runs backwards; a zero span stays zero.
    const auto elapsed = std::max(now - clock.started, std::chrono::steady_clock::duration::zero());
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // What remains is below one second, so it fits 32 bits: 2.5 s becomes 2 and 500000000.
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    outcome.timings.push_back(
        {stage, static_cast<uint64_t>(whole.count()), static_cast<uint32_t>(rest.count())});
    clock.started = now;
}

void add_problem(std::vector<Problem>& problems, std::string_view text, uint64_t count) {
    for (Problem& p : problems) {
        if (p.text == text) {
            // Adding no more than this room makes the count stop at the maximum instead of
            // wrapping to a small number.
            const uint64_t room = std::numeric_limits<uint64_t>::max() - p.count;
            p.count += std::min(count, room);
            return;
        }
    }
    problems.push_back({text, count});
}

}  // namespace quorvane
