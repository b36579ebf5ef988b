#include "preprocess/cleanup.hpp"

#include <optional>
#include <utility>

#include "mesh/orientation.hpp"
#include "mesh/repair.hpp"

namespace quorvane {

Result<CleanedMesh> clean_input_mesh(const TriMesh& mesh) {
    if (Status valid = validate_tri_mesh(mesh); !valid) return fail(std::move(valid.error()));

    // Continue with the repaired mesh when there is one; its origins then name
    // the caller's vertices. Otherwise every vertex is its own origin.
    std::optional<RepairedTriMesh> repaired = repair_tri_mesh(mesh);
    const TriMesh& source = repaired ? repaired->mesh : mesh;
    auto origin_of = [&](uint32_t v) { return repaired ? repaired->vertex_origin[v] : v; };

    CleanedMesh cleaned;
    cleaned.mesh.triangles.reserve(source.triangles.size());
    FirstUseRenumbering renumbering(source.positions.size());
    for (const Triangle& tri : source.triangles) {
        Triangle out{};
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = tri[c];
            detail::check_index(v, source.positions.size(), "clean_input_mesh");
            out[c] = renumbering.map(v, source.positions[v], cleaned.mesh.positions, origin_of(v),
                                     cleaned.vertex_origins);
        }
        cleaned.mesh.triangles.push_back(out);
    }

    // A reversed patch would otherwise pass for a fold of hard edges.
    orient_components(cleaned.mesh);

    // Only an exact zero fails: a NaN total (overflowing coordinates) passes.
    double area = 0.0;
    for (uint32_t t = 0; t < cleaned.mesh.triangles.size(); ++t) area += norm(triangle_area_vector(cleaned.mesh, t));
    if (area == 0.0) return fail(LibraryError::invalid_mesh("mesh has no non-degenerate triangle"));
    return cleaned;
}

}  // namespace quorvane
