/* The height bake through the public header: the report and heights of a
 * unit square baked over a lifted copy, the fallback beyond the reach, the
 * order of the array checks with their texts, and null handles. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"

/* The unit square at z = 0 (normals +z) with its own xy as texture
 * coordinates, and a copy of it lifted by `lift`. */
static const float square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
static const float up[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
/* Serves the target and the source alike, since the lifted copy keeps the corner order of the
   square. */
static const uint32_t square_triangles[] = {0, 1, 2, 0, 2, 3};
/* Two floats for each triangle corner, not for each vertex: 2 triangles x 3 corners x 2 = 12.
   Corners 0 and 2 are shared by both triangles and so appear twice. */
static const float square_uvs[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};

/* The source positions that bake_square reads. They are all zero until lift_square runs, so a test
   has to call that first. */
static float lifted[12];

static void lift_square(float lift) {
    memcpy(lifted, square, sizeof lifted);
    /* Only z, the third float of each vertex, changes; the copy above has reset x and y. */
    for (int v = 0; v < 4; ++v) lifted[3 * v + 2] = lift;
}

static QuorvaneBaked* bake_square(uint32_t width, uint32_t height, float reach, uint32_t margin) {
    return quorvane_bake_height(square, up, 4, square_triangles, square_uvs, 2, lifted, 4, square_triangles, 2, width,
                                height, reach, margin);
}

/* The report up to its seconds line, and whether that line has three
 * decimals and ends the text. */
static void check_report(const QuorvaneBaked* baked, const char* head, const char* what) {
    const char* report = quorvane_baked_report(baked);
    char label[200];
    snprintf(label, sizeof label, "%s: the report's first six lines", what);
    check(starts_with(report, head), label);
    /* Prints the text that was found, since the label alone does not show which line of the report
       differs. */
    if (!starts_with(report, head)) fprintf(stderr, "  got \"%s\"\n", report);
    const char* seconds = report + strlen(head);
    int digits = 0;
    /* The search starts behind the head, so the point in a line such as "low = 0.5" is not taken
       for the one in the seconds. */
    const char* dot = strchr(seconds, '.');
    if (dot != NULL)
        for (const char* c = dot + 1; *c >= '0' && *c <= '9'; ++c) ++digits;
    snprintf(label, sizeof label, "%s: seconds with three decimals, then the end", what);
    /* The order of the tests matters: without a point digits stays 0, and the && stops before dot
       + 4 is formed. For ".123\n", dot + 4 is the newline, which must be the last character. */
    check(starts_with(seconds, "seconds = ") && digits == 3 && strcmp(dot + 4, "\n") == 0, label);
}

static void test_lifted_square(void) {
    lift_square(0.5f);
    QuorvaneBaked* baked = bake_square(8, 8, 1.0f, 0);
    check(quorvane_baked_ok(baked) == 1, "lifted square: the bake succeeds");
    check_text(quorvane_baked_error(baked), "", "lifted square: no error");
    check_report(baked, "width = 8\nheight = 8\ncovered = 64\nastray = 0\nlow = 0.5\nhigh = 0.5\n", "lifted square");
    /* One float more than the 8 x 8 texels: the last is a guard that shows a copy running past the
       end. The copy call takes no size, so the caller has to provide width x height floats. */
    float heights[65];
    heights[64] = 7.0f;
    quorvane_baked_copy(baked, heights);
    int all = 1;
    /* Exact comparison works because 0.5 has an exact binary value and the source is flat. */
    for (int i = 0; i < 64; ++i) all = all && heights[i] == 0.5f;
    check(all && heights[64] == 7.0f, "lifted square: 64 heights of 0.5, nothing beyond");
    quorvane_baked_free(baked);

    /* The reach of 0.4 is shorter than the lift of 0.5, so every texel is covered yet finds no
       hit, and all 64 count as astray. */
    baked = bake_square(8, 8, 0.4f, 0);
    check_report(baked, "width = 8\nheight = 8\ncovered = 64\nastray = 64\nlow = 0.4\nhigh = 0.4\n",
                 "beyond the reach");
    quorvane_baked_copy(baked, heights);
    all = 1;
    /* The literal must be 0.4f: the reach was passed as a float, and 0.4 as a double is a
       different number. The buffer still held 0.5 from the first bake, so heights left uncopied
       would fail too. */
    for (int i = 0; i < 64; ++i) all = all && heights[i] == 0.4f;
    check(all, "beyond the reach: every height clamped to the reach");
    quorvane_baked_free(baked);

    /* With a margin, texels outside the square stay NaN unless near it. */
    baked = quorvane_bake_height(square, up, 4, square_triangles,
                                 (const float[]){0.25f, 0.25f, 0.75f, 0.25f, 0.75f, 0.75f, 0.25f, 0.25f, 0.75f,
                                                 0.75f, 0.25f, 0.75f},
                                 2, lifted, 4, square_triangles, 2, 16, 16, 1.0f, 1);
    /* Coordinates from 0.25 to 0.75 of 16 texels cover columns and rows 4 to 11, which is 8 x 8 =
       64. The texels filled by the margin are not counted as covered. */
    check_report(baked, "width = 16\nheight = 16\ncovered = 64\nastray = 0\nlow = 0.5\nhigh = 0.5\n",
                 "a margin of one texel");
    float texture[256];
    quorvane_baked_copy(baked, texture);
    /* In row 8 the centre of column 3 is at 3.5, half a texel from the border at 4 and within the
       margin of 1. The centre of column 2 is at 2.5, one and a half texels away, and stays NaN. */
    check(texture[8 * 16 + 3] == 0.5f && isnan(texture[8 * 16 + 2]) && isnan(texture[0]),
          "a margin of one texel: the next column is filled, the one after stays NaN");
    quorvane_baked_free(baked);
}

static void test_checks(void) {
    /* Has to come before the table: its initialisers run the bakes, and those read the lifted
       positions. */
    lift_square(0.5f);
    /* The size of 65536 x 65536 is 2^32 texels, which would wrap to 0 in 32-bit arithmetic; the
       expected text shows that the size is still recognised as too large. */
    struct {
        /* Owned by the table; the loop below frees each handle after its checks. */
        QuorvaneBaked* baked;
        /* The text of the fault found first. Some cases hold two faults to fix the order: the
           third has vertex 4 in the target and vertex 9 in the source, and the text must name 4,
           so the target is checked before the source. */
        const char* text;
    } cases[] = {
        {quorvane_bake_height(NULL, up, 4, square_triangles, square_uvs, 2, lifted, 4, (const uint32_t[]){0, 1, 9}, 1,
                              8, 8, 1.0f, 0),
         "the mesh arrays are missing"},
        {quorvane_bake_height(square, up, 4, square_triangles, NULL, 2, lifted, 4, square_triangles, 2, 8, 8, 1.0f, 0),
         "the mesh arrays are missing"},
        {quorvane_bake_height(square, up, 4, (const uint32_t[]){0, 1, 2, 0, 2, 4}, square_uvs, 2, lifted, 4,
                              (const uint32_t[]){0, 1, 9}, 1, 8, 8, 1.0f, 0),
         "a triangle names vertex 4, of 4 vertices"},
        {quorvane_bake_height(square, up, 4, square_triangles, square_uvs, 2, lifted, 4, (const uint32_t[]){0, 1, 4},
                              1, 8, 8, 1.0f, 0),
         "a triangle names vertex 4, of 4 vertices"},
        {bake_square(0, 8, 1.0f, 0), "invalid parameters: a texture of no size"},
        {bake_square(8, 8, -1.0f, 0), "invalid parameters: reach -1 is not positive"},
        {bake_square(65536, 65536, 1.0f, 0),
         "invalid parameters: a texture of 65536 x 65536 texels is larger than the 67108864 texels a bake takes"},
        {quorvane_bake_height(square, up, 4, square_triangles, square_uvs, 2, lifted, 4, square_triangles, 0, 8, 8,
                              1.0f, 0),
         "invalid mesh: mesh has no triangles"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char label[160];
        snprintf(label, sizeof label, "refused bake %zu: its text", i);
        check(cases[i].baked != NULL && quorvane_baked_ok(cases[i].baked) == 0, label);
        check_text(quorvane_baked_error(cases[i].baked), cases[i].text, label);
        snprintf(label, sizeof label, "refused bake %zu: empty report, nothing copied", i);
        /* One float is enough room, because a refused bake must copy nothing at all. */
        float sentinel = 3.0f;
        quorvane_baked_copy(cases[i].baked, &sentinel);
        check(strcmp(quorvane_baked_report(cases[i].baked), "") == 0 && sentinel == 3.0f, label);
        quorvane_baked_free(cases[i].baked);
    }
}

static void test_null_handle(void) {
    float sentinel = 3.0f;
    check(quorvane_baked_ok(NULL) == 0, "baked_ok(null)");
    /* A null handle has an error text of its own, while its report is empty like that of a refused
       bake. */
    check_text(quorvane_baked_error(NULL), "no result", "baked_error(null)");
    check_text(quorvane_baked_report(NULL), "", "baked_report(null)");
    quorvane_baked_copy(NULL, &sentinel);
    check(sentinel == 3.0f, "baked_copy(null) writes nothing");
    quorvane_baked_free(NULL);
}

int main(void) {
    test_lifted_square();
    test_checks();
    test_null_handle();
    printf("%d passed, %d failed\n", passed, failed);
    /* The exit status is what tells the caller of the program that a check failed. */
    return failed == 0 ? 0 : 1;
}
