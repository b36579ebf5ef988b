/*
 * Reads the file line by line, collecting positions from v lines and fan triangles from f lines,
 * and skips other lines, vt and vn among them. Indices are checked against the positions only at
 * the end, so a face may stand before the vertices it names.
 */
#include "support/obj.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvane::testing {

std::optional<TriMesh> read_obj(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    TriMesh mesh;
    std::string line;
    std::vector<uint32_t> face;
    while (std::getline(in, line)) {
        if (line.size() < 2) continue;
        if (line[0] == 'v' && line[1] == ' ') {
            std::istringstream s(line.substr(2));
            Vec3 p;
            s >> p.x >> p.y >> p.z;
            mesh.positions.push_back(p);
        } else if (line[0] == 'f' && line[1] == ' ') {
            std::istringstream s(line.substr(2));
            std::string tok;
            face.clear();
            while (s >> tok) {
                long idx = std::strtol(tok.c_str(), nullptr, 10);  // "a/b/c" reads a
                // Negative indices count back from the latest vertex: with 4 read so far, -1
                // becomes 4, stored as 3.
                if (idx < 0) idx += static_cast<long>(mesh.positions.size()) + 1;
                // Also catches a token that does not start with a number, since strtol gives 0.
                if (idx <= 0) return std::nullopt;
                face.push_back(static_cast<uint32_t>(idx - 1));
            }
            for (size_t k = 2; k < face.size(); ++k) mesh.triangles.push_back({face[0], face[k - 1], face[k]});
        }
    }
    for (const auto& t : mesh.triangles)
        for (uint32_t v : t)
            if (v >= mesh.positions.size()) return std::nullopt;
    return mesh;
}

}  // namespace quorvane::testing
