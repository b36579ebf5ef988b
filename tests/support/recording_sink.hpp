// A ProgressSink for tests that keeps a copy of everything it is handed: the
// stage texts, and every record with its key and a deep copy of its value.
// It can answer no to records, and can fail progress with Stopped from a given
// call on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/sink.hpp"

namespace quorvane::testing {

struct RecordedValue {
    std::string key;
    std::size_t tag = 0;
    const void* source = nullptr;  // the mesh a surface or polygons value referred to
    std::vector<Vec3> positions;   // surface and polygons
    std::vector<Triangle> triangles;
    std::vector<std::vector<uint32_t>> faces;
    std::optional<std::vector<double>> values;
    std::vector<Polyline> polylines;
    std::vector<Vec3> points;
    std::optional<std::vector<std::string>> labels;
    Colour colour;
    std::string text;
};

class RecordingSink final : public ProgressSink {
public:
    explicit RecordingSink(bool wants = true) : wants_(wants) {}

    bool wants_records() override {
        ++asked;
        return wants_;
    }

    void record(std::string_view key, const RecordValue& value) override {
        RecordedValue r;
        r.key = std::string(key);
        r.tag = value.tag();
        if (const auto* s = std::get_if<RecordValue::Surface>(&value.value)) {
            r.source = &s->mesh;
            r.positions = s->mesh.positions;
            r.triangles = s->mesh.triangles;
            if (s->values) r.values.emplace(s->values->begin(), s->values->end());
        } else if (const auto* p = std::get_if<RecordValue::Polygons>(&value.value)) {
            r.source = &p->mesh;
            r.positions = p->mesh.positions;
            r.faces = p->mesh.faces;
        } else if (const auto* l = std::get_if<RecordValue::Lines>(&value.value)) {
            r.polylines.assign(l->polylines.begin(), l->polylines.end());
            r.colour = l->colour;
        } else if (const auto* q = std::get_if<RecordValue::Points>(&value.value)) {
            r.points.assign(q->points.begin(), q->points.end());
            if (q->labels) r.labels.emplace(q->labels->begin(), q->labels->end());
            r.colour = q->colour;
        } else if (const auto* t = std::get_if<RecordValue::Text>(&value.value)) {
            r.text = std::string(t->text);
        }
        records.push_back(std::move(r));
    }

    Status progress(std::string_view stage) override {
        stages.emplace_back(stage);
        if (stop_from && stages.size() > *stop_from) return fail(LibraryError::stopped());
        return {};
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const RecordedValue& r : records) out.push_back(r.key);
        return out;
    }

    int asked = 0;                          // calls of wants_records
    std::vector<RecordedValue> records;     // in the order received
    std::vector<std::string> stages;        // progress texts in order
    std::optional<std::size_t> stop_from;   // progress fails once this many texts came before

private:
    bool wants_;
};

}  // namespace quorvane::testing
