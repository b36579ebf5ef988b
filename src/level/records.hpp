// The records of a subdivision-level placement: the creases and the cage a
// caller hands in, the status of every placed vertex, the verdict of every
// cage face and the placement's outcome, from which the C level handle takes
// everything it hands out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "math/vec3.hpp"
#include "metrics/distance.hpp"

namespace quorvane {

// What became of a level vertex; the numbers are the bytes the C interface
// hands out.
enum class LevelStatus : uint8_t {
    Moved = 0,     // onto the source along its normal, or to the nearest facing source point
    OnLine = 1,    // onto a crease line of the source
    Reached = 2,   // towards a facing source point too far away, by at most the search radius
    NotFound = 3,  // no place found; left where it was
    PutBack = 4,   // moved, then walked back towards its start for a face it spoiled
    Held = 5,      // on a border, at the end of a crease line or where three creases meet
};

// A crease of the level: it counts only when its ends differ and its value is
// above 0.
struct LevelCrease {
    uint32_t a = 0;
    uint32_t b = 0;
    double value = 0.0;
};

// The coarse mesh the level was subdivided from: the cage face of every level
// face, the number of cage faces and, optionally, the missing value of every
// cage face measured on the level below.
struct LevelCage {
    std::vector<uint32_t> faces;
    uint64_t face_count = 0;
    std::optional<std::vector<double>> below;
};

// The judgement of one cage face: 0 close enough, 1 above the target, 2 above
// it and in need of a denser cage.
enum class CageVerdict : uint8_t { Close = 0, Above = 1, Denser = 2 };

// The advice for the whole level; None when no statistics were taken.
enum class LevelAdvice : uint8_t { Done = 0, More = 1, Denser = 2, None = 255 };

enum class LevelPlacementTag : uint8_t { Placed = 0, Measured = 1, Failed = 2 };

// Cage results: present only when a cage was given and statistics taken.
struct CageResults {
    std::vector<double> missing;  // per cage face: 99th percentile of its samples' distances
    std::vector<CageVerdict> verdicts;
};

struct LevelPlacement {
    LevelPlacementTag tag = LevelPlacementTag::Placed;
    std::optional<LibraryError> failure;   // Failed only
    DistanceReport statistics;             // Measured only: the missing distances, percent of the source diagonal
    std::vector<Vec3> positions;           // placed positions, one per level vertex
    std::vector<LevelStatus> statuses;     // one per level vertex
    std::optional<CageResults> cage;       // with a cage and statistics
    double seconds = 0.0;                  // from the end of validation to the end of the rounds
    LevelAdvice advice = LevelAdvice::None;
};

}  // namespace quorvane
