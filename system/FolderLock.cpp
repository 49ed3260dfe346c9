#include "system/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fv {

namespace {

// The folder, opened close-on-exec: a helper program started later (a
// clipboard holder that outlives us) must not inherit the lock.
FileDescriptor openFolder(const std::string& folder, std::string* error) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && error) *error = folder + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

bool FolderLock::take(const std::string& folder, bool wait, std::string* error) {
  if (held()) return true;
  FileDescriptor fd = openFolder(folder, error);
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
  FileDescriptor fd = openFolder(folder, nullptr);
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return false;  // dropped when fd closes
  return errno == EWOULDBLOCK;
}

namespace {

// Byte 0 of the folder: a record lock there is the window's mark. Open file
// description locks belong to the descriptor, as the flock does.
struct flock markRange(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

}  // namespace

void FolderLock::markWindow() {
  if (!held()) return;
  struct flock range = markRange(F_RDLCK);
  ::fcntl(fd_.get(), F_OFD_SETLK, &range);
}

bool FolderLock::heldByWindow(const std::string& folder) {
  FileDescriptor fd = openFolder(folder, nullptr);
  if (!fd) return false;
  struct flock range = markRange(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_GETLK, &range) != 0) return false;
  return range.l_type != F_UNLCK;
}

}  // namespace fv
