/*
 * Handles the faults that remain once the vertex moves are done. For each bent fault, its unmarked
 * edges with a large enough dihedral angle are marked together as creases in the shared analysis,
 * and the local fault tallies with and without them decide whether the marks stay. Later faults
 * therefore see the marks accepted for earlier ones, and the order of the faults matters. The
 * remaining functions compare fault lists from separate checks by kind, subject and id, to flag
 * mended proposals and to pick a reason for each fault left.
 */
#include "reflection/repair/proposals.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "reflection/repair/tally.hpp"

namespace quorvane {

namespace {

using FaultKey = std::tuple<FaultKind, uint8_t, uint32_t>;

// The fault's value is left out, so a fault that only grew or shrank between two checks still
// counts as the same one.
FaultKey key_of(const ReflectionFault& f) { return {f.kind, f.subject, f.id}; }

// The (kind, subject, id) of every fault, sorted, for lookups.
std::vector<FaultKey> fault_keys(std::span<const ReflectionFault> faults) {
    std::vector<FaultKey> keys;
    keys.reserve(faults.size());
    for (const ReflectionFault& f : faults) keys.push_back(key_of(f));
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The keys must be sorted, as fault_keys returns them, because this is a binary search.
bool holds(const std::vector<FaultKey>& keys, const ReflectionFault& f) {
    return std::binary_search(keys.begin(), keys.end(), key_of(f));
}

// Keeps the edge mark and the crease counts of both end vertices in step. Setting the same state
// twice would shift the counts wrongly, so callers switch an edge on only when it is unmarked and
// off only after switching it on.
void set_crease_mark(ReflectionAnalysis& analysis, std::size_t edge, bool on) {
    analysis.edge_marks[edge] = on ? 1 : 0;
    for (const uint32_t v : analysis.edges[edge]) {
        if (on)
            ++analysis.crease_counts[v];
        else
            --analysis.crease_counts[v];
    }
}

// The vertex pairs a fault may propose, in order.
std::vector<std::array<uint32_t, 2>> candidate_pairs(const ReflectionAnalysis& analysis, const ReflectionFault& fault,
                                                     std::span<const uint8_t> editable_faces,
                                                     std::span<const uint8_t> editable_vertices) {
    std::vector<std::array<uint32_t, 2>> pairs;
    // A bent pole may use every edge at its vertex that borders at least one editable face; the
    // vertex itself must be editable too.
    if (fault.kind == FaultKind::BentPole && fault.subject == kVertexSubject) {
        const uint32_t v = fault.id;
        if (!editable_vertices[v]) return pairs;
        for (const uint32_t u : vertex_neighbours(analysis, v)) {
            const auto faces = faces_of_edge(analysis, u, v);
            if (std::any_of(faces.begin(), faces.end(), [&](uint32_t f) { return editable_faces[f] != 0; }))
                pairs.push_back({std::min(u, v), std::max(u, v)});
        }
    } else if (fault.kind == FaultKind::BentIrregularFace && fault.subject == kFaceSubject) {
        // A bent face offers its whole boundary, the last corner joined to the first by the
        // modulo. Other fault kinds give no pairs and so no proposal.
        if (!editable_faces[fault.id]) return pairs;
        const auto face = analysis.face(fault.id);
        for (std::size_t i = 0; i < face.size(); ++i) {
            const uint32_t a = face[i];
            const uint32_t b = face[(i + 1) % face.size()];
            pairs.push_back({std::min(a, b), std::max(a, b)});
        }
    }
    return pairs;
}

}  // namespace

std::optional<double> edge_dihedral_angle(const ReflectionAnalysis& analysis, std::size_t edge) {
    const auto faces = faces_of_edge_index(analysis, edge);
    if (faces.size() != 2) return std::nullopt;
    const auto& a = analysis.face_normals[faces[0]];
    const auto& b = analysis.face_normals[faces[1]];
    if (!a || !b) return std::nullopt;
    double d = dot(*a, *b);
    // Without consistent orientation the sign of a normal means nothing, so the angle folds into 0
    // to 90 degrees: normals 150 degrees apart have a dot product of about -0.87 and count as 30
    // degrees apart.
    if (!analysis.consistently_oriented) d = std::fabs(d);
    // Rounding can push the dot product of two unit normals slightly past 1, where acos would give
    // NaN.
    return std::acos(std::clamp(d, -1.0, 1.0));
}

// Works fault by fault and accepts or rejects all listed edges of a fault together. The analysis
// is changed on purpose: accepted marks stay for the faults that follow, rejected ones are taken
// back.
std::vector<RepairCrease> propose_creases(ReflectionAnalysis& analysis, std::span<const ReflectionFault> faults,
                                          std::span<const uint8_t> editable_faces,
                                          std::span<const uint8_t> editable_vertices, double angle_limit,
                                          const ReflectionParams& params, double proposal_angle) {
    std::vector<RepairCrease> proposed;
    const double smallest = proposal_angle * kDegreesToRadians;
    std::vector<std::pair<std::size_t, double>> listed;  // edge index and angle
    std::vector<uint32_t> ends;
    for (const ReflectionFault& fault : faults) {
        listed.clear();
        for (const auto& pair : candidate_pairs(analysis, fault, editable_faces, editable_vertices)) {
            const auto edge = find_edge(analysis, pair[0], pair[1]);
            // Skips input creases and edges accepted for an earlier fault, so no edge is proposed
            // twice.
            if (!edge || analysis.edge_marks[*edge] != 0) continue;
            // A repeated edge within one fault would have its ends counted twice when marked.
            if (std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return l.first == *edge; })) continue;
            const auto angle = edge_dihedral_angle(analysis, *edge);
            if (angle && *angle >= smallest) listed.push_back({*edge, *angle});
        }
        if (listed.empty()) continue;
        ends.clear();
        for (const auto& [edge, angle] : listed) ends.insert(ends.end(), analysis.edges[edge].begin(), analysis.edges[edge].end());
        // The neighbourhood is fixed before any mark changes, so both tallies cover the same faces
        // and vertices and can be compared.
        const Neighbourhood hood = crease_neighbourhood(analysis, ends);
        const FaultTally before = tally_local_faults(analysis, hood.faces, hood.vertices, params, angle_limit);
        for (const auto& [edge, angle] : listed) set_crease_mark(analysis, edge, true);
        const FaultTally after = tally_local_faults(analysis, hood.faces, hood.vertices, params, angle_limit);
        // Only a strictly better tally keeps the marks; on a tie the edges are unmarked, since a
        // crease that gains nothing is not worth proposing.
        if (compare_tallies(after, before) < 0) {
            for (const auto& [edge, angle] : listed) {
                RepairCrease crease;
                crease.subject = fault.subject;
                crease.id = fault.id;
                crease.edge = analysis.edges[edge];
                crease.angle = angle * kRadiansToDegrees;
                crease.value = fault.value;
                crease.mended = 0;
                crease.kind = fault.kind;
                proposed.push_back(crease);
            }
        } else {
            for (const auto& [edge, angle] : listed) set_crease_mark(analysis, edge, false);
        }
    }
    return proposed;
}

std::vector<WeightedCrease> with_proposed_creases(std::span<const WeightedCrease> input,
                                                  std::span<const RepairCrease> proposed) {
    std::vector<WeightedCrease> creases(input.begin(), input.end());
    for (const RepairCrease& c : proposed) creases.push_back({c.edge[0], c.edge[1], 1.0});
    return creases;
}

// A proposal counts as mended when its fault is absent from the check with all creases together,
// even if another fault's creases removed it.
void mark_mended_creases(std::vector<RepairCrease>& proposed, std::span<const ReflectionFault> with_creases) {
    const std::vector<FaultKey> keys = fault_keys(with_creases);
    for (RepairCrease& c : proposed)
        c.mended = std::binary_search(keys.begin(), keys.end(), FaultKey{c.kind, c.subject, c.id}) ? 0 : 1;
}

// The tests run from the strongest reason to the weakest, and the first that applies wins. A fault
// that vanishes with the creases is reported so even where it is not editable.
std::vector<LeftFault> classify_left_faults(std::span<const ReflectionFault> after,
                                            std::span<const ReflectionFault> with_creases, std::size_t proposed,
                                            std::span<const uint8_t> editable_faces,
                                            std::span<const uint8_t> editable_vertices, const FailedRepairs& failed) {
    const std::vector<FaultKey> keys = fault_keys(with_creases);
    std::vector<LeftFault> left;
    left.reserve(after.size());
    for (const ReflectionFault& fault : after) {
        LeftReason reason = LeftReason::not_attempted;
        const bool editable = fault.subject == kVertexSubject ? editable_vertices[fault.id] != 0
                                                              : editable_faces[fault.id] != 0;
        // With nothing proposed, the second check has no new creases to credit, so a missing fault
        // must not be put down to them.
        if (proposed > 0 && !holds(keys, fault)) {
            reason = LeftReason::gone_with_creases;
        } else if (!editable) {
            // These kinds are not targets of the vertex moves, so there is no failed attempt to
            // look up for them.
            reason = LeftReason::not_editable;
        } else if (fault.kind == FaultKind::DegenerateFace || fault.kind == FaultKind::BentIrregularFace ||
                   fault.kind == FaultKind::BentPole) {
            // The lookup uses the face id and kind recorded by the repair rounds. A fault without
            // an entry, such as one that appeared after its face was last tried, stays
            // not_attempted.
            reason = LeftReason::needs_topology;
        } else if (const auto it = failed.find({fault.id, fault.kind}); it != failed.end()) {
            reason = it->second;
        }
        left.push_back({fault, reason});
    }
    return left;
}

}  // namespace quorvane
