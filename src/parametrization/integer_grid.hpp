// The integer-grid map of a work surface: a seamless map whose whole-number
// quantities (coordinates of singular vertices, translations across seams and,
// with line conditions, the held coordinate of every line edge) all come out
// whole, so that the integer points of the map can become the quad vertices of
// the integer-grid method. The map is solved at twice the target length, its
// quantities are rounded in batches, each batch held by new conditions and
// solved again, and its coordinates are doubled at the end. The integer-grid
// run of the remesh driver calls it and hands the map to the extraction.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "parametrization/parametrization.hpp"
#include "preprocess/work_surface.hpp"

namespace quorvane {

// The solver settings of the integer-grid map: those of every conditioned
// solve, then the two of the rounding.
struct IntegerGridSettings : ParamSolverSettings {
    double batch_fraction = 0.25;             // share of the quantities not yet whole that one batch may round
    double largest_rounding_distance = 0.2;   // a batch only reaches quantities this close to a whole number
};

// The map with line conditions; on a numerical failure, when the surface has
// line edges, the map solved again without them (`solved_without_lines` set),
// whose error replaces the first when it fails too. Any other error is
// returned unchanged.
Result<Parametrization> parametrize_integer_grid(const IntegerGridSettings& settings, const WorkSurface& surface,
                                                 const Singularities& singularities, double edge_length,
                                                 uint64_t rounds);

// One integer-grid map, with or without line conditions: rounds at twice the
// length to stiffen the weights, batches of quantities rounded and held, final
// rounds, then every coordinate and the mismatch doubled. Fails with the
// errors of the solves and with Numerical "no consistent whole number for one
// of the {} quantities left" when no single quantity can be rounded.
Result<Parametrization> round_parametrization(const IntegerGridSettings& settings, const WorkSurface& surface,
                                              const Singularities& singularities, double edge_length,
                                              uint64_t rounds, bool with_lines);

// The integer-grid Parametrizer (kind 1) with its settings.
class IntegerGridParametrizer final : public Parametrizer {
public:
    explicit IntegerGridParametrizer(IntegerGridSettings settings = {}) : settings_(settings) {}
    uint8_t parametrizer_kind() const override { return 1; }
    Result<Parametrization> parametrize(const WorkSurface& surface, const Singularities& singularities,
                                        double edge_length, uint64_t rounds) const override {
        return parametrize_integer_grid(settings_, surface, singularities, edge_length, rounds);
    }
    const IntegerGridSettings& settings() const { return settings_; }

private:
    IntegerGridSettings settings_;
};

}  // namespace quorvane
