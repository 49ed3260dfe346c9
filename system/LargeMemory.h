// Memory for big buffers that are written through right after they are
// allocated (a document's bytes, the blocks of its tree), or copied through
// again and again (an upload's read window).
#pragma once

#include <cstddef>

namespace fv {

// Null when there is none. Buffers of 2 MB and more start on a 2 MB boundary
// and are offered transparent huge pages: one page fault per 2 MB instead of
// one per 4 KB. Smaller ones are heap blocks on a kCopyAlignment boundary.
void* allocLarge(std::size_t bytes);
// Frees what allocLarge gave (null: nothing).
void freeLarge(void* p) noexcept;

// The size the system backs with one huge page, and the least that
// allocLarge offers it for.
inline constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

// The kernel copies file data into memory at full speed only when the
// destination lies on the same 64-byte boundary as the file offset: some
// processors' string copy (measured on an AMD EPYC) takes three times as
// long otherwise (256 MB from a tmpfs file in 144 ms into a buffer 16 bytes
// off, in 50 ms into an aligned one). Buffers that file data is read into
// start on this boundary and are filled from offsets on it.
inline constexpr std::size_t kCopyAlignment = 64;

// A block from allocLarge, freed with its owner.
class LargeBlock {
 public:
  explicit LargeBlock(std::size_t bytes) : bytes_(static_cast<unsigned char*>(allocLarge(bytes))) {}
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock() { freeLarge(bytes_); }
  // Null when the memory could not be had.
  unsigned char* data() const { return bytes_; }

 private:
  unsigned char* bytes_;
};

}  // namespace fv
