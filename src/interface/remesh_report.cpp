/*
 * Builds the text report of a remesh by appending lines to one string that write_remesh_report
 * returns. Each entry passes through line, so the separator and the closing newline are set in one
 * place, while count_line and number_line only choose how a value becomes text. The sequence of
 * calls is the sequence of the report, so moving a call moves its line for whoever reads the text.
 */
#include "interface/remesh_report.hpp"

#include <cstdint>
#include <string_view>
#include <variant>

#include "math/numbers.hpp"

namespace quorvane {

namespace {

void line(std::string& out, std::string_view key, const std::string& value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
}

void count_line(std::string& out, std::string_view key, uint64_t value) { line(out, key, format_count(value)); }

void number_line(std::string& out, std::string_view key, double value) { line(out, key, format_number(value)); }

}  // namespace

std::string write_remesh_report(const Settings& settings, const PieceMesh& outcome, double seconds) {
    std::string out;
    // The size target holds one alternative at a time, so at most one branch writes: a count or a
    // length gives one line, a range gives two, the largest first.
    if (const auto* count = std::get_if<QuadCount>(&settings.size_target)) {
        count_line(out, "quads_asked", count->quads);
    } else if (const auto* length = std::get_if<EdgeLength>(&settings.size_target)) {
        number_line(out, "edge_length_asked", length->length);
    } else if (const auto* range = std::get_if<QuadRange>(&settings.size_target)) {
        number_line(out, "largest_asked", range->largest);
        number_line(out, "smallest_asked", range->smallest);
    }
    count_line(out, "vertices", outcome.stats.vertices);
    count_line(out, "faces", outcome.stats.faces);
    count_line(out, "quads", outcome.stats.quads);
    count_line(out, "irregular_vertices", outcome.stats.irregular_vertices);
    count_line(out, "pieces", outcome.pieces);
    count_line(out, "pieces_through_fallback", outcome.pieces_through_fallback);
    count_line(out, "pieces_failed", outcome.pieces_failed);
    count_line(out, "pieces_skipped", outcome.pieces_skipped);
    count_line(out, "pieces_boxed", outcome.pieces_boxed);
    count_line(out, "thin_pieces", outcome.thin_pieces);
    count_line(out, "quads_for_thin_pieces", outcome.quads_for_thin_pieces);
    // This count is the length of the stored edge list, as are sharp_curve_edges and poles below;
    // the other counts are numbers the outcome already carries.
    count_line(out, "guide_edges", outcome.curve_edges.size());
    count_line(out, "sharp_curve_edges", outcome.sharp_curve_edges.size());
    count_line(out, "faces_across_groups", outcome.faces_across_groups);
    count_line(out, "welded_vertices", outcome.welded_vertices);
    count_line(out, "edges_taken_apart", outcome.edges_taken_apart);
    count_line(out, "guide_gaps", outcome.guide_gaps);
    count_line(out, "guides_let_go", outcome.guides_let_go);
    count_line(out, "tip_edges_let_go", outcome.tip_edges_let_go);
    count_line(out, "turned_over", outcome.turned_over);
    number_line(out, "quads_wanted", outcome.quads_wanted);
    number_line(out, "below_smallest", outcome.below_smallest);
    number_line(out, "largest_edge", outcome.largest_edge);
    number_line(out, "smallest_edge", outcome.smallest_edge);
    count_line(out, "off_the_plane", outcome.off_the_plane);
    count_line(out, "crossing_faces", outcome.crossing_faces);
    count_line(out, "poles", outcome.poles.size());
    count_line(out, "poles_imposed", outcome.poles_imposed);
    // Written through line directly because number_line has no fixed number of decimals; 2.5
    // seconds reads 2.500.
    line(out, "seconds", format_fixed(seconds, 3));
    // Other face kinds get no such line at all, rather than a zero.
    if (settings.faces == Faces::Ngons) count_line(out, "merged_faces", outcome.merged_faces);
    return out;
}

}  // namespace quorvane
