/*
 * Hands out one stateless shared selector, built thread-safely on the first call.
 */
#include "config/length_selector.hpp"

namespace quorvane {

std::shared_ptr<const LengthSelector> no_selector() {
    static const std::shared_ptr<const LengthSelector> shared = std::make_shared<const NoSelector>();
    return shared;
}

}  // namespace quorvane
