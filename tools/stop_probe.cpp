// Measures how soon a stop takes effect: remeshes an OBJ once through the C
// interface to list its progress calls, then again once per call, answering
// that call with a stop, and prints how long each stopped run took to return
// after the stop was answered.
//   stop_probe IN.obj [SETTINGS] [PRESET] [STRIDE [FIRST]]   (every STRIDE-th call from call FIRST;
//   1 and 0 by default)
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c_remesh.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
    int64_t stop_at = -1;  // the progress call answered with a stop; -1 for none
    int64_t calls = 0;
    Clock::time_point start;
    Clock::time_point stopped;
    std::vector<std::pair<std::string, double>> seen;  // stage text and seconds since the start
};

int32_t on_progress(const char* stage, void* user) {
    Probe& probe = *static_cast<Probe*>(user);
    const auto now = Clock::now();
    probe.seen.emplace_back(stage, std::chrono::duration<double>(now - probe.start).count());
    if (probe.calls++ == probe.stop_at) {
        probe.stopped = now;
        return 1;
    }
    return 0;
}

double run(const quorvane::TriMesh& mesh, const std::string& settings, const char* preset, Probe& probe,
           std::string& error) {
    std::vector<float> positions;
    for (const quorvane::Vec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a) positions.push_back(static_cast<float>(p[a]));
    std::vector<uint32_t> triangles;
    for (const quorvane::Triangle& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
    probe.start = Clock::now();
    QuorvaneResult* result = quorvane_remesh(positions.data(), mesh.positions.size(), triangles.data(),
                                             mesh.triangles.size(), nullptr, 0, nullptr, nullptr, nullptr, 0,
                                             nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, preset,
                                             settings.c_str(), on_progress, &probe);
    const auto end = Clock::now();
    error = quorvane_result_ok(result) ? "" : quorvane_result_error(result);
    quorvane_result_free(result);
    return std::chrono::duration<double>(end - (probe.stop_at >= 0 ? probe.stopped : probe.start)).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stop_probe IN.obj [SETTINGS] [PRESET] [STRIDE [FIRST]]\n");
        return 2;
    }
    auto input = quorvane::tools::read_tool_input(argv[1]);
    if (!input) return 1;
    const std::string settings = argc > 2 ? argv[2] : "quads = 5000";
    const char* preset = argc > 3 && argv[3][0] != 0 ? argv[3] : nullptr;
    const std::size_t stride = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const std::size_t first = argc > 5 ? std::max(0, std::atoi(argv[5])) : 0;
    Probe full;
    std::string error;
    const double whole = run(input->read, settings, preset, full, error);
    std::printf("whole run %.3f s, %zu progress calls%s%s\n", whole, full.seen.size(), error.empty() ? "" : ": ",
                error.c_str());
    double worst = 0.0;
    for (std::size_t k = first; k < full.seen.size(); k += stride) {
        Probe probe;
        probe.stop_at = static_cast<int64_t>(k);
        const double after = run(input->read, settings, preset, probe, error);
        worst = std::max(worst, after);
        std::printf("stop at call %zu (%s, %.2f s in): returned after %.3f s: %s\n", k, full.seen[k].first.c_str(),
                    full.seen[k].second, after, error.c_str());
    }
    std::printf("slowest stop %.3f s\n", worst);
    return 0;
}
