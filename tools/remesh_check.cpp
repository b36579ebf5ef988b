// remesh_check: remeshes each given OBJ with the triangles method through the
// C interface and prints one Markdown table row per mesh: the edge counts of
// the cleaned (repaired and oriented) input next to those of the result, and
// whether the result is sound, that is has no edge with more than two
// triangles, no directed edge used twice and no boundary loop the cleaned input
// did not have.
//
//   remesh_check [--quads N] MESH.obj...
//
// Exit status: 0 when every result is sound, 1 when some is not, 2 when a file
// cannot be read or a remesh fails.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "math/disjoint_sets.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/cleanup.hpp"
#include "quorvane.h"
#include "spatial/intersections.hpp"
#include "support/obj.hpp"
#include "c_remesh.hpp"

namespace {

using namespace quorvane;

struct EdgeFigures {
    uint64_t triangles = 0;
    uint64_t boundary = 0;        // edges with one triangle
    uint64_t loops = 0;           // connected pieces of the boundary-edge graph
    uint64_t non_manifold = 0;    // edges with three or more triangles
    uint64_t directed_twice = 0;  // directed edges run by more than one triangle, counted once each
    uint64_t inconsistent = 0;    // two-triangle edges that both triangles run the same way
    double volume = 0.0;          // signed volume (meaningful when closed)
};

EdgeFigures measure(const TriMesh& mesh) {
    EdgeFigures f;
    f.triangles = mesh.triangles.size();
    std::vector<uint64_t> directed;
    directed.reserve(3 * mesh.triangles.size());
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) directed.push_back(edge_keys::directed(t[c], t[(c + 1) % 3]));
    std::sort(directed.begin(), directed.end());
    for (std::size_t i = 1; i < directed.size(); ++i)
        if (directed[i] == directed[i - 1] && (i < 2 || directed[i - 2] != directed[i])) ++f.directed_twice;

    struct Side {
        uint64_t key;
        bool forward;
    };
    std::vector<Side> sides;
    sides.reserve(directed.size());
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = t[c], b = t[(c + 1) % 3];
            sides.push_back({edge_keys::undirected(a, b), a < b});
        }
    std::sort(sides.begin(), sides.end(),
              [](const Side& x, const Side& y) { return x.key < y.key || (x.key == y.key && x.forward < y.forward); });
    DisjointSets loops(mesh.positions.size());
    std::vector<uint8_t> on_boundary(mesh.positions.size(), 0);
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].key == sides[i].key) ++j;
        const uint32_t a = edge_keys::first_of(sides[i].key), b = edge_keys::second_of(sides[i].key);
        if (j - i == 1) {
            ++f.boundary;
            loops.unite(a, b);
            on_boundary[a] = on_boundary[b] = 1;
        } else if (j - i == 2) {
            if (sides[i].forward == sides[i + 1].forward) ++f.inconsistent;
        } else {
            ++f.non_manifold;
        }
        i = j;
    }
    for (uint32_t v = 0; v < on_boundary.size(); ++v)
        if (on_boundary[v] && loops.find(v) == v) ++f.loops;
    for (const Triangle& t : mesh.triangles) {
        const Vec3 &p = mesh.positions[t[0]], &q = mesh.positions[t[1]], &r = mesh.positions[t[2]];
        f.volume += dot(p, cross(q, r)) / 6.0;
    }
    return f;
}

// The triangles-method result of `mesh` as a TriMesh, or none with the error on stderr.
std::optional<TriMesh> remesh(const TriMesh& mesh, uint64_t quads) {
    const std::optional<PolyMesh> result =
        tools::remesh_through_c(mesh, "method = triangles\nquads = " + std::to_string(quads));
    if (!result) return std::nullopt;
    TriMesh out;
    out.positions = result->positions;
    // Faces of more than three corners would be fanned; the method gives triangles.
    for (const std::vector<uint32_t>& face : result->faces)
        for (std::size_t k = 1; k + 1 < face.size(); ++k) out.triangles.push_back({face[0], face[k], face[k + 1]});
    return out;
}

// Whether two signed volumes of closed surfaces have the same sign.
const char* orientation_agrees(const EdgeFigures& in, const EdgeFigures& out) {
    if (in.boundary != 0 || out.boundary != 0) return "-";
    return (in.volume > 0.0) == (out.volume > 0.0) ? "yes" : "no";
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t quads = 5000;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quads" && i + 1 < argc) {
            quads = std::strtoull(argv[++i], nullptr, 10);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: remesh_check [--quads N] MESH.obj...\n");
        return 2;
    }
    std::printf(
        "| mesh | cleaned input: triangles / boundary (loops) / non-manifold / directed twice / inconsistent / "
        "crossings | result: triangles / boundary (loops) / non-manifold / directed twice / inconsistent / "
        "crossings | same orientation | sound |\n|---|---|---|---|---|\n");
    int status = 0;
    for (const std::string& path : paths) {
        auto input = tools::read_tool_input(path);
        if (!input) return 2;
        const auto out = remesh(input->read, quads);
        if (!out) return 2;
        const EdgeFigures in = measure(input->cleaned);
        const EdgeFigures res = measure(*out);
        const bool sound = res.non_manifold == 0 && res.directed_twice == 0 && res.loops <= in.loops;
        if (!sound) status = 1;
        std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("| %s | %llu / %llu (%llu) / %llu / %llu / %llu / %llu | %llu / %llu (%llu) / %llu / %llu / %llu / "
                    "%llu | %s | %s |\n",
                    name.c_str(), (unsigned long long)in.triangles, (unsigned long long)in.boundary,
                    (unsigned long long)in.loops, (unsigned long long)in.non_manifold,
                    (unsigned long long)in.directed_twice, (unsigned long long)in.inconsistent,
                    (unsigned long long)count_self_intersections(input->cleaned), (unsigned long long)res.triangles,
                    (unsigned long long)res.boundary, (unsigned long long)res.loops,
                    (unsigned long long)res.non_manifold, (unsigned long long)res.directed_twice,
                    (unsigned long long)res.inconsistent, (unsigned long long)count_self_intersections(*out),
                    orientation_agrees(in, res), sound ? "yes" : "no");
        std::fflush(stdout);
    }
    return status;
}
