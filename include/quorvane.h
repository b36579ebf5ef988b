/*
 * Quorvane: quad-dominant remeshing of triangle meshes, as a plain C interface.
 *
 * Every creator returns a handle that is never null and holds either an outcome
 * or an error text; each handle family has its own `_free`, which accepts null.
 * Texts handed out stay valid until their handle is freed. Copy functions write
 * exactly as many elements as the matching counts announce.
 */
#ifndef QUORVANE_H
#define QUORVANE_H

#include <stdint.h>

#define QUORVANE_VERSION "0.41.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version text, "0.41.0"; static, valid for the whole process. */
const char* quorvane_version(void);

/* ---- Remesh -------------------------------------------------------------- */

/* The result of one remesh; owned by the caller, released with
 * quorvane_result_free. */
typedef struct QuorvaneResult QuorvaneResult;

/* The progress callback: called on the calling thread with the name of each
 * stage as it starts (the text is valid only during the call) and the caller's
 * `user` pointer. Returning non-zero stops the run with "stopped on request". */
typedef int32_t (*quorvane_progress_fn)(const char* stage, void* user);

/* ---- Presets and the settings text ---------------------------------------
 *
 * A run is configured by a preset name, then a settings text read over it.
 *
 * Presets (a null or empty name means "organic"; names are case-sensitive):
 *   "organic"       sculpts and characters: edges follow the shape closely,
 *                   quads are smaller where it bends. The defaults below.
 *   "animation"     meshes meant to deform: fewer irregular vertices, at some
 *                   cost in fidelity. Changes singularity_reach to 3.
 *   "hard-surface"  mechanical parts: edges sharper than 30 degrees are kept,
 *                   exactly, wherever the mesh can. Changes alignment to 0.02
 *                   and adaptivity, quads_a_turn and quads_around to 0.
 *
 * The settings text holds one "key = value" per line (LF or CR LF line ends);
 * blank lines and lines starting with '#' are skipped, a '#' elsewhere is part
 * of the value, and a later line for a key overrides an earlier one. A line
 * that cannot be read fails the run with "parse error at line N: ...";
 * values out of their range fail with "invalid parameters: ...".
 * Value forms: a number is a decimal floating-point number; a whole number is
 * an optional '+' and decimal digits, at most 18446744073709551615; a boolean
 * is "true" or "false"; an angle is a number of degrees or "none".
 *
 *   key                    form          range                 default
 *   method                 name          "quad-layout", "integer-grid",
 *                                        "instant-meshes", "triangles"
 *                                                              "quad-layout"
 *     the remeshing method: "quad-layout" (quads over a layout of patches,
 *     the default), "integer-grid" (quads from the integer lines of a
 *     seamless map), "instant-meshes" (quads from orientation and position
 *     fields), "triangles" (an isotropic triangle remesh)
 *   faces                  name          "quads", "ngons"      "quads"
 *     the faces of the result: quads, or with "ngons" quads whose flat
 *     regions are merged into single polygons
 *   symmetry               name          "none", x, y, z (either case)
 *                                                              "none"
 *     a result mirror-symmetric across the plane where that coordinate is
 *     0; refused unless the model reaches both sides of the plane and each
 *     mirrored point lies within 2 % of the model's extent along the axis
 *   quads                  whole number  above 0               2000
 *     size target: the number of quads wanted (triangles, for "triangles")
 *   edge_length            number        above 0               (unset)
 *     size target: the edge length wanted; replaces quads
 *   largest_quad           number        above 0               (unset)
 *     size target: the largest quad size; also sets smallest_quad to 1/8 of it
 *   smallest_quad          number        above 0, at most largest_quad
 *     only after largest_quad in the same text                 (unset)
 *     size target: the smallest quad size of the range
 *   crease_angle           angle         above 0, below 180    none
 *     edges whose faces bend more than this many degrees are kept as
 *     creases of the result
 *   edge_angle             angle         any                   30
 *     edges whose faces bend more than this many degrees are hard edges
 *   alignment              number        0 or more             0.05
 *     how strongly the quads' directions follow the surface's bending
 *   singularity_reach      number        0 or more             2
 *     how far apart, in target edge lengths, two irregular vertices may be
 *     and still be cancelled as a pair; 0: none are cancelled
 *   singularity_tolerance  number        0 or more             1
 *     how much turning of the directions the cancelling of a pair may cost
 *   adaptivity             number        0 to 1                0.5
 *     how much smaller quads get where the surface bends
 *   quads_a_turn           number        0 or more             12
 *     quads along a full turn of the surface's bending (0: no such limit)
 *   quads_around           number        0 or more             6
 *     quads around a thin part (0: thin parts are not sized apart)
 *   density_contrast       number        1 or more, finite     4
 *     ratio of densities between weights 1 and 0 of painted weights
 *   volume_fit             number        0 to 1                1
 *     how closely the result is fitted back onto the input surface
 *   fitter                 name          "least-squares", "limit-surface"
 *                                                              "least-squares"
 *     fits the result's vertices, or the limit surface of its subdivision
 *   most_quads             whole number  any                   200000
 *     the most quads a size range asks for (0 counts as 1); a range whose
 *     sizes would ask for more is scaled up to this many
 *   skip_pieces_under      number        0 or more             0
 *     separate pieces whose share of the quads is smaller are left out
 *   closing_work           whole number  any                   0
 *     the most search work spent on closing loops of the layout; 0: no
 *     limit beyond the built-in one
 *   close_loops            boolean                             true
 *     the layout's open loops of edges are closed where they can be
 *   merge_singularities    boolean                             false
 *     the layout may merge nearby irregular vertices
 *   quality                name          "standard", "slow"    "standard"
 *     "slow" spends further rounds on the layout, within the two limits below
 *   slow_time_limit        number        above 0, finite (seconds)
 *                                                              300
 *     the time the slow rounds may take
 *   slow_work_limit        number        0 or more             15
 *     the work the slow rounds may take; 0: no limit
 *   seed                   whole number  any                   1
 *     the seed of the run's pseudo-random choices (same seed, same result)
 *   preserve_volumes       anything      accepted and ignored
 *
 * Numbers given as 0 or more, or within a range, must also be finite.
 *
 * What bounds a count: a quads target, or the quads that an edge length
 * implies (the surface's area over the length squared), above 1000000000 is
 * refused by every method with "invalid parameters: ... asks for N quads,
 * more than the 1000000000 a run can make". Below that bound a count is
 * made as asked, apart from these: the "triangles" method makes at least
 * 100 and at most 2000000 triangles; a size range asks for at most
 * most_quads quads. Time and memory grow with the count: a million quads
 * takes minutes and gigabytes.
 *
 * All four methods are methods of the settings. */

/* Remeshes a triangle mesh and returns a new result handle, never null; on any
 * failure the handle holds the error text and empty lists. The library reads
 * the caller's arrays only during the call and keeps none of them.
 *   positions: 3 floats per vertex, vertex_count vertices (null only with 0).
 *   triangles: 3 indices per triangle (null only with 0): vertex indices, or
 *     corner indices into corner_map (corner_count entries) when it is given.
 *   weights: optional painted weights, one per vertex.
 *   face_groups: optional group per triangle.
 *   hard_edges: optional vertex pairs (2 per edge), hard_edge_count edges.
 *   curve_points / points_per_curve / curve_options / curve_count: optional
 *     polylines (3 floats per point, points_per_curve[i] points for curve i);
 *     option bits: 1 closed, 2 sharp, 4 unlocked (null options: all clear).
 *   pole_positions / pole_valences / pole_count: optional poles, 3 floats and
 *     one valence (3 or 5) each.
 *   preset, settings: optional NUL-terminated UTF-8 texts: a preset name
 *     ("organic", "animation", "hard-surface") and "key = value" lines.
 *   progress, user: optional callback and the pointer handed to it. */
QuorvaneResult* quorvane_remesh(const float* positions, uint64_t vertex_count, const uint32_t* triangles,
                                uint64_t triangle_count, const uint32_t* corner_map, uint64_t corner_count,
                                const float* weights, const uint32_t* face_groups, const uint32_t* hard_edges,
                                uint64_t hard_edge_count, const float* curve_points,
                                const uint32_t* points_per_curve, const uint8_t* curve_options,
                                uint64_t curve_count, const float* pole_positions, const uint8_t* pole_valences,
                                uint64_t pole_count, const char* preset, const char* settings,
                                quorvane_progress_fn progress, void* user);

/* 1 when the handle is non-null and the remesh succeeded, else 0. */
int32_t quorvane_result_ok(const QuorvaneResult* result);

/* The error text ("" after success; "no result" for null); owned by the
 * handle, valid until it is freed. */
const char* quorvane_result_error(const QuorvaneResult* result);

/* The report of "key = value" lines ("" for null or after a failure); owned
 * by the handle, valid until it is freed. */
const char* quorvane_result_report(const QuorvaneResult* result);

/* Releases the handle and everything it handed out; null does nothing. */
void quorvane_result_free(QuorvaneResult* result);

/* Number of vertices of the result mesh (0 for null). */
uint64_t quorvane_result_vertex_count(const QuorvaneResult* result);

/* Number of faces of the result mesh (0 for null). */
uint64_t quorvane_result_face_count(const QuorvaneResult* result);

/* Sum of the face sizes: the number of face corners (0 for null). */
uint64_t quorvane_result_corner_count(const QuorvaneResult* result);

/* Writes 3 floats per vertex into the caller's `out`; nothing for null. */
void quorvane_result_copy_positions(const QuorvaneResult* result, float* out);

/* Writes each face's size into `sizes` (one per face) and all faces' vertex
 * indices, concatenated in face order, into `indices` (corner count entries);
 * both buffers are the caller's and both are needed. */
void quorvane_result_copy_faces(const QuorvaneResult* result, uint32_t* sizes, uint32_t* indices);

/* Number of hard edges of the result (0 for null). */
uint64_t quorvane_result_hard_edge_count(const QuorvaneResult* result);

/* Writes 2 vertex indices per hard edge into the caller's `pairs`. */
void quorvane_result_copy_hard_edges(const QuorvaneResult* result, uint32_t* pairs);

/* Number of creases of the result (0 for null). */
uint64_t quorvane_result_crease_count(const QuorvaneResult* result);

/* Writes 2 vertex indices per crease into `pairs` and its crease value into
 * `values`; both buffers are the caller's and both are needed. */
void quorvane_result_copy_creases(const QuorvaneResult* result, uint32_t* pairs, float* values);

/* Number of result edges along curves (0 for null). */
uint64_t quorvane_result_curve_edge_count(const QuorvaneResult* result);

/* Writes 2 vertex indices per curve edge into `pairs` and the index of the
 * curve it follows into `curves` (the caller's curves first, then those made
 * from the given hard edges); each buffer is the caller's and optional. */
void quorvane_result_copy_curve_edges(const QuorvaneResult* result, uint32_t* pairs, uint32_t* curves);

/* Number of poles of the result (0 for null). */
uint64_t quorvane_result_pole_count(const QuorvaneResult* result);

/* Per pole: the input triangle holding its closest point (`triangles`), the
 * barycentric weights of that point (3 floats), the point (3 floats), its
 * valence, and the index of the caller's pole it answers, or -1 (`asked`).
 * Every buffer is the caller's and optional. */
void quorvane_result_copy_poles(const QuorvaneResult* result, uint32_t* triangles, float* barycentric,
                                float* points, uint8_t* valences, int32_t* asked);

/* Writes the caller's group of each result face into the caller's `out` (one
 * per face) and returns 1; returns 0 and writes nothing for null, a null
 * `out`, or a result without face groups. */
int32_t quorvane_result_copy_face_groups(const QuorvaneResult* result, uint32_t* out);

/* Texture coordinates and seams. Every quad of the result is one square cell
 * of an integer grid, neighbouring quads neighbouring cells; the grid is cut
 * into charts where it cannot go on without overlap, and the charts are packed
 * into one square atlas. The atlas is built once per handle, on the first of
 * the three calls below (also when it comes from several threads at once). */

/* Number of seam edges, where the layout is cut (0 for null). */
uint64_t quorvane_result_seam_count(const QuorvaneResult* result);

/* Writes 2 vertex indices (smaller, larger) per seam edge into the caller's
 * `pairs`, ascending, without repeats; nothing for null. */
void quorvane_result_copy_seams(const QuorvaneResult* result, uint32_t* pairs);

/* Writes 2 floats (u, v) per face corner, in face order, into the caller's
 * `out` and returns 1: kind 0 the grid coordinates (whole numbers per piece
 * of the quad grid; other faces on a circle in the unit square), kind 1 the
 * packed coordinates in [0, 1]. Returns 0 and writes nothing for null, a null
 * `out` or another kind. */
int32_t quorvane_result_copy_uv(const QuorvaneResult* result, int32_t kind, float* out);

/* ---- Analysis ------------------------------------------------------------ */

/* A mesh prepared once for size questions; owned by the caller, released
 * with quorvane_analysis_free. */
typedef struct QuorvaneAnalysis QuorvaneAnalysis;

/* Prepares every connected piece of a triangle mesh the way a remesh would
 * and returns a new analysis handle, never null; on failure the handle holds
 * the error text. The caller's arrays are read only during the call.
 *   positions: 3 floats per vertex; triangles: 3 vertex indices each (both
 *     needed); weights: optional painted weights, one per vertex.
 *   preset, settings: optional NUL-terminated UTF-8 texts as for a remesh. */
QuorvaneAnalysis* quorvane_analyse(const float* positions, uint64_t vertex_count, const uint32_t* triangles,
                                   uint64_t triangle_count, const char* preset, const char* settings,
                                   const float* weights);

/* 1 when the handle is non-null and holds an analysis, else 0. */
int32_t quorvane_analysis_ok(const QuorvaneAnalysis* analysis);

/* The error text ("" after success; "no analysis" for null); owned by the
 * handle, valid until it is freed. */
const char* quorvane_analysis_error(const QuorvaneAnalysis* analysis);

/* Releases the handle; null does nothing. */
void quorvane_analysis_free(QuorvaneAnalysis* analysis);

/* The queries below return 1 after writing their outputs, and 0 without
 * writing anything for a null or failed handle, a null output, or arguments
 * out of range. An edge length a and a smallest size b are in range when
 * b > 0, a is finite and a >= b. */

/* Quads implied by edge length a with smallest size b, and the area share
 * (0 to 1) whose size would fall below b. */
int32_t quorvane_analysis_count(const QuorvaneAnalysis* analysis, double edge_length, double smallest,
                                double* quads, double* share_below);

/* An edge length and a smallest size that give about `quads` quads; 0 when
 * quads is below 1 or not finite. */
int32_t quorvane_analysis_proposal_for(const QuorvaneAnalysis* analysis, double quads, double* edge_length,
                                       double* smallest);

/* The smallest size that suits a positive, finite edge length. */
int32_t quorvane_analysis_smallest(const QuorvaneAnalysis* analysis, double edge_length, double* smallest);

/* The area share of the thin parts (thinner than the edge length), and the
 * share of that thin area not thinner than the smallest size. */
int32_t quorvane_analysis_thin(const QuorvaneAnalysis* analysis, double edge_length, double smallest,
                               double* thin_share, double* kept_share);

/* Per caller vertex (vertex_count entries each) its size under edge length a
 * and smallest size b, and 1 in `below` where b is above the vertex's own
 * size; NaN and 0 for a vertex whose piece could not be prepared. */
int32_t quorvane_analysis_vertices(const QuorvaneAnalysis* analysis, double edge_length, double smallest,
                                   float* sizes, uint8_t* below);

/* Per caller vertex (vertex_count entries) its size in a field of about
 * `quads` quads (positive and finite); NaN for a vertex that was not located. */
int32_t quorvane_analysis_vertices_for(const QuorvaneAnalysis* analysis, double quads, float* sizes);

/* ---- Hard edges ---------------------------------------------------------- */

/* A mesh kept for hard-edge questions, with caches that make repeated
 * questions cheap; released with quorvane_hard_edge_finder_free. Questions on
 * one finder are answered one at a time. */
typedef struct QuorvaneHardEdgeFinder QuorvaneHardEdgeFinder;

/* The answer of a hard-edge question; released with quorvane_hard_edges_free. */
typedef struct QuorvaneHardEdges QuorvaneHardEdges;

/* Reads a triangle mesh (arrays as for quorvane_remesh) into a new finder
 * handle, never null; on failure the handle holds the error text. */
QuorvaneHardEdgeFinder* quorvane_hard_edge_finder(const float* positions, uint64_t vertex_count,
                                                  const uint32_t* triangles, uint64_t triangle_count,
                                                  const uint32_t* corner_map, uint64_t corner_count);

/* The hard edges that the method named by the settings would keep on the
 * finder's mesh, and the edges found by their angle that it would leave out,
 * as vertex pairs of the caller's mesh. weights: optional painted weights, one
 * per vertex; preset, settings: optional texts as for a remesh. Returns a new
 * handle, never null: "no mesh" for a null finder, the finder's own error for
 * a failed one. */
QuorvaneHardEdges* quorvane_hard_edge_finder_find(QuorvaneHardEdgeFinder* finder, const float* weights,
                                                  const char* preset, const char* settings);

/* The same answer in one call, without keeping a finder. */
QuorvaneHardEdges* quorvane_hard_edges(const float* positions, uint64_t vertex_count, const uint32_t* triangles,
                                       uint64_t triangle_count, const uint32_t* corner_map, uint64_t corner_count,
                                       const float* weights, const char* preset, const char* settings);

/* 1 when the finder is non-null and holds a mesh, else 0. */
int32_t quorvane_hard_edge_finder_ok(const QuorvaneHardEdgeFinder* finder);

/* The error text ("" after success; "no mesh" for null). */
const char* quorvane_hard_edge_finder_error(const QuorvaneHardEdgeFinder* finder);

/* Releases the finder and its caches; null does nothing. */
void quorvane_hard_edge_finder_free(QuorvaneHardEdgeFinder* finder);

/* 1 when the handle is non-null and the question was answered, else 0. */
int32_t quorvane_hard_edges_ok(const QuorvaneHardEdges* edges);

/* The error text ("" after success; "no hard edges" for null). */
const char* quorvane_hard_edges_error(const QuorvaneHardEdges* edges);

/* Number of kept edges (0 for null). */
uint64_t quorvane_hard_edges_kept_count(const QuorvaneHardEdges* edges);

/* Number of left-out edges (0 for null). */
uint64_t quorvane_hard_edges_left_out_count(const QuorvaneHardEdges* edges);

/* Writes 2 vertex indices per kept edge into the caller's `pairs`. */
void quorvane_hard_edges_copy_kept(const QuorvaneHardEdges* edges, uint32_t* pairs);

/* Writes 2 vertex indices per left-out edge into the caller's `pairs`. */
void quorvane_hard_edges_copy_left_out(const QuorvaneHardEdges* edges, uint32_t* pairs);

/* Releases the handle; null does nothing. */
void quorvane_hard_edges_free(QuorvaneHardEdges* edges);

/* ---- Surface ------------------------------------------------------------- */

/* A triangle mesh prepared for queries on its surface; released with
 * quorvane_surface_free. The queries only read it, so threads may share one. */
typedef struct QuorvaneSurface QuorvaneSurface;

/* A curve laid onto a surface; released with quorvane_laid_free. */
typedef struct QuorvaneLaid QuorvaneLaid;

/* Reads a triangle mesh (arrays as for quorvane_remesh) into a new surface
 * handle, never null; on failure the handle holds the error text ("the mesh
 * has no triangle" without triangles; "invalid mesh: vertex N is not finite"
 * for a coordinate that is not a finite number). */
QuorvaneSurface* quorvane_surface(const float* positions, uint64_t vertex_count, const uint32_t* triangles,
                                  uint64_t triangle_count, const uint32_t* corner_map, uint64_t corner_count);

/* 1 when the handle is non-null and holds a surface, else 0. */
int32_t quorvane_surface_ok(const QuorvaneSurface* surface);

/* The error text ("" after success; "no mesh" for null). */
const char* quorvane_surface_error(const QuorvaneSurface* surface);

/* Releases the handle; null does nothing. */
void quorvane_surface_free(QuorvaneSurface* surface);

/* The queries take and give 64-bit floats, return 1 after writing their
 * outputs, and return 0 without writing anything for a null or failed
 * surface, a null array or output, or a query that finds nothing. Points
 * given to them are first taken to their closest point on the surface.
 *
 * A drawn curve is a chain of knot_count knots: `points`, `in_handles` and
 * `out_handles` hold 3 doubles per knot, the handles as offsets from their
 * knot; `flags` (one byte per knot) is optional. Segment i runs from knot i
 * to knot i + 1 as the cubic with control points knot i, knot i + its out
 * handle, knot i + 1 + its in handle, knot i + 1; a closed chain (`closed`
 * non-zero) also has the segment from the last knot to the first. So an open
 * chain has knot_count - 1 segments, a closed one knot_count. The curve
 * queries need at least 2 knots and a positive `step`, the wanted spacing of
 * the laid points (each segment takes 8 to 4096 samples). */

/* The position at `fraction` (clamped to 0..1) of the arc length of segment
 * `segment` of the laid chain, into out_position (3 doubles); 0 for a segment
 * the chain does not have. */
int32_t quorvane_surface_at(const QuorvaneSurface* surface, const double* points, const double* in_handles,
                            const double* out_handles, const uint8_t* flags, uint64_t knot_count, int32_t closed,
                            uint64_t segment, double fraction, double step, double* out_position);

/* The segment of the laid chain nearest the query point (3 doubles) and the
 * arc-length fraction of that place along it. */
int32_t quorvane_surface_along(const QuorvaneSurface* surface, const double* points, const double* in_handles,
                               const double* out_handles, const uint8_t* flags, uint64_t knot_count,
                               int32_t closed, const double* query, double step, uint64_t* out_segment,
                               double* out_fraction);

/* Where a walk along the surface from `point` lands when it goes straight
 * along `tangent` for its length (3 doubles each), into out_point; the walk
 * stops at the border of an open mesh. */
int32_t quorvane_surface_exp(const QuorvaneSurface* surface, const double* point, const double* tangent,
                             double* out_point);

/* The tangent at `from` whose walk along the surface reaches `to` (the best
 * found), into out_tangent; the zero vector for the same point. */
int32_t quorvane_surface_log(const QuorvaneSurface* surface, const double* from, const double* to,
                             double* out_tangent);

/* Lays the drawn chain onto the surface and returns a new handle, never null:
 * the laid points, segment after segment (a closed chain does not repeat its
 * first point), and the segments that could not be laid well (they ran off a
 * border or missed their end knot). A refused call (null surface or arrays,
 * fewer than 2 knots, a step not above 0) gives a handle with no points. */
QuorvaneLaid* quorvane_surface_lay(const QuorvaneSurface* surface, const double* points, const double* in_handles,
                                   const double* out_handles, const uint8_t* flags, uint64_t knot_count,
                                   int32_t closed, double step);

/* Number of laid points (0 for null). */
uint64_t quorvane_laid_point_count(const QuorvaneLaid* laid);

/* Number of torn segments (0 for null). */
uint64_t quorvane_laid_torn_count(const QuorvaneLaid* laid);

/* Writes 3 doubles per laid point into the caller's `out`. */
void quorvane_laid_copy_points(const QuorvaneLaid* laid, double* out);

/* Writes the index of every torn segment, ascending, into the caller's `out`. */
void quorvane_laid_copy_torn(const QuorvaneLaid* laid, uint32_t* out);

/* Releases the handle; null does nothing. */
void quorvane_laid_free(QuorvaneLaid* laid);

/* ---- Height bake --------------------------------------------------------- */

/* A height map baked over a target mesh; released with quorvane_baked_free. */
typedef struct QuorvaneBaked QuorvaneBaked;

/* Bakes, for every texel of a width x height texture laid over the target by
 * its texture coordinates, the signed distance along the target's
 * interpolated normal to the source mesh (positive outside, where the normal
 * points), searched up to `reach`. Texel (x, y) covers u in [x/width,
 * (x+1)/width) and v in [y/height, (y+1)/height); row 0 is at v = 0. A
 * margin of `margin` texels around the charts is filled by continuing the
 * heights at their borders (0 for none); texels left out hold NaN. Returns a
 * new handle, never null; on failure it holds the error text.
 *   target_positions, target_normals: 3 floats per vertex (normals of any
 *     length); target_triangles: 3 vertex indices each; target_uvs: 6 floats
 *     per triangle, u and v of corners 0, 1, 2.
 *   source_positions: 3 floats per vertex; source_triangles: 3 vertex indices.
 * Every array is needed. A texture of more than 67108864 texels (8192 x 8192)
 * is refused. The texels are measured on QUORVANE_THREADS threads (when set
 * to a whole number; else one per hardware thread), never more than the
 * machine has. The report holds "width", "height", "covered" (texels inside
 * target triangles), "astray" (covered texels that no ray from the target
 * reached: the closest source point's distance, clamped to the reach),
 * "low", "high" and "seconds", one "key = value" line each. */
QuorvaneBaked* quorvane_bake_height(const float* target_positions, const float* target_normals,
                                    uint64_t target_vertex_count, const uint32_t* target_triangles,
                                    const float* target_uvs, uint64_t target_triangle_count,
                                    const float* source_positions, uint64_t source_vertex_count,
                                    const uint32_t* source_triangles, uint64_t source_triangle_count, uint32_t width,
                                    uint32_t height, float reach, uint32_t margin);

/* 1 when the handle is non-null and the bake succeeded, else 0. */
int32_t quorvane_baked_ok(const QuorvaneBaked* baked);

/* The error text ("" after success; "no result" for null). */
const char* quorvane_baked_error(const QuorvaneBaked* baked);

/* The report ("" for null or after a failure). */
const char* quorvane_baked_report(const QuorvaneBaked* baked);

/* Writes the width x height heights, by texel index y * width + x, into the
 * caller's `out`; nothing for null or after a failure. */
void quorvane_baked_copy(const QuorvaneBaked* baked, float* out);

/* Releases the handle; null does nothing. */
void quorvane_baked_free(QuorvaneBaked* baked);

/* ---- Reflection check ---------------------------------------------------
 *
 * The faults of a polygon mesh with creases that spoil reflections on its
 * surface. Fault kinds: 0 degenerate face, 1 folded corner, 2 non-planar face
 * (5 or more corners), 3 bent triangle or n-gon, 4 bent pole (a vertex),
 * 5 thin corner. Faults come sorted: degenerate faces by id, folded corners
 * from the most folded, then the non-planar, bent and pole faults together by
 * angle, largest first, then thin corners from the thinnest. */

/* The faults of one check; released with quorvane_reflection_free. */
typedef struct QuorvaneReflectionCheck QuorvaneReflectionCheck;

/* Checks a polygon mesh and returns a new handle, never null; on failure the
 * handle holds the error text and no faults. The caller's arrays are read only
 * during the call.
 *   positions: 3 floats per vertex, vertex_count vertices.
 *   face_sizes: corners of each face (3 or more), face_count faces; corners:
 *     the faces' vertex indices, concatenated (corner_count in all).
 *   crease_pairs / crease_values: optional edges (2 vertex indices each) with
 *     a value; an edge is a crease from the value 0.999 on.
 *   planarity (0.002: share of a face's radius a corner may lie off its
 *     plane), angle_limit (1 degree), thin_fraction (0.15: share of the mean
 *     fan area below which a corner is thin): a negative or non-finite value
 *     takes the default. */
QuorvaneReflectionCheck* quorvane_reflection_check(const float* positions, uint64_t vertex_count,
                                                   const uint32_t* face_sizes, uint64_t face_count,
                                                   const uint32_t* corners, uint64_t corner_count,
                                                   const uint32_t* crease_pairs, const float* crease_values,
                                                   uint64_t crease_count, double planarity, double angle_limit,
                                                   double thin_fraction);

/* 1 when the handle is non-null and the check succeeded, else 0. */
int32_t quorvane_reflection_ok(const QuorvaneReflectionCheck* check);

/* The error text ("" after success; "no reflection check" for null). */
const char* quorvane_reflection_error(const QuorvaneReflectionCheck* check);

/* Number of faults (0 for null). */
uint64_t quorvane_reflection_fault_count(const QuorvaneReflectionCheck* check);

/* Number of interior poles (valence 3 or 5 and more) examined (0 for null). */
uint64_t quorvane_reflection_pole_count(const QuorvaneReflectionCheck* check);

/* Number of parts (corners and sides) over all faults (0 for null). */
uint64_t quorvane_reflection_part_count(const QuorvaneReflectionCheck* check);

/* Per fault in order: kind, subject (0 face, 1 vertex), face or vertex id,
 * corner count or valence, offending count, value (degrees for kinds 2 to 4,
 * a share of the mean fan area for kinds 1 and 5); null buffers are skipped. */
void quorvane_reflection_copy_faults(const QuorvaneReflectionCheck* check, uint8_t* kinds, uint8_t* subjects,
                                     int32_t* ids, int32_t* corner_counts, int32_t* offending, double* values);

/* Per fault: centre or position (3 floats), unit normal (3 floats), inner and
 * outer radius; null buffers are skipped. */
void quorvane_reflection_copy_frames(const QuorvaneReflectionCheck* check, float* centres, float* normals,
                                     float* inner_radii, float* outer_radii);

/* offsets (fault count + 1 entries: where each fault's parts begin, then the
 * total) and every part in order: its kind (0 corner, 1 side) and its index
 * within the face; null buffers are skipped. */
void quorvane_reflection_copy_parts(const QuorvaneReflectionCheck* check, uint32_t* offsets, uint8_t* part_kinds,
                                    uint32_t* part_indices);

/* Releases the handle; null does nothing. */
void quorvane_reflection_free(QuorvaneReflectionCheck* check);

/* ---- Reflection repair --------------------------------------------------
 *
 * Moves vertices by small amounts to remove the folded corners, non-planar
 * faces and thin corners of a polygon mesh, never moving a vertex farther than
 * step_fraction of its nearest-neighbour distance from where it was, proposes
 * creases on sharp edges around the bent faults left, and tells why each fault
 * was left. The faces never change; proposed creases are not applied.
 * Reasons of a fault left: 0 needs other faces, 1 over the move limit, 2 no
 * better move, 3 gone with the proposed creases, 4 not editable, 5 not
 * attempted. */

/* The outcome of one repair; released with quorvane_repair_free. */
typedef struct QuorvaneReflectionRepair QuorvaneReflectionRepair;

/* Repairs a polygon mesh (arrays and the first three numbers as for
 * quorvane_reflection_check) and returns a new handle, never null; on failure
 * the handle holds the error text.
 *   faces_to_repair / repair_count: optional faces that may be repaired (only
 *     they and their corners may change); null with 0: every face.
 *   step_fraction (0.1): the largest move as a share of a vertex's
 *     nearest-neighbour distance; crease_angle (30 degrees): the smallest
 *     dihedral angle of a proposed crease. A negative or non-finite value
 *     takes the default. */
QuorvaneReflectionRepair* quorvane_reflection_repair(const float* positions, uint64_t vertex_count,
                                                     const uint32_t* face_sizes, uint64_t face_count,
                                                     const uint32_t* corners, uint64_t corner_count,
                                                     const uint32_t* crease_pairs, const float* crease_values,
                                                     uint64_t crease_count, const uint32_t* faces_to_repair,
                                                     uint64_t repair_count, double planarity, double angle_limit,
                                                     double thin_fraction, double step_fraction,
                                                     double crease_angle);

/* 1 when the handle is non-null and holds an outcome, else 0. */
int32_t quorvane_repair_ok(const QuorvaneReflectionRepair* repair);

/* The error text ("" after success; "no reflection repair" for null). */
const char* quorvane_repair_error(const QuorvaneReflectionRepair* repair);

/* Number of vertices of the repaired mesh (0 for null or failure). */
uint64_t quorvane_repair_vertex_count(const QuorvaneReflectionRepair* repair);

/* Writes 3 floats per vertex of the repaired positions into `out`. */
void quorvane_repair_copy_positions(const QuorvaneReflectionRepair* repair, float* out);

/* Number of vertices moved. */
uint64_t quorvane_repair_moved_count(const QuorvaneReflectionRepair* repair);

/* The largest displacement; writes the largest one relative to the vertex's
 * nearest-neighbour distance to `relative` when given. */
double quorvane_repair_largest_displacement(const QuorvaneReflectionRepair* repair, double* relative);

/* Number of repairs made; writes the number of rounds run to `rounds` when given. */
uint64_t quorvane_repair_repair_count(const QuorvaneReflectionRepair* repair, uint64_t* rounds);

/* One score (which: 0 before, 1 after the moves, 2 after the proposed creases):
 * per fault kind 0 to 5 its count, worst and median value (NaN when absent);
 * null buffers are skipped. Returns the poles examined; 0 and no writes for
 * another `which`. */
uint64_t quorvane_repair_copy_score(const QuorvaneReflectionRepair* repair, int32_t which, uint32_t* counts,
                                    double* worst, double* median);

/* Number of faults left. */
uint64_t quorvane_repair_left_count(const QuorvaneReflectionRepair* repair);

/* Per fault left: kind, subject, id, corner count or valence, value and the
 * reason it was left; null buffers are skipped. */
void quorvane_repair_copy_left(const QuorvaneReflectionRepair* repair, uint8_t* kinds, uint8_t* subjects,
                               int32_t* ids, int32_t* corner_counts, double* values, uint8_t* reasons);

/* Number of proposed creases. */
uint64_t quorvane_repair_crease_count(const QuorvaneReflectionRepair* repair);

/* Per proposed crease: its edge (2 vertex indices), dihedral angle in degrees,
 * the kind, subject, id and value of its fault, and 1 in `flags` when that
 * fault is gone with the proposed creases; null buffers are skipped. */
void quorvane_repair_copy_creases(const QuorvaneReflectionRepair* repair, uint32_t* edges, double* angles,
                                  uint8_t* kinds, uint8_t* subjects, int32_t* ids, double* values,
                                  uint8_t* flags);

/* Releases the handle; null does nothing. */
void quorvane_repair_free(QuorvaneReflectionRepair* repair);

/* ---- Subdivision levels --------------------------------------------------- */

/* A subdivision level placed onto a source surface; released with
 * quorvane_level_free. */
typedef struct QuorvaneLevel QuorvaneLevel;

/* Places the vertices of a subdivision level (quads) onto a source triangle
 * mesh and returns a new level handle, never null; on failure the handle holds
 * the error text and empty lists. Each vertex moves onto the source along its
 * normal; vertices on crease lines (two creases) snap onto the source's
 * creases; border vertices, ends of crease lines and crease junctions stay;
 * vertices of faces the move turned over, overstretched or folded walk back
 * towards where they were. The caller's arrays are read only during the call.
 *   level_positions: 3 floats per level vertex; level_quads: 4 vertex indices
 *     per level face (both needed).
 *   crease_pairs / crease_values: 2 vertex indices and one value per crease
 *     (both needed when crease_count > 0); a crease counts when its value is
 *     above 0 and its ends differ.
 *   cage_faces: optional, the cage face (below cage_face_count) each level
 *     face was subdivided from; measurements: optional, cage_face_count
 *     missing values measured on the level below (only with cage_faces).
 *   source_positions / source_triangles: the source mesh (both needed).
 *   settings: optional NUL-terminated UTF-8 text of "key = value" entries
 *     separated by ';' or line feeds, '#' starting a comment; every value a
 *     number not below 0:
 *
 *   key           default  meaning
 *   reach         1        search radius, in shortest neighbour distances
 *   far           8        ray length along the normal, same units
 *   stretch       4        a placed side longer than this many times its
 *                          start length must hug the source ...
 *   hug           0.5      ... within this many start lengths
 *   tilt          180      degrees a placed face may turn (at most 180)
 *   crease_angle  30       degrees above which a source edge is a crease
 *   samples       60000    sample points of the statistics; 0 takes none
 *   seed          1        seed of the sampling
 *   target        0.05     wanted 99th percentile of the missing distances,
 *                          in percent of the source's bounding-box diagonal
 *   stall         0.25     share a cage face must improve on the level below
 *   stuck         0.25     share of a cage face's corners that may find no
 *                          place before it is stuck (stall, stuck at most 1) */
QuorvaneLevel* quorvane_project_level(const float* level_positions, uint64_t level_vertex_count,
                                      const uint32_t* level_quads, uint64_t level_face_count,
                                      const uint32_t* crease_pairs, const float* crease_values,
                                      uint64_t crease_count, const uint32_t* cage_faces, uint64_t cage_face_count,
                                      const float* measurements, const float* source_positions,
                                      uint64_t source_vertex_count, const uint32_t* source_triangles,
                                      uint64_t source_triangle_count, const char* settings);

/* 1 when the handle is non-null and the placement succeeded, else 0. */
int32_t quorvane_level_ok(const QuorvaneLevel* level);

/* The error text ("" after success; "no result" for null). */
const char* quorvane_level_error(const QuorvaneLevel* level);

/* The report of "key = value" lines ("" for null or after a failure):
 * vertices, the six status counts, the missing distances and advice when
 * sampled, the cage-face counts when judged, and seconds. */
const char* quorvane_level_report(const QuorvaneLevel* level);

/* Writes 3 floats per level vertex: the placed positions. */
void quorvane_level_copy_positions(const QuorvaneLevel* level, float* out);

/* Writes one status byte per level vertex: 0 moved, 1 on_line, 2 reached,
 * 3 not_found, 4 put_back, 5 held. */
void quorvane_level_copy_status(const QuorvaneLevel* level, uint8_t* out);

/* Writes one missing value per cage face (the 99th percentile of its sample
 * distances, percent of the source diagonal); nothing unless cage faces were
 * named and samples taken. */
void quorvane_level_copy_missing(const QuorvaneLevel* level, float* out);

/* Writes one verdict byte per cage face: 0 close enough, 1 above the target,
 * 2 needs a denser cage; same condition as the missing values. */
void quorvane_level_copy_verdict(const QuorvaneLevel* level, uint8_t* out);

/* Releases the handle; null does nothing. */
void quorvane_level_free(QuorvaneLevel* level);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_H */
