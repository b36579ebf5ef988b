/*
 * Repairs a mesh by trial: every candidate move is applied to a working analysis, the faults
 * nearby are counted before and after, and the move is undone. Only the best candidate of a target
 * is applied for good. Rounds repeat this over the faults of the editable faces until a round
 * mends nothing or the round limit is reached. Creases are then proposed on the same working
 * analysis, which is why the repaired positions are copied out and checked first. The results
 * compare three separate checks: the input, the moved mesh, and the moved mesh with the proposed
 * creases.
 */
#include "reflection/repair/repair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "reflection/check.hpp"
#include "reflection/face_faults.hpp"

namespace quorvane {

// Moves the vertices and recomputes the normals of the faces around them, so that positions and
// normals agree again. The returned list, passed back to this function, undoes the moves. Within
// the analysis only positions and face normals are written.
std::vector<RepairMove> apply_vertex_moves(ReflectionAnalysis& analysis, std::span<const RepairMove> moves) {
    std::vector<Vec3>& positions = analysis.own_positions();
    std::vector<RepairMove> undo;
    undo.reserve(moves.size());
    std::vector<uint32_t> faces;
    for (const RepairMove& m : moves) {
        undo.push_back({m.vertex, positions[m.vertex]});
        positions[m.vertex] = m.position;
        const auto around = vertex_faces(analysis, m.vertex);
        faces.insert(faces.end(), around.begin(), around.end());
    }
    // Undone last move first, so that a vertex moved twice gets back its first position.
    std::reverse(undo.begin(), undo.end());
    // Neighbouring moved vertices share faces; each normal is recomputed once, after all positions
    // are final.
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    const double floor = newell_floor(analysis);
    for (const uint32_t f : faces) analysis.face_normals[f] = face_unit_normal(positions, analysis.face(f), floor);
    return undo;
}

namespace {

// The kinds that moving vertices is tried on; the other kinds are left for the crease proposals
// and the final report.
bool is_target_kind(FaultKind kind) {
    return kind == FaultKind::FoldedCorner || kind == FaultKind::NonPlanarFace || kind == FaultKind::ThinCorner;
}

bool has_kind(const std::vector<ReflectionFault>& faults, FaultKind kind) {
    return std::any_of(faults.begin(), faults.end(), [&](const ReflectionFault& f) { return f.kind == kind; });
}

// The best candidate of a target so far.
struct Chosen {
    // The gain is the tally after minus the tally before, so lower is better. The reach is the
    // largest distance of a moved vertex from its input position and breaks ties.
    std::vector<RepairMove> moves;
    TallyVector gain{};
    double reach = 0.0;
};

// The state of one repair call.
class Repairer {
public:
    // Members are initialised in the order they are declared, and work_ and limit_ read
    // check_params_, so that one must stay declared before them.
    Repairer(const PolyMesh& mesh, std::span<const WeightedCrease> creases,
             const std::optional<std::vector<uint32_t>>& faces_to_repair, const RepairParams& params)
        : mesh_(mesh),
          params_(params),
          check_params_(params.check_params()),
          work_(analyse_for_reflection(mesh, creases, check_params_.crease_weight)),
          limit_(check_params_.angle_limit * kDegreesToRadians) {
        const std::size_t n = mesh.positions.size();
        const std::size_t face_count = mesh.faces.size();
        editable_faces_.assign(face_count, faces_to_repair ? 0 : 1);
        editable_vertices_.assign(n, faces_to_repair ? 0 : 1);
        if (faces_to_repair) {
            for (const uint32_t f : *faces_to_repair) {
                // Face ids past the end of the mesh are ignored. A vertex shared with a face that
                // is not listed becomes editable as well.
                if (f >= face_count) continue;
                editable_faces_[f] = 1;
                for (const uint32_t v : mesh.faces[f]) editable_vertices_[v] = 1;
            }
        }
        nearest_.assign(n, std::numeric_limits<double>::infinity());
        move_limits_.assign(n, 0.0);
        // Limits come from the input mesh and stay fixed: with a step fraction of 0.1 and the
        // nearest neighbour 2 away, a vertex may end at most 0.2 from its start over all rounds. A
        // vertex without neighbours keeps an infinite distance and a limit of zero.
        for (uint32_t v = 0; v < n; ++v) {
            for (const uint32_t w : vertex_neighbours(work_, v))
                nearest_[v] = std::fmin(nearest_[v], distance(mesh.positions[v], mesh.positions[w]));
            if (std::isfinite(nearest_[v])) move_limits_[v] = params.step_fraction * nearest_[v];
        }
    }

    // Runs the rounds; gives (rounds run, repairs made).
    std::pair<uint64_t, uint64_t> run_rounds() {
        uint64_t rounds_run = 0;
        uint64_t repairs = 0;
        while (rounds_run < params_.rounds) {
            ++rounds_run;
            // Faults are collected afresh each round, because earlier moves may have mended some
            // and caused others.
            const ReflectionCheck check = collect_faults(work_, check_params_);
            std::vector<std::pair<uint32_t, FaultKind>> targets;
            for (const ReflectionFault& f : check.faults) {
                if (f.subject == kFaceSubject && is_target_kind(f.kind) && editable_faces_[f.id])
                    targets.push_back({f.id, f.kind});
            }
            uint64_t made = 0;
            for (const auto& target : targets) made += repair_target(target.first, target.second) ? 1 : 0;
            repairs += made;
            // A round without a repair leaves the positions as they were, so another one would
            // only repeat the same attempts. The idle round still counts as run.
            if (made == 0) break;
        }
        return {rounds_run, repairs};
    }

    ReflectionAnalysis& work() { return work_; }
    const std::vector<uint8_t>& editable_faces() const { return editable_faces_; }
    const std::vector<uint8_t>& editable_vertices() const { return editable_vertices_; }
    const std::vector<double>& nearest() const { return nearest_; }
    const FailedRepairs& failed() const { return failed_; }

private:
    std::vector<Candidate> candidates_for(uint32_t f, FaultKind kind) const {
        std::vector<Candidate> candidates;
        const double thin = check_params_.thin_fraction;
        if (kind == FaultKind::FoldedCorner) {
            // A fold first aims above the thin limit, which would clear thin corners too. The
            // second fit asks for far less and so may need smaller moves: a thin fraction of 0.1
            // gives ratios of 0.11 and 0.02.
            candidates.push_back(fit_face_locally(work_, f, 1.1 * thin, check_params_));
            candidates.push_back(fit_face_locally(work_, f, 0.2 * thin, check_params_));
        } else if (kind == FaultKind::ThinCorner) {
            candidates.push_back(fit_face_locally(work_, f, 1.1 * thin, check_params_));
        } else {
            candidates = flatten_face(work_, f, check_params_);
        }
        return candidates;
    }

    // Tries to mend the fault of kind `kind` of face f; true when a set of
    // moves was applied.
    bool repair_target(uint32_t f, FaultKind kind) {
        std::vector<ReflectionFault> now;
        // An earlier target of the same round may already have removed this fault, so it is tested
        // again; a stale failure entry is then dropped.
        face_faults(work_, f, check_params_, limit_, now);
        if (!has_kind(now, kind)) {
            failed_.erase({f, kind});
            return false;
        }
        bool over_limit = false;
        bool bent = false;
        std::optional<Chosen> best;
        const auto positions_now = [&] { return work_.positions(); };
        std::vector<uint32_t> moved;
        for (Candidate& candidate : candidates_for(f, kind)) {
            if (!candidate) continue;
            std::vector<RepairMove>& moves = *candidate;
            // Corners that stay in place are dropped, so they neither widen the neighbourhood nor
            // fail the candidate through the editable test.
            std::erase_if(moves, [&](const RepairMove& m) { return m.position == positions_now()[m.vertex]; });
            if (moves.empty()) continue;
            // One vertex that may not move rejects the whole candidate, because the remaining
            // moves alone would not form the computed shape.
            if (std::any_of(moves.begin(), moves.end(), [&](const RepairMove& m) { return !editable_vertices_[m.vertex]; }))
                continue;
            double reach = 0.0;
            bool too_far = false;
            for (const RepairMove& m : moves) {
                // Measured from the input mesh rather than the current position, so small steps
                // over several rounds cannot add up past the limit. The factor just above 1
                // absorbs rounding at the limit itself.
                const double d = distance(m.position, mesh_.positions[m.vertex]);
                // A distance that is not a number is beyond any limit.
                if (!(d <= 1.000000001 * move_limits_[m.vertex])) too_far = true;
                reach = std::fmax(reach, d);
            }
            if (too_far) {
                over_limit = true;
                continue;
            }
            moved.clear();
            for (const RepairMove& m : moves) moved.push_back(m.vertex);
            const Neighbourhood hood = move_neighbourhood(work_, moved);
            // Both tallies use the same neighbourhood, and the moves must be applied exactly
            // between them.
            const FaultTally before = tally_local_faults(work_, hood.faces, hood.vertices, check_params_, limit_);
            const std::vector<RepairMove> undo = apply_vertex_moves(work_, moves);
            const FaultTally after = tally_local_faults(work_, hood.faces, hood.vertices, check_params_, limit_);
            bool bends = false;
            // Flattening can leave the face bent against its surroundings; such a candidate is
            // refused whatever its tally, and the failure is reported as needing topology.
            if (kind == FaultKind::NonPlanarFace) {
                now.clear();
                face_faults(work_, f, check_params_, limit_, now);
                bends = has_kind(now, FaultKind::BentIrregularFace);
            }
            // Undone before any decision, so each way out of this loop body leaves the working
            // mesh as it was found.
            apply_vertex_moves(work_, undo);
            if (bends) {
                bent = true;
                continue;
            }
            // Compared with the state before, a candidate must be strictly better; an equal tally
            // is not worth moving vertices for.
            if (compare_tallies(after, before) >= 0) continue;
            const TallyVector a = tally_vector(after);
            const TallyVector b = tally_vector(before);
            TallyVector gain{};
            // Candidates may move different vertices and so cover different neighbourhoods, which
            // makes their final tallies incomparable. The change is comparable: going from 9
            // faults to 6 beats going from 3 to 1.
            for (std::size_t i = 0; i < gain.size(); ++i) gain[i] = a[i] - b[i];
            if (!best) {
                best = Chosen{std::move(moves), gain, reach};
                continue;
            }
            const int order = compare_tallies(gain, best->gain);
            // At equal gain the smaller displacement wins, and a full tie keeps the earlier
            // candidate.
            if (order < 0 || (order == 0 && reach < best->reach)) best = Chosen{std::move(moves), gain, reach};
        }
        if (!best) {
            // Exceeding the move limit takes precedence over bending, even if only one of several
            // candidates went too far.
            failed_[{f, kind}] = over_limit ? LeftReason::over_move_limit
                                 : bent     ? LeftReason::needs_topology
                                            : LeftReason::no_better_move;
            return false;
        }
        apply_vertex_moves(work_, best->moves);
        failed_.erase({f, kind});
        return true;
    }

    // Held by reference as the fixed origin for distances, so the input mesh must outlive the
    // repairer.
    const PolyMesh& mesh_;
    RepairParams params_;
    ReflectionParams check_params_;
    ReflectionAnalysis work_;
    double limit_ = 0.0;
    std::vector<uint8_t> editable_faces_;
    std::vector<uint8_t> editable_vertices_;
    std::vector<double> nearest_;
    std::vector<double> move_limits_;
    FailedRepairs failed_;
};

// Negated equality makes a NaN coordinate count as different, while 0.0 and -0.0 count as equal.
bool differs(const Vec3& a, const Vec3& b) { return !(a.x == b.x) || !(a.y == b.y) || !(a.z == b.z); }

}  // namespace

RepairOutcome repair_reflection(const PolyMesh& mesh, std::span<const WeightedCrease> creases,
                                const std::optional<std::vector<uint32_t>>& faces_to_repair,
                                const RepairParams& params) {
    const ReflectionParams check_params = params.check_params();
    const ReflectionCheck before = check_reflection(mesh, creases, check_params);
    Repairer repairer(mesh, creases, faces_to_repair, params);
    RepairOutcome out;
    std::tie(out.rounds_run, out.repairs) = repairer.run_rounds();

    // Copied before the proposals; those mark creases in the working analysis, while the checks
    // below start again from these positions.
    out.positions.assign(repairer.work().positions().begin(), repairer.work().positions().end());
    const ReflectionCheck after = check_reflection(out.positions, mesh.faces, creases, check_params);
    // Proposals start from the faults of the fresh check, not from those seen during the rounds.
    out.creases = propose_creases(repairer.work(), after.faults, repairer.editable_faces(),
                                  repairer.editable_vertices(), check_params.angle_limit * kDegreesToRadians,
                                  check_params, params.proposal_angle);
    const std::vector<WeightedCrease> with = with_proposed_creases(creases, out.creases);
    const ReflectionCheck with_creases = check_reflection(out.positions, mesh.faces, with, check_params);
    mark_mended_creases(out.creases, with_creases.faults);
    out.left = classify_left_faults(after.faults, with_creases.faults, out.creases.size(), repairer.editable_faces(),
                                    repairer.editable_vertices(), repairer.failed());

    const std::size_t n = std::min(mesh.positions.size(), out.positions.size());
    for (std::size_t v = 0; v < n; ++v) {
        if (!differs(out.positions[v], mesh.positions[v])) continue;
        ++out.moved_vertices;
        const double d = distance(out.positions[v], mesh.positions[v]);
        out.largest_displacement = std::fmax(out.largest_displacement, d);
        // The distance is set against the vertex's nearest neighbour in the input: a move of 0.1
        // with that neighbour 2 away gives 0.05.
        out.largest_relative_displacement = std::fmax(out.largest_relative_displacement, d / repairer.nearest()[v]);
    }

    out.tally_before = tally_faults(before.faults, check_params.thin_fraction);
    out.tally_after = tally_faults(after.faults, check_params.thin_fraction);
    out.tally_with_creases = tally_faults(with_creases.faults, check_params.thin_fraction);
    out.score_before = score_faults(before, creases.size());
    out.score_after = score_faults(after, creases.size());
    // This score is given the input and proposed creases together, while the two above count the
    // input creases only.
    out.score_with_creases = score_faults(with_creases, with.size());
    return out;
}

}  // namespace quorvane
