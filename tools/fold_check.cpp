// fold_check: remeshes each given OBJ through the C interface (the default
// method unless the settings say otherwise) and prints one Markdown table row
// per mesh: the faces of the result, its folded quads and its faces turned
// against the input, the boundary loops of the cleaned input and of the
// result, the result's non-manifold edges and the seconds of the remesh.
//
// A quad is folded when it is folded along both diagonals: cut along either
// one, its two triangles face away from each other (their normals have a
// negative dot product). Such a quad is bent over itself whichever way it is
// split; its corner angles then sum to well under 360 degrees, and the row
// gives the mean of those sums. A face is turned against the input when its
// area vector points away from the normal of the cleaned (repaired and
// oriented) input's triangle closest to its centroid.
//
//   fold_check [--quads N] [--settings TEXT] [--list] [--write DIR] MESH.obj...
//
// --settings is read after "quads = N" (one "key = value" a line, "\n" for a
// line break); --list prints the centroid and corner sum of each folded quad
// and the centroid of each turned face; --write saves each result as
// DIR/NAME.obj. QUORVANE_THREADS applies.
//
// Exit status: 0 when no result has a folded quad or a turned face, 1 when
// some has, 2 when a file cannot be read or a remesh fails.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"
#include "preprocess/cleanup.hpp"
#include "quorvane.h"
#include "spatial/bvh.hpp"
#include "support/obj.hpp"
#include "support/poly_fixtures.hpp"
#include "c_remesh.hpp"

namespace {

using namespace quorvane;

constexpr double kDegreesPerRadian = 57.29577951308232;

// Whether the triangles (a, b, c) and (a, c, d) face away from each other.
bool folded_along(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    return dot(cross(b - a, c - a), cross(c - a, d - a)) < 0.0;
}

double corner_angle_sum(const Vec3 (&p)[4]) {
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const Vec3 u = p[(k + 1) % 4] - p[k], v = p[(k + 3) % 4] - p[k];
        const double nu = norm(u), nv = norm(v);
        if (nu > 0.0 && nv > 0.0) sum += std::acos(std::fmax(-1.0, std::fmin(1.0, dot(u, v) / (nu * nv))));
    }
    return sum * kDegreesPerRadian;
}

Vec3 area_vector(const PolyMesh& mesh, const std::vector<uint32_t>& face) {
    Vec3 sum{};
    const Vec3& o = mesh.positions[face[0]];
    for (std::size_t k = 1; k + 1 < face.size(); ++k)
        sum += cross(mesh.positions[face[k]] - o, mesh.positions[face[k + 1]] - o);
    return sum;
}

struct Figures {
    uint64_t faces = 0;
    uint64_t quads = 0;
    uint64_t folded = 0;
    double folded_angle_sum = 0.0;  // sum over folded quads of their corner sums
    uint64_t turned = 0;
};

Figures measure(const PolyMesh& out, const TriMesh& input, bool list) {
    Figures f;
    f.faces = out.faces.size();
    const Bvh bvh = build_tri_mesh_bvh(input);
    for (const auto& face : out.faces) {
        if (face.size() < 3) continue;
        Vec3 centre{};
        for (const uint32_t v : face) centre += out.positions[v];
        centre = centre / static_cast<double>(face.size());
        const ClosestPointHit hit = bvh_closest_point(bvh, centre);
        if (hit.found && hit.item < input.triangles.size() &&
            dot(area_vector(out, face), triangle_area_vector(input, hit.item)) < 0.0) {
            ++f.turned;
            if (list) std::printf("    turned face at %.6g %.6g %.6g\n", centre.x, centre.y, centre.z);
        }
        if (face.size() != 4) continue;
        ++f.quads;
        const Vec3 p[4] = {out.positions[face[0]], out.positions[face[1]], out.positions[face[2]],
                           out.positions[face[3]]};
        if (folded_along(p[0], p[1], p[2], p[3]) && folded_along(p[1], p[2], p[3], p[0])) {
            ++f.folded;
            const double sum = corner_angle_sum(p);
            f.folded_angle_sum += sum;
            if (list)
                std::printf("    folded quad at %.6g %.6g %.6g, corner sum %.1f\n", centre.x, centre.y, centre.z, sum);
        }
    }
    return f;
}

void write_obj(const PolyMesh& mesh, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    for (const Vec3& p : mesh.positions) std::fprintf(file, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
    for (const auto& face : mesh.faces) {
        std::fputc('f', file);
        for (const uint32_t v : face) std::fprintf(file, " %u", v + 1);
        std::fputc('\n', file);
    }
    std::fclose(file);
}

// The settings argument with each two-character "\n" made a line break.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t quads = 5000;
    std::string extra, dir;
    bool list = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quads" && i + 1 < argc) {
            quads = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--settings" && i + 1 < argc) {
            extra = unescape(argv[++i]);
        } else if (arg == "--write" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--list") {
            list = true;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: fold_check [--quads N] [--settings TEXT] [--list] [--write DIR] MESH.obj...\n");
        return 2;
    }
    const std::string settings = "quads = " + std::to_string(quads) + "\n" + extra;
    std::printf("| mesh | faces | quads | folded quads | mean corner sum of folded (degrees) | faces turned against the input "
                "| boundary loops (input / result) | non-manifold edges | seconds |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int status = 0;
    for (const std::string& path : paths) {
        auto input = tools::read_tool_input(path);
        if (!input) return 2;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const auto start = std::chrono::steady_clock::now();
        const auto out = tools::remesh_through_c(input->read, settings);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!out) {
            std::printf("| %s | failed | | | | | | | %.1f |\n", name.c_str(), seconds);
            std::fflush(stdout);
            status = 2;
            continue;
        }
        const Figures f = measure(*out, input->cleaned, list);
        if (f.folded != 0 || f.turned != 0) status = std::max(status, 1);
        if (!dir.empty()) write_obj(*out, dir + "/" + name);
        std::printf("| %s | %llu | %llu | %llu | %s | %llu | %llu / %llu | %llu | %.1f |\n", name.c_str(),
                    (unsigned long long)f.faces, (unsigned long long)f.quads, (unsigned long long)f.folded,
                    f.folded ? std::to_string(std::lround(f.folded_angle_sum / static_cast<double>(f.folded))).c_str()
                             : "-",
                    (unsigned long long)f.turned, (unsigned long long)boundary_loop_count(testing::poly_from_tri(input->cleaned)),
                    (unsigned long long)boundary_loop_count(*out), (unsigned long long)poly_mesh_stats(*out).non_manifold_edges,
                    seconds);
        std::fflush(stdout);
    }
    return status;
}
