// Two measures of a polygon mesh against a triangle mesh. The orientation check
// lists the faces of an output PolyMesh that are degenerate or face the other
// way from the surface they stand for (the quad-layout attempt counts them; the
// finishing passes pick the faces to untangle). The distance report samples
// points on the triangle mesh in proportion to area from a seeded SplitMix64
// stream, measures their distance to the polygon mesh and reports quantiles in
// percent of the triangle mesh's size, with figures on the spread of the polygon
// mesh's edge lengths (level placement reports them).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "spatial/bvh.hpp"

namespace quorvane {

// Distances are in percent of D, the bounding-box diagonal of the sampled
// mesh's positions (at least the smallest normal double; +inf without
// positions).
struct DistanceReport {
    uint64_t sample_count = 0;         // samples asked for
    double p99 = 0.0;                  // 0.99 quantile of the sample distances (NaN without samples)
    double p50 = 0.0;                  // median of the sample distances
    double p999 = 0.0;                 // 0.999 quantile of the sample distances
    uint64_t stretched = 0;            // distinct edges longer than 4 x the median edge length
    double longest_over_median = 0.0;  // longest edge length / median edge length
    double median_edge_percent = 0.0;  // median edge length x 100 / D
};

// One sample's distance (percent of D) and the polygon face nearest to it.
struct FaceDistance {
    double distance = 0.0;
    uint32_t face = 0;
};

struct EdgeLengthSpread {
    uint64_t stretched = 0;            // distinct edges longer than 4 x median (strictly)
    double median = 0.0;               // element floor(n / 2) of the sorted lengths
    double longest_over_median = 0.0;  // +inf when the median is 0
};

// Running area sums of a range of triangles and their total (the last sum).
struct CumulativeAreas {
    std::vector<double> running;
    double total = 0.0;
};

struct GroupedDistanceReport {
    DistanceReport overall;
    std::vector<double> group_p99;  // per group, in group order; 0 for a group without samples
};

// Faces of `mesh` that are degenerate or face away from the reference,
// ascending. `reference_bvh` is build_tri_mesh_bvh of `reference`. The length
// that makes a face degenerate is the reference's bounding-box diagonal (the
// mesh's own when the reference has no positions).
std::vector<uint32_t> flipped_faces(const TriMesh& reference, const Bvh& reference_bvh, const PolyMesh& mesh);

uint64_t count_flipped_faces(const TriMesh& reference, const Bvh& reference_bvh, const PolyMesh& mesh);

// Appends to `out` every face of `mesh`, in order, whose area vector is below
// 1e-12 x length^2 (degenerate) or that faces away from the reference: judged
// by the reference triangles within the face's radius of its centroid when
// there are any (one facing its way clears it), else by the nearest one.
void check_face_orientation(const TriMesh& reference, const Bvh& reference_bvh, const PolyMesh& mesh,
                            double length, std::vector<uint32_t>& out);

// `count` area-proportional points on the mesh from one SplitMix64 state that
// starts at `seed`; empty when the mesh has no area.
std::vector<Vec3> sample_surface_points(const TriMesh& mesh, uint64_t count, uint64_t seed);

// Running sums of the areas of triangles [begin, end).
CumulativeAreas cumulative_triangle_areas(const TriMesh& mesh, uint32_t begin, uint32_t end);

// Per sample point, in sample order: its distance to the fan-triangulated
// target and the target face nearest to it. The queries run on the pool.
std::vector<FaceDistance> sample_distances_to_poly_mesh(const TriMesh& mesh, const PolyMesh& target,
                                                        uint64_t count, uint64_t seed);

// The sample distances, ascending in the IEEE total order.
std::vector<double> sorted_sample_distances(const TriMesh& mesh, const PolyMesh& target, uint64_t count,
                                            uint64_t seed);

// Spread of the lengths of the target's distinct edges; (0, 0, 0) without edges.
EdgeLengthSpread poly_edge_length_spread(const PolyMesh& target);

// The report from ascending distances: quantiles (NaN without distances), the
// target's edge spread and its median edge in percent of D of `positions`.
DistanceReport distance_quantiles(std::span<const Vec3> positions, const PolyMesh& target, uint64_t sample_count,
                                  std::span<const double> sorted_distances);

DistanceReport distance_report(const TriMesh& mesh, const PolyMesh& target, uint64_t count, uint64_t seed);

// The report and, per group of target faces, the 0.99 quantile of the samples
// whose nearest face is in the group. `groups` has an entry below
// `group_count` for every target face.
GroupedDistanceReport grouped_distance_report(const TriMesh& mesh, const PolyMesh& target, uint64_t count,
                                              uint64_t seed, std::span<const uint32_t> groups,
                                              uint64_t group_count);

// The 0.99 quantile of one group's distances; 0 when there are none.
double group_p99(std::vector<double> distances);

}  // namespace quorvane
