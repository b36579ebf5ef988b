/* The version text and macro, through the public header only. */
#include <stdio.h>
#include <string.h>

#include "quorvane.h"

int main(void) {
    if (strcmp(quorvane_version(), "0.41.0") != 0 || strcmp(quorvane_version(), QUORVANE_VERSION) != 0) {
        fprintf(stderr, "version mismatch: %s\n", quorvane_version());
        return 1;
    }
    printf("1 passed, 0 failed\n");
    return 0;
}
