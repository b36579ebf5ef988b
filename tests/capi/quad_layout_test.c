/* The default method through the public header on a model of two pieces: the
 * result holds both pieces, each truly meshed (not boxed), every face a quad,
 * closed inputs give closed results, and the face groups handed out belong
 * to each face's place. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"
#include "torus_mesh.h"

/* Two unit cubes, the second moved by 3 along x: 16 vertices, 24 outward
 * triangles. */
static float positions[48];
static uint32_t triangles[72];
static uint32_t groups[24];

/* Corners 0 to 3 run around the bottom at z = 0, and corner v + 4 lies straight above corner v. */
static const float kCube[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
/* Two triangles for each side, in the order bottom, top, y = 0, y = 1, x = 1, x = 0. */
static const uint32_t kCubeTriangles[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                            2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};

/* The group of a point: 10 or 20 by cube, +1 on the cube's top side. A face
 * centroid on a side lies at most a half side below the top. */
static uint32_t group_at(double x, double z) { return (x > 2.0 ? 10u : 20u) + (z > 0.99 ? 1u : 0u); }

/* Fills the three static arrays, so it must run before test_two_pieces_with_groups reads them. The
   input groups come from group_at, the same function that later judges the result, so the two
   sides can't drift apart. */
static void make_model(void) {
    for (int c = 0; c < 2; ++c) {
        for (int v = 0; v < 8; ++v) {
            positions[24 * c + 3 * v] = kCube[3 * v] + 3.0f * (float)c;
            positions[24 * c + 3 * v + 1] = kCube[3 * v + 1];
            positions[24 * c + 3 * v + 2] = kCube[3 * v + 2];
        }
        /* The second cube's corners follow the first eight, so its triangle 0, 2, 1 becomes 8, 10,
           9. */
        for (int k = 0; k < 36; ++k) triangles[36 * c + k] = kCubeTriangles[k] + 8u * (uint32_t)c;
    }
    for (int t = 0; t < 24; ++t) {
        double x = 0, z = 0;
        for (int k = 0; k < 3; ++k) {
            x += positions[3 * triangles[3 * t + k]] / 3.0;
            z += positions[3 * triangles[3 * t + k] + 2] / 3.0;
        }
        /* A triangle on an upright side has its centroid at z = 1/3 or 2/3, and one on the top at
           1 up to rounding, so the 0.99 limit in group_at parts them cleanly. */
        groups[t] = group_at(x, z);
    }
}

static int compare_pairs(const void* a, const void* b);

/* Every edge of the quads on exactly two faces. */
static int closed_quads(const uint32_t* sizes, const uint32_t* indices, uint64_t faces, uint64_t vertices) {
    /* The extra element keeps the request above zero bytes when there are no faces. */
    uint64_t* edges = malloc((4 * faces + 1) * sizeof *edges);
    /* A result without faces counts as not closed; otherwise the loops below would pass it with
       nothing tested. */
    int closed = faces > 0;
    for (uint64_t f = 0; f < faces && closed; ++f)
        for (int k = 0; k < 4; ++k) {
            const uint64_t a = indices[4 * f + k], b = indices[4 * f + (k + 1) % 4];
            closed = closed && sizes[f] == 4 && a < vertices && b < vertices && a != b;
            /* The smaller vertex goes in the high half, so both directions of an edge give one
               key: 7 to 3 and 3 to 7 both become (3 << 32) | 7. */
            edges[4 * f + k] = a < b ? (a << 32) | b : (b << 32) | a;
        }
    /* A failed face ends the loop above early and leaves the rest of the array unset, so sorting
       is for the full case alone. */
    if (closed) {
        qsort(edges, 4 * faces, sizeof *edges, compare_pairs);
        /* After sorting, equal keys are neighbours. Keys A A B B pass; A B B fails at the first
           pair, and A A A A fails because the third key equals the first. */
        for (uint64_t e = 0; e + 1 < 4 * faces && closed; e += 2)
            closed = edges[e] == edges[e + 1] && (e + 2 >= 4 * faces || edges[e + 2] != edges[e]);
    }
    free(edges);
    return closed;
}

/* Runs the model with the given settings text, which also starts each label so that a failure
   shows which run it came from. The run's success is checked first, and the counts then size the
   buffers for the copies. */
static void test_two_pieces_with_groups(const char* settings) {
    char label[256];
    QuorvaneResult* result = quorvane_remesh(positions, 16, triangles, 24, NULL, 0, NULL, groups, NULL, 0, NULL,
                                             NULL, NULL, 0, NULL, NULL, 0, NULL, settings, NULL, NULL);
    snprintf(label, sizeof label, "%s: the run succeeds", settings);
    if (!quorvane_result_ok(result)) fprintf(stderr, "  %s\n", quorvane_result_error(result));
    check(quorvane_result_ok(result), label);
    if (!quorvane_result_ok(result)) {
        quorvane_result_free(result);
        return;
    }
    const uint64_t vertices = quorvane_result_vertex_count(result);
    const uint64_t faces = quorvane_result_face_count(result);
    const uint64_t corners = quorvane_result_corner_count(result);
    float* out = malloc((3 * vertices + 1) * sizeof *out);
    uint32_t* sizes = malloc((faces + 1) * sizeof *sizes);
    uint32_t* indices = malloc((corners + 1) * sizeof *indices);
    uint32_t* got = malloc((faces + 1) * sizeof *got);
    /* Every group starts as 4294967295, which is none of 10, 11, 20 and 21, so a face the copy
       leaves unwritten fails the group check. */
    memset(got, 0xFF, (faces + 1) * sizeof *got);
    quorvane_result_copy_positions(result, out);
    quorvane_result_copy_faces(result, sizes, indices);
    int has_groups = quorvane_result_copy_face_groups(result, got);

    int quads = faces > 0 && corners == 4 * faces, both = 0, right = 1;
    int left_seen = 0, right_seen = 0;
    /* Start of the current face in the flat index list; it moves on by each face's size. */
    uint64_t corner = 0;
    for (uint64_t f = 0; f < faces && quads; ++f) {
        double x = 0, z = 0;
        if (sizes[f] != 4) quads = 0;
        for (uint32_t k = 0; k < sizes[f] && quads; ++k) {
            /* Adding each corner divided by the size gives the mean of the corners, the same kind
               of centroid that make_model used for the triangles. */
            x += out[3 * indices[corner + k]] / sizes[f];
            z += out[3 * indices[corner + k] + 2] / sizes[f];
        }
        corner += sizes[f];
        /* The cubes span x from 0 to 1 and from 3 to 4, so 2 lies in the gap between them. */
        if (x > 2.0) right_seen = 1; else left_seen = 1;
        if (got[f] != group_at(x, z)) {
            /* Only the first mismatch is printed, because right is cleared just after it. */
            if (right) fprintf(stderr, "  face %llu at x %g z %g has group %u\n", (unsigned long long)f, x, z, got[f]);
            right = 0;
        }
    }
    both = left_seen && right_seen;
    snprintf(label, sizeof label, "%s: every face a quad", settings);
    check(quads, label);
    snprintf(label, sizeof label, "%s: both pieces are in the result", settings);
    check(both, label);
    snprintf(label, sizeof label, "%s: the copy reports groups", settings);
    check(has_groups == 1, label);
    snprintf(label, sizeof label, "%s: every face has the group of its place", settings);
    check(right, label);
    snprintf(label, sizeof label, "%s: the report counts two pieces", settings);
    /* The newline in the searched text ends the number, so a count of 20 would not match. */
    check(strstr(quorvane_result_report(result), "pieces = 2\n") != NULL, label);
    snprintf(label, sizeof label, "%s: both cubes are meshed, neither boxed", settings);
    /* The count may differ from the 96 asked for by 16 either way. The closedness test comes last,
       so it runs only once the report and the count have passed. */
    check(strstr(quorvane_result_report(result), "pieces_boxed = 0\n") != NULL && faces >= 80 && faces <= 112 &&
              closed_quads(sizes, indices, faces, vertices),
          label);
    free(out), free(sizes), free(indices), free(got);
    quorvane_result_free(result);
}

static int compare_pairs(const void* a, const void* b) {
    const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    /* Comparing instead of subtracting matters here: the difference of two 64-bit keys need not
       fit in the int that qsort expects. Equal keys give 0 through x > y. */
    return x < y ? -1 : x > y;
}

/* A torus of 48 x 24 quads cut into triangles, remeshed at 300 quads: every
 * face a quad, the count near the ask, and every edge on exactly two faces. */
static void test_torus_end_to_end(void) {
    /* Enum constants can size static arrays in C, where a const int could not. They give 1152
       vertices and 2304 triangles. */
    enum { NU = 48, NV = 24 };
    static float torus[3 * NU * NV];
    static uint32_t tris[6 * NU * NV];
    fill_torus(NU, NV, torus, tris);
    QuorvaneResult* result = quorvane_remesh(torus, NU * NV, tris, 2 * NU * NV, NULL, 0, NULL, NULL, NULL, 0, NULL,
                                             NULL, NULL, 0, NULL, NULL, 0, NULL, "quads = 300", NULL, NULL);
    check(quorvane_result_ok(result) == 1, "torus: the default method succeeds");
    const uint64_t faces = quorvane_result_face_count(result), corners = quorvane_result_corner_count(result);
    const uint64_t vertices = quorvane_result_vertex_count(result);
    uint32_t* sizes = malloc(sizeof(uint32_t) * (faces + 1));
    uint32_t* indices = malloc(sizeof(uint32_t) * (corners + 1));
    quorvane_result_copy_faces(result, sizes, indices);
    int all_quads = faces > 0;
    for (uint64_t f = 0; f < faces; ++f) all_quads = all_quads && sizes[f] == 4;
    check(all_quads && corners == 4 * faces, "torus: every face is a quad");
    /* A fifth of 300 is 60, hence 240 to 360. */
    check(faces >= 240 && faces <= 360, "torus: the face count is within a fifth of the ask");
    uint64_t* edges = malloc(sizeof(uint64_t) * (corners + 1));
    int in_range = 1;
    for (uint64_t f = 0; f < faces && all_quads; ++f)
        for (int k = 0; k < 4; ++k) {
            const uint64_t a = indices[4 * f + k], b = indices[4 * f + (k + 1) % 4];
            /* Unlike closed_quads, this loop goes on after a bad index, so the edge array is
               filled whenever all faces are quads. */
            in_range = in_range && a < vertices && b < vertices;
            edges[4 * f + k] = a < b ? (a << 32) | b : (b << 32) | a;
        }
    check(in_range, "torus: faces name vertices of the result");
    /* An odd number of edge entries would leave the last one without a partner, which the stepping
       by two would not notice. */
    int twice = all_quads && corners % 2 == 0;
    if (all_quads) {
        qsort(edges, corners, sizeof(uint64_t), compare_pairs);
        for (uint64_t e = 0; e + 1 < corners && twice; e += 2)
            twice = edges[e] == edges[e + 1] && (e + 2 >= corners || edges[e + 2] != edges[e]);
    }
    check(twice, "torus: closed and manifold (every edge on exactly two faces)");
    /* With each edge shared by two quads there are 4F / 2 = 2F edges, so V - E + F = V - 2F + F is
       zero exactly when V = F. */
    check(vertices == faces, "torus: Euler characteristic 0 (as many vertices as quads)");
    free(sizes), free(indices), free(edges);
    quorvane_result_free(result);
}

/* Follows parents up to the vertex that is its own parent. On the way it points each visited
   vertex at its grandparent, which shortens later searches, so the array changes even on a lookup.
   The array must first be set to parent[v] = v. */
static uint64_t find_root(uint64_t* parent, uint64_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

/* A flat plate of 24 x 24 cells with 3 x 3 square holes of 2 x 2 cells,
 * remeshed at 40 quads, where each hole is about a third of a quad wide:
 * every face a quad, the count near the ask, no edge on more than two faces,
 * and all nine holes kept beside the outer border (ten boundary loops). */
static void test_plate_with_small_holes(void) {
    enum { N = 24 };
    static float plate[3 * (N + 1) * (N + 1)];
    static uint32_t tris[6 * N * N];
    /* Counted while building, since the holes leave out 36 of the 576 cells: 540 cells remain,
       giving 1080 triangles, fewer than the array can hold. */
    uint64_t triangle_count = 0;
    for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
            /* Vertices lie row by row, 25 to a row, so point (i, j) has index 25 * j + i. The
               triangles below rely on this order. */
            float* p = plate + 3 * (j * (N + 1) + i);
            p[0] = (float)i / N, p[1] = (float)j / N, p[2] = 0.0f;
        }
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            /* Holes at cells 3..4, 11..12 and 19..20 along both axes. */
            if (i % 8 >= 3 && i % 8 <= 4 && j % 8 >= 3 && j % 8 <= 4) continue;
            /* The cell's corners counter-clockwise from its lower left; for the first cell they
               are 0, 1, 26 and 25. */
            const uint32_t a = (uint32_t)(j * (N + 1) + i), b = a + 1, c = a + N + 2, d = a + N + 1;
            uint32_t* t = tris + 3 * triangle_count;
            t[0] = a, t[1] = b, t[2] = c, t[3] = a, t[4] = c, t[5] = d;
            triangle_count += 2;
        }
    /* All 625 grid points are passed, including the middle point of each hole, which no triangle
       names. */
    QuorvaneResult* result =
        quorvane_remesh(plate, (N + 1) * (N + 1), tris, triangle_count, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL,
                        0, NULL, NULL, 0, NULL, "quads = 40", NULL, NULL);
    if (!quorvane_result_ok(result)) fprintf(stderr, "  %s\n", quorvane_result_error(result));
    check(quorvane_result_ok(result) == 1, "plate with small holes: the default method succeeds at 40 quads");
    const uint64_t faces = quorvane_result_face_count(result), corners = quorvane_result_corner_count(result);
    const uint64_t vertices = quorvane_result_vertex_count(result);
    uint32_t* sizes = malloc(sizeof(uint32_t) * (faces + 1));
    uint32_t* indices = malloc(sizeof(uint32_t) * (corners + 1));
    quorvane_result_copy_faces(result, sizes, indices);
    /* The corner total is tested before the sizes, because the edge loop below finds face f at
       index 4 * f and needs quads throughout. */
    int all_quads = faces > 0 && corners == 4 * faces;
    for (uint64_t f = 0; f < faces && all_quads; ++f) all_quads = sizes[f] == 4;
    check(all_quads, "plate with small holes: every face is a quad");
    check(faces >= 30 && faces <= 60, "plate with small holes: the face count is near the ask");

    /* Edges sorted, then those on one face only joined into loops. */
    uint64_t* edges = malloc(sizeof(uint64_t) * (corners + 1));
    uint64_t* parent = malloc(sizeof(uint64_t) * (vertices + 1));
    int in_range = all_quads;
    for (uint64_t f = 0; f < faces && in_range; ++f)
        for (int k = 0; k < 4; ++k) {
            const uint64_t a = indices[4 * f + k], b = indices[4 * f + (k + 1) % 4];
            in_range = in_range && a < vertices && b < vertices && a != b;
            edges[4 * f + k] = a < b ? (a << 32) | b : (b << 32) | a;
        }
    check(in_range, "plate with small holes: faces name distinct vertices of the result");
    int manifold = in_range;
    uint64_t boundary = 0, loops = 0;
    if (in_range) {
        qsort(edges, corners, sizeof(uint64_t), compare_pairs);
        for (uint64_t v = 0; v < vertices; ++v) parent[v] = v;
        /* Marks the vertices on border edges. Without it, every inner vertex would be its own root
           and count as a loop. */
        uint64_t* on_border = calloc(vertices + 1, sizeof(uint64_t));
        /* Walks the sorted keys one run of equal keys at a time; n is the run's length and so the
           number of faces on that edge. */
        for (uint64_t e = 0; e < corners;) {
            uint64_t n = 1;
            while (e + n < corners && edges[e + n] == edges[e]) ++n;
            manifold = manifold && n <= 2;
            if (n == 1) {
                /* Undoes the packing: the high half holds the smaller vertex and the low half the
                   larger. */
                const uint64_t a = edges[e] >> 32, b = edges[e] & 0xFFFFFFFFu;
                /* Joins the sets of the two ends, so that after all border edges each connected
                   loop is one set. */
                parent[find_root(parent, a)] = find_root(parent, b);
                on_border[a] = on_border[b] = 1;
                ++boundary;
            }
            e += n;
        }
        /* Each set of joined border vertices has exactly one root, itself on the border, so
           counting the roots counts the loops. Two loops touching at a vertex would count as one. */
        for (uint64_t v = 0; v < vertices; ++v) loops += on_border[v] && find_root(parent, v) == v;
        free(on_border);
    }
    check(manifold, "plate with small holes: no edge on more than two faces");
    if (loops != 10) fprintf(stderr, "  %llu boundary loops\n", (unsigned long long)loops);
    check(boundary > 0 && loops == 10, "plate with small holes: every hole is kept");
    free(sizes), free(indices), free(edges), free(parent);
    quorvane_result_free(result);
}

int main(void) {
    /* Both calls below read the arrays filled here. */
    make_model();
    /* 96 quads: each cube is truly meshed with about 48 of them. */
    test_two_pieces_with_groups("quads = 96");
    /* The same checks again with the method named in the settings instead of left to the default. */
    test_two_pieces_with_groups("quads = 96\nmethod = quad-layout");
    test_torus_end_to_end();
    test_plate_with_small_holes();
    printf("%d passed, %d failed\n", passed, failed);
    /* The exit status carries the outcome to whatever runs the test: 0 only if no check failed. */
    return failed == 0 ? 0 : 1;
}
