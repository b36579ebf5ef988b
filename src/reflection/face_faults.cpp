/*
 * Tests one face of an analysed mesh and appends at most one fault of each kind to the caller's
 * list. Centroid, normal and radii are computed first and reach each fault through a shared base
 * record; a degenerate face stops there. After that the corner count decides: flatness is tested
 * from five corners on, fans from four, and bends for every count but four. The bend tests read
 * marks and the normals of surrounding faces and write only to the given list, so faces can be
 * tested in parallel with separate lists.
 */
#include "reflection/face_faults.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

std::optional<double> normals_exceed_angle(const ReflectionAnalysis& analysis, std::span<const uint32_t> faces,
                                           uint32_t left_out, const Vec3& direction, double limit) {
    // Stays empty unless some angle exceeds the limit: with a limit of 1 degree, angles of 0.5 and
    // 3 return 3, in radians.
    std::optional<double> largest;
    for (const uint32_t g : faces) {
        // The tested face is left out, as are faces too small to have a normal.
        if (g == left_out || !analysis.face_normals[g]) continue;
        const double d = dot(*analysis.face_normals[g], direction);
        const double angle = analysis.consistently_oriented ? std::acos(std::clamp(d, -1.0, 1.0))
                                                            : std::acos(std::fmin(std::fabs(d), 1.0));
        if (angle > limit) largest = largest ? std::fmax(*largest, angle) : angle;
    }
    return largest;
}

namespace {

// Whether the edge {v, w} carries a mark (boundary or crease).
bool marked(const ReflectionAnalysis& analysis, uint32_t v, uint32_t w) {
    const auto edge = find_edge(analysis, v, w);
    // A pair that is no edge counts as unmarked.
    return edge && analysis.edge_marks[*edge] != 0;
}

// The class of a fan of signed area a: 2 folded or flat, 1 thin, 0 sound.
int fan_class(double a, double area, double mean, double thin_fraction) {
    // A negative area means the fan turns against the face normal. Comparing with a tiny share of
    // the face's area also catches fans that are flat up to rounding. For a quad of area 4 the
    // mean is 1, so at a thin fraction of 0.15 a fan of 0.1 is thin and one of 0.2 is sound.
    if (a <= 1e-9 * area) return 2;
    if (a < thin_fraction * mean) return 1;
    return 0;
}

// The bend of corner i of face f at vertex v, in radians, or none.
std::optional<double> corner_bend(const ReflectionAnalysis& analysis, uint32_t f, std::span<const uint32_t> face,
                                  uint32_t v, const Vec3& u, double limit) {
    uint32_t lines[2] = {0, 0};
    std::size_t line_count = 0;
    for (const uint32_t w : vertex_neighbours(analysis, v)) {
        if (!marked(analysis, v, w)) continue;
        if (line_count < 2) lines[line_count] = w;
        // Three or more marked edges meeting at v give no single line to compare with, so the
        // corner is not judged.
        if (++line_count >= 3) return std::nullopt;
    }
    // With fewer than two marked edges the surface is taken as smooth around v and the normals of
    // its faces are compared. With exactly two, the directions of those edges are measured against
    // the face's plane instead.
    if (line_count < 2) return normals_exceed_angle(analysis, vertex_faces(analysis, v), f, u, limit);
    const auto positions = analysis.positions();
    const double floor = analysis.length_floor(1e-12);
    std::optional<double> largest;
    for (const uint32_t w : lines) {
        // Edges leading to another corner of this face are skipped, so only lines that leave the
        // face are measured.
        if (std::find(face.begin(), face.end(), w) != face.end()) continue;
        const Vec3 e = positions[w] - positions[v];
        const double length = norm(e);
        if (!(length > floor)) continue;
        // The quotient is the sine of the angle between the line and the face's plane: e = (3,0,4)
        // with u = (0,0,1) gives 4 / 5 = 0.8, about 53 degrees. The absolute value treats both
        // sides of the plane alike.
        const double angle = std::asin(std::fmin(std::fabs(dot(e, u)) / length, 1.0));
        if (angle > limit) largest = largest ? std::fmax(*largest, angle) : angle;
    }
    return largest;
}

}  // namespace

void face_faults(const ReflectionAnalysis& analysis, uint32_t f, const ReflectionParams& params, double angle_limit,
                 std::vector<ReflectionFault>& out) {
    const auto face = analysis.face(f);
    const std::size_t n = face.size();
    if (n < 3) return;
    const auto positions = analysis.positions();

    Vec3 centre;
    for (const uint32_t v : face) centre += positions[v];
    // The mean of the listed corners, not the centroid of the area.
    centre /= static_cast<double>(n);
    const Vec3 newell = newell_vector(positions, face);
    const double length = norm(newell);
    const double area = 0.5 * length;
    double outer = 0.0;
    double inner = std::numeric_limits<double>::infinity();
    // Compared with squared lengths, so this is the relative length floor 1e-12 squared.
    const double side_floor = analysis.area_floor(1e-24);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = positions[face[i]];
        const Vec3 d = positions[face[(i + 1) % n]] - p;
        outer = std::fmax(outer, distance(p, centre));
        const double dd = squared_norm(d);
        // Finds the point of the side nearest the centre, clamped to its ends; a vanishing side
        // uses its start. For a side from (0,0) to (4,0) and centre (1,2), t = 4 / 16 = 0.25, the
        // point is (1,0) and the distance 2.
        const double t = dd <= side_floor ? 0.0 : std::clamp(dot(centre - p, d) / dd, 0.0, 1.0);
        inner = std::fmin(inner, distance(p + d * t, centre));
    }

    ReflectionFault base;
    base.subject = kFaceSubject;
    base.id = f;
    base.size = n;
    base.centre = centre;
    base.inner_radius = inner;
    base.outer_radius = outer;

    // Has to come before the divisions by `length` and `outer` below. The fault keeps the default
    // normal, as none can be derived.
    if (area <= analysis.area_floor(1e-12) || outer <= analysis.length_floor(1e-9)) {
        ReflectionFault fault = base;
        fault.kind = FaultKind::DegenerateFace;
        fault.offending = n;
        fault.value = 0.0;
        out.push_back(std::move(fault));
        return;
    }
    const Vec3 u = newell / length;
    base.normal = u;

    if (n >= 5) {
        ReflectionFault fault = base;
        double largest = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = std::fabs(dot(positions[face[i]] - centre, u)) / outer;
            largest = std::fmax(largest, d);
            if (d > params.planarity) fault.parts.push_back({kCornerPart, static_cast<uint32_t>(i)});
        }
        if (largest > params.planarity) {
            fault.kind = FaultKind::NonPlanarFace;
            fault.offending = fault.parts.size();
            // The arctangent turns the ratio into degrees, so the value sorts alongside the other
            // angle kinds; a ratio of 0.002 becomes about 0.115.
            fault.value = std::atan(largest) * kRadiansToDegrees;
            out.push_back(std::move(fault));
        }
    }

    if (n > 3) {
        // The signed fans add up to the face's area, so this is their true mean even when some are
        // negative.
        const double mean = area / static_cast<double>(n);
        std::vector<double> fans(n);
        std::vector<int> fan_classes(n);
        for (std::size_t i = 0; i < n; ++i) {
            fans[i] = 0.5 * dot(cross(positions[face[i]] - centre, positions[face[(i + 1) % n]] - centre), u);
            fan_classes[i] = fan_class(fans[i], area, mean, params.thin_fraction);
        }
        for (const auto& [kind, wanted] : {std::pair{FaultKind::FoldedCorner, 2}, std::pair{FaultKind::ThinCorner, 1}}) {
            ReflectionFault fault = base;
            for (std::size_t i = 0; i < n; ++i) {
                // Corner i touches fans i - 1 and i and takes the worse class, so it is listed as
                // folded or thin, never both. If only fan 2 of a quad is thin, corners 2 and 3 are
                // listed.
                if (std::max(fan_classes[(i + n - 1) % n], fan_classes[i]) == wanted)
                    fault.parts.push_back({kCornerPart, static_cast<uint32_t>(i)});
            }
            if (fault.parts.empty()) continue;
            double smallest = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < n; ++i)
                if (fan_classes[i] == wanted) smallest = std::fmin(smallest, fans[i] / mean);
            fault.kind = kind;
            fault.offending = fault.parts.size();
            fault.value = smallest;
            out.push_back(std::move(fault));
        }
    }
    if (n == 4) return;

    // Bent sides and corners.
    std::vector<uint8_t> side_bent(n, 0);
    std::vector<uint8_t> corner_bent(n, 0);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t v = face[i];
        const uint32_t w = face[(i + 1) % n];
        // A bend across a boundary or crease is no fault, so marked sides are skipped, as are
        // sides from a vertex to itself.
        if (v == w || marked(analysis, v, w)) continue;
        if (const auto angle = normals_exceed_angle(analysis, faces_of_edge(analysis, v, w), f, u, angle_limit)) {
            side_bent[i] = 1;
            largest = std::fmax(largest, *angle);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto angle = corner_bend(analysis, f, face, face[i], u, angle_limit)) {
            corner_bent[i] = 1;
            largest = std::fmax(largest, *angle);
        }
    }
    ReflectionFault fault = base;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!side_bent[i]) continue;
        fault.parts.push_back({kSidePart, static_cast<uint32_t>(i)});
        ++count;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!corner_bent[i]) continue;
        fault.parts.push_back({kCornerPart, static_cast<uint32_t>(i)});
        // A bent corner next to a bent side is listed as a part but not counted again. A triangle
        // with side 0 and corners 0 and 1 bent gets three parts and a count of 1.
        if (!side_bent[(i + n - 1) % n] && !side_bent[i]) ++count;
    }
    if (count == 0) return;
    fault.kind = FaultKind::BentIrregularFace;
    fault.offending = count;
    fault.value = largest * kRadiansToDegrees;
    out.push_back(std::move(fault));
}

}  // namespace quorvane
