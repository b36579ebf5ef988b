// irregular_sources: where the irregular vertices of a default-method remesh
// come from. Runs one remesh with a recording sink and counts, stage by stage,
// the cross field's singular vertices (after the cross-field stage and after
// pairing), the layout's singularity, corner and junction nodes, and the
// irregular interior vertices of the meshed patches, of the relaxed mesh and
// of the result. Each irregular vertex of the meshed patches is put in one
// class by what lies nearest to it: a field singularity of the same kind
// within 1.5 mean quad edges, one of the other kind, or none (made by the
// layout, quantization or meshing); how far the valence-3 singularities left
// after pairing lie from the nearest valence-5 one; then the Hausdorff
// distance of the result.
//
//   quorvane_irregular_sources MESH [QUADS [SETTINGS-LINE]]
//
// MESH is a shared mesh name ("armadillo-x4": armadillo Loop-subdivided once)
// or an OBJ path; QUADS defaults to 5000; SETTINGS-LINE is appended to the
// settings text. IRREGULAR_STOP_AT=layout stops the run at that stage (the
// field counts only, in seconds); IRREGULAR_KEYS lists every record;
// IRREGULAR_DUMP=FILE writes the hard edges and singular points as text;
// IRREGULAR_FAR lists the input vertices farthest from the result.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "interface/remesh_entry.hpp"
#include "metrics/distance.hpp"
#include "spatial/bvh.hpp"
#include <algorithm>
#include "mesh/poly_mesh.hpp"
#include "support/meshes.hpp"
#include "support/obj.hpp"
#include "support/recording_sink.hpp"
#include "symmetry/mirror_check.hpp"

namespace {

using namespace quorvane;
using quorvane::testing::RecordedValue;

const RecordedValue* last(const std::vector<RecordedValue>& records, const std::string& key) {
    const RecordedValue* out = nullptr;
    for (const RecordedValue& r : records)
        if (r.key == key) out = &r;
    return out;
}

std::size_t points_of(const std::vector<RecordedValue>& records, const std::string& key) {
    const RecordedValue* r = last(records, key);
    return r ? r->points.size() : 0;
}

// Interior valence per vertex (0 for border vertices and unused ones).
std::vector<int> interior_valences(const std::vector<Vec3>& positions, const std::vector<std::vector<uint32_t>>& faces) {
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (const auto& f : faces)
        for (std::size_t i = 0; i < f.size(); ++i) {
            uint32_t a = f[i], b = f[(i + 1) % f.size()];
            if (a > b) std::swap(a, b);
            ++uses[{a, b}];
        }
    std::vector<int> valence(positions.size(), 0);
    std::vector<uint8_t> border(positions.size(), 0);
    for (const auto& [e, n] : uses) {
        ++valence[e.first];
        ++valence[e.second];
        if (n != 2) border[e.first] = border[e.second] = 1;
    }
    for (std::size_t v = 0; v < positions.size(); ++v)
        if (border[v]) valence[v] = 0;
    return valence;
}

double nearest(const Vec3& p, const std::vector<Vec3>& points) {
    double best = std::numeric_limits<double>::infinity();
    for (const Vec3& q : points) best = std::fmin(best, norm(q - p));
    return best;
}

struct Irregular {
    std::size_t three = 0, five = 0, other = 0;
    std::size_t total() const { return three + five + other; }
};

Irregular count(const RecordedValue* mesh) {
    Irregular out;
    if (!mesh) return out;
    const std::vector<int> val = interior_valences(mesh->positions, mesh->faces);
    for (const int k : val) {
        if (k == 0 || k == 4) continue;
        if (k == 3) ++out.three;
        else if (k == 5) ++out.five;
        else ++out.other;
    }
    return out;
}

// Forwards to a recording sink; with `stop_at` set, the run stops at that stage.
class StoppingSink final : public ProgressSink {
public:
    quorvane::testing::RecordingSink inner{true};
    std::string stop_at;
    bool wants_records() override { return inner.wants_records(); }
    void record(std::string_view key, const RecordValue& value) override { inner.record(key, value); }
    Status progress(std::string_view stage) override {
        if (!stop_at.empty() && stage == stop_at) return fail(LibraryError::stopped());
        return inner.progress(stage);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MESH [QUADS [SETTINGS]]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const std::string quads = argc > 2 ? argv[2] : "5000";
    std::string text = "quads = " + quads;
    if (argc > 3) text += std::string("\n") + argv[3];
    TriMesh input;
    if (name.find('/') == std::string::npos && name.find(".obj") == std::string::npos) {
        input = name == "armadillo-x4" ? quorvane::testing::loop_subdivide(quorvane::testing::load_mesh("armadillo"))
                                       : quorvane::testing::load_mesh(name);
    } else {
        auto read = quorvane::testing::read_obj(name);
        if (!read) {
            std::fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        input = std::move(*read);
    }
    auto settings = build_settings(nullptr, text.c_str());
    if (!settings) {
        std::fprintf(stderr, "%s\n", settings.error().c_str());
        return 1;
    }
    StoppingSink sink;
    if (const char* stop = std::getenv("IRREGULAR_STOP_AT")) sink.stop_at = stop;
    auto outcome = run_remesh(*settings, input, RemeshInputs{}, sink);
    const auto& rec = sink.inner.records;
    if (std::getenv("IRREGULAR_KEYS"))
        for (const RecordedValue& r : rec)
            std::printf("%s: %zu positions, %zu faces, %zu lines, %zu points\n", r.key.c_str(), r.positions.size(),
                        r.faces.size() + r.triangles.size(), r.polylines.size(), r.points.size());
    if (const char* dump = std::getenv("IRREGULAR_DUMP")) {
        // Hard-edge segments and singularities as plain text for plotting.
        FILE* f = std::fopen(dump, "w");
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", dump);
            return 1;
        }
        if (const RecordedValue* h = last(rec, "work/hard-edges"))
            for (const Polyline& l : h->polylines)
                for (std::size_t i = 0; i + 1 < l.size(); ++i)
                    std::fprintf(f, "e %g %g %g %g %g %g\n", l[i][0], l[i][1], l[i][2], l[i + 1][0], l[i + 1][1],
                                 l[i + 1][2]);
        for (const char* key : {"cross-field/valence-3", "cross-field/valence-5", "singularities/valence-3",
                                "singularities/valence-5"})
            if (const RecordedValue* r = last(rec, key))
                for (const Vec3& q : r->points) std::fprintf(f, "p %s %g %g %g\n", key, q[0], q[1], q[2]);
        std::fclose(f);
    }
    std::printf("cross field:   +1 %zu  -1 %zu  other %zu\n", points_of(rec, "cross-field/valence-3"),
                points_of(rec, "cross-field/valence-5"), points_of(rec, "cross-field/valence-other"));
    std::printf("singularities: +1 %zu  -1 %zu  other %zu\n", points_of(rec, "singularities/valence-3"),
                points_of(rec, "singularities/valence-5"), points_of(rec, "singularities/valence-other"));
    std::printf("layout nodes:  singular %zu  corners %zu  junctions %zu\n", points_of(rec, "layout/singularities"),
                points_of(rec, "layout/corners"), points_of(rec, "layout/junctions"));
    const char* stages[] = {"meshing/quads", "relaxation/quads", "result/quads"};
    for (const char* key : stages) {
        const Irregular i = count(last(rec, key));
        std::printf("%-17s irregular %zu (valence 3: %zu, 5: %zu, other: %zu)\n", key, i.total(), i.three, i.five,
                    i.other);
    }
    const RecordedValue* meshed = last(rec, "meshing/quads");
    const RecordedValue* three = last(rec, "singularities/valence-3");
    const RecordedValue* five = last(rec, "singularities/valence-5");
    const RecordedValue* surface = last(rec, "singularities/surface");
    if (meshed && surface) {
        // The mean edge length of the meshed patches sets the reach.
        double sum = 0.0;
        std::size_t edges = 0;
        for (const auto& f : meshed->faces)
            for (std::size_t i = 0; i < f.size(); ++i, ++edges)
                sum += norm(meshed->positions[f[i]] - meshed->positions[f[(i + 1) % f.size()]]);
        const double reach = edges ? sum / static_cast<double>(edges) : 0.0;
        const std::vector<Vec3> none;
        const std::vector<Vec3>& p3 = three ? three->points : none;
        const std::vector<Vec3>& p5 = five ? five->points : none;
        // How far the pairs left after pairing lie apart: each valence-3
        // singularity by its distance to the nearest valence-5 one.
        std::size_t apart[4] = {0, 0, 0, 0};
        for (const Vec3& q : p3) {
            const double d = reach > 0.0 ? nearest(q, p5) / reach : 0.0;
            ++apart[d < 2.0 ? 0 : d < 4.0 ? 1 : d < 8.0 ? 2 : 3];
        }
        std::printf("valence-3 singularities by distance to the nearest valence-5 one, in mean quad edges: "
                    "below 2: %zu, 2 to 4: %zu, 4 to 8: %zu, 8 or more: %zu\n",
                    apart[0], apart[1], apart[2], apart[3]);
        std::size_t matched = 0, wrong_kind = 0, unmatched = 0;
        const std::vector<int> val = interior_valences(meshed->positions, meshed->faces);
        std::vector<double> far;
        for (std::size_t v = 0; v < val.size(); ++v) {
            if (val[v] == 0 || val[v] == 4) continue;
            const Vec3& p = meshed->positions[v];
            const double same = val[v] == 3 ? nearest(p, p3) : val[v] == 5 ? nearest(p, p5) : 0.0;
            const double other = val[v] == 3 ? nearest(p, p5) : nearest(p, p3);
            if (same <= 1.5 * reach) ++matched;
            else if (other <= 1.5 * reach) ++wrong_kind;
            else {
                ++unmatched;
                far.push_back(same / reach);
            }
        }
        std::printf("meshed irregular near a field singularity of its kind: %zu, of the other kind: %zu, none: %zu "
                    "(edge %.4g)\n",
                    matched, wrong_kind, unmatched, reach);
        std::size_t unserved = 0;
        auto served = [&](const std::vector<Vec3>& pts, int valence) {
            for (const Vec3& q : pts) {
                double best = std::numeric_limits<double>::infinity();
                for (std::size_t v = 0; v < val.size(); ++v)
                    if (val[v] == valence) best = std::fmin(best, norm(meshed->positions[v] - q));
                if (!(best <= 1.5 * reach)) ++unserved;
            }
        };
        served(p3, 3);
        served(p5, 5);
        std::printf("field singularities with no irregular vertex of their kind nearby: %zu\n", unserved);
    }
    if (outcome) {
        std::printf("report irregular %zu of faces %zu\n", outcome->stats.irregular_vertices, outcome->stats.faces);
        // Sampled two-sided distance, % of the input's diagonal, as the layout table measures it.
        PolyMesh input_poly{input.positions, {}};
        for (const Triangle& t : input.triangles) input_poly.faces.push_back({t[0], t[1], t[2]});
        const double d = std::fmax(mesh_diagonal(input), 1e-300);
        const std::vector<double> forward = sorted_sample_distances(input, outcome->mesh, 100000, 1);
        const std::vector<double> backward = sorted_sample_distances(fan_triangulate(outcome->mesh), input_poly, 100000, 2);
        if (std::getenv("IRREGULAR_FAR")) {
            // The input vertices farthest from the result.
            const Bvh bvh = build_tri_mesh_bvh(fan_triangulate(outcome->mesh));
            std::vector<std::pair<double, uint32_t>> far;
            for (uint32_t v = 0; v < input.positions.size(); ++v)
                far.emplace_back(std::sqrt(bvh_closest_point(bvh, input.positions[v]).squared_distance), v);
            std::sort(far.begin(), far.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (std::size_t i = 0; i < std::min<std::size_t>(8, far.size()); ++i) {
                const Vec3& q = input.positions[far[i].second];
                std::printf("far input vertex %u at (%.3f %.3f %.3f): %.2f %%\n", far[i].second, q[0], q[1], q[2],
                            100.0 * far[i].first / d);
            }
        }
        // The sampled distances come as a share of the sampled mesh's diagonal:
        // the second is brought to the input's.
        const double scale = mesh_diagonal(fan_triangulate(outcome->mesh)) / d;
        std::printf("Hausdorff %% %.2f / %.2f\n", forward.empty() ? 0.0 : forward.back(),
                    backward.empty() ? 0.0 : backward.back() * scale);
    }
    else
        std::printf("run ended: %s\n", outcome.error().text().c_str());
    return 0;
}
