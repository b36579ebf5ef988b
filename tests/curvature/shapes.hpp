// Analytic shapes for the curvature, work-surface and thickness tests, under
// the names those tests use; the builders live in support/shapes.hpp.
#pragma once

#include "support/shapes.hpp"

namespace quorvane::testing {

// A flat grid of nx x ny squares (each cut in two) in the plane z = 0.
inline TriMesh flat_grid(int nx, int ny, double step) { return square_grid(nx, ny, step); }

}  // namespace quorvane::testing
