// Judging a placed subdivision level: the missing distances from the source
// to the placed level, a verdict for every cage face, one advice for the whole
// level (done, more or denser), and the level report that
// quorvane_project_level keeps.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "level/level_settings.hpp"
#include "level/records.hpp"
#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvane {

// Takes the statistics of a placed level (placement positions over the
// level's faces) and, with a cage, the cage results; sets the advice and marks
// the placement measured. Runs only when settings.samples is above 0.
void measure_level(LevelPlacement& placement, const PolyMesh& level, const TriMesh& source,
                   const LevelSettings& settings, const LevelCage* cage);

// One verdict per cage face from its missing value, the overall missing p99,
// the level-below values when given, and how many of its corner uses found no
// place or were put back.
std::vector<CageVerdict> cage_face_verdicts(const std::vector<std::vector<uint32_t>>& level_faces,
                                            std::span<const LevelStatus> statuses, const LevelCage& cage,
                                            std::span<const double> missing, double overall_p99,
                                            const LevelSettings& settings);

// At least one verdict Denser and none Above.
bool verdicts_only_denser(std::span<const CageVerdict> verdicts);

// The "key = value" lines of a placement that did not fail, each ending in a
// line feed: the vertex and status counts, the statistics, the advice and the
// cage-face counts when present, and the seconds with three decimals.
std::string write_level_report(const LevelPlacement& placement);

}  // namespace quorvane
