/*
 * Estimates a symmetric 3x3 curvature tensor at each vertex from how the normals change along the
 * triangle edges, smooths it over the one-rings, and splits it into principal curvatures and
 * directions. Before tensors of different vertices are averaged, the minimal rotation between
 * their normals carries them into one tangent plane. When there are hard edges, the mesh is first
 * cut open along them, the estimate and the smoothing run on the cut mesh, and the copies of each
 * vertex are merged back by area. The principal split reads the finished tensors, and the bend
 * measure reads that split.
 */
#include "curvature/curvature.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <numeric>

#include "geometry/vertex_geometry.hpp"
#include "math/disjoint_sets.hpp"
#include "mesh/edge_keys.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

namespace {

constexpr RotationMatrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Vertices per parallel job. The jobs write only entries of their own vertices, so this number
// affects speed and not results.
constexpr std::size_t kVertexGrain = 512;

// An exact test: a zero vector stands for a vertex without a usable normal, and such vertices get
// identity rotations and no principal frame.
bool is_zero(const Vec3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// +1 when the sign bit of z is clear, -1 otherwise.
double sign_of(double z) { return std::signbit(z) ? -1.0 : 1.0; }

// The second vector of the branchless orthonormal basis of unit vector n.
Vec3 basis_second(const Vec3& n) {
    // s takes the sign of n.z, so |s + n.z| is at least 1 and the division below stays finite even
    // at the poles. For n = (0, 0, -1), s is -1, k is 0.5 and the result is (0, -1, 0).
    const double s = sign_of(n.z);
    const double k = -1.0 / (s + n.z);
    return {k * n.x * n.y, s + n.y * n.y * k, -n.y};
}

// Row-major matrix of a quaternion that must already have unit length, since nothing is normalised
// here; (1, 0, 0, 0) gives the identity.
RotationMatrix rotation_from_quaternion(double w, double x, double y, double z) {
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

// x^T T y.
double bilinear(const CurvatureTensor& t, const Vec3& x, const Vec3& y) {
    const Vec3 ty{t[0] * y.x + t[1] * y.y + t[2] * y.z, t[3] * y.x + t[4] * y.y + t[5] * y.z,
                  t[6] * y.x + t[7] * y.y + t[8] * y.z};
    return dot(x, ty);
}

void add_scaled(CurvatureTensor& acc, double s, const CurvatureTensor& t) {
    for (int i = 0; i < 9; ++i) acc[i] += s * t[i];
}

// Weighted one-ring average of every vertex, from `current` into `next`.
void smoothing_pass(const CurvatureTensor* current, CurvatureTensor* next, std::size_t n,
                    const VertexNeighbours& neighbours, const RotationMatrix* rotations,
                    std::span<const double> weights) {
    // A pass reads only `current` and writes only `next`, so no vertex sees a half-updated
    // neighbour and the order of the jobs does not matter.
    parallel::for_ranges(0, n, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t v = lo; v < hi; ++v) {
            const double wv = weights[v];
            double total = wv;
            CurvatureTensor sum{};
            // The vertex counts in its own average with its own weight and needs no rotation.
            add_scaled(sum, wv, current[v]);
            const uint64_t begin = neighbours.offsets[v];
            const uint64_t end = neighbours.offsets[v + 1];
            for (uint64_t item = begin; item < end; ++item) {
                const uint32_t u = neighbours.items[item];
                const double wu = weights[u];
                total += wu;
                // rotations[item] turns the normal of u onto the normal of v, so the neighbour's
                // tensor is added in the tangent plane of v. The rotation list therefore has to
                // run parallel to neighbours.items.
                add_scaled(sum, wu, rotate_tensor(rotations[item], current[u]));
            }
            if (total > 0.0) {
                for (double& x : sum) x /= total;
                next[v] = sum;
            } else {
                // Without positive weight there is no average, so the old tensor is carried over.
                // The entry must still be written, because `next` may be a list that was never
                // cleared.
                next[v] = current[v];
            }
        }
    });
}


// The rotations of neighbour_rotations in a list that is not cleared first:
// each vertex's job writes every entry of its own neighbours (identities or
// rotations), so the pages of a long list are first touched on the pool
// instead of by one thread clearing them all.
std::unique_ptr<RotationMatrix[]> rotations_of_neighbours(const VertexNeighbours& neighbours,
                                                          std::span<const Vec3> normals) {
    const std::size_t n = neighbours.size();
    // All indices are checked before the parallel loop, which then reads the normals unchecked.
    for (const uint32_t u : neighbours.items) detail::check_index(u, normals.size(), "neighbour_rotations");
    if (n > normals.size()) detail::index_out_of_range("neighbour_rotations", n - 1, normals.size());
    std::unique_ptr<RotationMatrix[]> rotations(new RotationMatrix[neighbours.items.size()]);
    parallel::for_ranges(0, n, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t v = lo; v < hi; ++v) {
            const uint64_t begin = neighbours.offsets[v];
            const uint64_t end = neighbours.offsets[v + 1];
            const Vec3& nv = normals[v];
            // One zero normal, at v or at any neighbour, makes every rotation of v's ring the
            // identity. The ring is thus either wholly rotated or wholly left as it is.
            bool any_zero = is_zero(nv);
            for (uint64_t item = begin; item < end && !any_zero; ++item)
                any_zero = is_zero(normals[neighbours.items[item]]);
            for (uint64_t item = begin; item < end; ++item)
                rotations[item] = any_zero ? kIdentity : minimal_rotation(normals[neighbours.items[item]], nv);
        }
    });
    return rotations;
}

// The mesh cut open along the hard edges, with the source vertex of every cut vertex.
struct CutMesh {
    TriMesh mesh;
    // Runs parallel to mesh.positions; a source vertex appears once for each fan of triangles that
    // the cuts separate around it.
    std::vector<uint32_t> source;
};

// Starts with every triangle corner on its own and joins corners across each interior edge that is
// not hard; each resulting class becomes one cut vertex. A hard edge that ends inside the surface
// does not split its end vertex, because the fan there still connects round the other side.
CutMesh cut_along_edges(const TriMesh& mesh, std::span<const std::pair<uint32_t, uint32_t>> hard_edges) {
    std::vector<uint64_t> hard_keys;
    hard_keys.reserve(hard_edges.size());
    for (const auto& [a, b] : hard_edges) hard_keys.push_back(edge_keys::undirected(a, b));
    edge_keys::sort_keys(hard_keys);
    auto is_hard = [&](uint32_t a, uint32_t b) {
        return std::binary_search(hard_keys.begin(), hard_keys.end(), edge_keys::undirected(a, b));
    };

    const HalfEdgeOpposites opposites = build_half_edge_opposites(mesh);
    const std::size_t corners = mesh.triangles.size() * 3;
    // The following corner of the same triangle: 3 gives 4, and 5 wraps back to 3.
    auto next_corner = [](uint32_t c) { return c - c % 3 + (c % 3 == 2 ? 0 : c % 3 + 1); };
    DisjointSets classes(corners);
    for (uint32_t h = 0; h < corners; ++h) {
        const uint32_t o = opposites.opposite[h];
        // Boundary half-edges have nothing to join, and each interior pair is handled once, from
        // its lower half-edge.
        if (o == kNone || o < h) continue;
        const auto [a, b] = half_edge_endpoints(mesh, h);
        if (is_hard(a, b)) continue;
        // Opposite half-edges run in opposite directions, so the start of h meets the end of o,
        // and the end of h meets the start of o.
        classes.unite(h, next_corner(o));
        classes.unite(next_corner(h), o);
    }

    CutMesh cut;
    cut.mesh.triangles.resize(mesh.triangles.size());
    // Indexed by class root. Cut vertices are numbered in the order their first corner appears,
    // and a source vertex that no triangle uses gets no cut vertex.
    std::vector<uint32_t> class_vertex(corners, kNone);
    for (uint32_t c = 0; c < corners; ++c) {
        const uint32_t root = classes.find(c);
        if (class_vertex[root] == kNone) {
            const uint32_t source = mesh.triangles[c / 3][c % 3];
            class_vertex[root] = static_cast<uint32_t>(cut.mesh.positions.size());
            cut.mesh.positions.push_back(mesh.positions[source]);
            cut.source.push_back(source);
        }
        cut.mesh.triangles[c / 3][c % 3] = class_vertex[root];
    }
    return cut;
}

}  // namespace

// Shortest rotation taking unit vector a to unit vector b. The quaternion (1 + cos t, a x b), once
// normalised, is the one of angle t, so no trigonometric call is needed. For a = x and b = y it is
// (1, 0, 0, 1) / sqrt(2), a quarter turn about z.
RotationMatrix minimal_rotation(const Vec3& a, const Vec3& b) {
    const double d = dot(a, b);
    if (d > 0.9999999999999996) return kIdentity;
    // For opposite vectors both 1 + d and the cross product vanish and leave no axis. Any axis
    // perpendicular to a will do, and the nearly zero scalar part makes the rotation a half turn.
    if (d < -0.9999999999999996) {
        const Vec3 axis = basis_second(a);
        return rotation_from_quaternion(6.123233995736766e-17, axis.x, axis.y, axis.z);
    }
    const Vec3 c = cross(a, b);
    const double w = 1.0 + d;
    const double length = std::sqrt(w * w + squared_norm(c));
    return rotation_from_quaternion(w / length, c.x / length, c.y / length, c.z / length);
}

// Carries the tensor along with the rotation: the value of the result along R x is the value of t
// along x. The input must be symmetric, as only the upper half is computed.
CurvatureTensor rotate_tensor(const RotationMatrix& r, const CurvatureTensor& t) {
    // m = R T, then m R^T.
    CurvatureTensor m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = r[3 * i] * t[j] + r[3 * i + 1] * t[3 + j] + r[3 * i + 2] * t[6 + j];
    // The result of a symmetric tensor is symmetric: compute the upper half and mirror it.
    CurvatureTensor out{};
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            out[3 * i + j] = m[3 * i] * r[3 * j] + m[3 * i + 1] * r[3 * j + 1] + m[3 * i + 2] * r[3 * j + 2];
            out[3 * j + i] = out[3 * i + j];
        }
    return out;
}

std::vector<RotationMatrix> neighbour_rotations(const VertexNeighbours& neighbours, std::span<const Vec3> normals) {
    const std::unique_ptr<RotationMatrix[]> rotations = rotations_of_neighbours(neighbours, normals);
    return std::vector<RotationMatrix>(rotations.get(), rotations.get() + neighbours.items.size());
}

// Fits one tensor per triangle by least squares and spreads it over the three corners by area. The
// loop is serial because triangles that share a vertex add to the same entry.
std::vector<CurvatureTensor> vertex_curvature_tensors(const TriMesh& mesh, std::span<const Vec3> normals,
                                                      std::span<const double> weights) {
    const std::size_t n = mesh.positions.size();
    if (normals.size() < n || weights.size() < n)
        detail::index_out_of_range("vertex_curvature_tensors", n, std::min(normals.size(), weights.size()));
    detail::check_triangle_indices(mesh, "vertex_curvature_tensors");
    std::vector<CurvatureTensor> tensors(n, CurvatureTensor{});
    for (const Triangle& tri : mesh.triangles) {
        const Vec3& p0 = mesh.positions[tri[0]];
        const Vec3& p1 = mesh.positions[tri[1]];
        const Vec3& p2 = mesh.positions[tri[2]];
        const Vec3 e0 = p2 - p1;
        const Vec3 e1 = p0 - p2;
        const Vec3 e2 = p1 - p0;
        const Vec3 face = cross(e0, e1);
        const double inv_e0 = 1.0 / norm(e0);
        const double inv_face = 1.0 / norm(face);
        // Drops triangles without a usable frame: a zero edge or area gives an infinite inverse,
        // an overflowing length gives a zero inverse, and NaN fails as well.
        if (!(std::isfinite(inv_e0) && inv_e0 > 0.0 && std::isfinite(inv_face) && inv_face > 0.0)) continue;
        const Vec3 u = e0 * inv_e0;
        const Vec3 f = face * inv_face;
        const Vec3 v = cross(f, u);

        const Vec3& m0 = normals[tri[0]];
        const Vec3& m1 = normals[tri[1]];
        const Vec3& m2 = normals[tri[2]];
        // Each edge is paired with the change of normal in the same direction, end minus start; a
        // mismatch would flip the sign of that edge's curvature.
        const std::array<std::pair<Vec3, Vec3>, 3> pairs{{{e0, m2 - m1}, {e1, m0 - m2}, {e2, m1 - m0}}};
        double saa = 0, sab = 0, sbb = 0, sac = 0, sadbc = 0, sbd = 0;
        for (const auto& [e, dm] : pairs) {
            // In the (u, v) frame each edge asks for L a + M b = c and M a + N b = d: six
            // equations for three unknowns, summed here into the normal equations.
            const double a = dot(e, u), b = dot(e, v), c = dot(dm, u), d = dot(dm, v);
            saa += a * a;
            sab += a * b;
            sbb += b * b;
            sac += a * c;
            sadbc += a * d + b * c;
            sbd += b * d;
        }
        // Normal equations [[saa, sab, 0], [sab, saa + sbb, sab], [0, sab, sbb]] (L, M, N) = rhs,
        // solved by Cramer's rule.
        const double m00 = saa, m01 = sab, m11 = saa + sbb, m12 = sab, m22 = sbb;
        const double det = m00 * (m11 * m22 - m12 * m12) - m01 * (m01 * m22);
        // Written as a negation so that a NaN determinant is skipped along with one too small to
        // divide by.
        if (!(std::fabs(det) >= 1e-300)) continue;
        const double r0 = sac, r1 = sadbc, r2 = sbd;
        const double det_l = r0 * (m11 * m22 - m12 * m12) - m01 * (r1 * m22 - m12 * r2);
        const double det_m = m00 * (r1 * m22 - m12 * r2) - r0 * (m01 * m22);
        const double det_n = m00 * (m11 * r2 - r1 * m12) - m01 * (m01 * r2) + r0 * (m01 * m12);
        // On a sphere of radius 2 with outward normals every normal change is half its edge, so L
        // = N = 0.5 and M = 0: convex shapes come out positive.
        const double l = det_l / det, m = det_m / det, nn = det_n / det;

        CurvatureTensor s{};
        const std::array<double, 3> uu{u.x, u.y, u.z}, vv{v.x, v.y, v.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                s[3 * i + j] = l * uu[i] * uu[j] + m * (uu[i] * vv[j] + vv[i] * uu[j]) + nn * vv[i] * vv[j];

        // A third of the triangle's area. When a vertex weight is the sum of such thirds, the
        // factors share / w add up to 1 and the vertex gets an area-weighted mean.
        const double share = norm(cross(p1 - p0, p2 - p0)) / 6.0;
        for (int c = 0; c < 3; ++c) {
            const double w = weights[tri[c]];
            if (!(w > 0.0)) continue;
            add_scaled(tensors[tri[c]], share / w, s);
        }
    }
    return tensors;
}

std::vector<CurvatureTensor> smooth_curvature_tensors(std::vector<CurvatureTensor> tensors,
                                                      const VertexNeighbours& neighbours,
                                                      std::span<const Vec3> normals, std::span<const double> weights,
                                                      uint64_t passes) {
    // With no passes the tensors go back untouched, before any of the size checks.
    if (passes == 0 || tensors.empty()) return tensors;
    const std::size_t n = tensors.size();
    if (neighbours.size() != n || weights.size() < n)
        detail::index_out_of_range("smooth_curvature_tensors", neighbours.size(), n);
    for (const uint32_t u : neighbours.items) detail::check_index(u, n, "smooth_curvature_tensors");
    // The normals stay fixed through the passes, so one set of rotations serves them all.
    const std::unique_ptr<RotationMatrix[]> rotations = rotations_of_neighbours(neighbours, normals);
    // The passes go back and forth between the list and a second one that is
    // not cleared first (every pass writes all of it); an odd count leaves
    // the result in the second, which is copied back on the pool.
    const std::unique_ptr<CurvatureTensor[]> spare(new CurvatureTensor[n]);
    CurvatureTensor* current = tensors.data();
    CurvatureTensor* next = spare.get();
    for (uint64_t pass = 0; pass < passes; ++pass) {
        smoothing_pass(current, next, n, neighbours, rotations.get(), weights);
        std::swap(current, next);
    }
    if (current != tensors.data())
        parallel::for_ranges(0, n, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
            std::copy(current + lo, current + hi, tensors.data() + lo);
        });
    return tensors;
}

std::vector<CurvatureTensor> vertex_curvature_field(const TriMesh& mesh, std::span<const Vec3> normals,
                                                    std::span<const double> weights,
                                                    const VertexNeighbours& neighbours,
                                                    std::span<const std::pair<uint32_t, uint32_t>> hard_edges,
                                                    uint64_t passes) {
    if (hard_edges.empty() || mesh.triangles.empty())
        return smooth_curvature_tensors(vertex_curvature_tensors(mesh, normals, weights), neighbours, normals,
                                        weights, passes);

    const std::size_t n = mesh.positions.size();
    if (normals.size() < n) detail::index_out_of_range("vertex_curvature_field", n, normals.size());
    detail::check_triangle_indices(mesh, "vertex_curvature_field");
    const CutMesh cut = cut_along_edges(mesh, hard_edges);
    // Normals and areas are taken afresh from the cut mesh, so a copy of a vertex is influenced
    // only by triangles on its own side of the hard edges.
    const std::vector<Vec3> cut_normals = vertex_normals(cut.mesh);
    const std::vector<double> cut_areas = vertex_areas(cut.mesh);
    const MeshTopology cut_topology = build_topology(cut.mesh);
    const std::vector<CurvatureTensor> cut_tensors =
        smooth_curvature_tensors(vertex_curvature_tensors(cut.mesh, cut_normals, cut_areas), cut_topology.neighbours,
                                 cut_normals, cut_areas, passes);

    std::vector<CurvatureTensor> tensors(n, CurvatureTensor{});
    std::vector<double> total(n, 0.0);
    for (std::size_t j = 0; j < cut.source.size(); ++j) {
        const double a = cut_areas[j];
        if (!(a > 0.0)) continue;
        const uint32_t o = cut.source[j];
        const RotationMatrix r = (is_zero(cut_normals[j]) || is_zero(normals[o]))
                                     ? kIdentity
                                     : minimal_rotation(cut_normals[j], normals[o]);
        // Each copy is turned from its own normal to the normal of the whole vertex before the
        // sum. Copies with areas 1 and 3 give (T1 + 3 T2) / 4 after the division below.
        add_scaled(tensors[o], a, rotate_tensor(r, cut_tensors[j]));
        total[o] += a;
    }
    // Vertices without a copy of positive area keep the zero tensor.
    for (std::size_t v = 0; v < n; ++v) {
        if (total[v] > 0.0)
            for (double& x : tensors[v]) x /= total[v];
    }
    return tensors;
}

CurvatureFrames principal_curvatures(std::span<const CurvatureTensor> tensors, std::span<const Vec3> normals) {
    const std::size_t n = tensors.size();
    if (normals.size() < n) detail::index_out_of_range("principal_curvatures", n, normals.size());
    CurvatureFrames frames;
    frames.k1.assign(n, 0.0);
    frames.k2.assign(n, 0.0);
    frames.d1.assign(n, Vec3{});
    frames.d2.assign(n, Vec3{});
    parallel::for_ranges(0, n, kVertexGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const Vec3& nv = normals[i];
            // Without a normal there is no tangent plane, so curvatures and directions stay zero.
            if (is_zero(nv)) continue;
            const CurvatureTensor& t = tensors[i];
            const Vec3 v = basis_second(nv);
            const Vec3 u = cross(nv, v);
            const double tvv = bilinear(t, v, v);
            const double tuu = bilinear(t, u, u);
            const double tuv = bilinear(t, u, v);
            // The curvature along cos(t/2) v + sin(t/2) u is greatest at this angle t, so ka is
            // the larger signed value. With tvv = 1, tuu = 3 and tuv = 0, t is pi, the direction
            // is u and ka is 3. When all directions curve alike, t is 0 and v is taken.
            const double theta = std::atan2(2.0 * tuv, tvv - tuu);
            const double c = std::cos(theta / 2.0);
            const double s = std::sin(theta / 2.0);
            const Vec3 da = c * v + s * u;
            const double ka = s * s * tuu + 2.0 * s * c * tuv + c * c * tvv;
            // The two principal curvatures add up to the trace, which spares a second evaluation.
            const double kb = tvv + tuu - ka;
            Vec3 d1;
            // k1 is the curvature of larger magnitude, whatever its sign: ka = 1 and kb = -4 give
            // k1 = -4, with d1 turned a quarter about the normal. On a tie ka stays first.
            if (std::fabs(ka) < std::fabs(kb)) {
                frames.k1[i] = kb;
                frames.k2[i] = ka;
                d1 = cross(nv, da);
            } else {
                frames.k1[i] = ka;
                frames.k2[i] = kb;
                d1 = da;
            }
            frames.d1[i] = d1;
            // Makes d1, d2 and the normal a right-handed frame.
            frames.d2[i] = cross(nv, d1);
        }
    });
    return frames;
}

// Measures how strongly the two curvatures differ, from 0 where they are nearly equal to about 1
// where one vanishes or their signs differ. A positive epsilon keeps flat vertices from dividing
// zero by zero.
std::vector<double> curvature_bend(const CurvatureFrames& frames, double epsilon) {
    const std::size_t n = std::min(frames.k1.size(), frames.k2.size());
    std::vector<double> bend(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double k1 = frames.k1[i], k2 = frames.k2[i];
        const double ratio = std::fabs(k1 - k2) / (std::fabs(k1) + std::fabs(k2) + epsilon);
        // Ratios up to 0.1 count as no preferred direction and the rest is stretched back to reach
        // 1. Curvatures 4 and 1 give a ratio of 0.6 and a bend of about 0.56.
        const double value = std::fmax(ratio - 0.1, 0.0) / 0.9;  // fmax drops a NaN ratio
        bend[i] = std::isnan(value) ? 0.0 : value;
    }
    return bend;
}

}  // namespace quorvane
