// The guard at the C boundary. Every exported creator runs its body through
// guarded_handle (and every computing accessor through guard_query), so that no
// exception ever leaves an extern "C" function: a failure the library foresees
// (a reader's message or a LibraryError) becomes the handle's error text, and
// anything else (a broken invariant, an exception from a dependency, running
// out of memory) becomes a fixed "quorvane failed unexpectedly ..." text and
// is reported once on the standard error stream with the creator's source
// location.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace quorvane {

// What a creator was doing, for the text of an unexpected failure:
// "quorvane failed unexpectedly while {words}". Without words (the remesh) the
// text is "quorvane failed unexpectedly: {the failure's message}".
struct Activity {
    const char* words = nullptr;
};

inline constexpr Activity kRemeshing{};
inline constexpr Activity kAnalysing{"analysing"};
inline constexpr Activity kBaking{"baking"};
inline constexpr Activity kReadingTheMesh{"reading the mesh"};
inline constexpr Activity kFindingTheHardEdges{"finding the hard edges"};
inline constexpr Activity kPlacingTheLevel{"placing the level"};
inline constexpr Activity kChecking{"checking"};
inline constexpr Activity kRepairing{"repairing"};

// A foreseen failure of a creator's body: a reader's message, handed out as it
// is, or a LibraryError, handed out as its text. Both convert implicitly, so a
// body returning std::expected<T, CreatorFailure> can pass on either.
struct CreatorFailure {
    std::string text;

    CreatorFailure(std::string message) : text(std::move(message)) {}
    CreatorFailure(const char* message) : text(message) {}
    CreatorFailure(const LibraryError& error) : text(error.text()) {}
};

// The value of a guarded body, or the error text for its handle (already cut at
// its first NUL byte, never empty).
template <class T>
using Guarded = std::expected<T, std::string>;

namespace guard_detail {

template <class R>
struct BodyResult {
    static constexpr bool is_expected = false;
    using Value = R;
};
template <class T, class E>
struct BodyResult<std::expected<T, E>> {
    static constexpr bool is_expected = true;
    using Value = T;
};

inline std::string failure_text(std::string message) { return message; }
inline std::string failure_text(CreatorFailure failure) { return std::move(failure.text); }
inline std::string failure_text(const LibraryError& error) { return error.text(); }

// The handle's text for the exception being handled (call only inside a catch
// block); also writes the failure and `where` to the standard error stream.
std::string caught_failure_text(Activity activity, const std::source_location& where) noexcept;

// Reports the exception being handled by an accessor's query on the standard
// error stream; the query then gives nothing.
void report_caught_query_failure(const std::source_location& where) noexcept;

// A foreseen failure's text, cut at its first NUL byte; an empty text (which
// would read as success) becomes a fixed one.
std::string finish_text(std::string text) noexcept;

}  // namespace guard_detail

// Runs `body` with every failure caught. The body returns a plain value,
// nothing, or std::expected<T, E> with E a message text, a LibraryError or a
// CreatorFailure.
template <class Body>
auto guard(Activity activity, Body&& body, std::source_location where = std::source_location::current()) noexcept
    -> Guarded<typename guard_detail::BodyResult<std::invoke_result_t<Body>>::Value> {
    using R = std::invoke_result_t<Body>;
    try {
        if constexpr (guard_detail::BodyResult<R>::is_expected) {
            R result = std::invoke(std::forward<Body>(body));
            if (!result) {
                return std::unexpected(
                    guard_detail::finish_text(guard_detail::failure_text(std::move(result.error()))));
            }
            if constexpr (std::is_void_v<typename R::value_type>) {
                return {};
            } else {
                return std::move(*result);
            }
        } else if constexpr (std::is_void_v<R>) {
            std::invoke(std::forward<Body>(body));
            return {};
        } else {
            return std::invoke(std::forward<Body>(body));
        }
    } catch (...) {
        return std::unexpected(guard_detail::caught_failure_text(activity, where));
    }
}

// A new handle holding only `text` as its error; null only when not even that
// small record can be allocated (every accessor reads null as a failure).
template <class Handle>
Handle* failed_handle(std::string text) noexcept {
    if (text.empty()) return nullptr;
    try {
        Handle* handle = new (std::nothrow) Handle();
        if (handle) handle->error = std::move(text);
        return handle;
    } catch (...) {
        return nullptr;
    }
}

// The whole body of a C creator. `body` builds and returns the finished handle
// (std::unique_ptr<Handle>, or std::expected of one with a failure as in
// guard); on any failure the partial results are dropped and the creator hands
// back a fresh handle with empty lists and the error text. Handle needs a
// default constructor and a std::string member `error`.
template <class Handle, class Body>
Handle* guarded_handle(Activity activity, Body&& body,
                       std::source_location where = std::source_location::current()) noexcept {
    using R = std::invoke_result_t<Body>;
    auto made = guard(
        activity,
        [&]() -> R {
            R result = std::invoke(std::forward<Body>(body));
            bool missing = false;
            if constexpr (guard_detail::BodyResult<R>::is_expected) {
                missing = result && !*result;
            } else {
                missing = !result;
            }
            if (missing) throw std::logic_error("the creator made no handle");
            return result;
        },
        where);
    if (made) return made->release();
    return failed_handle<Handle>(std::move(made.error()));
}

// The computing part of an accessor (an analysis or surface query): its value,
// or nothing when it failed. A foreseen failure (an error value) is quiet; an
// unexpected one is also reported on the standard error stream. The accessor
// writes to the caller's buffers only after this returned a value, so a failure
// writes nothing.
template <class Body>
auto guard_query(Body&& body, std::source_location where = std::source_location::current()) noexcept
    -> std::optional<typename guard_detail::BodyResult<std::invoke_result_t<Body>>::Value> {
    using R = std::invoke_result_t<Body>;
    static_assert(!std::is_void_v<typename guard_detail::BodyResult<R>::Value>, "a query computes a value");
    try {
        if constexpr (guard_detail::BodyResult<R>::is_expected) {
            R result = std::invoke(std::forward<Body>(body));
            if (!result) return std::nullopt;
            return std::move(*result);
        } else {
            return std::invoke(std::forward<Body>(body));
        }
    } catch (...) {
        guard_detail::report_caught_query_failure(where);
        return std::nullopt;
    }
}

}  // namespace quorvane
