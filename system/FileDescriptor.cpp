#include "system/FileDescriptor.h"

#include <unistd.h>

namespace fv {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void FileDescriptor::reset(int fd) noexcept {
  close();
  fd_ = fd < 0 ? -1 : fd;
}

bool FileDescriptor::close() noexcept {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close() fails (EINTR included),
  // so it is never retried: that could close a descriptor another thread
  // has just been given.
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

}  // namespace fv
