// attempt_trace: remeshes an OBJ with the default method ("quad-layout") and
// prints one line per attempt of every piece (its triangles, work size and
// lines mode, then the outcome: the faces meshed with the stage timings, the
// failure text of the attempt, or the error) and one line per integer-grid
// run, then the run's face and piece counters. QUORVANE_THREADS applies.
//
//   attempt_trace PATH.obj [SETTINGS]     (SETTINGS defaults to "quads = 5000")
//
// Exit status: 0 when the run gave a result, 1 when it failed, 2 on bad input.
#include <cstdio>
#include <mutex>
#include <string>

#include "config/settings.hpp"
#include "remesher/quad_layout/piece_retries.hpp"
#include "remesher/quad_layout/piece_workers.hpp"
#include "remesher/quad_layout/quad_layout_run.hpp"
#include "remesher/quad_layout/retry_ladder.hpp"
#include "support/obj.hpp"

namespace {

using namespace quorvane;

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The real attempts, each outcome printed as it comes back. Pieces may run on
// several threads; one lock keeps each outcome's lines together.
class TracedAttempts final : public PieceAttempts {
public:
    Result<AttemptOutcome> attempt(const QuadLayoutParams& params, const TriMesh& piece, const RemeshInputs& inputs,
                                   const Settings& settings, uint64_t work_size, const AttemptOptions& options,
                                   ProgressSink& sink) const override {
        Result<AttemptOutcome> r =
            quad_layout_attempts().attempt(params, piece, inputs, settings, work_size, options, sink);
        std::lock_guard lock(mutex_);
        std::printf("piece of %zu triangles, work %llu, lines mode %d: ", piece.triangles.size(), ull(work_size),
                    static_cast<int>(options.lines_mode));
        if (!r) {
            std::printf("error: %s\n", r.error().text().c_str());
        } else if (const auto* m = std::get_if<AttemptOutcome::Meshed>(&r->value)) {
            std::printf("meshed, %zu faces\n", m->piece.mesh.faces.size());
            for (const StageTiming& t : m->piece.timings)
                std::printf("    %s %.3f s\n", std::string(t.stage).c_str(),
                            static_cast<double>(t.seconds) + 1e-9 * t.nanoseconds);
        } else if (const auto* f = std::get_if<AttemptOutcome::Failed>(&r->value)) {
            std::printf("failed: %s%s\n", std::string(f->reason).c_str(), f->fall_back ? " (falls back)" : "");
        } else {
            std::printf("lines let go\n");
        }
        std::fflush(stdout);
        return r;
    }

    Result<PieceMesh> integer_grid(const IntegerGridParams& params, const TriMesh& piece, const Settings& settings,
                                   ProgressSink& sink) const override {
        Result<PieceMesh> r = quad_layout_attempts().integer_grid(params, piece, settings, sink);
        std::lock_guard lock(mutex_);
        if (r) std::printf("piece of %zu triangles, integer grid: %zu faces\n", piece.triangles.size(), r->mesh.faces.size());
        else std::printf("piece of %zu triangles, integer grid: %s\n", piece.triangles.size(), r.error().text().c_str());
        std::fflush(stdout);
        return r;
    }

private:
    mutable std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: attempt_trace PATH.obj [SETTINGS]\n");
        return 2;
    }
    const auto mesh = testing::read_obj(argv[1]);
    if (!mesh) {
        std::fprintf(stderr, "attempt_trace: cannot read %s\n", argv[1]);
        return 2;
    }
    const auto settings = build_settings(nullptr, argc > 2 ? argv[2] : "quads = 5000");
    if (!settings) {
        std::fprintf(stderr, "attempt_trace: %s\n", settings.error().c_str());
        return 2;
    }
    const TracedAttempts attempts;
    SilentSink sink;
    const QuadLayoutParams params;
    const PieceRunner runner = [&](const QuadLayoutParams& p, const TriMesh& piece, const RemeshInputs& inputs,
                                   const Settings& s, uint64_t work, ProgressSink& piece_sink) {
        return remesh_piece_with_retries(p, piece, inputs, s, work, piece_sink, attempts);
    };
    const Result<PieceMesh> r = quad_layout_run(params, *mesh, RemeshInputs{}, *settings, sink, runner, worker_thread_count());
    if (!r) {
        std::printf("run failed: %s\n", r.error().text().c_str());
        return 1;
    }
    std::printf("faces %zu, pieces %llu, failed %llu, skipped %llu, boxed %llu\n", r->mesh.faces.size(),
                ull(r->pieces), ull(r->pieces_failed), ull(r->pieces_skipped), ull(r->pieces_boxed));
    return 0;
}
