#include "system/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fv {

bool InputFile::open(const std::string& path) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  regular_ = directory_ = false;
  size_ = 0;
  if (!fd_) return false;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    fd_.close();
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  directory_ = S_ISDIR(st.st_mode);
  size_ = static_cast<std::int64_t>(st.st_size);
  return true;
}

long InputFile::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long InputFile::readAt(void* buffer, std::size_t size, std::int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

std::size_t InputFile::readFullyAt(void* buffer, std::size_t size, std::int64_t offset) {
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const long n = readAt(out + got, size - got, offset + static_cast<std::int64_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool readRegularFile(const std::string& path, std::string& out, std::size_t limit) {
  out.clear();
  InputFile file(path);
  if (!file.isOpen() || !file.isRegular()) return false;
  // The size from the status is a first guess only: the file may grow or
  // shrink while it is read, so the loop reads to the end (or the limit).
  const auto guess = static_cast<std::size_t>(std::max<std::int64_t>(file.size(), 0));
  out.resize(std::min(limit, std::max<std::size_t>(guess, 4096)));
  std::size_t got = 0;
  while (got < limit) {
    if (got == out.size()) out.resize(std::min(limit, out.size() * 2));
    const long n = file.read(out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

}  // namespace fv
