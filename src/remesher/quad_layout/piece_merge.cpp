/*
 * Folds the outcomes of separately meshed pieces into one mesh, in job order, or into one error. A
 * piece with faces has its vertex numbers shifted past those already merged and its counters
 * added. A piece without faces is replaced by its bounding box when that is small against the
 * target edge, and is otherwise counted as failed. Apart from a locked-curves failure, which
 * returns at once, errors are held until every job has been looked at, and only then is it decided
 * whether the run fails. The mesh statistics come last because they need the finished mesh.
 */
#include "remesher/quad_layout/piece_merge.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/internal_failure.hpp"
#include "mesh/poly_mesh.hpp"
#include "recorder/piece_sink.hpp"
#include "mesh/boxes.hpp"

namespace quorvane {

namespace {

// A note of piece `piece` under "{key}/piece-NNN", as the piece's own sink
// would record it.
void note(ProgressSink& sink, std::string_view key, uint64_t piece, uint64_t piece_count, const std::string& text) {
    if (!sink.wants_records()) return;
    PieceSink(piece, piece_count, sink).record(key, RecordValue{RecordValue::Text{text}});
}

// A piece that could not be meshed is left out of a result only while it
// holds at most this share of the surface; a larger one fails the run.
constexpr double kLargestShareLeftOut = 0.01;

// The piece's area; 0 when it is not a finite number.
double surface_area(const TriMesh& mesh) {
    // One area that is NaN or infinite would spoil the total, and with it the share of every other
    // piece.
    const double area = total_triangle_area(mesh);
    return std::isfinite(area) ? area : 0.0;
}

// The run's failure for a large piece left out: the piece's own failure (or
// its empty mesh), named by its place among the pieces and its share.
LibraryError large_piece_failure(const Result<PieceMesh>& outcome, uint64_t piece, uint64_t piece_count,
                                 double share) {
    std::string why = outcome ? std::string("it came out with no face") : outcome.error().message;
    LibraryError error = outcome ? LibraryError::numerical("") : outcome.error();
    // A stop says nothing about the piece, so it goes back with its own message, without the
    // piece's place and share.
    if (error.kind == ErrorKind::Stopped) return error;
    std::string percent(32, '\0');
    // to_chars writes no terminating zero, so the string is cut to the end it returns. A share of
    // 0.125 gives "12.5" and a whole surface "100.0", well within the 32 characters.
    const auto printed = std::to_chars(percent.data(), percent.data() + percent.size(), 100.0 * share,
                                       std::chars_format::fixed, 1);
    percent.resize(static_cast<std::size_t>(printed.ptr - percent.data()));
    // Only the message changes; the kind stays that of the piece's own failure, or numerical for
    // an empty mesh. Pieces are counted from 1 in the text, so index 2 of 5 reads "piece 3 of 5".
    error.message = "piece " + std::to_string(piece + 1) + " of " + std::to_string(piece_count) + " (" + percent +
                    " % of the surface) could not be meshed: " + why;
    return error;
}

// Diagonal of the bounding box of the piece's vertices; 0 without vertices.
double box_diagonal(const TriMesh& piece) {
    if (piece.positions.empty()) return 0.0;
    Vec3 lo = piece.positions.front();
    Vec3 hi = lo;
    for (const Vec3& p : piece.positions) {
        lo = vmin(lo, p);
        hi = vmax(hi, p);
    }
    return norm(hi - lo);
}

VertexPair shifted(const VertexPair& e, uint32_t offset) { return {e.first + offset, e.second + offset}; }

// Moves one meshed piece into the merged result. The edge lists are renumbered first, in place,
// and only then appended, so that everything in `merged` refers to merged vertices.
void merge_meshed(PieceMesh& merged, PieceMesh&& r, const PieceCurves& curves) {
    // The offset has to be taken before the piece's positions are appended. With 100 vertices
    // already merged, the piece's edge (3, 7) becomes (103, 107).
    const uint32_t o = static_cast<uint32_t>(merged.mesh.positions.size());
    for (VertexPair& e : r.hard_edges) e = shifted(e, o);
    for (VertexPair& e : r.curve_edges) e = shifted(e, o);
    for (VertexPair& e : r.sharp_curve_edges) e = shifted(e, o);
    for (CurveEdgeId& e : r.curve_edge_ids) {
        e.edge = shifted(e.edge, o);
        // The piece numbers its curves by itself, and `curve_ids` leads back to the run's numbers:
        // with curve_ids {4, 9}, curve 1 of the piece becomes 9. The index is checked before it is
        // used to read the table.
        detail::check_index(e.curve, curves.curve_ids.size(), "merge_piece_outcomes");
        e.curve = static_cast<uint32_t>(curves.curve_ids[e.curve]);
    }
    for (Crease& c : r.creases) c.edge = shifted(c.edge, o);

    merged.mesh.positions.insert(merged.mesh.positions.end(), r.mesh.positions.begin(), r.mesh.positions.end());
    merged.mesh.faces.reserve(merged.mesh.faces.size() + r.mesh.faces.size());
    append_faces_with_offset(merged.mesh.faces, std::move(r.mesh.faces), o);

    merged.work_vertices += r.work_vertices;
    merged.poor_triangles += r.poor_triangles;
    merged.tiny_triangles += r.tiny_triangles;
    merged.feature_edges += r.feature_edges;
    merged.plus_singularities += r.plus_singularities;
    merged.minus_singularities += r.minus_singularities;
    merged.map_folds += r.map_folds;
    merged.pieces_through_fallback += r.through_fallback;

    const auto append = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(merged.hard_edges, r.hard_edges);
    append(merged.creases, r.creases);
    append(merged.curve_edges, r.curve_edges);
    append(merged.sharp_curve_edges, r.sharp_curve_edges);
    append(merged.curve_edge_ids, r.curve_edge_ids);

    merged.poles_imposed += r.poles_imposed;
    merged.crossing_faces += r.crossing_faces;
    merged.guide_gaps += r.guide_gaps;
    merged.guides_let_go += r.guides_let_go;
    merged.tip_edges_let_go += r.tip_edges_let_go;
    merged.turned_over += r.turned_over;
    merged.acute_corners_held += r.acute_corners_held;
    merged.acute_corners_free += r.acute_corners_free;

    // A piece that asked for no quads has no weight in the mean below, and leaving it out also
    // keeps the divisor above zero.
    if (r.quads_wanted > 0.0) {
        const double w = merged.quads_wanted + r.quads_wanted;
        // Mean weighted by the quads asked for; it needs the old `quads_wanted`, so that is
        // updated afterwards. 100 quads at 0.1 joined by 300 at 0.3 give (10 + 90) / 400 = 0.25.
        merged.below_smallest =
            (merged.quads_wanted * merged.below_smallest + r.quads_wanted * r.below_smallest) / w;
        merged.quads_wanted = w;
        merged.largest_edge = std::fmax(merged.largest_edge, r.largest_edge);
        // Zero stands for no measure yet. Taking the minimum with it would hold the result at 0,
        // so the first piece's value is taken as it is.
        merged.smallest_edge =
            merged.smallest_edge > 0.0 ? std::fmin(merged.smallest_edge, r.smallest_edge) : r.smallest_edge;
    }

    for (const Problem& p : r.problems) add_problem(merged.problems, p.text, p.count);
    for (const Problem& p : r.fallback_reasons) add_problem(merged.fallback_reasons, p.text, p.count);
    add_timings(merged.timings, r.timings);
}

}  // namespace

void add_timings(std::vector<StageTiming>& to, std::span<const StageTiming> from) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (const StageTiming& t : from) {
        auto same = std::find_if(to.begin(), to.end(), [&](const StageTiming& s) { return s.stage == t.stage; });
        if (same == to.end()) {
            to.push_back(t);
            continue;
        }
        uint64_t nanos = uint64_t{same->nanoseconds} + t.nanoseconds;
        // Whole seconds are carried over: 1 s 700000000 ns and 2 s 600000000 ns make 1300000000
        // ns, so the carry is 1 and the sum 4 s 300000000 ns.
        uint64_t carry = nanos / 1000000000u;
        nanos %= 1000000000u;
        // Each test subtracts from the maximum instead of adding first, so the test itself cannot
        // wrap. The second sum is formed only once the first test has shown that it fits.
        if (same->seconds > kMax - t.seconds || same->seconds + t.seconds > kMax - carry)
            throw InternalFailure("stage timing of \"" + std::string(t.stage) + "\" beyond 64-bit seconds");
        same->seconds += t.seconds + carry;
        same->nanoseconds = static_cast<uint32_t>(nanos);
    }
}

Result<PieceMesh> merge_piece_outcomes(std::span<const PieceJob> jobs, std::vector<Result<PieceMesh>>&& outcomes,
                                       std::span<const MeshComponent> pieces, std::span<const PieceCurves> curves,
                                       const QuadBudget& budget, ProgressSink& sink) {
    // Outcomes are matched to jobs by position alone: outcome j belongs to job j, whose `piece`
    // then indexes both `pieces` and `curves`.
    if (outcomes.size() != jobs.size()) throw InternalFailure("merge_piece_outcomes: one outcome per job");
    PieceMesh merged;
    merged.target_edge_length = budget.target_edge_length;
    merged.pieces = pieces.size();
    // A piece without a job counts as skipped. The difference is unsigned, so there must be no
    // more jobs than pieces.
    merged.pieces_skipped = pieces.size() - jobs.size();
    merged.thin_pieces = budget.thin_notes.size();
    for (const ThinPieceNote& n : budget.thin_notes) merged.quads_for_thin_pieces += n.quads_given - n.quads_by_area;

    // Each piece's share of the whole surface: a piece left out that holds
    // more than a small share would leave a visible part of the model missing.
    std::vector<double> areas(pieces.size(), 0.0);
    double total_area = 0.0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        // Pieces without a job count towards the total too, so a share is measured against the
        // whole surface and not only against what was sent to be meshed.
        areas[p] = surface_area(pieces[p].mesh);
        total_area += areas[p];
    }

    std::optional<LibraryError> first_error;
    std::optional<LibraryError> large_piece_error;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const uint64_t p = jobs[j].piece;
        detail::check_index(p, pieces.size(), "merge_piece_outcomes");
        detail::check_index(p, curves.size(), "merge_piece_outcomes");
        Result<PieceMesh>& outcome = outcomes[j];
        // This also wins over a large piece that failed in an earlier job, since that error is
        // only held until the loop ends. Later jobs are not looked at.
        if (!outcome && outcome.error().kind == ErrorKind::LockedCurves) return fail(std::move(outcome.error()));
        if (outcome && !outcome->mesh.faces.empty()) {
            merge_meshed(merged, std::move(*outcome), curves[p]);
            continue;
        }
        const std::string reason = outcome ? std::string("came out with no face") : outcome.error().text();
        const TriMesh& piece = pieces[p].mesh;
        const double d = box_diagonal(piece);
        // A piece without vertices, or with all of them in one point, has no diagonal and so no
        // box to stand for it; it goes to the failed branch, as does a diagonal that is NaN.
        if (d > 0.0 && d < budget.target_edge_length) {
            PolyMesh box = box_mesh(piece);
            const uint32_t o = static_cast<uint32_t>(merged.mesh.positions.size());
            merged.mesh.positions.insert(merged.mesh.positions.end(), box.positions.begin(), box.positions.end());
            append_faces_with_offset(merged.mesh.faces, std::move(box.faces), o);
            ++merged.pieces_boxed;
            note(sink, "notes/boxed", p, pieces.size(), "its box stands for it: " + reason);
        } else {
            ++merged.pieces_failed;
            note(sink, "notes/not meshed", p, pieces.size(), reason);
            // Without any measurable area no piece can be shown to be small, so the share is taken
            // as 1 and the failure counts as large.
            const double share = total_area > 0.0 ? areas[p] / total_area : 1.0;
            // Negating the comparison makes a NaN share count as large. A share of exactly 0.01
            // may still be left out, while 0.02 fails the run. This has to come before the next
            // statement, which may move the error out of `outcome`.
            if (!large_piece_error && !(share <= kLargestShareLeftOut))
                large_piece_error = large_piece_failure(outcome, p, pieces.size(), share);
            if (!outcome && !first_error) first_error = std::move(outcome.error());
        }
    }

    if (large_piece_error) return fail(std::move(*large_piece_error));
    // Small failures matter only when nothing at all was meshed; otherwise they remain as counts
    // and notes. With no faces and no error, as when there are no jobs, the empty result is
    // returned as a success.
    if (merged.mesh.faces.empty() && first_error) return fail(std::move(*first_error));
    // The comparison is with all pieces, so one skipped or boxed piece among others that fell back
    // keeps this at 0.
    merged.through_fallback = merged.pieces_through_fallback == merged.pieces ? 1 : 0;
    merged.stats = poly_mesh_stats(merged.mesh);
    return merged;
}

}  // namespace quorvane
