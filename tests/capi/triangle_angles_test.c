/* The smallest angles of the triangles method next to feature lines, through
 * the public header only: grids of the unit square lifted into a crease that
 * no grid edge follows and into a turned pyramid (four creases meeting at a
 * feature corner at its top). The remesh has to follow the creases with its
 * edges and still leave no thin triangle beside them, where the line
 * vertices' wide corners turn into caps. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quorvane.h"

#include "check.h"
#include "height_grid.h"

enum { kCells = 48, kSide = kCells + 1 };

static const double kPi = 3.14159265358979323846;
static const double kTurn = 20.0 * 3.14159265358979323846 / 180.0;

/* 0.6 |d|, d the signed distance to a line through the centre at 20 degrees
 * to the grid. */
static double crease_height(double x, double y) {
    return 0.6 * fabs(-(x - 0.5) * sin(kTurn) + (y - 0.5) * cos(kTurn));
}

/* A pyramid over a square turned by 20 degrees: its four edges meet at the top. */
static double pyramid_height(double x, double y) {
    double u = (x - 0.5) * cos(kTurn) + (y - 0.5) * sin(kTurn);
    double v = -(x - 0.5) * sin(kTurn) + (y - 0.5) * cos(kTurn);
    return 0.75 - fmax(fabs(u), fabs(v));
}

typedef struct {
    const char* name;
    double (*height)(double, double);
    uint64_t asked;
    double least_angle; /* degrees */
} Case;

static double corner_degrees(const float* p, uint32_t at, uint32_t x, uint32_t y) {
    double u[3], w[3], uu = 0, ww = 0, uw = 0, c;
    int k;
    for (k = 0; k < 3; ++k) {
        u[k] = (double)p[3 * x + k] - p[3 * at + k];
        w[k] = (double)p[3 * y + k] - p[3 * at + k];
        uu += u[k] * u[k], ww += w[k] * w[k], uw += u[k] * w[k];
    }
    if (!(uu > 0 && ww > 0)) return 0.0;
    c = uw / sqrt(uu * ww);
    c = c < -1 ? -1 : c > 1 ? 1 : c;
    return acos(c) * 180.0 / kPi;
}

static void run_case(const Case* c) {
    float* positions = malloc(sizeof(float) * 3 * kSide * kSide);
    uint32_t* triangles = malloc(sizeof(uint32_t) * 6 * kCells * kCells);
    char settings[128], label[256];
    QuorvaneResult* result;
    fill_height_grid(kCells, c->height, positions, triangles);
    snprintf(settings, sizeof settings, "method = triangles\nquads = %llu",
             (unsigned long long)c->asked);
    result = quorvane_remesh(positions, kSide * kSide, triangles, 2 * kCells * kCells, NULL, 0, NULL, NULL, NULL, 0,
                             NULL, NULL, NULL, 0, NULL, NULL, 0, "organic", settings, NULL, NULL);
    snprintf(label, sizeof label, "%s: remeshed", c->name);
    check(quorvane_result_ok(result), label);
    if (quorvane_result_ok(result)) {
        uint64_t n = quorvane_result_vertex_count(result), faces = quorvane_result_face_count(result), f, at = 0;
        float* out = malloc(sizeof(float) * 3 * (n ? n : 1));
        uint32_t* sizes = malloc(sizeof(uint32_t) * (faces ? faces : 1));
        uint32_t* corners = malloc(sizeof(uint32_t) * (3 * faces + 1));
        double smallest = 180.0;
        int all_triangles = quorvane_result_corner_count(result) == 3 * faces, in_range = 1;
        quorvane_result_copy_positions(result, out);
        if (all_triangles) {
            quorvane_result_copy_faces(result, sizes, corners);
            for (f = 0; f < faces; at += sizes[f++]) {
                const uint32_t* t = corners + at;
                int k;
                if (sizes[f] != 3 || t[0] >= n || t[1] >= n || t[2] >= n) {
                    in_range = 0;
                    break;
                }
                for (k = 0; k < 3; ++k) smallest = fmin(smallest, corner_degrees(out, t[k], t[(k + 1) % 3], t[(k + 2) % 3]));
            }
        }
        snprintf(label, sizeof label, "%s: triangles naming result vertices", c->name);
        check(all_triangles && in_range, label);
        snprintf(label, sizeof label, "%s: %llu triangles within 10 %% of %llu", c->name, (unsigned long long)faces,
                 (unsigned long long)c->asked);
        check(fabs((double)faces / (double)c->asked - 1.0) < 0.1, label);
        snprintf(label, sizeof label, "%s: the creases are followed by hard edges", c->name);
        check(quorvane_result_hard_edge_count(result) > 0, label);
        snprintf(label, sizeof label, "%s: smallest angle %.2f degrees, at least %.1f", c->name, smallest,
                 c->least_angle);
        check(smallest >= c->least_angle, label);
        free(out), free(sizes), free(corners);
    }
    quorvane_result_free(result);
    free(positions), free(triangles);
}

int main(void) {
    static const Case cases[] = {
        {"crease at 20 degrees", crease_height, 3000, 24.0},
        {"turned pyramid", pyramid_height, 3000, 20.0},
    };
    size_t k;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) run_case(&cases[k]);
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
