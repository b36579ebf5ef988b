/* A host built against the installed package: checks the version and
 * remeshes a tetrahedron into triangles. */
#include <stdio.h>
#include <string.h>

#include <quorvane.h>

/* Returns 1 if the linked library's version string differs from the header's macro; otherwise runs
   one remesh and turns its outcome into the exit code. */
int main(void) {
    static const float positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    /* Neighbouring triangles run their shared edge in opposite directions, 1 to 0 in the first and
       0 to 1 in the second, so the surface is closed and consistently oriented. */
    static const uint32_t triangles[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    QuorvaneResult* result;
    int ok;
    if (strcmp(quorvane_version(), QUORVANE_VERSION) != 0) {
        fprintf(stderr, "version %s, header %s\n", quorvane_version(), QUORVANE_VERSION);
        return 1;
    }
    result = quorvane_remesh(positions, 4, triangles, 4, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL,
                             NULL, 0, NULL, "method = triangles\nquads = 100", NULL, NULL);
    ok = quorvane_result_ok(result) && quorvane_result_face_count(result) > 0;
    if (!ok) fprintf(stderr, "remesh failed: %s\n", quorvane_result_error(result));
    quorvane_result_free(result);
    if (ok) printf("consumer: quorvane %s remeshes\n", quorvane_version());
    return ok ? 0 : 1;
}
