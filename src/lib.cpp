// The C interface: every exported quorvane_ function is a short shim over the
// library, run inside the boundary guard so that nothing crosses as an exception.
#include "quorvane.h"

#define QUORVANE_EXPORT extern "C" __attribute__((visibility("default")))

QUORVANE_EXPORT const char* quorvane_version(void) { return QUORVANE_VERSION; }
