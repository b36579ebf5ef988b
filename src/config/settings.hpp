// The settings record of a remesh run, of the analysis and of the hard-edge
// functions: its fields with their defaults, the three presets, the parsers of
// the named values, and `build_settings`, which the C interface uses to turn a
// preset name and a settings text into a validated record or an error text.
// The text reader and the validation live in config/settings_text.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/length_selector.hpp"
#include "core/error.hpp"

namespace quorvane {

// Size target cases, in tag order 0, 1, 2.
struct QuadCount {
    uint64_t quads = 2000;
    friend bool operator==(const QuadCount&, const QuadCount&) = default;
};
struct EdgeLength {
    double length = 0.0;
    friend bool operator==(const EdgeLength&, const EdgeLength&) = default;
};
struct QuadRange {
    double largest = 0.0;   // largest quad size
    double smallest = 0.0;  // smallest quad size
    friend bool operator==(const QuadRange&, const QuadRange&) = default;
};
// Not examined here: the driver and the analysis reject a zero count, a length
// that is not positive and a range that is not (smallest, largest) when they
// turn the target into sizes.
using SizeTarget = std::variant<QuadCount, EdgeLength, QuadRange>;

enum class Fitter : uint8_t { LeastSquares = 0, LimitSurface = 1 };
enum class Quality : uint8_t { Standard = 0, Slow = 1 };
enum class Faces : uint8_t { Quads = 0, Ngons = 1 };
// The remeshing method; the value is the method id.
enum class MethodKind : uint8_t { InstantMeshes = 0, IntegerGrid = 1, QuadLayout = 2, Triangles = 3 };
// The coordinate a mirror negates.
enum class SymmetryAxis : uint8_t { X = 0, Y = 1, Z = 2 };

// A plain value record; copies share the length selector.
struct Settings {
    std::optional<double> crease_angle;                        // degrees; absent: no crease angle
    std::optional<double> edge_angle = 30.0;                   // degrees; threshold of hard edges found by angle
    SizeTarget size_target = QuadCount{2000};                  // keys quads, edge_length, largest_quad, smallest_quad
    std::shared_ptr<const LengthSelector> length_selector = no_selector();  // set by no key
    double alignment = 0.05;                                   // cross-field alignment weight
    double singularity_reach = 2.0;                            // in target edge lengths
    double singularity_tolerance = 1.0;                        // singularity pairing tolerance
    double adaptivity = 0.5;                                   // 0 to 1: how much quad size follows curvature
    double quads_a_turn = 12.0;                                // size field: quads per full turn of bending
    double quads_around = 6.0;                                 // size field: quads around a thin part
    uint64_t most_quads = 200000;                              // upper bound of a size range's quad count
    double volume_fit = 1.0;                                   // 0 to 1: fitting strength
    double density_contrast = 4.0;                             // at least 1: largest ratio of quad sizes
    double skip_pieces_under = 0.0;                            // pieces with a smaller quad share are skipped
    uint64_t closing_work = 0;                                 // loop-closing work of quantization; 0: none
    double slow_time_limit = 300.0;                            // seconds, slow quality
    double slow_work_limit = 15.0;                             // slow quality work limit; 0: none
    uint64_t seed = 1;                                         // seed of the pseudo-random choices
    Fitter fitter = Fitter::LeastSquares;                      // fitting stage
    bool close_loops = true;                                   // quantization closes loops
    bool merge_singularities = false;                          // quantization may merge singularities
    Quality quality = Quality::Standard;                       // "slow" enables the slow rounds
    Faces faces = Faces::Quads;                                // output faces
    MethodKind method = MethodKind::QuadLayout;                // remeshing method
    std::optional<SymmetryAxis> symmetry;                      // absent: no mirror run

    friend bool operator==(const Settings&, const Settings&) = default;
};

// One named preset: a name, a one-line description and its constructor.
struct SettingsPreset {
    std::string_view name;
    std::string_view description;
    Settings (*make)(SizeTarget target);
};

// The "organic" record with the target Count 2000.
Settings default_settings();

Settings organic_settings(SizeTarget target);
Settings animation_settings(SizeTarget target);
Settings hard_surface_settings(SizeTarget target);

// "organic", "animation", "hard-surface", in that order.
std::span<const SettingsPreset> settings_presets();

// The preset named exactly `name` (case counts) applied to `target`, or
// InvalidParameters naming the known presets.
Result<Settings> apply_preset(std::string_view name, SizeTarget target);

// Exact, case-sensitive names; InvalidParameters for anything else.
Result<MethodKind> parse_method(std::string_view text);
Result<Fitter> parse_fitter(std::string_view text);
// One letter x, y or z in either case.
Result<SymmetryAxis> parse_symmetry_axis(std::string_view text);

// The C-side step: preset name and settings text, each a NUL-terminated C string
// or null, to a record, or the error text for the host. A null text leaves the
// preset's record unvalidated; a text is read over it and validated.
std::expected<Settings, std::string> build_settings(const char* preset_name, const char* settings_text);

}  // namespace quorvane
