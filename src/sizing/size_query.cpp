#include "sizing/size_query.hpp"

#include <algorithm>
#include <cmath>
#include <queue>

#include "math/numbers.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

namespace {

constexpr std::size_t kVertexGrain = 1024;  // vertices per pool task

// A per-vertex list of the context shorter than the walk over it is a broken
// invariant of the context.
void require_entries(std::size_t have, std::size_t need, const char* where) {
    if (have < need) detail::index_out_of_range(where, need, have);
}

// The curvature factor of vertex i: (curvature size / reference)^adaptivity,
// clamped to [1/ratio, ratio] when the ratio is finite (a NaN factor stays
// NaN); 1 when the adaptivity is 0.
double curvature_factor(const SizingContext& context, std::size_t i, const SizeQuery& query) {
    if (context.adaptivity == 0.0) return 1.0;
    detail::check_index(i, context.curvature_sizes.size(), "curvature_factor");
    double a = std::pow(context.curvature_sizes[i] / query.reference, context.adaptivity);
    if (std::isfinite(query.ratio)) {
        const double lo = 1.0 / query.ratio;
        if (a < lo) a = lo;
        else if (a > query.ratio) a = query.ratio;
    }
    return a;
}

// Sum of area_i / s_i^2 over the first min(sizes, areas) vertices, in order.
double quads_of_sizes(std::span<const double> sizes, std::span<const double> areas) {
    const std::size_t n = std::min(sizes.size(), areas.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += areas[i] / (sizes[i] * sizes[i]);
    return sum;
}

double total_area(std::span<const double> areas) {
    double sum = 0.0;
    for (const double a : areas) sum += a;
    return sum;
}

struct HeapEntry {
    double size;
    uint32_t vertex;
};

// Orders the min-heap: the least size first (IEEE total order, so that NaN
// cannot break the heap), then the least vertex.
struct HeapAfter {
    bool operator()(const HeapEntry& a, const HeapEntry& b) const {
        if (total_less(b.size, a.size)) return true;
        if (total_less(a.size, b.size)) return false;
        return a.vertex > b.vertex;
    }
};

}  // namespace

double sizing_vertex_size(const SizingContext& context, uint32_t i, const SizeQuery& query) {
    detail::check_index(i, context.positions.size(), "sizing_vertex_size");
    detail::check_index(i, context.weight_factors.size(), "sizing_vertex_size");
    detail::check_index(i, context.thin_sizes.size(), "sizing_vertex_size");
    const double a = curvature_factor(context, i, query);
    return std::fmin(std::fmin(query.base * a, query.cap) * context.weight_factors[i], context.thin_sizes[i]);
}

std::vector<double> smoothed_size_field(const SizingContext& context, const SizeQuery& query) {
    const std::size_t n = context.positions.size();
    require_entries(context.weight_factors.size(), n, "smoothed_size_field");
    std::vector<double> f(n);
    const double cap_log = std::log(query.cap / query.base);
    parallel::for_ranges(0, n, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            f[i] = std::log(context.weight_factors[i]) +
                   std::fmin(std::log(curvature_factor(context, i, query)), cap_log);
    });

    // All equal (a NaN counts as different): smoothing would change nothing.
    bool uniform = true;
    for (std::size_t i = 0; i < n && uniform; ++i) uniform = f[i] == f[0];
    if (uniform) return f;

    const VertexNeighbours& neighbours = context.topology.neighbours;
    const std::size_t walked = std::min(n, neighbours.size());
    const std::span<const double> areas = context.areas;
    require_entries(areas.size(), walked, "smoothed_size_field");
    // Each pass reads the values of the pass before alone, so its vertices
    // are averaged on the pool, each into its own place.
    std::vector<double> previous(n);
    for (uint64_t pass = 0; pass < context.smoothing_passes; ++pass) {
        previous = f;
        parallel::for_ranges(0, walked, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) {
                double weight = areas[i];
                double sum = areas[i] * previous[i];
                for (const uint32_t j : neighbours[i]) {
                    detail::check_index(j, walked, "smoothed_size_field");
                    weight += areas[j];
                    sum += areas[j] * previous[j];
                }
                if (weight > 0.0) f[i] = sum / weight;
            }
        });
    }
    return f;
}

std::vector<double> grade_size_field(const SizingContext& context, std::span<const double> log_factors,
                                     const SizeQuery& query) {
    const std::size_t n = std::min(log_factors.size(), context.thin_sizes.size());
    std::vector<double> s(n);
    parallel::for_ranges(0, n, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            double v = std::fmin(query.base * std::exp(log_factors[i]), context.thin_sizes[i]);
            if (v < query.smallest) v = query.smallest;
            if (v > query.cap) v = query.cap;
            s[i] = v;
        }
    });

    double least = INFINITY;
    for (const double v : s) least = std::fmin(least, v);
    bool any_larger = false;
    for (const double v : s) any_larger = any_larger || v > least;
    if (!any_larger) return s;

    // Dijkstra sweep: every size becomes the least of itself and of every other
    // size plus the gradation times the shortest edge path between them.
    const VertexNeighbours& neighbours = context.topology.neighbours;
    require_entries(std::min(neighbours.size(), context.positions.size()), n, "grade_size_field");
    // Only the sizes that lower a neighbour start in the heap: the least over
    // all edge paths does not depend on the order in which the sweep meets
    // them, and a size that lowers no neighbour now cannot lower one later
    // (the neighbours only go down); a size lowered later is pushed then.
    std::vector<HeapEntry> start = parallel::concat_ordered<HeapEntry>(
        0, n, kVertexGrain, [&](std::size_t lo, std::size_t hi, std::vector<HeapEntry>& out) {
            for (std::size_t i = lo; i < hi; ++i) {
                const Vec3& p = context.positions[i];
                for (const uint32_t j : neighbours[i]) {
                    detail::check_index(j, n, "grade_size_field");
                    if (s[j] > s[i] + context.gradation * distance(p, context.positions[j])) {
                        out.push_back({s[i], static_cast<uint32_t>(i)});
                        break;
                    }
                }
            }
        });
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, HeapAfter> heap(HeapAfter{}, std::move(start));
    while (!heap.empty()) {
        const HeapEntry top = heap.top();
        heap.pop();
        if (top.size > s[top.vertex]) continue;
        const Vec3& p = context.positions[top.vertex];
        for (const uint32_t j : neighbours[top.vertex]) {
            detail::check_index(j, n, "grade_size_field");
            const double v = top.size + context.gradation * distance(p, context.positions[j]);
            if (s[j] > v) {
                s[j] = v;
                heap.push({v, j});
            }
        }
    }
    return s;
}

double size_field_quad_count(const SizingContext& context, const SizeQuery& query) {
    const std::vector<double> sizes = grade_size_field(context, smoothed_size_field(context, query), query);
    return quads_of_sizes(sizes, context.areas);
}

double sizing_area_share_below(const SizingContext& context, const SizeQuery& query) {
    const double total = total_area(context.areas);
    if (!(total > 0.0)) return 0.0;
    const std::size_t n = std::min(context.areas.size(), context.positions.size());
    double below = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (sizing_vertex_size(context, static_cast<uint32_t>(i), query) < query.smallest) below += context.areas[i];
    return below / total;
}

std::vector<std::pair<double, double>> collect_thin_vertex_sizes(std::span<const SizingContext> contexts,
                                                                 double threshold) {
    std::vector<std::pair<double, double>> out;
    for (const SizingContext& context : contexts) {
        const std::size_t n = std::min(context.thin_sizes.size(), context.areas.size());
        for (std::size_t i = 0; i < n; ++i) {
            const double t = context.thin_sizes[i];
            if (std::isfinite(t) && t < threshold) out.emplace_back(t, context.areas[i]);
        }
    }
    return out;
}

SizeQuery calibrate_size_query(const SizingContext& context, const CurvatureSizer& sizer, double x) {
    const double area = total_area(context.areas);
    double reference = x;
    if (context.adaptivity > 0.0) {
        reference = 1.0;
        if (!context.areas.empty() && area > 0.0) {
            const std::size_t n = std::min(context.curvature_sizes.size(), context.areas.size());
            double sum = 0.0;
            for (std::size_t i = 0; i < n; ++i) sum += context.areas[i] * std::log(context.curvature_sizes[i]);
            reference = std::exp(sum / area);
        }
    }
    SizeQuery query{reference, x, sizer.curvature_ratio, INFINITY, x / std::fmax(sizer.smallest_divisor, 1.0)};

    // With no cap the log factors do not depend on the base: smooth once, then
    // bisect the base against the quad count of a uniform field at x.
    const std::vector<double> log_factors = smoothed_size_field(context, query);
    const double wanted = area / (x * x);
    double lo = std::log(x / 64.0);
    double hi = std::log(64.0 * x);
    // Forty halvings. With more than one pool thread the next few levels of
    // the bisection are graded at once (every midpoint the next `depth`
    // halvings could try), and the halvings then walk down through them: the
    // same midpoints are tried and the same decisions made as one at a time.
    constexpr int kSteps = 40;
    int depth = 1;
    while (depth < 4 && (std::size_t{2} << depth) - 1 <= parallel::thread_count()) ++depth;
    struct Node {
        double lo;
        double hi;
        double quads;
    };
    std::vector<Node> tree;
    for (int step = 0; step < kSteps;) {
        const int levels = std::min(depth, kSteps - step);
        // Level by level: node i has children 2i + 1 (lower half) and 2i + 2 (upper half).
        const std::size_t count = (std::size_t{1} << levels) - 1;
        tree.assign(count, Node{lo, hi, 0.0});
        for (std::size_t i = 0; 2 * i + 2 < count; ++i) {
            const double mid = (tree[i].lo + tree[i].hi) / 2.0;
            tree[2 * i + 1] = Node{tree[i].lo, mid, 0.0};
            tree[2 * i + 2] = Node{mid, tree[i].hi, 0.0};
        }
        parallel::for_ranges(0, count, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                SizeQuery at = query;
                at.base = std::exp((tree[i].lo + tree[i].hi) / 2.0);
                tree[i].quads = quads_of_sizes(grade_size_field(context, log_factors, at), context.areas);
            }
        });
        std::size_t i = 0;
        for (int level = 0; level < levels; ++level, ++step) {
            const double mid = (tree[i].lo + tree[i].hi) / 2.0;
            const bool upper = tree[i].quads > wanted;
            if (upper) lo = mid;
            else hi = mid;
            i = 2 * i + (upper ? 2 : 1);
        }
    }
    query.base = std::exp((lo + hi) / 2.0);
    return query;
}

}  // namespace quorvane
