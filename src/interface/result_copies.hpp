// The copies of a remesh result's pole records into the caller's buffers, kept
// beside the readers so that the internal tests can check them on records that
// no built method makes yet. Used by the result accessors of the C interface.
#pragma once

#include <cstdint>
#include <span>

#include "remesher/records/outcome.hpp"

namespace quorvane {

// The caller's pole a record answers as the C interface writes it: its index,
// or -1 when it answers none.
int32_t asked_pole_answer(const PoleRecord& pole);

// Writes per record its triangle, its three barycentric weights, its point
// (narrowed), its valence and its answer; every buffer is optional (null is
// skipped) and is written in record order.
void copy_pole_records(std::span<const PoleRecord> poles, uint32_t* triangles, float* barycentric, float* points,
                       uint8_t* valences, int32_t* asked);

}  // namespace quorvane
