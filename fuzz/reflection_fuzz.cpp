// Fuzzes the reflection check and repair behind their polygon reader: small
// polygon meshes with faces of any size (corners mostly in range, some just
// out of it, repeated corners included), creases of any weight, positions on a
// small grid or raw floats, a face list and the number parameters. Besides
// crashes, leaks and undefined behaviour it checks that the repair hands back
// one position per vertex, moves no vertex beyond its step and leaves one
// entry per fault of its check after the moves.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "fuzz_bytes.hpp"
#include "interface/readers.hpp"
#include "interface/reflection_inputs.hpp"
#include "reflection/check.hpp"
#include "reflection/repair/repair.hpp"

namespace {

using namespace quorvane;

// A parameter: now and then -1 (which takes the default), else a share of 1.
double parameter(FuzzBytes& in) {
    const uint8_t b = in.byte();
    if (b < 16) return -1.0;
    return static_cast<double>(b) / 256.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t flags = in.byte();
    const uint64_t n = in.byte() % 25;
    const uint64_t f = in.byte() % 13;
    const uint64_t c = in.byte() % 9;
    std::vector<float> positions(3 * n);
    for (float& x : positions) x = in.number(flags & 0x80, 0.0625f);
    std::vector<uint32_t> sizes(f);
    uint64_t k = 0;
    for (uint32_t& s : sizes) k += (s = 3 + in.byte() % 5);
    if (flags & 0x01) k += in.byte() % 3;  // now and then a corner count that does not add up
    std::vector<uint32_t> corners(k);
    for (uint32_t& v : corners) v = in.index(n);
    std::vector<uint32_t> pairs(2 * c);
    for (uint32_t& v : pairs) v = in.index(n);
    std::vector<float> values(c);
    for (float& v : values) v = (flags & 0x02) ? in.raw_float() : static_cast<float>(in.byte() % 3) * 0.5f;

    const auto read = read_poly_mesh_with_creases(positions.data(), n, sizes.data(), f, corners.data(), k,
                                                  pairs.data(), values.data(), c);
    if (!read) {
        require(!read.error().empty());
        return 0;
    }
    const std::vector<WeightedCrease> creases = crease_records(read->creases);
    ReflectionParams params;
    params.planarity = parameter_or_default(parameter(in), params.planarity);
    params.angle_limit = parameter_or_default(parameter(in) * 90.0, params.angle_limit);
    params.thin_fraction = parameter_or_default(parameter(in), params.thin_fraction);
    const ReflectionCheck check = check_reflection(read->mesh, creases, params);
    for (std::size_t i = 1; i < check.faults.size(); ++i) require(!fault_order_less(check.faults[i], check.faults[i - 1]));

    RepairParams repair;
    repair.planarity = params.planarity;
    repair.angle_limit = params.angle_limit;
    repair.thin_fraction = params.thin_fraction;
    repair.step_fraction = parameter_or_default(parameter(in), repair.step_fraction);
    repair.proposal_angle = parameter_or_default(parameter(in) * 90.0, repair.proposal_angle);
    std::optional<std::vector<uint32_t>> listed;
    if (flags & 0x04) {
        listed.emplace();
        const uint8_t count = in.byte() % 4;
        for (uint8_t i = 0; i < count; ++i) listed->push_back(in.index(f) % (f == 0 ? 1 : f));
    }
    const RepairOutcome o = repair_reflection(read->mesh, creases, listed, repair);
    require(o.positions.size() == read->mesh.positions.size());
    const ReflectionAnalysis input = analyse_for_reflection(read->mesh, creases, repair.crease_weight);
    for (uint32_t v = 0; v < n; ++v) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const uint32_t w : vertex_neighbours(input, v))
            nearest = std::fmin(nearest, distance(read->mesh.positions[v], read->mesh.positions[w]));
        const double limit = std::isfinite(nearest) ? repair.step_fraction * nearest : 0.0;
        require(distance(o.positions[v], read->mesh.positions[v]) <= 1.000000001 * limit);
    }
    const ReflectionCheck after = check_reflection(o.positions, read->mesh.faces, creases, repair.check_params());
    require(after.faults.size() == o.left.size());
    return 0;
}
