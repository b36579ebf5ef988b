// Helpers of the quantization driver (quantize_tube_lengths, declared with the
// quantizer) that other parts of the quantization and the tests use: the
// jittered per-arc targets and the parity flags of the patches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tmesh/tmesh.hpp"

namespace quorvane {

// Per arc ((u - 0.5) x jitter + 1) x real, u the first unit draw of a
// SplitMix64 generator whose state is seed x 1000003 + the arc's index: the
// same on every run, within jitter / 2 of the real length.
std::vector<double> jittered_targets(std::span<const double> reals, uint64_t seed, double jitter);

// Per patch 1 when its piece of the layout (patches joined across arcs with a
// patch on both halves) is closed and counts patches - arcs + nodes = 2, else
// 0. A piece is open when one of its arcs has a patch on one half only or lies
// on the border.
std::vector<uint8_t> patch_parity_flags(const TMesh& tmesh);

}  // namespace quorvane
