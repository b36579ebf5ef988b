/* The reflection repair through the public header: its argument errors, null
 * and failed handles, the repair of a mesh without faults (byte for byte the
 * input), a lifted pentagon corner flattened within the move limit, and a
 * crease proposed on a sharp edge. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"

/* A regular pentagon of radius 1 with corner 0 lifted by `lift`. */
static void pentagon(float* p, float lift) {
    /* Corner i sits at 72 * i degrees, so corner 0 is (1, 0, lift) and corner 1 about (0.309,
       0.951, 0). With a lift of 0 all five lie in the plane z = 0. */
    for (int i = 0; i < 5; ++i) {
        p[3 * i] = (float)cos(2.0 * 3.14159265358979323846 * i / 5.0);
        p[3 * i + 1] = (float)sin(2.0 * 3.14159265358979323846 * i / 5.0);
        p[3 * i + 2] = i == 0 ? lift : 0.0f;
    }
}

static const uint32_t pentagon_size[1] = {5};
static const uint32_t pentagon_corners[5] = {0, 1, 2, 3, 4};

/* The face list and the step fraction are the two knobs these tests turn. The other numeric
   options stay at -1, which is not read as zero: a step of -1 must move the lifted corner, while a
   step of 0.0 must not. */
static QuorvaneReflectionRepair* repair_pentagon(const float* p, const uint32_t* faces, uint64_t count,
                                                 double step) {
    return quorvane_reflection_repair(p, 5, pentagon_size, 1, pentagon_corners, 5, NULL, NULL, 0, faces, count, -1,
                                      -1, -1, step, -1);
}

static void test_errors_and_null(void) {
    float p[15];
    const uint32_t face_one[1] = {1};
    const uint32_t sizes[1] = {5};
    /* The 7s are markers: a call that should write nothing has to leave them in place, and they
       must last down to the null handle's score check at the end of this function. */
    uint32_t counts[6] = {7, 7, 7, 7, 7, 7};
    double worst[6] = {7, 7, 7, 7, 7, 7};
    QuorvaneReflectionRepair* r;
    pentagon(p, 0.0f);
    r = repair_pentagon(p, NULL, 3, -1);
    check_text(quorvane_repair_error(r), "the faces to repair are missing", "a null face list with a count");
    check(!quorvane_repair_ok(r) && quorvane_repair_vertex_count(r) == 0, "a failed repair has no outcome");
    check(quorvane_repair_copy_score(r, 0, counts, worst, NULL) == 0 && counts[0] == 7 && worst[0] == 7,
          "a failed repair's score writes nothing");
    quorvane_repair_free(r);
    /* The mesh has one face, number 0, so 1 is the smallest index out of range. */
    r = repair_pentagon(p, face_one, 1, -1);
    check_text(quorvane_repair_error(r), "face 1 is named, of 1 faces", "a face index at the face count");
    quorvane_repair_free(r);
    /* The size list asks for 5 corners but the corner count says 4. The array itself holds 5, so
       only the two counts disagree. */
    r = quorvane_reflection_repair(p, 5, sizes, 1, pentagon_corners, 4, NULL, NULL, 0, NULL, 0, -1, -1, -1, -1, -1);
    check_text(quorvane_repair_error(r), "the faces have 5 corners in all, and 4 are given",
               "the repair reads the mesh first");
    quorvane_repair_free(r);

    check(!quorvane_repair_ok(NULL), "null is not ok");
    check_text(quorvane_repair_error(NULL), "no reflection repair", "null error text");
    check(quorvane_repair_vertex_count(NULL) == 0 && quorvane_repair_moved_count(NULL) == 0 &&
              quorvane_repair_left_count(NULL) == 0 && quorvane_repair_crease_count(NULL) == 0 &&
              quorvane_repair_repair_count(NULL, NULL) == 0 && quorvane_repair_largest_displacement(NULL, NULL) == 0,
          "null counts and values are 0");
    check(quorvane_repair_copy_score(NULL, 0, counts, NULL, NULL) == 0 && counts[0] == 7, "null score writes nothing");
    quorvane_repair_free(NULL);
}

static void test_without_faults(void) {
    float p[15], out[15];
    uint64_t rounds = 0;
    uint32_t counts[6] = {7, 7, 7, 7, 7, 7};
    double worst[6], median[6];
    QuorvaneReflectionRepair* r;
    pentagon(p, 0.0f);
    /* A null face list is accepted here because its count is 0; the same null with a count of 3 is
       an error. */
    r = repair_pentagon(p, NULL, 0, -1);
    check(quorvane_repair_ok(r), "the repair of a flat pentagon succeeds");
    check_text(quorvane_repair_error(r), "", "success has an empty error text");
    check(quorvane_repair_vertex_count(r) == 5, "five vertices come back");
    quorvane_repair_copy_positions(r, out);
    /* memcmp compares bits, so a coordinate that was recomputed and rounded differently, or a zero
       that changed its sign, would fail. */
    check(memcmp(out, p, sizeof p) == 0, "a mesh without faults comes back byte for byte");
    check(quorvane_repair_repair_count(r, &rounds) == 0 && rounds == 1, "one round, no repair");
    check(quorvane_repair_moved_count(r) == 0 && quorvane_repair_left_count(r) == 0 &&
              quorvane_repair_crease_count(r) == 0,
          "nothing moved, left or proposed");
    /* This has to come before the copy of score 2, which overwrites the 7s it looks for. */
    check(quorvane_repair_copy_score(r, 3, counts, NULL, NULL) == 0 && counts[0] == 7,
          "score 3 returns 0 and writes nothing");
    quorvane_repair_copy_score(r, 2, counts, worst, median);
    /* isnan is needed because a NaN compares unequal to everything, itself included. */
    check(counts[0] == 0 && counts[5] == 0 && isnan(worst[2]) && isnan(median[5]),
          "an empty score has zero counts and absent values as NaN");
    quorvane_repair_free(r);
}

static void test_lifted_corner(void) {
    float p[15], out[15];
    /* Starts negative so that a ratio the call never writes fails the check that it is above 0. */
    double relative = -1.0;
    uint32_t counts[6];
    double worst[6];
    uint8_t kinds[1], reasons[1];
    QuorvaneReflectionRepair* r;
    const uint32_t listed[1] = {0};
    /* Neighbouring corners are 2 * sin(36 degrees), about 1.18, apart. A tenth of that is about
       0.118, so a lift of 0.02 can be flattened well within the move limit. */
    pentagon(p, 0.02f);
    r = repair_pentagon(p, listed, 1, -1);
    check(quorvane_repair_ok(r), "the repair of a lifted pentagon succeeds");
    check(quorvane_repair_repair_count(r, NULL) == 1 && quorvane_repair_left_count(r) == 0,
          "one repair leaves no fault");
    /* Slot 2 of the score is the non-planar fault, the same number that the list of left faults
       gives as its kind further down. */
    check(quorvane_repair_copy_score(r, 0, counts, worst, NULL) == 0 && counts[2] == 1 && worst[2] > 0.3,
          "before: one non-planar face");
    quorvane_repair_copy_score(r, 1, counts, NULL, NULL);
    check(counts[2] == 0, "after: none");
    check(quorvane_repair_largest_displacement(r, &relative) > 0.0 && relative > 0.0 && relative <= 0.1,
          "moved, by at most a tenth of the nearest-neighbour distance");
    quorvane_repair_copy_positions(r, out);
    check(fabsf(out[2] - 0.02f) > 0.001f, "the lifted corner came down");
    quorvane_repair_free(r);

    /* A step fraction of 0 leaves the fault over the move limit. */
    r = repair_pentagon(p, NULL, 0, 0.0);
    check(quorvane_repair_left_count(r) == 1, "with no step the fault is left");
    /* The arrays hold one entry each, so the copy runs only when exactly one fault is listed. */
    if (quorvane_repair_left_count(r) == 1) {
        quorvane_repair_copy_left(r, kinds, NULL, NULL, NULL, NULL, reasons);
        check(kinds[0] == 2 && reasons[0] == 1, "left non-planar, over the move limit");
    }
    check(quorvane_repair_moved_count(r) == 0, "and nothing moved");
    quorvane_repair_free(r);
}

static void test_crease_proposal(void) {
    /* Two triangles on the edge {1, 2}, the second turned up by 40 degrees. */
    const float s = (float)sin(40.0 * 3.14159265358979323846 / 180.0), c = (float)cos(40.0 * 3.14159265358979323846 / 180.0);
    /* The shared edge runs along the x axis from vertex 1 to vertex 2. Vertex 0 lies at z = 0 on
       the side y = -1, and vertex 3 at about (0.5, 0.766, 0.643), which puts 40 degrees between
       the two normals. */
    const float p[12] = {0.5f, -1, 0, 0, 0, 0, 1, 0, 0, 0.5f, c, s};
    const uint32_t sizes[2] = {3, 3};
    /* The triangles pass the shared edge in opposite directions, 2 to 1 and then 1 to 2, so their
       normals agree in side and the angle is 40 degrees and not 140. */
    const uint32_t corners[6] = {0, 2, 1, 1, 2, 3};
    uint32_t edge[2] = {0, 0};
    double angle = 0.0;
    /* 9 is none of the values expected below, so an output that is left unwritten fails its check. */
    uint8_t kind = 9, flag = 9, reasons[2] = {9, 9};
    QuorvaneReflectionRepair* r =
        quorvane_reflection_repair(p, 4, sizes, 2, corners, 6, NULL, NULL, 0, NULL, 0, -1, -1, -1, -1, 30.0);
    check(quorvane_repair_crease_count(r) == 1, "a 40 degree edge is proposed from 30 degrees");
    /* edge, angle, kind and flag have room for a single crease, hence the guard on the count. */
    if (quorvane_repair_crease_count(r) == 1) {
        quorvane_repair_copy_creases(r, edge, &angle, &kind, NULL, NULL, NULL, &flag);
        /* The positions are floats, so the angle is compared with a small tolerance and not
           exactly. */
        check(edge[0] == 1 && edge[1] == 2 && fabs(angle - 40.0) < 1e-4 && kind == 3 && flag == 1,
              "the proposed crease: edge (1, 2), 40 degrees, for a bent triangle, mended");
    }
    check(quorvane_repair_left_count(r) == 2, "both bent triangles are listed as left");
    quorvane_repair_copy_left(r, NULL, NULL, NULL, NULL, NULL, reasons);
    check(reasons[0] == 3 && reasons[1] == 3, "both gone with the proposed crease");
    quorvane_repair_free(r);
    /* The same mesh with only the threshold raised: 40 degrees lies below 45, so the edge no
       longer qualifies. */
    r = quorvane_reflection_repair(p, 4, sizes, 2, corners, 6, NULL, NULL, 0, NULL, 0, -1, -1, -1, -1, 45.0);
    check(quorvane_repair_crease_count(r) == 0, "nothing is proposed from 45 degrees");
    quorvane_repair_free(r);
}

int main(void) {
    test_errors_and_null();
    test_without_faults();
    test_lifted_corner();
    test_crease_proposal();
    printf("%d passed, %d failed\n", passed, failed);
    /* The exit status is what a test runner sees: one failed check is enough to make it 1. */
    return failed == 0 ? 0 : 1;
}
