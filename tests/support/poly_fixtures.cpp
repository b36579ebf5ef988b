/*
 * The grid and the torus list their vertices row by row and then join them through an index
 * function that repeats that order, so the two must change together. The cube uses a written face
 * table, and the conversion copies triangles over with their indices unchanged.
 */
#include "support/poly_fixtures.hpp"

#include <cmath>
#include <numbers>

namespace quorvane::testing {

PolyMesh quad_grid(uint32_t nx, uint32_t ny) {
    PolyMesh mesh;
    for (uint32_t j = 0; j <= ny; ++j) {
        for (uint32_t i = 0; i <= nx; ++i) mesh.positions.push_back({double(i), double(j), 0.0});
    }
    // For nx = 2, v(0, 1) is 3, so the first face is {0, 1, 4, 3}.
    auto v = [nx](uint32_t i, uint32_t j) { return j * (nx + 1) + i; };
    for (uint32_t j = 0; j < ny; ++j) {
        for (uint32_t i = 0; i < nx; ++i) mesh.faces.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
    }
    return mesh;
}

PolyMesh quad_cube() {
    PolyMesh mesh;
    // Bits 0, 1 and 2 of the index give x, y and z: 5 is (1, 0, 1). The face table relies on this
    // numbering.
    for (uint32_t v = 0; v < 8; ++v) mesh.positions.push_back({double(v & 1), double((v >> 1) & 1), double((v >> 2) & 1)});
    mesh.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return mesh;
}

PolyMesh quad_torus(uint32_t nu, uint32_t nv, uint32_t shift) {
    PolyMesh mesh;
    const double tau = 2.0 * std::numbers::pi;
    for (uint32_t j = 0; j < nv; ++j) {
        for (uint32_t i = 0; i < nu; ++i) {
            const double u = tau * i / nu;
            const double w = tau * j / nv;
            mesh.positions.push_back({(2.0 + std::cos(w)) * std::cos(u), (2.0 + std::cos(w)) * std::sin(u), std::sin(w)});
        }
    }
    // Row nv is row 0 moved by `shift` columns.
    auto v = [&](uint32_t i, uint32_t j) {
        // With nu = 4 and shift = 1, i = 4 maps to (4 + 1) % 4 = 1. Only the faces change;
        // positions ignore the shift.
        if (j == nv) return ((i + shift) % nu);
        return j * nu + i % nu;
    };
    for (uint32_t j = 0; j < nv; ++j) {
        for (uint32_t i = 0; i < nu; ++i) mesh.faces.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
    }
    return mesh;
}

PolyMesh poly_from_tri(const TriMesh& mesh) {
    PolyMesh out;
    out.positions = mesh.positions;
    out.faces.reserve(mesh.triangles.size());
    for (const Triangle& t : mesh.triangles) out.faces.push_back({t[0], t[1], t[2]});
    return out;
}

}  // namespace quorvane::testing
