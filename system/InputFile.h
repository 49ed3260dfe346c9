// A file opened for reading by its real path bytes (see FileSystem.h for the
// lossless path text <-> bytes mapping). The one way the program opens a file
// to read it: uploads, data files, icon themes, desktop entries.
//
// The file is opened without blocking, so a FIFO with no writer or a device
// named like a data file never holds the caller up; the callers decide from
// the status what they accept (most take regular files only). O_NONBLOCK
// changes nothing for reading a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "system/FileDescriptor.h"
#include "system/LargeMemory.h"

namespace fv {

class InputFile {
 public:
  InputFile() = default;
  // Opens path; isOpen() tells whether it worked.
  explicit InputFile(const std::string& path) { open(path); }

  // Opens path and reads its status; false when it cannot be opened or its
  // status cannot be read (nothing stays open then).
  bool open(const std::string& path);
  bool isOpen() const { return fd_.isOpen(); }
  void close() { fd_.close(); }

  // The status read by open (all false / 0 while nothing is open).
  bool isRegular() const { return regular_; }
  bool isDirectory() const { return directory_; }
  std::int64_t size() const { return size_; }

  // One read() at the current position, EINTR retried: the number of bytes
  // read, 0 at the end, -1 on an error.
  long read(void* buffer, std::size_t size);
  // One pread() at offset, EINTR retried: as read. A large read into a
  // buffer that is not on the file offset's 64-byte boundary (one the caller
  // does not own, such as libcurl's) goes through an aligned staging block
  // and a copy, which costs less than the kernel's slow copy into it (see
  // kCopyAlignment); it may then take several pread()s, and is short only
  // at the end or on an error.
  long readAt(void* buffer, std::size_t size, std::int64_t offset);
  // Fills buffer from offset as far as the file goes: the number of bytes
  // read, fewer than size only at the end or on an error.
  std::size_t readFullyAt(void* buffer, std::size_t size, std::int64_t offset);

 private:
  long readAtThroughStaging(unsigned char* out, std::size_t size, std::int64_t offset);

  FileDescriptor fd_;
  std::unique_ptr<LargeBlock> staging_;  // made at the first misaligned large read
  bool regular_ = false;
  bool directory_ = false;
  std::int64_t size_ = 0;
};

// Reads a regular file whole, but at most limit bytes, into out. False (out
// left empty) when it cannot be opened or is not a regular file.
bool readRegularFile(const std::string& path, std::string& out, std::size_t limit = SIZE_MAX);

}  // namespace fv
