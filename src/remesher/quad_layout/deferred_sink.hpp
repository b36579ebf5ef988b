// DeferredSink: a sink for work that runs away from the caller's sink, on a
// pool thread, and must look to the caller as if it had run in its place. It
// keeps every call it gets, in order (the questions whether records are
// wanted, the stage texts, and a deep copy of every record), answers records
// wanted as it was told, never fails a stage, and later hands the calls on to
// the caller's sink on the caller's thread. The attempt's loop over other
// quantizations meshes them side by side through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recorder/sink.hpp"

namespace quorvane {

class DeferredSink final : public ProgressSink {
public:
    // `wants` is the caller's sink's answer to wants_records.
    explicit DeferredSink(bool wants) : wants_(wants) {}

    bool wants_records() override;
    void record(std::string_view key, const RecordValue& value) override;
    Status progress(std::string_view stage) override;

    // Makes every kept call on `sink`, in order, and stops at the first stage
    // text that `sink` fails, returning that failure.
    Status replay(ProgressSink& sink) const;

private:
    struct Asked {};
    struct Stage {
        std::string text;
    };
    // A record with its value copied.
    struct Kept {
        std::string key;
        std::size_t tag = 0;
        TriMesh surface;
        std::optional<std::vector<double>> values;
        PolyMesh polygons;
        std::vector<Polyline> polylines;
        std::vector<Vec3> points;
        std::optional<std::vector<std::string>> labels;
        Colour colour;
        std::string text;
    };
    using Call = std::variant<Asked, Stage, Kept>;

    static void hand_on(ProgressSink& sink, const Kept& kept);

    bool wants_;
    std::vector<Call> calls_;
};

}  // namespace quorvane
