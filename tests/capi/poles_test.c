/* Poles asked through the public header: an ellipsoid remeshed by the
 * default method with one pole of valence 5 and one of valence 3 at the ends
 * of its long axis answers both, each by a result vertex of the asked valence
 * at the asked point. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "quorvane.h"

#include "check.h"

enum { RINGS = 24, SEGMENTS = 48 };

/* An ellipsoid of radii 1.25, 1, 1 of latitude rings round z: a vertex at
 * each end and RINGS - 1 rings of SEGMENTS vertices, outward triangles. */
static float ellipsoid[3 * (2 + (RINGS - 1) * SEGMENTS)];
static uint32_t tris[3 * 2 * (RINGS - 1) * SEGMENTS];
static uint64_t vertex_count, triangle_count;

static uint32_t ring_vertex(int ring, int s) { return 1u + (uint32_t)((ring - 1) * SEGMENTS + (s % SEGMENTS)); }

static void add_triangle(uint32_t a, uint32_t b, uint32_t c) {
    tris[3 * triangle_count] = a, tris[3 * triangle_count + 1] = b, tris[3 * triangle_count + 2] = c;
    ++triangle_count;
}

static void make_ellipsoid(void) {
    const double pi = 3.14159265358979323846;
    const uint32_t south = 1u + (RINGS - 1) * SEGMENTS;
    ellipsoid[0] = 0, ellipsoid[1] = 0, ellipsoid[2] = 1;
    for (int r = 1; r < RINGS; ++r)
        for (int s = 0; s < SEGMENTS; ++s) {
            const double theta = pi * r / RINGS, phi = 2.0 * pi * (s + 0.5 * (r % 2)) / SEGMENTS;
            float* p = ellipsoid + 3 * ring_vertex(r, s);
            p[0] = (float)(1.25 * sin(theta) * cos(phi)), p[1] = (float)(sin(theta) * sin(phi)), p[2] = (float)cos(theta);
        }
    ellipsoid[3 * south] = 0, ellipsoid[3 * south + 1] = 0, ellipsoid[3 * south + 2] = -1;
    vertex_count = south + 1u;
    for (int s = 0; s < SEGMENTS; ++s) add_triangle(0, ring_vertex(1, s), ring_vertex(1, s + 1));
    for (int r = 1; r + 1 < RINGS; ++r)
        for (int s = 0; s < SEGMENTS; ++s) {
            const uint32_t a = ring_vertex(r, s), b = ring_vertex(r + 1, s), c = ring_vertex(r + 1, s + 1),
                           d = ring_vertex(r, s + 1);
            add_triangle(a, b, c), add_triangle(a, c, d);
        }
    for (int s = 0; s < SEGMENTS; ++s) add_triangle(south, ring_vertex(RINGS - 1, s + 1), ring_vertex(RINGS - 1, s));
}

int main(void) {
    make_ellipsoid();
    const float poles[6] = {1.25f, 0, 0, -1.25f, 0, 0};
    const uint8_t valences[2] = {5, 3};
    QuorvaneResult* result = quorvane_remesh(ellipsoid, vertex_count, tris, triangle_count, NULL, 0, NULL, NULL, NULL, 0,
                                             NULL, NULL, NULL, 0, poles, valences, 2, NULL, "quads = 300", NULL, NULL);
    if (!quorvane_result_ok(result)) fprintf(stderr, "  %s\n", quorvane_result_error(result));
    check(quorvane_result_ok(result) == 1, "ellipsoid with poles: the default method succeeds");
    const uint64_t count = quorvane_result_pole_count(result);
    uint8_t* got_valence = malloc(count + 1);
    int32_t* answers = malloc(sizeof(int32_t) * (count + 1));
    float* points = malloc(sizeof(float) * (3 * count + 1));
    quorvane_result_copy_poles(result, NULL, NULL, points, got_valence, answers);
    /* Per asked pole: answered by a result vertex of its valence lying within
     * a tenth of the radius of the asked point (more than one vertex may claim
     * a pole; each claim must name one of the asked poles). */
    int answered[2] = {0, 0}, known = 1;
    for (uint64_t i = 0; i < count; ++i) {
        if (answers[i] < 0) continue;
        if (answers[i] > 1) {
            known = 0;
            continue;
        }
        const float* want = poles + 3 * answers[i];
        const double dx = points[3 * i] - want[0], dy = points[3 * i + 1] - want[1], dz = points[3 * i + 2] - want[2];
        if (got_valence[i] == valences[answers[i]] && sqrt(dx * dx + dy * dy + dz * dz) < 0.1) answered[answers[i]] = 1;
    }
    check(count > 0, "ellipsoid with poles: the result has poles");
    check(known, "ellipsoid with poles: every answer names an asked pole");
    check(answered[0], "ellipsoid with poles: a valence-5 vertex at the valence-5 pole answers it");
    check(answered[1], "ellipsoid with poles: a valence-3 vertex at the valence-3 pole answers it");
    free(got_valence), free(answers), free(points);
    quorvane_result_free(result);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
