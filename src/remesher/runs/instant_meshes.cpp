#include "remesher/runs/instant_meshes.hpp"

#include <utility>
#include <variant>

#include "config/settings_text.hpp"

namespace quorvane {

namespace {

InstantMeshesSize size_of(const SizeTarget& target) {
    if (const auto* count = std::get_if<QuadCount>(&target))
        return {InstantMeshesSize::Kind::Count, static_cast<double>(count->quads), 0.0};
    if (const auto* length = std::get_if<EdgeLength>(&target))
        return {InstantMeshesSize::Kind::Length, length->length, 0.0};
    const QuadRange& range = std::get<QuadRange>(target);
    return {InstantMeshesSize::Kind::Range, range.largest, range.smallest};
}

}  // namespace

Result<InstantMeshesOptions> instant_meshes_options(const InstantMeshesParams& params, const Settings& settings) {
    if (auto ok = validate_settings(settings); !ok) return fail(std::move(ok.error()));
    InstantMeshesOptions options;
    options.crease_angle = settings.crease_angle;
    options.size = size_of(settings.size_target);
    options.orientation_iterations = params.orientation_iterations;
    options.position_iterations = params.position_iterations;
    options.relaxation_passes = params.relaxation_passes;
    options.seed = settings.seed;
    options.split_into_quads = params.split_into_quads;
    options.boundary_features = 1;
    return options;
}

Result<PieceMesh> instant_meshes_entry(const InstantMeshesParams& params, const TriMesh&, const Settings& settings) {
    auto options = instant_meshes_options(params, settings);
    if (!options) return fail(std::move(options.error()));
    // The orientation and position fields and the lattice extraction are not
    // built yet.
    return fail(LibraryError::invalid_parameters("the instant-meshes method is not built yet"));
}

}  // namespace quorvane
