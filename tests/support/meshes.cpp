#include "support/meshes.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/obj.hpp"

namespace quorvane::testing {

const std::vector<MeshAsset>& mesh_assets() {
    static const std::vector<MeshAsset> assets = {
        {"bunny", true, true, false, true, 0},
        {"armadillo", true, true, false, false, 0},
        {"snowden", false, false, false, false, 0},
        {"elephant", true, true, false, false, 3},
        {"refined_elephant", true, true, false, false, 3},
        {"elephant-with-holes", false, true, false, true, 3},
        {"mushroom", false, true, false, true, 0},
        {"fandisk", true, true, true, false, 0},
        {"couplingdown", true, true, true, true, 9},
        {"blade", false, true, false, false, 0},
        {"boeing", false, true, true, true, 0},
    };
    return assets;
}

std::string mesh_path(const std::string& name) { return std::string(QUORVANE_MESH_DIR) + "/" + name + ".obj"; }

TriMesh load_mesh(const std::string& name) {
    auto m = read_obj(mesh_path(name));
    if (!m) {
        std::fprintf(stderr, "cannot read test mesh %s\n", mesh_path(name).c_str());
        std::abort();
    }
    return std::move(*m);
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace quorvane::testing
