/* The analysis functions through the public header only: the order of the
 * creator's checks with their texts, the queries on a cube (values, argument
 * bounds, nothing written on refusal), a piece that cannot be prepared, and
 * null handles. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"

/* A unit cube (area 6), then three more vertices on a line: with the extra
 * triangle {8, 9, 10} they make a second piece without area. */
static const float kPositions[33] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1,
                                     1, 1, 1, 0, 1, 1, 3, 0, 0, 4, 0, 0, 5, 0, 0};
/* Twelve triangles for the cube over vertices 0 to 7, then the flat one at offset 36 (12 x 3). The
   tests choose a piece by count and offset: 12 triangles with 8 vertices are the cube alone, 13
   with 11 are both pieces, and kTriangles + 36 with a count of 1 is the flat piece alone. */
static const uint32_t kTriangles[39] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,  2,  3,
                                        7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3, 8, 9, 10};

static void test_creator_checks(void) {
    /* Index 8 is the first one out of range for the 8 vertices of the cube, so this tests the
       exact bound. */
    static const uint32_t far_vertex[3] = {0, 1, 8};
    QuorvaneAnalysis* analysis;

    /* A refused mesh still gives a handle: the error text is read from it, and it has to be freed
       like any other. */
    analysis = quorvane_analyse(kPositions, 8, NULL, 12, NULL, NULL, NULL);
    check(analysis != NULL && quorvane_analysis_ok(analysis) == 0, "no triangles array fails");
    check_text(quorvane_analysis_error(analysis), "the mesh arrays are missing", "missing triangles");
    quorvane_analysis_free(analysis);

    /* Both counts are 0, so the null pointer itself is refused even though nothing would be read
       through it. The bad settings text is a second fault, there to show which check comes first. */
    analysis = quorvane_analyse(NULL, 0, kTriangles, 0, NULL, "no_such_key = 1", NULL);
    check_text(quorvane_analysis_error(analysis), "the mesh arrays are missing",
               "missing positions, reported before the settings");
    quorvane_analysis_free(analysis);

    analysis = quorvane_analyse(kPositions, 8, far_vertex, 1, NULL, "no_such_key = 1", NULL);
    check_text(quorvane_analysis_error(analysis), "a triangle names vertex 8, of 8 vertices",
               "an index equal to the vertex count, reported before the settings");
    quorvane_analysis_free(analysis);

    /* The mesh is valid here, which leaves the settings as the only fault. Only the start of the
       text is compared, so the parser's own wording after it may change. */
    analysis = quorvane_analyse(kPositions, 8, kTriangles, 12, NULL, "no_such_key = 1", NULL);
    check(starts_with(quorvane_analysis_error(analysis), "parse error at line 1: "), "a bad settings text");
    quorvane_analysis_free(analysis);

    /* Only the flat piece: no area at all. */
    analysis = quorvane_analyse(kPositions, 11, kTriangles + 36, 1, NULL, NULL, NULL);
    /* Vertices 8 to 10 lie at x = 3, 4 and 5 on one line, so the total area is 0. The same
       triangle is accepted next to the cube in test_queries: only a mesh with no area anywhere is
       refused. */
    check_text(quorvane_analysis_error(analysis), "invalid mesh: a shape without a surface", "a mesh of area 0");
    quorvane_analysis_free(analysis);

    /* The triangles pointer is valid and only the count is 0, so this passes the check for missing
       arrays and is refused later, as an empty mesh. */
    analysis = quorvane_analyse(kPositions, 8, kTriangles, 0, NULL, NULL, NULL);
    check_text(quorvane_analysis_error(analysis), "invalid mesh: mesh has no triangles", "a mesh without triangles");
    quorvane_analysis_free(analysis);
}

/* Every query of a handle that holds no analysis returns 0 and writes nothing. */
static void check_refusing(const QuorvaneAnalysis* analysis, const char* what) {
    char label[256];
    /* The value -7 is exact in a double, so the comparison with == further down shows whether a
       query wrote to it. */
    double d1 = -7, d2 = -7;
    float sizes[11];
    uint8_t below[11];
    int untouched;
    memset(sizes, 0xAB, sizeof sizes);
    memset(below, 0xAB, sizeof below);
    snprintf(label, sizeof label, "%s: every query returns 0", what);
    /* The sizes 0.1 and 0.01 are ones that test_queries sees accepted on a good handle, so a
       refusal here comes from the handle and not from the arguments. */
    check(quorvane_analysis_count(analysis, 0.1, 0.01, &d1, &d2) == 0 &&
              quorvane_analysis_proposal_for(analysis, 100, &d1, &d2) == 0 &&
              quorvane_analysis_smallest(analysis, 0.1, &d1) == 0 &&
              quorvane_analysis_thin(analysis, 0.1, 0.01, &d1, &d2) == 0 &&
              quorvane_analysis_vertices(analysis, 0.1, 0.01, sizes, below) == 0 &&
              quorvane_analysis_vertices_for(analysis, 100, sizes) == 0,
          label);
    /* All the queries share d1 and d2, so one comparison after the last of them covers every call. */
    untouched = d1 == -7 && d2 == -7;
    for (int i = 0; i < 11; ++i) {
        unsigned char s[4];
        /* The fill pattern is compared as a byte, because 0xAB repeated four times is no handy
           float value to test against. */
        memcpy(s, &sizes[i], 4);
        if (s[0] != 0xAB || below[i] != 0xAB) untouched = 0;
    }
    snprintf(label, sizeof label, "%s: nothing is written", what);
    check(untouched, label);
}

static void test_queries(void) {
    /* Each start value of -1 lies outside the ranges accepted below, so an output that is never
       written cannot pass its range check. */
    double quads = -1, share = -1, length = -1, smallest = -1, thin = -1, kept = -1;
    float sizes[11];
    uint8_t below[11];
    int i, finite = 1, flags = 1;
    QuorvaneAnalysis* analysis = quorvane_analyse(kPositions, 11, kTriangles, 13, NULL, NULL, NULL);
    check(quorvane_analysis_ok(analysis) == 1, "the cube with a flat piece is analysed");
    check_text(quorvane_analysis_error(analysis), "", "no error after success");

    /* Bounds of (a, b): b positive, a finite, a >= b. */
    {
        /* One pair for each way to break the bounds. The NaN pairs matter because every ordered
           comparison with NaN is false: a check that refuses on b <= 0 or a < b would let them
           through. */
        static const double bad[][2] = {{0.1, 0.0}, {0.1, NAN}, {INFINITY, 0.1}, {0.05, 0.1}, {NAN, 0.1},
                                        {0.1, -0.01}};
        size_t k;
        for (k = 0; k < sizeof bad / sizeof bad[0]; ++k) {
            /* Set afresh for every pair, so a write by one refused call cannot spoil the result of
               the next pair. */
            double q = -7, s = -7;
            char label[128];
            snprintf(label, sizeof label, "count refuses a = %g, b = %g and writes nothing", bad[k][0], bad[k][1]);
            check(quorvane_analysis_count(analysis, bad[k][0], bad[k][1], &q, &s) == 0 && q == -7 && s == -7, label);
            check(quorvane_analysis_thin(analysis, bad[k][0], bad[k][1], &q, &s) == 0 && q == -7 && s == -7,
                  "thin refuses the same bounds");
        }
    }
    /* The bound a >= b includes equality; the pair 0.05, 0.1 above is the refused side of it. */
    check(quorvane_analysis_count(analysis, 0.1, 0.1, &quads, &share) == 1, "a = b is accepted");
    check(quorvane_analysis_count(analysis, 0.1, 0.1, NULL, &share) == 0, "a null output is refused");

    check(quorvane_analysis_count(analysis, 0.1, 0.01, &quads, &share) == 1, "count answers");
    /* Flat faces: about area / a^2 = 600 quads, more where the edges curve the field. */
    check(quads > 500 && quads < 1500, "an edge length of 0.1 gives about 600 quads on the cube");
    check(share >= 0 && share <= 1, "the share below lies in [0, 1]");

    check(quorvane_analysis_smallest(analysis, 0.0, &smallest) == 0, "smallest refuses 0");
    check(quorvane_analysis_smallest(analysis, -1.0, &smallest) == 0, "smallest refuses a negative length");
    check(quorvane_analysis_smallest(analysis, INFINITY, &smallest) == 0, "smallest refuses infinity");
    /* With x = 0.1 the lower bound is 0.1 x 0.0625 = 0.00625, a sixteenth of x. */
    check(quorvane_analysis_smallest(analysis, 0.1, &smallest) == 1 && smallest >= 0.1 * 0.0625 && smallest <= 0.1,
          "the smallest size lies within [x / 16, x]");

    check(quorvane_analysis_proposal_for(analysis, 0.5, &length, &smallest) == 0, "no proposal below 1 quad");
    check(quorvane_analysis_proposal_for(analysis, INFINITY, &length, &smallest) == 0,
          "no proposal for infinitely many quads");
    check(quorvane_analysis_proposal_for(analysis, 600, &length, &smallest) == 1, "a proposal for 600 quads");
    /* Area 6 shared by 600 quads gives sqrt(6 / 600) = 0.1 as the plain edge length; the check
       allows a factor of two either way. */
    check(length > 0.05 && length < 0.2 && smallest > 0 && smallest <= length,
          "the proposal is an edge length near 0.1 with a smaller smallest size");
    /* A round trip: the proposed pair goes back into count and must give between 570 and 630
       quads. The check before it has made sure that smallest <= length, which count requires. */
    check(quorvane_analysis_count(analysis, length, smallest, &quads, &share) == 1 && fabs(quads / 600 - 1) < 0.05,
          "the proposed sizes give about the quads asked for");

    check(quorvane_analysis_thin(analysis, 0.1, 0.01, &thin, &kept) == 1 && thin >= 0 && thin < 0.05 && kept >= 0 &&
              kept <= 1,
          "a cube is hardly thin anywhere");

    /* The fill value 7 is neither 0 nor 1, so a flag the query leaves unwritten fails the checks
       below. */
    memset(below, 7, sizeof below);
    check(quorvane_analysis_vertices(analysis, 0.1, 0.01, sizes, below) == 1, "per-vertex sizes answer");
    for (i = 0; i < 8; ++i) {
        /* The condition is negated as a whole so that a NaN size also fails. The bound is 0.1f and
           not 0.1, because a size of 0.1 stored as a float is slightly larger than the double 0.1. */
        if (!(sizes[i] > 0 && sizes[i] <= 0.1f)) finite = 0;
        if (below[i] > 1) flags = 0;
    }
    check(finite, "the cube's vertices get sizes within (0, a]");
    check(flags, "the flags are 0 or 1");
    /* These three vertices belong to no triangle but the flat one, so they have no size to report;
       their flags must still be written, as 0. */
    check(isnan(sizes[8]) && isnan(sizes[9]) && isnan(sizes[10]) && below[8] == 0 && below[9] == 0 &&
              below[10] == 0,
          "the vertices of the flat piece get NaN and flag 0");
    check(quorvane_analysis_vertices(analysis, 0.1, 0.01, sizes, NULL) == 0, "vertices needs both buffers");

    check(quorvane_analysis_vertices_for(analysis, 0.0, sizes) == 0, "vertices_for refuses 0 quads");
    check(quorvane_analysis_vertices_for(analysis, 600, sizes) == 1, "vertices_for answers");
    /* Reset because the flag still holds the outcome of the earlier loop. */
    finite = 1;
    /* No edge length is given here, so 0.1 is no upper limit as it was above; the range is a
       factor of five either way, 0.02 to 0.5. */
    for (i = 0; i < 8; ++i)
        if (!(sizes[i] > 0.02f && sizes[i] < 0.5f)) finite = 0;
    check(finite && isnan(sizes[8]), "600 quads give the cube's vertices sizes near 0.1 and the flat piece NaN");
    quorvane_analysis_free(analysis);

    /* Painted weights (1 on the top face, z = 1) change the sizes there;
     * without thin-part sizing nothing is thin. */
    {
        /* One weight per vertex, so the three vertices of the flat piece need entries too. */
        static const float weights[11] = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
        analysis = quorvane_analyse(kPositions, 11, kTriangles, 13, "hard-surface", "crease_angle = 30", weights);
        check(quorvane_analysis_ok(analysis) == 1, "an analysis with a preset, settings and weights");
        /* Compared exactly, unlike the ranges for the cube above: with no thin part the answers
           are the fixed values 0 and 1. */
        check(quorvane_analysis_thin(analysis, 0.1, 0.01, &thin, &kept) == 1 && thin == 0 && kept == 1.0,
              "without thin-part sizing there is no thin part");
        /* Vertices 0 and 7 are both corners of the cube, with weights 0 and 1. The tests for > 0
           come first, so neither a zero nor a NaN reaches the division; the ratio must then differ
           from 1 by more than 0.2. */
        check(quorvane_analysis_vertices(analysis, 0.1, 0.01, sizes, below) == 1 && sizes[0] > 0 && sizes[7] > 0 &&
                  fabs(sizes[0] / sizes[7] - 1) > 0.2,
              "painted vertices get other sizes than unpainted ones");
        quorvane_analysis_free(analysis);
    }
}

static void test_null_and_failed_handles(void) {
    QuorvaneAnalysis* failed_analysis = quorvane_analyse(NULL, 0, NULL, 0, NULL, NULL, NULL);
    check(quorvane_analysis_ok(NULL) == 0, "analysis_ok(null)");
    check_text(quorvane_analysis_error(NULL), "no analysis", "analysis_error(null)");
    check_refusing(NULL, "a null analysis");
    check_refusing(failed_analysis, "a failed analysis");
    quorvane_analysis_free(failed_analysis);
    /* Freeing null must do nothing, as with free(). */
    quorvane_analysis_free(NULL);
}

int main(void) {
    test_creator_checks();
    test_queries();
    test_null_and_failed_handles();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
