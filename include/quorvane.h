/*
 * Quorvane: quad-dominant remeshing of triangle meshes, as a plain C interface.
 *
 * Every creator returns a handle that is never null and holds either an outcome
 * or an error text; each handle family has its own `_free`, which accepts null.
 * Texts handed out stay valid until their handle is freed. Copy functions write
 * exactly as many elements as the matching counts announce.
 */
#ifndef QUORVANE_H
#define QUORVANE_H

#include <stdint.h>

#define QUORVANE_VERSION "0.41.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version text, "0.41.0"; static, valid for the whole process. */
const char* quorvane_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_H */
