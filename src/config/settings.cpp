/*
 * Builds settings records from presets and turns the texts of named values into enum values. Each
 * preset starts from the field defaults and overrides a few of them. `build_settings` chains the
 * steps for the C interface: it picks the preset's record, then lets the settings text overwrite
 * single fields, so the text wins over the preset. Failures travel as `LibraryError` until that
 * function flattens them to plain text.
 */
#include "config/settings.hpp"

#include <array>
#include <cstring>

#include "config/settings_text.hpp"
#include "config/utf8.hpp"

namespace quorvane {
namespace {

// Leaves the other fields at the defaults in `Settings`, so changing a default there changes each
// preset that does not override it.
Settings with_target(SizeTarget target) {
    Settings s;
    s.size_target = target;
    return s;
}

constexpr std::array<SettingsPreset, 3> kPresets{{
    {"organic", "sculpts and characters: edges follow the shape closely, quads are smaller where it bends",
     organic_settings},
    {"animation", "meshes meant to deform: fewer irregular vertices, at some cost in fidelity", animation_settings},
    {"hard-surface", "mechanical parts: edges sharper than 30 degrees are kept, exactly, wherever the mesh can",
     hard_surface_settings},
}};

template <size_t N>
std::string join_names(const std::array<std::string_view, N>& names) {
    std::string out;
    for (size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

// The position of a name is its enum value, because the parsers cast the index: "quad-layout" at
// index 2 becomes `MethodKind::QuadLayout`. Reordering either list or its enum alone would
// silently select the wrong value.
constexpr std::array<std::string_view, 4> kMethodNames{"instant-meshes", "integer-grid", "quad-layout", "triangles"};
constexpr std::array<std::string_view, 2> kFitterNames{"least-squares", "limit-surface"};

}  // namespace

Settings default_settings() { return organic_settings(QuadCount{2000}); }

Settings organic_settings(SizeTarget target) { return with_target(target); }

Settings animation_settings(SizeTarget target) {
    Settings s = with_target(target);
    s.singularity_reach = 3.0;
    return s;
}

Settings hard_surface_settings(SizeTarget target) {
    // `edge_angle` keeps its default of 30 degrees, the figure quoted in this preset's
    // description.
    Settings s = with_target(target);
    s.alignment = 0.02;
    s.adaptivity = 0.0;
    s.quads_a_turn = 0.0;
    s.quads_around = 0.0;
    return s;
}

std::span<const SettingsPreset> settings_presets() { return kPresets; }

Result<Settings> apply_preset(std::string_view name, SizeTarget target) {
    std::string known;
    // The list of known names grows during the search and is complete only when no preset matched,
    // which is the one case that uses it.
    for (const SettingsPreset& preset : kPresets) {
        if (preset.name == name) return preset.make(target);
        if (!known.empty()) known += ", ";
        known += preset.name;
    }
    return fail(LibraryError::invalid_parameters("unknown preset '" + std::string(name) + "' (known: " + known + ")"));
}

Result<MethodKind> parse_method(std::string_view text) {
    for (size_t i = 0; i < kMethodNames.size(); ++i)
        if (kMethodNames[i] == text) return static_cast<MethodKind>(i);
    return fail(LibraryError::invalid_parameters("unknown method '" + std::string(text) +
                                                 "' (known: " + join_names(kMethodNames) + ")"));
}

Result<Fitter> parse_fitter(std::string_view text) {
    for (size_t i = 0; i < kFitterNames.size(); ++i)
        if (kFitterNames[i] == text) return static_cast<Fitter>(i);
    return fail(LibraryError::invalid_parameters("unknown fitter '" + std::string(text) +
                                                 "' (known: " + join_names(kFitterNames) + ")"));
}

Result<SymmetryAxis> parse_symmetry_axis(std::string_view text) {
    if (text.size() == 1) {
        switch (text[0]) {
            case 'x': case 'X': return SymmetryAxis::X;
            case 'y': case 'Y': return SymmetryAxis::Y;
            case 'z': case 'Z': return SymmetryAxis::Z;
            default: break;
        }
    }
    return fail(LibraryError::invalid_parameters("unknown axis of symmetry '" + std::string(text) +
                                                 "' (known: x, y, z)"));
}

std::expected<Settings, std::string> build_settings(const char* preset_name, const char* settings_text) {
    // The preset is examined and applied before the text is looked at.
    Settings settings;
    if (preset_name != nullptr) {
        const std::string_view name(preset_name, std::strlen(preset_name));
        // Checked before the lookup, since an unknown name is quoted in the error text.
        if (!is_valid_utf8(name)) return std::unexpected(std::string("the preset name is not valid UTF-8"));
        if (name.empty()) {
            settings = default_settings();
        } else {
            // The preset gets the default target of 2000 quads; a size key in the text can still
            // replace it.
            auto preset = apply_preset(name, default_settings().size_target);
            if (!preset) return std::unexpected(preset.error().text());
            settings = std::move(*preset);
        }
    } else {
        settings = default_settings();
    }
    if (settings_text == nullptr) return settings;
    const std::string_view text(settings_text, std::strlen(settings_text));
    if (!is_valid_utf8(text)) return std::unexpected(std::string("the settings is not valid UTF-8"));
    // An empty text also comes here: it sets no field, but the preset's record is then validated,
    // unlike with a null text.
    if (auto read = parse_settings_text(settings, text); !read) return std::unexpected(read.error().text());
    return settings;
}

}  // namespace quorvane
