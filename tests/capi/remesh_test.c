/* quorvane_remesh and its result handle through the public header only: the
 * null handle, the order of the input checks, stopping, the report,
 * triangle remeshes of real meshes, and quad remeshes by the two field
 * methods. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"
#include "obj_mesh.h"

/* A unit cube: 8 vertices, 12 outward triangles. */
static const float kCubePositions[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
/* Two triangles for each side of the cube. The first pair, 0 2 1 and 0 3 2, is the bottom at z =
   0, and its winding gives a normal towards -z, out of the cube. */
static const uint32_t kCubeTriangles[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                            2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};

/* A remesh of the cube with the given settings and optional hard edges;
 * every other input absent. */
static QuorvaneResult* remesh_cube(const char* settings, const uint32_t* hard_edges, uint64_t hard_edge_count,
                                   quorvane_progress_fn progress, void* user) {
    /* An absent input is a null pointer together with a count of 0 where it has one. The preset is
       null too, so the settings text alone steers the run. */
    return quorvane_remesh(kCubePositions, 8, kCubeTriangles, 12, NULL, 0, NULL, NULL, hard_edges,
                           hard_edge_count, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, settings, progress, user);
}

/* Every count 0, the report empty, and no copy writing anything. */
static void check_empty(const QuorvaneResult* result, const char* what) {
    char label[256];
    /* Eight entries serve two outputs of the same type in one call: the second output starts at
       entry 4, so that both halves are watched. */
    uint32_t words[8];
    float floats[8];
    uint8_t bytes[8];
    int32_t asked[8];
    int untouched = 1;
    snprintf(label, sizeof label, "%s: counts are 0 and the report is empty", what);
    check(quorvane_result_vertex_count(result) == 0 && quorvane_result_face_count(result) == 0 &&
              quorvane_result_corner_count(result) == 0 && quorvane_result_hard_edge_count(result) == 0 &&
              quorvane_result_crease_count(result) == 0 && quorvane_result_curve_edge_count(result) == 0 &&
              quorvane_result_pole_count(result) == 0 && strcmp(quorvane_result_report(result), "") == 0,
          label);
    /* The pattern is set once, before all the copies. A write by any one of them is still visible
       at the end, though the check does not tell which copy made it. */
    memset(words, 0xAB, sizeof words);
    memset(floats, 0xAB, sizeof floats);
    memset(bytes, 0xAB, sizeof bytes);
    memset(asked, 0xAB, sizeof asked);
    quorvane_result_copy_positions(result, floats);
    quorvane_result_copy_faces(result, words, words + 4);
    quorvane_result_copy_hard_edges(result, words);
    quorvane_result_copy_creases(result, words, floats);
    quorvane_result_copy_curve_edges(result, words, words + 4);
    quorvane_result_copy_poles(result, words, floats, floats + 4, bytes, asked);
    check(quorvane_result_copy_face_groups(result, words) == 0, "no face groups to copy");
    for (int i = 0; i < 8; ++i) {
        unsigned char w[4], f[4], a[4];
        /* The entries are compared byte by byte, so a partly written word shows as well, and no
           float comparison is involved. */
        memcpy(w, &words[i], 4);
        memcpy(f, &floats[i], 4);
        memcpy(a, &asked[i], 4);
        for (int k = 0; k < 4; ++k)
            if (w[k] != 0xAB || f[k] != 0xAB || a[k] != 0xAB) untouched = 0;
        if (bytes[i] != 0xAB) untouched = 0;
    }
    snprintf(label, sizeof label, "%s: copies write nothing", what);
    check(untouched, label);
}

static void test_null_handle(void) {
    check(quorvane_result_ok(NULL) == 0, "null: ok is 0");
    check_text(quorvane_result_error(NULL), "no result", "null: error text");
    /* A null handle is held to the same rules as the handle of a failed or stopped run, through
       the same helper. */
    check_empty(NULL, "null");
    quorvane_result_free(NULL);
}

/* The first failing check decides the text, in the order curves, poles, mesh,
 * weights, settings, given hard edges. */
static void test_check_order(void) {
    static const float pole[3] = {0, 0, 0};
    static const uint8_t bad_valence[1] = {4};
    /* Vertex 7 exists in the cube, so this pair is refused for joining a vertex to itself and not
       for an index out of range. */
    static const uint32_t self_pair[2] = {7, 7};
    static const uint32_t far_vertex[3] = {0, 1, 9};
    /* The NaN belongs to vertex 3; the other weights are valid. */
    static const float nan_weight[8] = {0, 0, 0, NAN, 0, 0, 0, 0};
    const char* settings_error;
    QuorvaneResult* settings_only;
    QuorvaneResult* result;

    /* a bad pole beats missing mesh arrays */
    result = quorvane_remesh(NULL, 8, NULL, 12, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, pole,
                             bad_valence, 1, NULL, "quads = oops", NULL, NULL);
    /* The call carries three faults at once: a pole of valence 4, null mesh arrays and an
       unreadable settings text. Only the text for the pole may come back. */
    check_text(quorvane_result_error(result), "a pole of valence 4: only 3 and 5 can be placed",
               "poles are read before the mesh");
    check(quorvane_result_ok(result) == 0, "a refused pole fails the handle");
    check_empty(result, "refused pole");
    quorvane_result_free(result);

    /* missing arrays, then indices, beat bad settings */
    result = quorvane_remesh(NULL, 8, NULL, 12, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0,
                             NULL, "quads = oops", NULL, NULL);
    /* With the pole gone, the same call still has two faults, and the missing arrays must win over
       the settings. */
    check_text(quorvane_result_error(result), "the mesh arrays are missing", "missing mesh arrays");
    quorvane_result_free(result);
    /* Only the first 3 vertices of the cube are declared, so index 9 is out of range while the
       arrays themselves are present. */
    result = quorvane_remesh(kCubePositions, 3, far_vertex, 1, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0,
                             NULL, NULL, 0, NULL, "quads = oops", NULL, NULL);
    check_text(quorvane_result_error(result), "a triangle names vertex 9, of 3 vertices",
               "the mesh is read before the settings");
    quorvane_result_free(result);

    /* the settings beat given hard edges */
    settings_only = remesh_cube("quads = oops", NULL, 0, NULL, NULL);
    /* The text is compared again after the next run, so settings_only is freed only once that
       comparison is done. */
    settings_error = quorvane_result_error(settings_only);
    /* 23 is the length of the prefix. The wording after it is left open, so the parser's message
       can change without breaking this test. */
    check(quorvane_result_ok(settings_only) == 0 && strncmp(settings_error, "parse error at line 1: ", 23) == 0,
          "a bad settings text is a parse error of line 1");
    /* The settings text is as before and a bad hard edge is added. An error text identical to that
       of the run without the edge shows that the edge was not reached. */
    result = remesh_cube("quads = oops", self_pair, 1, NULL, NULL);
    check_text(quorvane_result_error(result), settings_error, "the settings are read before given hard edges");
    quorvane_result_free(result);
    quorvane_result_free(settings_only);
    /* The counterpart with readable settings: the same pair is now reported, which proves that it
       was a real fault in the call above. */
    result = remesh_cube("method = triangles", self_pair, 1, NULL, NULL);
    check_text(quorvane_result_error(result), "edge (7, 7) is not an edge of a mesh of 8 vertices",
               "a given hard edge is checked after the settings");
    quorvane_result_free(result);

    /* weights are read after the mesh and before the settings */
    result = quorvane_remesh(kCubePositions, 8, kCubeTriangles, 12, NULL, 0, nan_weight, NULL, NULL, 0, NULL, NULL,
                             NULL, 0, NULL, NULL, 0, NULL, "quads = oops", NULL, NULL);
    /* The wording for a bad weight is not fixed here. It is enough that the run fails with
       something other than the settings' parse error. */
    check(quorvane_result_ok(result) == 0 && strncmp(quorvane_result_error(result), "parse error", 11) != 0,
          "painted weights are read before the settings");
    quorvane_result_free(result);
}

/* Garbage that must come back as error texts, never as a crash. */
static void test_refusals(void) {
    /* The NaN is the x coordinate of the third vertex. The triangle's indices are valid, so
       nothing but the coordinate can be refused. */
    static const float nan_positions[9] = {0, 0, 0, 1, 0, 0, NAN, 1, 0};
    static const uint32_t one_triangle[3] = {0, 1, 2};
    static const uint32_t corner_map[3] = {0, 1, 2};
    /* 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it, but 0x28
       is a plain '('. The array ends in its own 0 because it is not a string literal. */
    static const char bad_utf8[] = {'q', 'u', 'a', 'd', 's', ' ', '=', ' ', (char)0xC3, (char)0x28, 0};
    /* The texts are matched in full, numbers included. In the edge length case the cube's area of
       6 divided by the square of 0.000000001 gives the 6000000000000000000 quads of the message. */
    struct {
        const char* settings;
        const char* error;
    } cases[] = {
        {"method = triangles\nsymmetry = x",
         "invalid parameters: symmetry across x: the model is not on both sides of the plane through its origin"},
        {"method = triangles\nquads = 0", "invalid parameters: target count is zero"},
        /* a count beyond what a run can make: the same refusal for every method */
        {"quads = 1000000000000",
         "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
         "1000000000 a run can make"},
        {"method = triangles\nquads = 1000000000000",
         "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
         "1000000000 a run can make"},
        {"method = instant-meshes\nquads = 1000000000000",
         "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
         "1000000000 a run can make"},
        {"method = integer-grid\nquads = 1000000000000",
         "invalid parameters: target quad count 1000000000000 asks for 1000000000000 quads, more than the "
         "1000000000 a run can make"},
        {"method = instant-meshes\nquads = 0", "invalid parameters: target quad count is zero"},
        {"method = instant-meshes\nedge_length = 0.000000001",
         "invalid parameters: edge length 0.000000001 asks for 6000000000000000000 quads, more than the "
         "1000000000 a run can make"},
    };
    QuorvaneResult* result;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The settings text doubles as the label, so a failure names the case it comes from. */
        result = remesh_cube(cases[i].settings, NULL, 0, NULL, NULL);
        check_text(quorvane_result_error(result), cases[i].error, cases[i].settings);
        check_empty(result, cases[i].settings);
        quorvane_result_free(result);
    }

    result = quorvane_remesh(nan_positions, 3, one_triangle, 1, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0,
                             NULL, NULL, 0, NULL, "method = triangles", NULL, NULL);
    /* 14 is the length of the prefix "invalid mesh: "; the reason that follows it is not fixed. */
    check(quorvane_result_ok(result) == 0 && strncmp(quorvane_result_error(result), "invalid mesh: ", 14) == 0,
          "a NaN coordinate is an invalid mesh");
    quorvane_result_free(result);

    /* Null arrays are not missing when the counts are 0. This gets past the check that refuses
       null arrays for 8 vertices and 12 triangles, and fails as an invalid mesh instead. */
    result = quorvane_remesh(NULL, 0, NULL, 0, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0,
                             NULL, "method = triangles", NULL, NULL);
    check(quorvane_result_ok(result) == 0 && strncmp(quorvane_result_error(result), "invalid mesh: ", 14) == 0,
          "an empty mesh is an invalid mesh");
    quorvane_result_free(result);

    /* With a corner map given, the triangle's indices name corners and not vertices. All three
       would be valid for 3 vertices, but with 0 corners the first one is already out of range. */
    result = quorvane_remesh(kCubePositions, 3, one_triangle, 1, corner_map, 0, NULL, NULL, NULL, 0, NULL, NULL,
                             NULL, 0, NULL, NULL, 0, NULL, NULL, NULL, NULL);
    check_text(quorvane_result_error(result), "a triangle names corner 0, of 0 corners",
               "a corner map without corners");
    quorvane_result_free(result);

    /* counts that 32-bit indices cannot number are refused before the arrays
     * (far shorter than the counts) are read */
    result = quorvane_remesh(kCubePositions, (uint64_t)1 << 32, kCubeTriangles, 12, NULL, 0, NULL, NULL, NULL, 0,
                             NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL, NULL);
    /* The limit is 2^32 - 2. The array holds only 8 vertices, so the refusal has to rest on the
       count alone; reading as far as the count says would run past the end. */
    check_text(quorvane_result_error(result), "a mesh of 4294967296 vertices is too large (at most 4294967294)",
               "a vertex count beyond 32-bit indices");
    check_empty(result, "too many vertices");
    quorvane_result_free(result);
    /* 2^31 triangles have 3 * 2^31 = 6442450944 corners, beyond 32 bits. The limit in the message
       is (2^32 - 2) / 3 rounded down: 1431655764 triangles have 4294967292 corners, and one more
       would reach 2^32 - 1. */
    result = quorvane_remesh(kCubePositions, 8, kCubeTriangles, (uint64_t)1 << 31, NULL, 0, NULL, NULL, NULL, 0,
                             NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL, NULL);
    check_text(quorvane_result_error(result), "a mesh of 2147483648 triangles is too large (at most 1431655764)",
               "a triangle count whose corners 32-bit indices cannot number");
    quorvane_result_free(result);

    result = remesh_cube(bad_utf8, NULL, 0, NULL, NULL);
    /* Any text will do, but it must not be empty: an empty error text is what a successful run
       returns. */
    check(quorvane_result_ok(result) == 0 && strlen(quorvane_result_error(result)) > 0,
          "a settings text that is not UTF-8 is refused");
    quorvane_result_free(result);

    /* The preset is the only bad input here, as the settings text is null. */
    result = quorvane_remesh(kCubePositions, 8, kCubeTriangles, 12, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL,
                             0, NULL, NULL, 0, "no-such-preset", NULL, NULL, NULL);
    check(quorvane_result_ok(result) == 0 && strstr(quorvane_result_error(result), "no-such-preset") != NULL,
          "an unknown preset is named in the error");
    quorvane_result_free(result);
}

/* Answers the first stage with 1, which asks the run to stop. `user` is the test's int and counts
   the calls, so the test can tell whether the callback was called again after that answer. */
static int32_t stop_at_once(const char* stage, void* user) {
    (void)stage;
    ++*(int*)user;
    return 1;
}

/* What log_stages records through its `user` pointer. The struct belongs to the test and has to
   outlive the run. */
typedef struct {
    int calls;
    char first[64];
} StageLog;

static int32_t log_stages(const char* stage, void* user) {
    StageLog* log = user;
    /* The old value of the counter is tested, so only the first call stores a name; snprintf cuts
       it to 63 characters and a terminator. The return value of 0 lets the run go on. */
    if (log->calls++ == 0) snprintf(log->first, sizeof log->first, "%s", stage);
    return 0;
}

static void test_stop_and_callbacks(void) {
    int calls = 0;
    StageLog log = {0, ""};
    QuorvaneResult* result = remesh_cube("method = triangles", NULL, 0, stop_at_once, &calls);
    /* Being stopped counts as a failure: the handle carries an error text and is as empty as one
       refused for bad input. */
    check_text(quorvane_result_error(result), "stopped on request", "a callback answering 1 stops the run");
    check(calls == 1, "the run stops at the first stage");
    check_empty(result, "stopped");
    quorvane_result_free(result);

    /* The same settings without a callback come first, to show that the callback is optional. */
    result = remesh_cube("method = triangles\nquads = 50", NULL, 0, NULL, NULL);
    check(quorvane_result_ok(result) == 1, "a null callback runs to the end");
    check_text(quorvane_result_error(result), "", "success has an empty error text");
    quorvane_result_free(result);

    result = remesh_cube("method = triangles\nquads = 50", NULL, 0, log_stages, &log);
    check(quorvane_result_ok(result) == 1 && log.calls >= 1, "the callback sees the stages");
    check_text(log.first, "preprocessing", "the first stage of the triangles method");
    quorvane_result_free(result);
}

/* The keys of the report after the asked size, in order. */
static const char* const kReportKeys[] = {
    "vertices",          "faces",        "quads",          "irregular_vertices",  "pieces",
    "pieces_through_fallback", "pieces_failed", "pieces_skipped", "pieces_boxed", "thin_pieces",
    "quads_for_thin_pieces", "guide_edges", "sharp_curve_edges", "faces_across_groups", "welded_vertices",
    "edges_taken_apart", "guide_gaps",  "guides_let_go",  "tip_edges_let_go",    "turned_over",
    "quads_wanted",      "below_smallest", "largest_edge", "smallest_edge",      "off_the_plane",
    "crossing_faces",    "poles",        "poles_imposed",  "seconds"};

/* Splits the report into lines; checks "key = value" with the keys in order
 * after `asked` leading keys, each line ending in a newline. */
static int report_has_keys(const char* report, const char* const* asked, size_t asked_count) {
    const size_t keys = sizeof kReportKeys / sizeof kReportKeys[0];
    const char* line = report;
    size_t index = 0;
    while (*line) {
        const char* end = strchr(line, '\n');
        const char* key = index < asked_count ? asked[index] : index - asked_count < keys ? kReportKeys[index - asked_count] : NULL;
        size_t length;
        /* A last line without a newline fails here, and so does a line beyond the last known key,
           for which `key` is NULL. */
        if (!end || !key) return 0;
        length = strlen(key);
        /* The " = " straight after the key keeps a longer key from passing for a shorter one:
           "quads_for_thin_pieces" begins with "quads" but has "_fo" where the separator must be. */
        if (strncmp(line, key, length) != 0 || strncmp(line + length, " = ", 3) != 0) return 0;
        line = end + 1;
        ++index;
    }
    /* Catches a report that ends early, an empty one included. A key added to the library's report
       must be added to kReportKeys at the same place. */
    return index == asked_count + keys;
}

static void test_report(void) {
    /* The report opens with the size that was asked for, and the keys of that opening depend on
       how the settings give it: a count, an edge length, or a range with two keys. */
    static const char* const asked_count[] = {"quads_asked"};
    static const char* const asked_length[] = {"edge_length_asked"};
    static const char* const asked_range[] = {"largest_asked", "smallest_asked"};
    char value[64], expected[64];
    const char* report;
    /* Adaptivity and quads_around are set to 0, so that the count stays close to what was asked
       and largest_edge is reported as 0. */
    QuorvaneResult* result = remesh_cube("method = triangles\nquads = 50\nadaptivity = 0\nquads_around = 0", NULL, 0,
                                         NULL, NULL);
    report = quorvane_result_report(result);
    check(quorvane_result_ok(result) == 1, "a small triangles run succeeds");
    check(report_has_keys(report, asked_count, 1), "the report's keys in order, one per line, closing newline");
    report_value(report, "quads_asked", value, sizeof value);
    check_text(value, "50", "quads_asked");
    /* The expected text is built from the handle's own count, so the report and the result cannot
       drift apart unnoticed. */
    snprintf(expected, sizeof expected, "%llu", (unsigned long long)quorvane_result_vertex_count(result));
    report_value(report, "vertices", value, sizeof value);
    check_text(value, expected, "vertices are the result's");
    snprintf(expected, sizeof expected, "%llu", (unsigned long long)quorvane_result_face_count(result));
    report_value(report, "faces", value, sizeof value);
    check_text(value, expected, "faces are the result's");
    report_value(report, "quads", value, sizeof value);
    check_text(value, "0", "a triangle result has no quads");
    report_value(report, "largest_edge", value, sizeof value);
    check_text(value, "0", "no range: largest_edge 0");
    /* The time differs from run to run, so only its form is checked: "0.042" passes, while "0.04"
       and "1e-3" fail. */
    report_value(report, "seconds", value, sizeof value);
    {
        const char* dot = strchr(value, '.');
        check(dot != NULL && strlen(dot + 1) == 3 && strspn(value, "0123456789.") == strlen(value),
              "seconds with exactly three decimals");
    }
    /* 50 quads ask for at least 100 triangles */
    check(quorvane_result_face_count(result) >= 80 && quorvane_result_face_count(result) <= 130,
          "quads = 50 makes about 100 triangles");
    quorvane_result_free(result);

    result = remesh_cube("method = triangles\nedge_length = 0.25", NULL, 0, NULL, NULL);
    report = quorvane_result_report(result);
    check(quorvane_result_ok(result) == 1 && report_has_keys(report, asked_length, 1), "a length report");
    report_value(report, "edge_length_asked", value, sizeof value);
    /* The value comes back as it was written, "0.25", with no padding zeros. */
    check_text(value, "0.25", "edge_length_asked");
    quorvane_result_free(result);

    /* Here the size is given as two bounds. Both are echoed, the largest first. */
    result = remesh_cube("method = triangles\nlargest_quad = 0.4\nsmallest_quad = 0.1", NULL, 0, NULL, NULL);
    report = quorvane_result_report(result);
    check(quorvane_result_ok(result) == 1 && report_has_keys(report, asked_range, 2), "a range report");
    report_value(report, "largest_asked", value, sizeof value);
    check_text(value, "0.4", "largest_asked");
    report_value(report, "smallest_asked", value, sizeof value);
    check_text(value, "0.1", "smallest_asked");
    report_value(report, "largest_edge", value, sizeof value);
    /* The exact edge length is not fixed; the value only has to differ from the "0" that the run
       without a range reports. */
    check(strcmp(value, "0") != 0 && value[0] != '\0', "a range fills largest_edge");
    quorvane_result_free(result);
}

/* ---- real meshes ---- */

static int compare_u64(const void* a, const void* b) {
    /* qsort wants an int, and the difference of two 64-bit keys need not fit in one, so the keys
       are compared and not subtracted. */
    uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    return x < y ? -1 : x > y;
}

/* `settings` remesh a real mesh into about 5000 triangles; the count must lie
 * within `tolerance` (a share) of 5000. */
static void test_real_mesh(const char* name, int closed, const char* settings, double tolerance) {
    char label[256];
    ObjMesh mesh;
    QuorvaneResult* result;
    uint64_t faces, corners, *keys;
    uint32_t *sizes, *indices;
    uint64_t non_manifold = 0, boundary = 0, k = 0;
    int all_triangles = 1;
    /* A mesh that cannot be loaded counts as a failed check, so a missing data file cannot pass
       unnoticed. The return comes before anything is allocated here. */
    if (!load_obj(name, &mesh)) {
        snprintf(label, sizeof label, "%s: the mesh loads", name);
        check(0, label);
        return;
    }
    result = quorvane_remesh(mesh.positions, mesh.vertices, mesh.triangles, mesh.triangle_count, NULL, 0, NULL, NULL,
                             NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, settings, NULL, NULL);
    snprintf(label, sizeof label, "%s: the triangles run succeeds (%s)", name, settings);
    check(quorvane_result_ok(result) == 1, label);
    /* A failed run is not left early. Its counts are 0, so the loops below do nothing, and the
       check of the triangle count fails as well. */
    if (!quorvane_result_ok(result)) fprintf(stderr, "  %s\n", quorvane_result_error(result));
    faces = quorvane_result_face_count(result);
    corners = quorvane_result_corner_count(result);
    /* The extra entry keeps the size above 0 when the result is empty, as malloc(0) may return a
       null pointer. */
    sizes = malloc((faces + 1) * sizeof *sizes);
    indices = malloc((corners + 1) * sizeof *indices);
    keys = malloc((corners + 1) * sizeof *keys);
    quorvane_result_copy_faces(result, sizes, indices);
    for (uint64_t f = 0; f < faces; ++f)
        if (sizes[f] != 3) all_triangles = 0;
    snprintf(label, sizeof label, "%s: every face is a triangle", name);
    /* The corner total must match too, because the code below finds corner c of face f at 3 * f +
       c without reading the sizes again. */
    check(all_triangles && corners == 3 * faces, label);
    if (all_triangles) {
        for (uint64_t f = 0; f < faces; ++f)
            for (int c = 0; c < 3; ++c) {
                /* The modulo closes the face: the side from corner 2 goes back to corner 0. */
                uint64_t a = indices[3 * f + c], b = indices[3 * f + (c + 1) % 3];
                /* Packs both vertices into one key, the smaller in the upper 32 bits, so that a
                   side has the same key from either face. Sides (5, 2) and (2, 5) both become (2
                   << 32) | 5. */
                keys[k++] = a < b ? (a << 32) | b : (b << 32) | a;
            }
        /* Sorting puts equal keys side by side, so that the faces of an edge can be counted in one
           pass. */
        qsort(keys, k, sizeof *keys, compare_u64);
        /* Each round takes one run of equal keys, and its length j - i is the number of faces on
           that edge: 1 is a boundary, 2 an ordinary inner edge, more than 2 non-manifold. Keys A A
           B C C C give one inner, one boundary and one non-manifold edge. */
        for (uint64_t i = 0; i < k;) {
            uint64_t j = i;
            while (j < k && keys[j] == keys[i]) ++j;
            if (j - i == 1) ++boundary;
            if (j - i > 2) ++non_manifold;
            i = j;
        }
    }
    snprintf(label, sizeof label, "%s: no non-manifold edge", name);
    check(non_manifold == 0, label);
    /* An open input has a border of its own, so boundary edges are a fault only on a closed one. */
    if (closed) {
        snprintf(label, sizeof label, "%s: no boundary edge on a closed input", name);
        check(boundary == 0, label);
    }
    snprintf(label, sizeof label, "%s: %llu triangles, within %g%% of 5000 (%s)", name, (unsigned long long)faces,
             100.0 * tolerance, settings);
    /* A tolerance of 0.10 accepts 4500 to 5500 triangles, and 0.15 accepts 4250 to 5750. */
    check(fabs((double)faces / 5000.0 - 1.0) <= tolerance, label);
    free(sizes);
    free(indices);
    free(keys);
    quorvane_result_free(result);
    free_obj(&mesh);
}

/* A field method remeshes a real mesh into about `quads` quads: every face a
 * quad, no non-manifold edge, no boundary edge on a closed input, every
 * position finite and within the input's box grown by a tenth. */
static void test_field_method(const char* name, int closed, const char* settings, uint64_t quads) {
    char label[320];
    ObjMesh mesh;
    QuorvaneResult* result;
    uint64_t faces, corners, vertices, *keys, non_manifold = 0, boundary = 0, k = 0;
    uint32_t *sizes, *indices;
    /* The box starts inside out, so the first vertex replaces both bounds on every axis. */
    float *positions, lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    int all_quads = 1, inside = 1;
    if (!load_obj(name, &mesh)) {
        snprintf(label, sizeof label, "%s: the mesh loads", name);
        check(0, label);
        return;
    }
    result = quorvane_remesh(mesh.positions, mesh.vertices, mesh.triangles, mesh.triangle_count, NULL, 0, NULL, NULL,
                             NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, settings, NULL, NULL);
    snprintf(label, sizeof label, "%s: the run succeeds (%s)", name, settings);
    check(quorvane_result_ok(result) == 1, label);
    if (!quorvane_result_ok(result)) fprintf(stderr, "  %s\n", quorvane_result_error(result));
    faces = quorvane_result_face_count(result);
    corners = quorvane_result_corner_count(result);
    vertices = quorvane_result_vertex_count(result);
    sizes = malloc((faces + 1) * sizeof *sizes);
    indices = malloc((corners + 1) * sizeof *indices);
    keys = malloc((corners + 1) * sizeof *keys);
    /* Three floats for each vertex, plus one so that the size is not 0 for an empty result. */
    positions = malloc((3 * vertices + 1) * sizeof *positions);
    quorvane_result_copy_faces(result, sizes, indices);
    quorvane_result_copy_positions(result, positions);
    for (uint64_t f = 0; f < faces; ++f)
        if (sizes[f] != 4) all_quads = 0;
    snprintf(label, sizeof label, "%s: every face is a quad (%s)", name, settings);
    /* As with triangles, the fixed stride below, 4 * f + c, relies on every face having four
       corners. */
    check(all_quads && corners == 4 * faces, label);
    if (all_quads) {
        for (uint64_t f = 0; f < faces; ++f)
            for (int c = 0; c < 4; ++c) {
                /* Four sides for each quad, the last from corner 3 back to corner 0. The keys and
                   the counting of runs are the same as for the triangle meshes. */
                uint64_t a = indices[4 * f + c], b = indices[4 * f + (c + 1) % 4];
                keys[k++] = a < b ? (a << 32) | b : (b << 32) | a;
            }
        qsort(keys, k, sizeof *keys, compare_u64);
        for (uint64_t i = 0; i < k;) {
            uint64_t j = i;
            while (j < k && keys[j] == keys[i]) ++j;
            if (j - i == 1) ++boundary;
            if (j - i > 2) ++non_manifold;
            i = j;
        }
    }
    snprintf(label, sizeof label, "%s: no non-manifold edge (%s)", name, settings);
    check(non_manifold == 0, label);
    if (closed) {
        snprintf(label, sizeof label, "%s: no boundary edge on a closed input (%s)", name, settings);
        check(boundary == 0, label);
    }
    /* The box is taken from the input's vertices and not from the result, so a result that has
       drifted away cannot widen its own limits. */
    for (uint64_t v = 0; v < mesh.vertices; ++v)
        for (int a = 0; a < 3; ++a) {
            if (mesh.positions[3 * v + a] < lo[a]) lo[a] = mesh.positions[3 * v + a];
            if (mesh.positions[3 * v + a] > hi[a]) hi[a] = mesh.positions[3 * v + a];
        }
    for (uint64_t v = 0; v < vertices; ++v)
        for (int a = 0; a < 3; ++a) {
            /* The margin is a tenth of the box's extent on that axis, on either side: an extent of
               2 allows 0.2 beyond each face of the box. */
            float x = positions[3 * v + a], margin = 0.1f * (hi[a] - lo[a]);
            /* Written as a negated range test so that a NaN fails: every comparison with NaN is
               false. An infinite coordinate lies outside the box and fails too. */
            if (!(x >= lo[a] - margin && x <= hi[a] + margin)) inside = 0;
        }
    snprintf(label, sizeof label, "%s: positions lie on the input (%s)", name, settings);
    /* Without the vertex count an empty result would pass, because the loop above would have
       nothing to reject. */
    check(inside && vertices > 0, label);
    snprintf(label, sizeof label, "%s: %llu quads for %llu asked (%s)", name, (unsigned long long)faces,
             (unsigned long long)quads, settings);
    /* A wide window, since a field method only aims at the count: for 1000 quads asked, 501 to
       1999 are accepted. */
    check((double)faces > 0.5 * (double)quads && (double)faces < 2.0 * (double)quads, label);
    free(sizes);
    free(indices);
    free(keys);
    free(positions);
    quorvane_result_free(result);
    free_obj(&mesh);
}

int main(void) {
    test_null_handle();
    test_check_order();
    test_refusals();
    test_stop_and_callbacks();
    test_report();
    {
        /* Without sizing the work mesh is made for 5000 triangles at once; with
         * the default sizing, refinement adds triangles that the one
         * correction of the work size only partly takes back. */
        static const char* const kUniform = "method = triangles\nquads = 5000\nadaptivity = 0\nquads_around = 0";
        static const char* const kSized = "method = triangles\nquads = 5000";
        /* `closed` decides whether boundary edges count as a fault; the mushroom is the one open
           mesh of the four. */
        static const struct {
            const char* name;
            int closed;
        } meshes[] = {{"bunny", 1}, {"fandisk", 1}, {"mushroom", 0}, {"couplingdown", 1}};
#if defined(__SANITIZE_ADDRESS__)
        /* sanitized builds are slow: one sized run of the bunny */
        test_real_mesh(meshes[0].name, meshes[0].closed, kSized, 0.15);
        (void)kUniform;
#else
        for (size_t i = 0; i < sizeof meshes / sizeof meshes[0]; ++i) {
            /* The uniform setting is held to 10 percent and the default sizing to 15, because
               refinement moves the count further from the target. */
            test_real_mesh(meshes[i].name, meshes[i].closed, kUniform, 0.10);
            test_real_mesh(meshes[i].name, meshes[i].closed, kSized, 0.15);
        }
#endif
    }
    /* The last argument repeats the count in the settings text. The test does not parse that text,
       so the two have to be changed together. */
    test_field_method("bunny", 1, "method = instant-meshes\nquads = 1000", 1000);
#if !defined(__SANITIZE_ADDRESS__)
    /* sanitized builds are slow: the instant-meshes bunny alone */
    test_field_method("mushroom", 0, "method = instant-meshes\nquads = 500\nseed = 3", 500);
    /* Covers a field method together with a crease angle, which the other runs leave unset. */
    test_field_method("fandisk", 1, "method = instant-meshes\nquads = 1500\ncrease_angle = 40", 1500);
    /* The only run here that carries the integer-grid method through to a mesh; the refusals above
       stop it at its parameters. */
    test_field_method("bunny", 1, "method = integer-grid\nquads = 400", 400);
#endif
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
