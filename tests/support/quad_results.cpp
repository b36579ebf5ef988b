/*
 * Builds the settings, runs the remesher on a loaded mesh with a silent sink, and converts its
 * creases into weighted records. Rejected settings or a failed run give an empty result, while an
 * unreadable mesh aborts in load_mesh.
 */
#include "support/quad_results.hpp"

#include "config/settings.hpp"
#include "interface/remesh_entry.hpp"
#include "recorder/sink.hpp"
#include "support/meshes.hpp"

namespace quorvane::testing {

QuadResult remesh_with_creases(const std::string& name, const char* settings_text) {
    QuadResult result;
    auto settings = build_settings(nullptr, settings_text);
    if (!settings) return result;
    SilentSink sink;
    auto outcome = run_remesh(*settings, load_mesh(name), {}, sink);
    if (!outcome) return result;
    result.mesh = std::move(outcome->mesh);
    for (const Crease& c : outcome->creases) result.creases.push_back({c.edge.first, c.edge.second, c.weight});
    return result;
}

}  // namespace quorvane::testing
