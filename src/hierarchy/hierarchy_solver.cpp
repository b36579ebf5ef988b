/*
 * Solves for a direction per vertex first and only then turns the result into one angle per
 * triangle. The mesh gets its frames, normals and areas are copied out of the surface, constraints
 * and the hierarchy are built from them, and the solved field at level 0 is read back against the
 * same frames that the matchings use.
 */
#include "hierarchy/hierarchy_solver.hpp"

#include "crossfield/extrinsic.hpp"
#include "crossfield/frames.hpp"
#include "field/constraints.hpp"
#include "field/hierarchy.hpp"
#include "field/orientation_field.hpp"

namespace quorvane {

Result<CrossField> hierarchy_cross_field(const HierarchySolverSettings& settings, const WorkSurface& surface,
                                         const CrossFieldOptions& options) {
    Result<FramedMesh> framed = build_framed_mesh(surface.mesh);
    if (!framed) return fail(std::move(framed.error()));
    const std::size_t n = surface.mesh.positions.size();
    // Adding 1 to the size lets n equal it, since exactly the first n entries are copied below.
    detail::check_index(n, surface.vertex_normals.size() + 1, "hierarchy solver: vertex normals");
    detail::check_index(n, surface.vertex_areas.size() + 1, "hierarchy solver: vertex areas");
    std::vector<Vec3> normals(surface.vertex_normals.begin(), surface.vertex_normals.begin() + n);
    std::vector<double> areas(surface.vertex_areas.begin(), surface.vertex_areas.begin() + n);
    OrientationConstraints constraints =
        build_orientation_constraints(surface.mesh.positions, normals, surface.hard_edges);
    // Constraints come first because the level takes over the normals by move; later steps read
    // them from hierarchy[0].
    VertexHierarchy hierarchy =
        build_hierarchy(make_level(surface.mesh.positions, std::move(normals), std::move(areas),
                                   level_vectors(framed->topology.neighbours), std::move(constraints)));
    uint64_t state = options.seed;
    solve_orientation_field(hierarchy, settings.orientation_rounds, state);
    std::vector<double> angles = face_angles_from_orientation_field(
        surface.mesh.triangles, hierarchy[0].orientation, hierarchy[0].normals, framed->frames);
    return cross_field_matchings(surface.mesh, framed->frames, std::move(angles));
}

}  // namespace quorvane
