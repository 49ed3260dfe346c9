#include "platform/LargeMemory.h"

#include <cstdlib>
#include <sys/mman.h>

namespace fv {

namespace {
constexpr std::size_t kHugePage = std::size_t{1} << 21;
}

void* allocLarge(std::size_t bytes) {
  if (bytes < kHugePage) return std::malloc(bytes ? bytes : 1);
  const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  if (rounded < bytes) return nullptr;  // the size wrapped around
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p) ::madvise(p, rounded, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
  return p;
}

void freeLarge(void* p) noexcept { std::free(p); }

}  // namespace fv
