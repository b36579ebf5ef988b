/* The small check helpers shared by the C tests of the public header: each
 * test file counts its passed and failed checks and prints the failures. */
#ifndef QUORVANE_TESTS_CAPI_CHECK_H
#define QUORVANE_TESTS_CAPI_CHECK_H

#include <stdio.h>
#include <string.h>

static int passed = 0;
static int failed = 0;

static inline void check(int condition, const char* what) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

static inline void check_text(const char* got, const char* want, const char* what) {
    int same = got != NULL && strcmp(got, want) == 0;
    if (!same) fprintf(stderr, "  got \"%s\", want \"%s\"\n", got ? got : "(null)", want);
    check(same, what);
}

static inline int starts_with(const char* text, const char* prefix) {
    return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* The value text of `key` in a result report ("" when absent), copied into
 * out (at most size - 1 characters). */
static inline void report_value(const char* report, const char* key, char* out, size_t size) {
    size_t length = strlen(key);
    const char* line = report;
    out[0] = '\0';
    while (*line) {
        const char* end = strchr(line, '\n');
        if (!end) return;
        if (strncmp(line, key, length) == 0 && strncmp(line + length, " = ", 3) == 0) {
            size_t n = (size_t)(end - line) - length - 3;
            if (n >= size) n = size - 1;
            memcpy(out, line + length + 3, n);
            out[n] = '\0';
            return;
        }
        line = end + 1;
    }
}

#endif
