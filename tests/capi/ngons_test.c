/* N-gon output through the public header: flat regions put back as polygons,
 * flat faces merged, and what the copy functions hand out for them. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"
#include "obj_mesh.h"

/* Remeshes a cube, a capped cylinder and the fandisk mesh with faces = ngons, then checks the
   counts, flatness and edge topology of what each result hands out. copy_result turns a result
   into plain arrays, and side_keys sorts the face sides so that uses_of and a scan in test_fandisk
   can count the faces on an edge. With --digest, main prints just a hash of the cylinder's result;
   otherwise it runs the tests, one of which starts the same program again in that mode and
   compares the two hashes. The exit status is 0 only when no check failed. */
static const float kCubePositions[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
/* Consecutive pairs of triangles share the diagonal of one cube side, as 0, 2, 1 and 0, 3, 2 share
   0-2, so merging flat neighbours should leave six quads. */
static const uint32_t kCubeTriangles[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                            2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};

/* Everything a result hands out, copied. */
typedef struct {
    uint64_t vertices, faces, corners, hard_edges, creases;
    float* positions;
    uint32_t* sizes;
    uint32_t* indices;
    uint64_t* offsets; /* first corner of each face */
    uint32_t* hard;
    uint32_t* crease_pairs;
    float* crease_values;
} Copied;

/* The counts are read first because they size the buffers. The arrays belong to the caller, who
   releases them with free_copied, separately from the result itself. */
static Copied copy_result(const QuorvaneResult* result) {
    Copied c;
    c.vertices = quorvane_result_vertex_count(result);
    c.faces = quorvane_result_face_count(result);
    c.corners = quorvane_result_corner_count(result);
    c.hard_edges = quorvane_result_hard_edge_count(result);
    c.creases = quorvane_result_crease_count(result);
    /* The extra element in each of these allocations keeps the size above zero when a count is 0,
       where malloc may return NULL. */
    c.positions = malloc((3 * c.vertices + 1) * sizeof *c.positions);
    c.sizes = malloc((c.faces + 1) * sizeof *c.sizes);
    c.indices = malloc((c.corners + 1) * sizeof *c.indices);
    c.offsets = malloc((c.faces + 1) * sizeof *c.offsets);
    c.hard = malloc((2 * c.hard_edges + 1) * sizeof *c.hard);
    c.crease_pairs = malloc((2 * c.creases + 1) * sizeof *c.crease_pairs);
    c.crease_values = malloc((c.creases + 1) * sizeof *c.crease_values);
    quorvane_result_copy_positions(result, c.positions);
    quorvane_result_copy_faces(result, c.sizes, c.indices);
    quorvane_result_copy_hard_edges(result, c.hard);
    quorvane_result_copy_creases(result, c.crease_pairs, c.crease_values);
    /* A running sum with one entry more than there are faces: sizes 4 and 6 give offsets 0, 4 and
       10, the last being the corner total. */
    c.offsets[0] = 0;
    for (uint64_t f = 0; f < c.faces; ++f) c.offsets[f + 1] = c.offsets[f] + c.sizes[f];
    return c;
}

static void free_copied(Copied* c) {
    free(c->positions);
    free(c->sizes);
    free(c->indices);
    free(c->offsets);
    free(c->hard);
    free(c->crease_pairs);
    free(c->crease_values);
}

static int compare_u64(const void* a, const void* b) {
    uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
    /* Compares instead of subtracting, since a 64-bit difference would not fit the int that qsort
       expects. */
    return x < y ? -1 : x > y;
}

/* The sorted undirected side keys of every face; the caller frees them. */
static uint64_t* side_keys(const Copied* c) {
    uint64_t* keys = malloc((c->corners + 1) * sizeof *keys);
    uint64_t k = 0;
    for (uint64_t f = 0; f < c->faces; ++f)
        for (uint64_t i = 0; i < c->sizes[f]; ++i) {
            uint64_t a = c->indices[c->offsets[f] + i];
            /* The modulo joins the last corner back to the first, so a face gives as many sides as
               it has corners and k ends at c->corners. */
            uint64_t b = c->indices[c->offsets[f] + (i + 1) % c->sizes[f]];
            /* The smaller index goes into the high half, so sides 3 to 7 and 7 to 3 both become (3
               << 32) | 7. The indices are held in 64 bits because shifting a 32-bit value by 32 is
               undefined. */
            keys[k++] = a < b ? (a << 32) | b : (b << 32) | a;
        }
    qsort(keys, k, sizeof *keys, compare_u64);
    return keys;
}

/* Counts how many face sides run along edge a-b, in either direction. The keys must be sorted as
   side_keys leaves them: a binary search finds the first match and the loop after it counts the
   run. With keys 2, 5, 5, 9 and key 5, lo stops at 1 and the answer is 2; an absent edge gives 0. */
static uint64_t uses_of(const uint64_t* keys, uint64_t count, uint32_t a, uint32_t b) {
    uint64_t key = a < b ? ((uint64_t)a << 32) | b : ((uint64_t)b << 32) | a;
    uint64_t lo = 0, hi = count, n = 0;
    while (lo < hi) {
        uint64_t mid = (lo + hi) / 2;
        if (keys[mid] < key) lo = mid + 1; else hi = mid;
    }
    while (lo + n < count && keys[lo + n] == key) ++n;
    return n;
}

/* The twelve cube edges bend by 90 degrees, far beyond the crease_angle of 30, while the six
   diagonals lie in flat sides. Hence the expected 12 hard edges, 12 creases and 6 merged faces. */
static void test_cube(void) {
    char value[64];
    Copied c;
    int all_quads = 1, all_full = 1;
    QuorvaneResult* result = quorvane_remesh(kCubePositions, 8, kCubeTriangles, 12, NULL, 0, NULL, NULL, NULL, 0,
                                             NULL, NULL, NULL, 0, NULL, NULL, 0, NULL,
                                             "faces = ngons\ncrease_angle = 30", NULL, NULL);
    check(quorvane_result_ok(result) == 1, "cube: an n-gon remesh succeeds");
    if (!quorvane_result_ok(result)) fprintf(stderr, "  %s\n", quorvane_result_error(result));
    c = copy_result(result);
    check(c.vertices == 8 && c.faces == 6 && c.corners == 24, "cube: 8 vertices and 6 faces");
    for (uint64_t f = 0; f < c.faces; ++f) all_quads = all_quads && c.sizes[f] == 4;
    check(all_quads, "cube: every face a quad");
    check(c.hard_edges == 12, "cube: 12 hard edges");
    check(c.creases == 12, "cube: 12 creases");
    for (uint64_t i = 0; i < c.creases; ++i) all_full = all_full && c.crease_values[i] == 1.0f;
    check(all_full, "cube: every crease is 1");
    report_value(quorvane_result_report(result), "merged_faces", value, sizeof value);
    check_text(value, "6", "cube: merged_faces = 6");
    /* c.sizes serves as a scratch buffer here. That must come after the quad check above, which
       still needs the real sizes. */
    check(quorvane_result_copy_face_groups(result, c.sizes) == 0, "cube: no face groups without them");
    free_copied(&c);
    quorvane_result_free(result);
}

/* fandisk with n-gon output: its flat regions come back as polygons, each
 * planar within the distance tolerance, the surface stays closed and
 * manifold, and every hard edge is an edge between two faces. */
static void test_fandisk(const char* settings) {
    char label[256], value[64];
    ObjMesh mesh;
    QuorvaneResult* result;
    Copied c;
    uint64_t* keys;
    uint64_t ngons = 0, off_plane = 0, loose_hard = 0, bad_edges = 0, partial_creases = 0;
    /* Starting from infinities lets the first vertex set both bounds. */
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    double diagonal = 0, tolerance;
    if (!load_obj("fandisk", &mesh)) {
        check(0, "fandisk loads");
        return;
    }
    result = quorvane_remesh(mesh.positions, mesh.vertices, mesh.triangles, mesh.triangle_count, NULL, 0, NULL,
                             NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, settings, NULL, NULL);
    snprintf(label, sizeof label, "fandisk (%s): the run succeeds", settings);
    check(quorvane_result_ok(result) == 1, label);
    if (!quorvane_result_ok(result)) fprintf(stderr, "  %s\n", quorvane_result_error(result));
    c = copy_result(result);
    keys = side_keys(&c);
    for (uint64_t v = 0; v < c.vertices; ++v)
        for (int k = 0; k < 3; ++k) {
            low[k] = fminf(low[k], c.positions[3 * v + k]);
            high[k] = fmaxf(high[k], c.positions[3 * v + k]);
        }
    /* Up to this point diagonal holds the squared length of the bounding box diagonal; the root is
       taken in the next statement. */
    for (int k = 0; k < 3; ++k) diagonal += (double)(high[k] - low[k]) * (high[k] - low[k]);
    /* the merge's tolerance, with room for the fit of a plane other than its own */
    tolerance = 2e-4 * sqrt(diagonal);

    for (uint64_t f = 0; f < c.faces; ++f) {
        const uint32_t* face = c.indices + c.offsets[f];
        double n[3] = {0, 0, 0}, centre[3] = {0, 0, 0}, length, worst = 0;
        /* Just the polygons of more than four corners are counted and measured for flatness;
           triangles and quads are passed over. */
        if (c.sizes[f] <= 4) continue;
        ++ngons;
        for (uint32_t i = 0; i < c.sizes[f]; ++i) {
            const float* p = c.positions + 3 * face[i];
            const float* q = c.positions + 3 * face[(i + 1) % c.sizes[f]];
            /* Newell's method: summing over all sides gives a normal that doesn't hang on any
               three corners and also works for a concave outline. Its length is twice the area, so
               a counter-clockwise unit square in the xy plane gives (0, 0, 2). */
            n[0] += (double)(p[1] - q[1]) * (p[2] + q[2]);
            n[1] += (double)(p[2] - q[2]) * (p[0] + q[0]);
            n[2] += (double)(p[0] - q[0]) * (p[1] + q[1]);
            for (int k = 0; k < 3; ++k) centre[k] += p[k] / (double)c.sizes[f];
        }
        length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (uint32_t i = 0; i < c.sizes[f]; ++i) {
            const float* p = c.positions + 3 * face[i];
            /* Distance of the corner from the plane through the centroid; dividing by length makes
               up for the normal not being of unit length. */
            double d = fabs(((p[0] - centre[0]) * n[0] + (p[1] - centre[1]) * n[1] + (p[2] - centre[2]) * n[2]) /
                            length);
            if (d > worst) worst = d;
        }
        if (!(worst <= tolerance)) ++off_plane;
    }
    /* Equal keys are adjacent after sorting, so the length of a run is the number of face sides on
       that edge. On a closed manifold each run is 2 long; keys 5, 5, 8, 8, 8 would give one bad
       edge. */
    for (uint64_t i = 0; i < c.corners;) {
        uint64_t j = i;
        while (j < c.corners && keys[j] == keys[i]) ++j;
        if (j - i != 2) ++bad_edges;
        i = j;
    }
    for (uint64_t e = 0; e < c.hard_edges; ++e)
        if (uses_of(keys, c.corners, c.hard[2 * e], c.hard[2 * e + 1]) != 2) ++loose_hard;
    /* Written as a negated range test so that a NaN crease value is counted as bad too. */
    for (uint64_t e = 0; e < c.creases; ++e)
        if (!(c.crease_values[e] > 0.0f && c.crease_values[e] <= 1.0f)) ++partial_creases;

    snprintf(label, sizeof label, "fandisk (%s): %llu polygons of more than four corners", settings,
             (unsigned long long)ngons);
    check(ngons >= 5, label);
    snprintf(label, sizeof label, "fandisk (%s): %llu polygons off their plane", settings,
             (unsigned long long)off_plane);
    check(off_plane == 0, label);
    snprintf(label, sizeof label, "fandisk (%s): %llu edges not between two faces", settings,
             (unsigned long long)bad_edges);
    check(bad_edges == 0, label);
    snprintf(label, sizeof label, "fandisk (%s): %llu hard edges, %llu not between two faces", settings,
             (unsigned long long)c.hard_edges, (unsigned long long)loose_hard);
    /* Requiring at least one hard edge keeps the check from passing on an empty list. */
    check(c.hard_edges > 0 && loose_hard == 0, label);
    check(partial_creases == 0, "fandisk: crease values in (0, 1]");
    report_value(quorvane_result_report(result), "merged_faces", value, sizeof value);
    snprintf(label, sizeof label, "fandisk (%s): merged_faces = %s counts the polygons", settings, value);
    /* At least, not equal: merged faces can have four corners and so be missing from ngons, as on
       the cube, where six are merged and none has more than four. */
    check(strtoull(value, NULL, 10) >= ngons, label);
    free(keys);
    free_copied(&c);
    quorvane_result_free(result);
    free_obj(&mesh);
}

/* Progress callback that counts its calls in the int behind user and answers 1, which asks the run
   to stop. */
static int32_t stop_at_once(const char* stage, void* user) {
    (void)stage;
    ++*(int*)user;
    return 1;
}

/* The call count shows that the run asks no further once it has been told to stop, and the error
   text shows that the stop is reported as such. */
static void test_stop(void) {
    ObjMesh mesh;
    int calls = 0;
    QuorvaneResult* result;
    if (!load_obj("fandisk", &mesh)) {
        check(0, "fandisk loads");
        return;
    }
    result = quorvane_remesh(mesh.positions, mesh.vertices, mesh.triangles, mesh.triangle_count, NULL, 0, NULL,
                             NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, "faces = ngons", stop_at_once,
                             &calls);
    check_text(quorvane_result_error(result), "stopped on request", "n-gon output: a callback answering 1 stops");
    check(calls == 1, "n-gon output: the callback is asked once");
    quorvane_result_free(result);
    free_obj(&mesh);
}

/* A closed cylinder of radius 1 and height 2, 24 vertices round, 6 rings, its
 * ends closed by fans: the flat ends are regions, the side is remeshed. */
static void make_can(float* positions, uint32_t* triangles) {
    const int around = 24, rings = 6;
    uint32_t t = 0;
    /* Runs to rings inclusive, since 6 bands need 7 loops of vertices. */
    for (int j = 0; j <= rings; ++j)
        for (int i = 0; i < around; ++i) {
            double a = 2.0 * 3.14159265358979323846 * i / around;
            float* p = positions + 3 * (j * around + i);
            p[0] = (float)cos(a);
            p[1] = (float)sin(a);
            p[2] = (float)(2.0 * j / rings);
        }
    /* Vertices 168 and 169, right after the 7 * 24 loop vertices, are the centres of the bottom
       and top fans. */
    positions[3 * 168 + 0] = 0, positions[3 * 168 + 1] = 0, positions[3 * 168 + 2] = 0;
    positions[3 * 169 + 0] = 0, positions[3 * 169 + 1] = 0, positions[3 * 169 + 2] = 2;
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < around; ++i) {
            /* The modulo closes the seam: for j = 0 and i = 23, a is 23, b is 0, c is 47 and d is
               24. */
            uint32_t a = j * around + i, b = j * around + (i + 1) % around;
            uint32_t c = a + around, d = b + around;
            uint32_t tri[6] = {a, b, d, a, d, c};
            memcpy(triangles + 3 * t, tri, sizeof tri);
            t += 2;
        }
    for (int i = 0; i < around; ++i) {
        uint32_t a = i, b = (i + 1) % around;
        /* The bottom fan runs b to a where the side runs a to b, and the top fan is likewise
           opposite to the side, so the whole surface is consistently oriented. */
        uint32_t tri[6] = {168, b, a, 169, rings * around + a, rings * around + b};
        memcpy(triangles + 3 * t, tri, sizeof tri);
        t += 2;
    }
}

/* FNV-1a over everything the result hands out. */
static uint64_t can_digest(void) {
    static float positions[3 * 170];
    static uint32_t triangles[3 * 336];
    uint64_t h = 1469598103934665603ull;
    Copied c;
    QuorvaneResult* result;
    make_can(positions, triangles);
    result = quorvane_remesh(positions, 170, triangles, 336, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL,
                             NULL, 0, NULL, "faces = ngons\nmethod = triangles\nquads = 300", NULL, NULL);
    if (!quorvane_result_ok(result)) {
        quorvane_result_free(result);
        return 0;
    }
    c = copy_result(result);
/* Works on raw bytes, so even a difference in the last bit of a float counts. The multiplication
   wraps modulo 2^64, which is well defined for unsigned integers. The offsets are left out because
   they follow from the sizes. */
#define QV_HASH(ptr, bytes)                                                 \
    for (size_t i_ = 0; i_ < (size_t)(bytes); ++i_) {                         \
        h ^= ((const unsigned char*)(ptr))[i_];                              \
        h *= 1099511628211ull;                                               \
    }
    QV_HASH(c.positions, 3 * c.vertices * sizeof(float));
    QV_HASH(c.sizes, c.faces * sizeof(uint32_t));
    QV_HASH(c.indices, c.corners * sizeof(uint32_t));
    QV_HASH(c.hard, 2 * c.hard_edges * sizeof(uint32_t));
    QV_HASH(c.crease_pairs, 2 * c.creases * sizeof(uint32_t));
    QV_HASH(c.crease_values, c.creases * sizeof(float));
#undef QV_HASH
    {
        int ngons = 0;
        for (uint64_t f = 0; f < c.faces; ++f) ngons += c.sizes[f] > 4;
        if (ngons < 2) h = 0; /* both flat ends must come back as polygons */
    }
    free_copied(&c);
    quorvane_result_free(result);
    return h;
}

/* The same result in this process and in a second one started from it. */
static void test_two_processes(const char* self) {
    char command[1200], line[64] = "";
    uint64_t here = can_digest(), there = 0;
    FILE* child;
    check(here != 0, "can: an n-gon remesh with both flat ends as polygons");
    /* The path is put between single quotes for the shell, so one that contains a quote can't be
       passed this way. The length limit leaves room in command for the quotes and the option. In
       both cases the comparison is skipped. */
    if (strlen(self) > 1000 || strchr(self, '\'') != NULL) return;
    snprintf(command, sizeof command, "'%s' --digest", self);
    child = popen(command, "r");
    if (child == NULL) {
        check(0, "can: the second process starts");
        return;
    }
    /* Base 16 matches the %llx that main prints. If the child prints nothing, there stays 0 and
       can't equal a nonzero hash. */
    if (fgets(line, sizeof line, child) != NULL) there = strtoull(line, NULL, 16);
    pclose(child);
    check(here == there, "can: the same result in a second process");
}

int main(int argc, char** argv) {
    /* Handled before any test, because the parent reads only the first line of output and because
       running the tests here would start yet another process. */
    if (argc > 1 && strcmp(argv[1], "--digest") == 0) {
        printf("%llx\n", (unsigned long long)can_digest());
        return 0;
    }
    test_cube();
    test_stop();
    test_two_processes(argv[0]);
    test_fandisk("faces = ngons");
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
