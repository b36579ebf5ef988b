/*
 * Turns each call made on this sink into an entry of one ordered list, and later makes the same
 * calls on another sink. Recording copies whatever a value views into storage of its own, so the
 * list does not depend on the caller's buffers; replaying walks the list and builds each value
 * again from that storage. Nothing here locks or clears the list, so recording has to be over
 * before a replay starts, and a second replay makes the same calls again.
 */
#include "remesher/quad_layout/deferred_sink.hpp"

#include <utility>

namespace quorvane {

bool DeferredSink::wants_records() {
    calls_.emplace_back(Asked{});
    return wants_;
}

void DeferredSink::record(std::string_view key, const RecordValue& value) {
    Kept kept;
    kept.key = std::string(key);
    // The tag tells hand_on() which members to read back; those of the other kinds keep their
    // defaults.
    kept.tag = value.tag();
    if (const auto* s = std::get_if<RecordValue::Surface>(&value.value)) {
        kept.surface = s->mesh;
        // A missing list of values stays missing instead of turning into an empty one, so the
        // receiving sink can still tell the two apart.
        if (s->values) kept.values.emplace(s->values->begin(), s->values->end());
    } else if (const auto* p = std::get_if<RecordValue::Polygons>(&value.value)) {
        kept.polygons = p->mesh;
    } else if (const auto* l = std::get_if<RecordValue::Lines>(&value.value)) {
        kept.polylines.assign(l->polylines.begin(), l->polylines.end());
        kept.colour = l->colour;
    } else if (const auto* q = std::get_if<RecordValue::Points>(&value.value)) {
        kept.points.assign(q->points.begin(), q->points.end());
        if (q->labels) kept.labels.emplace(q->labels->begin(), q->labels->end());
        kept.colour = q->colour;
    } else if (const auto* t = std::get_if<RecordValue::Text>(&value.value)) {
        kept.text = std::string(t->text);
    }
    calls_.emplace_back(std::move(kept));
}

Status DeferredSink::progress(std::string_view stage) {
    calls_.emplace_back(Stage{std::string(stage)});
    return {};
}

void DeferredSink::hand_on(ProgressSink& sink, const Kept& kept) {
    switch (kept.tag) {
        case 0: {
            std::optional<std::span<const double>> values;
            if (kept.values) values = std::span<const double>(*kept.values);
            sink.record(kept.key, RecordValue(RecordValue::Surface{kept.surface, values}));
            break;
        }
        case 1:
            sink.record(kept.key, RecordValue(RecordValue::Polygons{kept.polygons}));
            break;
        case 2:
            sink.record(kept.key, RecordValue(RecordValue::Lines{kept.polylines, kept.colour}));
            break;
        case 3: {
            std::optional<std::span<const std::string>> labels;
            if (kept.labels) labels = std::span<const std::string>(*kept.labels);
            sink.record(kept.key, RecordValue(RecordValue::Points{kept.points, labels, kept.colour}));
            break;
        }
        default:
            sink.record(kept.key, RecordValue(RecordValue::Text{kept.text}));
            break;
    }
}

Status DeferredSink::replay(ProgressSink& sink) const {
    for (const Call& call : calls_) {
        if (std::holds_alternative<Asked>(call)) {
            // The answer is dropped, because the work already ran under the answer in `wants_`;
            // the call only keeps the sequence of questions the same.
            sink.wants_records();
        } else if (const auto* stage = std::get_if<Stage>(&call)) {
            if (auto ok = sink.progress(stage->text); !ok) return ok;
        } else {
            hand_on(sink, std::get<Kept>(call));
        }
    }
    return {};
}

}  // namespace quorvane
