#include "system/AtomicSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "system/FileDescriptor.h"
#include "text/PathParts.h"

namespace fv {

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

// The umask without changing it (umask() itself would race other threads).
mode_t currentUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned mask = 0;
      if (std::sscanf(line, "Umask: %o", &mask) == 1) {
        std::fclose(f);
        return static_cast<mode_t>(mask);
      }
    }
    std::fclose(f);
  }
  return 022;
}

// The file a symbolic link names, even when it does not exist yet; the path
// itself when it is no link.
std::string throughLinks(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string target = real;
    std::free(real);
    return target;
  }
  char link[4096];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return path;
  const std::string to(link, static_cast<std::size_t>(n));
  return to[0] == '/' ? to : std::string(upToLastSlash(std::string_view(path))) + to;
}

// The careful write over the file itself, for a folder that allows no new
// file while the file in it is writable (a folder the user made read-only,
// a sticky one that is not ours): the content is written from the start, the
// rest cut off and everything synced. A crash in between can leave a mix of
// old and new bytes, which the data files' reader takes as damage and reads
// as far as it goes.
// Writes what produce makes to fd; the number of bytes in size.
bool produceInto(int fd, const SaveProducer& produce, std::size_t& size) {
  size = 0;
  return produce([fd, &size](const void* data, std::size_t n) {
    size += n;
    return writeAll(fd, static_cast<const char*>(data), n);
  });
}

bool writeInPlace(const std::string& target, const SaveProducer& produce, int mode) {
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat st {};
  std::size_t size = 0;
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  ok = ok && produceInto(fd.get(), produce, size);
  ok = ok && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0;
  // Narrowing is best effort here: the file may belong to someone else.
  if (ok && mode >= 0 && (st.st_mode & 07777) != static_cast<mode_t>(mode)) ::fchmod(fd.get(), static_cast<mode_t>(mode));
  ok = ok && (::fsync(fd.get()) == 0 || errno == EINVAL);
  ok = fd.close() && ok;
  return ok;
}

}  // namespace

SaveResult saveAtomically(const std::string& path, const void* data, std::size_t size, int mode) {
  return saveAtomically(
      path, [data, size](const SaveSink& sink) { return sink(data, size); }, mode);
}

SaveResult saveAtomically(const std::string& path, const SaveProducer& produce, int mode) {
  const std::string target = throughLinks(path);
  // Only a regular file is ever replaced: a data file that is a link to
  // /dev/null or another device, a FIFO or a folder stays as it is (the
  // rename would put a file in the device's place). Nothing is made beside
  // such a target either, not even the temporary.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return SaveResult::CannotCreate;
  // A file its owner made read-only stays as it is, as it would with an
  // ordinary open for writing; the rename alone would not stop at it.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) return SaveResult::CannotCreate;
  struct stat st {};
  mode_t finalMode;
  if (mode >= 0) finalMode = static_cast<mode_t>(mode) & 07777;
  else if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) finalMode = st.st_mode & 07777;
  else finalMode = 0666 & ~currentUmask();

  const std::string inFolder(upToLastSlash(std::string_view(target)));  // "" for a bare name
  const std::string folder = inFolder.empty() ? std::string(".") : inFolder;
  const std::string base(afterLastSlash(std::string_view(target)));
  // The temporary name stays within the 255 bytes a file name may have.
  std::string temp = inFolder + "." + base.substr(0, 200) + ".XXXXXX";
  // mkstemp creates the file with mode 0600, never wider.
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    const bool folderRefuses = errno == EACCES || errno == EPERM;
    if (folderRefuses && ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
      return writeInPlace(target, produce, mode >= 0 ? static_cast<int>(finalMode) : -1)
                 ? SaveResult::Saved
                 : SaveResult::WriteFailed;
    return SaveResult::CannotCreate;
  }

  std::size_t written = 0;
  bool ok = produceInto(fd.get(), produce, written);
  ok = ok && ::fchmod(fd.get(), finalMode) == 0;
  // A file system that cannot sync at all (EINVAL) still has the data.
  ok = ok && (::fsync(fd.get()) == 0 || errno == EINVAL);
  ok = fd.close() && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return SaveResult::WriteFailed;
  }
  // Make the rename itself durable; a failure here loses nothing already named.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return SaveResult::Saved;
}

}  // namespace fv
