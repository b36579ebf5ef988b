/* The level placement through the public header only: the refusals with
 * their exact texts, null handles, the report and copies of a 4 x 4 quad
 * level over a flat source, and a Catmull-Clark level of a triangle remesh of
 * the bunny placed back over the bunny. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"
#include "obj_mesh.h"

/* ---- the 4 x 4 level: vertex (i, j) is j * 5 + i at (i, j, 0.25); the flat
 * source covers only [1, 3] x [1, 3] at z = 0, as a 2 x 2 grid of squares
 * each cut in two. */

static float level_positions[25 * 3];
static uint32_t level_quads[16 * 4];
/* One entry per level face, naming the cage face it belongs to; the 16 quads fall into 4 cage
   faces of 2 x 2. */
static uint32_t level_cages[16];
static float source_positions[9 * 3];
static uint32_t source_triangles[8 * 3];

/* Fills the shared arrays that the refusal and flat level tests read, so main has to call it
   before them. Tests that need damaged input change a copy and leave these arrays alone. */
static void build_flat_fixture(void) {
    int i, j;
    for (j = 0; j <= 4; ++j)
        for (i = 0; i <= 4; ++i) {
            float* p = level_positions + 3 * (j * 5 + i);
            p[0] = (float)i, p[1] = (float)j, p[2] = 0.25f;
        }
    for (j = 0; j < 4; ++j)
        for (i = 0; i < 4; ++i) {
            uint32_t* q = level_quads + 4 * (j * 4 + i);
            /* Corners run counter-clockwise seen from above, the same way round as the source
               triangles. Quad 0 is 0, 1, 6, 5. */
            q[0] = j * 5 + i, q[1] = j * 5 + i + 1, q[2] = (j + 1) * 5 + i + 1, q[3] = (j + 1) * 5 + i;
            /* Integer division groups the quads in blocks of two by two: quad 9 has j = 2 and i =
               1, which gives 1 * 2 + 0 = cage face 2. */
            level_cages[j * 4 + i] = (uint32_t)((j / 2) * 2 + i / 2);
        }
    for (j = 0; j <= 2; ++j)
        for (i = 0; i <= 2; ++i) {
            float* p = source_positions + 3 * (j * 3 + i);
            /* The shift by 1 centres the source under the level, so the 9 inner level vertices lie
               straight above the 9 source vertices and the 16 border ones lie outside it. */
            p[0] = 1.0f + (float)i, p[1] = 1.0f + (float)j, p[2] = 0.0f;
        }
    for (j = 0; j < 2; ++j)
        for (i = 0; i < 2; ++i) {
            uint32_t* t = source_triangles + 6 * (j * 2 + i);
            /* The source has 3 vertices per row, so c is one row up and one across. The last
               square has a = 4, b = 5, c = 8, d = 7 and gives triangles 4, 5, 8 and 4, 8, 7. */
            uint32_t a = j * 3 + i, b = a + 1, c = a + 4, d = a + 3;
            t[0] = a, t[1] = b, t[2] = c, t[3] = a, t[4] = c, t[5] = d;
        }
}

/* Places the flat level with no creases. Both cages and below may be null, while the cage face
   count stays 4 regardless. The caller frees the returned level. */
static QuorvaneLevel* place_flat(const uint32_t* cages, const float* below, const char* settings) {
    return quorvane_project_level(level_positions, 25, level_quads, 16, NULL, NULL, 0, cages, 4, below,
                                  source_positions, 9, source_triangles, 8, settings);
}

/* Whether `report` ends in "seconds = D.DDD\n" after `head`, which it must
 * start with exactly. */
static int report_is(const char* report, const char* head) {
    /* The head must match to its last character, and the seconds line must follow at once, so an
       extra line between them fails the test. */
    size_t n = strlen(head), k;
    const char* tail;
    if (report == NULL || strncmp(report, head, n) != 0) return 0;
    tail = report + n;
    if (strncmp(tail, "seconds = ", 10) != 0) return 0;
    tail += 10;
    /* Counts the digits before the point; at least one is required, and their number is otherwise
       free because the running time varies. */
    for (k = 0; tail[k] >= '0' && tail[k] <= '9'; ++k) {
    }
    if (k == 0 || tail[k] != '.') return 0;
    tail += k + 1;
    /* Wants three decimals, a newline and the end of the text: "0.012" passes and "0.12" fails on
       its third place. The tests run left to right and stop at the first mismatch, so nothing past
       the terminator is read. */
    return tail[0] >= '0' && tail[0] <= '9' && tail[1] >= '0' && tail[1] <= '9' && tail[2] >= '0' &&
           tail[2] <= '9' && tail[3] == '\n' && tail[4] == '\0';
}

/* The value of "key = value" in `report`, read as a number; -1 when absent. */
static double report_number(const char* report, const char* key) {
    char pattern[64];
    const char* at;
    /* The newline in front ties the key to the start of a line, and the " = " behind it keeps
       missing_p99 from matching missing_p999. The first line of a report has no newline before it,
       so its key cannot be found this way. */
    snprintf(pattern, sizeof pattern, "\n%s = ", key);
    at = strstr(report, pattern);
    /* The numbers asked for here are expected to be 0 or more, so -1 for an absent key fails the
       callers' checks. */
    return at ? strtod(at + strlen(pattern), NULL) : -1.0;
}

static void test_null_handles(void) {
    /* Marker values that the copies from a null level must leave as they are. */
    float floats[3] = {7.0f, 7.0f, 7.0f};
    uint8_t bytes[1] = {9};
    check(quorvane_level_ok(NULL) == 0, "null level is not ok");
    check_text(quorvane_level_error(NULL), "no result", "null level error");
    check_text(quorvane_level_report(NULL), "", "null level report");
    quorvane_level_copy_positions(NULL, floats);
    quorvane_level_copy_missing(NULL, floats);
    quorvane_level_copy_status(NULL, bytes);
    quorvane_level_copy_verdict(NULL, bytes);
    check(floats[0] == 7.0f && bytes[0] == 9, "null level copies write nothing");
    quorvane_level_free(NULL);
}

/* Checks what a refused level must look like: not null, not ok, the exact error text, an empty
   report and copies that write nothing. It takes over the handle and frees it, so the calls can be
   nested in its argument list. */
static void expect_refusal(QuorvaneLevel* level, const char* want, const char* what) {
    /* One marker element per type is enough, because a refused level has nothing to copy. */
    float floats[1] = {7.0f};
    uint8_t bytes[1] = {9};
    check(level != NULL && quorvane_level_ok(level) == 0, what);
    check_text(quorvane_level_error(level), want, what);
    check_text(quorvane_level_report(level), "", what);
    quorvane_level_copy_positions(level, floats);
    quorvane_level_copy_status(level, bytes);
    check(floats[0] == 7.0f && bytes[0] == 9, what);
    quorvane_level_free(level);
}

/* The cases start from the valid flat fixture and spoil one thing at a time, so the expected text
   can be tied to that one change. */
static void test_refusals(void) {
    uint32_t bad_quads[16 * 4];
    uint32_t bad_triangles[8 * 3];
    float nan_positions[25 * 3];
    uint32_t pairs[2] = {0, 1};
    float values[1] = {1.0f};
    float below[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    uint32_t far_cages[16];

    expect_refusal(quorvane_project_level(level_positions, 25, NULL, 16, NULL, NULL, 0, NULL, 0, NULL,
                                          source_positions, 9, source_triangles, 8, NULL),
                   "the mesh arrays are missing", "null level quads");
    expect_refusal(quorvane_project_level(level_positions, 25, level_quads, 16, NULL, NULL, 0, NULL, 0, NULL,
                                          NULL, 9, source_triangles, 8, NULL),
                   "the mesh arrays are missing", "null source positions");
    /* One crease is announced with its vertex pair but without its value, and that alone is
       refused. */
    expect_refusal(quorvane_project_level(level_positions, 25, level_quads, 16, pairs, NULL, 1, NULL, 0, NULL,
                                          source_positions, 9, source_triangles, 8, NULL),
                   "the crease arrays are missing", "crease values missing");

    memcpy(bad_triangles, source_triangles, sizeof bad_triangles);
    /* Entry 7 is the second corner of triangle 2. The source has 9 vertices, numbered 0 to 8, so 9
       is just out of range. */
    bad_triangles[7] = 9;
    expect_refusal(quorvane_project_level(level_positions, 25, level_quads, 16, NULL, NULL, 0, NULL, 0, NULL,
                                          source_positions, 9, bad_triangles, 8, NULL),
                   "a triangle of the source names vertex 9, of 9 vertices", "source corner out of range");

    /* A face corner equal to the vertex count is named with that count. */
    memcpy(bad_quads, level_quads, sizeof bad_quads);
    /* Entry 4 * 6 + 2 is the third corner of face 6. */
    bad_quads[4 * 6 + 2] = 25;
    expect_refusal(quorvane_project_level(level_positions, 25, bad_quads, 16, NULL, NULL, 0, NULL, 0, NULL,
                                          source_positions, 9, source_triangles, 8, NULL),
                   "invalid mesh: a face of the level names vertex 25, of 25", "face names a missing vertex");
    /* Now the crease has a value as well, so the only thing wrong is its second end, 30. */
    pairs[1] = 30;
    expect_refusal(quorvane_project_level(level_positions, 25, level_quads, 16, pairs, values, 1, NULL, 0, NULL,
                                          source_positions, 9, source_triangles, 8, NULL),
                   "invalid mesh: a crease names vertices 0 and 30, of 25", "crease names a missing vertex");
    /* The arrays are present and only the triangle count is 0, which gives a different refusal
       from missing arrays. */
    expect_refusal(quorvane_project_level(level_positions, 25, level_quads, 16, NULL, NULL, 0, NULL, 0, NULL,
                                          source_positions, 9, source_triangles, 0, NULL),
                   "invalid mesh: the source has no triangle", "empty source");

    memcpy(nan_positions, level_positions, sizeof nan_positions);
    /* Spoils the y of level vertex 7 alone; the message names the vertex and not the coordinate. */
    nan_positions[3 * 7 + 1] = NAN;
    expect_refusal(quorvane_project_level(nan_positions, 25, level_quads, 16, NULL, NULL, 0, NULL, 0, NULL,
                                          source_positions, 9, source_triangles, 8, NULL),
                   "invalid mesh: vertex 7 is not finite", "level vertex not finite");
    /* The size must be that of the source, 27 floats. The target is the larger level buffer with
       75, and using its size would read past the end of the source. */
    memcpy(nan_positions, source_positions, sizeof source_positions);
    nan_positions[3 * 4 + 2] = INFINITY;
    expect_refusal(quorvane_project_level(level_positions, 25, level_quads, 16, NULL, NULL, 0, NULL, 0, NULL,
                                          nan_positions, 9, source_triangles, 8, NULL),
                   "invalid mesh: vertex 4 is not finite", "source vertex not finite");

    /* The byte 0xff cannot occur in UTF-8. The text expected here has no "invalid parameters" in
       front, unlike the entries refused below. */
    expect_refusal(place_flat(NULL, NULL, "reach = 1; far = \xff"), "the settings are not UTF-8",
                   "settings not UTF-8");
    /* The expected error is about tilt, which shows that a semicolon ends a # comment: the entry
       after "# few" is still read. */
    expect_refusal(place_flat(NULL, NULL, "samples = 10 # few; tilt = -3"),
                   "invalid parameters: tilt wants a number not below 0, not '-3'", "bad settings entry");
    expect_refusal(place_flat(NULL, NULL, "Reach = 1"), "invalid parameters: unknown setting 'Reach'",
                   "unknown setting");
    /* The level below is given with one number per cage face, but no array says which faces belong
       to which cage. */
    expect_refusal(place_flat(NULL, below, NULL),
                   "the level below is measured over cage faces, but none are named", "measurements without cages");
    memcpy(far_cages, level_cages, sizeof far_cages);
    /* Face 9 is given cage face 4, while 4 cage faces are numbered 0 to 3. */
    far_cages[9] = 4;
    expect_refusal(place_flat(far_cages, NULL, NULL), "invalid mesh: a face of the level names cage face 4, of 4",
                   "cage face out of range");
}

static void test_flat_level(void) {
    /* Of the 25 vertices, the 9 inner ones lie over the source and move, and the 16 border ones
       have nothing beneath them and are held: 9 + 16 = 25. */
    static const char* const head =
        "vertices = 25\nmoved = 9\non_line = 0\nreached = 0\nnot_found = 0\nput_back = 0\nheld = 16\n";
    float positions[25 * 3];
    /* The markers lie outside the values the checks accept, so an untouched buffer can be told
       from a written one. */
    float missing[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    uint8_t status[25];
    uint8_t verdicts[4] = {9, 9, 9, 9};
    float below[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    int v, ok = 1;
    const char* report;
    QuorvaneLevel* level;

    /* Without samples: counts and seconds only; no cage results although
     * cage faces are named. */
    level = place_flat(level_cages, NULL, "samples = 0");
    check(quorvane_level_ok(level), "flat level placed without samples");
    check_text(quorvane_level_error(level), "", "flat level has no error");
    check(report_is(quorvane_level_report(level), head), "report without samples");
    quorvane_level_copy_positions(level, positions);
    quorvane_level_copy_status(level, status);
    quorvane_level_copy_missing(level, missing);
    quorvane_level_copy_verdict(level, verdicts);
    for (v = 0; v < 25; ++v) {
        /* Vertex 7 has i = 2 and j = 1, so it is an inner one and must end at (2, 1, 0) with
           status 0. Vertex 5 has i = 0, so it is held with status 5 and keeps its height of 0.25. */
        int i = v % 5, j = v / 5, border = i == 0 || j == 0 || i == 4 || j == 4;
        /* Exact comparison works because the coordinates are small whole numbers, 0 and 0.25,
           which floats hold without rounding. */
        ok = ok && status[v] == (border ? 5 : 0) && positions[3 * v] == (float)i && positions[3 * v + 1] == (float)j &&
             positions[3 * v + 2] == (border ? 0.25f : 0.0f);
    }
    check(ok, "border held, inner vertices dropped onto the source");
    check(missing[0] == -1.0f && verdicts[0] == 9, "no cage results without samples");
    quorvane_level_free(level);

    /* Sampled, with cage faces and the level below: the source lies on the
     * placed level, so every cage face is close and the level is done. */
    level = place_flat(level_cages, below, "samples = 2000; seed = 3");
    check(quorvane_level_ok(level), "flat level placed with samples");
    report = quorvane_level_report(level);
    check(starts_with(report, head), "sampled report starts with the counts");
    {
        /* Entries that end in a newline fix the whole line with its value. The others fix only the
           start of the line, since their numbers are checked below or, for seconds, vary from run
           to run. */
        const char* keys[] = {"missing_p99", "missing_p50", "missing_p999", "stretched", "longest_over_median",
                              "advice = done\n", "denser_faces = 0\n", "above_target_faces = 0\n", "seconds"};
        const char* at = report + strlen(head);
        size_t k;
        for (k = 0; k < sizeof keys / sizeof keys[0]; ++k) {
            ok = strncmp(at, keys[k], strlen(keys[k])) == 0;
            /* Leaving before the step to the next line matters: with no line left, strchr would
               find no newline and return null. */
            if (!ok) break;
            at = strchr(at, '\n') + 1;
        }
        /* Reaching the terminator after the last key proves that no further line follows seconds. */
        check(ok && *at == '\0', "sampled report lines in order");
    }
    {
        double p99 = report_number(report, "missing_p99"), p999 = report_number(report, "missing_p999");
        /* The lower bounds also catch a missing line, which report_number turns into -1. */
        check(p99 >= 0.0 && p99 < 1e-9 && p999 >= 0.0 && p999 < 1e-9, "nothing of the source is missed");
        check(report_number(report, "stretched") == 0.0, "no stretched edge");
        /* An edge from the held border to an inner vertex runs 1 across and 0.25 down, so its
           length is sqrt(1 + 0.0625). Only 12 of the 40 edges are like that and the other 28 have
           length 1, which makes the median 1. The equality also needs the report to print enough
           digits to read the same double back. */
        check(report_number(report, "longest_over_median") == sqrt(1.0625), "longest edge over the median");
    }
    quorvane_level_copy_missing(level, missing);
    quorvane_level_copy_verdict(level, verdicts);
    check(missing[0] >= 0.0f && missing[0] < 1e-9f && missing[3] >= 0.0f && missing[3] < 1e-9f,
          "cage faces miss nothing");
    check(verdicts[0] == 0 && verdicts[1] == 0 && verdicts[2] == 0 && verdicts[3] == 0, "cage faces are close");
    quorvane_level_free(level);

    /* Sampled without cage faces: no cage lines, and the copies write nothing. */
    level = place_flat(NULL, NULL, "samples = 500");
    report = quorvane_level_report(level);
    /* The markers are set again because the sampled case before this one has overwritten them. */
    missing[0] = -1.0f, verdicts[0] = 9;
    quorvane_level_copy_missing(level, missing);
    quorvane_level_copy_verdict(level, verdicts);
    /* The overall advice needs no cage faces and stays in the report; the lines that count cage
       faces drop out. */
    check(quorvane_level_ok(level) && strstr(report, "advice = done\n") && !strstr(report, "denser_faces"),
          "no cage lines without cage faces");
    check(missing[0] == -1.0f && verdicts[0] == 9, "no cage copies without cage faces");
    quorvane_level_free(level);
}

/* ---- a Catmull-Clark level of a triangle mesh ---------------------------- */

typedef struct {
    /* One side of a triangle: a is the smaller vertex number, b the larger, and face the triangle
       it came from. */
    uint32_t a, b, face;
} Side;

/* Sorts by the vertex pair first, so the sides of one edge become neighbours. The face number
   breaks ties, which fixes the order even though qsort is not stable. */
static int side_order(const void* x, const void* y) {
    const Side* s = x;
    const Side* t = y;
    if (s->a != t->a) return s->a < t->a ? -1 : 1;
    if (s->b != t->b) return s->b < t->b ? -1 : 1;
    return s->face < t->face ? -1 : s->face > t->face;
}

/* The edge number of side {a, b} in the sorted side list (one edge per run). */
static uint32_t edge_of(const Side* sides, const uint32_t* edge_index, uint64_t count, uint32_t a, uint32_t b) {
    Side key;
    uint64_t lo = 0, hi = count;
    /* The ends are ordered as in the list. Face 0 is the lowest possible, so the search lands on
       the first side of the edge's run. */
    key.a = a < b ? a : b, key.b = a < b ? b : a, key.face = 0;
    /* Sides before lo sort below the key and those from hi on do not; the loop ends where the two
       ranges meet. */
    while (lo < hi) {
        uint64_t mid = (lo + hi) / 2;
        if (side_order(&sides[mid], &key) < 0) lo = mid + 1;
        else hi = mid;
    }
    /* The edge has to be in the list, which holds for sides taken from the same triangles. Without
       it, lo could point at another edge or past the end. */
    return edge_index[lo];
}

/* One Catmull-Clark step of a closed triangle mesh: vertex points, then face
 * points, then edge points; three quads per triangle. */
static uint64_t catmull_clark(const float* p, uint64_t n, const uint32_t* tris, uint64_t t, float** out_positions,
                              uint32_t** out_quads) {
    uint64_t sides_n = 3 * t, e = 0, k, f, v;
    Side* sides = malloc(sizeof(Side) * sides_n);
    uint32_t* edge_index = malloc(sizeof(uint32_t) * sides_n);
    double* acc;
    uint32_t* valence;
    float* q;
    uint32_t* quads;
    for (f = 0; f < t; ++f)
        for (k = 0; k < 3; ++k) {
            uint32_t a = tris[3 * f + k], b = tris[3 * f + (k + 1) % 3];
            /* With the smaller end first, the two triangles at an edge give the same pair although
               they run along it in opposite directions. */
            sides[3 * f + k].a = a < b ? a : b, sides[3 * f + k].b = a < b ? b : a, sides[3 * f + k].face = (uint32_t)f;
        }
    qsort(sides, sides_n, sizeof(Side), side_order);
    for (k = 0; k < sides_n; ++k) {
        /* A new edge starts where the pair changes. Sorted sides (0,1), (0,1), (0,2) get edge
           numbers 0, 0, 1. */
        if (k > 0 && (sides[k].a != sides[k - 1].a || sides[k].b != sides[k - 1].b)) ++e;
        edge_index[k] = (uint32_t)e;
    }
    /* Until here e is the last edge number; one more makes it the count. With no sides it stays 0. */
    e = sides_n ? e + 1 : 0;
    /* Vertex points fill slots 0 to n - 1, the t face points follow, then the e edge points. The
       zeros are needed because the face points are built up by adding. A tetrahedron gives 4 + 4 +
       6 = 14 points. */
    q = calloc(3 * (n + t + e), sizeof(float));
    acc = calloc(6 * n, sizeof(double)); /* per vertex: sum of face points, sum of edge midpoints */
    valence = calloc(n, sizeof(uint32_t));
    for (f = 0; f < t; ++f) /* face points */
        for (k = 0; k < 3; ++k) {
            int c;
            for (c = 0; c < 3; ++c) q[3 * (n + f) + c] += p[3 * tris[3 * f + k] + c] / 3.0f;
        }
    /* The outer loop has no step of its own: the inner one moves k to the end of the run. The face
       points must be finished by now, because they are read here. */
    for (k = 0; k < sides_n;) { /* edge points: ends and the two face points */
        uint64_t first = k, uses = 0, c;
        float* ep = q + 3 * (n + t + edge_index[k]);
        for (; k < sides_n && edge_index[k] == edge_index[first]; ++k) ++uses;
        for (c = 0; c < 3; ++c) {
            double mid = 0.5 * ((double)p[3 * sides[first].a + c] + p[3 * sides[first].b + c]);
            double faces = 0.0;
            uint64_t u;
            for (u = 0; u < uses; ++u) faces += q[3 * (n + sides[first + u].face) + c];
            /* With two faces this is the mean of both ends and both face points, a quarter each.
               An edge with another number of faces gets its plain midpoint. */
            ep[c] = (float)(uses == 2 ? 0.5 * mid + 0.5 * (faces / 2.0) : mid);
            /* Added once per edge and not once per side, so the sum at a vertex has as many
               midpoints as its valence. */
            acc[6 * sides[first].a + 3 + c] += mid;
            acc[6 * sides[first].b + 3 + c] += mid;
        }
        ++valence[sides[first].a], ++valence[sides[first].b];
    }
    for (f = 0; f < t; ++f)
        for (k = 0; k < 3; ++k) {
            int c;
            for (c = 0; c < 3; ++c) acc[6 * tris[3 * f + k] + c] += q[3 * (n + f) + c];
        }
    for (v = 0; v < n; ++v) { /* vertex points: (Q + 2R + (m - 3) P) / m */
        /* In a closed mesh a vertex has as many faces as edges, so m divides both sums. With m = 6
           the result is (Q + 2R + 3P) / 6. Below 3 the vertex stays put, which also avoids
           dividing by a valence of 0. */
        double m = valence[v];
        int c;
        for (c = 0; c < 3; ++c)
            q[3 * v + c] = m < 3 ? p[3 * v + c]
                                 : (float)((acc[6 * v + c] / m + 2.0 * acc[6 * v + 3 + c] / m +
                                            (m - 3.0) * p[3 * v + c]) / m);
    }
    quads = malloc(sizeof(uint32_t) * 12 * t);
    for (f = 0; f < t; ++f)
        for (k = 0; k < 3; ++k) {
            /* Corner k gets the quad from a to the middle of ab, the face point and the middle of
               ca. That order keeps the winding of the triangle, which the turned-face test relies
               on. */
            uint32_t a = tris[3 * f + k], b = tris[3 * f + (k + 1) % 3], c = tris[3 * f + (k + 2) % 3];
            uint32_t* r = quads + 12 * f + 4 * k;
            r[0] = a;
            r[1] = (uint32_t)(n + t + edge_of(sides, edge_index, sides_n, a, b));
            r[2] = (uint32_t)(n + f);
            r[3] = (uint32_t)(n + t + edge_of(sides, edge_index, sides_n, c, a));
        }
    /* Only the work arrays go here; the positions and quads pass to the caller, who must free
       them. */
    free(sides), free(edge_index), free(acc), free(valence);
    *out_positions = q;
    *out_quads = quads;
    return n + t + e;
}

/* The area vector of quad q at positions p: (p2 - p0) x (p3 - p1). */
static void quad_area(const float* p, const uint32_t* q, double out[3]) {
    double d1[3], d2[3];
    int c;
    /* The cross product of the diagonals has twice the quad's area as its length. A unit square
       gives (1, 1, 0) x (-1, 1, 0) = (0, 0, 2). */
    for (c = 0; c < 3; ++c) d1[c] = p[3 * q[2] + c] - p[3 * q[0] + c], d2[c] = p[3 * q[3] + c] - p[3 * q[1] + c];
    out[0] = d1[1] * d2[2] - d1[2] * d2[1];
    out[1] = d1[2] * d2[0] - d1[0] * d2[2];
    out[2] = d1[0] * d2[1] - d1[1] * d2[0];
}

static void test_real_source(void) {
    ObjMesh bunny;
    QuorvaneResult* result;
    if (!load_obj("bunny", &bunny)) {
        /* Counted as a failure, so a run that cannot find the mesh does not pass by skipping the
           test. */
        check(0, "bunny loads");
        return;
    }
    result = quorvane_remesh(bunny.positions, bunny.vertices, bunny.triangles, bunny.triangle_count, NULL, 0, NULL,
                             NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL,
                             "method = triangles\nquads = 1500", NULL, NULL);
    check(quorvane_result_ok(result), "bunny remeshed into triangles");
    if (quorvane_result_ok(result)) {
        uint64_t n = quorvane_result_vertex_count(result), t = quorvane_result_face_count(result), count, f, v;
        float* p = malloc(sizeof(float) * 3 * n);
        uint32_t* sizes = malloc(sizeof(uint32_t) * t);
        /* Three corners per face are enough because the method asked for gives triangles; sizes is
           filled by the copy and not read afterwards. */
        uint32_t* tris = malloc(sizeof(uint32_t) * 3 * t);
        float* level_p;
        float* placed;
        uint32_t* quads;
        uint8_t* status;
        QuorvaneLevel* level;
        uint64_t wrong = 0, turned = 0;
        char label[160];
        quorvane_result_copy_positions(result, p);
        quorvane_result_copy_faces(result, sizes, tris);
        count = catmull_clark(p, n, tris, t, &level_p, &quads);
        /* The subdivision made three quads per triangle, hence 3 * t faces. The source is the full
           bunny and not the remesh that the level was built from. */
        level = quorvane_project_level(level_p, count, quads, 3 * t, NULL, NULL, 0, NULL, 0, NULL, bunny.positions,
                                       bunny.vertices, bunny.triangles, bunny.triangle_count, "samples = 20000");
        check(quorvane_level_ok(level), "level placed over the bunny");
        placed = malloc(sizeof(float) * 3 * count);
        status = malloc(count);
        quorvane_level_copy_positions(level, placed);
        quorvane_level_copy_status(level, status);
        /* Found a place: moved there, or (for a few vertices of faces whose
         * corners the bumps of the scan would fold) walked back from it. */
        for (v = 0; v < count; ++v) wrong += status[v] != 0 && status[v] != 4;
        for (f = 0; f < 3 * t; ++f) {
            double a[3], b[3];
            quad_area(level_p, quads + 4 * f, a);
            quad_area(placed, quads + 4 * f, b);
            /* A dot product of 0 or less means that the face swung by 90 degrees or more, or that
               it shrank to no area. */
            turned += a[0] * b[0] + a[1] * b[1] + a[2] * b[2] <= 0.0;
        }
        snprintf(label, sizeof label, "every vertex found its place on the source (%llu of %llu not)",
                 (unsigned long long)wrong, (unsigned long long)count);
        check(wrong == 0, label);
        snprintf(label, sizeof label, "no face turned (%llu turned)", (unsigned long long)turned);
        check(turned == 0, label);
        /* The whole report is offered as the label and snprintf cuts it to fit. The text is
           copied, so the label does not depend on the level handle. */
        snprintf(label, sizeof label, "the level misses little of the bunny: %s", quorvane_level_report(level));
        {
            double p99 = report_number(quorvane_level_report(level), "missing_p99");
            check(p99 >= 0.0 && p99 < 0.5, label);
        }
        quorvane_level_free(level);
        free(p), free(sizes), free(tris), free(level_p), free(quads), free(placed), free(status);
    }
    /* Done outside the branch, so a refused remesh is released as well. */
    quorvane_result_free(result);
    free(bunny.positions), free(bunny.triangles);
}

int main(void) {
    /* Must come first: until it has run, the shared arrays hold only zeros. */
    build_flat_fixture();
    test_null_handles();
    test_refusals();
    test_flat_level();
    test_real_source();
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
