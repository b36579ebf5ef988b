/* The triangle count and the crease of the triangles method, through the
 * public header only, on a grid of the unit square lifted into a straight
 * crease that no grid edge follows. The grid is only just too small to be
 * decimated at the asked size, and its regular cells resist the isotropic
 * rounds: the count then jumps with the work size, and the count correction
 * has to close in on the asked size from both sides instead of swinging past
 * it. The result must still carry the crease as hard edges. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quorvane.h"

#include "check.h"
#include "height_grid.h"

enum { kCells = 48, kSide = kCells + 1 };

static const double kTurn = 20.0 * 3.14159265358979323846 / 180.0;

/* d, the signed distance to a line through the centre at 20 degrees to the grid. */
static double crease_distance(double x, double y) { return -(x - 0.5) * sin(kTurn) + (y - 0.5) * cos(kTurn); }

static double crease_height(double x, double y) { return 0.6 * fabs(crease_distance(x, y)); }

typedef struct {
    const char* settings;
} Case;

static void run_case(const Case* c, const float* positions, const uint32_t* triangles) {
    char label[256];
    QuorvaneResult* result = quorvane_remesh(positions, kSide * kSide, triangles, 2 * kCells * kCells, NULL, 0, NULL,
                                             NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, "organic",
                                             c->settings, NULL, NULL);
    snprintf(label, sizeof label, "[%s] remeshed", c->settings);
    check(quorvane_result_ok(result), label);
    if (quorvane_result_ok(result)) {
        const uint64_t asked = 3000;
        uint64_t n = quorvane_result_vertex_count(result), faces = quorvane_result_face_count(result);
        uint64_t hard = quorvane_result_hard_edge_count(result), k, on_crease = 0;
        float* out = malloc(sizeof(float) * 3 * (n ? n : 1));
        uint32_t* pairs = malloc(sizeof(uint32_t) * 2 * (hard ? hard : 1));
        quorvane_result_copy_positions(result, out);
        quorvane_result_copy_hard_edges(result, pairs);
        snprintf(label, sizeof label, "[%s] %llu triangles within 10 %% of %llu", c->settings,
                 (unsigned long long)faces, (unsigned long long)asked);
        check(fabs((double)faces / (double)asked - 1.0) < 0.1, label);
        /* A hard edge on the crease has both ends on the line, within half an
         * edge length (about 0.03 here). */
        for (k = 0; k < hard; ++k) {
            uint32_t a = pairs[2 * k], b = pairs[2 * k + 1];
            if (a >= n || b >= n) break;
            if (fabs(crease_distance(out[3 * a], out[3 * a + 1])) < 0.015 &&
                fabs(crease_distance(out[3 * b], out[3 * b + 1])) < 0.015)
                ++on_crease;
        }
        snprintf(label, sizeof label, "[%s] %llu of %llu hard edges on the crease", c->settings,
                 (unsigned long long)on_crease, (unsigned long long)hard);
        check(hard > 0 && on_crease == hard, label);
        free(out), free(pairs);
    }
    quorvane_result_free(result);
}

int main(void) {
    static const Case cases[] = {
        {"method = triangles\nquads = 3000\nadaptivity = 0"},
        {"method = triangles\nquads = 3000"},
    };
    float* positions = malloc(sizeof(float) * 3 * kSide * kSide);
    uint32_t* triangles = malloc(sizeof(uint32_t) * 6 * kCells * kCells);
    size_t k;
    fill_height_grid(kCells, crease_height, positions, triangles);
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) run_case(&cases[k], positions, triangles);
    free(positions), free(triangles);
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
