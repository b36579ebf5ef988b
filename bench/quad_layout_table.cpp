// quad_layout_table: the quad methods (by default "quad-layout"; with
// --methods, any list of them, e.g. quad-layout,instant-meshes) through the C
// interface on the shared meshes at one quad count, each run in its own child
// process so that its peak memory can be read, once with one thread (the
// pool and the piece workers) and once with all of them. Times are of the
// remesh call alone.
//
//   quorvane_quad_layout_table [--quads 5000] [--meshes a,b,...] [--methods a,b,...] [--all-threads-only]
//
// --all-threads-only leaves out the one-thread runs (their column reads nan).
//
// "armadillo-x4" is armadillo after one Loop subdivision, made here. Prints
// one Markdown row per mesh: wall seconds with 1 and all threads, peak MB
// (all threads), faces and quad share, the ask's deviation, irregular
// interior vertices and their share, boundary and non-manifold edges, the
// symmetric Hausdorff distance to the input (sampled, % of the input's
// diagonal, input to output / output to input), and the pieces boxed and
// meshed by the integer-grid rung, from the report.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "metrics/distance.hpp"
#include "parallel/pool.hpp"
#include "quorvane.h"
#include "support/meshes.hpp"
#include "support/obj.hpp"
#include "symmetry/mirror_check.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

// What a child process hands back through its pipe.
struct Figures {
    int ok = 0;
    char error[256] = {};
    double seconds = 0.0;
    uint64_t faces = 0, quads = 0, interior = 0, irregular = 0, boundary = 0, non_manifold = 0;
    uint64_t boxed = 0, through_fallback = 0, pieces = 0;
    double forward = 0.0, backward = 0.0;  // % of the input's diagonal
};

uint64_t report_value(const std::string& report, const std::string& key) {
    const std::string line = key + " = ";
    const auto at = report.find(line);
    if (at == std::string::npos || (at != 0 && report[at - 1] != '\n')) return 0;
    return std::strtoull(report.c_str() + at + line.size(), nullptr, 10);
}

Figures run_once(const TriMesh& input, const std::string& method, uint64_t quads, std::size_t threads) {
    Figures f;
    std::vector<float> positions;
    for (const Vec3& p : input.positions)
        for (int k = 0; k < 3; ++k) positions.push_back(static_cast<float>(p[k]));
    std::vector<uint32_t> triangles;
    for (const Triangle& t : input.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
    const std::string settings = "method = " + method + "\nquads = " + std::to_string(quads);
    const std::string count = std::to_string(threads);
    setenv("QUORVANE_THREADS", count.c_str(), 1);
    // The shared library keeps its own pool, which with_thread_count below
    // does not reach: it is sized from this variable when first used, here in
    // the child.
    setenv("QUORVANE_POOL_THREADS", count.c_str(), 1);
    PolyMesh output;
    std::string report;
    parallel::with_thread_count(threads, [&] {
        const auto start = Clock::now();
        QuorvaneResult* r = quorvane_remesh(positions.data(), input.positions.size(), triangles.data(),
                                            input.triangles.size(), nullptr, 0, nullptr, nullptr, nullptr, 0,
                                            nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                            settings.c_str(), nullptr, nullptr);
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!quorvane_result_ok(r)) {
            std::snprintf(f.error, sizeof f.error, "%s", quorvane_result_error(r));
        } else {
            f.ok = 1;
            std::vector<float> out(3 * quorvane_result_vertex_count(r));
            quorvane_result_copy_positions(r, out.data());
            std::vector<uint32_t> sizes(quorvane_result_face_count(r));
            std::vector<uint32_t> corners(quorvane_result_corner_count(r));
            quorvane_result_copy_faces(r, sizes.data(), corners.data());
            for (std::size_t i = 0; i < out.size(); i += 3) output.positions.push_back({out[i], out[i + 1], out[i + 2]});
            for (std::size_t k = 0, c = 0; k < sizes.size(); c += sizes[k++])
                output.faces.emplace_back(corners.begin() + c, corners.begin() + c + sizes[k]);
            report = quorvane_result_report(r);
        }
        quorvane_result_free(r);
    });
    if (!f.ok) return f;
    const PolyMeshStats stats = poly_mesh_stats(output);
    f.faces = stats.faces;
    f.quads = stats.quads;
    for (const auto& [valence, vertices] : stats.valence_histogram) f.interior += vertices;
    f.irregular = stats.irregular_vertices;
    f.boundary = stats.boundary_edges;
    f.non_manifold = stats.non_manifold_edges;
    f.pieces = report_value(report, "pieces");
    f.boxed = report_value(report, "pieces_boxed");
    f.through_fallback = report_value(report, "pieces_through_fallback");
    if (!output.faces.empty()) {
        PolyMesh input_poly{input.positions, {}};
        for (const Triangle& t : input.triangles) input_poly.faces.push_back({t[0], t[1], t[2]});
        const double d = std::fmax(mesh_diagonal(input), 1e-300);
        const std::vector<double> forward = sorted_sample_distances(input, output, 100000, 1);
        const std::vector<double> backward = sorted_sample_distances(fan_triangulate(output), input_poly, 100000, 2);
        const double scale = mesh_diagonal(fan_triangulate(output)) / d;
        f.forward = forward.empty() ? 0.0 : forward.back();
        f.backward = backward.empty() ? 0.0 : backward.back() * scale;
    }
    return f;
}

// Runs in a child process; the peak resident memory of that child in MB.
Figures run_in_child(const TriMesh& input, const std::string& method, uint64_t quads, std::size_t threads,
                     double& peak_mb) {
    Figures f;
    int status = 0;
    rusage usage{};
    const bool whole =
        bench::run_forked([&] { return run_once(input, method, quads, threads); }, f, status, &usage);
    peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!whole) {
        f = Figures{};
        std::snprintf(f.error, sizeof f.error, "the run ended abnormally (status %d)", status);
    }
    return f;
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t quads = 5000;
    bool one_thread = true;
    std::vector<std::string> methods = {"quad-layout"};
    std::vector<std::string> names = {"bunny",          "fandisk", "armadillo",           "armadillo-x4",
                                      "refined_elephant", "snowden", "elephant-with-holes", "boeing"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quads" && i + 1 < argc) {
            quads = std::stoull(argv[++i]);
        } else if (arg == "--meshes" && i + 1 < argc) {
            names = split_list(argv[++i]);
        } else if (arg == "--methods" && i + 1 < argc) {
            methods = split_list(argv[++i]);
        } else if (arg == "--all-threads-only") {
            one_thread = false;
        } else {
            std::fprintf(stderr, "usage: %s [--quads N] [--meshes a,b] [--methods a,b] [--all-threads-only]\n", argv[0]);
            return 2;
        }
    }
    const std::size_t all = parallel::thread_count();
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) std::printf("load average at the start: %.2f %.2f %.2f\n\n", load[0], load[1], load[2]);
    std::printf("| method | mesh | s, 1 thread | s, %zu threads | peak MB | faces | quads | off | irregular | boundary / "
                "non-manifold edges | Hausdorff %% | pieces / boxed / integer-grid |\n",
                all);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& name : names) {
        const bool x4 = name == "armadillo-x4";
        std::optional<TriMesh> input = testing::read_obj(testing::mesh_path(x4 ? "armadillo" : name));
        if (!input) {
            std::printf("| %s | cannot read the mesh |\n", name.c_str());
            continue;
        }
        if (x4) input = testing::loop_subdivide(*input);
        for (const std::string& method : methods) {
            double peak_one = 0.0, peak_all = 0.0;
            const Figures one = one_thread ? run_in_child(*input, method, quads, 1, peak_one) : Figures{};
            const Figures many = run_in_child(*input, method, quads, all, peak_all);
            if (!many.ok) {
                std::printf("| %s | %s | %s | error: %s |\n", method.c_str(), name.c_str(), one.ok ? "ok" : "error",
                            many.error);
                std::fflush(stdout);
                continue;
            }
            const double off = 100.0 * (static_cast<double>(many.faces) / static_cast<double>(quads) - 1.0);
            const double quad_share =
                many.faces ? 100.0 * static_cast<double>(many.quads) / static_cast<double>(many.faces) : 0.0;
            const double irregular =
                many.interior ? 100.0 * static_cast<double>(many.irregular) / static_cast<double>(many.interior) : 0.0;
            std::printf("| %s | %s (%zu) | %.2f | %.2f | %.0f | %llu | %.1f %% | %+.1f %% | %llu (%.1f %%) | %llu / %llu | "
                        "%.2f / %.2f | %llu / %llu / %llu |\n",
                        method.c_str(), name.c_str(), input->triangles.size(), one.ok ? one.seconds : NAN,
                        many.seconds, peak_all, (unsigned long long)many.faces, quad_share, off,
                        (unsigned long long)many.irregular, irregular, (unsigned long long)many.boundary,
                        (unsigned long long)many.non_manifold, many.forward, many.backward,
                        (unsigned long long)many.pieces, (unsigned long long)many.boxed,
                        (unsigned long long)many.through_fallback);
            std::fflush(stdout);
        }
    }
    if (getloadavg(load, 3) > 0) std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
