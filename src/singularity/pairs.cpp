#include "singularity/pairs.hpp"

namespace quorvane {

Singularities no_singularity_pairing(const WorkSurface&, const CrossField& cross_field, const PairingOptions&) {
    Singularities out;
    out.cross_field = cross_field;
    uint64_t plus_one = 0, minus_one = 0, other = 0;
    for (const int8_t index : cross_field.indices) {
        if (index == 1) ++plus_one;
        else if (index == -1) ++minus_one;
        else if (index != 0) ++other;
    }
    out.singular_before = out.singular_after = plus_one + minus_one + other;
    return out;
}

}  // namespace quorvane
