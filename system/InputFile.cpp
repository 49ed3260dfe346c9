#include "system/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

namespace {

// Reads below this size go straight into the caller's buffer: the kernel's
// slower copy costs less there than the staging copy's set-up.
constexpr std::size_t kStagedReadMin = 16384;
constexpr std::size_t kStagingBytes = 262144;

long preadRetried(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

}  // namespace

long InputFile::readAt(void* buffer, std::size_t size, std::int64_t offset) {
  const auto skew = (reinterpret_cast<std::uintptr_t>(buffer) - static_cast<std::uintptr_t>(offset)) %
                    kCopyAlignment;
  if (skew != 0 && size >= kStagedReadMin && offset >= 0)
    return readAtThroughStaging(static_cast<unsigned char*>(buffer), size, offset);
  return preadRetried(fd_.get(), buffer, size, offset);
}

long InputFile::readAtThroughStaging(unsigned char* out, std::size_t size, std::int64_t offset) {
  if (!staging_) staging_ = std::make_unique<LargeBlock>(kStagingBytes + kCopyAlignment);
  if (!staging_->data()) return preadRetried(fd_.get(), out, size, offset);
  // The staging block's bytes sit on the same boundary as the file's.
  const auto lead = static_cast<std::size_t>(static_cast<std::uint64_t>(offset) % kCopyAlignment);
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t at = offset + static_cast<std::int64_t>(got);
    const std::size_t want = std::min(size - got, kStagingBytes);
    const long n = preadRetried(fd_.get(), staging_->data() + lead, want, at);
    if (n < 0) return got > 0 ? static_cast<long>(got) : n;
    if (n == 0) break;
    std::memcpy(out + got, staging_->data() + lead, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;
  }
  return static_cast<long>(got);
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
    // At its offset, so that a large file goes through the aligned staging.
    const long n = file.readAt(out.data() + got, out.size() - got, static_cast<std::int64_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

}  // namespace fv
