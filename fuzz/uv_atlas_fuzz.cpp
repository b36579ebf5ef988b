// Fuzzes the UV atlas of arbitrary face lists: faces of any length over a
// small vertex range (repeated corners, non-manifold and inconsistently
// oriented edges, lone polygons), now and then a long strip or a block of
// quads. Besides crashes, leaks and undefined behaviour it checks what every
// result handle relies on: one grid and one packed pair per corner, every
// packed coordinate inside the unit square, no two packed quads on one place,
// and the seams sorted, without repeats, as (smaller, larger) pairs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "fuzz_bytes.hpp"
#include "uv/uv_packing.hpp"

namespace {

using namespace quorvane;
using Faces = std::vector<std::vector<uint32_t>>;

// A strip of `length` quads, or a block of length x length, on fresh vertices.
void add_grid(Faces& faces, uint32_t& next, uint32_t nx, uint32_t ny) {
    const auto v = [&](uint32_t i, uint32_t j) { return next + j * (nx + 1) + i; };
    for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t i = 0; i < nx; ++i) faces.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
    next += (nx + 1) * (ny + 1);
}

Faces decode(FuzzBytes& in) {
    Faces faces;
    uint32_t next = 64;  // vertices below this are shared by the free faces
    const uint32_t count = in.byte() % 64;
    for (uint32_t f = 0; f < count; ++f) {
        const uint8_t kind = in.byte();
        if (kind < 16) {
            add_grid(faces, next, 1 + in.byte() % 40, 1 + kind % 3);
        } else if (kind < 20) {
            const uint32_t side = 1 + in.byte() % 12;
            add_grid(faces, next, side, side);
        } else {
            const uint32_t length = kind < 200 ? 4 : kind % 7;
            std::vector<uint32_t> face;
            for (uint32_t k = 0; k < length; ++k) face.push_back(in.byte() % 64);
            faces.push_back(std::move(face));
        }
    }
    return faces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const Faces faces = decode(in);
    const UvAtlas atlas = build_uv_atlas(faces);

    std::size_t corners = 0;
    for (const auto& face : faces) corners += face.size();
    require(atlas.grid.size() == corners && atlas.packed.size() == corners);
    for (const Vec2& uv : atlas.packed) require(uv.x > 0.0 && uv.x < 1.0 && uv.y > 0.0 && uv.y < 1.0);
    for (std::size_t i = 0; i < atlas.seams.size(); ++i) {
        require(atlas.seams[i].first < atlas.seams[i].second);
        if (i > 0) require(atlas.seams[i - 1] < atlas.seams[i]);
    }

    // Each packed quad covers one cell: its lower corner, in quarter cells of
    // the atlas, starts a 4 x 4 block that no other quad may share.
    const UvCharts layout = build_uv_charts(faces);
    uint64_t side = ~uint64_t{0};
    const auto order = uv_chart_order(layout.charts);
    for (const uint64_t width : uv_candidate_widths(layout.charts, faces.size()))
        side = std::min(side, pack_uv_charts(layout.charts, order, width).side);
    const double units = 4.0 * (static_cast<double>(side) / 4.0 + 1.0);
    std::set<std::pair<int64_t, int64_t>> taken;
    std::size_t corner = 0;
    for (const auto& face : faces) {
        if (face.size() == 4) {
            double lo_x = 2.0, lo_y = 2.0;
            for (std::size_t k = 0; k < 4; ++k) {
                lo_x = std::min(lo_x, atlas.packed[corner + k].x);
                lo_y = std::min(lo_y, atlas.packed[corner + k].y);
            }
            const auto ux = static_cast<int64_t>(std::llround(lo_x * units));
            const auto uy = static_cast<int64_t>(std::llround(lo_y * units));
            for (int64_t dx = 0; dx < 4; ++dx)
                for (int64_t dy = 0; dy < 4; ++dy) require(taken.insert({ux + dx, uy + dy}).second);
        }
        corner += face.size();
    }
    return 0;
}
