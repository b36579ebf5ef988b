// mesh_check: reads a Wavefront OBJ, validates it, repairs it, splits it into
// connected pieces and prints what it found as "key = value" lines.
//
//   mesh_check PATH.obj
//
// Exit status: 0 when the mesh is valid, 1 when validation fails, 2 when the
// file cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/components.hpp"
#include "mesh/edge_keys.hpp"
#include "mesh/repair.hpp"
#include "mesh/topology.hpp"
#include "mesh/tri_mesh.hpp"
#include "support/obj.hpp"

namespace {

using namespace quorvane;

// The cast matches %llu on platforms where uint64_t is unsigned long. Literals such as "yes"
// convert to std::string and so take the other overload.
void print(const char* key, uint64_t value) { std::printf("%s = %llu\n", key, static_cast<unsigned long long>(value)); }
void print(const char* key, const std::string& value) { std::printf("%s = %s\n", key, value.c_str()); }

// Edges with exactly two sides have no field of their own; they are edges - boundary -
// non_manifold.
struct EdgeCounts {
    uint64_t edges = 0;
    uint64_t boundary = 0;      // one triangle side
    uint64_t non_manifold = 0;  // three or more
};

// Each triangle adds one key per side, and sorting puts equal keys side by side, so the length of
// a run is the number of sides on that edge. Triangles (0,1,2) and (0,2,3) give six keys: 0-2
// forms a run of two and the other four stand alone, so edges = 5 and boundary = 4.
EdgeCounts count_edges(const TriMesh& mesh) {
    std::vector<uint64_t> keys;
    keys.reserve(3 * mesh.triangles.size());
    for (const Triangle& t : mesh.triangles)
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = t[c], b = t[(c + 1) % 3];
            // Neighbours may run a shared edge in opposite directions, so the count relies on a
            // key that ignores direction.
            keys.push_back(edge_keys::undirected(a, b));
        }
    std::sort(keys.begin(), keys.end());
    EdgeCounts counts;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        ++counts.edges;
        if (j - i == 1) ++counts.boundary;
        if (j - i >= 3) ++counts.non_manifold;
        i = j;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count shares status 2 with an unreadable file.
    if (argc != 2) {
        std::fprintf(stderr, "usage: mesh_check PATH.obj\n");
        return 2;
    }
    const std::string path = argv[1];
    const auto read = testing::read_obj(path);
    if (!read) {
        std::fprintf(stderr, "mesh_check: cannot read %s\n", path.c_str());
        return 2;
    }
    const TriMesh& mesh = *read;
    print("mesh", path);
    print("vertices", mesh.positions.size());
    print("triangles", mesh.triangles.size());
    // Everything below runs only on a mesh that passed, since a failure returns here after
    // printing its error.
    const Status valid = validate_tri_mesh(mesh);
    if (!valid) {
        print("valid", "no");
        print("error", valid.error().text());
        return 1;
    }
    print("valid", "yes");

    const EdgeCounts edges = count_edges(mesh);
    const MeshTopology topology = build_topology(mesh);
    print("edges", edges.edges);
    print("boundary_edges", edges.boundary);
    print("non_manifold_edges", edges.non_manifold);
    print("repeated_directed_edges", topology.bad_edges);
    // The input stays unchanged; the count is the drop in size of the filtered mesh.
    print("degenerate_triangles", mesh.triangles.size() - drop_degenerate_triangles(mesh).triangles.size());

    const auto repaired = repair_tri_mesh(mesh);
    print("repair_needed", repaired ? "yes" : "no");
    // When no repair was made, the figures below repeat those of the input.
    const TriMesh& work = repaired ? repaired->mesh : mesh;
    print("repaired_vertices", work.positions.size());
    print("repaired_triangles", work.triangles.size());
    print("welded_vertices", repaired ? repaired->welded_vertices : 0);
    print("edges_taken_apart", repaired ? repaired->edges_taken_apart : 0);
    // These two keys are missing from the output when no repair was made.
    if (repaired) {
        const EdgeCounts after = count_edges(work);
        print("repaired_boundary_edges", after.boundary);
        print("repaired_non_manifold_edges", after.non_manifold);
    }
    print("pieces", split_components(work).size());
    return 0;
}
