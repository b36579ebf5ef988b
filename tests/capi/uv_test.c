/* Texture coordinates and seams of a remesh result, read back through the
 * public header: the null and refused calls, and on a real remesh of a torus
 * the seams (edges of the result, sorted, without repeats), the grid
 * coordinates (whole numbers on quads), the packed coordinates (inside the
 * unit square, no two quads on one place), and first requests made from
 * several threads at once. */
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"
#include "torus_mesh.h"

/* Runs a group of refused calls and then a group of checks on one real result, and turns the
   totals into the exit code. The second group remeshes a torus, copies its faces, and lets four
   threads ask for seams and packed coordinates before the main thread asks for either, so that
   those requests really are the first. What follows the join is judged against the copied faces.
   Corner k of a face sits at the running sum of the earlier face sizes plus k, and coordinate
   pairs use that same corner index, so each loop must advance the sum even for faces it skips. */
enum { NU = 48, NV = 24 };

/* The grid has 48 * 24 = 1152 vertices and 2304 triangles, which is where the 6 indices for each
   of the NU * NV cells come from. The arrays are static to stay off the stack, and they are
   refilled on each call. */
static QuorvaneResult* remesh_torus(void) {
    static float torus[3 * NU * NV];
    static uint32_t tris[6 * NU * NV];
    fill_torus(NU, NV, torus, tris);
    return quorvane_remesh(torus, NU * NV, tris, 2 * NU * NV, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL,
                           NULL, 0, NULL, "quads = 300", NULL, NULL);
}

/* The fives and nines are marks: a call that should write nothing must leave them as they are. */
static void test_null_and_refused(void) {
    float out[4] = {5, 5, 5, 5};
    uint32_t pairs[2] = {9, 9};
    check(quorvane_result_seam_count(NULL) == 0, "null seam count");
    check(quorvane_result_copy_uv(NULL, 0, out) == 0 && quorvane_result_copy_uv(NULL, 1, out) == 0 && out[0] == 5,
          "null uv copy");
    quorvane_result_copy_seams(NULL, pairs);
    check(pairs[0] == 9, "null seam copy writes nothing");

    /* A failed remesh has an empty mesh and so an empty atlas. */
    QuorvaneResult* failed = quorvane_remesh(NULL, 3, NULL, 1, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL,
                                             NULL, 0, NULL, NULL, NULL, NULL);
    check(quorvane_result_ok(failed) == 0, "a refused remesh fails");
    check(quorvane_result_seam_count(failed) == 0, "a failed result has no seams");
    /* A failed result is accepted where a null one is refused, so the copy returns 1 here. It has
       no corners to copy, and the mark in out stays. */
    check(quorvane_result_copy_uv(failed, 1, out) == 1 && out[0] == 5, "a failed result copies no coordinates");
    quorvane_result_free(failed);
}

/* One request for each thread. The result is shared by all four, while packed is the thread's own
   buffer, so the threads never write to the same test memory. */
struct Request {
    QuorvaneResult* result;
    uint64_t seams;
    float* packed;
};

static void* first_request(void* arg) {
    struct Request* request = arg;
    request->seams = quorvane_result_seam_count(request->result);
    quorvane_result_copy_uv(request->result, 1, request->packed);
    return NULL;
}

/* Compares instead of subtracting, because a 64-bit difference cut down to int can lose its sign
   or become 0: 2^32 - 0 would come out as equal. Sorting and searching must both use this order. */
static int compare_u64(const void* a, const void* b) {
    const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    return x < y ? -1 : x > y;
}

/* Expects a < b and edges sorted by compare_u64. The smaller vertex fills the upper 32 bits, so
   the edge (2, 5) is looked up as 2 * 2^32 + 5. */
static int is_edge(const uint64_t* edges, uint64_t count, uint32_t a, uint32_t b) {
    const uint64_t key = ((uint64_t)a << 32) | b;
    return bsearch(&key, edges, count, sizeof key, compare_u64) != NULL;
}

static void test_torus_atlas(void) {
    QuorvaneResult* result = remesh_torus();
    check(quorvane_result_ok(result) == 1, "torus: the remesh succeeds");
    const uint64_t faces = quorvane_result_face_count(result), corners = quorvane_result_corner_count(result);
    /* The extra element in this and the later buffers keeps the size above zero when the result
       has no faces. */
    uint32_t* sizes = malloc(sizeof(uint32_t) * (faces + 1));
    uint32_t* indices = malloc(sizeof(uint32_t) * (corners + 1));
    quorvane_result_copy_faces(result, sizes, indices);

    /* First requests from four threads at once all see one atlas. */
    enum { kThreads = 4 };
    struct Request requests[kThreads];
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        requests[i].result = result;
        requests[i].packed = malloc(sizeof(float) * 2 * (corners + 1));
        pthread_create(&threads[i], NULL, first_request, &requests[i]);
    }
    int same = 1;
    for (int i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], NULL);
        /* The main thread reads a buffer only after joining its writer. The comparison is on
           bytes, so even a last-bit difference between two threads counts as another atlas. */
        same = same && requests[i].seams == requests[0].seams &&
               memcmp(requests[i].packed, requests[0].packed, sizeof(float) * 2 * corners) == 0;
    }
    check(same, "torus: concurrent first requests give one atlas");

    /* The result's edges, for the seam checks. */
    uint64_t* edges = malloc(sizeof(uint64_t) * (corners + 1));
    uint64_t corner = 0;
    for (uint64_t f = 0; f < faces; ++f) {
        for (uint32_t k = 0; k < sizes[f]; ++k) {
            const uint32_t a = indices[corner + k], b = indices[corner + (k + 1) % sizes[f]];
            /* A face has as many edges as corners, so the corner index also numbers the edges. An
               edge between two faces is entered twice under the same key, which does not disturb
               the search. */
            edges[corner + k] = a < b ? ((uint64_t)a << 32) | b : ((uint64_t)b << 32) | a;
        }
        corner += sizes[f];
    }
    qsort(edges, corners, sizeof(uint64_t), compare_u64);

    const uint64_t seam_count = quorvane_result_seam_count(result);
    check(seam_count > 0 && seam_count == requests[0].seams, "torus: a closed surface has seams");
    uint32_t* seams = malloc(sizeof(uint32_t) * 2 * (seam_count + 1));
    /* A mark just past the last pair, to show a copy that writes more than seam_count pairs. */
    seams[2 * seam_count] = 77;
    quorvane_result_copy_seams(result, seams);
    quorvane_result_copy_seams(result, NULL);
    int sorted = seams[2 * seam_count] == 77, on_edges = 1;
    for (uint64_t s = 0; s < seam_count; ++s) {
        const uint32_t a = seams[2 * s], b = seams[2 * s + 1];
        sorted = sorted && a < b;
        /* Strict order also rules out repeats: (2, 5) after (2, 5) fails, because 5 < 5 is false. */
        if (s > 0) {
            const uint32_t pa = seams[2 * s - 2], pb = seams[2 * s - 1];
            sorted = sorted && (pa < a || (pa == a && pb < b));
        }
        on_edges = on_edges && is_edge(edges, corners, a, b);
    }
    check(sorted, "torus: seams are (smaller, larger), ascending, without repeats");
    check(on_edges, "torus: every seam is an edge of the result");

    /* Grid coordinates: whole numbers on the corners of quads. */
    float* grid = malloc(sizeof(float) * 2 * (corners + 1));
    check(quorvane_result_copy_uv(result, 0, grid) == 1, "torus: the grid coordinates are copied");
    int whole = 1;
    corner = 0;
    for (uint64_t f = 0; f < faces; ++f) {
        for (uint32_t k = 0; k < sizes[f] && sizes[f] == 4; ++k)
            whole = whole && grid[2 * (corner + k)] == floorf(grid[2 * (corner + k)]) &&
                    grid[2 * (corner + k) + 1] == floorf(grid[2 * (corner + k) + 1]) && grid[2 * (corner + k)] >= 0;
        corner += sizes[f];
    }
    check(whole, "torus: quad corners lie on grid points");

    /* Packed coordinates: inside the unit square, each quad a square of one
     * cell, and no two quads overlap (their lower corners, in quarter cells,
     * are at least four apart along one axis). */
    const float* packed = requests[0].packed;
    int inside = 1, squares = 1, apart = 1;
    float cell = 0;
    float* lows = malloc(sizeof(float) * 2 * (faces + 1));
    uint64_t quads = 0;
    corner = 0;
    for (uint64_t f = 0; f < faces; ++f) {
        /* The bounds start outside the unit square, so the first corner replaces them. */
        float lo_u = 2, lo_v = 2, hi_u = -1, hi_v = -1;
        for (uint32_t k = 0; k < sizes[f]; ++k) {
            const float u = packed[2 * (corner + k)], v = packed[2 * (corner + k) + 1];
            inside = inside && u > 0 && u < 1 && v > 0 && v < 1;
            lo_u = fminf(lo_u, u), lo_v = fminf(lo_v, v), hi_u = fmaxf(hi_u, u), hi_v = fmaxf(hi_v, v);
        }
        if (sizes[f] == 4) {
            if (cell == 0) cell = hi_u - lo_u;
            squares = squares && fabsf(hi_u - lo_u - cell) < 1e-5f && fabsf(hi_v - lo_v - cell) < 1e-5f;
            lows[2 * quads] = lo_u, lows[2 * quads + 1] = lo_v;
            ++quads;
        }
        corner += sizes[f];
    }
    /* Equal squares along the axes are disjoint when their lower corners differ by a cell on one
       axis; 0.99 leaves room for rounding. With a cell of 0.02, a step of 0.02 passes the limit of
       0.0198, while a step of 0.01 on both axes fails. */
    for (uint64_t i = 0; i < quads && apart; ++i)
        for (uint64_t j = i + 1; j < quads && apart; ++j)
            apart = fabsf(lows[2 * i] - lows[2 * j]) > 0.99f * cell || fabsf(lows[2 * i + 1] - lows[2 * j + 1]) > 0.99f * cell;
    check(inside, "torus: every packed coordinate lies inside the unit square");
    check(quads > 0 && squares, "torus: every packed quad is a square of one cell");
    check(apart, "torus: no two packed quads overlap");
    check(quorvane_result_copy_uv(result, 2, grid) == 0 && quorvane_result_copy_uv(result, -1, grid) == 0 &&
              quorvane_result_copy_uv(result, 0, NULL) == 0,
          "torus: another kind or a null output is refused");

    for (int i = 0; i < kThreads; ++i) free(requests[i].packed);
    free(lows), free(grid), free(seams), free(edges), free(indices), free(sizes);
    quorvane_result_free(result);
}

int main(void) {
    test_null_and_refused();
    test_torus_atlas();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
