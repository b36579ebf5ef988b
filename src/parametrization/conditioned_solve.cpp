// The conditioned least-squares solve of a parametrization problem (penalty
// plus multipliers over one cached factor), corner UVs and fold statistics.
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/internal_failure.hpp"
#include "core/stop_flag.hpp"
#include "math/numbers.hpp"
#include "parallel/pool.hpp"
#include "parametrization/problem.hpp"

namespace quorvane {

namespace {

constexpr double kSmallestNormal = 0x1p-1022;

// Gradients, in target coordinates, of the three hat functions of a triangle
// with targets p, and D = twice its signed target area.
struct TargetGradients {
    std::array<Vec2, 3> g;
    double d = 0.0;
};

TargetGradients target_gradients(const std::array<Vec2, 3>& p) {
    TargetGradients out;
    out.d = cross(p[1] - p[0], p[2] - p[0]);
    for (int k = 0; k < 3; ++k) out.g[k] = perp(p[(k + 2) % 3] - p[(k + 1) % 3]) / out.d;
    return out;
}

bool finite_targets(const std::array<Vec2, 3>& p) { return is_finite(p[0]) && is_finite(p[1]) && is_finite(p[2]); }

// Whether a mismatch that has not halved for `stall_limit` iterations is still
// falling steadily enough to meet the tolerance within the iterations left:
// its mean rate over those iterations, kept up, gets there. Conditions that
// contradict each other leave the mismatch at a floor (a rate near 1), so
// they still end as stuck; a system merely slow to converge, as the
// stiffening rounds make one where a triangle weighs a million times another
// against a penalty set by the mean, is left to run on.
bool still_converging(std::span<const double> history, const ParamSolverSettings& settings) {
    const uint64_t span = settings.stall_limit;
    if (span == 0 || history.size() <= span) return false;
    const double now = history.back();
    const double then = history[history.size() - 1 - span];
    if (!(std::isfinite(now) && std::isfinite(then) && now > 0.0 && then > now)) return false;
    const double slope = std::log(now / then) / static_cast<double>(span);  // log of the rate, negative
    const double left = static_cast<double>(settings.max_iterations) - static_cast<double>(history.size());
    return left > 0.0 && slope * left <= std::log(settings.mismatch_tolerance / now);
}

// The residual of one condition at x: its terms applied to x, less its
// right-hand side.
double condition_residual(const LinearCondition& condition, std::span<const double> x) {
    double r = -condition.rhs;
    for (const LinearTerm& term : condition.terms) r += term.coefficient * x[term.variable];
    return r;
}

// The terms of one condition applied to z.
double row_product(const LinearCondition& condition, std::span<const double> z) {
    double v = 0.0;
    for (const LinearTerm& term : condition.terms) v += term.coefficient * z[term.variable];
    return v;
}

// The right-hand side of a multiplier iteration: b, plus for each condition
// (w d_k - lambda_k) times its terms.
void multiplier_rhs(std::span<const double> b, std::span<const LinearCondition> conditions, double penalty,
                    std::span<const double> lambda, std::vector<double>& rhs) {
    rhs.assign(b.begin(), b.end());
    for (std::size_t k = 0; k < conditions.size(); ++k) {
        const double shift = penalty * conditions[k].rhs - lambda[k];
        for (const LinearTerm& term : conditions[k].terms) rhs[term.variable] += shift * term.coefficient;
    }
}

Status finite_map(std::span<const double> x) {
    for (std::size_t j = 0; j < x.size(); ++j)
        if (!std::isfinite(x[j]))
            return fail(LibraryError::numerical("the solved map is not a finite number at variable " + format_count(j)));
    return {};
}

// The state of the plain multiplier iterations: the multipliers, the count of
// iterations that missed the tolerance, the best mismatch and the stall.
struct PlainIterations {
    explicit PlainIterations(std::size_t conditions) : lambda(conditions, 0.0) {}

    std::vector<double> lambda;
    double best = std::numeric_limits<double>::infinity();
    double mismatch = std::numeric_limits<double>::infinity();
    uint64_t stall = 0;
    uint64_t iterations = 0;
    std::vector<double> history;  // the mismatch of every iteration, for the stall test

    // Counts an iteration whose mismatch missed the tolerance; fails when the
    // mismatch is stuck.
    Status count_iteration(const ParamSolverSettings& settings) {
        ++iterations;
        if (mismatch < best / 2.0) {
            stall = 0;
            best = mismatch;
        } else {
            ++stall;
        }
        history.push_back(mismatch);
        if (stall >= settings.stall_limit && !still_converging(history, settings))
            return fail(LibraryError::numerical("conditions cannot all be met (mismatch stuck at " +
                                                format_fixed(mismatch, 3) + " after " + format_count(iterations) +
                                                " iterations)"));
        return {};
    }
};

// The plain iterations meet most solves within a handful of iterations; one
// still unmet after this many is one that stiffening has slowed down (a
// triangle weighing far more than the mean that sets the penalty).
constexpr uint64_t kPlainIterationsFirst = 32;

// Whether the plain updates, which have just halved their best mismatch,
// would at the mean rate of their last four iterations run past twice the
// first stretch to meet the tolerance. Their slowest rate only shows once the
// quicker ones have died out, so the estimate errs low: a solve that the
// plain updates meet within the first stretch is not judged slow. A mismatch
// that is not halving is left to the plain updates' stall rule.
bool plainly_slow(const PlainIterations& plain, const ParamSolverSettings& settings) {
    constexpr std::size_t kSpan = 4;
    constexpr uint64_t kFirstLook = 8;
    if (plain.stall != 0 || plain.iterations < kFirstLook || plain.history.size() < kSpan + 1) return false;
    const double now = plain.history.back();
    const double then = plain.history[plain.history.size() - 1 - kSpan];
    if (!(std::isfinite(now) && std::isfinite(then) && now > settings.mismatch_tolerance && then > now)) return false;
    const double log_rate = std::log(now / then) / static_cast<double>(kSpan);
    const double needed = std::log(settings.mismatch_tolerance / now) / log_rate;
    return static_cast<double>(plain.iterations) + needed > static_cast<double>(2 * kPlainIterationsFirst);
}

// The multipliers move the conditions' residuals affinely: r(lambda) =
// C x(lambda) - d = g - S lambda, with S = C K^-1 C^T symmetric and positive
// semi-definite (K the factored matrix, C the condition rows, d their
// right-hand sides). The plain update lambda += w r is a descent of fixed step
// on S lambda = g, whose slowest rate a heavy triangle brings near 1 (up to
// 180 iterations per solve on a thin blade); conjugate directions on the same
// system meet the same tolerance in a few more iterations, one solve each.
// They run from the plain iterations' state, under the same iteration limit
// and stall rule, and give nullopt when they do not meet the tolerance (a
// contradiction has no solution for them to find, and they lose their way on
// it): the plain iterations then go on, their state as it was.
std::optional<ConditionedMap> conjugate_iterations(CholeskySeries& series, std::span<const double> b,
                                                   std::span<const LinearCondition> conditions, double penalty,
                                                   const ParamSolverSettings& settings, const PlainIterations& from) {
    PlainIterations state = from;
    const std::size_t m = conditions.size();
    std::vector<double> rhs;
    multiplier_rhs(b, conditions, penalty, state.lambda, rhs);
    std::vector<double> x = series.solve(rhs);
    std::vector<double> r(m), direction(m);
    double rr_before = 0.0;
    while (true) {
        if (!finite_map(x)) return std::nullopt;
        state.mismatch = 0.0;
        double rr = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            r[k] = condition_residual(conditions[k], x);
            rr += r[k] * r[k];
            state.mismatch = std::fmax(state.mismatch, std::abs(r[k]));
        }
        if (state.mismatch <= settings.mismatch_tolerance)
            return ConditionedMap{std::move(x), state.mismatch, state.iterations + 1};
        if (!state.count_iteration(settings)) return std::nullopt;
        if (state.iterations >= settings.max_iterations || stop_requested() || !std::isfinite(rr)) return std::nullopt;

        const double beta = rr_before > 0.0 ? rr / rr_before : 0.0;
        for (std::size_t k = 0; k < m; ++k) direction[k] = r[k] + beta * direction[k];
        rr_before = rr;
        std::fill(rhs.begin(), rhs.end(), 0.0);
        for (std::size_t k = 0; k < m; ++k)
            for (const LinearTerm& term : conditions[k].terms) rhs[term.variable] += direction[k] * term.coefficient;
        const std::vector<double> z = series.solve(rhs);  // K^-1 C^T p
        double curvature = 0.0;
        for (std::size_t k = 0; k < m; ++k) curvature += direction[k] * row_product(conditions[k], z);
        if (!(curvature > 0.0)) return std::nullopt;
        const double step = rr / curvature;
        if (!std::isfinite(step)) return std::nullopt;
        for (std::size_t k = 0; k < m; ++k) state.lambda[k] += step * direction[k];
        for (std::size_t j = 0; j < x.size(); ++j) x[j] -= step * z[j];
    }
}

// The energy terms of triangle t: whether it has a say in the map, the
// nine values W (g_k . g_j), the six right-hand side terms W g_k and the
// count of its triplets (two for each non-zero value with class k >= class j).
struct TriangleTerms {
    enum State : uint8_t { no_say, takes_part, not_finite };
    State state = no_say;
    double value[3][3] = {};
    double rhs[3][2] = {};
    std::size_t count = 0;
};

TriangleTerms triangle_terms(const ParamProblem& problem, std::span<const double> weights, std::size_t t) {
    TriangleTerms out;
    double area = problem.frames.area[t];
    // Set aside: no say in the map, unless it anchors a corner.
    if (area == 0.0 && t < problem.anchor_weights.size()) area = problem.anchor_weights[t];
    if (area == 0.0) return out;
    const std::array<Vec2, 3>& p = problem.targets[t];
    if (!(std::isfinite(area) && std::isfinite(weights[t]) && finite_targets(p))) {
        out.state = TriangleTerms::not_finite;
        return out;
    }
    const TargetGradients grad = target_gradients(p);
    if (!(area > 0.0 && grad.d / 2.0 > 0.0)) return out;
    out.state = TriangleTerms::takes_part;
    const std::vector<uint32_t>& corner_class = problem.cut.corner_class;
    const double w = area * weights[t];
    for (int k = 0; k < 3; ++k) {
        const uint64_t ck = corner_class[3 * t + k];
        for (int j = 0; j < 3; ++j) {
            const uint64_t cj = corner_class[3 * t + j];
            const double value = w * dot(grad.g[k], grad.g[j]);
            out.value[k][j] = value;
            if (value != 0.0 && ck >= cj) out.count += 2;
        }
        out.rhs[k][0] = w * grad.g[k].x;
        out.rhs[k][1] = w * grad.g[k].y;
    }
    return out;
}

}  // namespace

Result<void> assemble_param_system_into(const ParamProblem& problem, std::span<const double> weights,
                                        std::span<const LinearCondition> conditions,
                                        const ParamSolverSettings& settings, ConditionedSystem& out) {
    const std::size_t triangle_count = problem.targets.size();
    if (weights.size() < triangle_count)
        throw InternalFailure("solve_param_conditions: fewer caller weights than triangles");
    const std::size_t n = problem.variable_count;
    const std::vector<uint32_t>& corner_class = problem.cut.corner_class;

    // Energy: only entries on and below the diagonal are emitted; the factor
    // reads the lower triangle of the symmetric matrix.
    out.penalty = 0.0;
    SparseSystem& system = out.system;
    system.dimension = n;
    // Room for every entry at once: the list is long, and growing it would
    // copy it.
    std::size_t condition_entries = 0;
    for (const LinearCondition& condition : conditions) {
        const std::size_t terms = condition.terms.size();
        condition_entries += terms * (terms + 1) / 2;
    }
    system.triplets.reserve(12 * triangle_count + condition_entries + n);
    std::vector<double>& b = out.rhs;
    b.assign(n, 0.0);

    // The sums over triangles (the diagonal and the right-hand side) are
    // taken in triangle order, with the count of each triangle's triplets;
    // then the triplets are written on the pool where a serial pass would put
    // them. Both passes work out the same terms of a triangle (the second
    // again, rather than keeping 17 values per triangle beside the triplets).
    std::vector<std::size_t> starts(triangle_count + 1);
    starts[0] = 0;
    double diagonal_sum = 0.0;
    for (std::size_t t = 0; t < triangle_count; ++t) {
        const TriangleTerms at = triangle_terms(problem, weights, t);
        starts[t + 1] = starts[t];
        if (at.state == TriangleTerms::not_finite)
            return fail(LibraryError::numerical("the map energy of triangle " + format_count(t) +
                                                " is not a finite number"));
        if (at.state != TriangleTerms::takes_part) continue;
        for (int k = 0; k < 3; ++k) {
            const uint64_t ck = corner_class[3 * t + k];
            const double value = at.value[k][k];
            if (value != 0.0) diagonal_sum += 2.0 * value;
            b[2 * ck] += at.rhs[k][0];
            b[2 * ck + 1] += at.rhs[k][1];
        }
        starts[t + 1] += at.count;
    }
    system.triplets.resize(starts[triangle_count]);
    parallel::for_ranges(0, triangle_count, 1024, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t t = lo; t < hi; ++t) {
            const TriangleTerms at = triangle_terms(problem, weights, t);
            if (at.state != TriangleTerms::takes_part) continue;
            SparseTriplet* to = system.triplets.data() + starts[t];
            for (int k = 0; k < 3; ++k) {
                const uint64_t ck = corner_class[3 * t + k];
                for (int j = 0; j < 3; ++j) {
                    const uint64_t cj = corner_class[3 * t + j];
                    const double value = at.value[k][j];
                    if (value == 0.0 || ck < cj) continue;
                    *to++ = {2 * ck, 2 * cj, value};
                    *to++ = {2 * ck + 1, 2 * cj + 1, value};
                }
            }
        }
    });
    if (!std::isfinite(diagonal_sum))
        return fail(LibraryError::numerical("the map energy is not a finite number"));

    // Conditions as a penalty w c c^T, and a small diagonal that fixes what
    // neither the energy nor the conditions fix.
    const double penalty = out.penalty =
        settings.penalty_factor * std::fmax(diagonal_sum / static_cast<double>(std::max<std::size_t>(n, 1)), kSmallestNormal);
    for (const LinearCondition& condition : conditions) {
        for (const LinearTerm& p : condition.terms) {
            for (const LinearTerm& q : condition.terms) {
                if (p.variable < q.variable) continue;
                const double value = p.coefficient * penalty * q.coefficient;
                if (value != 0.0) system.triplets.push_back({p.variable, q.variable, value});
            }
        }
    }
    for (std::size_t j = 0; j < n; ++j) system.triplets.push_back({j, j, 1e-12 * penalty});
    return {};
}

Result<ConditionedSystem> assemble_param_system(const ParamProblem& problem, std::span<const double> weights,
                                                std::span<const LinearCondition> conditions,
                                                const ParamSolverSettings& settings) {
    ConditionedSystem out;
    auto assembled = assemble_param_system_into(problem, weights, conditions, settings, out);
    if (!assembled) return fail(std::move(assembled.error()));
    return out;
}

Result<ConditionedMap> solve_param_conditions(const ParamProblem& problem, std::span<const double> weights,
                                              std::span<const LinearCondition> conditions,
                                              const ParamSolverSettings& settings, ConditionedSystem* scratch) {
    // A raised stop flag ends the solve before its factorisation and between
    // its multiplier iterations: one solve of a large map can take most of a
    // second, and the integer-grid rounding runs hundreds of them.
    if (stop_requested()) return fail(LibraryError::stopped());
    ConditionedSystem local;
    ConditionedSystem& assembled = scratch != nullptr ? *scratch : local;
    if (auto ok = assemble_param_system_into(problem, weights, conditions, settings, assembled); !ok)
        return fail(std::move(ok.error()));
    const std::size_t n = problem.variable_count;
    const double penalty = assembled.penalty;
    const std::vector<double>& b = assembled.rhs;
    auto factor = factor_sparse_cached(std::move(assembled.system), problem.factor_cache);
    if (!factor) return fail(std::move(factor.error()));

    // Multiplier iterations: the matrix stays, only the right-hand side moves.
    CholeskySeries series(std::move(*factor));
    PlainIterations plain(conditions.size());
    std::vector<double> rhs(n);
    bool conjugate_tried = false;
    while (true) {
        if (stop_requested()) return fail(LibraryError::stopped());
        if (plain.iterations >= settings.max_iterations)
            return fail(LibraryError::numerical("conditions not met after " + format_count(settings.max_iterations) +
                                                " iterations (mismatch " + format_fixed(plain.mismatch, 3) + ")"));
        multiplier_rhs(b, conditions, penalty, plain.lambda, rhs);
        std::vector<double> x = series.solve(rhs);
        if (Status finite = finite_map(x); !finite) return fail(finite.error());
        plain.mismatch = 0.0;
        for (std::size_t k = 0; k < conditions.size(); ++k) {
            const double r = condition_residual(conditions[k], x);
            plain.lambda[k] += penalty * r;
            plain.mismatch = std::fmax(plain.mismatch, std::abs(r));
        }
        if (plain.mismatch <= settings.mismatch_tolerance)
            return ConditionedMap{std::move(x), plain.mismatch, plain.iterations + 1};
        if (Status going = plain.count_iteration(settings); !going) return fail(going.error());

        if (settings.conjugate_directions && !conjugate_tried &&
            (plain.iterations == kPlainIterationsFirst || plainly_slow(plain, settings))) {
            conjugate_tried = true;
            if (stop_requested()) return fail(LibraryError::stopped());
            if (std::optional<ConditionedMap> met = conjugate_iterations(series, b, conditions, penalty, settings, plain))
                return std::move(*met);
            // The plain iterations go on from where they were.
        }
    }
}

std::vector<Vec2> corner_uv(const ParamProblem& problem, std::span<const double> x) {
    const std::vector<uint32_t>& corner_class = problem.cut.corner_class;
    std::vector<Vec2> uv(corner_class.size());
    for (std::size_t j = 0; j < corner_class.size(); ++j) {
        const std::size_t k = corner_class[j];
        uv[j] = {x[2 * k], x[2 * k + 1]};
    }
    return uv;
}

MapFoldStats map_fold_statistics(const ParamProblem& problem, std::span<const Vec2> uv) {
    const std::size_t triangle_count = problem.targets.size();
    MapFoldStats out;
    std::vector<uint8_t> measured(triangle_count, 0);
    std::vector<uint8_t> folded(triangle_count, 0);
    std::vector<double> signed_area(triangle_count, 0.0);
    double distortion_sum = 0.0;
    double weight_sum = 0.0;
    double absolute_area = 0.0;
    for (std::size_t t = 0; t < triangle_count; ++t) {
        const Vec2 q1 = uv[3 * t + 1] - uv[3 * t];
        const Vec2 q2 = uv[3 * t + 2] - uv[3 * t];
        signed_area[t] = cross(q1, q2) / 2.0;
        absolute_area += std::abs(signed_area[t]);

        const std::array<Vec2, 3>& p = problem.targets[t];
        const double area = problem.frames.area[t];
        const Vec2 e1 = p[1] - p[0];
        const Vec2 e2 = p[2] - p[0];
        const double d = cross(e1, e2);
        if (!(d / 2.0 > 0.0 && area > 0.0)) continue;
        measured[t] = 1;
        // Columns of the Jacobian: d(u, v)/dx and d(u, v)/dy.
        const Vec2 jx = (q1 * e2.y - q2 * e1.y) / d;
        const Vec2 jy = (q2 * e1.x - q1 * e2.x) / d;
        const double det = jx.x * jy.y - jy.x * jx.y;
        if (det <= 0.001) folded[t] = 1;
        distortion_sum += area * std::sqrt((jx.x - 1.0) * (jx.x - 1.0) + jy.x * jy.x + jx.y * jx.y +
                                           (jy.y - 1.0) * (jy.y - 1.0));
        weight_sum += area;
        if (det > 0.001) {
            const double f = squared_norm(jx) + squared_norm(jy);
            const double s = std::sqrt(std::fmax(f * f - 4.0 * det * det, 0.0));
            const double smallest = std::fmax((f - s) / 2.0, 0.0);
            if (smallest > 0.0)
                out.max_anisotropy = std::fmax(out.max_anisotropy, std::sqrt((f + s) / 2.0) / std::sqrt(smallest));
        }
    }
    const double threshold = -1e-9 * absolute_area / static_cast<double>(std::max<std::size_t>(triangle_count, 1));
    for (std::size_t t = 0; t < triangle_count; ++t) {
        if (!measured[t] && signed_area[t] < threshold) folded[t] = 1;
        if (folded[t]) out.folded.push_back(t);
    }
    out.mean_distortion = distortion_sum / std::fmax(weight_sum, kSmallestNormal);
    return out;
}

}  // namespace quorvane
