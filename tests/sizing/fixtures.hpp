// Small surfaces for the sizing and size-plan tests, under the names those
// tests use (the builders live in support/shapes.hpp), and the work surface of
// any of them.
#pragma once

#include <optional>

#include "mesh/tri_mesh.hpp"
#include "preprocess/work_surface.hpp"
#include "support/shapes.hpp"

namespace quorvane::testing {

// nx x ny squares of side `step` in the plane z = 0, each cut along a diagonal.
inline TriMesh flat_rectangle(int nx, int ny, double step) { return square_grid(nx, ny, step); }

// An octahedron subdivided `levels` times (each triangle into four) with its
// vertices pushed onto the sphere of radius `radius` about the origin.
inline TriMesh sphere_mesh(int levels, double radius) { return octasphere(levels, radius); }

// A torus about the z axis: tube centre radius `major`, tube radius `minor`,
// nu steps around the axis and nv around the tube; outward triangles.
inline TriMesh torus_mesh(int nu, int nv, double major, double minor) { return torus(nu, nv, major, minor); }

inline WorkSurface surface_of(const TriMesh& mesh) { return build_work_surface(mesh, {}, std::nullopt); }

}  // namespace quorvane::testing
