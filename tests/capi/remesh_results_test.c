/* What the copy functions of a remesh result hand out, read back through the
 * public header only: small remeshes of a sphere with curves, given hard
 * edges, poles, painted weights, face groups and a corner map, checked against
 * the inputs (pair order, edges that follow the drawn lines, a group for every
 * face, positions on the input surface, regular valences, pole answers). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"

/* ---- the input: a latitude-longitude sphere of radius 1 ---- */

enum { kRings = 16, kSegments = 32 };
#define kVertices (2 + (kRings - 1) * kSegments)
#define kTriangles (2 * kSegments * (kRings - 1))
#define kPi 3.14159265358979323846

static float sphere_positions[3 * kVertices];
static uint32_t sphere_triangles[3 * kTriangles];

/* Vertex j of latitude ring i (1 .. kRings - 1); 0 is the south pole and
 * kVertices - 1 the north pole. Ring kRings / 2 is the equator, z = 0. */
static uint32_t ring_vertex(int i, int j) { return (uint32_t)(1 + (i - 1) * kSegments + (j % kSegments)); }

static void make_sphere(void) {
    const uint32_t north = kVertices - 1;
    int t = 0;
    sphere_positions[0] = 0, sphere_positions[1] = 0, sphere_positions[2] = -1;
    for (int i = 1; i < kRings; ++i) {
        const double theta = kPi * i / kRings;
        for (int j = 0; j < kSegments; ++j) {
            const double phi = 2 * kPi * j / kSegments;
            float* p = sphere_positions + 3 * ring_vertex(i, j);
            p[0] = (float)(sin(theta) * cos(phi));
            p[1] = (float)(sin(theta) * sin(phi));
            p[2] = i == kRings / 2 ? 0.0f : (float)(-cos(theta));
        }
    }
    sphere_positions[3 * north] = 0, sphere_positions[3 * north + 1] = 0, sphere_positions[3 * north + 2] = 1;
    for (int j = 0; j < kSegments; ++j) {
        uint32_t* tri = sphere_triangles + 3 * t++;
        tri[0] = 0, tri[1] = ring_vertex(1, j + 1), tri[2] = ring_vertex(1, j);
    }
    for (int i = 1; i + 1 < kRings; ++i)
        for (int j = 0; j < kSegments; ++j) {
            uint32_t a = ring_vertex(i, j), b = ring_vertex(i, j + 1), c = ring_vertex(i + 1, j + 1),
                     d = ring_vertex(i + 1, j);
            uint32_t* tri = sphere_triangles + 3 * t++;
            tri[0] = a, tri[1] = b, tri[2] = c;
            tri = sphere_triangles + 3 * t++;
            tri[0] = a, tri[1] = c, tri[2] = d;
        }
    for (int j = 0; j < kSegments; ++j) {
        uint32_t* tri = sphere_triangles + 3 * t++;
        tri[0] = north, tri[1] = ring_vertex(kRings - 1, j), tri[2] = ring_vertex(kRings - 1, j + 1);
    }
}

static double input_centroid_z(uint64_t t) {
    const uint32_t* tri = sphere_triangles + 3 * t;
    return (sphere_positions[3 * tri[0] + 2] + sphere_positions[3 * tri[1] + 2] + sphere_positions[3 * tri[2] + 2]) /
           3.0;
}

/* ---- the result, copied out ---- */

typedef struct {
    uint64_t vertices, faces, corners, hard_count, crease_count, curve_count, pole_count;
    float* positions;
    uint32_t *sizes, *indices, *offsets;
    uint32_t *hard, *creases, *curve_pairs, *curve_ids, *groups;
    float* crease_values;
    int has_groups;
} Copied;

static void* buffer(uint64_t count, size_t size, unsigned char fill) {
    void* p = malloc((size_t)(count + 1) * size);
    memset(p, fill, (size_t)(count + 1) * size);
    return p;
}

/* Copies every list of a successful result; buffers are filled with 0xFF
 * first, so that an entry a copy leaves out shows. */
static void copy_result(const QuorvaneResult* result, Copied* out) {
    memset(out, 0, sizeof *out);
    out->vertices = quorvane_result_vertex_count(result);
    out->faces = quorvane_result_face_count(result);
    out->corners = quorvane_result_corner_count(result);
    out->hard_count = quorvane_result_hard_edge_count(result);
    out->crease_count = quorvane_result_crease_count(result);
    out->curve_count = quorvane_result_curve_edge_count(result);
    out->pole_count = quorvane_result_pole_count(result);
    out->positions = buffer(3 * out->vertices, sizeof(float), 0xFF);
    out->sizes = buffer(out->faces, sizeof(uint32_t), 0xFF);
    out->indices = buffer(out->corners, sizeof(uint32_t), 0xFF);
    out->offsets = buffer(out->faces, sizeof(uint32_t), 0);
    out->hard = buffer(2 * out->hard_count, sizeof(uint32_t), 0xFF);
    out->creases = buffer(2 * out->crease_count, sizeof(uint32_t), 0xFF);
    out->crease_values = buffer(out->crease_count, sizeof(float), 0xFF);
    out->curve_pairs = buffer(2 * out->curve_count, sizeof(uint32_t), 0xFF);
    out->curve_ids = buffer(out->curve_count, sizeof(uint32_t), 0xFF);
    out->groups = buffer(out->faces, sizeof(uint32_t), 0xFF);
    quorvane_result_copy_positions(result, out->positions);
    quorvane_result_copy_faces(result, out->sizes, out->indices);
    quorvane_result_copy_hard_edges(result, out->hard);
    quorvane_result_copy_creases(result, out->creases, out->crease_values);
    quorvane_result_copy_curve_edges(result, out->curve_pairs, out->curve_ids);
    out->has_groups = quorvane_result_copy_face_groups(result, out->groups);
    for (uint64_t f = 0, corner = 0; f < out->faces; ++f) {
        out->offsets[f] = (uint32_t)corner;
        corner += out->sizes[f] <= out->corners ? out->sizes[f] : 0;
    }
}

static void free_copied(Copied* c) {
    free(c->positions), free(c->sizes), free(c->indices), free(c->offsets), free(c->hard), free(c->creases);
    free(c->crease_values), free(c->curve_pairs), free(c->curve_ids), free(c->groups);
}

static double vertex_z(const Copied* c, uint32_t v) { return c->positions[3 * v + 2]; }

static double face_centroid_z(const Copied* c, uint64_t f) {
    double z = 0;
    for (uint32_t k = 0; k < c->sizes[f]; ++k) z += vertex_z(c, c->indices[c->offsets[f] + k]);
    return z / c->sizes[f];
}

/* 1 when (a, b) is a side of some face of the result. */
static int is_result_edge(const Copied* c, uint32_t a, uint32_t b) {
    for (uint64_t f = 0; f < c->faces; ++f)
        for (uint32_t k = 0; k < c->sizes[f]; ++k) {
            uint32_t u = c->indices[c->offsets[f] + k], w = c->indices[c->offsets[f] + (k + 1) % c->sizes[f]];
            if ((u == a && w == b) || (u == b && w == a)) return 1;
        }
    return 0;
}

/* Checks of every result: triangles whose indices name vertices, positions on
 * the input sphere, and every copied pair a result edge given smaller vertex
 * first. */
static void check_common(const Copied* c, const char* what) {
    char label[256];
    int faces_ok = c->faces > 0 && c->corners == 3 * c->faces, on_surface = c->vertices > 0;
    int hard_ok = 1, crease_ok = 1, curve_ok = 1;
    for (uint64_t f = 0; f < c->faces && faces_ok; ++f) {
        if (c->sizes[f] != 3) faces_ok = 0;
        for (uint32_t k = 0; k < 3 && faces_ok; ++k)
            if (c->indices[3 * f + k] >= c->vertices) faces_ok = 0;
    }
    snprintf(label, sizeof label, "%s: triangles that name result vertices", what);
    check(faces_ok, label);
    for (uint64_t v = 0; v < c->vertices; ++v) {
        const float* p = c->positions + 3 * v;
        const double r = sqrt((double)p[0] * p[0] + (double)p[1] * p[1] + (double)p[2] * p[2]);
        /* the input's flat triangles lie at most 1 - cos(pi / 32) inside */
        if (!(r > 0.99 && r < 1.0001)) on_surface = 0;
    }
    snprintf(label, sizeof label, "%s: every position lies on the input surface", what);
    check(on_surface, label);
    if (!faces_ok) return;
    for (uint64_t i = 0; i < c->hard_count; ++i)
        if (!(c->hard[2 * i] < c->hard[2 * i + 1]) || !is_result_edge(c, c->hard[2 * i], c->hard[2 * i + 1]))
            hard_ok = 0;
    for (uint64_t i = 0; i < c->crease_count; ++i)
        if (!(c->creases[2 * i] < c->creases[2 * i + 1]) ||
            !is_result_edge(c, c->creases[2 * i], c->creases[2 * i + 1]) || !(c->crease_values[i] > 0))
            crease_ok = 0;
    for (uint64_t i = 0; i < c->curve_count; ++i)
        if (!(c->curve_pairs[2 * i] < c->curve_pairs[2 * i + 1]) ||
            !is_result_edge(c, c->curve_pairs[2 * i], c->curve_pairs[2 * i + 1]))
            curve_ok = 0;
    snprintf(label, sizeof label, "%s: hard edges are result edges, smaller vertex first", what);
    check(hard_ok, label);
    snprintf(label, sizeof label, "%s: creases are result edges, smaller vertex first, with positive values", what);
    check(crease_ok, label);
    snprintf(label, sizeof label, "%s: curve edges are result edges, smaller vertex first", what);
    check(curve_ok, label);
}

static const char* const kSettings = "method = triangles\nquads = 300\nadaptivity = 0\nquads_around = 0";

static QuorvaneResult* remesh(const uint32_t* corner_triangles, const uint32_t* corner_map, uint64_t corner_count,
                              const float* weights, const uint32_t* groups, const uint32_t* hard_edges,
                              uint64_t hard_edge_count, const float* curve_points, const uint32_t* points_per_curve,
                              const uint8_t* options, uint64_t curve_count, const float* poles,
                              const uint8_t* valences, uint64_t pole_count, const char* settings) {
    QuorvaneResult* result = quorvane_remesh(
        sphere_positions, kVertices, corner_triangles ? corner_triangles : sphere_triangles, kTriangles, corner_map,
        corner_count, weights, groups, hard_edges, hard_edge_count, curve_points, points_per_curve, options,
        curve_count, poles, valences, pole_count, NULL, settings ? settings : kSettings, NULL, NULL);
    if (!quorvane_result_ok(result)) fprintf(stderr, "  remesh failed: %s\n", quorvane_result_error(result));
    return result;
}

/* A closed curve drawn around the sphere at height z, with the option byte. */
static void latitude_curve(double z, int points, float* out) {
    const double r = sqrt(1 - z * z);
    for (int i = 0; i < points; ++i) {
        out[3 * i] = (float)(r * cos(2 * kPi * (i + 0.5) / points));
        out[3 * i + 1] = (float)(r * sin(2 * kPi * (i + 0.5) / points));
        out[3 * i + 2] = (float)z;
    }
}

/* A smooth curve that is not sharp stays a curve: its edges follow the drawn
 * line and are curve edges of curve 0, none of them hard. Given hard edges
 * along the equator come out as hard edges there, and their curve follows
 * the caller's. */
static void test_curves_and_hard_edges(void) {
    enum { kCurvePoints = 96 };
    float curve[3 * kCurvePoints];
    const uint32_t per_curve[1] = {kCurvePoints};
    const uint8_t closed_unlocked[1] = {1 | 4};
    uint32_t equator[2 * kSegments];
    QuorvaneResult* result;
    Copied c;
    int on_curve = 1, ids = 1, on_equator = 1, sharp_ids = 1, near_curve = 0;

    latitude_curve(0.5, kCurvePoints, curve);
    result = remesh(NULL, NULL, 0, NULL, NULL, NULL, 0, curve, per_curve, closed_unlocked, 1, NULL, NULL, 0, NULL);
    copy_result(result, &c);
    check(quorvane_result_ok(result), "a curve: the run succeeds");
    check_common(&c, "a curve");
    check(c.curve_count >= 16, "a curve: its line comes out as curve edges");
    for (uint64_t i = 0; i < c.curve_count; ++i) {
        if (fabs(vertex_z(&c, c.curve_pairs[2 * i]) - 0.5) > 0.01 ||
            fabs(vertex_z(&c, c.curve_pairs[2 * i + 1]) - 0.5) > 0.01)
            on_curve = 0;
        if (c.curve_ids[i] != 0) ids = 0;
    }
    check(on_curve, "a curve: every curve edge lies on the drawn line");
    check(ids, "a curve: every curve edge names curve 0");
    check(c.hard_count == 0, "a curve that is not sharp on a smooth surface makes no hard edge");
    free_copied(&c);
    quorvane_result_free(result);

    for (int j = 0; j < kSegments; ++j) {
        /* given in both orders, so that the copies' order is the library's */
        uint32_t a = ring_vertex(kRings / 2, j), b = ring_vertex(kRings / 2, j + 1);
        equator[2 * j] = j % 2 ? a : b;
        equator[2 * j + 1] = j % 2 ? b : a;
    }
    result = remesh(NULL, NULL, 0, NULL, NULL, equator, kSegments, curve, per_curve, closed_unlocked, 1, NULL, NULL, 0,
                    NULL);
    copy_result(result, &c);
    check(quorvane_result_ok(result), "given hard edges: the run succeeds");
    check_common(&c, "given hard edges");
    check(c.hard_count >= 16, "given hard edges come out as hard edges");
    for (uint64_t i = 0; i < c.hard_count; ++i)
        if (fabs(vertex_z(&c, c.hard[2 * i])) > 0.01 || fabs(vertex_z(&c, c.hard[2 * i + 1])) > 0.01)
            on_equator = 0;
    check(on_equator, "given hard edges: every hard edge lies on the equator");
    for (uint64_t i = 0; i < c.curve_count; ++i) {
        const int equatorial = fabs(vertex_z(&c, c.curve_pairs[2 * i])) < 0.01;
        if (equatorial && c.curve_ids[i] != 1) sharp_ids = 0;
        if (!equatorial && c.curve_ids[i] != 0) sharp_ids = 0;
        near_curve += !equatorial;
    }
    check(sharp_ids && near_curve > 0,
          "given hard edges: their curve edges name curve 1, after the caller's curve 0");
    free_copied(&c);
    quorvane_result_free(result);
}

/* Face groups painted by hemisphere: every face, the first included, gets the
 * group of its side, and the border comes out along the equator. */
static void test_face_groups(void) {
    uint32_t* groups = malloc(kTriangles * sizeof *groups);
    QuorvaneResult* result;
    Copied c;
    int right = 1;
    for (uint64_t t = 0; t < kTriangles; ++t) groups[t] = input_centroid_z(t) > 0 ? 7 : 3;
    result = remesh(NULL, NULL, 0, NULL, groups, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL);
    copy_result(result, &c);
    check(quorvane_result_ok(result), "face groups: the run succeeds");
    check_common(&c, "face groups");
    check(c.has_groups == 1, "face groups: the copy reports groups");
    for (uint64_t f = 0; f < c.faces; ++f) {
        const double z = face_centroid_z(&c, f);
        const uint32_t want = z > 0 ? 7 : 3;
        if (c.groups[f] != want) {
            if (right) fprintf(stderr, "  face %llu at z %g has group %u\n", (unsigned long long)f, z, c.groups[f]);
            right = 0;
        }
    }
    check(right, "face groups: every face has the group of its hemisphere");
    free_copied(&c);
    quorvane_result_free(result);
    free(groups);
}

/* Painted weights make the painted half denser. */
static void test_painted_weights(void) {
    float weights[kVertices];
    QuorvaneResult* result;
    Copied c;
    uint64_t upper = 0, lower = 0;
    for (int v = 0; v < kVertices; ++v) weights[v] = sphere_positions[3 * v + 2] > 0 ? 1.0f : 0.0f;
    result = remesh(NULL, NULL, 0, weights, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL);
    copy_result(result, &c);
    check(quorvane_result_ok(result), "painted weights: the run succeeds");
    check_common(&c, "painted weights");
    for (uint64_t f = 0; f < c.faces; ++f) {
        const double z = face_centroid_z(&c, f);
        if (z > 0.2) ++upper;
        if (z < -0.2) ++lower;
    }
    check(upper > 2 * lower, "painted weights: the painted hemisphere holds more than twice the faces");
    free_copied(&c);
    quorvane_result_free(result);
}

/* The sphere given through a corner map (every triangle its own three
 * corners) remeshes exactly as the sphere given directly. */
static void test_corner_map(void) {
    uint32_t* corners = malloc(3 * kTriangles * sizeof *corners);
    uint32_t* map = malloc(3 * kTriangles * sizeof *map);
    QuorvaneResult *direct, *mapped;
    Copied a, b;
    for (uint32_t k = 0; k < 3 * kTriangles; ++k) {
        /* corners listed in reverse, so that the map is not the identity */
        corners[k] = 3 * kTriangles - 1 - k;
        map[3 * kTriangles - 1 - k] = sphere_triangles[k];
    }
    direct = remesh(NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL);
    mapped = remesh(corners, map, 3 * kTriangles, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL);
    copy_result(direct, &a);
    copy_result(mapped, &b);
    check(quorvane_result_ok(mapped), "corner map: the run succeeds");
    check_common(&b, "corner map");
    check(a.vertices == b.vertices && a.faces == b.faces &&
              memcmp(a.positions, b.positions, 3 * a.vertices * sizeof(float)) == 0 &&
              memcmp(a.indices, b.indices, a.corners * sizeof(uint32_t)) == 0,
          "corner map: the same result as the mesh given directly");
    free_copied(&a);
    free_copied(&b);
    quorvane_result_free(direct);
    quorvane_result_free(mapped);
    free(corners);
    free(map);
}

/* An isotropic remesh of a sphere is regular: most vertices have six edges. */
static void test_valences(void) {
    QuorvaneResult* result = remesh(NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL);
    Copied c;
    uint32_t* valence;
    uint64_t regular = 0;
    char label[128];
    copy_result(result, &c);
    check_common(&c, "valences");
    valence = buffer(c.vertices, sizeof(uint32_t), 0);
    /* on a closed triangle mesh every corner starts one edge of its vertex
     * and every edge is counted from both ends, once per face */
    if (c.corners == 3 * c.faces)
        for (uint64_t k = 0; k < c.corners; ++k)
            if (c.indices[k] < c.vertices) ++valence[c.indices[k]];
    for (uint64_t v = 0; v < c.vertices; ++v) regular += valence[v] == 6;
    snprintf(label, sizeof label, "valences: %llu of %llu vertices have six edges, at least 70%%",
             (unsigned long long)regular, (unsigned long long)c.vertices);
    check(c.vertices > 0 && regular >= 0.7 * c.vertices, label);
    free(valence);
    free_copied(&c);
    quorvane_result_free(result);
}

/* Poles asked for: every record the result hands out names a triangle of the
 * input, weights that sum to one and rebuild its point, a valence of 3 or 5,
 * and either the caller's pole it answers or -1. */
static void test_poles(void) {
    static const float asked[6] = {0, 0, 1, 1, 0, 0};
    static const uint8_t valences[2] = {3, 5};
    QuorvaneResult* result =
        remesh(NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, asked, valences, 2, NULL);
    uint64_t n = quorvane_result_pole_count(result);
    uint32_t* triangles = buffer(n, sizeof(uint32_t), 0xFF);
    float* weights = buffer(3 * n, sizeof(float), 0xFF);
    float* points = buffer(3 * n, sizeof(float), 0xFF);
    uint8_t* kinds = buffer(n, 1, 0xFF);
    int32_t* answers = buffer(n, sizeof(int32_t), 0x7F);
    int records_ok = 1;
    check(quorvane_result_ok(result), "poles: the run succeeds");
    quorvane_result_copy_poles(result, triangles, weights, points, kinds, answers);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t* tri = sphere_triangles + 3 * (triangles[i] < kTriangles ? triangles[i] : 0);
        double sum = weights[3 * i] + weights[3 * i + 1] + weights[3 * i + 2];
        double gap = 0;
        for (int k = 0; k < 3; ++k) {
            double rebuilt = 0;
            for (int c = 0; c < 3; ++c) rebuilt += weights[3 * i + c] * sphere_positions[3 * tri[c] + k];
            gap = fmax(gap, fabs(rebuilt - points[3 * i + k]));
        }
        if (triangles[i] >= kTriangles || fabs(sum - 1) > 1e-4 || gap > 1e-4 || (kinds[i] != 3 && kinds[i] != 5) ||
            answers[i] < -1 || answers[i] >= 2)
            records_ok = 0;
    }
    check(records_ok, "poles: every record is a point of the input with a valence and an answer");
    free(triangles), free(weights), free(points), free(kinds), free(answers);
    quorvane_result_free(result);
}

int main(void) {
    make_sphere();
    test_curves_and_hard_edges();
    test_face_groups();
    test_painted_weights();
    test_corner_map();
    test_valences();
    test_poles();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
