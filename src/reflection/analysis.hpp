// The vocabulary of the reflection check and its repair (parameters, fault
// kinds, the fault record and its parts) and the analysis of a polygon mesh
// that every fault test reads: its undirected edges with the faces that use
// them, boundary and crease marks, the neighbours and faces of every vertex, a
// unit normal per face and whether the faces are consistently oriented.
//
// The check (reflection/check) builds one analysis per mesh; the repair
// (reflection/repair) builds one working analysis and changes its positions,
// face normals and crease marks in place. Every list is a flat offset-and-list
// array, so the tests look neighbours up by index and edges by binary search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvane {

// Degrees to radians and back, as the check converts angles.
inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;

// The parameters of one check.
struct ReflectionParams {
    double planarity = 0.002;     // corner distance off the plane of an n-gon (5+ corners), share of its outer radius
    double angle_limit = 1.0;     // degrees: largest bend between normals, lines and planes
    double thin_fraction = 0.15;  // a fan below this share of the mean fan area is thin
    double crease_weight = 0.999; // a listed edge is a crease from this weight on
};

// A listed crease edge with its weight; the order of a and b does not matter.
struct WeightedCrease {
    uint32_t a = 0;
    uint32_t b = 0;
    double weight = 0.0;

    friend bool operator==(const WeightedCrease&, const WeightedCrease&) = default;
};

enum class FaultKind : uint8_t {
    DegenerateFace = 0,
    FoldedCorner = 1,
    NonPlanarFace = 2,
    BentIrregularFace = 3,
    BentPole = 4,
    ThinCorner = 5,
};
inline constexpr std::size_t kFaultKindCount = 6;

// Subjects of a fault and tags of its parts.
inline constexpr uint8_t kFaceSubject = 0;
inline constexpr uint8_t kVertexSubject = 1;
inline constexpr uint8_t kCornerPart = 0;
inline constexpr uint8_t kSidePart = 1;

// A corner (tag 0) or a side (tag 1) of a face, by its position in the face's
// vertex list; side i runs from corner i to corner (i + 1) mod n.
struct FaultPart {
    uint8_t tag = kCornerPart;
    uint32_t index = 0;

    friend bool operator==(const FaultPart&, const FaultPart&) = default;
};

// One fault of a face (subject 0) or of a pole vertex (subject 1).
struct ReflectionFault {
    std::vector<FaultPart> parts;
    uint8_t subject = kFaceSubject;
    uint32_t id = 0;            // face or vertex index
    std::size_t size = 0;       // corner count of the face, or valence of the vertex
    std::size_t offending = 0;  // as the kind says
    double value = 0.0;         // as the kind says
    Vec3 centre;                // face centroid, or the vertex position
    Vec3 normal;                // unit normal of the face, or the averaged normal at the vertex
    double inner_radius = 0.0;
    double outer_radius = 0.0;
    FaultKind kind = FaultKind::DegenerateFace;

    friend bool operator==(const ReflectionFault&, const ReflectionFault&) = default;
};

// The analysis of a mesh. It borrows the mesh's faces and reads its positions
// until a repair first moves a vertex (own_positions), and lives no longer than
// the mesh.
struct ReflectionAnalysis {
    std::vector<std::array<uint32_t, 2>> edges;  // every undirected edge once, (smaller, larger), ascending
    std::vector<uint32_t> edge_face_starts;      // edges + 1 entries
    std::vector<uint32_t> edge_face_list;        // faces of each edge, ascending (a face using it twice twice)
    std::vector<uint8_t> edge_marks;             // 1: a boundary edge or a crease
    std::vector<uint32_t> neighbour_starts;      // vertices + 1 entries
    std::vector<uint32_t> neighbour_list;        // distinct neighbours of each vertex, ascending
    std::vector<uint32_t> vertex_face_starts;    // vertices + 1 entries
    std::vector<uint32_t> vertex_face_list;      // faces around each vertex, ascending, each once
    std::vector<uint8_t> on_boundary;            // 1: the vertex ends a boundary edge
    std::vector<uint32_t> crease_counts;         // crease edges at each vertex
    std::vector<std::optional<Vec3>> face_normals;
    const std::vector<Vec3>* borrowed_positions = nullptr;
    std::vector<Vec3> owned_positions;
    bool owns_positions = false;
    const std::vector<std::vector<uint32_t>>* faces = nullptr;
    bool consistently_oriented = true;
    // The size of the mesh (the largest side of its bounding box), which the
    // tests for vanishing lengths and areas are relative to.
    double length_scale = 0.0;

    std::span<const Vec3> positions() const {
        return owns_positions ? std::span<const Vec3>(owned_positions) : std::span<const Vec3>(*borrowed_positions);
    }
    std::size_t vertex_count() const { return positions().size(); }
    std::size_t face_count() const { return faces->size(); }
    std::span<const uint32_t> face(std::size_t f) const { return (*faces)[f]; }

    // The positions, made the analysis's own on the first call.
    std::vector<Vec3>& own_positions();

    // Lengths and areas at or below these count as vanishing: the given
    // absolute floors scaled by the mesh size (and its square).
    double length_floor(double relative) const { return relative * length_scale; }
    double area_floor(double relative) const { return relative * length_scale * length_scale; }
};

// The largest side of the bounding box of the points (0 for none); points that
// are not finite are skipped.
double mesh_length_scale(std::span<const Vec3> points);

// The analysis of the mesh (borrowed) with its creases; never fails on a mesh
// whose corners name existing vertices.
ReflectionAnalysis analyse_for_reflection(const PolyMesh& mesh, std::span<const WeightedCrease> creases,
                                          double crease_weight);
// The same over positions and faces kept apart (both borrowed).
ReflectionAnalysis analyse_for_reflection(const std::vector<Vec3>& positions,
                                          const std::vector<std::vector<uint32_t>>& faces,
                                          std::span<const WeightedCrease> creases, double crease_weight);

// The Newell vector of the corners in order (twice the area vector of a planar
// polygon).
Vec3 newell_vector(std::span<const Vec3> positions, std::span<const uint32_t> face);
// The same over corner positions given in order.
Vec3 newell_vector(std::span<const Vec3> corners);

// The unit Newell normal of a face, or none when its Newell vector is not
// longer than `floor` (faces of fewer than three corners give none).
std::optional<Vec3> face_unit_normal(std::span<const Vec3> positions, std::span<const uint32_t> face, double floor);

// The floor of face_unit_normal for an analysed mesh: 1e-12 of its size squared.
double newell_floor(const ReflectionAnalysis& analysis);

// 0 followed by the running sums of the counts.
std::vector<uint32_t> prefix_offsets(std::span<const uint32_t> counts);

// The index of the edge {a, b} in `edges`, or none.
std::optional<std::size_t> find_edge(const ReflectionAnalysis& analysis, uint32_t a, uint32_t b);

// The faces of the edge {a, b}; empty when the pair is no edge.
std::span<const uint32_t> faces_of_edge(const ReflectionAnalysis& analysis, uint32_t a, uint32_t b);
std::span<const uint32_t> faces_of_edge_index(const ReflectionAnalysis& analysis, std::size_t edge);

std::span<const uint32_t> vertex_neighbours(const ReflectionAnalysis& analysis, uint32_t v);
std::span<const uint32_t> vertex_faces(const ReflectionAnalysis& analysis, uint32_t v);

}  // namespace quorvane
