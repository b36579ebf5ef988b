/*
 * Turns a cross field into drawable layers and hands them to the sink one at a time: the mesh,
 * then two segments per triangle, then up to three point sets picked by vertex index. A field with
 * fewer entries than the mesh needs throws std::logic_error. Since each layer goes out as soon as
 * it is built, such a throw leaves the earlier ones already recorded.
 */
#include "recorder/cross_layers.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "crossfield/frames.hpp"

namespace quorvane {

std::vector<Vec3> vertices_with_index(const TriMesh& mesh, const CrossField& field,
                                      const std::function<bool(int8_t)>& test) {
    // Guards the unchecked indexing below; surplus indices are accepted and ignored.
    if (field.indices.size() < mesh.positions.size())
        throw std::logic_error("cross layers: " + std::to_string(field.indices.size()) + " indices for " +
                               std::to_string(mesh.positions.size()) + " vertices");
    std::vector<Vec3> points;
    for (std::size_t v = 0; v < mesh.positions.size(); ++v)
        if (test(field.indices[v])) points.push_back(mesh.positions[v]);
    return points;
}

void record_valences(ProgressSink& sink, std::string_view prefix, const TriMesh& mesh, const CrossField& field) {
    if (!sink.wants_records()) return;
    sink.record(layer_key(prefix, "surface"), RecordValue::Surface{mesh, std::nullopt});

    // A mesh without a framed mesh loses only its crosses.
    if (const Result<FramedMesh> framed = build_framed_mesh(mesh)) {
        // Angles are needed only for the crosses, so a short list goes unnoticed when framing
        // fails.
        if (field.angles.size() < mesh.triangles.size())
            throw std::logic_error("cross layers: " + std::to_string(field.angles.size()) + " angles for " +
                                   std::to_string(mesh.triangles.size()) + " triangles");
        const TriangleFrames& frames = framed->frames;
        std::vector<Polyline> crosses;
        crosses.reserve(2 * mesh.triangles.size());
        for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
            const auto [p0, p1, p2] = triangle_corners(mesh, t);
            const Vec3 c = (p0 + p1 + p2) / 3.0;
            // Half the length of a bar, 0.3 of the mean edge: edges 3, 4 and 5 give h = 1.2, so
            // bars 2.4 long.
            const double h = 0.1 * (distance(p1, p0) + distance(p2, p1) + distance(p0, p2));
            const double theta = field.angles[t];
            const Vec3 d = h * (std::cos(theta) * frames.x_axis[t] + std::sin(theta) * frames.y_axis[t]);
            // Crossing with the triangle's normal turns d a quarter turn within the plane, giving
            // the second direction.
            const Vec3 w = cross(frames.normal[t], d);
            crosses.push_back({c - d, c + d});
            crosses.push_back({c - w, c + w});
        }
        sink.record(layer_key(prefix, "crosses"), RecordValue::Lines{crosses, Colour{210, 210, 210}});
    }

    struct PointLayer {
        const char* name;
        bool (*test)(int8_t);
        Colour colour;
    };
    // The tests are disjoint and all reject 0, so a vertex lands in at most one layer and regular
    // ones in none.
    const PointLayer layers[] = {
        {"valence-3", [](int8_t i) { return i == 1; }, {60, 160, 255}},
        {"valence-5", [](int8_t i) { return i == -1; }, {255, 80, 60}},
        {"valence-other", [](int8_t i) { return i != -1 && i != 0 && i != 1; }, {255, 0, 255}},
    };
    for (const PointLayer& layer : layers) {
        const std::vector<Vec3> points = vertices_with_index(mesh, field, layer.test);
        if (points.empty()) continue;
        sink.record(layer_key(prefix, layer.name), RecordValue::Points{points, std::nullopt, layer.colour});
    }
}

}  // namespace quorvane
