// triangles_table: the triangles method through the C interface on every
// shared mesh (and the small one-defect meshes, and a grid with a crease that
// no mesh edge follows), at 5,000 and 50,000 triangles, with one pool thread
// and with all of them. Built with QUORVANE_BENCH_CGAL, it runs CGAL's
// isotropic remeshing beside it (one thread, 5 rounds, the same count, edges
// sharper than the same angle kept as features). Times are of the whole job:
// reading the OBJ file, remeshing, copying the result out. Every run is made
// and measured in its own child process, so that the shared library's pool is
// sized afresh for it (QUORVANE_POOL_THREADS) and the table's own process
// starts no threads that a fork would lose.
//
//   quorvane_triangles_table [--counts 5000,50000] [--meshes a,b,...] [--repeat N] [--no-one-thread]
//
// Prints one Markdown row per mesh and count: triangles and their deviation
// from the ask, wall seconds, smallest angle, share of angles below 30
// degrees, symmetric Hausdorff distance (sampled, % of the input's diagonal)
// and the boundary / non-manifold / inconsistent edges the result has beyond
// the input's. A geometric mean of the time ratios closes the table.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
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
#include "table_args.hpp"

#ifdef QUORVANE_WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/IO/polygon_mesh_io.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

using namespace quorvane;
using bench::Clock;
using bench::seconds_since;
using bench::split_list;

struct Quality {
    uint64_t triangles = 0;
    double smallest_angle = 0.0;  // degrees
    double below_30 = 0.0;        // share of angles, percent
    double hausdorff = 0.0;       // percent of the input's diagonal
    uint64_t boundary = 0;
    uint64_t non_manifold = 0;
    uint64_t inconsistent = 0;
};

struct EdgeFaults {
    uint64_t boundary = 0;
    uint64_t non_manifold = 0;
    uint64_t inconsistent = 0;
};

EdgeFaults edge_faults(const TriMesh& mesh) {
    std::vector<std::pair<uint64_t, int>> keys;  // undirected key, +1 / -1 for the direction
    keys.reserve(3 * mesh.triangles.size());
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = t[c], b = t[(c + 1) % 3];
            keys.emplace_back((uint64_t{std::min(a, b)} << 32) | std::max(a, b), a < b ? 1 : -1);
        }
    std::sort(keys.begin(), keys.end());
    EdgeFaults f;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i;
        int sum = 0;
        while (j < keys.size() && keys[j].first == keys[i].first) sum += keys[j++].second;
        if (j - i == 1) ++f.boundary;
        if (j - i >= 3) ++f.non_manifold;
        if (j - i == 2 && sum != 0) ++f.inconsistent;
        i = j;
    }
    return f;
}

double diagonal(const TriMesh& mesh) {
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3& p : mesh.positions) {
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    return norm(hi - lo);
}

Quality measure(const TriMesh& input, const TriMesh& output) {
    Quality q;
    q.triangles = output.triangles.size();
    q.smallest_angle = 180.0;
    uint64_t below = 0, angles = 0;
    for (const Triangle& t : output.triangles) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = output.positions[t[k]];
            const Vec3 u = normalize_or_zero(output.positions[t[(k + 1) % 3]] - p);
            const Vec3 w = normalize_or_zero(output.positions[t[(k + 2) % 3]] - p);
            const double a = std::acos(std::clamp(dot(u, w), -1.0, 1.0)) * 180.0 / std::numbers::pi;
            q.smallest_angle = std::fmin(q.smallest_angle, a);
            below += a < 30.0 ? 1 : 0;
            ++angles;
        }
    }
    q.below_30 = angles ? 100.0 * static_cast<double>(below) / static_cast<double>(angles) : 0.0;

    // Both ways, each in percent of the input's diagonal.
    PolyMesh as_poly{output.positions, {}};
    for (const Triangle& t : output.triangles) as_poly.faces.push_back({t[0], t[1], t[2]});
    PolyMesh input_poly{input.positions, {}};
    for (const Triangle& t : input.triangles) input_poly.faces.push_back({t[0], t[1], t[2]});
    const std::vector<double> forward = sorted_sample_distances(input, as_poly, 100000, 1);
    std::vector<double> backward = sorted_sample_distances(output, input_poly, 100000, 2);
    const double scale = diagonal(output) / std::fmax(diagonal(input), 1e-300);
    q.hausdorff = std::fmax(forward.empty() ? 0.0 : forward.back(), backward.empty() ? 0.0 : backward.back() * scale);

    const EdgeFaults before = edge_faults(input);
    const EdgeFaults after = edge_faults(output);
    q.boundary = after.boundary > before.boundary ? after.boundary - before.boundary : 0;
    q.non_manifold = after.non_manifold > before.non_manifold ? after.non_manifold - before.non_manifold : 0;
    q.inconsistent = after.inconsistent > before.inconsistent ? after.inconsistent - before.inconsistent : 0;
    return q;
}

struct Run {
    double seconds = 0.0;
    TriMesh output;
    std::string error;
};

// What a child hands back through its pipe: the time and the measures of
// its result, or an error.
struct Measured {
    int ok = 0;
    char error[256] = {};
    double seconds = 0.0;
    Quality quality;
};

// The 80 x 80 grid of the unit square lifted to z = 0.6 |d|, d the signed
// distance to a line through the centre at 20 degrees to the grid.
std::string write_crease_grid() {
    const std::string path = (std::filesystem::temp_directory_path() / "quorvane_crease20.obj").string();
    std::ofstream out(path);
    const int n = 80;
    const double a = 20.0 * std::numbers::pi / 180.0;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = double(i) / n, y = double(j) / n;
            const double d = -(x - 0.5) * std::sin(a) + (y - 0.5) * std::cos(a);
            out << "v " << x << ' ' << y << ' ' << 0.6 * std::fabs(d) << '\n';
        }
    auto at = [&](int i, int j) { return j * (n + 1) + i + 1; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            out << "f " << at(i, j) << ' ' << at(i + 1, j) << ' ' << at(i + 1, j + 1) << '\n';
            out << "f " << at(i, j) << ' ' << at(i + 1, j + 1) << ' ' << at(i, j + 1) << '\n';
        }
    return path;
}

Run run_ours(const std::string& path, uint64_t count, std::size_t threads) {
    Run run;
    // The shared library keeps its own pool, which with_thread_count below
    // does not reach: it is sized from this variable when first used.
    setenv("QUORVANE_POOL_THREADS", std::to_string(threads).c_str(), 1);
    parallel::with_thread_count(threads, [&] {
        const auto start = Clock::now();
        const std::optional<TriMesh> mesh = testing::read_obj(path);
        if (!mesh) {
            run.error = "cannot read " + path;
            return;
        }
        std::vector<float> positions;
        positions.reserve(3 * mesh->positions.size());
        for (const Vec3& p : mesh->positions) {
            positions.push_back(static_cast<float>(p.x));
            positions.push_back(static_cast<float>(p.y));
            positions.push_back(static_cast<float>(p.z));
        }
        std::vector<uint32_t> triangles;
        triangles.reserve(3 * mesh->triangles.size());
        for (const Triangle& t : mesh->triangles) triangles.insert(triangles.end(), t.begin(), t.end());
        const std::string settings = "method = triangles\nquads = " + std::to_string(count);
        QuorvaneResult* r = quorvane_remesh(positions.data(), positions.size() / 3, triangles.data(),
                                            triangles.size() / 3, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                            nullptr, nullptr, 0, nullptr, nullptr, 0, "organic", settings.c_str(),
                                            nullptr, nullptr);
        if (!quorvane_result_ok(r)) {
            run.error = quorvane_result_error(r);
        } else {
            std::vector<float> out(3 * quorvane_result_vertex_count(r));
            quorvane_result_copy_positions(r, out.data());
            std::vector<uint32_t> sizes(quorvane_result_face_count(r));
            std::vector<uint32_t> corners(quorvane_result_corner_count(r));
            quorvane_result_copy_faces(r, sizes.data(), corners.data());
            for (std::size_t i = 0; i < out.size(); i += 3) run.output.positions.push_back({out[i], out[i + 1], out[i + 2]});
            for (std::size_t f = 0, c = 0; f < sizes.size(); c += sizes[f++])
                if (sizes[f] == 3) run.output.triangles.push_back({corners[c], corners[c + 1], corners[c + 2]});
        }
        quorvane_result_free(r);
        run.seconds = seconds_since(start);
    });
    return run;
}

#ifdef QUORVANE_WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;

Run run_cgal(const std::string& path, uint64_t count, double edge_angle) {
    namespace PMP = CGAL::Polygon_mesh_processing;
    Run run;
    const auto start = Clock::now();
    Surface mesh;
    if (!PMP::IO::read_polygon_mesh(path, mesh) || mesh.is_empty()) {
        run.error = "CGAL cannot read " + path;
        return run;
    }
    const double area = PMP::area(mesh);
    // The side of `count` equilateral triangles covering the area, as ours.
    const double length = std::sqrt(4.0 * area / (std::sqrt(3.0) * static_cast<double>(count)));
    auto constrained = mesh.add_property_map<Surface::Edge_index, bool>("e:constrained", false).first;
    PMP::detect_sharp_edges(mesh, edge_angle, constrained);
    PMP::isotropic_remeshing(faces(mesh), length, mesh,
                             CGAL::parameters::number_of_iterations(5).edge_is_constrained_map(constrained));
    mesh.collect_garbage();
    for (const auto v : mesh.vertices()) {
        const auto& p = mesh.point(v);
        run.output.positions.push_back({p.x(), p.y(), p.z()});
    }
    for (const auto f : mesh.faces()) {
        Triangle t{};
        int k = 0;
        for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
            if (k < 3) t[k] = static_cast<uint32_t>(v.idx());
            ++k;
        }
        if (k == 3) run.output.triangles.push_back(t);
    }
    run.seconds = seconds_since(start);
    return run;
}
#endif

// The fastest of `repeat` runs (the result of the last one).
// Runs `once` in a child process and measures its result there against
// `input`.
Measured in_child(const TriMesh& input, const std::function<Run()>& once) {
    Measured m;
    int status = 0;
    const auto work = [&] {
        Measured got;
        const Run run = once();
        if (run.error.empty()) {
            got.ok = 1;
            got.seconds = run.seconds;
            got.quality = measure(input, run.output);
        } else {
            std::snprintf(got.error, sizeof got.error, "%s", run.error.c_str());
        }
        return got;
    };
    if (!bench::run_forked(work, m, status)) {
        m = Measured{};
        std::snprintf(m.error, sizeof m.error, "the run ended without a result (status %d)", status);
    }
    return m;
}

// The best time of `repeat` runs, each in its own child; the measures are the
// first run's.
Measured best_of(int repeat, const TriMesh& input, const std::function<Run()>& once) {
    Measured best = in_child(input, once);
    for (int i = 1; i < repeat && best.ok; ++i) {
        const Measured next = in_child(input, once);
        if (next.ok && next.seconds < best.seconds) best.seconds = next.seconds;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint64_t> counts{5000, 50000};
    std::vector<std::string> names;
    int repeat = 1;
    bool one_thread = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--counts" && i + 1 < argc) {
            counts.clear();
            for (const std::string& c : split_list(argv[++i])) counts.push_back(std::stoull(c));
        } else if (arg == "--meshes" && i + 1 < argc) {
            names = split_list(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--no-one-thread") {
            one_thread = false;
        } else {
            std::fprintf(stderr, "usage: %s [--counts A,B] [--meshes a,b] [--repeat N] [--no-one-thread]\n", argv[0]);
            return 2;
        }
    }
    std::vector<std::pair<std::string, std::string>> meshes;  // name, path
    if (names.empty()) {
        for (const auto& asset : testing::mesh_assets()) names.push_back(asset.name);
        for (const char* d : {"sphere", "fin_two_edges", "flap_one_edge", "flipped_patch", "step8", "sliver_slab"})
            names.push_back(std::string("defects/") + d);
        names.push_back("crease20");
    }
    for (const std::string& name : names)
        meshes.emplace_back(name, name == "crease20" ? write_crease_grid() : testing::mesh_path(name));

    const std::size_t all = parallel::thread_count();
    std::printf("| mesh | ask | triangles | off | s, 1 thread | s, %zu threads | smallest angle | below 30 | Hausdorff %% | new b/nm/inc |", all);
#ifdef QUORVANE_WITH_CGAL
    std::printf(" CGAL triangles | CGAL s | CGAL smallest | CGAL below 30 | CGAL Hausdorff %% |");
#endif
    std::printf("\n|---|---|---|---|---|---|---|---|---|---|");
#ifdef QUORVANE_WITH_CGAL
    std::printf("---|---|---|---|---|");
#endif
    std::printf("\n");

    double log_ratio_all = 0.0, log_ratio_one = 0.0;
    int ratios = 0;
    for (const auto& [name, path] : meshes) {
        const std::optional<TriMesh> input = testing::read_obj(path);
        if (!input) {
            std::printf("| %s | cannot read %s |\n", name.c_str(), path.c_str());
            continue;
        }
        for (const uint64_t count : counts) {
            const Measured many = best_of(repeat, *input, [&] { return run_ours(path, count, all); });
            if (!many.ok) {
                std::printf("| %s | %llu | error: %s |\n", name.c_str(), (unsigned long long)count, many.error);
                continue;
            }
            const Measured one =
                one_thread ? best_of(repeat, *input, [&] { return run_ours(path, count, 1); }) : Measured{};
            const Quality& q = many.quality;
            const double off = 100.0 * (static_cast<double>(q.triangles) / static_cast<double>(count) - 1.0);
            std::printf("| %s | %llu | %llu | %+.1f %% | %.3f | %.3f | %.1f | %.2f %% | %.3f | %llu/%llu/%llu |",
                        name.c_str(), (unsigned long long)count, (unsigned long long)q.triangles, off, one.seconds,
                        many.seconds, q.smallest_angle, q.below_30, q.hausdorff, (unsigned long long)q.boundary,
                        (unsigned long long)q.non_manifold, (unsigned long long)q.inconsistent);
#ifdef QUORVANE_WITH_CGAL
            const Measured cgal = best_of(repeat, *input, [&] { return run_cgal(path, count, 30.0); });
            if (!cgal.ok) {
                std::printf(" %s |\n", cgal.error);
                continue;
            }
            const Quality& c = cgal.quality;
            std::printf(" %llu | %.3f | %.1f | %.2f %% | %.3f |", (unsigned long long)c.triangles, cgal.seconds,
                        c.smallest_angle, c.below_30, c.hausdorff);
            log_ratio_all += std::log(many.seconds / cgal.seconds);
            if (one_thread) log_ratio_one += std::log(one.seconds / cgal.seconds);
            ++ratios;
#endif
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    if (ratios > 0) {
        std::printf("\ngeometric mean of our time over CGAL's: %.2f with %zu threads", std::exp(log_ratio_all / ratios), all);
        if (one_thread) std::printf(", %.2f with one", std::exp(log_ratio_one / ratios));
        std::printf("\n");
    }
    return 0;
}
