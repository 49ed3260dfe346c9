// The local file of an upload worker, read through a small read-ahead window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/FtpClient.h"
#include "system/InputFile.h"
#include "system/LargeMemory.h"

namespace fv {

// The local file, closed on every way out of the worker. Chunks are served
// from a small read-ahead window, so a sequential upload costs one read per
// window rather than one per chunk, and the chunks that lie whole in the
// window are sent from there without a copy.
//
// Every byte of the file is copied into the window and out of it again, so
// for a large file the window lives in a block of its own that the system
// may back with one huge page (allocLarge): measured on a virtual machine,
// that cut a fast upload's CPU time by a third to a half against a heap
// block (most of it the kernel's copy into a misaligned buffer: see
// kCopyAlignment). A file smaller than a huge page gets a smaller block on
// the 64-byte boundary.
struct WindowedFile {
  // As large as the client's send buffer: one read per send, and a whole
  // window's run of chunks is large enough for the client to send it as it
  // is, without gathering it first.
  static constexpr std::size_t kWindow = kFtpSendBuffer;
  static_assert(kWindow <= kHugePageBytes);
  InputFile file;
  std::int64_t windowStart = 0;
  std::size_t windowSize = 0;

  // Reads exactly size bytes at offset; false on an error or a short read.
  bool readAt(void* buffer, std::size_t size, std::int64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      if (offset < windowStart || offset >= windowStart + static_cast<std::int64_t>(windowSize)) {
        if (!fill(offset)) return false;
      }
      const auto at = static_cast<std::size_t>(offset - windowStart);
      const std::size_t n = std::min(size, windowSize - at);
      std::memcpy(out, window_ + at, n);
      out += n;
      size -= n;
      offset += static_cast<std::int64_t>(n);
    }
    return true;
  }
  // Whether the window holds the size bytes at offset now.
  bool holds(std::size_t size, std::int64_t offset) const {
    return offset >= windowStart &&
           offset + static_cast<std::int64_t>(size) <= windowStart + static_cast<std::int64_t>(windowSize);
  }
  // The size bytes at offset inside the window (read ahead when they are not
  // there yet), or null when the window cannot hold them all: a short read,
  // an error or the end of the file (readAt then tells which).
  const unsigned char* view(std::size_t size, std::int64_t offset) {
    if (!holds(size, offset)) {
      if (size > kWindow || !fill(offset) || !holds(size, offset)) return nullptr;
    }
    return window_ + (offset - windowStart);
  }

 private:
  // The window starts on the 64-byte boundary at or before offset, so the
  // read lands on the file's boundary (see kCopyAlignment) wherever an
  // upload resumes; it holds capacity_ bytes from offset on.
  bool fill(std::int64_t offset) {
    if (!window_) allocate();
    const auto lead = static_cast<std::size_t>(offset % static_cast<std::int64_t>(kCopyAlignment));
    windowStart = offset - static_cast<std::int64_t>(lead);
    windowSize = 0;
    const long n = file.readAt(window_, capacity_ + lead, windowStart);
    if (n <= static_cast<long>(lead)) return false;
    windowSize = static_cast<std::size_t>(n);
    return true;
  }
  // The window, made at the first read. A file of a huge page or more gets
  // the block (its page is cleared once, and the copies through it are
  // cheaper from then on); a smaller file gets a heap buffer of its own size,
  // at most kWindow: clearing and unmapping a huge page for each of many
  // small files cost more than their whole transfer.
  void allocate() {
    const std::int64_t size = file.size();
    if (size >= static_cast<std::int64_t>(kHugePageBytes)) {
      block_ = std::make_unique<LargeBlock>(kHugePageBytes);
      window_ = block_->data();
    }
    if (!window_) {
      capacity_ = kWindow;
      if (size < static_cast<std::int64_t>(kWindow))
        capacity_ = std::max<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), 4096);
      block_ = std::make_unique<LargeBlock>(capacity_ + kCopyAlignment);
      window_ = block_->data();
      if (!window_) {
        // No aligned block to be had: a plain one, read a little slower.
        heap_.reset(new unsigned char[capacity_ + kCopyAlignment]);
        window_ = heap_.get();
      }
    }
  }

  // The window's memory: block_ (one huge page for a large file, a heap
  // block on the 64-byte boundary for a small one), or heap_ where no block
  // could be had; capacity_ bytes from the offset asked for are read at a
  // time, after up to 63 bytes before it that keep the read aligned.
  std::unique_ptr<LargeBlock> block_;
  std::unique_ptr<unsigned char[]> heap_;
  std::size_t capacity_ = kWindow;
  unsigned char* window_ = nullptr;
};

}  // namespace fv
