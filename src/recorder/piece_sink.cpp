#include "recorder/piece_sink.hpp"

#include "math/numbers.hpp"

namespace quorvane {

namespace {

std::string padded_index(uint64_t index) {
    std::string digits = format_count(index);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return digits;
}

}  // namespace

PieceSink::PieceSink(uint64_t piece_index, uint64_t piece_count, ProgressSink& inner)
    : key_suffix_("piece-" + padded_index(piece_index)),
      // The 1-based index: an index of UINT64_MAX cannot occur (it would need
      // that many pieces), so the sum does not wrap.
      progress_label_("piece " + format_count(piece_index + 1) + " of " + format_count(piece_count)),
      inner_(inner) {}

bool PieceSink::wants_records() { return inner_.wants_records(); }

void PieceSink::record(std::string_view key, const RecordValue& value) {
    std::string piece_key;
    piece_key.reserve(key.size() + 1 + key_suffix_.size());
    piece_key += key;
    piece_key += '/';
    piece_key += key_suffix_;
    inner_.record(piece_key, value);
}

Status PieceSink::progress(std::string_view stage) {
    std::string text;
    text.reserve(progress_label_.size() + 2 + stage.size());
    text += progress_label_;
    text += ": ";
    text += stage;
    return inner_.progress(text);
}

}  // namespace quorvane
