/* The reflection check through the public header: the reader's messages in
 * their order, the parameter defaults, null handles, and what the copies hand
 * out for a cube (eight bent poles) and a pentagon with a lifted corner. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane.h"

#include "check.h"

/* The unit cube as six outward quads; vertex x + 2y + 4z sits at (x, y, z). */
static const float cube_positions[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
static const uint32_t cube_sizes[6] = {4, 4, 4, 4, 4, 4};
/* Four corners for each face, in the order z = 0, z = 1, y = 0, y = 1, x = 0, x = 1. This
   numbering differs from a walk around the bottom: corner 3, not 2, lies diagonally across from 0. */
static const uint32_t cube_corners[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};

/* The caller owns the returned handle and must free it. */
static QuorvaneReflectionCheck* check_cube(double planarity) {
    return quorvane_reflection_check(cube_positions, 8, cube_sizes, 6, cube_corners, 24, NULL, NULL, 0, planarity,
                                     -1.0, -1.0);
}

/* A regular pentagon of radius 1 in the xy-plane with corner 0 lifted by `lift`. */
static void pentagon(float* p, float lift) {
    for (int i = 0; i < 5; ++i) {
        /* Corner i sits at 72 * i degrees, counter-clockwise, so the lifted corner 0 is at (1, 0). */
        p[3 * i] = (float)cos(2.0 * 3.14159265358979323846 * i / 5.0);
        p[3 * i + 1] = (float)sin(2.0 * 3.14159265358979323846 * i / 5.0);
        p[3 * i + 2] = i == 0 ? lift : 0.0f;
    }
}

/* Runs one check on a pentagon with the given lift and returns its number of faults. The handle
   lives only inside this function, and each call also adds one success check to the totals. */
static uint64_t pentagon_faults(float lift, double planarity) {
    float p[15];
    const uint32_t sizes[1] = {5};
    const uint32_t corners[5] = {0, 1, 2, 3, 4};
    pentagon(p, lift);
    QuorvaneReflectionCheck* h = quorvane_reflection_check(p, 5, sizes, 1, corners, 5, NULL, NULL, 0, planarity,
                                                           -1.0, -1.0);
    /* Read before the handle is freed below. */
    const uint64_t count = quorvane_reflection_fault_count(h);
    check(quorvane_reflection_ok(h), "pentagon check succeeds");
    quorvane_reflection_free(h);
    return count;
}

static void test_reader_messages(void) {
    const float p[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    /* The sizes serve several cases: the first alone is a triangle, sizes + 1 alone is a quad, and
       both together ask for 7 corners. */
    const uint32_t sizes[2] = {3, 4};
    const uint32_t tri[3] = {0, 1, 2};
    /* The first four corners form a quad over all four points, so this list also serves the case
       that needs vertex 3 to be named. */
    const uint32_t quad_and_tri[7] = {0, 1, 3, 2, 0, 1, 2};
    /* A crease whose second end is one past the last valid vertex of the four. */
    const uint32_t pair_n[2] = {0, 4};
    const uint32_t pair[2] = {0, 1};
    const float value[1] = {1.0f};
    /* The sizes add up to the five corners given, so the corner total is right and the short
       second face is what gets refused. */
    const uint32_t short_sizes[2] = {3, 2};
    const uint32_t five[5] = {0, 1, 2, 1, 3};
    float bad[12];
    /* Each case pairs a handle with the exact error text expected of it. The handles are all made
       first, then checked and freed in one loop. */
    struct {
        QuorvaneReflectionCheck* h;
        const char* want;
    } cases[10];
    int n = 0;
    memcpy(bad, p, sizeof bad);
    /* Element 7 is the y of vertex 2, the vertex that the last message names. */
    bad[7] = NAN;
    cases[n].h = quorvane_reflection_check(NULL, 4, sizes, 1, tri, 3, NULL, NULL, 0, -1, -1, -1);
    cases[n++].want = "the mesh arrays are missing";
    cases[n].h = quorvane_reflection_check(p, 4, NULL, 1, tri, 3, NULL, NULL, 0, -1, -1, -1);
    cases[n++].want = "the mesh arrays are missing";
    /* One crease is announced with its vertex pair but without its value; a single missing array
       is enough for the refusal. */
    cases[n].h = quorvane_reflection_check(p, 4, sizes, 1, tri, 3, pair, NULL, 1, -1, -1, -1);
    cases[n++].want = "the crease arrays are missing";
    /* Sizes 3 and 4 make 7 corners, while the count passed is 6. */
    cases[n].h = quorvane_reflection_check(p, 4, sizes, 2, quad_and_tri, 6, NULL, NULL, 0, -1, -1, -1);
    cases[n++].want = "the faces have 7 corners in all, and 6 are given";
    /* The vertex count is lowered to 3, which puts the quad's vertex 3 out of range though the
       array itself holds it. */
    cases[n].h = quorvane_reflection_check(p, 3, sizes + 1, 1, quad_and_tri, 4, NULL, NULL, 0, -1, -1, -1);
    cases[n++].want = "vertex 3 is named, of 3 vertices";
    cases[n].h = quorvane_reflection_check(p, 4, sizes, 1, tri, 3, pair_n, value, 1, -1, -1, -1);
    cases[n++].want = "vertex 4 is named, of 4 vertices";
    cases[n].h = quorvane_reflection_check(p, 4, short_sizes, 2, five, 5, NULL, NULL, 0, -1, -1, -1);
    cases[n++].want = "face 1 has 2 corners, fewer than 3";
    cases[n].h = quorvane_reflection_check(bad, 4, sizes, 1, tri, 3, NULL, NULL, 0, -1, -1, -1);
    cases[n++].want = "invalid mesh: vertex 2 is not finite";
    for (int i = 0; i < n; ++i) {
        /* The wanted text doubles as the label, so a failure names its case. */
        check_text(quorvane_reflection_error(cases[i].h), cases[i].want, cases[i].want);
        /* A refusal still returns a handle that carries the message, so callers must ask whether
           it is ok rather than test for null, and must free it as well. */
        check(cases[i].h != NULL && !quorvane_reflection_ok(cases[i].h), "a refused mesh gives a failed handle");
        check(quorvane_reflection_fault_count(cases[i].h) == 0 && quorvane_reflection_pole_count(cases[i].h) == 0,
              "a failed check has no faults and no poles");
        quorvane_reflection_free(cases[i].h);
    }
    /* No crease arrays with no creases, and an empty mesh, are fine. */
    {
        QuorvaneReflectionCheck* h = quorvane_reflection_check(p, 4, sizes, 1, tri, 3, NULL, NULL, 0, -1, -1, -1);
        check(quorvane_reflection_ok(h), "c = 0 with null crease arrays is accepted");
        check_text(quorvane_reflection_error(h), "", "success has an empty error text");
        quorvane_reflection_free(h);
        /* Null arrays are accepted here because all counts are zero; the first case above passed
           null positions with a count of 4 and was refused. */
        h = quorvane_reflection_check(NULL, 0, NULL, 0, NULL, 0, NULL, NULL, 0, -1, -1, -1);
        check(quorvane_reflection_ok(h) && quorvane_reflection_fault_count(h) == 0, "an empty mesh has no faults");
        quorvane_reflection_free(h);
    }
}

static void test_null_handle(void) {
    /* The 77 is a marker: if a copy from a null handle wrote to either array, the comparison below
       would see it change. */
    uint8_t kinds[1] = {77};
    uint32_t offsets[1] = {77};
    check(!quorvane_reflection_ok(NULL), "null is not ok");
    check_text(quorvane_reflection_error(NULL), "no reflection check", "null error text");
    check(quorvane_reflection_fault_count(NULL) == 0 && quorvane_reflection_pole_count(NULL) == 0 &&
              quorvane_reflection_part_count(NULL) == 0,
          "null counts are 0");
    quorvane_reflection_copy_faults(NULL, kinds, NULL, NULL, NULL, NULL, NULL);
    quorvane_reflection_copy_parts(NULL, offsets, NULL, NULL);
    check(kinds[0] == 77 && offsets[0] == 77, "copies from null write nothing");
    quorvane_reflection_free(NULL);
}

static void test_cube(void) {
    QuorvaneReflectionCheck* h = check_cube(-1.0);
    uint8_t kinds[8], subjects[8];
    int32_t ids[8], sizes[8], offending[8];
    double values[8];
    float centres[24], normals[24], inner[8], outer[8];
    /* One offset more than there are faults, so that the last entry closes the last fault's range. */
    uint32_t offsets[9];
    int sound = 1;
    check(quorvane_reflection_ok(h), "cube check succeeds");
    check(quorvane_reflection_fault_count(h) == 8, "a cube has eight faults");
    check(quorvane_reflection_pole_count(h) == 8, "a cube has eight poles examined");
    check(quorvane_reflection_part_count(h) == 0, "bent poles have no parts");
    /* The buffers hold eight faults, so any other count must leave before the copies. */
    if (quorvane_reflection_fault_count(h) != 8) {
        quorvane_reflection_free(h);
        return;
    }
    quorvane_reflection_copy_faults(h, kinds, subjects, ids, sizes, offending, values);
    quorvane_reflection_copy_frames(h, centres, normals, inner, outer);
    /* With no parts there is nothing to store for their kinds and indices, so those two arrays may
       be null; the offsets are still written. */
    quorvane_reflection_copy_parts(h, offsets, NULL, NULL);
    for (int i = 0; i < 8; ++i) {
        /* The bits of the vertex number are its coordinates: vertex 5 is binary 101 and sits at
           (1, 0, 1). */
        const float want_x = (float)(i & 1), want_y = (float)((i >> 1) & 1), want_z = (float)((i >> 2) & 1);
        sound &= kinds[i] == 4 && subjects[i] == 1 && ids[i] == i && sizes[i] == 3 && offending[i] == 3;
        /* The angle between a cube's diagonal and a side's normal is arccos(1 / sqrt(3)), about
           54.7356 degrees. */
        sound &= fabs(values[i] - 54.7356103172) < 1e-6;
        sound &= centres[3 * i] == want_x && centres[3 * i + 1] == want_y && centres[3 * i + 2] == want_z;
        /* The averaged normal points out of the cube along the corner's diagonal. */
        sound &= fabs(normals[3 * i] - (2 * want_x - 1) / sqrt(3.0)) < 1e-6;
        sound &= fabs(normals[3 * i + 2] - (2 * want_z - 1) / sqrt(3.0)) < 1e-6;
        sound &= inner[i] == 1.0f && outer[i] == 1.0f && offsets[i] == 0;
    }
    check(sound && offsets[8] == 0, "cube faults: bent poles at 54.7356 degrees, by vertex, with their frames");
    quorvane_reflection_free(h);
}

static void test_parts_and_defaults(void) {
    float p[15];
    const uint32_t sizes[1] = {5};
    const uint32_t corners[5] = {0, 1, 2, 3, 4};
    /* Filled with 9, which matches neither expected offset, so the check proves that both were
       written. */
    uint32_t offsets[2] = {9, 9};
    uint8_t part_kinds[5];
    uint32_t part_indices[5];
    QuorvaneReflectionCheck* h;
    /* The deviation is 0.4 of a small lift, as in the 0.001 case below: 0.4 * 0.0056 = 0.00224,
       just over the default planarity of 0.002. */
    pentagon(p, 0.0056f);
    h = quorvane_reflection_check(p, 5, sizes, 1, corners, 5, NULL, NULL, 0, -1.0, -1.0, -1.0);
    check(quorvane_reflection_fault_count(h) == 1 && quorvane_reflection_part_count(h) == 1,
          "a lifted pentagon has one fault with one part");
    if (quorvane_reflection_part_count(h) == 1) {
        quorvane_reflection_copy_parts(h, offsets, part_kinds, part_indices);
        /* The parts of fault i run from offsets[i] up to but not including offsets[i + 1]; here 0
           to 1 is a single part. */
        check(offsets[0] == 0 && offsets[1] == 1 && part_kinds[0] == 0 && part_indices[0] == 0,
              "the part is corner 0, at offset 0");
    }
    quorvane_reflection_free(h);

    /* A corner 0.0004 of the radius off the plane: a fault only at a planarity below that. */
    check(pentagon_faults(0.001f, -1.0) == 0, "planarity -1 takes the default 0.002");
    /* Infinity taken as it stands would also give no fault, since no deviation exceeds it. */
    check(pentagon_faults(0.001f, INFINITY) == 0, "planarity +inf takes the default");
    check(pentagon_faults(0.001f, NAN) == 0, "planarity NaN takes the default");
    /* Zero is a valid limit and is not replaced by the default, so the deviation of 0.0004 exceeds
       it. */
    check(pentagon_faults(0.001f, 0.0) == 1, "planarity 0 stays 0");
    /* Negative zero does not compare as less than zero, so it is kept like plain zero, unlike -1. */
    check(pentagon_faults(0.001f, -0.0) == 1, "planarity -0 stays -0");
    /* 0.0003 lies below the deviation of 0.0004, while the default of 0.002 lies above it; a fault
       here shows that the passed value was used. */
    check(pentagon_faults(0.001f, 0.0003) == 1, "planarity 0.0003 is used as passed");

    /* The copy of parts on a check without faults writes the single offset 0. */
    pentagon(p, 0.0f);
    h = quorvane_reflection_check(p, 5, sizes, 1, corners, 5, NULL, NULL, 0, -1.0, -1.0, -1.0);
    /* The earlier copy left 0 here, so the marker is set again; otherwise the check would pass
       even if nothing were written. */
    offsets[0] = 9;
    quorvane_reflection_copy_parts(h, offsets, NULL, NULL);
    check(quorvane_reflection_fault_count(h) == 0 && offsets[0] == 0, "no faults: the one offset is 0");
    quorvane_reflection_free(h);

    /* An angle limit above the cube's bend leaves no fault. */
    h = quorvane_reflection_check(cube_positions, 8, cube_sizes, 6, cube_corners, 24, NULL, NULL, 0, -1.0, 60.0,
                                  -1.0);
    /* The bend of about 54.7 degrees is under the limit of 60, so the faults vanish while the
       eight poles still count as examined. */
    check(quorvane_reflection_fault_count(h) == 0 && quorvane_reflection_pole_count(h) == 8,
          "an angle limit of 60 degrees passes the cube's poles");
    quorvane_reflection_free(h);
}

int main(void) {
    test_reader_messages();
    test_null_handle();
    test_cube();
    test_parts_and_defaults();
    printf("%d passed, %d failed\n", passed, failed);
    /* A single failed check makes the exit status 1. */
    return failed == 0 ? 0 : 1;
}
