// A file that only grows: records are added at its end, each with one
// write() and synced before the call returns, so a record that was appended
// is on disk and a crash can cut only the record being written. The data
// files' journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/FileDescriptor.h"

namespace fv {

class AppendFile {
 public:
  // Opens path (real path bytes) for appending; a regular file only, never
  // through a symbolic link, never created. False when it cannot be opened.
  bool open(const std::string& path);
  bool isOpen() const { return fd_.isOpen(); }
  void close() { fd_.close(); }

  // Appends size bytes and syncs them; false when not all of them reached
  // the file (the caller then writes the file anew).
  bool append(const void* data, std::size_t size);

  // Bytes in the file after the last append (or at open).
  std::int64_t size() const { return size_; }

 private:
  FileDescriptor fd_;
  std::int64_t size_ = 0;
};

}  // namespace fv
