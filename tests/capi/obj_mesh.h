/* A small OBJ reader for the C tests that remesh the shared meshes: vertex
 * and triangle lines only, read from QUORVANE_MESH_DIR/{name}.obj. */
#ifndef QUORVANE_TESTS_CAPI_OBJ_MESH_H
#define QUORVANE_TESTS_CAPI_OBJ_MESH_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Holds a triangle mesh as flat arrays, three values per vertex and per triangle, in the form
   quorvane_remesh takes. load_obj fills it from a file, growing the arrays as lines arrive, and
   free_obj releases them. */
typedef struct {
    float* positions;
    uint32_t* triangles;
    uint64_t vertices;
    uint64_t triangle_count;
} ObjMesh;

static inline int load_obj(const char* name, ObjMesh* mesh) {
    char path[1024];
    char line[512];
    size_t vcap = 0, tcap = 0;
    FILE* file;
    snprintf(path, sizeof path, "%s/%s.obj", QUORVANE_MESH_DIR, name);
    file = fopen(path, "r");
    /* Cleared before the open can fail, so the caller gets an empty mesh with null pointers in
       that case. */
    memset(mesh, 0, sizeof *mesh);
    if (!file) return 0;
    while (fgets(line, sizeof line, file)) {
        if (line[0] == 'v' && line[1] == ' ') {
            if (mesh->vertices == vcap) {
                vcap = vcap ? 2 * vcap : 4096;
                mesh->positions = realloc(mesh->positions, vcap * 3 * sizeof(float));
            }
            float* p = mesh->positions + 3 * mesh->vertices;
            /* The count moves on only after three numbers were read; otherwise the next vertex
               line reuses the slot. */
            if (sscanf(line + 2, "%f %f %f", &p[0], &p[1], &p[2]) == 3) ++mesh->vertices;
        } else if (line[0] == 'f' && line[1] == ' ') {
            unsigned a, b, c;
            if (mesh->triangle_count == tcap) {
                tcap = tcap ? 2 * tcap : 8192;
                mesh->triangles = realloc(mesh->triangles, tcap * 3 * sizeof(uint32_t));
            }
            if (sscanf(line + 2, "%u %u %u", &a, &b, &c) != 3) continue;
            uint32_t* t = mesh->triangles + 3 * mesh->triangle_count;
            /* OBJ counts vertices from 1, the arrays from 0: "f 1 2 3" is stored as 0, 1, 2. */
            t[0] = a - 1, t[1] = b - 1, t[2] = c - 1;
            ++mesh->triangle_count;
        }
    }
    fclose(file);
    return mesh->vertices > 0 && mesh->triangle_count > 0;
}

static inline void free_obj(ObjMesh* mesh) {
    free(mesh->positions);
    free(mesh->triangles);
}

#endif
