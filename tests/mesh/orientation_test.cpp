#include "mesh/orientation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mesh/topology.hpp"
#include "support/shapes.hpp"

namespace quorvane {
namespace {

double signed_volume(const TriMesh& mesh) {
    double volume = 0.0;
    for (const Triangle& t : mesh.triangles)
        volume += dot(mesh.positions[t[0]], cross(mesh.positions[t[1]], mesh.positions[t[2]])) / 6.0;
    return volume;
}

void flip(TriMesh& mesh, uint32_t t) { std::swap(mesh.triangles[t][1], mesh.triangles[t][2]); }

// A strip of `n` unit squares along x, two triangles each, facing +z.
TriMesh strip(uint32_t n) {
    TriMesh mesh;
    for (uint32_t i = 0; i <= n; ++i) {
        mesh.positions.push_back({double(i), 0, 0});
        mesh.positions.push_back({double(i), 1, 0});
    }
    for (uint32_t i = 0; i < n; ++i) {
        mesh.triangles.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        mesh.triangles.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    return mesh;
}

TEST(OrientComponents, EveryPieceComesOutConsistent) {
    struct Case {
        std::string name;
        TriMesh mesh;
        uint64_t flips;
        int volume_sign;  // wanted sign of the signed volume; 0: not looked at
        int normal_z;     // wanted z of every normal of a flat piece; 0: not looked at
    };
    std::vector<Case> cases;
    {
        TriMesh m = testing::tetrahedron();
        flip(m, 2);
        cases.push_back({"closed, one face reversed", m, 1, 1, 0});
    }
    {
        // Most faces inward: a closed piece still ends outward.
        TriMesh m = testing::tetrahedron();
        for (uint32_t t : {0u, 1u, 2u}) flip(m, t);
        cases.push_back({"closed, three faces reversed", m, 3, 1, 0});
    }
    {
        // Consistent but inward: nothing to mend, left as it is.
        TriMesh m = testing::tetrahedron();
        for (uint32_t t = 0; t < 4; ++t) flip(m, t);
        cases.push_back({"closed, consistently inward", m, 0, -1, 0});
    }
    {
        TriMesh m = strip(4);
        flip(m, 3);
        cases.push_back({"open, one triangle reversed", m, 1, 0, 1});
    }
    {
        // The larger area decides an open piece.
        TriMesh m = strip(4);
        for (uint32_t t = 0; t < 6; ++t) flip(m, t);
        cases.push_back({"open, most triangles reversed", m, 2, 0, -1});
    }
    {
        // Two pieces, each oriented on its own.
        TriMesh m = testing::tetrahedron();
        TriMesh other = testing::tetrahedron();
        const uint32_t base = static_cast<uint32_t>(m.positions.size());
        for (const Vec3& p : other.positions) m.positions.push_back(p + Vec3{5, 0, 0});
        for (const Triangle& t : other.triangles) m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
        flip(m, 1);
        flip(m, 6);
        cases.push_back({"two closed pieces", m, 2, 1, 0});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orient_components(c.mesh), c.flips);
        EXPECT_EQ(build_half_edge_opposites(c.mesh).bad_edges, 0u);
        if (c.volume_sign != 0) {
            EXPECT_EQ(signed_volume(c.mesh) > 0.0 ? 1 : -1, c.volume_sign);
        }
        if (c.normal_z != 0) {
            for (uint32_t t = 0; t < c.mesh.triangles.size(); ++t)
                EXPECT_EQ(triangle_area_vector(c.mesh, t).z > 0.0 ? 1 : -1, c.normal_z) << "triangle " << t;
        }
    }
}

// An edge of three triangles is not walked across: the fin keeps its own
// orientation and the flat pair is not flipped to match it.
TEST(OrientComponents, OverUsedEdgesAreNotWalkedAcross) {
    TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
    const TriMesh before = mesh;
    EXPECT_EQ(orient_components(mesh), 0u);
    EXPECT_EQ(mesh.triangles, before.triangles);
}

}  // namespace
}  // namespace quorvane
