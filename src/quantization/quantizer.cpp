#include "quantization/quantizer.hpp"

namespace quorvane {

Result<QuantizationResult> TubeQuantizer::quantize_with_progress(const TMesh& tmesh, const QuantizeOptions& options,
                                                                 const QuantizeProgress& progress) const {
    return quantize_tube_lengths(*this, tmesh, options, progress);
}

std::unique_ptr<Quantizer> make_tube_quantizer() { return std::make_unique<TubeQuantizer>(); }

// The search and closing driver is not part of the library yet: until it is,
// a call refuses to quantize instead of handing back lengths it did not find.
Result<QuantizationResult> quantize_tube_lengths(const TubeQuantizer&, const TMesh&, const QuantizeOptions&,
                                                 const QuantizeProgress&) {
    return fail(LibraryError::numerical("the quantization driver is not available"));
}

}  // namespace quorvane
