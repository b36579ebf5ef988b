/*
 * Turns a triangle piece into a bounding-box polygon mesh and appends polygon faces to a larger
 * face list. The box builder measures the bounds, chooses rows of corner codes and translates each
 * row into vertex indices through one shared corner table, so that neighbouring faces share
 * vertices.
 */
#include "mesh/boxes.hpp"

#include <cmath>
#include <limits>

namespace quorvane {

namespace {

double coordinate(const Vec3& p, uint32_t axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

}  // namespace

std::vector<uint32_t> box_vertices(std::span<const BoxCorner> face, std::optional<uint32_t> flat_axis,
                                   std::array<std::optional<uint32_t>, 8>& table, std::vector<Vec3>& positions,
                                   const Vec3& smallest, const Vec3& largest) {
    std::vector<uint32_t> vertices;
    vertices.reserve(face.size());
    for (BoxCorner code : face) {
        // Both ends of the flat axis collapse to the smallest side: with z flat, codes 4, 5, 7, 6
        // become 0, 1, 3, 2.
        if (flat_axis) code &= ~(BoxCorner{1} << *flat_axis);
        code &= 7u;
        std::optional<uint32_t>& entry = table[code];
        if (!entry) {
            // The index is the size before the append; storing it through the reference lets later
            // faces reuse the corner.
            entry = static_cast<uint32_t>(positions.size());
            positions.push_back({(code & 1u) ? largest.x : smallest.x, (code & 2u) ? largest.y : smallest.y,
                                 (code & 4u) ? largest.z : smallest.z});
        }
        vertices.push_back(*entry);
    }
    return vertices;
}

PolyMesh box_mesh(const TriMesh& piece) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Vec3 smallest{kInf, kInf, kInf};
    Vec3 largest{-kInf, -kInf, -kInf};
    for (const Vec3& p : piece.positions) {
        // fmin and fmax skip a NaN coordinate, so it cannot spoil the bounds.
        smallest = {std::fmin(smallest.x, p.x), std::fmin(smallest.y, p.y), std::fmin(smallest.z, p.z)};
        largest = {std::fmax(largest.x, p.x), std::fmax(largest.y, p.y), std::fmax(largest.z, p.z)};
    }
    const Vec3 extent = largest - smallest;
    const double diagonal = norm(extent);
    const double tolerance = 1e-9 * diagonal;

    std::optional<uint32_t> flat_axis;
    // The comparison includes equality so that coinciding points, with extent and tolerance both
    // 0, count as flat on x.
    for (uint32_t axis = 0; axis < 3 && !flat_axis; ++axis)
        if (coordinate(extent, axis) <= tolerance) flat_axis = axis;

    std::vector<std::array<uint32_t, 4>> rows;
    if (!flat_axis) {
        rows.assign(kBoxFaces.begin(), kBoxFaces.end());
    } else {
        Vec3 area{};
        // Only this branch reads the triangles, so the indices are checked here; a full box needs
        // positions alone.
        detail::check_triangle_indices(piece, "box_mesh");
        for (uint32_t t = 0; t < piece.triangles.size(); ++t) area = area + triangle_area_vector(piece, t);
        // A NaN component compares false and picks the larger side.
        const bool negative = coordinate(area, *flat_axis) < 0.0;
        // With z flat, a summed z area of -2 picks row 4, and +2 picks row 5.
        rows.push_back(kBoxFaces[2 * *flat_axis + (negative ? 0 : 1)]);
    }

    PolyMesh box;
    std::array<std::optional<uint32_t>, 8> table{};
    // These polygons still hold corner codes. The first row, 0, 4, 6, 2, becomes vertices 0 to 3,
    // so code 4 is vertex 1 from then on.
    for (std::vector<uint32_t>& face : quad_faces_to_polygons(rows)) {
        std::array<BoxCorner, 4> codes{face[0], face[1], face[2], face[3]};
        box.faces.push_back(box_vertices(codes, flat_axis, table, box.positions, smallest, largest));
    }
    return box;
}

std::vector<std::vector<uint32_t>> quad_faces_to_polygons(std::span<const std::array<uint32_t, 4>> quads) {
    std::vector<std::vector<uint32_t>> faces;
    faces.reserve(quads.size());
    for (const auto& q : quads) faces.push_back({q[0], q[1], q[2], q[3]});
    return faces;
}

void append_faces_with_offset(std::vector<std::vector<uint32_t>>& destination,
                              std::vector<std::vector<uint32_t>>&& faces, uint32_t offset) {
    destination.reserve(destination.size() + faces.size());
    for (std::vector<uint32_t>& face : faces) {
        for (uint32_t& v : face) v += offset;
        destination.push_back(std::move(face));
    }
    // The moved-from faces are dropped, leaving the caller an empty list.
    faces.clear();
}

}  // namespace quorvane
