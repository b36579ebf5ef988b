// The settings of a subdivision-level placement and the reader of their text,
// which quorvane_project_level takes beside the meshes: entries of
// "key = value" separated by ';' or line feeds, '#' starting a comment, every
// value a number. Placement and judging (placement.hpp, verdicts.hpp) read the
// record.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace quorvane {

struct LevelSettings {
    double reach = 1.0;          // closest-point search radius, in shortest neighbour distances
    double far = 8.0;            // ray length along the normal, same units (the longer of reach and far is used)
    double stretch = 4.0;        // a placed side longer than stretch x its start length must hug the source
    double hug = 0.5;            // such a side's midpoint lies within hug x its start length of the source
    double tilt = 180.0;         // degrees a placed face may turn
    double crease_angle = 30.0;  // degrees: source edges folded more than this are creases
    uint64_t samples = 60000;    // sample points of the distance statistics; 0 takes none
    uint64_t seed = 1;           // seed of the sampling
    double target = 0.05;        // wanted 99th percentile of the missing distances, percent of the source diagonal
    double stall = 0.25;         // a cage face is stalled when it improved by less than this share
    double stuck = 0.25;         // a cage face is stuck when more than this share of its corners found no place

    friend bool operator==(const LevelSettings&, const LevelSettings&) = default;
};

// The defaults overwritten by the entries of `text`, or the first entry's
// failure as InvalidParameters. Numbers are read the same under any locale.
Result<LevelSettings> parse_level_settings(std::string_view text);

}  // namespace quorvane
