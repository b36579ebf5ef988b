// Minimal Wavefront OBJ reader for tests, benchmarks and tools: positions and
// faces only, polygons fan-triangulated. Not part of the library.
#pragma once

#include <optional>
#include <string>

#include "mesh/tri_mesh.hpp"

namespace quorvane::testing {

// Reads `path`; none when the file cannot be opened or a face names a vertex
// that does not exist.
std::optional<TriMesh> read_obj(const std::string& path);

}  // namespace quorvane::testing
