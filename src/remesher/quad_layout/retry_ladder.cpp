#include "remesher/quad_layout/retry_ladder.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "remesher/quad_layout/attempt.hpp"
#include "remesher/records/steps.hpp"

namespace quorvane {

std::vector<EdgeRecord> kept_edge_records(const RemeshInputs& inputs) {
    auto same = [](const EdgeRecord& a, const EdgeRecord& b) {
        for (int e = 0; e < 2; ++e)
            if (!(a.ends[e].x == b.ends[e].x && a.ends[e].y == b.ends[e].y && a.ends[e].z == b.ends[e].z))
                return false;
        return true;
    };
    std::vector<EdgeRecord> kept;
    for (const EdgeRecord& given : inputs.edge_records)
        for (const EdgeRecord& held : inputs.held_edge_records)
            if (same(given, held)) {
                kept.push_back(given);
                break;
            }
    return kept;
}

namespace {

using Meshed = AttemptOutcome::Meshed;
using Failed = AttemptOutcome::Failed;
using LinesLetGo = AttemptOutcome::LinesLetGo;

void note(ProgressSink& sink, std::string_view key, const std::string& text) {
    if (sink.wants_records()) sink.record(key, RecordValue(RecordValue::Text{text}));
}

// The border loops of a triangle piece, counted as those of a mesh result.
uint64_t border_loop_count(const TriMesh& piece) {
    PolyMesh mesh;
    mesh.positions = piece.positions;
    mesh.faces = triangles_to_polygons(piece.triangles);
    return boundary_loop_count(mesh);
}

bool is_numerical(const LibraryError& e) { return e.kind == ErrorKind::Numerical; }
bool is_stopped(const LibraryError& e) { return e.kind == ErrorKind::Stopped; }

const Meshed* meshed(const AttemptOutcome& o) { return std::get_if<Meshed>(&o.value); }
const Failed* failed(const AttemptOutcome& o) { return std::get_if<Failed>(&o.value); }
const LinesLetGo* lines_let_go(const AttemptOutcome& o) { return std::get_if<LinesLetGo>(&o.value); }

bool is_clean(const AttemptOutcome& o) {
    const Meshed* m = meshed(o);
    return m != nullptr && m->piece.guides_let_go == 0 && m->hard_edges_let_go == 0;
}
bool failed_to_fall_back(const AttemptOutcome& o) {
    const Failed* f = failed(o);
    return f != nullptr && f->fall_back;
}

// Every curve index of the piece, ascending.
std::vector<uint32_t> all_curve_ids(const RemeshInputs& inputs) {
    std::vector<uint32_t> ids(inputs.curves.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint32_t>(i);
    return ids;
}

class Ladder {
public:
    Ladder(const QuadLayoutParams& params, const TriMesh& piece, const RemeshInputs& inputs, const Settings& settings,
           uint64_t work_size, uint8_t lines_mode, ProgressSink& sink, const PieceAttempts& attempts)
        : params_(params), piece_(piece), inputs_(inputs), settings_(settings), work_size_(work_size),
          mode_(lines_mode), sink_(sink), attempts_(attempts), kept_(kept_edge_records(inputs)) {
        items_ = !inputs.curves.empty() || !inputs.edge_records.empty();
    }

    Result<PieceMesh> run();

private:
    Result<AttemptOutcome> attempt(uint8_t cancel, AcuteCorners corners, uint8_t mode) {
        return attempts_.attempt(params_, piece_, inputs_, settings_, work_size_, {cancel, corners, mode}, sink_);
    }
    Result<AttemptOutcome> attempt_with(const RemeshInputs& inputs, const Settings& settings) {
        return attempts_.attempt(params_, piece_, inputs, settings, work_size_, {1, AcuteCorners::held, 0}, sink_);
    }

    // Inputs without curves, whose given edge records are `records`.
    RemeshInputs without_lines(std::span<const EdgeRecord> records) const {
        RemeshInputs out = inputs_;
        out.curves = {};
        out.edge_records = records;
        return out;
    }
    Settings without_edge_angle() const {
        Settings out = settings_;
        out.edge_angle.reset();
        return out;
    }
    bool some_given_not_kept() const { return kept_.size() != inputs_.edge_records.size(); }

    // The first rung's failure when the ladder cannot retry it: with lines
    // mode 0 a numerical failure is meshed by the integer-grid chain instead.
    Result<PieceMesh> give_up(LibraryError error) {
        if (mode_ == 0 && is_numerical(error)) return fallback(kLayoutFailedNumerically, error.message);
        return fail(std::move(error));
    }

    Result<PieceMesh> ending(AttemptOutcome& best);
    Result<PieceMesh> lines_dropped_for_hard_edges(Meshed best);
    Result<PieceMesh> rungs_without_lines(const Failed& best);
    Result<PieceMesh> fallback(std::string_view reason, const std::string& shown);
    Result<PieceMesh> over_many_rectangles(const Failed& best);

    PieceMesh mark(Meshed best) const {
        if (items_) {
            best.piece.guides_let_go = 1;
            add_problem(best.piece.problems, kHardEdgeLetGo, 1);
        }
        return std::move(best.piece);
    }

    // A meshed result of the rungs without lines: its problems become the
    // reason (and, after a failed rung B, the hard-edge problem), and every
    // curve of the piece counts as let go.
    PieceMesh lines_given_up(Meshed result, std::string_view reason, bool after_rung_b) const {
        result.piece.problems.clear();
        add_problem(result.piece.problems, reason, 1);
        if (after_rung_b) add_problem(result.piece.problems, kHardEdgeLetGo, 1);
        result.piece.let_go_lines = all_curve_ids(inputs_);
        return std::move(result.piece);
    }

    const QuadLayoutParams& params_;
    const TriMesh& piece_;
    const RemeshInputs& inputs_;
    const Settings& settings_;
    uint64_t work_size_;
    uint8_t mode_;
    ProgressSink& sink_;
    const PieceAttempts& attempts_;
    std::vector<EdgeRecord> kept_;
    bool items_ = false;
};

Result<PieceMesh> Ladder::run() {
    // Steps 1 to 3: the first attempt, and on numerical failures the corner rungs.
    auto first = attempt(1, AcuteCorners::held, mode_);
    if (!first) {
        if (!is_numerical(first.error()) || !items_) return give_up(std::move(first.error()));
        note(sink_, "notes/lines", "done again without its acute corners held: " + first.error().message);
        first = attempt(1, AcuteCorners::free, mode_);
        if (!first) {
            if (!is_numerical(first.error())) return fail(std::move(first.error()));
            note(sink_, "notes/lines", "done again with its curves let go round acute corners: " + first.error().message);
            first = attempt(1, AcuteCorners::let_go, mode_);
            if (!first) return give_up(std::move(first.error()));
        }
    }
    AttemptOutcome best = std::move(*first);
    const bool gate = mode_ != 2 && items_;
    const bool reach = settings_.singularity_reach > 0.0;

    if (gate) {
        // 4.1 Corners free.
        {
            const Meshed* m = meshed(best);
            const LinesLetGo* l = lines_let_go(best);
            if ((m && (m->piece.guides_let_go != 0 || m->hard_edges_let_go != 0) && m->piece.acute_corners_held != 0) ||
                (l && l->record.acute_corners_held != 0)) {
                note(sink_, "notes/lines", "done again without its acute corners held: the map let go");
                auto result = attempt(1, AcuteCorners::free, 3);
                // A dropped failure never drops a stop request.
                if (!result && is_stopped(result.error())) return fail(std::move(result.error()));
                if (result && (is_clean(*result) || failed_to_fall_back(*result))) best = std::move(*result);
            }
        }
        // 4.2 No cancelling across lines.
        {
            const Meshed* m = meshed(best);
            const Failed* f = failed(best);
            if (reach && ((m && (m->piece.guides_let_go != 0 || m->hard_edges_let_go != 0)) ||
                          (f && !f->fall_back) || lines_let_go(best))) {
                note(sink_, "notes/lines", "done again with no singularities cancelled across its lines");
                auto result = attempt(0, AcuteCorners::held, 3);
                if (!result && !is_numerical(result.error())) return fail(std::move(result.error()));
                if (result && (is_clean(*result) || failed_to_fall_back(*result))) best = std::move(*result);
            }
        }
    }

    // 5. Curves let go round acute corners.
    if (gate) {
        const Meshed* m = meshed(best);
        const Failed* f = failed(best);
        const LinesLetGo* l = lines_let_go(best);
        if ((m && (m->hard_edges_let_go != 0 ||
                   (m->piece.acute_corners_free != 0 && m->piece.guides_let_go != 0))) ||
            (f && !f->fall_back) ||
            (l && (l->record.acute_corners_free != 0 || l->hard_edges_let_go != 0))) {
            note(sink_, "notes/lines", "done again with its curves let go round acute corners");
            auto result = attempt(1, AcuteCorners::let_go, 3);
            if (!result && is_stopped(result.error())) return fail(std::move(result.error()));
            if (result && is_clean(*result)) {
                best = std::move(*result);
            } else if (reach) {
                auto second = attempt(0, AcuteCorners::let_go, 3);
                if (!second && is_stopped(second.error())) return fail(std::move(second.error()));
                if (second && is_clean(*second)) best = std::move(*second);
            }
        }
    }
    return ending(best);
}

Result<PieceMesh> Ladder::ending(AttemptOutcome& best) {
    if (lines_let_go(best))
        return fail(LibraryError::numerical("the map lets go of a line that must be held"));
    if (const Failed* f = failed(best)) {
        if (mode_ != 0) return fail(LibraryError::numerical(std::string(f->reason)));
        return rungs_without_lines(*f);
    }
    Meshed& m = std::get<Meshed>(best.value);
    if (m.hard_edges_let_go == 0) return std::move(m.piece);
    if (mode_ != 0 || (inputs_.curves.empty() && !some_given_not_kept())) return mark(std::move(m));
    return lines_dropped_for_hard_edges(std::move(m));
}

Result<PieceMesh> Ladder::lines_dropped_for_hard_edges(Meshed best) {
    note(sink_, "notes/lines", "done again without its lines: letting go of them took hard edges with them");
    const RemeshInputs inputs = without_lines(kept_);
    auto result = attempt_with(inputs, settings_);
    if (!result) {
        // The marked mesh is kept over a numerical failure of this extra rung.
        if (is_numerical(result.error())) return mark(std::move(best));
        return fail(std::move(result.error()));
    }
    if (Meshed* m = std::get_if<Meshed>(&result->value); m && m->hard_edges_let_go == 0) {
        m->piece.problems.clear();
        add_problem(m->piece.problems, kMapFoldsWithHardEdges, 1);
        m->piece.let_go_lines = all_curve_ids(inputs_);
        return std::move(m->piece);
    }
    return mark(std::move(best));
}

Result<PieceMesh> Ladder::rungs_without_lines(const Failed& best) {
    const std::string_view r = best.reason;
    if (best.fall_back) return over_many_rectangles(best);
    const bool angle = settings_.edge_angle.has_value();

    enum class Rung { A, B, C, Fallback };
    Rung rung;
    if (!kept_.empty() && (!inputs_.curves.empty() || some_given_not_kept() || angle)) rung = Rung::A;
    else if (!items_) rung = angle ? Rung::C : Rung::Fallback;
    else if (!angle) rung = Rung::C;
    else rung = Rung::B;

    // A numerical failure of a rung climbs on to the integer-grid chain;
    // any other failure is returned.
    auto rung_failed = [&](LibraryError error) -> Result<PieceMesh> {
        if (is_numerical(error)) return fallback(r, error.message);
        return fail(std::move(error));
    };

    bool rung_b_failed = false;
    if (rung == Rung::A) {
        note(sink_, "notes/lines", "done again with its held lines only: " + std::string(r));
        const RemeshInputs inputs = without_lines(kept_);
        auto result = attempt_with(inputs, without_edge_angle());
        if (!result) return rung_failed(std::move(result.error()));
        if (Meshed* m = std::get_if<Meshed>(&result->value)) return lines_given_up(std::move(*m), r, false);
        if (items_) rung = angle ? Rung::B : Rung::C;
        else rung = angle ? Rung::C : Rung::Fallback;
    }
    if (rung == Rung::B) {
        note(sink_, "notes/lines", "done again without its lines, with its hard edges: " + std::string(r));
        const RemeshInputs inputs = without_lines(kept_);
        auto result = attempt_with(inputs, settings_);
        if (!result) return rung_failed(std::move(result.error()));
        if (Meshed* m = std::get_if<Meshed>(&result->value)) return lines_given_up(std::move(*m), r, false);
        rung = Rung::C;
        rung_b_failed = true;
    }
    if (rung == Rung::C) {
        note(sink_, "notes/lines", "done again without its lines: " + std::string(r));
        const RemeshInputs inputs = without_lines({});
        auto result = attempt_with(inputs, without_edge_angle());
        if (!result) return rung_failed(std::move(result.error()));
        if (Meshed* m = std::get_if<Meshed>(&result->value))
            return lines_given_up(std::move(*m), r, rung_b_failed);
    }
    return fallback(r, std::string(r));
}

// A layout of more rectangles than quads asked for falls back to the
// integer-grid chain. When that chain cannot mesh the piece either (it fails
// numerically), quantization is asked for the quads all the same: many
// rectangles then come out empty, and the count may miss the ask, which is
// better than no mesh. The chain's faces may also span a hole of the piece a
// few quads round and close it; the layout keeps every border as a wall, so
// then it is quantized as well, and its mesh is taken when it keeps more of
// the piece's border loops. A layout that failed another check is traced
// again for an edge length shorter by a factor of sqrt 2 first, since its own
// tracing would fail the same way. The result keeps the layout's reason as
// its fallback reason; when this rung does not mesh, the chain's outcome
// stands.
Result<PieceMesh> Ladder::over_many_rectangles(const Failed& best) {
    const std::string_view r = best.reason;
    auto grid = fallback(r, std::string(r));
    if (!grid && !is_numerical(grid.error())) return grid;
    uint64_t piece_loops = 0, grid_loops = 0;
    if (grid) {
        piece_loops = border_loop_count(piece_);
        grid_loops = boundary_loop_count(grid->mesh);
        if (grid_loops >= piece_loops) return grid;
    }
    AttemptOptions options{1, AcuteCorners::held, 0};
    options.over_many_rectangles = 1;
    if (r != kMoreRectangles) options.layout_refinement = std::sqrt(2.0);
    note(sink_, "notes/fallback",
         "meshed with more rectangles than quads asked for instead: " +
             (grid ? "the integer-grid chain closed " + std::to_string(piece_loops - grid_loops) + " of " +
                         std::to_string(piece_loops) + " border loops"
                   : grid.error().message));
    auto result = attempts_.attempt(params_, piece_, inputs_, settings_, work_size_, options, sink_);
    if (!result) {
        if (is_numerical(result.error())) return grid;
        return fail(std::move(result.error()));
    }
    Meshed* m = std::get_if<Meshed>(&result->value);
    if (m == nullptr) return grid;
    if (grid) {
        const uint64_t loops = boundary_loop_count(m->piece.mesh);
        const uint64_t off = loops > piece_loops ? loops - piece_loops : piece_loops - loops;
        if (!(off < piece_loops - grid_loops)) return grid;
    }
    m->piece.fallback_reasons.clear();
    m->piece.fallback_reasons.push_back({r, 1});
    return std::move(m->piece);
}

Result<PieceMesh> Ladder::fallback(std::string_view reason, const std::string& shown) {
    note(sink_, "notes/fallback", "meshed by the integer-grid chain instead: " + shown);
    IntegerGridParams grid;
    grid.work_triangles_per_quad = 10.0;
    grid.work_triangle_budget = work_size_;
    grid.max_work_triangles = 120000;
    grid.map_iterations = 40;
    grid.relaxation_passes = 2;
    auto result = attempts_.integer_grid(grid, piece_, settings_, sink_);
    if (!result) return fail(std::move(result.error()));
    result->fallback_reasons.clear();
    result->fallback_reasons.push_back({reason, 1});
    result->through_fallback = 1;
    return result;
}

}  // namespace

Result<PieceMesh> retry_ladder(const QuadLayoutParams& params, const TriMesh& piece, const RemeshInputs& inputs,
                               const Settings& settings, uint64_t work_size, uint8_t lines_mode, ProgressSink& sink,
                               const PieceAttempts& attempts) {
    Ladder ladder(params, piece, inputs, settings, work_size, lines_mode, sink, attempts);
    return ladder.run();
}

}  // namespace quorvane
