// Emptying a list together with its storage, for the working lists that a
// stage lets go of before their owner goes (the sparse factor cache, the
// seamless map's frames, the quantization's turns, the height bake).
// Assigning `{}` to a std::vector picks its initializer-list assignment, which
// empties the list but keeps its capacity; these go through release_storage
// instead.
#pragma once

namespace quorvane {

// Empties `list` and frees its storage.
template <class List>
void release_storage(List& list) {
    List().swap(list);
}

}  // namespace quorvane
