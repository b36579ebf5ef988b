// Hand-built per-corner maps for the walker and tracer tests: a triangle mesh
// whose charts come from a function of the vertex positions (the plane's own
// coordinates by default), no cuts unless a test adds them, and the walker
// over it. The walker borrows the members, so a FlatMap stays where it is made.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "tmesh/walk.hpp"

namespace quorvane::testing {

inline Vec2 plane_chart(const Vec3& p) { return {p.x, p.y}; }

struct FlatMap {
    TriMesh mesh;
    MeshTopology topology;
    std::vector<Vec2> uv;
    std::vector<uint8_t> cut;
    std::vector<uint8_t> seam_turn;
    MapWalker walker;

    explicit FlatMap(TriMesh m, const std::function<Vec2(const Vec3&)>& chart = plane_chart)
        : mesh(std::move(m)), topology(build_topology(mesh)) {
        for (const Triangle& t : mesh.triangles)
            for (uint32_t v : t) uv.push_back(chart(mesh.positions[v]));
        cut.assign(uv.size(), 0);
        seam_turn.assign(uv.size(), 0);
        walker = build_map_walker(mesh, topology, uv, cut, seam_turn);
    }
    FlatMap(const FlatMap&) = delete;
    FlatMap& operator=(const FlatMap&) = delete;

    // Marks both halves of the edge of half-edge h as cut, with the turn from
    // h's chart into the neighbour's (the way back turns by the rest of 4).
    void cut_edge(uint32_t h, uint8_t turn) {
        const uint32_t o = topology.opposite[h];
        cut[h] = cut[o] = 1;
        seam_turn[h] = turn & 3;
        seam_turn[o] = (4 - turn) & 3;
    }

    // Vertex of corner c of triangle t.
    uint32_t vertex(uint64_t t, uint64_t c) const { return mesh.triangles[t][c]; }
};

}  // namespace quorvane::testing
