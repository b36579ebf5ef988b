/* The hard-edge functions through the public header only: the cube's edges
 * for every method, in the caller's numbering and through a corner map, the
 * finder asked again after a refused question, the refusals with their texts,
 * and null handles. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"

/* A unit cube: 8 vertices, 12 outward triangles. */
static const float kCubePositions[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
/* Each two triangles in a row make one face. The mesh has 18 edges: the cube's 12, where faces
   meet at 90 degrees, and 6 diagonals inside flat faces, such as 0-2. With a crease angle of 30
   the tests expect the first 12 and no diagonal. */
static const uint32_t kCubeTriangles[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                            2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};

/* Whether `pairs` (count of them) are exactly the 12 edges of the cube whose
 * positions are `positions` (vertex v of the cube at index map[v]): every
 * pair joins two corners that differ in one coordinate, and no edge repeats. */
static int are_cube_edges(const uint32_t* pairs, uint64_t count, const float* positions, uint64_t vertex_count) {
    /* The slot is corner_a * 8 + corner_b with both numbers in 0 to 7, so no index exceeds 63. */
    int seen[64];
    uint64_t i;
    memset(seen, 0, sizeof seen);
    /* A cube has just 12 edges, so 12 pairs that are edges and do not repeat must be the full set. */
    if (count != 12) return 0;
    for (i = 0; i < count; ++i) {
        uint32_t a = pairs[2 * i], b = pairs[2 * i + 1];
        int corner_a = 0, corner_b = 0, differ = 0, k;
        /* This has to come before the positions are read, because the indices are the very thing
           under test. */
        if (a >= vertex_count || b >= vertex_count) return 0;
        for (k = 0; k < 3; ++k) {
            /* Corners are numbered by position instead of index, so the test works for whatever
               order the vertices are stored in. Bit k stands for coordinate k: the point (1, 1, 0)
               becomes 1 + 2 = 3. */
            int ca = positions[3 * a + k] > 0.5f, cb = positions[3 * b + k] > 0.5f;
            corner_a |= ca << k;
            corner_b |= cb << k;
            differ += ca != cb;
        }
        /* A face diagonal differs in two coordinates, and a pair naming one vertex twice differs
           in none; both are rejected here. */
        if (differ != 1) return 0;
        /* Putting the smaller number first makes (a, b) and (b, a) use the same slot, so an edge
           given in both directions counts as a repeat. */
        if (corner_a > corner_b) {
            int t = corner_a;
            corner_a = corner_b;
            corner_b = t;
        }
        /* The old count is tested before it is raised. Vertices 5 and 6 are corners 5 and 7, slot
           47: the first visit reads 0 and goes on, a second reads 1 and fails. */
        if (seen[corner_a * 8 + corner_b]++) return 0;
    }
    return 1;
}

static const char* const kMethods[] = {"quad-layout", "integer-grid", "instant-meshes", "triangles"};

/* Makes three checks on one answer, or two when the kept count is too large to copy. The handle
   stays with the caller, who frees it afterwards. */
static void check_cube_answer(QuorvaneHardEdges* edges, const float* positions, uint64_t vertex_count,
                              const char* what) {
    char label[256];
    uint32_t pairs[64];
    uint64_t kept = quorvane_hard_edges_kept_count(edges);
    /* The error text goes into the label, so a failed check prints the library's own reason. */
    snprintf(label, sizeof label, "%s: answered (%s)", what, quorvane_hard_edges_error(edges));
    check(quorvane_hard_edges_ok(edges) == 1 && strcmp(quorvane_hard_edges_error(edges), "") == 0, label);
    snprintf(label, sizeof label, "%s: 12 kept edges (got %llu), none left out", what, (unsigned long long)kept);
    check(kept == 12 && quorvane_hard_edges_left_out_count(edges) == 0, label);
    /* The buffer holds 32 pairs of two indices. A larger count has already failed the check above,
       so returning here hides nothing. */
    if (kept > 32) return;
    quorvane_hard_edges_copy_kept(edges, pairs);
    snprintf(label, sizeof label, "%s: the kept edges are the cube's edges", what);
    check(are_cube_edges(pairs, kept, positions, vertex_count), label);
}

/* Asks for the cube's edges in three ways per method: from a finder, from the same finder again,
   and through the one-call form. A single finder serves the four methods, so an answer that
   depended on an earlier method's question would show up. */
static void test_cube_for_every_method(void) {
    char settings[128];
    char what[128];
    size_t m;
    QuorvaneHardEdgeFinder* finder = quorvane_hard_edge_finder(kCubePositions, 8, kCubeTriangles, 12, NULL, 0);
    check(quorvane_hard_edge_finder_ok(finder) == 1, "the cube makes a finder");
    check_text(quorvane_hard_edge_finder_error(finder), "", "a finder's error is empty after success");
    for (m = 0; m < sizeof kMethods / sizeof kMethods[0]; ++m) {
        QuorvaneHardEdges* edges;
        snprintf(settings, sizeof settings, "crease_angle = 30\nmethod = %s", kMethods[m]);
        snprintf(what, sizeof what, "finder, %s", kMethods[m]);
        edges = quorvane_hard_edge_finder_find(finder, NULL, NULL, settings);
        check_cube_answer(edges, kCubePositions, 8, what);
        quorvane_hard_edges_free(edges);
        /* The same question again reuses the caches and answers the same. */
        snprintf(what, sizeof what, "finder asked again, %s", kMethods[m]);
        edges = quorvane_hard_edge_finder_find(finder, NULL, NULL, settings);
        check_cube_answer(edges, kCubePositions, 8, what);
        quorvane_hard_edges_free(edges);

        snprintf(what, sizeof what, "one call, %s", kMethods[m]);
        edges = quorvane_hard_edges(kCubePositions, 8, kCubeTriangles, 12, NULL, 0, NULL, NULL, settings);
        check_cube_answer(edges, kCubePositions, 8, what);
        quorvane_hard_edges_free(edges);
    }
    /* The finder must outlive the loop, since the questions of the later methods still go to it. */
    quorvane_hard_edge_finder_free(finder);
}

/* The cube with its vertices stored in reverse order behind a corner map:
 * the answer names the caller's vertices. */
static void test_corner_map(void) {
    float positions[24];
    uint32_t map[36];
    uint32_t corners[36];
    int v, c;
    QuorvaneHardEdges* edges;
    /* Cube vertex v moves to slot 7 - v, so vertex 1 at (1, 0, 0) is stored in slot 6. */
    for (v = 0; v < 8; ++v) memcpy(&positions[3 * (7 - v)], &kCubePositions[3 * v], 3 * sizeof(float));
    for (c = 0; c < 36; ++c) {
        corners[c] = (uint32_t)c;
        /* The triangles name 36 separate corners, and the map leads from a corner to its vertex.
           Corner 1 was cube vertex 2, now stored in slot 5, so map[1] is 5. */
        map[c] = 7 - kCubeTriangles[c];
    }
    edges = quorvane_hard_edges(positions, 8, corners, 12, map, 36, NULL, NULL, "crease_angle = 30");
    /* Checked against the reversed positions with a vertex count of 8, so an answer in corner
       numbers of 8 and above would fail. */
    check_cube_answer(edges, positions, 8, "corner map, quad-layout");
    quorvane_hard_edges_free(edges);
}

/* A refusal still hands back a handle that carries the error text and has to be freed. The first
   finder is kept through three refused questions to show that they leave it usable. */
static void test_refusals(void) {
    /* With 8 vertices the valid indices are 0 to 7, so 8 is the first one out of range. */
    static const uint32_t far_vertex[3] = {0, 1, 8};
    static const float weights[8] = {0, 0.5f, 1, 0, 0, 1, 0.5f, 0};
    QuorvaneHardEdgeFinder* finder = quorvane_hard_edge_finder(kCubePositions, 8, kCubeTriangles, 12, NULL, 0);
    QuorvaneHardEdges* edges;

    edges = quorvane_hard_edge_finder_find(finder, NULL, NULL, "method = triangles\nquads = 0");
    check_text(quorvane_hard_edges_error(edges), "invalid parameters: target count is zero",
               "a triangles question with a count of 0");
    check(quorvane_hard_edges_ok(edges) == 0 && quorvane_hard_edges_kept_count(edges) == 0 &&
              quorvane_hard_edges_left_out_count(edges) == 0,
          "a refused question has no edges");
    quorvane_hard_edges_free(edges);

    edges = quorvane_hard_edge_finder_find(finder, NULL, NULL, "no_such_key = 1");
    /* Only the start of the text is compared, so the wording after the line number may change
       without breaking this test. */
    check(starts_with(quorvane_hard_edges_error(edges), "parse error at line 1: "),
          "a key outside the table is a parse error");
    quorvane_hard_edges_free(edges);

    edges = quorvane_hard_edge_finder_find(finder, NULL, "no-such-preset", NULL);
    check(starts_with(quorvane_hard_edges_error(edges), "invalid parameters: "), "an unknown preset is refused");
    quorvane_hard_edges_free(edges);

    /* The finder stays usable after refused questions, with weights too. */
    edges = quorvane_hard_edge_finder_find(finder, weights, NULL, "crease_angle = 30");
    check_cube_answer(edges, kCubePositions, 8, "finder after refusals, with weights");
    quorvane_hard_edges_free(edges);
    quorvane_hard_edge_finder_free(finder);

    finder = quorvane_hard_edge_finder(kCubePositions, 8, far_vertex, 1, NULL, 0);
    check(quorvane_hard_edge_finder_ok(finder) == 0, "a finder refuses a vertex out of range");
    check_text(quorvane_hard_edge_finder_error(finder), "a triangle names vertex 8, of 8 vertices",
               "the reader's text of a finder");
    /* The settings are null here, so the mesh error can only come from the finder itself. */
    edges = quorvane_hard_edge_finder_find(finder, NULL, NULL, NULL);
    check_text(quorvane_hard_edges_error(edges), "a triangle names vertex 8, of 8 vertices",
               "asking a failed finder repeats its text");
    quorvane_hard_edges_free(edges);
    quorvane_hard_edge_finder_free(finder);

    finder = quorvane_hard_edge_finder(NULL, 8, kCubeTriangles, 12, NULL, 0);
    check_text(quorvane_hard_edge_finder_error(finder), "the mesh arrays are missing", "a finder without positions");
    quorvane_hard_edge_finder_free(finder);

    /* Mesh and settings are both bad on purpose: the text that comes back shows which is read
       first. */
    edges = quorvane_hard_edges(kCubePositions, 8, far_vertex, 1, NULL, 0, NULL, NULL, "no_such_key = 1");
    check_text(quorvane_hard_edges_error(edges), "a triangle names vertex 8, of 8 vertices",
               "the one-call form reads the mesh before the settings");
    quorvane_hard_edges_free(edges);
}

static void test_null_handles(void) {
    /* The sevens are markers: a copy that wrote something would be seen by the check after the
       calls. */
    uint32_t pairs[4] = {7, 7, 7, 7};
    QuorvaneHardEdges* edges = quorvane_hard_edge_finder_find(NULL, NULL, NULL, NULL);
    check(edges != NULL, "asking a null finder still gives a handle");
    check_text(quorvane_hard_edges_error(edges), "no mesh", "asking a null finder");
    check(quorvane_hard_edges_ok(edges) == 0 && quorvane_hard_edges_kept_count(edges) == 0 &&
              quorvane_hard_edges_left_out_count(edges) == 0,
          "the answer for a null finder has no edges");
    quorvane_hard_edges_free(edges);

    check(quorvane_hard_edge_finder_ok(NULL) == 0, "finder_ok(null)");
    check_text(quorvane_hard_edge_finder_error(NULL), "no mesh", "finder_error(null)");
    quorvane_hard_edge_finder_free(NULL);
    check(quorvane_hard_edges_ok(NULL) == 0, "hard_edges_ok(null)");
    /* This text differs from the "no mesh" given by a real handle that came from a null finder. */
    check_text(quorvane_hard_edges_error(NULL), "no hard edges", "hard_edges_error(null)");
    check(quorvane_hard_edges_kept_count(NULL) == 0 && quorvane_hard_edges_left_out_count(NULL) == 0,
          "counts of null are 0");
    quorvane_hard_edges_copy_kept(NULL, pairs);
    quorvane_hard_edges_copy_left_out(NULL, pairs);
    check(pairs[0] == 7 && pairs[3] == 7, "copies from null write nothing");
    /* Freeing null has no result to check; the test passes by getting past the call. */
    quorvane_hard_edges_free(NULL);
}

int main(void) {
    test_cube_for_every_method();
    test_corner_map();
    test_refusals();
    test_null_handles();
    printf("%d passed, %d failed\n", passed, failed);
    /* The count itself would be a poor exit status: POSIX systems keep its low eight bits, so 256
       failures would look like success. */
    return failed == 0 ? 0 : 1;
}
