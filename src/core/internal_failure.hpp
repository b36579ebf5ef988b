// InternalFailure: the exception of a broken internal precondition (an index
// out of range, an invariant a pass relies on). Foreseen failures are
// LibraryError values; this one is never expected to happen and is caught
// only by the guard at the C boundary (and carried across the pool's threads),
// which turns it into the creator's "failed unexpectedly" text and reports its
// message and source location on the standard error stream.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace quorvane {

class InternalFailure : public std::logic_error {
public:
    InternalFailure(const std::string& message, std::source_location where = std::source_location::current())
        : std::logic_error(message), where_(where) {}

    // Where the broken precondition was found.
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

}  // namespace quorvane
