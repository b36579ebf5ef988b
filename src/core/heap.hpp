// Handing free heap pages back to the system. The allocator keeps the pages
// a thread has freed for that thread's later allocations; a stage that frees
// a large working set on one thread before the next stage allocates on the
// pool's threads would otherwise carry both in the resident memory. Used by
// the quad-layout attempt between its stages and by the remesh entry at its
// end.
#pragma once

namespace quorvane {

// Returns the free pages of every heap of the process to the system; does
// nothing where the allocator offers no such call.
void return_free_heap_pages();

// Asks for return_free_heap_pages on a thread of the library's own and
// returns at once: a walk over every heap of a large run takes seconds on a
// loaded machine, which the caller of an entry point should not wait for.
// Requests made while a walk is waiting or running are served by one walk.
void return_free_heap_pages_soon();

}  // namespace quorvane
