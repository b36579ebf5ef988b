// EditableMesh: the triangle mesh that preprocessing edits in place. It is a
// copy of a TriMesh with per-vertex incident-triangle lists, feature-corner
// flags and the set of feature edges, so that edge flips, splits and collapses
// cost time in the size of the neighbourhood they touch. Decimation, isotropic
// remeshing (with its smoothing and sliver repair) and the imprint of drawn
// curves edit it; the conversion back to a TriMesh compacts it.
//
// Storage is never compacted while editing: a removed triangle keeps its slot
// with kNone in all three corners, and a merged vertex stays as a vertex with
// an empty incident list. The three operations do not check their
// preconditions; callers ask the matching test in preprocess/validity.hpp
// first. check_editable_mesh verifies every invariant the operations keep.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "math/vec3.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// A short list of 32-bit indices with room for a vertex's usual fan in place;
// a longer list moves to the heap once and stays there, so editing a mesh does
// not allocate per operation.
class IndexList {
public:
    static constexpr uint32_t kInline = 10;

    IndexList() = default;

    uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint32_t* data() const { return spilled_ ? heap_.data() : inline_; }
    uint32_t* data() { return spilled_ ? heap_.data() : inline_; }
    const uint32_t* begin() const { return data(); }
    const uint32_t* end() const { return data() + size_; }
    uint32_t operator[](uint32_t i) const {
        assert(i < size_);
        return data()[i];
    }

    void push_back(uint32_t value) {
        if (!spilled_) {
            if (size_ < kInline) {
                inline_[size_++] = value;
                return;
            }
            heap_.reserve(2 * kInline);
            heap_.assign(inline_, inline_ + size_);
            spilled_ = true;
        }
        heap_.push_back(value);
        ++size_;
    }

    // Removes the first entry equal to `value`, keeping the order of the rest;
    // false when there is none.
    bool remove(uint32_t value) {
        uint32_t* items = data();
        uint32_t* found = std::find(items, items + size_, value);
        if (found == items + size_) return false;
        std::copy(found + 1, items + size_, found);
        --size_;
        if (spilled_) heap_.pop_back();
        return true;
    }

    bool contains(uint32_t value) const { return std::find(begin(), end(), value) != end(); }

    void clear() {
        size_ = 0;
        if (spilled_) heap_.clear();
    }

private:
    uint32_t size_ = 0;
    bool spilled_ = false;
    uint32_t inline_[kInline] = {};
    std::vector<uint32_t> heap_;
};

struct EditableMesh {
    std::vector<Vec3> positions;          // a split appends; nothing is taken away
    std::vector<Triangle> triangles;      // a removed triangle holds kNone in all three corners
    std::vector<IndexList> incident;      // per vertex: the live triangles that use it
    std::vector<uint8_t> corner_flags;    // per vertex: 1 = feature corner
    EdgeKeySet features;                  // feature edges as (smaller, larger) pairs
    uint64_t live_triangles = 0;          // triangles not removed
};

// The compacted mesh and its feature edges in the new numbering, sorted.
struct MeshWithFeatures {
    TriMesh mesh;
    std::vector<VertexPair> features;
};

// Copies the mesh, lists every triangle at its corners in index and corner
// order, stores the feature pairs and classifies every vertex. Triangles are
// not checked; a corner index beyond the vertices throws std::out_of_range.
EditableMesh build_editable_mesh(const TriMesh& mesh, std::span<const VertexPair> feature_edges);

// Live triangles in index order, vertices renumbered in order of first use;
// feature pairs whose two ends survive, mapped and sorted ascending.
MeshWithFeatures editable_mesh_to_tri_mesh(EditableMesh&& mesh);

// The live part of `mesh` as a mesh of its own: live triangles in index order,
// vertices renumbered in order of first use, incident lists rebuilt in
// triangle and corner order, corner flags carried over and the feature pairs
// whose two ends survive. Long edits leave most slots dead; later passes then
// walk only what is alive.
EditableMesh compact_editable_mesh(const EditableMesh& mesh);

// Verifies every invariant the operations keep (list sizes, each live
// triangle listed once per corner use and nowhere else, removed triangles
// fully marked and unlisted, the live count, feature pairs in range). Returns
// the first fault found, or nothing.
std::optional<std::string> check_editable_mesh(const EditableMesh& mesh);

// --- queries (none changes the mesh; any number of threads may call them at
// once while no operation runs)

inline bool triangle_has(const Triangle& t, uint32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// The corner of t that is neither a nor b, or kNone.
inline uint32_t third_corner(const Triangle& t, uint32_t a, uint32_t b) {
    for (const uint32_t c : t)
        if (c != a && c != b) return c;
    return kNone;
}

// Half the cross product (p1 - p0) x (p2 - p0) at the current positions.
Vec3 area_vector(const EditableMesh& mesh, const Triangle& corners);

// The normalised sum of the area vectors around v (zero when none or when it
// cannot be normalised).
Vec3 vertex_normal(const EditableMesh& mesh, uint32_t v);

// Neighbours of v in order of first sight over incident[v] and each triangle's
// corners. The second form fills `out` (cleared first) without allocating once
// it has grown.
std::vector<uint32_t> vertex_neighbours(const EditableMesh& mesh, uint32_t v);
void vertex_neighbours(const EditableMesh& mesh, uint32_t v, std::vector<uint32_t>& out);
uint32_t neighbour_count(const EditableMesh& mesh, uint32_t v);

// A vertex whose neighbours are as many as its triangles (a closed fan).
bool is_interior_vertex(const EditableMesh& mesh, uint32_t v);

inline bool is_feature_edge(const EditableMesh& mesh, uint32_t a, uint32_t b) { return mesh.features.contains(a, b); }

// The neighbours w of v with {v, w} a feature edge, in neighbour order.
std::vector<uint32_t> feature_neighbours(const EditableMesh& mesh, uint32_t v);
void feature_neighbours(const EditableMesh& mesh, uint32_t v, std::vector<uint32_t>& out);
uint32_t feature_degree(const EditableMesh& mesh, uint32_t v);

// True when some live triangle has both a and b as corners.
inline bool has_edge(const EditableMesh& mesh, uint32_t a, uint32_t b) {
    for (const uint32_t t : mesh.incident[a])
        if (triangle_has(mesh.triangles[t], b)) return true;
    return false;
}

// Every edge of a live triangle once, as (smaller, larger), sorted ascending.
std::vector<VertexPair> unique_edges(const EditableMesh& mesh);

// Smallest corner angle in radians (a zero edge gives pi/2 at its ends; NaN
// angles are skipped; +inf when all three are NaN).
double smallest_angle(const EditableMesh& mesh, const Triangle& corners);

// Sets corner_flags[v]: 1 where a feature line ends, branches or turns by
// more than about 45.6 degrees (or has a zero-length segment), else 0.
void classify_corner(EditableMesh& mesh, uint32_t v);

// --- operations (no checks of their own)

// Replaces the two triangles on edge (a, b) by the two on the other diagonal,
// orientation kept, in the same slots.
void flip_edge(EditableMesh& mesh, uint32_t a, uint32_t b);

// Puts a new vertex at `point` on edge (a, b), splitting every triangle on the
// edge in two; a feature edge becomes two. Returns the new vertex.
uint32_t split_edge(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point);

// Merges a into b and moves b to `point`; the triangles on the edge are removed
// and a's feature edges move to b.
void collapse_edge(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point);

namespace detail {
// Throws std::logic_error naming the first fault when the mesh is not
// consistent. The editing passes call it in debug builds.
void expect_consistent(const EditableMesh& mesh, const char* after);
}  // namespace detail

}  // namespace quorvane
