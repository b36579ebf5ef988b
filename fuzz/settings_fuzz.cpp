// Fuzzes the settings readers. The whole input is read as a settings text over
// the default record; then the input is split at its first NUL byte into a
// preset name and a settings text for build_settings (no NUL: the whole input
// is the text and the preset is absent). Besides crashes, leaks and undefined
// behaviour it checks that a failed text leaves the record exactly as it was
// and that every record a text produces passes validation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/settings.hpp"
#include "config/settings_text.hpp"

namespace {

using namespace quorvane;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // A record away from the defaults, so that "unchanged" is a real check.
    Settings record = hard_surface_settings(QuadRange{4.0, 0.5});
    record.seed = 99;
    const Settings before = record;
    if (parse_settings_text(record, bytes)) {
        check(validate_settings(record).has_value());
    } else {
        check(record == before);
    }

    // build_settings takes C strings: the parts before and after the first NUL.
    const size_t nul = bytes.find('\0');
    const std::string preset(bytes.substr(0, nul == std::string_view::npos ? 0 : nul));
    const std::string text(nul == std::string_view::npos ? bytes : bytes.substr(nul + 1));
    const auto built = build_settings(nul == std::string_view::npos ? nullptr : preset.c_str(), text.c_str());
    if (built) {
        check(validate_settings(*built).has_value());
    } else {
        check(!built.error().empty());
    }
    return 0;
}
