// Readers of the caller's flat arrays at the C boundary: the triangle mesh with
// its optional corner map, the extra inputs of a remesh (curves, asked poles,
// painted weights, face groups, hard edges given as vertex pairs and chained
// into curves), and the chunk readers the other creators share. The C shims in
// src/lib call them; a refusal is a plain message that the creator hands out
// unchanged as its error text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/remesh_inputs.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// A read value, or the message that refuses the caller's arrays.
template <class T>
using ReadResult = std::expected<T, std::string>;

// The largest meshes the readers take: every vertex and every half-edge (three
// per triangle) needs a 32-bit index below kNone.
inline constexpr uint64_t kMostVertices = uint64_t{kNone} - 1;
inline constexpr uint64_t kMostTriangles = (uint64_t{kNone} - 1) / 3;

// The caller's triangle mesh: 3n floats of positions and 3t indices, each a
// vertex index, or with a corner map a corner index that the map turns into a
// vertex. Refuses missing arrays, counts above the two limits and indices out
// of range, in triangle order; everything else (no triangles, non-finite
// coordinates, degenerate triangles) is left to validate_tri_mesh.
ReadResult<TriMesh> read_triangle_mesh(const float* positions, uint64_t vertex_count, const uint32_t* triangles,
                                       uint64_t triangle_count, const uint32_t* corner_map, uint64_t corner_count);

// The caller's curves: curve i takes the next points_per_curve[i] points; its
// option byte (0 without option bytes) gives closed (bit 0), sharp (bit 1) and
// unlocked (bit 2). No curves unless both arrays are given and the count is
// positive.
std::vector<CurveRecord> read_curves(const float* points, const uint32_t* points_per_curve, const uint8_t* options,
                                     uint64_t curve_count);

// The caller's poles in order; only valences 3 and 5 are accepted. No poles
// unless both arrays are given and the count is positive.
ReadResult<std::vector<AskedPole>> read_poles(const float* positions, const uint8_t* valences, uint64_t pole_count);

// The painted weights, one per vertex, widened; none without the array. A
// weight that is not a finite number is refused: it would poison the sizes of
// the whole run.
ReadResult<std::optional<std::vector<double>>> read_painted_weights(const float* weights, uint64_t vertex_count);

// The face groups, one per triangle, viewed in place; none without the array.
std::optional<std::span<const uint32_t>> read_face_groups(const uint32_t* groups, uint64_t triangle_count);

// One chain of given hard edges: its vertices in order; a closed chain's last
// vertex joins its first.
struct HardEdgeChain {
    std::vector<uint32_t> vertices;
    bool closed = false;

    friend bool operator==(const HardEdgeChain&, const HardEdgeChain&) = default;
};

// The given vertex pairs (2 × pair_count indices) chained into paths: open
// chains run between ends and junctions (vertices not on exactly two pairs),
// a loop without junctions becomes one closed chain starting at its smallest
// vertex, and every distinct edge lies on exactly one chain. Refuses a pair
// that repeats a vertex or names one not below vertex_count.
ReadResult<std::vector<HardEdgeChain>> chain_hard_edges(const uint32_t* pairs, uint64_t pair_count,
                                                        uint64_t vertex_count);

// The given hard edges as curve records (sharp and unlocked, points from the
// mesh), to be appended after the caller's curves. None without the array.
ReadResult<std::vector<CurveRecord>> read_hard_edge_curves(const uint32_t* pairs, uint64_t pair_count,
                                                           const TriMesh& mesh);

// --- chunk readers: `count` chunks of a fixed stride each. A null array reads
// as no chunks; callers check for missing arrays themselves.

// Points from 3 floats each, widened.
std::vector<Vec3> read_point_triples(const float* values, uint64_t count);

// Triangles from 3 indices each, not validated.
std::vector<Triangle> read_index_triples(const uint32_t* values, uint64_t count);

// One index list of `width` entries per chunk.
std::vector<std::vector<uint32_t>> read_index_rows(const uint32_t* values, uint64_t count, uint32_t width);

// Three (u, v) pairs per triangle from 6 floats each, widened.
using UvTriple = std::array<std::array<double, 2>, 3>;
std::vector<UvTriple> read_texture_triples(const float* values, uint64_t count);

// A vertex pair with a value (a crease and its weight).
struct WeightedPair {
    std::array<uint32_t, 2> pair{};
    double value = 0.0;

    friend bool operator==(const WeightedPair&, const WeightedPair&) = default;
};

// `count` pairs (2 indices each) with one float each; none when either array
// is missing.
std::vector<WeightedPair> read_weighted_pairs(const uint32_t* pairs, const float* values, uint64_t count);

// Narrowing for outputs: three floats per point, or one per value, in order.
// Nothing is written to a null buffer.
void narrow_points(std::span<const Vec3> points, float* out);
void narrow_values(std::span<const double> values, float* out);

// An owned copy of `count` bytes; empty for a null array.
std::vector<uint8_t> copy_bytes(const uint8_t* bytes, uint64_t count);

// A polygon mesh with weighted crease pairs, as the reflection check and
// repair take it.
struct PolyMeshWithCreases {
    PolyMesh mesh;
    std::vector<WeightedPair> creases;
};

// The caller's polygon mesh: 3n floats of positions, F face sizes cutting the
// K corners into faces in order, and c crease pairs with one value each.
// Refuses missing arrays, counts that 32-bit indices cannot number, a corner
// total that differs from K, corners and crease ends out of range (corners
// first), faces of fewer than three corners and coordinates that are not
// finite, in that order.
ReadResult<PolyMeshWithCreases> read_poly_mesh_with_creases(const float* positions, uint64_t vertex_count,
                                                            const uint32_t* face_sizes, uint64_t face_count,
                                                            const uint32_t* corners, uint64_t corner_count,
                                                            const uint32_t* crease_pairs, const float* crease_values,
                                                            uint64_t crease_count);

}  // namespace quorvane
