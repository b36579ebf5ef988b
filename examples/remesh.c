/* An example host: reads a Wavefront OBJ, remeshes it through the C interface
 * and writes the result.
 *
 *   remesh INPUT.obj [PRESET [SETTINGS [OUTPUT.obj]]]
 *
 * PRESET is "organic", "animation" or "hard-surface" ("" for the default);
 * SETTINGS is a settings text of "key = value" lines, such as
 * $'method = triangles\nquads = 5000' in bash. The stages are shown on stderr (one
 * self-overwriting line on a terminal, one plain line per stage otherwise);
 * the report is printed on stdout, and what it warns of (pieces left out,
 * faces turned over, ...) is said on stderr as well. OUTPUT.obj is checked
 * to be writable before the remesh starts. Vertices named in an error are
 * numbered as the OBJ numbers them, from 1. */
/* isatty and fileno are POSIX. */
#define _POSIX_C_SOURCE 200809L

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quorvane.h"

typedef struct {
    float* data;
    size_t count;
    size_t capacity;
} FloatList;

typedef struct {
    uint32_t* data;
    size_t count;
    size_t capacity;
} IndexList;

static int push_float(FloatList* list, float value) {
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? 2 * list->capacity : 1024;
        float* data = realloc(list->data, capacity * sizeof *data);
        if (!data) return 0;
        list->data = data;
        list->capacity = capacity;
    }
    list->data[list->count++] = value;
    return 1;
}

static int push_index(IndexList* list, uint32_t value) {
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? 2 * list->capacity : 1024;
        uint32_t* data = realloc(list->data, capacity * sizeof *data);
        if (!data) return 0;
        list->data = data;
        list->capacity = capacity;
    }
    list->data[list->count++] = value;
    return 1;
}

/* The vertex index of one "f" entry ("7", "7/1", "7//3", negative counts from
 * the end), 0-based; 0 with *ok cleared when it is not a valid reference. */
static uint32_t face_index(const char* token, size_t vertex_count, int* ok) {
    char* end = NULL;
    long value = strtol(token, &end, 10);
    if (end == token || value == 0) {
        *ok = 0;
        return 0;
    }
    if (value < 0) value += (long)vertex_count + 1;
    if (value < 1 || (unsigned long)value > vertex_count) {
        *ok = 0;
        return 0;
    }
    return (uint32_t)(value - 1);
}

/* Reads one whole line, however long, into *line (grown as needed, *capacity
 * bytes); 1 when a line was read, 0 at the end of the file, -1 when memory ran
 * out. */
static int read_line(FILE* file, char** line, size_t* capacity) {
    size_t length = 0;
    if (*capacity == 0) {
        char* data = malloc(4096);
        if (!data) return -1;
        *line = data;
        *capacity = 4096;
    }
    (*line)[0] = '\0';
    while (fgets(*line + length, (int)(*capacity - length), file)) {
        length += strlen(*line + length);
        if (length > 0 && (*line)[length - 1] == '\n') return 1;
        if (length + 1 == *capacity) {
            char* data = realloc(*line, 2 * *capacity);
            if (!data) return -1;
            *line = data;
            *capacity *= 2;
        }
    }
    return length > 0 ? 1 : 0;
}

/* Reads vertices and faces (polygons fan-triangulated); 0 on failure. */
static int read_obj(const char* path, FloatList* positions, IndexList* triangles) {
    FILE* file = fopen(path, "r");
    if (!file) {
        fprintf(stderr, "cannot open %s\n", path);
        return 0;
    }
    char* line = NULL;
    size_t capacity = 0;
    int ok = 1;
    int got;
    unsigned long line_number = 0;
    while (ok && (got = read_line(file, &line, &capacity)) != 0) {
        ++line_number;
        if (got < 0) {
            fprintf(stderr, "%s:%lu: out of memory reading the line\n", path, line_number);
            ok = 0;
            break;
        }
        if (line[0] == 'v' && line[1] == ' ') {
            float x, y, z;
            if (sscanf(line + 2, "%f %f %f", &x, &y, &z) != 3) {
                fprintf(stderr, "%s:%lu: a vertex needs three coordinates\n", path, line_number);
                ok = 0;
                break;
            }
            ok = push_float(positions, x) && push_float(positions, y) && push_float(positions, z);
        } else if (line[0] == 'f' && line[1] == ' ') {
            uint32_t corners[3];
            size_t n = 0;
            for (char* token = strtok(line + 2, " \t\r\n"); ok && token; token = strtok(NULL, " \t\r\n")) {
                uint32_t v = face_index(token, positions->count / 3, &ok);
                if (!ok) break;
                if (n < 2) {
                    corners[n] = v;
                } else {
                    corners[2] = v;
                    ok = push_index(triangles, corners[0]) && push_index(triangles, corners[1]) &&
                         push_index(triangles, corners[2]);
                    corners[1] = v;
                }
                ++n;
            }
            if (!ok) fprintf(stderr, "%s:%lu: a face names a vertex that does not exist\n", path, line_number);
        }
    }
    if (ok && ferror(file)) {
        fprintf(stderr, "%s:%lu: cannot read the file\n", path, line_number + 1);
        ok = 0;
    }
    free(line);
    fclose(file);
    return ok;
}

static int write_obj(const char* path, const QuorvaneResult* result) {
    uint64_t vertices = quorvane_result_vertex_count(result);
    uint64_t faces = quorvane_result_face_count(result);
    uint64_t corners = quorvane_result_corner_count(result);
    float* positions = malloc((vertices ? vertices : 1) * 3 * sizeof *positions);
    uint32_t* sizes = malloc((faces ? faces : 1) * sizeof *sizes);
    uint32_t* indices = malloc((corners ? corners : 1) * sizeof *indices);
    FILE* file = fopen(path, "w");
    int ok = positions && sizes && indices && file;
    if (ok) {
        quorvane_result_copy_positions(result, positions);
        quorvane_result_copy_faces(result, sizes, indices);
        for (uint64_t v = 0; v < vertices; ++v)
            fprintf(file, "v %.9g %.9g %.9g\n", positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
        uint64_t corner = 0;
        for (uint64_t f = 0; f < faces; ++f) {
            fputc('f', file);
            for (uint32_t k = 0; k < sizes[f]; ++k) fprintf(file, " %u", (unsigned)indices[corner++] + 1);
            fputc('\n', file);
        }
        ok = !ferror(file);
    }
    if (file && fclose(file) != 0) ok = 0;
    if (!ok) fprintf(stderr, "cannot write %s\n", path);
    free(positions);
    free(sizes);
    free(indices);
    return ok;
}

/* Shows the stage: on one self-overwriting line when stderr is a terminal
 * (user points to a nonzero int then), else as a plain line of its own. */
static int32_t show_stage(const char* stage, void* user) {
    if (*(const int*)user)
        fprintf(stderr, "\r\033[K%s", stage);
    else
        fprintf(stderr, "%s\n", stage);
    fflush(stderr);
    return 0;
}

/* Checks before the run that the output file can be written: it is opened for
 * appending, which leaves an existing file as it is, and a file made only by
 * this check is removed again. */
static int can_write(const char* path) {
    FILE* existing = fopen(path, "r");
    if (existing) fclose(existing);
    FILE* file = fopen(path, "a");
    if (!file) {
        fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
        return 0;
    }
    fclose(file);
    if (!existing) remove(path);
    return 1;
}

/* The whole number of the report line "key = N", 0 when the key is absent. */
static unsigned long long report_count(const char* report, const char* key) {
    size_t length = strlen(key);
    for (const char* line = report; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL)
        if (strncmp(line, key, length) == 0 && strncmp(line + length, " = ", 3) == 0)
            return strtoull(line + length + 3, NULL, 10);
    return 0;
}

/* Says on stderr what the report warns of: parts of the model missing from
 * the result, or faces that need a look. */
static void say_warnings(const char* report) {
    static const struct {
        const char* key;
        const char* what;
    } warnings[] = {
        {"pieces_failed", "pieces could not be meshed and are missing from the result"},
        {"pieces_skipped", "pieces were too small for their share of quads and are missing from the result"},
        {"pieces_boxed", "pieces could not be meshed and are replaced by their bounding boxes"},
        {"guides_let_go", "lines or hard edges were let go of"},
        {"turned_over", "faces near lines are turned over"},
        {"crossing_faces", "faces of the work mesh cross each other"},
        {"off_the_plane", "vertices were moved far onto the mirror plane"},
    };
    for (size_t i = 0; i < sizeof warnings / sizeof warnings[0]; ++i) {
        unsigned long long count = report_count(report, warnings[i].key);
        if (count != 0) fprintf(stderr, "warning: %s = %llu: %s\n", warnings[i].key, count, warnings[i].what);
    }
}

/* Prints an error text of the library with each "vertex N" and "vertices N
 * and M" (0-based indices into the arrays handed over) numbered as the OBJ
 * numbers its vertices, from 1. */
static void print_error(const char* text) {
    const char* at = text;
    while (*at) {
        const char* word = NULL;
        size_t word_length = 0;
        if (strncmp(at, "vertex ", 7) == 0) word = at, word_length = 7;
        else if (strncmp(at, "vertices ", 9) == 0) word = at, word_length = 9;
        int starts_word = at == text || !isalpha((unsigned char)at[-1]);
        if (word && starts_word && isdigit((unsigned char)at[word_length])) {
            fwrite(at, 1, word_length, stderr);
            at += word_length;
            /* "vertices N and M": both numbers; "vertex N": one. */
            for (int k = 0; k < (word_length == 9 ? 2 : 1); ++k) {
                char* end = NULL;
                errno = 0;
                unsigned long long index = strtoull(at, &end, 10);
                if (errno != 0 || end == at) break;
                fprintf(stderr, "%llu", index + 1);
                at = end;
                if (k == 0 && word_length == 9 && strncmp(at, " and ", 5) == 0 && isdigit((unsigned char)at[5])) {
                    fputs(" and ", stderr);
                    at += 5;
                } else {
                    break;
                }
            }
            continue;
        }
        fputc(*at++, stderr);
    }
    fputc('\n', stderr);
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        fprintf(stderr, "usage: %s INPUT.obj [PRESET [SETTINGS [OUTPUT.obj]]]\n", argv[0]);
        return 2;
    }
    const char* preset = argc > 2 && argv[2][0] != '\0' ? argv[2] : NULL;
    const char* settings = argc > 3 ? argv[3] : NULL;

    const char* output = argc > 4 ? argv[4] : NULL;
    if (output && !can_write(output)) return 1;

    FloatList positions = {0};
    IndexList triangles = {0};
    int status = 1;
    int terminal = isatty(fileno(stderr));
    if (read_obj(argv[1], &positions, &triangles)) {
        QuorvaneResult* result =
            quorvane_remesh(positions.data, positions.count / 3, triangles.data, triangles.count / 3, NULL, 0,
                            NULL, NULL, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, preset, settings,
                            show_stage, &terminal);
        if (terminal) fprintf(stderr, "\r\033[K");
        if (quorvane_result_ok(result)) {
            if (!output || write_obj(output, result)) {
                status = 0;
                fputs(quorvane_result_report(result), stdout);
                say_warnings(quorvane_result_report(result));
            }
        } else {
            fputs("remesh failed: ", stderr);
            print_error(quorvane_result_error(result));
        }
        quorvane_result_free(result);
    }
    free(positions.data);
    free(triangles.data);
    return status;
}
