/*
 * Builds trial positions for the corners of one face from the positions and normals of the
 * analysis. Both builders, one flattening the face and one enlarging its small fan triangles,
 * depend on the same question: the normals of the flat n-gons around a corner are collected, and
 * the orthogonal complement of their span is the room it has left. Plane normals or area gradients
 * are projected onto that room, so a step cannot leave it. A candidate that cannot be built is an
 * empty optional, which the caller has to skip.
 */
#include "reflection/repair/moves.hpp"

#include <cmath>

#include "linalg/dense.hpp"

namespace quorvane {

namespace {

// Mean of the points, the largest distance from it and the largest distance
// off the plane through it with unit normal n (values that are not numbers
// skipped).
struct Spread {
    Vec3 centre;
    double radius = 0.0;
    double off_plane = 0.0;
};

// Takes two passes because the distances need the finished mean; an empty list gives the zero
// spread and avoids a division by zero.
Spread spread_of(std::span<const Vec3> points, const Vec3& n) {
    Spread s;
    if (points.empty()) return s;
    for (const Vec3& p : points) s.centre += p;
    s.centre /= static_cast<double>(points.size());
    for (const Vec3& p : points) {
        s.radius = std::fmax(s.radius, distance(p, s.centre));
        s.off_plane = std::fmax(s.off_plane, std::fabs(dot(p - s.centre, n)));
    }
    return s;
}

std::vector<Vec3> corner_positions(const ReflectionAnalysis& analysis, std::span<const uint32_t> face) {
    const auto positions = analysis.positions();
    std::vector<Vec3> points;
    points.reserve(face.size());
    for (const uint32_t v : face) points.push_back(positions[v]);
    return points;
}

// The part of g that the allowed directions keep.
Vec3 allowed_part(const Vec3& g, std::span<const Vec3> directions) {
    // The sum is a projection only because the directions are orthonormal; an empty list leaves it
    // at zero, meaning no movement.
    Vec3 w;
    for (const Vec3& b : directions) w += dot(g, b) * b;
    return w;
}

}  // namespace

std::optional<Vec3> planar_ngon_normal(const ReflectionAnalysis& analysis, uint32_t f, const ReflectionParams& params) {
    const auto face = analysis.face(f);
    if (face.size() <= 4 || !analysis.face_normals[f]) return std::nullopt;
    const Vec3 n = *analysis.face_normals[f];
    const Spread s = spread_of(corner_positions(analysis, face), n);
    if (!(s.radius > analysis.length_floor(1e-9))) return std::nullopt;
    // The tolerance scales with the face: with a radius of 2 and a planarity of 0.01, corners may
    // lie up to 0.02 off the plane.
    if (s.off_plane <= s.radius * params.planarity) return n;
    return std::nullopt;
}

std::vector<Vec3> orthonormal_complement(std::span<const Vec3> normals) {
    std::vector<Vec3> kept;
    for (const Vec3& u : normals) {
        Vec3 r = u;
        // Gram-Schmidt, subtracting from the running remainder instead of from u, which keeps
        // rounding errors smaller for nearly parallel normals.
        for (const Vec3& k : kept) r = r - dot(r, k) * k;
        const double length = norm(r);
        // For a unit normal the remaining length is the sine of its angle to the span of the kept
        // ones, and 0.0175 is about the sine of one degree. Normalising a shorter remainder would
        // turn noise between almost parallel normals into a false constraint.
        if (length > 0.0175) {
            kept.push_back(r / length);
            if (kept.size() == 3) return {};
        }
    }
    switch (kept.size()) {
        case 0: return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        case 1: {
            const Vec3 n = kept[0];
            // Giving s the sign of n.z keeps the size of s + n.z at 1 or more, so the division
            // below holds even for n.z = -1. For n = (0, 0, 1): s = 1, a = -0.5, t = (0, 1, 0) and
            // the cross product is (-1, 0, 0).
            const double s = std::signbit(n.z) ? -1.0 : 1.0;
            const double a = -1.0 / (s + n.z);
            const Vec3 t{n.x * n.y * a, s + n.y * n.y * a, -n.y};
            return {t, cross(n, t)};
        }
        default: {
            const Vec3 c = cross(kept[0], kept[1]);
            return {c / norm(c)};
        }
    }
}

std::vector<Vec3> allowed_directions(const ReflectionAnalysis& analysis, uint32_t v, uint32_t excluded,
                                     const std::optional<Vec3>& extra, const ReflectionParams& params) {
    std::vector<Vec3> normals;
    // The extra normal goes first because the first unit normal is kept whole, while later ones
    // are reduced or dropped.
    if (extra) normals.push_back(*extra);
    for (const uint32_t g : vertex_faces(analysis, v)) {
        if (g == excluded) continue;
        if (const auto n = planar_ngon_normal(analysis, g, params)) normals.push_back(*n);
    }
    return orthonormal_complement(normals);
}

std::optional<Vec3> move_onto_plane(const ReflectionAnalysis& analysis, uint32_t v, uint32_t excluded, const Vec3& c,
                                    const Vec3& n, const ReflectionParams& params) {
    const Vec3 p = analysis.positions()[v];
    const double l = dot(p - c, n);
    // A vertex already on the plane succeeds even when it has no free direction, which the test on
    // s would refuse.
    if (l == 0.0) return p;
    const Vec3 q = allowed_part(n, allowed_directions(analysis, v, excluded, std::nullopt, params));
    const double s = squared_norm(q);
    if (!(s >= 0.01)) return std::nullopt;
    // Since q is the projection of n, dot(q, n) equals s, so this step changes the distance to the
    // plane by exactly -l. With l = 0.02 and |q| = 0.5, s is 0.25 and the vertex travels 0.04. The
    // bound on s limits the travel to ten times |l|.
    return p - (l / s) * q;
}

std::vector<Candidate> flatten_face(const ReflectionAnalysis& analysis, uint32_t f, const ReflectionParams& params) {
    std::vector<Candidate> candidates;
    const auto face = analysis.face(f);
    const std::size_t k = face.size();
    const std::vector<Vec3> points = corner_positions(analysis, face);
    const Vec3 whole = newell_vector(points);
    const double floor = newell_floor(analysis);
    if (!(norm(whole) > floor)) return candidates;

    const Vec3 n = whole / norm(whole);
    const Spread s = spread_of(points, n);
    std::vector<RepairMove> moves;
    bool present = true;
    for (const uint32_t v : face) {
        const auto moved = move_onto_plane(analysis, v, f, s.centre, n, params);
        if (!moved) {
            present = false;
            break;
        }
        moves.push_back({v, *moved});
    }
    // One corner that cannot reach the plane spoils this candidate, but the single-corner attempts
    // below still follow.
    candidates.push_back(present ? Candidate(std::move(moves)) : std::nullopt);

    std::vector<Vec3> others;
    for (std::size_t j = 0; j < k; ++j) {
        others.clear();
        for (std::size_t i = 0; i < k; ++i)
            if (i != j) others.push_back(points[i]);
        const Vec3 rest = newell_vector(others);
        if (!(norm(rest) > floor)) continue;
        const Vec3 rest_normal = rest / norm(rest);
        const Spread r = spread_of(others, rest_normal);
        // The other corners must be flat to half the tolerance, or moving one corner onto their
        // plane would leave little margin for the whole face.
        if (!(r.off_plane <= r.radius * params.planarity * 0.5)) continue;
        const auto moved = move_onto_plane(analysis, face[j], f, r.centre, rest_normal, params);
        candidates.push_back(moved ? Candidate(std::vector<RepairMove>{{face[j], *moved}}) : std::nullopt);
    }
    return candidates;
}

// Repeats Newton steps on the corners. Each step takes the smallest allowed movement that, to
// first order, lifts every short fan to tau times the mean fan area.
Candidate fit_face_locally(const ReflectionAnalysis& analysis, uint32_t f, double ratio, const ReflectionParams& params) {
    if (!analysis.face_normals[f]) return std::nullopt;
    const Vec3 n = *analysis.face_normals[f];
    const auto face = analysis.face(f);
    const std::size_t k = face.size();
    if (k == 0) return std::nullopt;
    std::vector<std::vector<Vec3>> bases(k);
    // Passing n as the extra normal keeps every step parallel to the face's plane. The bases hold
    // for all rounds because only the local copy p moves.
    for (std::size_t i = 0; i < k; ++i) bases[i] = allowed_directions(analysis, face[i], f, n, params);
    std::vector<Vec3> p = corner_positions(analysis, face);
    // Aiming 5% above the tested ratio lets a step clear the test despite its linear error: with
    // ratio 0.1 and mean 2, fans under 0.2 are short and are aimed at 0.21.
    const double tau = 1.05 * ratio;
    const double kd = static_cast<double>(k);

    std::vector<double> fans(k);
    std::vector<std::size_t> short_fans;
    std::vector<Vec3> w;  // w[j * k + i]: allowed gradient of short fan j at corner i
    std::vector<double> matrix, rhs;
    for (int round = 0; round < 50; ++round) {
        Vec3 c;
        for (const Vec3& q : p) c += q;
        c /= kd;
        double sum = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            fans[i] = 0.5 * dot(cross(p[i] - c, p[(i + 1) % k] - c), n);
            sum += fans[i];
        }
        // Areas are signed against n, so a sum that is zero, negative or NaN leaves no usable mean
        // to measure the fans by.
        if (!(sum > 0.0)) return std::nullopt;
        const double mean = sum / kd;
        short_fans.clear();
        for (std::size_t i = 0; i < k; ++i)
            if (ratio * mean > fans[i]) short_fans.push_back(i);
        if (short_fans.empty()) {
            std::vector<RepairMove> moves;
            moves.reserve(k);
            for (std::size_t i = 0; i < k; ++i) moves.push_back({face[i], p[i]});
            return moves;
        }
        const std::size_t m = short_fans.size();
        w.assign(m * k, Vec3{});
        for (std::size_t s = 0; s < m; ++s) {
            const std::size_t j = short_fans[s];
            const std::size_t j1 = (j + 1) % k;
            // Moving any corner shifts the centroid by 1/k of the move; this is the effect of that
            // shift on fan j, the same for every corner.
            const Vec3 centre_part = -(0.5 / kd) * cross(p[j1] - p[j], n);
            for (std::size_t i = 0; i < k; ++i) {
                const Vec3 ring = p[(i + 1) % k] - p[(i + k - 1) % k];
                // The second term is the gradient of tau times the mean area, so g belongs to fan
                // j minus its target. The two corners of fan j add their direct effect below.
                Vec3 g = centre_part - (tau / kd) * 0.5 * cross(ring, n);
                if (i == j) g += 0.5 * cross(p[j1] - c, n);
                if (i == j1) g += 0.5 * cross(n, p[j] - c);
                w[s * k + i] = allowed_part(g, bases[i]);
            }
        }
        matrix.assign(m * m, 0.0);
        double trace = 0.0;
        for (std::size_t a = 0; a < m; ++a) {
            for (std::size_t b = 0; b < m; ++b) {
                double entry = 0.0;
                for (std::size_t i = 0; i < k; ++i) entry += dot(w[a * k + i], w[b * k + i]);
                matrix[a * m + b] = entry;
            }
            trace += matrix[a * m + a];
        }
        if (!(trace > 0.0)) return std::nullopt;
        // A tiny share of the mean diagonal keeps the matrix solvable when the gradients of two
        // short fans are dependent.
        for (std::size_t a = 0; a < m; ++a) matrix[a * m + a] += trace * 1e-12 / static_cast<double>(m);
        rhs.resize(m);
        for (std::size_t s = 0; s < m; ++s) rhs[s] = tau * mean - fans[short_fans[s]];
        const auto lambda = solve_dense_spd(m, matrix, rhs);
        if (!lambda) return std::nullopt;
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t s = 0; s < m; ++s) p[i] += (*lambda)[s] * w[s * k + i];
    }
    // Positions reached by the last step are not tested any more and count as not settled.
    return std::nullopt;
}

}  // namespace quorvane
