// Work surfaces and cross fields built in code for the parametrization tests:
// a surface holding only what the parametrization reads (mesh, line edges,
// size factors) and cross fields that follow a given tangent direction.
#pragma once

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "crossfield/cross_field.hpp"
#include "crossfield/frames.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane::testing {

inline WorkSurface plain_surface(TriMesh mesh, std::vector<VertexPair> line_edges = {}) {
    WorkSurface s;
    s.size_factors.assign(mesh.positions.size(), 1.0);
    s.mesh = std::move(mesh);
    s.hard_edges = std::move(line_edges);
    return s;
}

// The cross field with one arm along direction(t) (projected into triangle t's
// plane), its matchings and indices from the frames.
inline CrossField field_following(const TriMesh& mesh, const std::function<Vec3(uint32_t)>& direction) {
    const FramedMesh framed = build_framed_mesh(mesh).value();
    std::vector<double> angles(mesh.triangles.size());
    for (uint32_t t = 0; t < angles.size(); ++t) {
        const Vec3 d = direction(t);
        angles[t] = std::atan2(dot(d, framed.frames.y_axis[t]), dot(d, framed.frames.x_axis[t]));
    }
    return cross_field_matchings(mesh, framed.frames, std::move(angles));
}

inline CrossField constant_field(const TriMesh& mesh, Vec3 direction) {
    return field_following(mesh, [direction](uint32_t) { return direction; });
}

inline Vec3 centroid(const TriMesh& mesh, uint32_t t) {
    const Triangle& tri = mesh.triangles[t];
    return (mesh.positions[tri[0]] + mesh.positions[tri[1]] + mesh.positions[tri[2]]) / 3.0;
}

}  // namespace quorvane::testing
