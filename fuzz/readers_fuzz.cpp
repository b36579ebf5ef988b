// Fuzzes the readers of the caller's arrays: the triangle mesh (with and
// without a corner map), curves, poles, painted weights and the given hard
// edges chained into curves. The fuzz bytes are decoded into small counts,
// floats and indices (mostly in range, some just out of it), so every array
// handed to a reader holds exactly what its count announces. Besides crashes,
// leaks and undefined behaviour it checks that the chains cover every distinct
// given edge exactly once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "fuzz_bytes.hpp"
#include "interface/readers.hpp"
#include "mesh/edge_keys.hpp"

namespace {

using namespace quorvane;

using Decoder = FuzzBytes;

// Every distinct given edge lies on exactly one chain, once; chains have at
// least two vertices, closed ones at least three; a chain passes only through
// vertices on exactly two pairs.
void check_chains(const std::vector<uint32_t>& pairs, const std::vector<HardEdgeChain>& chains) {
    std::set<uint64_t> given;
    std::map<uint32_t, int> degree;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        given.insert(edge_keys::undirected(pairs[i], pairs[i + 1]));
        ++degree[pairs[i]];
        ++degree[pairs[i + 1]];
    }
    std::set<uint64_t> seen;
    for (const HardEdgeChain& chain : chains) {
        const auto& v = chain.vertices;
        require(v.size() >= (chain.closed ? 3u : 2u));
        const size_t edges = chain.closed ? v.size() : v.size() - 1;
        for (size_t i = 0; i < edges; ++i) {
            const uint64_t k = edge_keys::undirected(v[i], v[(i + 1) % v.size()]);
            require(given.count(k) == 1);
            require(seen.insert(k).second);
        }
        for (size_t i = 1; i + 1 < v.size(); ++i) require(degree[v[i]] == 2);
    }
    require(seen.size() == given.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoder in(data, size);
    const uint8_t flags = in.byte();
    const bool raw_floats = flags & 0x80;
    const uint64_t n = in.byte() % 33;
    const uint64_t t = in.byte() % 33;
    const uint64_t corners = in.byte() % 40;
    const uint64_t e = in.byte() % 65;
    const uint64_t c = in.byte() % 5;
    const uint64_t k = in.byte() % 4;

    std::vector<float> positions(3 * n);
    for (float& f : positions) f = in.number(raw_floats);
    std::vector<uint32_t> map(corners);
    for (uint32_t& m : map) m = in.index(n);
    const bool with_map = flags & 0x04;
    std::vector<uint32_t> triangles(3 * t);
    for (uint32_t& i : triangles) i = in.index(with_map ? corners : n);
    std::vector<uint32_t> pairs(2 * e);
    for (uint32_t& i : pairs) i = in.index(n);
    std::vector<float> weights(n);
    for (float& w : weights) w = in.number(true);

    // Null arrays where the flags say so; an empty vector's data() may be null
    // too, which the readers must take as well.
    const float* position_ptr = (flags & 0x01) ? nullptr : positions.data();
    const uint32_t* triangle_ptr = (flags & 0x02) ? nullptr : triangles.data();
    const auto mesh = read_triangle_mesh(position_ptr, n, triangle_ptr, t, with_map ? map.data() : nullptr,
                                         with_map ? corners : 0);
    if (mesh) {
        require(mesh->positions.size() == n && mesh->triangles.size() == t);
        for (const Triangle& tri : mesh->triangles)
            for (const uint32_t v : tri) require(v < n);
        (void)validate_tri_mesh(*mesh);

        const auto curves = read_hard_edge_curves((flags & 0x08) ? pairs.data() : nullptr, e, *mesh);
        if (curves) {
            for (const CurveRecord& curve : *curves) require(curve.sharp == 1 && curve.unlocked == 1);
        }
    } else {
        require(!mesh.error().empty());
    }

    const auto chains = chain_hard_edges(pairs.data(), e, n);
    if (chains) {
        check_chains(pairs, *chains);
    } else {
        require(!chains.error().empty());
    }

    const auto read_weights = read_painted_weights((flags & 0x20) ? weights.data() : nullptr, n);
    if (read_weights && read_weights->has_value()) require((*read_weights)->size() == n);

    std::vector<uint32_t> per_curve(c);
    uint64_t total = 0;
    for (uint32_t& p : per_curve) total += (p = in.byte() % 5);
    std::vector<float> curve_points(3 * total);
    for (float& f : curve_points) f = in.number(raw_floats);
    std::vector<uint8_t> options(c);
    for (uint8_t& o : options) o = in.byte();
    const auto curves = read_curves(curve_points.data(), per_curve.data(), (flags & 0x40) ? options.data() : nullptr,
                                    c);
    for (const CurveRecord& curve : curves) require(curve.closed <= 1 && curve.sharp <= 1 && curve.unlocked <= 1);

    std::vector<float> pole_positions(3 * k);
    for (float& f : pole_positions) f = in.number(raw_floats);
    std::vector<uint8_t> valences(k);
    for (uint8_t& v : valences) v = in.byte() % 8;
    const auto poles = read_poles(pole_positions.data(), valences.data(), k);
    if (poles) {
        for (const AskedPole& pole : *poles) require(pole.valence == 3 || pole.valence == 5);
    }
    return 0;
}
