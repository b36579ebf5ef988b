// held_memory: how much resident memory a host keeps after remeshing a large
// mesh through the C interface. It builds armadillo twice Loop-subdivided
// (832,000 triangles) or another shared mesh, reads the resident set (VmRSS)
// before the first remesh, after each remesh once its result is freed, and
// once more after handing free heap pages back to the system (malloc_trim),
// which tells memory the library still holds from pages the allocator keeps.
//
//   quorvane_held_memory [--mesh armadillo] [--subdivisions 2] [--runs 2]
//                        [--settings "method = triangles / quads = 5000"]
//
// The settings lines are given separated by " / ".
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mesh/tri_mesh.hpp"
#include "quorvane.h"
#include "support/meshes.hpp"
#include "support/obj.hpp"

namespace {

using namespace quorvane;

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
    return -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "armadillo";
    int subdivisions = 2;
    int runs = 2;
    std::string settings = "method = triangles\nquads = 5000";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mesh" && i + 1 < argc) {
            name = argv[++i];
        } else if (arg == "--subdivisions" && i + 1 < argc) {
            subdivisions = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--settings" && i + 1 < argc) {
            settings = argv[++i];
            for (std::size_t at; (at = settings.find(" / ")) != std::string::npos;) settings.replace(at, 3, "\n");
        } else {
            std::fprintf(stderr, "usage: %s [--mesh NAME] [--subdivisions N] [--runs N] [--settings TEXT]\n",
                         argv[0]);
            return 2;
        }
    }
    std::optional<TriMesh> mesh = testing::read_obj(testing::mesh_path(name));
    if (!mesh) {
        std::fprintf(stderr, "cannot read %s\n", name.c_str());
        return 1;
    }
    for (int s = 0; s < subdivisions; ++s) mesh = testing::loop_subdivide(*mesh);
    std::vector<float> positions;
    positions.reserve(3 * mesh->positions.size());
    for (const Vec3& p : mesh->positions)
        for (int k = 0; k < 3; ++k) positions.push_back(static_cast<float>(p[k]));
    std::vector<uint32_t> triangles;
    triangles.reserve(3 * mesh->triangles.size());
    for (const Triangle& t : mesh->triangles) triangles.insert(triangles.end(), t.begin(), t.end());
    const uint64_t vertex_count = mesh->positions.size(), triangle_count = mesh->triangles.size();
    mesh.reset();
    malloc_trim(0);

    std::string shown = settings;
    for (std::size_t at; (at = shown.find('\n')) != std::string::npos;) shown.replace(at, 1, " / ");
    std::printf("input: %s, %d subdivisions, %llu triangles; settings \"%s\"\n", name.c_str(), subdivisions,
                (unsigned long long)triangle_count, shown.c_str());
    const double before = status_mb("VmRSS");
    std::printf("| when | resident MB | held MB | held MB after malloc_trim | s |\n|---|---|---|---|---|\n");
    std::printf("| before | %.1f | | | |\n", before);
    for (int run = 1; run <= runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        QuorvaneResult* r = quorvane_remesh(positions.data(), vertex_count, triangles.data(), triangle_count,
                                            nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                            nullptr, nullptr, 0, nullptr, settings.c_str(), nullptr, nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!quorvane_result_ok(r)) std::printf("remesh failed: %s\n", quorvane_result_error(r));
        const uint64_t faces = quorvane_result_face_count(r);
        quorvane_result_free(r);
        const double after = status_mb("VmRSS");
        malloc_trim(0);
        const double trimmed = status_mb("VmRSS");
        std::printf("| after run %d (%llu faces) | %.1f | %+.1f | %+.1f | %.1f |\n", run, (unsigned long long)faces,
                    after, after - before, trimmed - before, seconds);
        std::fflush(stdout);
    }
    std::printf("peak resident MB: %.1f\n", status_mb("VmHWM"));
    return 0;
}
