#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fv {

namespace {

// The lock file, opened close-on-exec: a helper program started later (a
// clipboard holder that outlives us) must not inherit the lock.
FileDescriptor openLockFile(const std::string& folder, std::string* error) {
  const std::string path = folder + kFolderLockFile;
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd && error) *error = path + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

bool FolderLock::take(const std::string& folder, bool wait, std::string* error) {
  if (held()) return true;
  FileDescriptor fd = openLockFile(folder, error);
  if (!fd) return false;
  int r;
  do {
    r = ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (error) *error = errno == EWOULDBLOCK ? "held by another run" : std::strerror(errno);
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

bool FolderLock::isHeldElsewhere(const std::string& folder) {
  FileDescriptor fd = openLockFile(folder, nullptr);
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;  // dropped when fd closes
  return errno == EWOULDBLOCK;
}

}  // namespace fv
