/* The surface functions through the public header only: the surface handle
 * and its refusals with their texts, the exponential and logarithm maps on a
 * plane, the curve queries with their segment bounds, laid curves read through
 * every accessor (with a torn segment), refused queries and null handles. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"

/* A 4 x 4 grid of unit squares in z = 0, two triangles each, facing +z. */
static float grid_positions[25 * 3];
static uint32_t grid_triangles[32 * 3];

static void make_grid(void) {
    int i, j, t = 0;
    for (j = 0; j <= 4; ++j)
        for (i = 0; i <= 4; ++i) {
            grid_positions[3 * (j * 5 + i)] = (float)i;
            grid_positions[3 * (j * 5 + i) + 1] = (float)j;
            grid_positions[3 * (j * 5 + i) + 2] = 0.0f;
        }
    for (j = 0; j < 4; ++j)
        for (i = 0; i < 4; ++i) {
            uint32_t a = (uint32_t)(j * 5 + i), b = a + 1, c = a + 6, d = a + 5;
            uint32_t tri[6];
            tri[0] = a, tri[1] = b, tri[2] = c, tri[3] = a, tri[4] = c, tri[5] = d;
            memcpy(grid_triangles + 3 * t, tri, sizeof tri);
            t += 2;
        }
}

static QuorvaneSurface* grid_surface(void) {
    return quorvane_surface(grid_positions, 25, grid_triangles, 32, NULL, 0);
}

static double gap(const double* a, const double* b) {
    return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

/* Three knots; with `bulge` the middle segment's handles run off the grid. */
static double knots[9] = {0.5, 0.5, 0, 2.0, 3.0, 0, 3.5, 3.0, 0};
static double in_handles[9];
static double out_handles[9];

static void set_bulge(int bulge) {
    memset(in_handles, 0, sizeof in_handles);
    memset(out_handles, 0, sizeof out_handles);
    if (bulge) {
        out_handles[4] = 6.0; /* knot 1, y */
        in_handles[7] = 6.0;  /* knot 2, y */
    }
}

static void test_creation_and_refusals(void) {
    static const float flat[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const uint32_t one[3] = {0, 1, 2};
    static const uint32_t far[3] = {0, 1, 9};
    float bad[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct {
        const char* what;
        const float* positions;
        uint64_t n;
        const uint32_t* triangles;
        uint64_t t;
        const char* text;
    } cases[5];
    int i;
    QuorvaneSurface* surface = grid_surface();
    check(quorvane_surface_ok(surface) == 1, "a grid makes a surface");
    check_text(quorvane_surface_error(surface), "", "no error text after success");
    quorvane_surface_free(surface);

    bad[4] = (float)NAN;
    cases[0].what = "no triangle", cases[0].positions = flat, cases[0].n = 3, cases[0].triangles = one;
    cases[0].t = 0, cases[0].text = "the mesh has no triangle";
    cases[1].what = "a coordinate not a number", cases[1].positions = bad, cases[1].n = 3;
    cases[1].triangles = one, cases[1].t = 1, cases[1].text = "invalid mesh: vertex 1 is not finite";
    cases[2].what = "an index out of range", cases[2].positions = flat, cases[2].n = 3;
    cases[2].triangles = far, cases[2].t = 1, cases[2].text = "a triangle names vertex 9, of 3 vertices";
    cases[3].what = "missing positions", cases[3].positions = NULL, cases[3].n = 3, cases[3].triangles = one;
    cases[3].t = 1, cases[3].text = "the mesh arrays are missing";
    cases[4].what = "missing triangles", cases[4].positions = flat, cases[4].n = 3, cases[4].triangles = NULL;
    cases[4].t = 1, cases[4].text = "the mesh arrays are missing";
    for (i = 0; i < 5; ++i) {
        surface = quorvane_surface(cases[i].positions, cases[i].n, cases[i].triangles, cases[i].t, NULL, 0);
        check(surface != NULL && quorvane_surface_ok(surface) == 0, cases[i].what);
        check_text(quorvane_surface_error(surface), cases[i].text, cases[i].what);
        quorvane_surface_free(surface);
    }
}

static void test_exp_and_log(void) {
    QuorvaneSurface* surface = grid_surface();
    double from[3] = {1.0, 1.0, 0.3}, tangent[3] = {0.5, 1.25, 0}, out[3] = {9, 9, 9}, back[3] = {9, 9, 9};
    double want[3] = {1.5, 2.25, 0}, start[3] = {1.0, 1.0, 0}, far[3] = {3.0, 1.0, 0};
    double nan_point[3] = {NAN, 0, 0}, steep[3] = {0.5, 5.0, 0};
    check(quorvane_surface_exp(surface, from, tangent, out) == 1, "exp answers");
    check(gap(out, want) < 1e-12, "exp walks the tangent from the point's foot on the plane");
    check(quorvane_surface_log(surface, from, out, back) == 1, "log answers");
    check(gap(back, tangent) < 1e-9, "log gives the tangent back");
    check(quorvane_surface_log(surface, start, start, back) == 1 && back[0] == 0 && back[1] == 0 && back[2] == 0,
          "log of a point to itself is zero");
    /* Past the border the walk stops on it. */
    check(quorvane_surface_exp(surface, far, steep, out) == 1 && fabs(out[1] - 4.0) < 1e-12 &&
              fabs(out[0] - 3.3) < 1e-12,
          "exp stops on the border");

    out[0] = 9;
    check(quorvane_surface_exp(surface, nan_point, tangent, out) == 0 && out[0] == 9,
          "exp of a point with no closest point gives 0 and writes nothing");
    check(quorvane_surface_log(surface, start, nan_point, out) == 0 && out[0] == 9,
          "log needs both points projected");
    check(quorvane_surface_exp(surface, from, NULL, out) == 0 && quorvane_surface_log(surface, from, out, NULL) == 0,
          "missing arrays give 0");
    quorvane_surface_free(surface);
}

static void test_at_and_along(void) {
    QuorvaneSurface* surface = grid_surface();
    double out[3] = {9, 9, 9}, query[3] = {2.75, 3.2, 0}, fraction = -1;
    double end[3] = {2.0, 3.0, 0}, middle[3] = {2.75, 3.0, 0};
    uint64_t segment = 99, s;
    set_bulge(0);
    for (s = 0; s < 2; ++s)
        check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 0, s, 0.5, 0.25, out) == 1,
              "an open chain of 3 knots has segments 0 and 1");
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 0, 2, 0.5, 0.25, out) == 0,
          "but no segment 2");
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 1, 2, 0.5, 0.25, out) == 1,
          "the closed chain has segment 2");
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 1, 3, 0.5, 0.25, out) == 0,
          "and no segment 3");
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 0, 0, 1.0, 0.25, out) == 1 &&
              gap(out, end) < 1e-9,
          "fraction 1 is the segment's end knot");
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 0, 1, 0.5, 0.25, out) == 1 &&
              gap(out, middle) < 1e-9,
          "fraction 0.5 of a straight segment is its middle");

    check(quorvane_surface_along(surface, knots, in_handles, out_handles, NULL, 3, 0, query, 0.25, &segment,
                                 &fraction) == 1,
          "along answers");
    check(segment == 1 && fabs(fraction - 0.5) < 1e-9, "the nearest place is the middle of segment 1");

    /* Refused: too few knots, no positive step, a knot off every triangle, missing arrays. */
    out[0] = 9;
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 1, 0, 0, 0.5, 0.25, out) == 0,
          "at refuses one knot");
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 0, 0, 0.5, 0.0, out) == 0,
          "at refuses a step of 0");
    check(quorvane_surface_at(surface, knots, in_handles, out_handles, NULL, 3, 0, 0, 0.5, NAN, out) == 0,
          "at refuses a step that is not a number");
    check(quorvane_surface_at(surface, knots, NULL, out_handles, NULL, 3, 0, 0, 0.5, 0.25, out) == 0,
          "at refuses missing handles");
    check(out[0] == 9, "refused queries write nothing");
    knots[3] = NAN;
    segment = 99;
    check(quorvane_surface_along(surface, knots, in_handles, out_handles, NULL, 3, 0, query, 0.25, &segment,
                                 &fraction) == 0 &&
              segment == 99,
          "along refuses a knot with no closest point");
    knots[3] = 2.0;
    quorvane_surface_free(surface);
}

static void test_laid_curves(void) {
    QuorvaneSurface* surface = grid_surface();
    QuorvaneLaid* laid;
    uint8_t flags[3] = {1, 0, 1};
    uint64_t count, i;
    double* points;
    uint32_t torn[4] = {7, 7, 7, 7};
    int on_plane = 1;

    set_bulge(0);
    laid = quorvane_surface_lay(surface, knots, in_handles, out_handles, flags, 3, 0, 0.25);
    count = quorvane_laid_point_count(laid);
    check(count > 10 && quorvane_laid_torn_count(laid) == 0, "an open chain is laid whole");
    points = (double*)malloc(3 * count * sizeof(double));
    quorvane_laid_copy_points(laid, points);
    check(gap(points, knots) < 1e-12 && gap(points + 3 * (count - 1), knots + 6) < 1e-12,
          "it runs from the first knot to the last");
    for (i = 0; i < count; ++i) on_plane = on_plane && points[3 * i + 2] == 0.0;
    check(on_plane, "every laid point is on the plane");
    quorvane_laid_copy_torn(laid, torn);
    check(torn[0] == 7, "no torn segment, nothing copied");
    free(points);
    quorvane_laid_free(laid);

    laid = quorvane_surface_lay(surface, knots, in_handles, out_handles, NULL, 3, 1, 0.25);
    count = quorvane_laid_point_count(laid);
    points = (double*)malloc(3 * count * sizeof(double));
    quorvane_laid_copy_points(laid, points);
    check(count > 10 && gap(points + 3 * (count - 1), knots) > 0 && gap(points + 3 * (count - 1), knots) < 0.25,
          "a closed chain comes back near its first knot without repeating it");
    free(points);
    quorvane_laid_free(laid);

    set_bulge(1);
    laid = quorvane_surface_lay(surface, knots, in_handles, out_handles, NULL, 3, 0, 0.25);
    check(quorvane_laid_torn_count(laid) == 1, "a segment running off the border is torn");
    quorvane_laid_copy_torn(laid, torn);
    check(torn[0] == 1 && torn[1] == 7, "the torn segment is the second, listed once");
    count = quorvane_laid_point_count(laid);
    points = (double*)malloc(3 * count * sizeof(double));
    quorvane_laid_copy_points(laid, points);
    on_plane = 1;
    for (i = 0; i < count; ++i) on_plane = on_plane && points[3 * i + 1] <= 4.0 + 1e-12;
    check(on_plane, "a torn segment's points stay on the mesh");
    free(points);
    quorvane_laid_free(laid);
    set_bulge(0);

    laid = quorvane_surface_lay(surface, knots, in_handles, out_handles, NULL, 1, 0, 0.25);
    check(laid != NULL && quorvane_laid_point_count(laid) == 0 && quorvane_laid_torn_count(laid) == 0,
          "laying one knot gives an empty handle");
    quorvane_laid_free(laid);
    laid = quorvane_surface_lay(surface, knots, in_handles, out_handles, NULL, 3, 0, 0.0);
    check(laid != NULL && quorvane_laid_point_count(laid) == 0 && quorvane_laid_torn_count(laid) == 0,
          "laying with a step of 0 gives an empty handle");
    quorvane_laid_free(laid);
    quorvane_surface_free(surface);
}

static void test_null_handles(void) {
    double p[3] = {0.5, 0.5, 0}, out[3] = {9, 9, 9}, fraction = 9;
    uint64_t segment = 9;
    uint32_t torn[1] = {7};
    QuorvaneSurface* failed = quorvane_surface(grid_positions, 25, grid_triangles, 0, NULL, 0);
    QuorvaneLaid* laid;
    const QuorvaneSurface* surfaces[2];
    int i;
    surfaces[0] = NULL;
    surfaces[1] = failed;
    set_bulge(0);
    check(quorvane_surface_ok(NULL) == 0, "surface_ok(null)");
    check_text(quorvane_surface_error(NULL), "no mesh", "surface_error(null)");
    quorvane_surface_free(NULL);
    for (i = 0; i < 2; ++i) {
        const char* what = i == 0 ? "a null surface" : "a failed surface";
        check(quorvane_surface_exp(surfaces[i], p, p, out) == 0, what);
        check(quorvane_surface_log(surfaces[i], p, p, out) == 0, what);
        check(quorvane_surface_at(surfaces[i], knots, in_handles, out_handles, NULL, 3, 0, 0, 0.5, 0.25, out) == 0,
              what);
        check(quorvane_surface_along(surfaces[i], knots, in_handles, out_handles, NULL, 3, 0, p, 0.25, &segment,
                                     &fraction) == 0,
              what);
        laid = quorvane_surface_lay(surfaces[i], knots, in_handles, out_handles, NULL, 3, 0, 0.25);
        check(laid != NULL && quorvane_laid_point_count(laid) == 0, what);
        quorvane_laid_free(laid);
    }
    check(out[0] == 9 && segment == 9 && fraction == 9, "queries on no surface write nothing");
    check(quorvane_laid_point_count(NULL) == 0 && quorvane_laid_torn_count(NULL) == 0, "counts of null are 0");
    quorvane_laid_copy_points(NULL, out);
    quorvane_laid_copy_torn(NULL, torn);
    check(out[0] == 9 && torn[0] == 7, "copies from null write nothing");
    quorvane_laid_free(NULL);
    quorvane_surface_free(failed);
}

int main(void) {
    make_grid();
    test_creation_and_refusals();
    test_exp_and_log();
    test_at_and_along();
    test_laid_curves();
    test_null_handles();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
