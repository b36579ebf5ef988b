// Fuzzes quorvane_remesh end to end through the C interface: the bytes build a
// small mesh (a grid of a few dozen vertices bent into a surface, with now and
// then NaN, infinite or out-of-range data), optional hard edges, poles,
// painted weights, face groups, curves and a corner map, and pick one of a
// handful of settings texts (each built method, mirror symmetry, count and
// length targets sized to the mesh so that a run stays small). Every accessor
// of the result is then read; the checks are that nothing crashes, leaks or
// hangs, that a failure holds empty lists, and that the copies only name
// vertices of the result.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_bytes.hpp"
#include "quorvane.h"

namespace {

class Decoder : public FuzzBytes {
public:
    using FuzzBytes::FuzzBytes;

    // Mostly an index below bound; now and then just past it or any value.
    uint32_t index(uint64_t bound) {
        const uint8_t b = byte();
        if (b == 255) return word();
        if (b == 254) return static_cast<uint32_t>(bound);
        return bound == 0 ? 0 : static_cast<uint32_t>(b % bound);
    }

    // Raw bits now and then (NaN and infinities included), else a small value.
    float number() {
        const uint8_t kind = byte();
        if (kind == 255) return raw_float();
        return static_cast<float>(static_cast<int>(byte()) - 128) / 256.0f;
    }

    // A coordinate: like number(), but a finite value is kept within a few
    // model sizes. (A vertex millions of sizes away turns a small size target
    // into a legitimately huge job, which is not what this target looks for.)
    float coordinate() {
        const float f = number();
        return std::isfinite(f) && std::fabs(f) > 4.0f ? std::fmod(f, 4.0f) : f;
    }
};

// Settings texts that keep every run small: the mesh is at most 8 x 8, so a
// few hundred triangles at most.
const char* const kSettings[] = {
    "method = triangles\nquads = 60",
    "method = triangles\nquads = 150\nadaptivity = 0\nquads_around = 0",
    "method = triangles\nedge_length = 0.2",
    "method = triangles\nlargest_quad = 0.4\nsmallest_quad = 0.1",
    "method = triangles\nquads = 80\nsymmetry = x",
    "method = triangles\nquads = 80\nsymmetry = z\nedge_angle = none",
    "method = triangles\nquads = 100\ncrease_angle = 40",
    "method = quad-layout\nquads = 50",
    "method = integer-grid\nquads = 50",
    "method = instant-meshes\nquads = 50",
    "method = triangles\nquads = 50\nfaces = ngons",
};

void read_everything(const QuorvaneResult* result) {
    const bool ok = quorvane_result_ok(result) == 1;
    require(quorvane_result_error(result) != nullptr && quorvane_result_report(result) != nullptr);
    const uint64_t vertices = quorvane_result_vertex_count(result);
    const uint64_t faces = quorvane_result_face_count(result);
    const uint64_t corners = quorvane_result_corner_count(result);
    const uint64_t hard = quorvane_result_hard_edge_count(result);
    const uint64_t creases = quorvane_result_crease_count(result);
    const uint64_t curves = quorvane_result_curve_edge_count(result);
    const uint64_t poles = quorvane_result_pole_count(result);
    if (!ok) require(vertices + faces + corners + hard + creases + curves + poles == 0);

    std::vector<float> positions(3 * vertices);
    std::vector<uint32_t> sizes(faces), indices(corners);
    quorvane_result_copy_positions(result, positions.data());
    quorvane_result_copy_faces(result, sizes.data(), indices.data());
    uint64_t total = 0;
    for (const uint32_t s : sizes) total += s;
    require(total == corners);
    for (const uint32_t v : indices) require(v < vertices);

    std::vector<uint32_t> pairs(2 * hard);
    quorvane_result_copy_hard_edges(result, pairs.data());
    for (const uint32_t v : pairs) require(v < vertices);
    std::vector<uint32_t> crease_pairs(2 * creases);
    std::vector<float> values(creases);
    quorvane_result_copy_creases(result, crease_pairs.data(), values.data());
    for (const uint32_t v : crease_pairs) require(v < vertices);
    std::vector<uint32_t> curve_pairs(2 * curves), curve_ids(curves);
    quorvane_result_copy_curve_edges(result, curve_pairs.data(), curve_ids.data());
    for (const uint32_t v : curve_pairs) require(v < vertices);
    std::vector<uint32_t> triangles(poles);
    std::vector<float> weights(3 * poles), points(3 * poles);
    std::vector<uint8_t> valences(poles);
    std::vector<int32_t> asked(poles);
    quorvane_result_copy_poles(result, triangles.data(), weights.data(), points.data(), valences.data(),
                               asked.data());
    std::vector<uint32_t> groups(faces + 1);
    const int32_t has_groups = quorvane_result_copy_face_groups(result, groups.data());
    if (!ok) require(has_groups == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoder in(data, size);

    // A grid of (w + 1) x (h + 1) vertices bent by the bytes, or garbage.
    const uint32_t w = 1 + in.byte() % 7;
    const uint32_t h = 1 + in.byte() % 7;
    const uint32_t n = (w + 1) * (h + 1);
    const uint8_t flags = in.byte();
    std::vector<float> positions(3 * n);
    for (uint32_t j = 0; j <= h; ++j)
        for (uint32_t i = 0; i <= w; ++i) {
            float* p = positions.data() + 3 * (j * (w + 1) + i);
            p[0] = static_cast<float>(i) / static_cast<float>(w) - 0.5f;
            p[1] = static_cast<float>(j) / static_cast<float>(h) - 0.5f;
            p[2] = (flags & 1) ? in.coordinate() : 0.0f;
        }
    std::vector<uint32_t> triangles;
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i) {
            const uint32_t a = j * (w + 1) + i, b = a + 1, c = a + w + 2, d = a + w + 1;
            triangles.insert(triangles.end(), {a, b, c, a, c, d});
        }
    const uint32_t t = static_cast<uint32_t>(triangles.size() / 3);
    // Now and then a few corrupted entries: a vertex just past the end, a
    // coordinate out of any sensible range.
    if (flags & 2) {
        const uint32_t bad = in.byte() % 3;
        for (uint32_t k = 0; k < bad; ++k) triangles[in.index(triangles.size())  % triangles.size()] = in.index(n);
    }
    if (flags & 4) positions[in.index(3 * n) % (3 * n)] = in.coordinate();

    // A corner map that names every corner of the triangles on its own.
    std::vector<uint32_t> corner_triangles, corner_map;
    if (flags & 8) {
        for (uint32_t k = 0; k < triangles.size(); ++k) {
            corner_triangles.push_back(k);
            corner_map.push_back(triangles[k]);
        }
    }

    std::vector<float> weights;
    if (flags & 16) {
        weights.resize(n);
        for (float& x : weights) x = (in.byte() == 255) ? in.number() : static_cast<float>(in.byte()) / 255.0f;
    }
    std::vector<uint32_t> groups;
    if (flags & 32) {
        groups.resize(t);
        for (uint32_t& g : groups) g = in.byte() % 3;
    }
    std::vector<uint32_t> hard_edges;
    const uint32_t hard_count = (flags & 64) ? in.byte() % 6 : 0;
    for (uint32_t k = 0; k < hard_count; ++k) {
        // mostly a grid edge, now and then any pair
        const uint32_t a = in.index(n);
        const uint32_t b = in.byte() < 200 ? a + 1 : in.index(n);
        hard_edges.insert(hard_edges.end(), {a, b});
    }
    std::vector<float> curve_points;
    std::vector<uint32_t> points_per_curve;
    std::vector<uint8_t> curve_options;
    const uint32_t curve_count = (flags & 128) ? in.byte() % 3 : 0;
    for (uint32_t k = 0; k < curve_count; ++k) {
        const uint32_t points = in.byte() % 6;
        points_per_curve.push_back(points);
        curve_options.push_back(in.byte() & 7);
        for (uint32_t p = 0; p < 3 * points; ++p) curve_points.push_back(in.number());
    }
    const uint8_t extra = in.byte();
    std::vector<float> pole_positions;
    std::vector<uint8_t> pole_valences;
    const uint32_t pole_count = extra % 3;
    for (uint32_t k = 0; k < pole_count; ++k) {
        for (int c = 0; c < 3; ++c) pole_positions.push_back(in.number());
        const uint8_t v = in.byte();
        pole_valences.push_back(v < 120 ? 3 : v < 240 ? 5 : v);
    }
    const char* settings = kSettings[in.byte() % (sizeof kSettings / sizeof kSettings[0])];
    const char* preset = (extra & 8) ? "hard-surface" : (extra & 16) ? "animation" : nullptr;

    QuorvaneResult* result = quorvane_remesh(
        positions.data(), n, (flags & 8) ? corner_triangles.data() : triangles.data(), t,
        (flags & 8) ? corner_map.data() : nullptr, corner_map.size(), weights.empty() ? nullptr : weights.data(),
        groups.empty() ? nullptr : groups.data(), hard_edges.empty() ? nullptr : hard_edges.data(), hard_count,
        curve_points.empty() ? nullptr : curve_points.data(), points_per_curve.empty() ? nullptr : points_per_curve.data(),
        curve_options.empty() ? nullptr : curve_options.data(), curve_count,
        pole_positions.empty() ? nullptr : pole_positions.data(), pole_valences.empty() ? nullptr : pole_valences.data(),
        pole_count, preset, settings, nullptr, nullptr);
    require(result != nullptr);
    read_everything(result);
    quorvane_result_free(result);
    return 0;
}
