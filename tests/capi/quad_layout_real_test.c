/* The default method through the public header on real meshes at a few
 * hundred quads: every face a quad, a closed input gives a closed manifold
 * result, the hard edges handed out lie on fandisk's sharp edges and cover
 * most of them, an asked pole is answered near where it was asked, and a
 * model of two pieces comes out the same with one worker thread and with
 * eight, and no quad folds over the sharp rims of a small defect mesh. */
#define _POSIX_C_SOURCE 200112L /* setenv */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"
#include "obj_mesh.h"

/* A result's mesh as plain arrays. */
typedef struct {
    uint64_t vertices, faces, corners;
    float* positions;
    uint32_t* sizes;
    uint32_t* indices;
} Output;

static Output copy_output(const QuorvaneResult* r) {
    Output o;
    o.vertices = quorvane_result_vertex_count(r);
    o.faces = quorvane_result_face_count(r);
    o.corners = quorvane_result_corner_count(r);
    o.positions = malloc((3 * o.vertices + 1) * sizeof(float));
    o.sizes = malloc((o.faces + 1) * sizeof(uint32_t));
    o.indices = malloc((o.corners + 1) * sizeof(uint32_t));
    quorvane_result_copy_positions(r, o.positions);
    quorvane_result_copy_faces(r, o.sizes, o.indices);
    return o;
}

static void free_output(Output* o) {
    free(o->positions);
    free(o->sizes);
    free(o->indices);
}

static int compare_u64(const void* a, const void* b) {
    const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    return x < y ? -1 : x > y;
}

static int all_quads(const Output* o) {
    if (o->faces == 0 || o->corners != 4 * o->faces) return 0;
    for (uint64_t f = 0; f < o->faces; ++f)
        if (o->sizes[f] != 4) return 0;
    return 1;
}

/* Every undirected edge on exactly two face sides, and no directed side run
 * twice (closed, manifold, consistently oriented). Quads only. */
static int closed_manifold(const Output* o) {
    uint64_t* undirected = malloc((o->corners + 1) * sizeof(uint64_t));
    uint64_t* directed = malloc((o->corners + 1) * sizeof(uint64_t));
    int sound = o->corners % 2 == 0;
    for (uint64_t f = 0; f < o->faces; ++f)
        for (int k = 0; k < 4; ++k) {
            const uint64_t a = o->indices[4 * f + k], b = o->indices[4 * f + (k + 1) % 4];
            if (a >= o->vertices || b >= o->vertices || a == b) sound = 0;
            undirected[4 * f + k] = a < b ? (a << 32) | b : (b << 32) | a;
            directed[4 * f + k] = (a << 32) | b;
        }
    qsort(undirected, o->corners, sizeof(uint64_t), compare_u64);
    qsort(directed, o->corners, sizeof(uint64_t), compare_u64);
    for (uint64_t e = 0; e + 1 < o->corners && sound; e += 2)
        sound = undirected[e] == undirected[e + 1] && (e + 2 >= o->corners || undirected[e + 2] != undirected[e]);
    for (uint64_t e = 1; e < o->corners && sound; ++e) sound = directed[e] != directed[e - 1];
    free(undirected);
    free(directed);
    return sound;
}

static double distance_to_segment(const float* p, const float* a, const float* b) {
    double ab[3], ap[3], t = 0.0, len2 = 0.0, d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        ab[k] = (double)b[k] - a[k];
        ap[k] = (double)p[k] - a[k];
        len2 += ab[k] * ab[k];
        t += ab[k] * ap[k];
    }
    t = len2 > 0.0 ? fmax(0.0, fmin(1.0, t / len2)) : 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = ap[k] - t * ab[k];
        d2 += d * d;
    }
    return sqrt(d2);
}

/* The input edges whose two triangles meet at more than `degrees`, as 2
 * vertex indices each; returns their count. */
static uint64_t sharp_edges(const ObjMesh* mesh, double degrees, uint32_t** out) {
    const uint64_t sides = 3 * mesh->triangle_count;
    uint64_t* keys = malloc(sides * sizeof(uint64_t));
    double* normals = malloc(3 * mesh->triangle_count * sizeof(double));
    uint64_t count = 0;
    for (uint64_t t = 0; t < mesh->triangle_count; ++t) {
        const uint32_t* v = mesh->triangles + 3 * t;
        const float *p = mesh->positions + 3 * v[0], *q = mesh->positions + 3 * v[1], *r = mesh->positions + 3 * v[2];
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        double* n = normals + 3 * t;
        n[0] = u[1] * w[2] - u[2] * w[1], n[1] = u[2] * w[0] - u[0] * w[2], n[2] = u[0] * w[1] - u[1] * w[0];
        const double len = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3 && len > 0.0; ++k) n[k] /= len;
        for (int k = 0; k < 3; ++k) {
            const uint64_t a = v[k], b = v[(k + 1) % 3];
            /* key: edge (smaller, larger) in the high 42 bits is too tight for
             * big meshes; use a pair of 21-bit vertices and the triangle. */
            keys[3 * t + k] = ((a < b ? a : b) << 43) | ((a < b ? b : a) << 22) | t;
        }
    }
    qsort(keys, sides, sizeof(uint64_t), compare_u64);
    *out = malloc((sides + 1) * sizeof(uint32_t));
    const double limit = cos(degrees * 3.14159265358979323846 / 180.0);
    for (uint64_t i = 0; i + 1 < sides; ++i) {
        if ((keys[i] >> 22) != (keys[i + 1] >> 22)) continue;
        if (i + 2 < sides && (keys[i + 2] >> 22) == (keys[i] >> 22)) continue;
        const double* n = normals + 3 * (keys[i] & 0x3FFFFF);
        const double* m = normals + 3 * (keys[i + 1] & 0x3FFFFF);
        if (n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < limit) {
            (*out)[2 * count] = (uint32_t)(keys[i] >> 43);
            (*out)[2 * count + 1] = (uint32_t)((keys[i] >> 22) & 0x1FFFFF);
            ++count;
        }
    }
    free(keys);
    free(normals);
    return count;
}

static double nearest_sharp(const ObjMesh* mesh, const uint32_t* sharp, uint64_t count, const float* p) {
    double best = INFINITY;
    for (uint64_t e = 0; e < count; ++e) {
        const double d =
            distance_to_segment(p, mesh->positions + 3 * sharp[2 * e], mesh->positions + 3 * sharp[2 * e + 1]);
        if (d < best) best = d;
    }
    return best;
}

static double diagonal(const float* positions, uint64_t n) {
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY}, d2 = 0.0;
    for (uint64_t v = 0; v < n; ++v)
        for (int k = 0; k < 3; ++k) {
            lo[k] = fmin(lo[k], positions[3 * v + k]);
            hi[k] = fmax(hi[k], positions[3 * v + k]);
        }
    for (int k = 0; k < 3; ++k) d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    return sqrt(d2);
}

/* Sanitized builds are slow: fewer quads there. */
#if defined(__SANITIZE_ADDRESS__)
enum { kFandiskQuads = 200, kBunnyQuads = 150 };
#else
enum { kFandiskQuads = 400, kBunnyQuads = 300 };
#endif

static QuorvaneResult* remesh_at(const float* positions, uint64_t vertices, const uint32_t* triangles,
                                 uint64_t triangle_count, const float* pole, const uint8_t* valence, int quads,
                                 quorvane_progress_fn progress, void* user) {
    char settings[64];
    snprintf(settings, sizeof settings, "quads = %d", quads);
    return quorvane_remesh(positions, vertices, triangles, triangle_count, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL,
                           NULL, 0, pole, valence, pole ? 1 : 0, NULL, settings, progress, user);
}

/* fandisk at a few hundred quads: all quads, closed, the count near the ask,
 * and hard edges along the input's sharp edges. */
static void test_fandisk(void) {
    ObjMesh mesh;
    if (!load_obj("fandisk", &mesh)) {
        check(0, "fandisk: the mesh loads");
        return;
    }
    QuorvaneResult* r = remesh_at(mesh.positions, mesh.vertices, mesh.triangles, mesh.triangle_count, NULL, NULL,
                                  kFandiskQuads, NULL, NULL);
    if (!quorvane_result_ok(r)) fprintf(stderr, "  fandisk: %s\n", quorvane_result_error(r));
    check(quorvane_result_ok(r), "fandisk: the default method succeeds");
    Output o = copy_output(r);
    check(all_quads(&o), "fandisk: every face is a quad");
    check(closed_manifold(&o), "fandisk: the closed input gives a closed, manifold, oriented result");
    const int near = o.faces >= 0.9 * kFandiskQuads && o.faces <= 1.1 * kFandiskQuads;
    if (!near) fprintf(stderr, "  fandisk: %llu faces\n", (unsigned long long)o.faces);
    check(near, "fandisk: the face count is within 10 % of the ask");
    check(strstr(quorvane_result_report(r), "pieces_boxed = 0\n") != NULL, "fandisk: nothing is boxed");

    uint32_t* sharp = NULL;
    const uint64_t sharp_count = sharp_edges(&mesh, 25.0, &sharp);
    const uint64_t hard = quorvane_result_hard_edge_count(r);
    uint32_t* pairs = malloc((2 * hard + 1) * sizeof(uint32_t));
    quorvane_result_copy_hard_edges(r, pairs);
    const double d = diagonal(mesh.positions, mesh.vertices);
    double worst = 0.0, hard_length = 0.0, sharp_length = 0.0;
    int in_range = 1;
    for (uint64_t e = 0; e < hard; ++e) {
        if (pairs[2 * e] >= o.vertices || pairs[2 * e + 1] >= o.vertices) {
            in_range = 0;
            break;
        }
        const float* a = o.positions + 3 * pairs[2 * e];
        const float* b = o.positions + 3 * pairs[2 * e + 1];
        const float mid[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
        const double length = distance_to_segment(a, b, b);
        /* Ends on the sharp edges; the middle within a quarter of the edge's
         * length, as a chord of a curved feature line may stray. */
        const double off = fmax(fmax(nearest_sharp(&mesh, sharp, sharp_count, a),
                                     nearest_sharp(&mesh, sharp, sharp_count, b)) / (0.005 * d),
                                nearest_sharp(&mesh, sharp, sharp_count, mid) / fmax(0.005 * d, 0.25 * length));
        worst = fmax(worst, off);
        hard_length += length;
    }
    for (uint64_t e = 0; e < sharp_count; ++e)
        sharp_length += distance_to_segment(mesh.positions + 3 * sharp[2 * e], mesh.positions + 3 * sharp[2 * e + 1],
                                            mesh.positions + 3 * sharp[2 * e + 1]);
    check(sharp_count > 100, "fandisk: the input has sharp edges");
    check(in_range && hard > 0, "fandisk: hard edges are handed out, as result vertex pairs");
    if (worst > 1.0) fprintf(stderr, "  fandisk: a hard edge lies %g times its allowance from the sharp edges\n", worst);
    check(worst <= 1.0, "fandisk: every hard edge lies on the input's sharp edges");
    if (hard_length < 0.8 * sharp_length)
        fprintf(stderr, "  fandisk: hard edges %g long for sharp edges %g long\n", hard_length, sharp_length);
    check(hard_length >= 0.8 * sharp_length, "fandisk: the hard edges run along most of the sharp edges");
    free(pairs);
    free(sharp);
    free_output(&o);
    quorvane_result_free(r);
    free_obj(&mesh);
}

/* bunny at a few hundred quads with a pole of valence 5 asked at one of its vertices:
 * all quads, and the pole answered near the asked point. */
static void test_bunny_pole(void) {
    ObjMesh mesh;
    if (!load_obj("bunny", &mesh)) {
        check(0, "bunny: the mesh loads");
        return;
    }
    const float* asked = mesh.positions + 3 * (mesh.vertices / 2);
    const uint8_t valence = 5;
    QuorvaneResult* r = remesh_at(mesh.positions, mesh.vertices, mesh.triangles, mesh.triangle_count, asked,
                                  &valence, kBunnyQuads, NULL, NULL);
    if (!quorvane_result_ok(r)) fprintf(stderr, "  bunny: %s\n", quorvane_result_error(r));
    check(quorvane_result_ok(r), "bunny with a pole: the default method succeeds");
    Output o = copy_output(r);
    check(all_quads(&o), "bunny with a pole: every face is a quad");
    const uint64_t poles = quorvane_result_pole_count(r);
    float* points = malloc((3 * poles + 1) * sizeof(float));
    uint8_t* valences = malloc(poles + 1);
    int32_t* answers = malloc((poles + 1) * sizeof(int32_t));
    quorvane_result_copy_poles(r, NULL, NULL, points, valences, answers);
    /* The mean edge of the result. */
    double edge = 0.0;
    for (uint64_t f = 0; f < o.faces && o.corners == 4 * o.faces; ++f)
        for (int k = 0; k < 4; ++k)
            edge += distance_to_segment(o.positions + 3 * o.indices[4 * f + k],
                                        o.positions + 3 * o.indices[4 * f + (k + 1) % 4],
                                        o.positions + 3 * o.indices[4 * f + (k + 1) % 4]);
    edge /= fmax(1.0, 4.0 * (double)o.faces);
    int answered = 0;
    for (uint64_t p = 0; p < poles; ++p) {
        if (answers[p] != 0) continue;
        const double dx = points[3 * p] - asked[0], dy = points[3 * p + 1] - asked[1], dz = points[3 * p + 2] - asked[2];
        if (valences[p] == valence && sqrt(dx * dx + dy * dy + dz * dz) <= 2.0 * edge) answered = 1;
    }
    check(answered, "bunny with a pole: a pole of valence 5 answers the asked one, within two edges of it");
    free(points), free(valences), free(answers);
    free_output(&o);
    quorvane_result_free(r);
    free_obj(&mesh);
}

/* Two copies of bunny side by side, once with one worker thread and once with
 * eight, through a callback sink (which wants no records, so the second run
 * truly runs its pieces on workers): the same vertices and faces, bit for
 * bit. */
static int32_t keep_going(const char* stage, void* user) {
    (void)stage;
    ++*(int*)user;
    return 0;
}

static void test_same_result_for_any_thread_count(void) {
    ObjMesh mesh;
    if (!load_obj("bunny", &mesh)) {
        check(0, "two bunnies: the mesh loads");
        return;
    }
    const uint64_t n = mesh.vertices, t = mesh.triangle_count;
    float* positions = malloc(6 * n * sizeof(float));
    uint32_t* triangles = malloc(6 * t * sizeof(uint32_t));
    const double shift = 1.5 * diagonal(mesh.positions, n);
    for (uint64_t v = 0; v < n; ++v)
        for (int k = 0; k < 3; ++k) {
            positions[3 * v + k] = mesh.positions[3 * v + k];
            positions[3 * (n + v) + k] = mesh.positions[3 * v + k] + (k == 0 ? (float)shift : 0.0f);
        }
    for (uint64_t i = 0; i < 3 * t; ++i) {
        triangles[i] = mesh.triangles[i];
        triangles[3 * t + i] = mesh.triangles[i] + (uint32_t)n;
    }
    Output runs[2];
    int ok[2] = {0, 0}, stages[2] = {0, 0};
    const char* counts[2] = {"1", "8"};
    char report[2][4096];
    for (int i = 0; i < 2; ++i) {
        setenv("QUORVANE_THREADS", counts[i], 1);
        QuorvaneResult* r =
            remesh_at(positions, 2 * n, triangles, 2 * t, NULL, NULL, 2 * kBunnyQuads, keep_going, &stages[i]);
        ok[i] = quorvane_result_ok(r);
        if (!ok[i]) fprintf(stderr, "  two bunnies, %s threads: %s\n", counts[i], quorvane_result_error(r));
        runs[i] = copy_output(r);
        snprintf(report[i], sizeof report[i], "%s", quorvane_result_report(r));
        quorvane_result_free(r);
    }
    unsetenv("QUORVANE_THREADS");
    check(ok[0] && ok[1], "two bunnies: both runs succeed");
    check(stages[0] > 0 && stages[1] > 0, "two bunnies: both runs announce their stages");
    check(strstr(report[0], "pieces = 2\n") != NULL && strstr(report[0], "pieces_boxed = 0\n") != NULL,
          "two bunnies: two pieces, neither boxed");
    check(all_quads(&runs[0]) && closed_manifold(&runs[0]), "two bunnies: all quads, closed and manifold");
    int same = runs[0].vertices == runs[1].vertices && runs[0].faces == runs[1].faces &&
               runs[0].corners == runs[1].corners && runs[0].faces > 0;
    same = same && memcmp(runs[0].positions, runs[1].positions, 3 * runs[0].vertices * sizeof(float)) == 0;
    same = same && memcmp(runs[0].sizes, runs[1].sizes, runs[0].faces * sizeof(uint32_t)) == 0;
    same = same && memcmp(runs[0].indices, runs[1].indices, runs[0].corners * sizeof(uint32_t)) == 0;
    check(same, "two bunnies: the same mesh with 1 and 8 worker threads");
    /* The reports differ only in the run's seconds, the last line. */
    for (int i = 0; i < 2; ++i) {
        char* seconds = strstr(report[i], "seconds = ");
        if (seconds) *seconds = 0;
    }
    check(strcmp(report[0], report[1]) == 0, "two bunnies: the same report with 1 and 8 worker threads");
    free_output(&runs[0]);
    free_output(&runs[1]);
    free(positions), free(triangles);
    free_obj(&mesh);
}

/* Whether the triangles (a, b, c) and (a, c, d) face away from each other. */
static int folded_across(const float* a, const float* b, const float* c, const float* d) {
    double u[3], v[3], w[3], n[3], m[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = (double)b[k] - a[k];
        v[k] = (double)c[k] - a[k];
        w[k] = (double)d[k] - a[k];
    }
    n[0] = u[1] * v[2] - u[2] * v[1], n[1] = u[2] * v[0] - u[0] * v[2], n[2] = u[0] * v[1] - u[1] * v[0];
    m[0] = v[1] * w[2] - v[2] * w[1], m[1] = v[2] * w[0] - v[0] * w[2], m[2] = v[0] * w[1] - v[1] * w[0];
    return n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < 0.0;
}

/* Three sheets meeting along a two-edge path, with rims sharper than a right
 * angle and acute tips: no quad of the result is bent over a rim so far that
 * it folds along both diagonals. */
static void test_no_quad_folds_over_sharp_rims(void) {
    ObjMesh mesh;
    if (!load_obj("defects/step8", &mesh)) {
        check(0, "step8: the mesh loads");
        return;
    }
    QuorvaneResult* r =
        remesh_at(mesh.positions, mesh.vertices, mesh.triangles, mesh.triangle_count, NULL, NULL, 300, NULL, NULL);
    if (!quorvane_result_ok(r)) fprintf(stderr, "  step8: %s\n", quorvane_result_error(r));
    check(quorvane_result_ok(r), "step8: the default method succeeds");
    Output o = copy_output(r);
    check(all_quads(&o), "step8: every face is a quad");
    uint64_t folded = 0;
    for (uint64_t f = 0; f < o.faces && o.corners == 4 * o.faces; ++f) {
        const uint32_t* q = o.indices + 4 * f;
        if (q[0] >= o.vertices || q[1] >= o.vertices || q[2] >= o.vertices || q[3] >= o.vertices) continue;
        const float *a = o.positions + 3 * q[0], *b = o.positions + 3 * q[1], *c = o.positions + 3 * q[2],
                    *d = o.positions + 3 * q[3];
        if (folded_across(a, b, c, d) && folded_across(b, c, d, a)) ++folded;
    }
    if (folded != 0) fprintf(stderr, "  step8: %llu quads folded along both diagonals\n", (unsigned long long)folded);
    check(o.faces > 0 && folded == 0, "step8: no quad is folded along both diagonals");
    free_output(&o);
    quorvane_result_free(r);
    free_obj(&mesh);
}

int main(void) {
    test_fandisk();
    test_no_quad_folds_over_sharp_rims();
    test_bunny_pole();
    test_same_result_for_any_thread_count();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
