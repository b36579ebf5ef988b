/* A grid of the unit square lifted by a height function, shared by the C
 * tests of the triangles method: cells x cells squares, each split along the
 * same diagonal, (cells + 1)^2 vertices and 2 cells^2 triangles. */
#ifndef QUORVANE_TESTS_CAPI_HEIGHT_GRID_H
#define QUORVANE_TESTS_CAPI_HEIGHT_GRID_H

#include <stdint.h>

static inline void fill_height_grid(int cells, double (*height)(double, double), float* positions,
                                    uint32_t* triangles) {
    const int side = cells + 1;
    int i, j;
    for (j = 0; j < side; ++j)
        for (i = 0; i < side; ++i) {
            float* p = positions + 3 * (j * side + i);
            double x = (double)i / cells, y = (double)j / cells;
            p[0] = (float)x, p[1] = (float)y, p[2] = (float)height(x, y);
        }
    for (j = 0; j < cells; ++j)
        for (i = 0; i < cells; ++i) {
            uint32_t* t = triangles + 6 * (j * cells + i);
            uint32_t a = (uint32_t)(j * side + i);
            t[0] = a, t[1] = a + 1, t[2] = a + side + 1;
            t[3] = a, t[4] = a + side + 1, t[5] = a + side;
        }
}

#endif
