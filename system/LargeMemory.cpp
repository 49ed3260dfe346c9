/*
 * Allocates aligned memory, rounding the size up to a multiple of the boundary, and frees it
 * again.
 */
#include "system/LargeMemory.h"

#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>

namespace fv {

void* allocLarge(std::size_t bytes) {
  if (bytes < kHugePageBytes) {
    // aligned_alloc wants a multiple of the alignment: 0 and 1 become 64, 65 becomes 128.
    const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + kCopyAlignment - 1) & ~(kCopyAlignment - 1);
    return std::aligned_alloc(kCopyAlignment, rounded);
  }
  const std::size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (rounded < bytes) return nullptr;  // the size wrapped around
  void* p = std::aligned_alloc(kHugePageBytes, rounded);
  if (p) ::madvise(p, rounded, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
  return p;
}

void freeLarge(void* p) noexcept { std::free(p); }

}  // namespace fv
