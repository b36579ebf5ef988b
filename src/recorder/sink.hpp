// ProgressSink: the one channel through which a remesh run talks to whoever
// started it. It announces stage texts (and learns that the caller wants the
// run stopped), and, only when the sink asks for them, hands over intermediate
// layers and notes as RecordValues. The C interface wraps the host's callback
// in one; the driver uses the silent sink for runs without a caller's sink, a
// worker sink on piece threads and a per-piece sink around either.
//
// The recording rule: every recorder function asks `wants_records` first and,
// on false, returns at once having computed nothing. The library's own sinks
// answer false, so records reach only a sink supplied by an embedding program.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "recorder/records.hpp"

namespace quorvane {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;

    // Whether the caller wants intermediate records at all.
    virtual bool wants_records() = 0;

    // One layer or note. The sink reads the value during the call and copies
    // what it wants to keep: key and value are gone once the call returns.
    virtual void record(std::string_view key, const RecordValue& value) = 0;

    // A stage text; the Stopped failure when the caller asked the run to stop,
    // which the run passes on and which ends it.
    virtual Status progress(std::string_view stage) = 0;
};

// The sink of runs made without one: wants no records, ignores them, never
// stops the run.
class SilentSink final : public ProgressSink {
public:
    bool wants_records() override { return false; }
    void record(std::string_view, const RecordValue&) override {}
    Status progress(std::string_view) override { return {}; }
};

}  // namespace quorvane
