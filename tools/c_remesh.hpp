// The remesh of a TriMesh through the exported C functions, for the tools
// that judge what a host gets (remesh_check, fold_check).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/cleanup.hpp"
#include "quorvane.h"
#include "support/obj.hpp"

namespace quorvane::tools {

// An OBJ as the remesh sees it (float positions) and its cleaned form, which
// the tools measure the result against; none, with the reason on stderr,
// when the file cannot be read or cleaned.
struct ToolInput {
    TriMesh read;
    TriMesh cleaned;
};

inline std::optional<ToolInput> read_tool_input(const std::string& path) {
    auto read = testing::read_obj(path);
    if (!read) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    for (Vec3& p : read->positions)
        for (int a = 0; a < 3; ++a) p[a] = static_cast<float>(p[a]);
    auto cleaned = clean_input_mesh(*read);
    if (!cleaned) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), cleaned.error().text().c_str());
        return std::nullopt;
    }
    return ToolInput{std::move(*read), std::move(cleaned->mesh)};
}

// The result's polygon mesh under `settings`, or none with the error on stderr.
inline std::optional<PolyMesh> remesh_through_c(const TriMesh& mesh, const std::string& settings) {
    std::vector<float> positions;
    positions.reserve(3 * mesh.positions.size());
    for (const Vec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a) positions.push_back(static_cast<float>(p[a]));
    std::vector<uint32_t> triangles;
    triangles.reserve(3 * mesh.triangles.size());
    for (const Triangle& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
    QuorvaneResult* result = quorvane_remesh(positions.data(), mesh.positions.size(), triangles.data(),
                                             mesh.triangles.size(), nullptr, 0, nullptr, nullptr, nullptr, 0,
                                             nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
                                             settings.c_str(), nullptr, nullptr);
    std::optional<PolyMesh> out;
    if (quorvane_result_ok(result)) {
        const uint64_t vertices = quorvane_result_vertex_count(result);
        const uint64_t faces = quorvane_result_face_count(result);
        const uint64_t corners = quorvane_result_corner_count(result);
        std::vector<float> xyz(3 * vertices);
        std::vector<uint32_t> sizes(faces), indices(corners);
        quorvane_result_copy_positions(result, xyz.data());
        quorvane_result_copy_faces(result, sizes.data(), indices.data());
        out.emplace();
        for (uint64_t v = 0; v < vertices; ++v) out->positions.push_back({xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2]});
        uint64_t corner = 0;
        for (uint64_t face = 0; face < faces; ++face) {
            out->faces.emplace_back(indices.begin() + corner, indices.begin() + corner + sizes[face]);
            corner += sizes[face];
        }
    } else {
        std::fprintf(stderr, "remesh failed: %s\n", quorvane_result_error(result));
    }
    quorvane_result_free(result);
    return out;
}

}  // namespace quorvane::tools
