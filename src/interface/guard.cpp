#include "interface/guard.hpp"

#include <cstdio>
#include <exception>

#include "core/internal_failure.hpp"

namespace quorvane::guard_detail {
namespace {

// The last-resort text when not even the handle's message can be allocated: it
// is short enough for the string's inline buffer, so making it allocates
// nothing.
constexpr const char* kOutOfMemory = "out of memory";

// The exception being handled, sorted into what the texts need.
struct Caught {
    enum Kind { Library, Memory, Message, Unknown } kind = Unknown;
    const char* message = "unknown cause";  // valid while the exception is handled
    const LibraryError* error = nullptr;
    const std::source_location* found_at = nullptr;  // where an internal failure was found
};

Caught sort_caught() noexcept {
    Caught caught;
    try {
        throw;
    } catch (const LibraryError& e) {
        caught.kind = Caught::Library;
        caught.error = &e;
        caught.message = e.message.c_str();
    } catch (const InternalFailure& e) {
        caught.kind = Caught::Message;
        caught.message = e.what();
        caught.found_at = &e.where();
    } catch (const std::bad_alloc&) {
        caught.kind = Caught::Memory;
        caught.message = kOutOfMemory;
    } catch (const std::exception& e) {
        caught.kind = Caught::Message;
        const char* what = e.what();
        if (what && *what) caught.message = what;
    } catch (...) {
    }
    return caught;
}

// One line on the standard error stream; fprintf allocates nothing we own and
// never throws.
void report(const char* doing, const Caught& caught, const std::source_location& where) noexcept {
    if (caught.found_at) {
        std::fprintf(stderr, "quorvane: unexpected failure while %s: %s (found at %s:%u in %s; caught at %s:%u)\n",
                     doing, caught.message, caught.found_at->file_name(),
                     static_cast<unsigned>(caught.found_at->line()), caught.found_at->function_name(),
                     where.file_name(), static_cast<unsigned>(where.line()));
    } else {
        std::fprintf(stderr, "quorvane: unexpected failure while %s: %s (at %s:%u in %s)\n", doing,
                     caught.message, where.file_name(), static_cast<unsigned>(where.line()), where.function_name());
    }
    std::fflush(stderr);
}

}  // namespace

std::string caught_failure_text(Activity activity, const std::source_location& where) noexcept {
    // The rethrow that sorts the exception keeps it alive only inside
    // sort_caught, so everything that reads it happens here while the outer
    // catch block (our caller's) still holds it.
    const Caught caught = sort_caught();
    report(activity.words ? activity.words : "remeshing", caught, where);
    try {
        if (caught.kind == Caught::Library) return finish_text(caught.error->text());
        if (caught.kind == Caught::Memory) {
            return activity.words ? std::string("quorvane ran out of memory while ") + activity.words
                                  : std::string("quorvane ran out of memory");
        }
        if (activity.words) return std::string("quorvane failed unexpectedly while ") + activity.words;
        return finish_text(std::string("quorvane failed unexpectedly: ") + caught.message);
    } catch (...) {
        return std::string(kOutOfMemory);
    }
}

void report_caught_query_failure(const std::source_location& where) noexcept {
    const Caught caught = sort_caught();
    report("answering a query", caught, where);
}

std::string finish_text(std::string text) noexcept {
    const auto nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);  // shrinking never allocates
    if (text.empty()) {
        try {
            text = "quorvane failed without a message";
        } catch (...) {
            text = kOutOfMemory;
        }
    }
    return text;
}

}  // namespace quorvane::guard_detail
