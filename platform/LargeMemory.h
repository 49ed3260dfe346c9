// Memory for big buffers that are written through right after they are
// allocated (a document's bytes, the blocks of its tree).
#pragma once

#include <cstddef>

namespace fv {

// Null when there is none. Buffers of 2 MB and more start on a 2 MB boundary
// and are offered transparent huge pages: one page fault per 2 MB instead of
// one per 4 KB. Smaller ones are plain heap blocks.
void* allocLarge(std::size_t bytes);
// Frees what allocLarge gave (null: nothing).
void freeLarge(void* p) noexcept;

}  // namespace fv
