/* A torus of nu x nv quads (radii 2 and 0.7) cut into triangles, shared by
 * the C tests that remesh a closed surface of genus one: nu * nv vertices,
 * vertex (i, j) at index i * nv + j, and 2 nu nv triangles. */
#ifndef QUORVANE_TESTS_CAPI_TORUS_MESH_H
#define QUORVANE_TESTS_CAPI_TORUS_MESH_H

#include <math.h>
#include <stdint.h>

static inline void fill_torus(int nu, int nv, float* positions, uint32_t* triangles) {
    int i, j;
    for (i = 0; i < nu; ++i)
        for (j = 0; j < nv; ++j) {
            const double u = 2.0 * 3.14159265358979323846 * i / nu, v = 2.0 * 3.14159265358979323846 * j / nv;
            float* p = positions + 3 * (i * nv + j);
            p[0] = (float)((2.0 + 0.7 * cos(v)) * cos(u));
            p[1] = (float)((2.0 + 0.7 * cos(v)) * sin(u));
            p[2] = (float)(0.7 * sin(v));
            const uint32_t a = (uint32_t)(i * nv + j), b = (uint32_t)(((i + 1) % nu) * nv + j);
            const uint32_t c = (uint32_t)(((i + 1) % nu) * nv + (j + 1) % nv), d = (uint32_t)(i * nv + (j + 1) % nv);
            uint32_t* t = triangles + 6 * (i * nv + j);
            t[0] = a, t[1] = b, t[2] = c, t[3] = a, t[4] = c, t[5] = d;
        }
}

#endif
