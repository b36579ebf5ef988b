// Developer diagnostic of the singularity pairing: index disagreements between
// the angle field and the cross field on the standard error stream, and the
// faces round one vertex written as an OBJ text. Nothing here changes a result.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_map>

#include "config/utf8.hpp"
#include "math/numbers.hpp"
#include "singularity/pairs.hpp"

namespace quorvane {
namespace {

// Flushes after each line so the text has left the stdio buffer even if the run stops right
// afterwards.
void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// An optional '+' then decimal digits only, without overflow.
template <typename T>
std::optional<T> read_decimal(std::string_view text) {
    // std::from_chars takes no leading plus, so one is removed here. A second one is left for the
    // digit test, so "+12" reads as 12 while "++12" gives nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow is reported through ec and not by wrapping: 4294967296 read as uint32_t gives
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Parses the request, gathers faces with faces_around_path, builds the whole OBJ text in memory
// and then writes it in one go. A request that doesn't parse, or that names a vertex outside the
// mesh, returns without a message.
void write_patch(const PairingContext& context, const TriangleFrames& frames, const CrossField& cross_field,
                 const std::string& spec) {
    // "vertex:rings:file": split at the first two colons only, so that the
    // file may be an absolute path with a drive colon.
    const std::size_t first = spec.find(':');
    if (first == std::string::npos) return;
    const std::size_t second = spec.find(':', first + 1);
    if (second == std::string::npos) return;
    const std::optional<uint32_t> vertex = read_decimal<uint32_t>(std::string_view(spec).substr(0, first));
    const std::optional<uint64_t> rings =
        read_decimal<uint64_t>(std::string_view(spec).substr(first + 1, second - first - 1));
    const std::string path = spec.substr(second + 1);
    const WorkSurface& surface = *context.surface;
    if (!vertex || !rings || *vertex >= surface.mesh.positions.size()) return;
    const uint32_t centre[1] = {*vertex};
    // faces_around_path adds six growth steps of its own, so six are taken off here. A request for
    // 10 rings passes 4 and grows 10 times; requests of 0 to 6 pass 0 and grow 6 times.
    const std::vector<uint32_t> faces =
        faces_around_path(centre, *rings > 6 ? *rings - 6 : 0, context, frames);
    std::unordered_map<uint32_t, uint32_t> number;
    std::vector<uint32_t> order;
    // OBJ vertex numbers start at 1 and follow the order of the "v" lines. Each vertex is numbered
    // where it is first met; emplace fails for a repeat, which keeps its first number and is not
    // listed again.
    for (const uint32_t f : faces)
        for (const uint32_t v : surface.mesh.triangles[f])
            if (number.emplace(v, static_cast<uint32_t>(order.size() + 1)).second) order.push_back(v);
    std::string text;
    for (const uint32_t v : order) {
        const Vec3& p = surface.mesh.positions[v];
        text += "v " + format_fixed(p.x, 9) + " " + format_fixed(p.y, 9) + " " + format_fixed(p.z, 9) + "\n";
    }
    // Written in the same order as the "v" lines, so the n-th sizing remark belongs to OBJ vertex
    // n. A vertex without a stored factor is shown as 1.0.
    for (const uint32_t v : order) {
        const double s = v < surface.size_factors.size() ? surface.size_factors[v] : 1.0;
        text += "# sizing " + format_fixed(s, 9) + "\n";
    }
    for (const uint32_t f : faces) {
        const Triangle& t = surface.mesh.triangles[f];
        text += "f " + format_count(number.at(t[0])) + " " + format_count(number.at(t[1])) + " " +
                format_count(number.at(t[2])) + "\n";
        // The angle goes in a remark right after its face, which ties the two together while OBJ
        // readers skip the line.
        text += "# angle " + format_fixed(cross_field.angles[f], 12) + "\n";
    }
    text += "# centre " + format_count(number.at(*vertex)) + "\n";
    // Binary mode keeps the line ends as plain "\n" on Windows too.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing pushes out the buffered bytes, so a write that fails only at that point still sets
    // the stream state tested below.
    if (file) file.close();
    if (!file) {
        // A diagnostic never fails the run: report and go on.
        write_line("index: patch written to " + path + " failed: " + std::strerror(errno) + "\n");
        return;
    }
    write_line("index: patch of " + format_count(faces.size()) + " faces round vertex " + format_count(*vertex) +
               " written to " + path + "\n");
}

// The variable as text; when it is not valid UTF-8 its non-ASCII bytes are
// replaced by U+FFFD.
std::string variable_text(const char* raw) {
    std::string text(raw);
    if (is_valid_utf8(text)) return text;
    std::string out;
    // Works byte by byte: one bad byte anywhere makes every non-ASCII byte a mark of its own, so a
    // valid two-byte letter in the same text becomes two marks.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) out += c;
        else out += "\xEF\xBF\xBD";
    }
    return out;
}

}  // namespace

// Recomputes the index of each vertex from the angle field and compares it with the one stored in
// the cross field. It prints one line per difference, then the totals, and for one label also the
// patch.
void debug_singularity_index(const PairingContext& context, const AngleField& field, const TriangleFrames& frames,
                             const CrossField& cross_field, std::string_view label) {
    const WorkSurface& surface = *context.surface;
    const std::string name(label);
    uint64_t disagreements = 0;
    for (uint32_t k = 0; k < surface.mesh.positions.size(); ++k) {
        const int32_t a = angle_field_vertex_index(field, k, context.outgoing[k]);
        // A vertex past the end of the stored indices counts as regular, index 0.
        const int32_t m = k < cross_field.indices.size() ? cross_field.indices[k] : 0;
        if (a == m) continue;
        ++disagreements;
        // The sum of the size terms round the vertex is only printed beside the two indices; it
        // takes no part in the comparison.
        double drift = 0.0;
        for (const uint32_t h : context.outgoing[k]) drift += frames.size_term[h];
        const Vec3& p = surface.mesh.positions[k];
        write_line("index " + name + ": vertex " + format_count(k) + " at (" + format_fixed(p.x, 4) + ", " +
                   format_fixed(p.y, 4) + ", " + format_fixed(p.z, 4) + "): optimizer " + format_signed(a) +
                   ", map " + format_signed(m) + ", drift " + format_fixed(drift, 3) + "\n");
    }
    uint64_t singular = 0, high = 0;
    for (const int8_t i : cross_field.indices) {
        if (i != 0) ++singular;
        // Counted by magnitude, so -2 is included, and a vertex counted here is also in the
        // singular total.
        if (i >= 2 || i <= -2) ++high;
    }
    write_line("index " + name + ": " + format_count(disagreements) + " disagreements, " + format_count(singular) +
               " singular for the map, " + format_count(high) + " of index 2 or more\n");
    // The patch belongs to the "entry" call alone, so calls with other labels don't overwrite it.
    if (label != "entry") return;
    const char* patch = std::getenv("QUORVANE_DEBUG_INDEX_PATCH");
    if (patch == nullptr) return;
    write_patch(context, frames, cross_field, variable_text(patch));
}

}  // namespace quorvane
