// integer_grid_table: the integer-grid run through the library's own stages on
// shared meshes at a few quad counts, timing its analysis chain, its
// integer-grid map, the extraction of the map's integer points and the face
// tracing, and what came of it.
//
//   quorvane_integer_grid_table [--meshes bunny,armadillo] [--quads 2000,5000] [--work N]
//
// --work sets both the floor and the cap of the work-mesh triangle count (the
// method's own are 20,000 and 120,000, at 10 work triangles per quad).
// Prints one Markdown row per mesh and count: work triangles, singular
// vertices, seconds of analysis and map, the longest edge image of the map
// and the 1-to-4 splits it asks of the extraction, seconds of extraction,
// quantities made whole, graph points (and those left after the light-point
// filter), seconds of the face tracing, the faces traced, and the end.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "parametrization/extraction.hpp"
#include "remesher/runs/integer_grid.hpp"
#include "support/meshes.hpp"
#include "table_args.hpp"

namespace {

using namespace quorvane;
using bench::Clock;
using bench::seconds_since;
using bench::split_list;

// The library's stages with a stopwatch around each.
class TimedStages final : public IntegerGridStages {
public:
    mutable Clock::time_point started = Clock::now();
    mutable double analysis = 0.0, map = 0.0, extraction = 0.0, tracing = 0.0;
    mutable uint64_t traced = 0;
    mutable uint64_t work_triangles = 0, singular = 0, made_whole = 0, points = 0, kept = 0;
    mutable double longest = 0.0;  // longest finite edge image of the map, in target edge lengths

    Result<Parametrization> parametrize(const AnalysisChainResult& a, double length, uint64_t rounds) const override {
        analysis = seconds_since(started);
        work_triangles = a.surface.mesh.triangles.size();
        for (int8_t i : a.cross_field.indices) singular += i != 0;
        const Clock::time_point t = Clock::now();
        auto m = integer_grid_stages().parametrize(a, length, rounds);
        map = seconds_since(t);
        if (m) made_whole = m->stats.quantities_made_whole;
        return m;
    }
    FieldGraph extract(const WorkSurface& w, const Parametrization& m) const override {
        for (std::size_t c = 0; c < m.uv.size(); ++c) {
            const Vec2 d = m.uv[c - c % 3 + (c + 1) % 3] - m.uv[c];
            const double l = std::sqrt(d.x * d.x + d.y * d.y);
            if (std::isfinite(l)) longest = std::fmax(longest, l);
        }
        const Clock::time_point t = Clock::now();
        FieldGraph g = integer_grid_stages().extract(w, m);
        extraction = seconds_since(t);
        points = g.positions.size();
        return g;
    }
    Result<PolyMesh> trace_faces(const WorkSurface& w, FieldGraph g) const override {
        for (uint32_t weight : g.weights) kept += weight != 0;
        const Clock::time_point t = Clock::now();
        auto faces = integer_grid_stages().trace_faces(w, std::move(g));
        tracing = seconds_since(t);
        if (faces) traced = faces->faces.size();
        return faces;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> meshes = {"bunny", "armadillo"};
    std::vector<std::string> counts = {"2000", "5000"};
    std::optional<uint64_t> work;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--meshes") == 0) {
            meshes = split_list(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--quads") == 0) {
            counts = split_list(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--work") == 0) {
            work = std::strtoull(argv[i + 1], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--meshes a,b] [--quads n,m] [--work N]\n", argv[0]);
            return 2;
        }
    }
    std::printf("| mesh | quads | work triangles | singular | analysis s | map s | longest edge image | splits | "
                "extraction s | made whole | points | kept | tracing s | faces | end |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& name : meshes) {
        const TriMesh mesh = testing::load_mesh(name);
        for (const std::string& count : counts) {
            IntegerGridParams params;
            if (work) params.work_triangle_budget = params.max_work_triangles = *work;
            const Settings settings = organic_settings(QuadCount{std::strtoull(count.c_str(), nullptr, 10)});
            const TimedStages stages;
            SilentSink sink;
            auto run = integer_grid_run(params, mesh, RemeshInputs{}, settings, sink, stages);
            const std::string end = run ? "meshed" : run.error().text();
            std::printf("| %s | %s | %llu | %llu | %.3f | %.3f | %.2f | %u | %.3f | %llu | %llu | %llu | %.3f | %llu | %s |\n", name.c_str(),
                        count.c_str(), static_cast<unsigned long long>(stages.work_triangles),
                        static_cast<unsigned long long>(stages.singular), stages.analysis, stages.map,
                        stages.longest, integer_grid_split_count(stages.longest), stages.extraction, static_cast<unsigned long long>(stages.made_whole),
                        static_cast<unsigned long long>(stages.points), static_cast<unsigned long long>(stages.kept),
                        stages.tracing, static_cast<unsigned long long>(stages.traced), end.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
