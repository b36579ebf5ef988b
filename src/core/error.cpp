/*
 * Builds error values and renders them as text. The factories fill the fields their kind uses and
 * leave the rest zero or empty, so two errors built from the same arguments compare equal. The
 * prefix is added only in text(), which keeps the stored message bare.
 */
#include "core/error.hpp"

#include <cstring>

#include "math/numbers.hpp"

namespace quorvane {

LibraryError LibraryError::io(std::string description) {
    return {ErrorKind::Io, std::move(description), 0, {}};
}

LibraryError LibraryError::io_from_errno(int error_number) {
    char buf[256];
    // GNU strerror_r may return a static text instead of filling buf.
    const char* msg = strerror_r(error_number, buf, sizeof buf);
    // The message may lie in buf, so it is copied into a string before buf goes away.
    return io(std::string(msg) + " (os error " + format_signed(error_number) + ")");
}

LibraryError LibraryError::parse(uint64_t line, std::string message) {
    return {ErrorKind::Parse, std::move(message), line, {}};
}

LibraryError LibraryError::invalid_mesh(std::string message) {
    return {ErrorKind::InvalidMesh, std::move(message), 0, {}};
}

LibraryError LibraryError::invalid_parameters(std::string message) {
    return {ErrorKind::InvalidParameters, std::move(message), 0, {}};
}

LibraryError LibraryError::numerical(std::string message) {
    return {ErrorKind::Numerical, std::move(message), 0, {}};
}

LibraryError LibraryError::stopped() { return {ErrorKind::Stopped, {}, 0, {}}; }

LibraryError LibraryError::locked_curves(std::vector<uint64_t> curves, std::string reason) {
    return {ErrorKind::LockedCurves, std::move(reason), 0, std::move(curves)};
}

std::string LibraryError::text() const {
    switch (kind) {
        case ErrorKind::Io: return "i/o error: " + message;
        case ErrorKind::Parse: return "parse error at line " + format_count(line) + ": " + message;
        case ErrorKind::InvalidMesh: return "invalid mesh: " + message;
        case ErrorKind::InvalidParameters: return "invalid parameters: " + message;
        case ErrorKind::Numerical: return "numerical failure: " + message;
        case ErrorKind::Stopped: return "stopped on request";
        case ErrorKind::LockedCurves: {
            // An empty list takes the plural wording. Curves {0, 2} read "locked curves 1, 3 could
            // not be held", followed by the reason in brackets and "unlock them".
            const bool one = curves.size() == 1;
            std::string list;
            for (size_t i = 0; i < curves.size(); ++i) {
                if (i) list += ", ";
                // Indices are named counted from 1; the largest index wraps to 0
                // rather than overflowing.
                list += format_count(curves[i] + 1);
            }
            const char* pronoun = one ? "it" : "them";
            return std::string("locked ") + (one ? "curve" : "curves") + " " + list + " could not be held (" +
                   message + "): unlock " + pronoun + " to let the quads go their way there, or draw " + pronoun +
                   " elsewhere";
        }
    }
    // Reached only if kind holds a value outside the enumerators, since every case above returns.
    return "invalid parameters: " + message;
}

std::string to_c_string(const std::string& text) {
    // A reader of C strings stops at the first NUL, so the cut makes the length agree with what it
    // sees: "ab", NUL, "cd" becomes "ab".
    const auto nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

}  // namespace quorvane
