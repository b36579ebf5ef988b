// The length selector: an outside helper that slow-quality quantization may ask
// for whole arc lengths that close more rings of a layout. Every `Settings`
// holds one through a shared, atomically counted reference; quantization reads
// it only when the quality setting is "slow". `NoSelector` is the only one the
// library has: it proposes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane {

// The question put to a selector: a ring problem of slow-quality quantization.
struct RingProblem;

class LengthSelector {
public:
    virtual ~LengthSelector() = default;

    // A short name for logs.
    virtual std::string_view name() const = 0;
    // Quantization asks with 0 and skips the ring rounds when the answer is yes.
    virtual bool query(uint64_t value) const = 0;
    // Whole lengths, one per arc, or none.
    virtual std::optional<std::vector<int64_t>> select(const RingProblem& problem) const = 0;
};

// The selector of every record the library builds: named "none", answers yes
// and proposes no lengths.
class NoSelector final : public LengthSelector {
public:
    std::string_view name() const override { return "none"; }
    bool query(uint64_t) const override { return true; }
    std::optional<std::vector<int64_t>> select(const RingProblem&) const override { return std::nullopt; }
};

// One shared `NoSelector`, made on first use; every default record refers to it.
std::shared_ptr<const LengthSelector> no_selector();

}  // namespace quorvane
