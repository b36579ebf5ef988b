// RemeshInputs: the caller's extra inputs of one remesh run (drawn curves, edge
// records, asked poles, painted weights, face groups), as read by the C
// interface and handed on by the remesh driver to preprocessing and sizing.
// Every part is a read-only view: whoever builds the inputs owns the storage for
// the length of the run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "math/vec3.hpp"

namespace quorvane {

// One drawn curve: a polyline and its option flags (each 0 or 1).
struct CurveRecord {
    std::vector<Vec3> points;
    uint8_t closed = 0;    // the last point joins the first
    uint8_t sharp = 0;     // the curve marks a hard edge of the shape
    uint8_t unlocked = 0;  // clear: the curve's line has to come out in the result
};

// A segment the result must follow.
struct EdgeRecord {
    std::array<Vec3, 2> ends;
};

// A point where the caller wants a vertex of valence 3 or 5.
struct AskedPole {
    Vec3 position;
    uint8_t valence = 0;
};

struct RemeshInputs {
    std::span<const CurveRecord> curves;             // the caller's curves, then those made from given hard edges
    std::span<const EdgeRecord> edge_records;        // segments to follow
    std::span<const EdgeRecord> held_edge_records;   // segments to hold in place
    std::span<const AskedPole> poles;                // the caller's poles in order
    std::optional<std::span<const double>> weights;  // painted weights, one per vertex
    std::optional<std::span<const uint32_t>> face_groups;  // one group per triangle
};

}  // namespace quorvane
