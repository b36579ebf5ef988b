#include "crossfield/power.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "hierarchy/hierarchy_solver.hpp"
#include "linalg/sparse.hpp"
#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"
#include "parallel/pool.hpp"

namespace quorvane {
namespace {

// Chunk size of every loop over triangles; reductions sum chunk results in
// chunk order, so the field does not depend on the number of threads.
constexpr std::size_t kGrain = 4096;
constexpr double kHardWeight = 1e6;

Complex2 four_fold(double theta) { return {std::cos(4.0 * theta), std::sin(4.0 * theta)}; }

double real_dot(std::span<const Complex2> a, std::span<const Complex2> b) {
    return parallel::reduce_ordered(
        0, a.size(), kGrain, 0.0,
        [&](std::size_t lo, std::size_t hi) {
            double s = 0.0;
            for (std::size_t i = lo; i < hi; ++i) s += a[i].re * b[i].re + a[i].im * b[i].im;
            return s;
        },
        [](double x, double y) { return x + y; });
}

double mean_area(const TriangleFrames& frames) {
    double sum = 0.0;
    for (const double a : frames.area) sum += a;
    return sum / static_cast<double>(frames.area.size());
}

// The diagonal of A + diag(extra): built once per solve, so that the rounds
// read one list instead of two.
std::vector<double> shifted_diagonal(const CrossFieldOperator& op, std::span<const double> extra) {
    std::vector<double> out(op.diagonal.size());
    parallel::for_ranges(0, out.size(), kGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t f = lo; f < hi; ++f) out[f] = op.diagonal[f] + (extra.empty() ? 0.0 : extra[f]);
    });
    return out;
}

// q = (A + diag(extra)) p for triangles [lo, hi), with `diagonal` the
// shifted diagonal; returns the partial <p, q>.
double apply_range(std::span<const CrossFieldSide> sides, std::span<const double> diagonal, std::span<const Complex2> p,
                   std::span<Complex2> q, std::size_t lo, std::size_t hi) {
    double pq = 0.0;
    for (std::size_t f = lo; f < hi; ++f) {
        const double d = diagonal[f];
        double re = d * p[f].re;
        double im = d * p[f].im;
        const CrossFieldSide* three = &sides[3 * f];
        for (int c = 0; c < 3; ++c) {  // a fixed count, so the sides are unrolled
            const CrossFieldSide& side = three[c];
            const uint32_t g = side.neighbour;
            if (g == kNone) continue;
            const Complex2 r = side.rotation;
            const double w = side.weight;
            re -= w * (r.re * p[g].re - r.im * p[g].im);
            im -= w * (r.re * p[g].im + r.im * p[g].re);
        }
        q[f] = {re, im};
        pq += p[f].re * re + p[f].im * im;
    }
    return pq;
}

class PowerSolver final : public CrossFieldSolver {
public:
    explicit PowerSolver(PowerSolverSettings settings) : settings_(settings) {}
    uint8_t strategy_kind() const override { return 0; }
    Result<CrossField> solve_cross_field(const WorkSurface& surface, const CrossFieldOptions& options) const override {
        return power_cross_field(settings_, surface, options);
    }

private:
    PowerSolverSettings settings_;
};

class HierarchySolver final : public CrossFieldSolver {
public:
    explicit HierarchySolver(HierarchySolverSettings settings) : settings_(settings) {}
    uint8_t strategy_kind() const override { return 1; }
    Result<CrossField> solve_cross_field(const WorkSurface& surface, const CrossFieldOptions& options) const override {
        return hierarchy_cross_field(settings_, surface, options);
    }

private:
    HierarchySolverSettings settings_;
};

// The start value of triangle f: the world axis y, or x when the normal is
// closer to y, as a four-fold direction in the triangle's frame.
Complex2 axis_start_value(const TriangleFrames& frames, std::size_t f) {
    const Vec3& n = frames.normal[f];
    const double to_x = squared_norm(cross(n, Vec3{1, 0, 0}));
    const double to_y = squared_norm(cross(n, Vec3{0, 1, 0}));
    const Vec3 axis = total_less(to_y, to_x) ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return four_fold(std::atan2(dot(axis, frames.y_axis[f]), dot(axis, frames.x_axis[f])));
}

void write_trace_line(uint64_t round, double energy) {
    const std::string line = "round " + format_count(round) + ": energy " + format_fixed(energy, 9) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The factor of A + diag(extra) as a real symmetric matrix over (Re, Im) of
// every triangle: the entry of triangle f against its neighbour g is the
// block -w [[c, -s], [s, c]] of the rotation c + is, and its lower triangle is
// read, so a rotation that rounding left a hair from the conjugate of the
// opposite one counts as that. None when a side names its own triangle or
// the factorisation fails.
std::optional<CholeskyFactor> factor_shifted_operator(const CrossFieldOperator& op, std::span<const double> extra) {
    const std::size_t n = op.diagonal.size();
    SparseSystem system;
    system.dimension = 2 * n;
    system.triplets.reserve(2 * n + 2 * op.sides.size());
    for (std::size_t f = 0; f < n; ++f) {
        const double d = op.diagonal[f] + extra[f];
        system.triplets.push_back({2 * f, 2 * f, d});
        system.triplets.push_back({2 * f + 1, 2 * f + 1, d});
        for (std::size_t h = 3 * f; h < 3 * f + 3; ++h) {
            const CrossFieldSide& side = op.sides[h];
            if (side.neighbour == kNone) continue;
            const std::size_t g = side.neighbour;
            if (g == f) return std::nullopt;
            if (g > f) continue;
            const double c = side.weight * side.rotation.re, s = side.weight * side.rotation.im;
            system.triplets.push_back({2 * f, 2 * g, -c});
            system.triplets.push_back({2 * f, 2 * g + 1, s});
            system.triplets.push_back({2 * f + 1, 2 * g, -s});
            system.triplets.push_back({2 * f + 1, 2 * g + 1, -c});
        }
    }
    Result<CholeskyFactor> factor = factor_sparse(system);
    if (!factor) return std::nullopt;
    return std::move(*factor);
}

// x with (A + diag(extra)) x = b through its factor.
void solve_factored(const CholeskyFactor& factor, std::span<const Complex2> b, std::vector<Complex2>& x) {
    const std::size_t n = b.size();
    std::vector<double> rhs(2 * n);
    for (std::size_t f = 0; f < n; ++f) {
        rhs[2 * f] = b[f].re;
        rhs[2 * f + 1] = b[f].im;
    }
    const std::vector<double> solved = cholesky_solve_vec(factor, rhs);
    x.resize(n);
    for (std::size_t f = 0; f < n; ++f) x[f] = {solved[2 * f], solved[2 * f + 1]};
}

}  // namespace

std::unique_ptr<CrossFieldSolver> make_cross_field_solver(uint8_t kind) {
    if (kind == 0) return std::make_unique<PowerSolver>(PowerSolverSettings{});
    return std::make_unique<HierarchySolver>(HierarchySolverSettings{});
}

CrossFieldConstraints cross_field_constraints(const WorkSurface& surface, const TriangleFrames& frames,
                                              double alignment) {
    const TriMesh& mesh = surface.mesh;
    const std::size_t tri_count = mesh.triangles.size();
    CrossFieldConstraints out;
    out.weights.assign(tri_count, 0.0);
    out.targets.assign(tri_count, Complex2{});
    if (tri_count == 0) return out;
    const double area_mean = mean_area(frames);

    if (alignment > 0.0) {
        detail::check_index(mesh.positions.size(), std::min(surface.bend.size(), surface.d1.size()) + 1,
                            "cross field constraints: curvature lists");
        parallel::for_each_index(
            0, tri_count,
            [&](std::size_t f) {
                if (frames.area[f] == 0.0) return;
                Complex2 s;
                for (const uint32_t v : mesh.triangles[f]) {
                    const Vec3& d = surface.d1[v];
                    const Complex2 z = four_fold(std::atan2(dot(d, frames.y_axis[f]), dot(d, frames.x_axis[f])));
                    s.re += surface.bend[v] * z.re;
                    s.im += surface.bend[v] * z.im;
                }
                const double length = std::hypot(s.re, s.im);
                if (length / 3.0 > 0.0) {
                    out.targets[f] = {s.re / length, s.im / length};
                    out.weights[f] = (length / 3.0) * alignment * frames.area[f] / area_mean;
                }
            },
            kGrain);
    }

    if (!surface.hard_edges.empty()) {
        std::vector<uint64_t> keys;
        keys.reserve(surface.hard_edges.size());
        for (const auto& [a, b] : surface.hard_edges) keys.push_back(edge_keys::undirected(a, b));
        edge_keys::sort_keys(keys);
        parallel::for_each_index(
            0, tri_count,
            [&](std::size_t f) {
                if (!(frames.area[f] > 0.0)) return;
                const Triangle& tri = mesh.triangles[f];
                Complex2 sum;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t a = tri[c], b = tri[(c + 1) % 3];
                    if (!std::binary_search(keys.begin(), keys.end(), edge_keys::undirected(a, b))) continue;
                    const Vec3 e = mesh.positions[b] - mesh.positions[a];
                    const Complex2 z = four_fold(std::atan2(dot(e, frames.y_axis[f]), dot(e, frames.x_axis[f])));
                    sum.re += z.re;
                    sum.im += z.im;
                }
                const double length = std::hypot(sum.re, sum.im);
                if (length > 0.5) {
                    out.targets[f] = {sum.re / length, sum.im / length};
                    out.weights[f] = kHardWeight;
                }
            },
            kGrain);
    }
    return out;
}

CrossFieldOperator build_cross_field_operator(const TriangleFrames& frames, std::span<const double> constraint_weights) {
    const std::size_t tri_count = frames.area.size();
    const std::size_t half_edges = frames.neighbour.size();
    CrossFieldOperator op;
    op.sides.resize(half_edges);
    op.diagonal.resize(tri_count);
    parallel::for_each_index(
        0, tri_count,
        [&](std::size_t f) {
            for (std::size_t h = 3 * f; h < 3 * f + 3; ++h) {
                const double turn = -4.0 * (frames.transport[h] + frames.size_term[h]);
                op.sides[h] = {{std::cos(turn), std::sin(turn)}, frames.weight[h], frames.neighbour[h]};
            }
            op.diagonal[f] = frames.weight[3 * f] + frames.weight[3 * f + 1] + frames.weight[3 * f + 2] +
                             constraint_weights[f] + 1e-12;
        },
        kGrain);
    return op;
}

std::vector<Complex2> cross_field_operator_apply(const CrossFieldOperator& op, std::span<const Complex2> x,
                                                 std::span<const double> extra) {
    const std::vector<double> diagonal = shifted_diagonal(op, extra);
    std::vector<Complex2> out(x.size());
    parallel::for_ranges(0, x.size(), kGrain,
                         [&](std::size_t lo, std::size_t hi) { apply_range(op.sides, diagonal, x, out, lo, hi); });
    return out;
}

std::vector<Complex2> cross_field_cg_solve(const CrossFieldOperator& op, std::span<const Complex2> b,
                                           std::span<const double> extra, std::vector<Complex2> x0,
                                           double tolerance, uint64_t iteration_limit, uint64_t* iterations) {
    const std::size_t n = b.size();
    std::vector<Complex2> x = std::move(x0);
    const std::vector<double> diagonal = shifted_diagonal(op, extra);
    // The preconditioned residual z = r / diagonal is not kept: each pass
    // that needs it forms it again from r, to the same bits, which saves
    // writing and reading one list per round.
    std::vector<double> inverse_diagonal(n);
    std::vector<Complex2> r(n), p(n), q(n);
    parallel::for_ranges(0, n, kGrain,
                         [&](std::size_t lo, std::size_t hi) { apply_range(op.sides, diagonal, x, r, lo, hi); });
    const double rho_start = parallel::reduce_ordered(
        0, n, kGrain, 0.0,
        [&](std::size_t lo, std::size_t hi) {
            double s = 0.0;
            for (std::size_t f = lo; f < hi; ++f) {
                r[f] = {b[f].re - r[f].re, b[f].im - r[f].im};
                inverse_diagonal[f] = 1.0 / diagonal[f];
                const Complex2 z{r[f].re * inverse_diagonal[f], r[f].im * inverse_diagonal[f]};
                p[f] = z;
                s += r[f].re * z.re + r[f].im * z.im;
            }
            return s;
        },
        [](double u, double v) { return u + v; });
    double rho = rho_start;
    const double stop = std::max(rho_start, std::numeric_limits<double>::min()) * tolerance * tolerance;
    uint64_t count = 0;
    while (count < iteration_limit && rho > stop) {
        const double pq = parallel::reduce_ordered(
            0, n, kGrain, 0.0,
            [&](std::size_t lo, std::size_t hi) { return apply_range(op.sides, diagonal, p, q, lo, hi); },
            [](double u, double v) { return u + v; });
        const double alpha = rho / pq;
        const double rho_next = parallel::reduce_ordered(
            0, n, kGrain, 0.0,
            [&](std::size_t lo, std::size_t hi) {
                double s = 0.0;
                for (std::size_t f = lo; f < hi; ++f) {
                    x[f].re += alpha * p[f].re;
                    x[f].im += alpha * p[f].im;
                    r[f].re -= alpha * q[f].re;
                    r[f].im -= alpha * q[f].im;
                    const Complex2 z{r[f].re * inverse_diagonal[f], r[f].im * inverse_diagonal[f]};
                    s += r[f].re * z.re + r[f].im * z.im;
                }
                return s;
            },
            [](double u, double v) { return u + v; });
        const double beta = rho_next / rho;
        parallel::for_ranges(0, n, kGrain, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t f = lo; f < hi; ++f) {
                const Complex2 z{r[f].re * inverse_diagonal[f], r[f].im * inverse_diagonal[f]};
                p[f].re = z.re + beta * p[f].re;
                p[f].im = z.im + beta * p[f].im;
            }
        });
        rho = rho_next;
        ++count;
    }
    if (iterations) *iterations += count;
    return x;
}

std::vector<Complex2> initial_cross_field(const TriangleFrames& frames) {
    std::vector<Complex2> out(frames.normal.size());
    for (std::size_t f = 0; f < out.size(); ++f) out[f] = axis_start_value(frames, f);
    return out;
}

std::vector<Complex2> walked_cross_field(const TriMesh& mesh, const FramedMesh& framed, const CrossFieldOperator& op,
                                         std::span<const PrescribedSingularity> prescribed) {
    const TriangleFrames& frames = framed.frames;
    const std::vector<uint32_t>& opposite = framed.topology.opposite;
    const std::size_t n = frames.area.size();
    detail::check_index(3 * n, std::min(opposite.size(), op.sides.size()) + 1, "walked cross field: half-edges");

    // Kruskal over the sides between triangles: a side joins the tree when
    // its two triangles are not yet joined. Union by the smaller root keeps
    // the tree independent of anything but the mesh's numbering.
    std::vector<uint32_t> root(n);
    for (std::size_t f = 0; f < n; ++f) root[f] = static_cast<uint32_t>(f);
    auto find = [&](uint32_t f) {
        while (root[f] != f) {
            root[f] = root[root[f]];
            f = root[f];
        }
        return f;
    };
    std::vector<uint8_t> in_tree(3 * n, 0);
    auto join = [&](uint32_t h) {
        const uint32_t o = opposite[h];
        if (o == kNone) return;
        const uint32_t a = find(h / 3), b = find(o / 3);
        if (a == b) return;
        root[std::max(a, b)] = std::min(a, b);
        in_tree[h] = 1;
        in_tree[o] = 1;
    };

    // First the sides through a prescribed vertex, so that a side of its
    // ring left out of the tree closes a loop round nothing but prescribed
    // vertices, where the rotations add up to whole turns.
    std::vector<uint8_t> asked(mesh.positions.size(), 0);
    for (const PrescribedSingularity& p : prescribed) {
        detail::check_index(p.vertex, mesh.positions.size(), "walked cross field: prescribed vertex");
        asked[p.vertex] = 1;
    }
    for (uint32_t f = 0; f < n; ++f)
        for (uint32_t c = 0; c < 3; ++c)
            if (asked[mesh.triangles[f][c]]) {
                join(3 * f + c);            // the side leaving the vertex
                join(3 * f + (c + 2) % 3);  // the side arriving at it
            }

    // Then every other side in breadth-first order from the lowest triangle
    // of each component, and the walk down the tree from that triangle.
    std::vector<uint8_t> seen(n, 0);
    std::vector<uint32_t> queue;
    queue.reserve(n);
    for (uint32_t start = 0; start < n; ++start) {
        if (seen[start]) continue;
        seen[start] = 1;
        queue.assign(1, start);
        for (std::size_t i = 0; i < queue.size(); ++i)
            for (uint32_t h = 3 * queue[i]; h < 3 * queue[i] + 3; ++h) {
                const uint32_t o = opposite[h];
                if (o == kNone) continue;
                join(h);
                if (!seen[o / 3]) {
                    seen[o / 3] = 1;
                    queue.push_back(o / 3);
                }
            }
    }

    std::vector<Complex2> out(n);
    std::fill(seen.begin(), seen.end(), uint8_t{0});
    for (uint32_t start = 0; start < n; ++start) {
        if (seen[start]) continue;
        seen[start] = 1;
        out[start] = axis_start_value(frames, start);
        queue.assign(1, start);
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const uint32_t f = queue[i];
            for (uint32_t h = 3 * f; h < 3 * f + 3; ++h) {
                if (!in_tree[h]) continue;
                const uint32_t g = opposite[h] / 3;
                if (seen[g]) continue;
                seen[g] = 1;
                // The operator asks x_f = R_h x_g, so x_g = conj(R_h) x_f.
                const Complex2 r = op.sides[h].rotation;
                const Complex2 x = out[f];
                out[g] = {r.re * x.re + r.im * x.im, r.re * x.im - r.im * x.re};
                queue.push_back(g);
            }
        }
    }
    return out;
}

Result<CrossField> power_cross_field(const PowerSolverSettings& settings, const WorkSurface& surface,
                                     const CrossFieldOptions& options, PowerSolveStats* stats) {
    Result<FramedMesh> framed = surface_frames(surface);
    if (!framed) return fail(std::move(framed.error()));
    const TriangleFrames& frames = framed->frames;
    const std::size_t n = frames.area.size();
    const bool trace = std::getenv("QUORVANE_TRACE") != nullptr;

    PowerSolveStats local;
    PowerSolveStats& st = stats ? *stats : local;
    st = {};

    const CrossFieldConstraints constraints = cross_field_constraints(surface, frames, options.alignment);
    const CrossFieldOperator op = build_cross_field_operator(frames, constraints.weights);
    const double area_mean = mean_area(frames);
    const std::vector<double> no_extra;

    std::vector<Complex2> z;
    const bool constrained = std::any_of(constraints.weights.begin(), constraints.weights.end(),
                                         [](double w) { return w > 0.0; });
    st.constrained = constrained;
    if (constrained) {
        std::vector<Complex2> b(n);
        for (std::size_t f = 0; f < n; ++f)
            b[f] = {constraints.weights[f] * constraints.targets[f].re, constraints.weights[f] * constraints.targets[f].im};
        z = cross_field_cg_solve(op, b, no_extra, constraints.targets, settings.cg_tolerance, settings.cg_round_limit,
                                 &st.cg_iterations);
        const bool hard = std::any_of(constraints.weights.begin(), constraints.weights.end(),
                                      [](double w) { return w >= kHardWeight; });
        if (hard) {
            std::vector<double> pull(n);
            for (std::size_t f = 0; f < n; ++f) pull[f] = frames.area[f] * settings.smoothing_weight / area_mean;
            for (uint64_t round = 0; round < settings.smoothing_rounds; ++round) {
                std::vector<Complex2> rhs(n);
                for (std::size_t f = 0; f < n; ++f) {
                    const double len2 = z[f].re * z[f].re + z[f].im * z[f].im;
                    Complex2 unit;
                    if (len2 != 0.0) {
                        const double len = std::sqrt(len2);
                        unit = {pull[f] * z[f].re / len, pull[f] * z[f].im / len};
                    }
                    rhs[f] = {unit.re + constraints.weights[f] * constraints.targets[f].re,
                              unit.im + constraints.weights[f] * constraints.targets[f].im};
                }
                z = cross_field_cg_solve(op, rhs, pull, std::move(z), settings.smoothing_tolerance,
                                         settings.cg_round_limit, &st.cg_iterations);
            }
        }
    } else {
        std::vector<double> rho(n), shift(n);
        for (std::size_t f = 0; f < n; ++f) {
            rho[f] = frames.area[f] / area_mean;
            shift[f] = 0.001 * rho[f];
        }
        // Poles start from the walked field: from the axis field the
        // iteration keeps the start's unturned ring round a pole for
        // thousands of rounds on a sphere, and ends with the wrong index.
        std::vector<Complex2> x = surface.prescribed_singularities.empty()
                                      ? initial_cross_field(frames)
                                      : walked_cross_field(surface.mesh, *framed, op, surface.prescribed_singularities);
        double previous = std::numeric_limits<double>::infinity();
        const double scale_base = std::sqrt(static_cast<double>(n));
        // Every round solves the one matrix A + diag(shift): it is factored
        // once, and each round's solve is exact where conjugate gradients
        // would stop at their tolerance. Where the lowest energies nearly tie
        // (a sphere, a flat sheet) the rounds run to their limit, and the
        // Jacobi-preconditioned gradients took hundreds of iterations in each
        // (a 19,000-triangle sphere: 61,000 in all, nine seconds). Should the
        // factorisation fail, the gradients solve the rounds.
        const std::optional<CholeskyFactor> factor = factor_shifted_operator(op, shift);
        st.factored = factor.has_value();
        for (uint64_t round = 0; round < settings.power_round_limit; ++round) {
            std::vector<Complex2> b(n);
            for (std::size_t f = 0; f < n; ++f) b[f] = {rho[f] * x[f].re, rho[f] * x[f].im};
            if (factor)
                solve_factored(*factor, b, x);
            else
                x = cross_field_cg_solve(op, b, shift, std::move(x), settings.cg_tolerance, settings.cg_round_limit,
                                         &st.cg_iterations);
            ++st.power_rounds;
            double y = 0.0;
            for (std::size_t f = 0; f < n; ++f) y += rho[f] * (x[f].re * x[f].re + x[f].im * x[f].im);
            if (y == 0.0) break;
            const double scale = scale_base * (1.0 / std::sqrt(y));
            for (Complex2& v : x) v = {v.re * scale, v.im * scale};
            const std::vector<Complex2> ax = cross_field_operator_apply(op, x, no_extra);
            const double q = real_dot(x, ax) / static_cast<double>(n);
            if (trace) write_trace_line(round, q);
            if (previous - q <= std::fabs(q) * 1e-7) break;
            previous = q;
        }
        z = std::move(x);
    }

    std::vector<double> angles(n, 0.0);
    for (std::size_t f = 0; f < n; ++f)
        if (z[f].re * z[f].re + z[f].im * z[f].im > 0.0) angles[f] = std::atan2(z[f].im, z[f].re) / 4.0;
    return cross_field_matchings(surface.mesh, frames, std::move(angles));
}

}  // namespace quorvane
