// PieceMesh: the one record every remeshing method run ends in (a quad-layout
// attempt for its piece, the merge of the pieces, the integer-grid, triangles
// and instant-meshes runs), with its companions Problem, StageTiming and
// PoleRecord, and AttemptOutcome, what one quad-layout attempt gives to the
// retry ladder. The remesh function turns the final record into the result
// handle and its report; the mirror run and the n-gon pass rework it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "creases/creases.hpp"
#include "math/vec3.hpp"
#include "mesh/poly_mesh.hpp"

namespace quorvane {

// Something that went wrong without failing the run. `text` is a static text;
// a list holds each text at most once (see add_problem).
struct Problem {
    std::string_view text;
    uint64_t count = 0;

    friend bool operator==(const Problem&, const Problem&) = default;
};

// The problem texts a run records.
inline constexpr std::string_view kCurveWithoutEdge = "a curve came out with no edge along it";
inline constexpr std::string_view kMapFoldsWhole = "the map folds over with them, whole";
inline constexpr std::string_view kMapFoldsNearPart = "the map folds over near part of them";
inline constexpr std::string_view kHardEdgeLetGo = "a hard edge is let go of or broken";
inline constexpr std::string_view kMapFoldsWithHardEdges =
    "the map folds over with them, and with the hard edges near them";
inline constexpr std::string_view kLetGoRoundTips = "let go round tips where two lines meet at an acute angle";

// The time one stage took, on the monotonic clock. `stage` is a static text.
struct StageTiming {
    std::string_view stage;
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;  // below 10^9

    friend bool operator==(const StageTiming&, const StageTiming&) = default;
};

// An output vertex reported as a pole.
struct PoleRecord {
    std::optional<uint32_t> asked_pole;        // the caller's pole this vertex answers
    std::array<double, 3> barycentric{};       // weights of corners 0, 1, 2 of `triangle`
    Vec3 point;                                // closest point of the caller's mesh to the vertex
    uint32_t triangle = 0;                     // the caller's triangle holding `point`
    uint8_t valence = 0;                       // the vertex's edge count

    friend bool operator==(const PoleRecord&, const PoleRecord&) = default;
};

// An output edge along a curve, with the curve's index.
struct CurveEdgeId {
    VertexPair edge;
    uint32_t curve = 0;

    friend bool operator==(const CurveEdgeId&, const CurveEdgeId&) = default;
};

// Every field starts empty or 0.
struct PieceMesh {
    PolyMesh mesh;                              // the output mesh
    std::vector<Problem> fallback_reasons;      // empty, or one entry when the integer-grid chain meshed the piece
                                                // or a layout of too many rectangles was quantized after it failed
    std::vector<Problem> problems;              // what went wrong without failing
    std::vector<VertexPair> hard_edges;         // output hard edges
    std::vector<VertexPair> curve_edges;        // output edges along curves that are not hard
    std::vector<VertexPair> sharp_curve_edges;  // output edges along sharp curves (hard too)
    std::vector<CurveEdgeId> curve_edge_ids;    // output edges along the curves, with their curve
    std::vector<PoleRecord> poles;              // output poles
    std::vector<uint32_t> let_go_lines;         // curves let go or without an edge: ascending, no repeats
    std::vector<Crease> creases;                // crease values
    std::vector<uint32_t> face_groups;          // face group per output face
    std::vector<StageTiming> timings;           // stage times in the order run

    // Counters and measures (the report key is the field name where the
    // report prints one).
    double target_edge_length = 0.0;            // the size plan's edge length
    uint64_t work_vertices = 0;                 // vertices of the work surface
    uint64_t poor_triangles = 0;                // poor triangles of the work mesh
    uint64_t tiny_triangles = 0;                // tiny triangles of the work mesh
    uint64_t hierarchy_levels = 0;              // instant-meshes: levels of the vertex hierarchy
    uint64_t feature_edges = 0;                 // feature edges of the work surface
    uint64_t plus_singularities = 0;            // singular vertices of index +1 after the singularity stage
    uint64_t minus_singularities = 0;           // singular vertices of index -1
    uint64_t dropped_faces = 0;                 // instant-meshes: traced loops of more than eight sides
    uint64_t map_folds = 0;                     // folds of the seamless map
    uint64_t pieces = 0;                        // run counters of the pieces
    uint64_t pieces_through_fallback = 0;
    uint64_t pieces_failed = 0;
    uint64_t pieces_skipped = 0;
    uint64_t pieces_boxed = 0;
    uint64_t thin_pieces = 0;
    uint64_t quads_for_thin_pieces = 0;
    double largest_edge = 0.0;                  // size range: the largest size
    double smallest_edge = 0.0;                 // size range: the smallest size
    double quads_wanted = 0.0;                  // size range: quads at the largest size
    double below_smallest = 0.0;                // size range: area share below the smallest size
    uint64_t poles_imposed = 0;                 // poles placed on work-mesh vertices
    uint64_t crossing_faces = 0;                // triangles crossing another (triangles method)
    uint64_t guide_gaps = 0;                    // curve points the imprint could not join
    uint64_t guides_let_go = 0;                 // the layout let lines go
    uint64_t tip_edges_let_go = 0;              // hard edges let go round acute tips
    uint64_t turned_over = 0;                   // flipped faces near curves
    uint64_t acute_corners_held = 0;            // acute curve corners given a quarter turn
    uint64_t acute_corners_free = 0;            // acute curve corners left without one
    uint64_t merged_faces = 0;                  // faces merged by the n-gon pass
    uint64_t welded_vertices = 0;               // repair of the input
    uint64_t edges_taken_apart = 0;             // repair of the input
    uint64_t faces_across_groups = 0;           // faces spanning face groups
    uint64_t off_the_plane = 0;                 // mirror run: vertices snapped far onto the plane

    PolyMeshStats stats;                        // of `mesh`
    uint8_t through_fallback = 0;               // 1: meshed by the integer-grid chain (after the merge: every piece)
};

// What one quad-layout attempt gives the retry ladder (beside a LibraryError).
struct AttemptOutcome {
    // The attempt meshed the piece.
    struct Meshed {
        PieceMesh piece;
        uint64_t hard_edges_let_go = 0;  // hard edges found by their angle that the layout let go of
    };
    // The quad-layout path cannot mesh the piece.
    struct Failed {
        std::string_view reason;  // a static text
        bool fall_back = false;   // go straight to the integer-grid chain
    };
    // The layout let go of lines it was told to hold; the attempt stopped after
    // the layout. `record` is the attempt's record so far, its mesh empty.
    struct LinesLetGo {
        PieceMesh record;
        uint64_t hard_edges_let_go = 0;
    };

    std::variant<Meshed, Failed, LinesLetGo> value;
};

// The monotonic clock of the stages of one run.
struct StageClock {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Appends (stage, time since the clock started) to the outcome's timings and
// restarts the clock.
void record_stage_time(StageClock& clock, PieceMesh& outcome, std::string_view stage);

// Raises the count of the entry with the same text by `count`, or appends
// (text, count) when there is none.
void add_problem(std::vector<Problem>& problems, std::string_view text, uint64_t count = 1);

}  // namespace quorvane
