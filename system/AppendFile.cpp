/*
 * Opens an existing regular file for appending and syncs each record, keeping a running count of
 * its bytes.
 */
#include "system/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fv {

bool AppendFile::open(const std::string& path) {
  // O_NONBLOCK keeps a FIFO without a reader from blocking the open before the file type is
  // checked.
  fd_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd_.close();
    return false;
  }
  size_ = st.st_size;
  return true;
}

bool AppendFile::append(const void* data, std::size_t size) {
  if (!fd_) return false;
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t w = ::write(fd_.get(), p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    left -= static_cast<std::size_t>(w);
    // Counted per write: if 60 of 100 bytes go out before an error, size_ has grown by 60.
    size_ += w;
  }
  // A file system that cannot sync (EINVAL) still holds the bytes.
  return ::fdatasync(fd_.get()) == 0 || errno == EINVAL;
}

}  // namespace fv
