/*
 * Connects the Quantizer interface to the tube quantization: the override passes itself on as the
 * parameter record, and the factory makes one with defaults.
 */
#include "quantization/quantizer.hpp"

namespace quorvane {

Result<QuantizationResult> TubeQuantizer::quantize_with_progress(const TMesh& tmesh, const QuantizeOptions& options,
                                                                 const QuantizeProgress& progress) const {
    return quantize_tube_lengths(*this, tmesh, options, progress);
}

std::unique_ptr<Quantizer> make_tube_quantizer() { return std::make_unique<TubeQuantizer>(); }

}  // namespace quorvane
