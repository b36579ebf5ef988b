// LibraryError: the one error value of every library operation, with the exact
// text of each kind. Operations return Result<T> (std::expected); a failure is a
// value, never an exception.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorvane {

enum class ErrorKind {
    Io,
    Parse,
    InvalidMesh,
    InvalidParameters,
    Numerical,
    Stopped,
    LockedCurves,
};

struct LibraryError {
    ErrorKind kind = ErrorKind::InvalidParameters;
    // Io: the description; Parse, InvalidMesh, InvalidParameters, Numerical:
    // the message; LockedCurves: the reason.
    std::string message;
    // Parse: the line, counted from 1.
    uint64_t line = 0;
    // LockedCurves: curve indices counted from 0 in the run's curve order.
    std::vector<uint64_t> curves;

    static LibraryError io(std::string description);
    // An i/o error from a system error number: the system's message followed by
    // " (os error N)".
    static LibraryError io_from_errno(int error_number);
    static LibraryError parse(uint64_t line, std::string message);
    static LibraryError invalid_mesh(std::string message);
    static LibraryError invalid_parameters(std::string message);
    static LibraryError numerical(std::string message);
    static LibraryError stopped();
    static LibraryError locked_curves(std::vector<uint64_t> curves, std::string reason);

    // The full text handed to the host ("invalid mesh: ...").
    std::string text() const;

    friend bool operator==(const LibraryError&, const LibraryError&) = default;
};

template <class T>
using Result = std::expected<T, LibraryError>;
using Status = std::expected<void, LibraryError>;

inline std::unexpected<LibraryError> fail(LibraryError e) { return std::unexpected<LibraryError>(std::move(e)); }

// Copy of `text` up to, not including, its first NUL byte.
std::string to_c_string(const std::string& text);

}  // namespace quorvane
