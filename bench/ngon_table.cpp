// ngon_table: the share of n-gon output's own steps in a remesh with
// `faces = ngons`, on shared meshes at one quad count. The steps of the
// remesh entry are run one by one with a stopwatch around each: the planar
// split of the input, the quad remesh of the remaining triangles (the whole
// mesh when no region is found), the polygons put back from the regions and
// the n-gon pass.
//
//   quorvane_ngon_table [--meshes fandisk,couplingdown] [--quads 5000] [--method quad-layout]
//
// Prints one Markdown row per mesh: seconds of each step, the n-gon steps'
// share of the whole, the regions, the polygons of more than four corners and
// the merged faces.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "interface/remesh_entry.hpp"
#include "ngon/ngon_pass.hpp"
#include "ngon/planar_regions.hpp"
#include "ngon/region_polygons.hpp"
#include "support/meshes.hpp"
#include "table_args.hpp"

namespace {

using namespace quorvane;
using bench::Clock;
using bench::seconds_since;
using bench::split_list;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> meshes{"fandisk", "couplingdown"};
    uint64_t quads = 5000;
    std::string method = "quad-layout";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--meshes") == 0) meshes = split_list(argv[i + 1]);
        else if (std::strcmp(argv[i], "--quads") == 0) quads = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--method") == 0) method = argv[i + 1];
    }
    Settings settings = default_settings();
    settings.size_target = QuadCount{quads};
    const Result<MethodKind> kind = parse_method(method);
    if (!kind) {
        std::fprintf(stderr, "unknown method %s\n", method.c_str());
        return 1;
    }
    settings.method = *kind;
    const double angle = settings.edge_angle ? *settings.edge_angle : 30.0;

    std::printf("| mesh | split s | quad remesh s | put back s | n-gon pass s | n-gon share | regions | polygons > 4 | merged |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& name : meshes) {
        const TriMesh mesh = testing::load_mesh(name);
        Clock::time_point t = Clock::now();
        const std::optional<PlanarSplit> split = planar_regions(NgonParams{}, mesh, angle, std::nullopt);
        const double split_seconds = seconds_since(t);

        SilentSink sink;
        t = Clock::now();
        Result<PieceMesh> quad_run = run_remesh(settings, split ? split->remaining : mesh, RemeshInputs{}, sink);
        const double quad_seconds = seconds_since(t);
        if (!quad_run) {
            std::printf("| %s | failed: %s |\n", name.c_str(), quad_run.error().message.c_str());
            continue;
        }
        PieceMesh outcome = std::move(*quad_run);
        double put_back_seconds = 0.0;
        if (split) {
            t = Clock::now();
            std::optional<PieceMesh> with = polygons_from_regions(*split, outcome);
            put_back_seconds = seconds_since(t);
            if (with) outcome = std::move(*with);
            else std::fprintf(stderr, "%s: the regions do not go back; the whole mesh would be remeshed\n", name.c_str());
        }
        t = Clock::now();
        const PolyMesh merged = ngon_pass(outcome.mesh, outcome);
        const double pass_seconds = seconds_since(t);
        std::size_t polygons = 0;
        for (const auto& face : merged.faces) polygons += face.size() > 4;
        const double ngon = split_seconds + put_back_seconds + pass_seconds;
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.2f %% | %zu | %zu | %llu |\n", name.c_str(), split_seconds,
                    quad_seconds, put_back_seconds, pass_seconds, 100.0 * ngon / (ngon + quad_seconds),
                    split ? split->regions.size() : 0, polygons, static_cast<unsigned long long>(outcome.merged_faces));
        std::fflush(stdout);
    }
    return 0;
}
