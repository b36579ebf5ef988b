// PieceSink: the sink handed to the run of one quad-layout piece when the
// mesh splits into several. It passes every call on to the sink it wraps,
// with "/piece-" and the piece's index in at least three digits appended to
// record keys, and "piece {index + 1} of {pieces}: " put in front of stage
// texts, so that everything a piece reports says where it comes from.
// A mesh of one piece runs without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recorder/sink.hpp"

namespace quorvane {

class PieceSink final : public ProgressSink {
public:
    // `piece_index` counts from 0 over all pieces of the split, `piece_count`
    // is their number (pieces without a job included). `inner` outlives the
    // piece sink.
    PieceSink(uint64_t piece_index, uint64_t piece_count, ProgressSink& inner);

    // "piece-" and the 0-based index with at least three digits.
    const std::string& key_suffix() const { return key_suffix_; }
    // "piece {} of {}" with the 1-based index and the number of pieces.
    const std::string& progress_label() const { return progress_label_; }
    ProgressSink& inner() const { return inner_; }

    // The inner sink's answer.
    bool wants_records() override;
    // The inner record under "{key}/{key_suffix}", the value as it came.
    void record(std::string_view key, const RecordValue& value) override;
    // The inner progress with "{progress_label}: {stage}"; its result unchanged.
    Status progress(std::string_view stage) override;

private:
    std::string key_suffix_;
    std::string progress_label_;
    ProgressSink& inner_;
};

}  // namespace quorvane
