/*
 * Holds an angle for each triangle and an integer number of quarter turns, the jump, for each
 * half-edge, and fits the angles to the jumps by weighted least squares. Building derives both
 * from a cross field; after that jumps can be changed and a set of faces solved again while the
 * rest stay fixed. The faces to solve must be flagged free first, because the solver and the local
 * energy read the flags to tell unknowns from fixed neighbours. Saving and restoring faces undoes
 * a solve, and the last conversion uses the field up.
 */
#include "singularity/angle_field.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "core/internal_failure.hpp"
#include "crossfield/power.hpp"
#include "math/numbers.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {
namespace {

constexpr double kQuarter = std::numbers::pi / 2.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr uint32_t kNoHalfEdge = std::numeric_limits<uint32_t>::max();

// The angle nearest to `angle` that lies a whole number of quarter turns from `target`. For angle
// 3.5 and target 0.2 the gap is 2.1 quarters, rounded to 2, which gives about 3.34.
double snap_reference(double angle, double target) {
    return target + std::round((angle - target) / kQuarter) * kQuarter;
}

// Computes the shift from the lower half-edge of the pair and writes it to both with opposite
// signs, so the two sides agree exactly whichever one is passed. A border half-edge is left as it
// is.
void refresh_shift(AngleField& field, uint32_t h) {
    const uint32_t o = (*field.opposites)[h];
    if (o == kNoHalfEdge) return;
    const uint32_t lo = std::min(h, o), hi = std::max(h, o);
    const TriangleFrames& fr = *field.frames;
    const double x = static_cast<double>(field.jumps[lo]) * kQuarter + (fr.transport[lo] + fr.size_term[lo]);
    field.shifts[lo] = x;
    field.shifts[hi] = -x;
}

// One conjugate-gradient solve of the listed faces with the current references.
void solve_once(AngleField& field, std::span<const uint32_t> faces) {
    const TriangleFrames& fr = *field.frames;
    const std::size_t n = faces.size();
    // Gives each listed face its row in the system. Slots of other faces may be left from an
    // earlier solve, so the faces flagged free must be exactly the listed ones: `apply` looks up
    // the slot of any free neighbour.
    for (std::size_t i = 0; i < n; ++i) field.free_slots[faces[i]] = static_cast<uint32_t>(i);
    std::vector<double> d(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t f = faces[i];
        const double lambda = field.weights[f];
        // The diagonal of the system, later used as a divisor; the 1e-9 keeps it above zero for a
        // face whose weights are all zero.
        d[i] = fr.weight[3 * f] + fr.weight[3 * f + 1] + fr.weight[3 * f + 2] + lambda + 1e-9;
        double rhs = lambda * field.references[f];
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t h = 3 * f + c;
            const uint32_t g = fr.neighbour[h];
            if (g == kNone) continue;
            // Minimising w * (angle_g - angle_f - shift)^2 over angle_f leaves -w * shift on the
            // right-hand side. The angle of a fixed neighbour is known and joins it there, while
            // that of a free neighbour is an unknown handled in `apply`.
            rhs -= fr.weight[h] * field.shifts[h];
            if (!field.free[g]) rhs += fr.weight[h] * field.angles[g];
        }
        b[i] = rhs;
    }
    // Multiplies by the system matrix without storing it: the diagonal, less the weighted values
    // of the free neighbours.
    const auto apply = [&](const std::vector<double>& x, std::vector<double>& out) {
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t f = faces[i];
            double v = d[i] * x[i];
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t h = 3 * f + c;
                const uint32_t g = fr.neighbour[h];
                if (g == kNone || !field.free[g]) continue;
                v -= fr.weight[h] * x[field.free_slots[g]];
            }
            out[i] = v;
        }
    };
    std::vector<double> x(n), r(n), z(n), p(n), q(n);
    // Starting from the current angles saves iterations when a jump change has moved them only a
    // little.
    for (std::size_t i = 0; i < n; ++i) x[i] = field.angles[faces[i]];
    apply(x, q);
    double rho = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        // Dividing the residual by the diagonal is the preconditioner; `rho` measures the residual
        // in that same scaling.
        z[i] = r[i] / d[i];
        p[i] = z[i];
        rho += r[i] * z[i];
        scale += b[i] * b[i] / d[i];
    }
    // `rho` is quadratic in the residual, so 1e-14 stands for a relative residual of about 1e-7.
    // With a zero residual the loop is not entered, which avoids dividing zero by zero in `alpha`.
    const double tau = 1e-14 * std::fmax(scale, 1e-300);
    for (int iteration = 0; iteration < 20000 && rho > tau; ++iteration) {
        apply(p, q);
        double pq = 0.0;
        for (std::size_t i = 0; i < n; ++i) pq += p[i] * q[i];
        const double alpha = rho / pq;
        double rho_next = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            z[i] = r[i] / d[i];
            rho_next += r[i] * z[i];
        }
        const double beta = rho_next / rho;
        for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        rho = rho_next;
    }
    for (std::size_t i = 0; i < n; ++i) field.angles[faces[i]] = x[i];
}

}  // namespace

// Rounds halves away from zero and clamps to the 32-bit range, so 2.5 gives 3 and 3e9 gives
// 2147483647. Saturating to 64 bits first matters because converting an out-of-range double
// straight to an integer is undefined.
int32_t round_to_i32(double x) {
    const int64_t wide = saturate_i64(std::round(x));
    if (wide < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (wide > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(wide);
}

AngleField build_angle_field(const WorkSurface& surface, const MeshTopology& topology, const TriangleFrames& frames,
                             const CrossField& cross_field, double alignment) {
    const std::size_t faces = surface.mesh.triangles.size();
    const std::size_t half_edges = 3 * faces;
    if (cross_field.angles.size() != faces || cross_field.matchings.size() != half_edges ||
        topology.opposite.size() != half_edges || frames.neighbour.size() != half_edges)
        detail::index_out_of_range("angle field: list sizes", cross_field.angles.size(), faces);

    AngleField field;
    // The field keeps pointers to the surface, frames and topology, so all three must outlive it.
    field.surface = &surface;
    field.frames = &frames;
    field.opposites = &topology.opposite;
    field.jumps.assign(half_edges, 0);
    for (std::size_t i = 0; i < half_edges; ++i) {
        const uint32_t o = topology.opposite[i];
        // Handles an interior edge once, from its lower half-edge, and mirrors the jump below;
        // border half-edges keep a jump of 0.
        if (o == kNoHalfEdge || o <= i) continue;
        const double af = cross_field.angles[i / 3], ag = cross_field.angles[o / 3];
        const int32_t m = cross_field.matchings[i];
        // What the matching leaves unexplained of the angle difference; its whole turns are added
        // to the jump as four quarters each. With a difference of 6.2, no transport or size term
        // and m = 0, k is 1 and the jump 4, leaving about -0.08 instead of 6.2.
        const double r = (ag - af - (frames.transport[i] + frames.size_term[i])) - static_cast<double>(m) * kQuarter;
        const int32_t k = round_to_i32(r / kTwoPi);
        field.jumps[i] = static_cast<int32_t>(static_cast<int64_t>(m) + 4 * static_cast<int64_t>(k));
        field.jumps[o] = -field.jumps[i];
    }
    const CrossFieldConstraints constraints = cross_field_constraints(surface, frames, alignment);
    field.weights = constraints.weights;
    field.targets.resize(faces);
    for (std::size_t f = 0; f < faces; ++f) {
        const Complex2 c = constraints.targets[f];
        // The target holds four times the angle, so that directions a quarter turn apart coincide;
        // i gives pi/8. Which of the four equivalent angles applies is settled by snap_reference.
        field.targets[f] = (c.re == 0.0 && c.im == 0.0) ? 0.0 : std::atan2(c.im, c.re) / 4.0;
    }
    VertexAngleDefects defects = vertex_angle_defects(surface.mesh, frames);
    field.defects = std::move(defects.defect);
    field.boundary = std::move(defects.border);
    field.shifts.assign(half_edges, 0.0);
    // Shifts are derived from the jumps, so the jumps must be filled in before this.
    for (std::size_t h = 0; h < half_edges; ++h) refresh_shift(field, static_cast<uint32_t>(h));
    field.angles = cross_field.angles;
    field.free.assign(faces, 0);
    field.free_slots.assign(faces, 0);
    field.references.resize(faces);
    for (std::size_t f = 0; f < faces; ++f) field.references[f] = snap_reference(field.angles[f], field.targets[f]);
    return field;
}

// Changes both half-edges by opposite amounts, keeping jumps[h] == -jumps[o], and refreshes the
// shifts. The angles do not follow until the next solve.
void angle_field_change_jump(AngleField& field, uint32_t h, int32_t delta) {
    const uint32_t o = (*field.opposites)[h];
    if (o == kNoHalfEdge) throw InternalFailure("angle field: a jump changed on a border half-edge");
    field.jumps[h] += delta;
    field.jumps[o] -= delta;
    refresh_shift(field, h);
    refresh_shift(field, o);
}

// Alternates a linear solve with fixed references and a new snap of the references to the solved
// angles, at most three times. A real change of reference is a whole quarter turn, so the 1e-9
// threshold only filters out rounding.
void angle_field_solve(AngleField& field, std::span<const uint32_t> faces) {
    if (faces.empty()) return;
    for (int solve = 0; solve < 3; ++solve) {
        solve_once(field, faces);
        bool moved = false;
        for (const uint32_t f : faces) {
            const double next = snap_reference(field.angles[f], field.targets[f]);
            if (std::fabs(next - field.references[f]) > 1e-9) moved = true;
            field.references[f] = next;
        }
        if (!moved) break;
    }
}

// Returns the smoothness energy of the edges and the alignment energy of the faces, kept apart.
std::pair<double, double> angle_field_local_energy(const AngleField& field, std::span<const uint32_t> faces) {
    const TriangleFrames& fr = *field.frames;
    double e0 = 0.0, e1 = 0.0;
    for (const uint32_t f : faces) {
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t h = 3 * f + c;
            const uint32_t g = fr.neighbour[h];
            if (g == kNone) continue;
            // Counts an edge between two free faces once, from the higher index, and an edge to a
            // fixed face from the listed side. With 4 and 7 both free, their edge is added at 7;
            // with 7 fixed, at 4.
            if (g <= f || !field.free[g]) {
                const double e = field.angles[g] - field.angles[f] - field.shifts[h];
                e0 += fr.weight[h] * e * e;
            }
        }
        const double a = field.angles[f] - field.references[f];
        e1 += field.weights[f] * a * a;
    }
    return {e0, e1};
}

// Saves angles and references only; jumps have to be put back separately with the opposite delta.
std::vector<std::pair<double, double>> angle_field_save_faces(const AngleField& field, std::span<const uint32_t> faces) {
    std::vector<std::pair<double, double>> saved;
    saved.reserve(faces.size());
    for (const uint32_t f : faces) saved.emplace_back(field.angles[f], field.references[f]);
    return saved;
}

// Expects the faces in the order they were saved in, since values are matched by position.
void angle_field_restore_faces(AngleField& field, std::span<const uint32_t> faces,
                               std::vector<std::pair<double, double>> saved) {
    if (saved.size() != faces.size())
        detail::index_out_of_range("angle field: saved faces", saved.size(), faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        field.angles[faces[i]] = saved[i].first;
        field.references[faces[i]] = saved[i].second;
    }
}

void angle_field_flag_faces(AngleField& field, std::span<const uint32_t> faces, bool on) {
    for (const uint32_t f : faces) field.free[f] = on ? 1 : 0;
}

// The index in quarter turns: with no defect or transport, jumps that sum to 1 give 4 * (pi/2) /
// (2 pi) = 1. Boundary vertices count as 0.
int32_t angle_field_vertex_index(const AngleField& field, uint32_t vertex, std::span<const uint32_t> outgoing) {
    if (field.boundary[vertex]) return 0;
    double sum = 0.0;
    for (const uint32_t h : outgoing)
        sum += static_cast<double>(field.jumps[h]) * kQuarter + field.frames->transport[h];
    return round_to_i32(4.0 * (field.defects[vertex] + sum) / kTwoPi);
}

CrossField angle_field_to_cross_field(AngleField&& field) {
    // Moving into a local releases the field's arrays on return, after the matchings have been
    // made from them.
    const AngleField consumed = std::move(field);
    return cross_field_matchings(consumed.surface->mesh, *consumed.frames, consumed.angles,
                                 std::span<const int32_t>(consumed.jumps));
}

}  // namespace quorvane
